// Nested-record arguments, the sequence kind of the repeated-value reader, and the automatic
// help of the parser entry.
#include <gtest/gtest.h>

#include <any>
#include <deque>
#include <set>
#include <sstream>

#include "lib/argparse/ParserForClass.h"

namespace pilvane {
namespace {

using Values = std::vector<std::any>;

// The parameters come in another order than in create, which takes the default before the reader.
// With a null def the argument has no default, so leaving it out is an error unless its reader
// copes with absence, as flags and leftovers do.
ArgSig sig(const std::string& field, arg a, ReaderPtr reader, DefaultFn def = nullptr) {
  return ArgSig::create(field, a, std::move(def), std::move(reader));
}
arg withShort(char16_t c) {
  arg a;
  a.short_ = c;
  return a;
}
// The "record" is the vector of field values itself, so a test reads field i back with an any_cast
// on element i. The vector is copied into the any, so the result does not refer to the argument.
InvokeRawFn valuesAsRecord() {
  return std::make_shared<const std::function<std::any(const std::any&, Values&)>>(
      [](const std::any&, Values& v) { return std::any(v); });
}

// The builder in the fixture fills this by position, jobs from v[0] and out from v[1], so the
// order must match the inner signatures.
struct Inner {
  std::int32_t jobs;
  std::string out;
  bool operator==(const Inner&) const = default;
};

// inner: jobs (-j, default taken from the inner parser's own base object) and out (required);
// outer: verbose, the inner record, count (an integer, default 0) and the leftover rest.
struct NestedFixture : ::testing::Test {
  // Counts how often the inner parser asks for its base object. The lambdas below capture this and
  // update the member at call time.
  int innerBases = 0;
  // Read each time the builder runs, so a test can switch it on after the parser exists.
  bool innerRaises = false;
  // Shared because the parser also serves as the reader of the outer "inner" field. Members
  // initialise in declaration order: outer needs inner, and parser needs outer, so the three must
  // stay in this order.
  std::shared_ptr<const ParserForClass<Inner>> inner = std::make_shared<
      const ParserForClass<Inner>>(
      MainData(
          std::nullopt, "inner",
          {sig("jobs", withShort(u'j'), intRead(),
               makeDefault<std::int32_t>(
                   [](const std::any& base) { return std::any_cast<std::int32_t>(base); })),
           sig("out", {}, stringRead())},
          std::nullopt,
          std::make_shared<const std::function<std::any(const std::any&, Values&)>>(
              [this](const std::any&, Values& v) -> std::any {
                if (innerRaises) throw zarn::base::IllegalState("inner record refused");
                // any_cast wants the exact stored type, so jobs must arrive as std::int32_t and
                // out as std::string; anything else throws std::bad_any_cast.
                return Inner{std::any_cast<std::int32_t>(v[0]), std::any_cast<std::string>(v[1])};
              })),
      [this] {
        // The base object is just the number 4. The jobs default casts it back out, so an inner
        // record parsed without -j gets jobs 4.
        ++innerBases;
        return std::any(std::int32_t{4});
      });
  MainData outer{
      std::nullopt,
      "apply",
      {sig("verbose", withShort(u'v'), flagRead()), sig("inner", {}, inner),
       sig("count", {}, intRead(), makeDefault<std::int32_t>([](const std::any&) { return 0; })),
       sig("rest", {}, std::make_shared<const LeftoverRead<std::string>>(stringRead()))},
      std::nullopt,
      valuesAsRecord()};
  // No base supplier is needed here, since the one outer default, that of count, ignores its base
  // argument.
  ParserForClass<Values> parser{outer, nullptr};
  NameMapper mapper = Util::defaultNameMapper();
};

TEST_F(NestedFixture, FieldsAreFlattenedAndTheNestedRecordIsBuiltFirst) {
  std::vector<std::string> flat;
  // The star needs a present name, which holds because every signature of this fixture is named
  // after its field.
  for (const auto& [s, r] : outer.flattenedArgSigs) flat.push_back(*s.unMappedName());
  // The fields of inner, jobs and out, take the place of the record itself, between verbose and
  // count.
  EXPECT_EQ(flat, (std::vector<std::string>{"verbose", "jobs", "out", "count", "rest"}));
  EXPECT_EQ(outer.renderedArgSigs.size(), 5u);

  // "--out o" and "-v" are claimed, then "t" belongs to no argument and starts the leftover. The
  // second "--out x" therefore lands in rest and does not replace "o".
  auto r = parser.constructEither({"--out", "o", "-v", "t", "--out", "x"});
  ASSERT_TRUE(r.isRight()) << r.leftValue();
  const Values& v = r.rightValue();
  ASSERT_EQ(v.size(), 4u);  // one value per top-level field
  EXPECT_EQ(std::any_cast<Flag>(v[0]), Flag{true});
  EXPECT_EQ(std::any_cast<Inner>(v[1]), (Inner{4, "o"}));  // the default saw the inner base object
  EXPECT_EQ(std::any_cast<std::int32_t>(v[2]), 0);
  EXPECT_EQ(std::any_cast<Leftover<std::string>>(v[3]).value,
            (std::vector<std::string>{"t", "--out", "x"}));
  EXPECT_EQ(innerBases, 1);

  auto jobs = parser.constructEither({"-j", "8", "--out", "o"});
  ASSERT_TRUE(jobs.isRight()) << jobs.leftValue();
  EXPECT_EQ(std::any_cast<Inner>(jobs.rightValue()[1]), (Inner{8, "o"}));
}

TEST_F(NestedFixture, ErrorsJoinInFieldOrder) {
  // A nested field missing is a grouping failure: nothing is read, no base object is taken.
  auto missing = parser.constructRaw({"-v"}, false, true, mapper);
  ASSERT_FALSE(missing.isSuccess());
  const auto& m = std::get<Failure::MismatchedArguments>(missing.failure().value);
  // Only out can be missing: jobs and count have defaults, verbose is a flag and rest takes
  // whatever is left, even nothing.
  ASSERT_EQ(m.missing.size(), 1u);
  EXPECT_EQ(m.missing[0].unMappedName(), "out");
  EXPECT_EQ(innerBases, 0);

  // Bad values inside and after the nested record: the nested error first, at its field's place.
  auto bad = parser.constructRaw({"--count", "c", "-j", "x", "--out", "o"}, false, true, mapper);
  ASSERT_FALSE(bad.isSuccess());
  const auto& inv = std::get<Failure::InvalidArguments>(bad.failure().value);
  // On the command line --count precedes -j, but the errors follow the fields: inner is the second
  // field and count the third, so jobs is reported first.
  ASSERT_EQ(inv.values.size(), 2u);
  EXPECT_EQ(std::get<ParamError::Failed>(inv.values[0].value).arg.unMappedName(), "jobs");
  EXPECT_EQ(std::get<ParamError::Failed>(inv.values[1].value).arg.unMappedName(), "count");
  auto text = parser.constructEither({"--count", "c", "-j", "x", "--out", "o"});
  ASSERT_TRUE(text.isLeft());
  // rfind with start 0 matches only at the beginning, which makes this a prefix check; what
  // follows the first message is left open.
  EXPECT_EQ(text.leftValue().rfind("Invalid argument -j --jobs <int> failed to parse \"x\"", 0), 0u)
      << text.leftValue();

  // The nested record's builder raising fails the whole parse with that failure.
  innerRaises = true;
  // The tokens are valid and all values can be read, so the only thing left to fail is the
  // builder. Its exception comes back as a Failure rather than leaving constructRaw.
  auto raised = parser.constructRaw({"--out", "o"}, false, true, mapper);
  ASSERT_FALSE(raised.isSuccess());
  const auto& ex = std::get<Failure::Exception>(raised.failure().value);
  EXPECT_EQ(exceptionText(ex.t), "java.lang.IllegalStateException: inner record refused");
}

TEST_F(NestedFixture, RecordsNestTwoLevelsDeep) {
  auto middle = std::make_shared<const ParserForClass<Values>>(
      MainData(std::nullopt, "middle", {sig("name", {}, stringRead()), sig("inner", {}, inner)},
               std::nullopt, valuesAsRecord()),
      nullptr);
  // Flattening goes through both levels: name, then jobs and out from inner, then q, which makes
  // four signatures.
  MainData top(std::nullopt, "apply", {sig("middle", {}, middle), sig("q", {}, flagRead())},
               std::nullopt, valuesAsRecord());
  EXPECT_EQ(top.flattenedArgSigs.size(), 4u);
  auto r =
      ParserForClass<Values>(top, nullptr).constructEither({"-q", "--name", "n", "--out", "o"});
  ASSERT_TRUE(r.isRight()) << r.leftValue();
  // The cast yields a reference into the any held by r, so r must stay alive while mid is used.
  const auto& mid = std::any_cast<const Values&>(r.rightValue()[0]);
  EXPECT_EQ(std::any_cast<std::string>(mid[0]), "n");
  // jobs is 4 again: the inner parser's own supplier is used, although middle and top have none.
  EXPECT_EQ(std::any_cast<Inner>(mid[1]), (Inner{4, "o"}));
  EXPECT_EQ(std::any_cast<Flag>(r.rightValue()[1]), Flag{true});
}

TEST(SeqRead, BuildsTheSequenceKindOfItsFactory) {
  SeqRead<std::string, std::set<std::string>> asSet(stringRead());
  // The repeated "b" collapses because the target is a set; three tokens give two elements.
  EXPECT_EQ(asSet.read({"b", "a", "b"}).rightValue(), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(asSet.shortName(), "str");
  EXPECT_TRUE(asSet.alwaysRepeatable());

  SeqRead<std::int32_t, std::deque<std::int32_t>> asDeque(intRead());
  // The deque keeps the order of the tokens, 3 before 1, where a set would sort them.
  EXPECT_EQ(asDeque.read({"3", "1"}).rightValue(), (std::deque<std::int32_t>{3, 1}));
  // One unreadable element fails the whole read; the 3 already parsed is not returned.
  EXPECT_EQ(asDeque.read({"3", "x"}).leftValue(),
            "java.lang.NumberFormatException: For input string: \"x\"");
  EXPECT_TRUE(asDeque.read({}).rightValue().empty());

  // Each read starts from a fresh builder of the factory.
  int built = 0;
  // The lambda holds a reference to built, so the counter must outlive the reader.
  SeqRead<std::string> counted(stringRead(), [&built] {
    ++built;
    return std::vector<std::string>{};
  });
  EXPECT_EQ(counted.read({"a"}).rightValue(), std::vector<std::string>{"a"});
  // A container kept from the first read would give "a", "b" here.
  EXPECT_EQ(counted.read({"b"}).rightValue(), std::vector<std::string>{"b"});
  EXPECT_EQ(built, 2);

  // As a field: repeated occurrences collect into the chosen kind.
  auto tags = std::make_shared<const SeqRead<std::string, std::set<std::string>>>(stringRead());
  MainData d(std::nullopt, "apply", {sig("tag", {}, tags)}, std::nullopt, valuesAsRecord());
  auto r = ParserForClass<Values>(d, nullptr)
               .constructEither({"--tag", "y", "--tag", "x", "--tag", "y"});
  ASSERT_TRUE(r.isRight()) << r.leftValue();
  // The three occurrences y, x, y reach the reader together, and the set drops the second y.
  EXPECT_EQ(std::any_cast<std::set<std::string>>(r.rightValue()[0]),
            (std::set<std::string>{"x", "y"}));
}

// ---- automatic help ----

struct AutoHelpFixture : ::testing::Test {
  // Of the three arguments only output is required, so leaving it out is the one way to get a
  // missing-argument error.
  MainData report{
      std::nullopt,
      "report",
      {sig("verbose", withShort(u'v'), flagRead()), sig("output", {}, stringRead()),
       sig("rest", {}, std::make_shared<const LeftoverRead<std::string>>(stringRead()))},
      std::string("Builds a report of the build."),
      valuesAsRecord()};
  ParserForClass<Values> parser{report, nullptr};
  std::ostringstream sink;
  // The pair is the exit code and a plain pointer to the stream. sink is a fixture member, so it
  // outlives each parse that uses these settings.
  ConstructSettings withHelp() {
    ConstructSettings s;
    s.autoHelp = std::make_pair(std::int32_t{3}, &sink);
    return s;
  }
};

TEST_F(AutoHelpFixture, HelpIsWrittenAndTheProgramEndsWithTheCode) {
  // The entries are sorted, output before verbose although declared after it, and the leftover
  // comes last.
  const char* expected =
      "report\nBuilds a report of the build.\n  --output <str>\n  -v --verbose\n  rest <str>...\n";
  ConstructSettings s;
  // The exit test runs its statement in a child process and matches the pattern against that
  // child's stderr. Text written to sink there would not reach this process.
  s.autoHelp = std::make_pair(std::int32_t{3}, &std::cerr);
  // The required --output is missing: the help request still wins.
  EXPECT_EXIT(parser.constructEither({"-v", "--help"}, s), ::testing::ExitedWithCode(3),
              "Builds a report");
  // The exit test matches just a fragment, so the full text is compared here.
  EXPECT_EQ(detail::helpText(report, s), expected);
  // The custom name takes the first line, where "report" stood.
  s.customName = "Tool 1.0";
  EXPECT_EQ(detail::helpText(report, s).rfind("Tool 1.0\n", 0), 0u);
}

TEST_F(AutoHelpFixture, OtherwiseTheEntryBehavesAsWithoutIt) {
  // No help request, or "--help" in the leftover tail: an ordinary parse; nothing is written.
  auto ok = parser.constructEither({"--output", "o", "task", "--help"}, withHelp());
  ASSERT_TRUE(ok.isRight()) << ok.leftValue();
  EXPECT_EQ(std::any_cast<Leftover<std::string>>(ok.rightValue()[2]).value,
            (std::vector<std::string>{"task", "--help"}));
  // A failed parse without a help request returns a Left as usual, with autoHelp set or not.
  auto missing = parser.constructEither({"-v"}, withHelp());
  ASSERT_TRUE(missing.isLeft());
  EXPECT_EQ(missing.leftValue().rfind("Missing argument: --output <str>", 0), 0u)
      << missing.leftValue();
  EXPECT_EQ(sink.str(), "");

  // A parser with a "help" argument of its own gets the token as its own flag.
  MainData own(std::nullopt, "apply", {sig("help", {}, flagRead())}, std::nullopt,
               valuesAsRecord());
  auto r = ParserForClass<Values>(own, nullptr).constructEither({"--help"}, withHelp());
  ASSERT_TRUE(r.isRight()) << r.leftValue();
  // The process is still running at this point, so the token was taken as the flag and not as a
  // help request.
  EXPECT_EQ(std::any_cast<Flag>(r.rightValue()[0]), Flag{true});

  // Absent, "--help" is just an unknown option.
  MainData noRest(std::nullopt, "apply", {sig("verbose", {}, flagRead())}, std::nullopt,
                  valuesAsRecord());
  // These settings carry no autoHelp, and noRest has no leftover argument that could absorb the
  // token, so it is reported.
  auto unknown = ParserForClass<Values>(noRest, nullptr).constructEither({"--help"});
  ASSERT_TRUE(unknown.isLeft());
  EXPECT_EQ(unknown.leftValue().rfind("Unknown argument: \"--help\"", 0), 0u)
      << unknown.leftValue();
  EXPECT_EQ(sink.str(), "");
}

}  // namespace
}  // namespace pilvane
