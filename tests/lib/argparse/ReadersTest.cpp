/*
 * Feeds literal token lists to the argument readers and checks the Either that comes back, with
 * the value on the right or an error text on the left. The simple readers come first, since the
 * option, sequence, map and leftover readers are built over them. The rest covers what readers
 * report about themselves, the text forms of their values, and tryEither, which turns a thrown
 * failure into a left.
 */
#include <gtest/gtest.h>

#include "lib/argparse/TokensReader.h"

namespace pilvane {
namespace {

// A success gives a marker text, so an unexpected one shows up as a plain mismatch and the left
// side of a right value is not read.
template <class T>
std::string failureOf(const Either<std::string, T>& e) {
  return e.isLeft() ? e.leftValue() : std::string("<no failure>");
}

TEST(BooleanRead, AcceptsTrueAndFalseInAnyCaseOnly) {
  auto r = booleanRead();
  for (const char* t : {"true", "TRUE", "tRuE"}) EXPECT_TRUE(r->read({t}).rightValue()) << t;
  for (const char* t : {"false", "False", "fAlSe"}) EXPECT_FALSE(r->read({t}).rightValue()) << t;
  // A letter whose upper-case form is 'S' counts, as a case-blind comparison on the platform does.
  EXPECT_FALSE(r->read({"fal\xC5\xBF"
                        "e"})
                   .rightValue());
  // A comparison by prefix would let "truee" or "tru" through, and the empty token must fail
  // rather than count as false.
  for (const char* t : {"yes", "1", "on", "", "truee", "tru"})
    EXPECT_EQ(failureOf(r->read({t})),
              std::string("java.lang.IllegalArgumentException: For input string: \"") + t + "\"")
        << t;
  // Only the last token decides: a bad one before it does no harm, while a bad last one fails even
  // after a good one.
  EXPECT_TRUE(r->read({"nope", "true"}).rightValue());
  EXPECT_TRUE(r->read({"true", "nope"}).isLeft());
}

TEST(IntRead, ParsesDecimal32BitIntegers) {
  auto r = intRead();
  // Both ends of the 32-bit range are here. The lowest is written as a subtraction because
  // 2147483648 on its own is too large for an int.
  const std::pair<const char*, std::int32_t> good[] = {
      {"+5", 5},
      {"-0", 0},
      {"0", 0},
      {"42", 42},
      {"-17", -17},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"\xD9\xA4\xD9\xA2", 42},  // Arabic-Indic digits
      {"\xEF\xBC\x97", 7},       // FULLWIDTH DIGIT SEVEN
  };
  for (const auto& [t, v] : good) {
    auto res = r->read({t});
    ASSERT_TRUE(res.isRight()) << t << " " << failureOf(res);
    EXPECT_EQ(res.rightValue(), v) << t;
  }
  // The first two lie one past each end of the range, and the long row of nines exceeds 64 bits
  // too, so parsing into a wider integer does not replace an overflow check.
  for (const char* t : {"2147483648", "-2147483649", " 5", "5 ", "0x10", "1_000", "+", "-", "",
                        "1.5", "++1", "99999999999999999999"})
    EXPECT_EQ(failureOf(r->read({t})),
              std::string("java.lang.NumberFormatException: For input string: \"") + t + "\"")
        << t;
}

TEST(SimpleReaders, SingleValueReadersKeepTheLastToken) {
  EXPECT_EQ(stringRead()->read({"a", "b"}).rightValue(), "b");
  OptionRead<std::int32_t> opt(intRead());
  EXPECT_EQ(opt.read({}).rightValue(), std::nullopt);
  EXPECT_EQ(opt.read({"7"}).rightValue(), 7);
  EXPECT_EQ(opt.read({"x", "7"}).rightValue(), 7);
  EXPECT_EQ(failureOf(opt.read({"7", "x"})),
            "java.lang.NumberFormatException: For input string: \"x\"");
}

TEST(CollectionReaders, ReadEveryTokenAndStopAtTheFirstFailure) {
  SeqRead<std::string> seq(stringRead());
  EXPECT_TRUE(seq.read({}).rightValue().empty());
  EXPECT_EQ(seq.read({"b", "a", "b"}).rightValue(), (std::vector<std::string>{"b", "a", "b"}));
  SeqRead<std::int32_t> ints(intRead());
  // Both x and y are bad; the error names x, the first in token order.
  EXPECT_EQ(failureOf(ints.read({"1", "x", "y"})),
            "java.lang.NumberFormatException: For input string: \"x\"");

  MapRead<std::string, std::string> map(stringRead(), stringRead());
  using M = std::map<std::string, std::string>;
  EXPECT_EQ(map.read({"k=v"}).rightValue(), (M{{"k", "v"}}));
  EXPECT_EQ(map.read({"k="}).rightValue(), (M{{"k", ""}}));
  EXPECT_EQ(map.read({"=v"}).rightValue(), (M{{"", "v"}}));
  // The split is at the first equals sign, so a value may hold more of them: a=b=c gives key a and
  // value b=c.
  EXPECT_EQ(map.read({"a=b=c"}).rightValue(), (M{{"a", "b=c"}}));
  EXPECT_EQ(map.read({"a=1", "a=2"}).rightValue(), (M{{"a", "2"}}));
  EXPECT_TRUE(map.read({}).rightValue().empty());
  EXPECT_EQ(failureOf(map.read({"novalue"})), "parameter must be in k=v format");
  EXPECT_EQ(failureOf(map.read({"a=1", "bad", "c=3"})), "parameter must be in k=v format");

  LeftoverRead<std::string> left(stringRead());
  EXPECT_TRUE(left.read({}).rightValue().value.empty());
  EXPECT_EQ(left.read({"x", "--y", "z"}).rightValue().value,
            (std::vector<std::string>{"x", "--y", "z"}));
}

TEST(Readers, KindsAndTypeNames) {
  OptionRead<std::int32_t> optInt(intRead());
  OptionRead<std::string> optStr(stringRead());
  SeqRead<std::string> seq(stringRead());
  MapRead<std::string, std::string> map(stringRead(), stringRead());
  LeftoverRead<std::string> left(stringRead());
  EXPECT_EQ(optInt.shortName(), "int");
  EXPECT_EQ(optStr.shortName(), "str");
  EXPECT_EQ(seq.shortName(), "str");
  EXPECT_EQ(map.shortName(), "k=v");
  EXPECT_EQ(booleanRead()->shortName(), "bool");
  EXPECT_EQ(left.shortName(), "str");

  struct Case {
    const TokensReader* r;
    ReaderKind kind;
    bool allowEmpty, alwaysRepeatable, isLeftover;
  };
  // An option may be empty but is not always repeatable, while a sequence or map is both. The
  // leftover reader reports allowEmpty as false although its read accepts an empty list.
  const Case cases[] = {
      {stringRead().get(), ReaderKind::Simple, false, false, false},
      {booleanRead().get(), ReaderKind::Simple, false, false, false},
      {intRead().get(), ReaderKind::Simple, false, false, false},
      {flagRead().get(), ReaderKind::Flag, false, false, false},
      {&optInt, ReaderKind::Simple, true, false, false},
      {&seq, ReaderKind::Simple, true, true, false},
      {&map, ReaderKind::Simple, true, true, false},
      {&left, ReaderKind::Leftover, false, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.r->kind(), c.kind);
    EXPECT_EQ(c.r->allowEmpty(), c.allowEmpty);
    EXPECT_EQ(c.r->alwaysRepeatable(), c.alwaysRepeatable);
    EXPECT_EQ(c.r->isLeftover(), c.isLeftover);
    EXPECT_FALSE(c.r->isConstant());
  }
}

TEST(Values, FlagAndLeftoverTextFormsAndEquality) {
  EXPECT_EQ(Flag{true}.toString(), "Flag(true)");
  EXPECT_EQ((Leftover<std::string>{{"a", "b"}}.toString()), "Leftover(List(a, b))");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((Leftover<std::string>{{"a", "b"}}), (Leftover<std::string>{{"a", "b"}}));
  EXPECT_NE((Leftover<std::string>{{"a", "b"}}), (Leftover<std::string>{{"b", "a"}}));
}

TEST(TryEither, TurnsAnyRaisedFailureIntoItsTextForm) {
  auto a = tryEither([]() -> int { throw zarn::base::IllegalState("boom"); });
  EXPECT_EQ(a.leftValue(), "java.lang.IllegalStateException: boom");
  // With an empty message the colon goes too, leaving the bare class name.
  auto b = tryEither([]() -> int { throw zarn::base::IllegalState(""); });
  EXPECT_EQ(b.leftValue(), "java.lang.IllegalStateException");
  // An int is no exception object, yet it must be caught as well; its text is left open.
  auto c = tryEither([]() -> int { throw 42; });
  EXPECT_TRUE(c.isLeft());
  EXPECT_EQ(tryEither([] { return 3; }).rightValue(), 3);
}

}  // namespace
}  // namespace pilvane
