/*
 * Checks the readers and writers of the standard types: numbers, texts, collections, optionals,
 * pairs and Either. Most tests read JSON text and compare either the value or the string from
 * failure(), which joins the JSON path and the message of the cause. Others start from a value
 * tree, or call visitor events by hand to fix the order and the indices they need. The later tests
 * cover mapped readers, failure paths, MessagePack values and buffered values that are sorted and
 * replayed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "FailureText.h"
#include "lib/json/Msg.h"
#include "lib/serialization/Vostel.h"

namespace {

TEST(NumberReaders, IntegralTexts) {
  struct Case {
    const char* text;
    std::int64_t value;
  };
  // Fractions are cut towards zero after the exponent is applied: 1.25e1 is 12.5 and gives 12,
  // -15e-1 is -1.5 and gives -1. Quoted digits are read like bare ones, leading zeros included. A
  // zero stays 0 under a huge exponent, and the last two rows are the limits of the type.
  Case cases[] = {{"42", 42},
                  {"\"42\"", 42},
                  {"42.9", 42},
                  {"-42.9", -42},
                  {"0.5", 0},
                  {"-0.5", 0},
                  {"1e2", 100},
                  {"1E2", 100},
                  {"1e+2", 100},
                  {"1e10", 10000000000LL},
                  {"1.25e1", 12},
                  {"-1.25e1", -12},
                  {"1.5e1", 15},
                  {"2e3", 2000},
                  {"15e-1", 1},
                  {"-15e-1", -1},
                  {"1e-5", 0},
                  {"\"007\"", 7},
                  {"-0", 0},
                  {"0e999999999", 0},
                  {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                  {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()}};
  for (const auto& c : cases) EXPECT_EQ(vostel::read<std::int64_t>(c.text), c.value) << c.text;
  EXPECT_EQ(vostel::read<int>("42"), 42);
  EXPECT_EQ(vostel::read<std::int16_t>("-32768"), -32768);
}

TEST(NumberReaders, Failures) {
  // Values outside the reader's type fail instead of keeping their low bits; a huge exponent
  // fails at once instead of looping.
  EXPECT_EQ(failure([] { vostel::read<std::int64_t>("9223372036854775808"); }),
            "$ | 9223372036854775808");
  // 4294967297 is 2^32 + 1, whose low 32 bits would read as 1, so the range check has to come
  // before the narrowing.
  EXPECT_EQ(failure([] { vostel::read<int>("4294967297"); }), "$ | 4294967297");
  EXPECT_EQ(failure([] { vostel::read<std::int16_t>("40000"); }), "$ | 40000");
  EXPECT_EQ(failure([] { vostel::read<std::int8_t>("200"); }), "$ | 200");
  EXPECT_EQ(failure([] { vostel::read<std::int64_t>("1e2000000000"); }), "$ | 1e2000000000");
  // Just past the limit: 1e19 exceeds 9223372036854775807, about 9.22e18.
  EXPECT_EQ(failure([] { vostel::read<std::int64_t>("1e19"); }), "$ | 1e19");
  // The failure names the fraction digits alone: 12345678901234567890 lies above the 64-bit
  // maximum.
  EXPECT_EQ(failure([] { vostel::read<std::int64_t>("0.12345678901234567890"); }),
            "$ | 12345678901234567890");
  EXPECT_EQ(failure([] { vostel::read<int>("true"); }), "$ | expected number got boolean");
  EXPECT_EQ(failure([] { vostel::read<int>("[1]"); }), "$ | expected number got sequence");
  EXPECT_EQ(failure([] { vostel::read<int>("\"x\""); }), "$ | x");
  // The path and the index answer different questions: $[1] is the element, and index 3 is where
  // "true" starts in the text.
  EXPECT_EQ(failure([] { vostel::read<std::vector<int>>("[1,true]"); }),
            "$[1] | expected number got boolean at index 3");
  // From a value tree numbers are doubles: truncated, NaN 0, out of range refused.
  EXPECT_EQ(vostel::read<int>(tarvo::Num(42.9)), 42);
  EXPECT_EQ(vostel::read<int>(tarvo::Num(std::nan(""))), 0);
  // 1e10 is above 2147483647. The message shows the double in its exponent form, as there is no
  // source text to quote.
  EXPECT_EQ(failure([] { vostel::read<int>(tarvo::Num(1e10)); }), "$ | 1.0E10");
}

TEST(NumberReaders, Floating) {
  EXPECT_EQ(vostel::read<double>("1.5e1"), 15.0);
  EXPECT_EQ(vostel::read<double>("0.1"), 0.1);
  EXPECT_TRUE(std::isnan(vostel::read<double>("\"NaN\"")));
  EXPECT_EQ(vostel::read<double>("\"Infinity\""), std::numeric_limits<double>::infinity());
  EXPECT_EQ(vostel::read<double>("\"-Infinity\""), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(vostel::read<float>("0.1"), 0.1f);
  // A double too large for its type becomes infinity, unlike the integer readers, which fail.
  EXPECT_EQ(vostel::read<double>("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(failure([] { vostel::read<double>("\"abc\""); }), "$ | For input string: \"abc\"");
  // Non-finite values are written as strings and read back.
  double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(vostel::write(inf), "\"Infinity\"");
  EXPECT_EQ(vostel::read<double>(vostel::write(-inf)), -inf);
  // The float 2^31 and the double 2^63 are written as their narrowings to 32 and 64 bits,
  // texts that read back as the same numbers.
  EXPECT_EQ(vostel::write(2147483648.0f), "2147483647");
  EXPECT_EQ(vostel::read<float>(vostel::write(2147483648.0f)), 2147483648.0f);
  EXPECT_EQ(vostel::write(9223372036854775808.0), "9223372036854775807");
  EXPECT_EQ(vostel::read<double>(vostel::write(9223372036854775808.0)), 9223372036854775808.0);
  EXPECT_EQ(vostel::read<double>(vostel::writeJs(9223372036854775808.0)), 9223372036854775808.0);
}

TEST(ScalarReaders, TextsBooleansChars) {
  EXPECT_EQ(vostel::read<std::string>("\"s\""), "s");
  // Read from text, a number keeps its spelling, trailing zero included. From a value tree there
  // is just a double, so its text is made anew: 3 without a fraction, 1e10 as 1.0E10.
  EXPECT_EQ(vostel::read<std::string>("12.50"), "12.50");
  EXPECT_EQ(vostel::read<std::string>("true"), "true");
  EXPECT_EQ(vostel::read<std::string>(tarvo::Num(3)), "3");
  EXPECT_EQ(vostel::read<std::string>(tarvo::Num(2.5)), "2.5");
  EXPECT_EQ(vostel::read<std::string>(tarvo::Num(1e10)), "1.0E10");
  // One above the 32-bit maximum, so the whole number is no longer printed as plain digits.
  EXPECT_EQ(vostel::read<std::string>(tarvo::Num(2147483648.0)), "2.147483648E9");
  EXPECT_EQ(failure([] { vostel::read<std::string>("{}"); }), "$ | expected string got dictionary");
  EXPECT_EQ(vostel::read<bool>("\"TRUE\""), true);
  EXPECT_EQ(failure([] { vostel::read<bool>("\"yes\""); }), "$ | For input string: \"yes\"");
  EXPECT_EQ(failure([] { vostel::read<bool>("1"); }), "$ | expected boolean got number");
  // A string gives its first character. A number gives the character of its truncated value: 65.9
  // becomes 65, 'A', and 1e2 becomes 100, 'd'.
  EXPECT_EQ(vostel::read<char16_t>("\"ab\""), u'a');
  EXPECT_EQ(vostel::read<char16_t>("65.9"), u'A');
  EXPECT_EQ(vostel::read<char16_t>("1e2"), u'd');
  EXPECT_EQ(failure([] { vostel::read<char16_t>("true"); }), "$ | expected char got boolean");
  EXPECT_EQ(vostel::write(char16_t{u'x'}), "\"x\"");
  // Reading a monostate accepts a value of whatever shape and discards it.
  EXPECT_EQ(vostel::read<std::monostate>(R"({"a":[1,{"b":null}]})"), std::monostate{});
  EXPECT_EQ(vostel::write(std::monostate{}), "null");
}

TEST(StringVisitor, TextsOfEvents) {
  // The visitor is driven directly, one event per check, and the -1 arguments stand for an unknown
  // position.
  auto& sv = vostel::core::StringVisitor::instance();
  auto text = [](vostel::core::Box b) { return b.take<std::string>(); };
  EXPECT_EQ(text(sv.visitTrue(-1)), "true");
  EXPECT_EQ(text(sv.visitInt32(-42, -1)), "-42");
  EXPECT_EQ(text(sv.visitInt64(9000000000LL, -1)), "9000000000");
  // The 64 bits are printed as a signed number, so the value with all bits set comes out as -1.
  EXPECT_EQ(text(sv.visitUInt64(~0ULL, -1)), "-1");
  EXPECT_EQ(text(sv.visitFloat64(3.0, -1)), "3");
  // Negative zero equals the integer 0 and loses its sign in the text.
  EXPECT_EQ(text(sv.visitFloat64(-0.0, -1)), "0");
  EXPECT_EQ(text(sv.visitFloat64(1e10, -1)), "1.0E10");
  EXPECT_EQ(text(sv.visitFloat64(std::nan(""), -1)), "NaN");
  EXPECT_EQ(text(sv.visitFloat64(-std::numeric_limits<double>::infinity(), -1)), "-Infinity");
  // The float 2^31 equals its narrowing to 32 bits, 2147483647, in float precision.
  EXPECT_EQ(text(sv.visitFloat32(2147483648.0f, -1)), "2147483647");
  EXPECT_EQ(text(sv.visitFloat32(-2147483648.0f, -1)), "-2147483648");
  // 2147483904 is 2^31 + 256, the next float above 2^31. It no longer equals its narrowing, so the
  // exponent form is used.
  EXPECT_EQ(text(sv.visitFloat32(2147483904.0f, -1)), "2.147484E9");
  EXPECT_EQ(text(sv.visitFloat32(-0.0f, -1)), "0");
  EXPECT_EQ(text(sv.visitFloat32(std::nanf(""), -1)), "NaN");
  // A double can tell 2147483648 from 2147483647, so the match that the float found does not hold
  // here.
  EXPECT_EQ(text(sv.visitFloat64(2147483648.0, -1)), "2.147483648E9");
  EXPECT_EQ(text(sv.visitFloat64(2147483647.0, -1)), "2147483647");
  EXPECT_THROW(sv.visitFloat64StringParts("1", -1, -1, -1), vostel::core::Abort);
}

TEST(Collections, SequencesMapsOptionsPairsEither) {
  EXPECT_EQ(vostel::read<std::vector<int>>("[]"), std::vector<int>{});
  EXPECT_EQ(vostel::read<std::vector<std::optional<int>>>("[1,null]"),
            (std::vector<std::optional<int>>{1, std::nullopt}));
  EXPECT_EQ(failure([] { vostel::read<std::vector<int>>(R"({"x":1})"); }),
            "$ | expected sequence got dictionary");
  using M = std::map<std::string, std::string>;
  // In a map the last of two equal keys wins, whereas a record keeps the first. A sequence of
  // pairs is read as a map too and follows the same rule.
  EXPECT_EQ(vostel::read<M>(R"({"a":"1","a":"2"})"), (M{{"a", "2"}}));
  EXPECT_EQ(vostel::read<M>(R"([["a","1"],["a","2"]])"), (M{{"a", "2"}}));
  EXPECT_EQ(vostel::read<M>("[]"), M{});
  // The pair is checked when it closes, so the failure sits at its bracket, index 13, and can
  // state the full count of 3.
  EXPECT_EQ(failure([] { vostel::read<M>(R"([["a","1","x"]])"); }),
            "$[0] | expected 2 items in sequence, found 3 at index 13");
  EXPECT_EQ(failure([] { vostel::read<M>(R"([["a"]])"); }),
            "$[0] | expected 2 items in sequence, found 1 at index 5");
  EXPECT_EQ(failure([] { vostel::read<M>(R"([{"a":"1"}])"); }),
            "$[0] | expected sequence got dictionary at index 1");
  EXPECT_EQ(failure([] { vostel::read<M>("\"s\""); }), "$ | expected map or sequence got string");
  EXPECT_EQ(vostel::write(M{{"a", "1"}, {"b", "2"}}), R"({"a":"1","b":"2"})");
  EXPECT_EQ(vostel::write(M{}), "{}");
  EXPECT_EQ(vostel::read<std::optional<std::string>>("null"), std::nullopt);
  EXPECT_EQ(vostel::read<std::optional<std::string>>("\"s\""), std::optional<std::string>("s"));
  EXPECT_EQ(failure([] { vostel::read<std::optional<std::string>>("[]"); }),
            "$ | expected string got sequence");
  EXPECT_EQ(vostel::write(std::optional<int>()), "null");
  // An optional that holds an empty optional is written like an empty one, so the two cannot be
  // told apart in the text.
  EXPECT_EQ(vostel::write(std::optional<std::optional<int>>(std::optional<int>())), "null");
  EXPECT_EQ(vostel::write(std::optional<int>(3)), "3");
  using P = std::pair<int, std::string>;
  EXPECT_EQ(vostel::read<P>(R"([1,"a"])"), (P{1, "a"}));
  EXPECT_EQ(failure([] { vostel::read<P>("[1]"); }),
            "$ | expected 2 items in sequence, found 1 at index 2");
  EXPECT_EQ(failure([] { vostel::read<P>(R"([1,"a",2])"); }),
            "$ | expected 2 items in sequence, found 3 at index 8");
  // A third item goes to the reader of the first component again. That int reader refuses "b" at
  // once, while the 2 in the case before passes it and the count then fails at the end.
  EXPECT_EQ(failure([] { vostel::read<P>(R"([1,"a","b"])"); }), "$[2] | b");
  EXPECT_EQ(failure([] { vostel::read<P>("{}"); }), "$ | expected sequence got dictionary");
  EXPECT_EQ(vostel::write(P{1, "a"}), R"([1,"a"])");
  EXPECT_EQ(vostel::write(std::tuple<int, bool, std::string>{1, true, "x"}), R"([1,true,"x"])");
  using E = vostel::Either<std::string, std::string>;
  // The first item is the tag, 0 for left and 1 for right, and the second is the value.
  EXPECT_EQ(vostel::read<E>(R"([0,"x"])"), E::left("x"));
  EXPECT_EQ(vostel::read<E>(R"([1,"y"])"), E::right("y"));
  // A further value replaces the one before it, so the right side ends as "z".
  EXPECT_EQ(vostel::read<E>(R"([1,"y","z"])"), E::right("z"));
  // A tag without a value gives no result, which the optional turns into nullopt.
  EXPECT_EQ(vostel::read<std::optional<E>>("[1]"), std::nullopt);
  EXPECT_EQ(failure([] { vostel::read<E>(R"([2,"x"])"); }), "$[0] | invalid either tag: 2");
  EXPECT_EQ(vostel::write(vostel::Either<int, int>::left(3)), "[0,3]");
  EXPECT_EQ(vostel::write(vostel::Either<int, int>::right(3)), "[1,3]");
  EXPECT_EQ(vostel::write(std::vector<std::int16_t>{-5}), "[-5]");
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it is written as a string. The
  // integer reader takes quoted digits, and the value survives.
  EXPECT_EQ(vostel::write(std::int64_t{9007199254740993LL}), "\"9007199254740993\"");
  EXPECT_EQ(vostel::read<std::int64_t>(vostel::write(std::int64_t{9007199254740993LL})),
            9007199254740993LL);
}

TEST(Mapping, Bimap) {
  const auto& ints = vostel::format<int>();
  // The first function is used for writing and the second for reading: 5 is read as 6, and 6 is
  // written as 5.
  auto plusOne = ints.bimap<long long>([](const long long& v) { return static_cast<int>(v - 1); },
                                       [](int&& v) { return static_cast<long long>(v) + 1; });
  tarvo::Value five = tarvo::Num(5);
  EXPECT_EQ(five.transform(plusOne.reader()).take<long long>(), 6);
  tarvo::StringRenderer r(-1, false);
  plusOne.writer().write(r, 6);
  EXPECT_EQ(r.text(), "5");
  auto mapped = vostel::mapReader<int, std::string>(vostel::reader<int>(),
                                                    [](int&& v) { return std::to_string(v); });
  // The int reader gives nothing for null, so the mapping function is not called and the result
  // stays empty.
  EXPECT_TRUE(tarvo::Null.transform(*mapped).empty());
}

// A mapped reader maps a present scalar result when its event returns and a container once,
// when it ends, whatever the end gives; an absent scalar result stays absent unmapped.
TEST(Mapping, MappedReadersMapOncePerValue) {
  // The counter shows when the mapping runs, not just what it returns, so it is checked between
  // the events.
  int calls = 0;
  auto lengths = vostel::mapReader<std::string, std::size_t>(vostel::reader<std::string>(),
                                                             [&calls](std::string&& s) {
                                                               ++calls;
                                                               return s.size();
                                                             });
  EXPECT_TRUE(lengths->visitNull(-1).empty());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(lengths->visitString("abc", -1).take<std::size_t>(), 3u);
  EXPECT_EQ(calls, 1);
  // A number as a character range reaches the mapped reader's reader as its text.
  EXPECT_EQ(lengths->visitFloat64CharParts("[1.25]", 1, 4, 1, -1, -1).take<std::size_t>(), 4u);
  EXPECT_EQ(calls, 2);

  // A reader that gives a present value for null has it mapped.
  calls = 0;
  auto orMinusOne = vostel::mapReader<std::optional<int>, int>(vostel::reader<std::optional<int>>(),
                                                               [&calls](std::optional<int>&& o) {
                                                                 ++calls;
                                                                 return o ? *o : -1;
                                                               });
  // The optional reader answers null with a present, empty optional, so the mapping runs and
  // returns -1.
  EXPECT_EQ(orMinusOne->visitNull(-1).take<int>(), -1);
  EXPECT_EQ(calls, 1);

  // An array is mapped once, after its last element.
  calls = 0;
  auto sizes = vostel::mapReader<std::vector<int>, std::size_t>(vostel::reader<std::vector<int>>(),
                                                                [&calls](std::vector<int>&& v) {
                                                                  ++calls;
                                                                  return v.size();
                                                                });
  auto a = sizes->visitArray(-1, -1);
  // For each element the sub-visitor is asked for first, reads the element, and its result goes to
  // visitValue. The mapping has not run by the end of the loop, as the vector is still growing.
  for (int i = 0; i < 3; ++i) a->visitValue(a->subVisitor().visitInt32(i, -1), -1);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(a->visitEnd(-1).take<std::size_t>(), 3u);
  EXPECT_EQ(calls, 1);
  // The size is that of the outer array, 2. The inner arrays are ordinary elements and are not
  // mapped.
  EXPECT_EQ(tarvo::parse("[[1,2],[3]]")
                .transform(*vostel::mapReader<std::vector<std::vector<int>>, std::size_t>(
                    vostel::reader<std::vector<std::vector<int>>>(),
                    [](std::vector<std::vector<int>>&& v) { return v.size(); }))
                .take<std::size_t>(),
            2u);

  // A container whose end gives nothing is still mapped; a scalar that gives nothing is not.
  calls = 0;
  // The wrapped visitor gives nothing for the events used here. For a container's end the mapping
  // then receives a zero int, 0 + 41 = 41.
  vostel::MappedReader<int, int> overNothing(vostel::core::NoOpVisitor::instance(),
                                             [&calls](int&& i) {
                                               ++calls;
                                               return i + 41;
                                             });
  EXPECT_TRUE(overNothing.visitTrue(-1).empty());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(overNothing.visitArray(-1, -1)->visitEnd(-1).take<int>(), 41);
  EXPECT_EQ(overNothing.visitObject(-1, true, -1)->visitEnd(-1).take<int>(), 41);
  EXPECT_EQ(calls, 2);

  // Failures of the reader and of the mapping pass through unchanged.
  EXPECT_THROW(lengths->visitArray(-1, -1), vostel::core::Abort);
  // The mapping's own exception must keep its type, as the caller catches by type.
  auto refuses = vostel::mapReader<int, int>(
      vostel::reader<int>(), [](int&&) -> int { throw zarn::base::IllegalState("refused"); });
  EXPECT_THROW(refuses->visitInt32(1, -1), zarn::base::IllegalState);
}

TEST(Tracing, PathsOfFailures) {
  struct Inner {
    int b = 0;
  };
  using V = tarvo::Value;
  struct Case {
    std::string text;
    std::function<void(const std::string&)> read;
    std::string path;
  };
  auto readVec = [](const std::string& t) { vostel::read<std::vector<int>>(t); };
  auto readMap = [](const std::string& t) { vostel::read<std::map<std::string, int>>(t); };
  auto readNested = [](const std::string& t) {
    vostel::read<std::map<std::string, std::vector<int>>>(t);
  };
  auto readVV = [](const std::string& t) { vostel::read<std::vector<std::vector<int>>>(t); };
  // Keys are quoted and a quote inside one is escaped, so it's becomes ['it\'s'], and an empty key
  // still gets its brackets. Nested containers extend the path from the outside in. Text that ends
  // early or breaks off is placed at the last element entered, $[1] for both "[1,2" and "[1,}".
  std::vector<Case> cases = {
      {"\"x\"", readVec, "$"},
      {"[1,2,true]", readVec, "$[2]"},
      {R"({"a":true})", readMap, "$['a']"},
      {R"({"it's":true})", readMap, "$['it\\'s']"},
      {R"({"":true})", readMap, "$['']"},
      {R"({"a":[1,true]})", readNested, "$['a'][1]"},
      {"[[1],[2,false]]", readVV, "$[1][1]"},
      {"[1,2", readVec, "$[1]"},
      {"[1,}", readVec, "$[1]"},
  };
  for (const auto& c : cases) {
    try {
      c.read(c.text);
      ADD_FAILURE() << c.text;
    } catch (const vostel::core::TraceException& e) {
      EXPECT_EQ(e.jsonPath(), c.path) << c.text;
      // The exception's own text is the path, so the message of the reader has to be taken from
      // cause().
      EXPECT_EQ(std::string(e.what()), c.path);
    }
  }
  // Without tracing the failure is the reader's own.
  EXPECT_THROW(vostel::read<std::vector<int>>("[true]", false), vostel::core::AbortException);
  (void)sizeof(Inner);
  (void)sizeof(V);
}

TEST(JsonValues, MessagePackValuesRoundTrip) {
  // The sample mixes integers, text, a boolean, null, a fraction and nesting. Its JSON text is
  // compared through a value tree and then read back as a Msg, which checks both directions.
  mibra::Msg v = tarvo::parse(R"({"a":[1,"x",true,null],"b":{"c":2.5}})")
                     .transform(mibra::MsgBuilder::instance())
                     .take<mibra::Msg>();
  tarvo::Value js = vostel::read<tarvo::Value>(vostel::write(v));
  EXPECT_EQ(js.toString(), R"({"a":[1,"x",true,null],"b":{"c":2.5}})");
  EXPECT_TRUE(vostel::read<mibra::Msg>(vostel::write(v)) == v);
}

TEST(Buffered, SortedKeysAndReplayIndices) {
  tarvo::Value v = tarvo::parse(R"({"b":1,"a":{"d":[{"z":1,"y":2}],"c":2},"10":0,"9":0})");
  // String keys sort as text, so "10" comes before "9". Sorting also reaches objects inside
  // arrays, and without the flag the order of the input is kept.
  EXPECT_EQ(vostel::write(v, -1, false, true),
            R"({"10":0,"9":0,"a":{"c":2,"d":[{"y":2,"z":1}]},"b":1})");
  EXPECT_EQ(vostel::write(v), R"({"b":1,"a":{"d":[{"z":1,"y":2}],"c":2},"10":0,"9":0})");
  // Numeric keys of one kind sort by value; mixed kinds by text.
  auto& b = vostel::core::BufferedBuilder::instance();
  // Builds the object {1e2: null, 20: true} from events. The order is fixed: the key's visitor,
  // visitKeyValue, the value's sub-visitor, then visitValue. The last argument of each event is
  // the index recorded for the replay below.
  auto o = b.visitObject(-1, true, 0);
  o->visitKeyValue(o->visitKey(-1).visitFloat64StringParts("1e2", -1, 1, 1));
  o->visitValue(o->subVisitor().visitNull(5), 5);
  o->visitKeyValue(o->visitKey(-1).visitFloat64StringParts("20", -1, -1, 7));
  o->visitValue(o->subVisitor().visitTrue(10), 10);
  auto rec = o->visitEnd(14).take<vostel::core::BufferedValue>();
  rec.sortKeys();
  // 1e2 is 100, so 20 comes first by value, although "1e2" comes first as text. The sort key joins
  // keys and values in the new order.
  EXPECT_EQ(rec.sortKey(), "20true1e2null");
  // A failure while replaying is placed at the recorded index of the value.
  try {
    // The int reader refuses the true stored under 20, which was recorded at index 10.
    rec.transform(vostel::reader<std::map<std::string, int>>());
    FAIL();
  } catch (const vostel::core::AbortException& e) {
    EXPECT_EQ(e.index(), 10);
  }
}

}  // namespace
