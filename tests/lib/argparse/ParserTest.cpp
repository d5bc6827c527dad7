// Signatures, grouping, invocation, rendering and the parser entry, on small records.
#include <gtest/gtest.h>

#include <any>

#include "lib/argparse/ArgSig.h"
#include "lib/argparse/Invoker.h"
#include "lib/argparse/ParserForClass.h"
#include "lib/argparse/Renderer.h"
#include "lib/argparse/TokenGrouping.h"

namespace pilvane {
namespace {

using Values = std::vector<std::any>;

// The default and the reader change places on the way to create. A null def means that the
// argument has no default.
ArgSig sig(const std::string& field, arg a, ReaderPtr reader, DefaultFn def = nullptr) {
  return ArgSig::create(field, a, std::move(def), std::move(reader));
}
arg shortArg(char16_t c, std::optional<std::string> doc = std::nullopt) {
  arg a;
  a.short_ = c;
  a.doc = std::move(doc);
  return a;
}

// Returns a copy of the value vector as the finished record, so a test can check what each
// argument produced by its position.
InvokeRawFn valuesAsRecord() {
  return std::make_shared<const std::function<std::any(const std::any&, Values&)>>(
      [](const std::any&, Values& v) { return std::any(v); });
}

// One mapper shared by all tests below; it turns a field name such as noDaemon into no-daemon.
NameMapper mapper = Util::defaultNameMapper();

// ---- Signatures ----

TEST(ArgSig, NamesFollowFieldAnnotationAndMapper) {
  // A one-letter field name becomes the short name, and no long name is left over.
  auto v = sig("v", {}, flagRead());
  EXPECT_EQ(v.shortName, u'v');
  EXPECT_FALSE(v.defaultName);
  EXPECT_FALSE(v.longName(mapper));

  // An explicit short name replaces the one from the field, so this argument answers to -x and no
  // longer to -v; the letter v does not turn into a long name either.
  auto vx = sig("v", shortArg(u'x'), flagRead());
  EXPECT_EQ(vx.shortName, u'x');
  EXPECT_FALSE(vx.longName(mapper));

  arg noName;
  // With the field name switched off and nothing else given, the signature has neither a short nor
  // a long name.
  noName.noDefaultName = true;
  auto hidden = sig("noDaemon", noName, flagRead());
  EXPECT_FALSE(hidden.shortName);
  EXPECT_FALSE(hidden.longName(mapper));

  // The mapper affects the option as typed, no-daemon, while the unmapped name keeps the spelling
  // of the field.
  auto nd = sig("noDaemon", {}, flagRead());
  EXPECT_EQ(nd.mappedName(mapper), "no-daemon");
  EXPECT_EQ(nd.longName(mapper), "no-daemon");
  EXPECT_EQ(nd.unMappedName(), "noDaemon");

  arg version;
  version.name = "version";
  version.short_ = u'v';
  auto sv = sig("showVersion", version, flagRead());
  // An explicit name is used as written: it bypasses the mapper, so the mapped name is empty and
  // longName returns "version" itself.
  EXPECT_FALSE(sv.mappedName(mapper));
  EXPECT_EQ(sv.longName(mapper), "version");
  EXPECT_EQ(sv.unMappedName(), "version");

  arg emptyDoc;
  emptyDoc.doc = "";
  // An empty doc stays a present, empty string. Comparing a missing doc with "" would fail.
  EXPECT_EQ(sig("x1", emptyDoc, flagRead()).doc, "");
}

TEST(ArgSig, EqualityIgnoresWhereTheNameCameFrom) {
  auto byField = sig("xx", {}, stringRead());
  arg named;
  named.name = "xx";
  auto byAnnotation = sig("other", named, stringRead());
  // Both end up with the name xx, one from the field and one from the annotation. The two
  // stringRead() results must also count as equal, because the reader takes part in the
  // comparison, as the intRead() case below shows.
  EXPECT_EQ(byField, byAnnotation);
  // Signatures are looked up as keys in a grouping, so equal ones must have equal hashes.
  EXPECT_EQ(byField.hash(), byAnnotation.hash());
  EXPECT_NE(byField, sig("xx", {}, intRead()));
  // Having a default makes a signature differ from the same one without it.
  EXPECT_NE(byField, sig("xx", {}, stringRead(),
                         makeDefault<std::string>([](const std::any&) { return "d"; })));
}

TEST(MainData, RenderedSignaturesLeaveOutHiddenOnes) {
  arg hidden;
  hidden.hidden = true;
  MainData m(std::nullopt, "apply",
             {sig("aa", {}, flagRead()), sig("bb", hidden, flagRead()), sig("cc", {}, flagRead())},
             std::nullopt, valuesAsRecord());
  ASSERT_EQ(m.renderedArgSigs.size(), 2u);
  EXPECT_EQ(m.renderedArgSigs[0].unMappedName(), "aa");
  EXPECT_EQ(m.renderedArgSigs[1].unMappedName(), "cc");
  // The hidden argument bb is still among the flattened signatures; being hidden affects only the
  // rendered list.
  EXPECT_EQ(m.flattenedArgSigs.size(), 3u);
  EXPECT_EQ(m.name(mapper), "apply");
}

// ---- Grouping: the worked example (flags all/a, brief/b; text config/c) ----

struct GroupingFixture : ::testing::Test {
  // Flags may be absent, so config is the only argument here that can be missing. The signatures
  // must be declared before sigs, whose initialiser copies them.
  ArgSig all = sig("all", shortArg(u'a'), flagRead());
  ArgSig brief = sig("brief", shortArg(u'b'), flagRead());
  ArgSig config = sig("config", shortArg(u'c'), stringRead());
  std::vector<std::pair<ArgSig, ReaderPtr>> sigs{
      {all, all.reader}, {brief, brief.reader}, {config, config.reader}};

  // Positional use comes last here but first in groupArgs. The defaults allow repeats and treat
  // unclaimed tokens as errors.
  Result<TokenGrouping> group(const Tokens& t, bool repeats = true, bool leftover = false,
                              bool positional = false) {
    return TokenGrouping::groupArgs(t, sigs, positional, repeats, leftover, mapper);
  }
  static Tokens tokensOf(const TokenGrouping& g, const ArgSig& s) {
    const auto* t = g.grouped.find(s);
    // The marker keeps an argument that was not grouped apart from a flag that was: a flag given
    // once holds one empty token.
    return t ? *t : Tokens{"<absent>"};
  }
  // Returns a reference into r, so the Result must be a named variable that outlives its use.
  // std::get throws if the failure is of another kind, which fails the test.
  static const Failure::MismatchedArguments& mismatch(const Result<TokenGrouping>& r) {
    return std::get<Failure::MismatchedArguments>(r.failure().value);
  }
};

TEST_F(GroupingFixture, CombinedShortFlagsAndValues) {
  // a and b are flags and store an empty token each. c takes text and nothing follows it inside
  // the token, so the next token becomes its value.
  auto r = group({"-abc", "app.conf"});
  ASSERT_TRUE(r.isSuccess());
  EXPECT_EQ(tokensOf(r.value(), all), Tokens{""});
  EXPECT_EQ(tokensOf(r.value(), brief), Tokens{""});
  EXPECT_EQ(tokensOf(r.value(), config), Tokens{"app.conf"});
  EXPECT_TRUE(r.value().remaining.empty());

  // c comes first and takes text, so the rest of the token, "a", is its value and the flag all is
  // not set.
  auto ca = group({"-ca"});
  ASSERT_TRUE(ca.isSuccess());
  EXPECT_EQ(tokensOf(ca.value(), config), Tokens{"a"});
  EXPECT_FALSE(ca.value().grouped.contains(all));

  // One "=" right after the letter is dropped, so "-o==x" gives "=x" and "-o=" gives an empty
  // value instead of taking the next token. In "-oab" the letters are text, although a and b are
  // flags too.
  const std::pair<const char*, const char*> attached[] = {
      {"-ofile", "file"}, {"-o=file", "file"}, {"-o=", ""}, {"-o==x", "=x"}, {"-oab", "ab"}};
  ArgSig out = sig("out", shortArg(u'o'), stringRead());
  sigs.emplace_back(out, out.reader);
  for (const auto& [tok, value] : attached) {
    // Both config and out are required now; "-cv" supplies config so that only the form of the
    // second token matters.
    auto g = group({"-cv", tok});
    ASSERT_TRUE(g.isSuccess()) << tok;
    EXPECT_EQ(tokensOf(g.value(), out), Tokens{value}) << tok;
  }
}

TEST_F(GroupingFixture, IncompleteAndUnclaimedTokens) {
  auto ac = group({"-ac"});
  ASSERT_FALSE(ac.isSuccess());
  // c is last in its token and no token follows, so config is incomplete. It is not listed as
  // missing as well.
  EXPECT_EQ(mismatch(ac).incomplete, config);
  EXPECT_TRUE(mismatch(ac).missing.empty());

  auto longLast = group({"--config"});
  ASSERT_FALSE(longLast.isSuccess());
  EXPECT_EQ(mismatch(longLast).incomplete, config);

  // The walk stops at -abx and forgets what it appended for it.
  auto abx = group({"-abx", "-c", "x"});
  ASSERT_FALSE(abx.isSuccess());
  const auto& m = mismatch(abx);
  // x names no argument, so the whole token is unknown, including its valid letters a and b.
  // Everything after it is unknown too, so "-c x" no longer fills config.
  EXPECT_EQ(m.missing, std::vector<ArgSig>{config});
  EXPECT_EQ(m.unknown, (Tokens{"-abx", "-c", "x"}));
  EXPECT_FALSE(m.incomplete);
}

TEST_F(GroupingFixture, LongOptions) {
  for (const Tokens& t : {Tokens{"--config=a.conf"}, Tokens{"--config", "a.conf"}}) {
    auto r = group(t);
    ASSERT_TRUE(r.isSuccess());
    EXPECT_EQ(tokensOf(r.value(), config), Tokens{"a.conf"});
  }
  // The split is at the first "="; later ones belong to the value.
  auto eqs = group({"--config=a=b"});
  EXPECT_EQ(tokensOf(eqs.value(), config), Tokens{"a=b"});
  // An empty text after "=" is a value, so config is neither missing nor incomplete.
  auto empty = group({"--config="});
  EXPECT_EQ(tokensOf(empty.value(), config), Tokens{""});
  // The token after a value-taking long option is its value whatever it looks like.
  auto dash = group({"--config", "--brief"});
  ASSERT_TRUE(dash.isSuccess());
  EXPECT_EQ(tokensOf(dash.value(), config), Tokens{"--brief"});
  // "--brief" was used up as the value and does not also set the flag.
  EXPECT_FALSE(dash.value().grouped.contains(brief));

  // With a leftover argument, tokens the walk cannot claim become the remaining tail.
  const Tokens stoppers[] = {
      {"--all=true", "x"}, {"--Config", "x"}, {"---config", "x"}, {"--=x"},
      {"-", "x"},          {"--", "-a"},      {"-5", "x"},        {"plain", "-a"}};
  // Each first token fails to name an argument properly: a flag with "=", wrong case, a third
  // dash, an empty name, a bare dash, a bare "--", an unused letter and a plain word. The tail
  // keeps that token too, so "--" is not swallowed as a separator, and a following "-a" stays
  // text.
  for (const auto& t : stoppers) {
    // config is required, so it is filled first; otherwise each case would fail for the missing
    // value instead of showing its tail.
    Tokens withConfig{"-c", "v"};
    withConfig.insert(withConfig.end(), t.begin(), t.end());
    auto r = group(withConfig, true, true);
    ASSERT_TRUE(r.isSuccess()) << t[0];
    EXPECT_EQ(r.value().remaining, t) << t[0];
  }
}

TEST_F(GroupingFixture, RepeatsDuplicatesAndMissing) {
  // With repeats off, giving a flag twice is an error that lists both of its empty tokens.
  auto twice = group({"-a", "-a", "-c", "x"}, false);
  ASSERT_FALSE(twice.isSuccess());
  const auto& d = mismatch(twice).duplicate;
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].first, all);
  EXPECT_EQ(d[0].second, (Tokens{"", ""}));
  // With repeats on, "-aa" counts twice and "--all" once more, all for the same argument.
  EXPECT_TRUE(group({"-aa", "--all", "-c", "x"}, true).isSuccess());

  // The short and long spellings belong to one argument, so mixing them is a duplicate too; the
  // values keep their order on the command line.
  auto simpleTwice = group({"-c", "x", "--config", "y"}, false);
  EXPECT_EQ(mismatch(simpleTwice).duplicate.at(0).second, (Tokens{"x", "y"}));

  // Even without any tokens the required arguments are checked.
  auto none = group({});
  ASSERT_FALSE(none.isSuccess());
  EXPECT_EQ(mismatch(none).missing, std::vector<ArgSig>{config});
  EXPECT_TRUE(mismatch(none).unknown.empty());
}

TEST(Grouping, PositionalCandidatesTakeOneTokenEach) {
  // Only first is marked as positional; second becomes a candidate only when a call turns
  // positional use on for all arguments.
  arg pos;
  pos.positional = true;
  auto first = sig("first", pos, stringRead());
  auto second = sig("second", {}, stringRead());
  std::vector<std::pair<ArgSig, ReaderPtr>> sigs{{first, first.reader}, {second, second.reader}};
  // Only first is a candidate, so y is the first unclaimed token.
  auto onlyMarked =
      TokenGrouping::groupArgs({"x", "--second", "s", "y"}, sigs, false, false, true, mapper);
  ASSERT_TRUE(onlyMarked.isSuccess());
  EXPECT_EQ(*onlyMarked.value().grouped.find(first), Tokens{"x"});
  // y goes to the tail because the call allows a leftover; first, the only candidate, already
  // holds x.
  EXPECT_EQ(onlyMarked.value().remaining, Tokens{"y"});
  // With positional use on, a candidate already filled by name is skipped; a positional
  // argument cannot be named.
  auto all = TokenGrouping::groupArgs({"--second", "s", "x"}, sigs, true, false, false, mapper);
  ASSERT_TRUE(all.isSuccess());
  // second comes from its name, so the bare x is left for first, although it stands after the
  // named pair.
  EXPECT_EQ(*all.value().grouped.find(second), Tokens{"s"});
  EXPECT_EQ(*all.value().grouped.find(first), Tokens{"x"});
  EXPECT_FALSE(
      TokenGrouping::groupArgs({"--first", "x"}, sigs, false, false, false, mapper).isSuccess());
}

// ---- Invocation ----

TEST(Invoker, GathersEveryErrorInFieldOrderAndAppliesDefaults) {
  // Counts the calls of the record builder, to show that it does not run when an argument has
  // failed.
  int builds = 0;
  auto raw = std::make_shared<const std::function<std::any(const std::any&, Values&)>>(
      [&builds](const std::any&, Values& v) {
        ++builds;
        return std::any(v);
      });
  // level is not on the command line, so its default is evaluated, and the exception has to turn
  // into an error of that argument.
  auto raising = makeDefault<std::int32_t>(
      [](const std::any&) -> std::int32_t { throw zarn::base::IllegalState("no default"); });
  MainData m(std::nullopt, "apply",
             {sig("count", {}, intRead()), sig("level", {}, intRead(), raising),
              sig("ratio", {}, intRead())},
             std::nullopt, raw);
  // The grouping succeeds, since each token has its place and level has a default. The failures
  // come from reading "x" and "y" as integers and from the default.
  auto r = Invoker::construct(m, nullptr, {"--count", "x", "--ratio", "y"}, false, true, mapper);
  ASSERT_FALSE(r.isSuccess());
  const auto& errs = std::get<Failure::InvalidArguments>(r.failure().value).values;
  // Reading goes on after the first bad value, so one run reports count, level and ratio together.
  ASSERT_EQ(errs.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<ParamError::Failed>(errs[0].value));
  EXPECT_TRUE(std::holds_alternative<ParamError::DefaultFailed>(errs[1].value));
  EXPECT_EQ(std::get<ParamError::Failed>(errs[2].value).tokens, Tokens{"y"});
  EXPECT_EQ(builds, 0);
}

TEST(Invoker, FlagsOptionalsLeftoversAndRaisingParts) {
  // The default of 9 is there to show that it is not consulted: an optional argument that is not
  // given reads as nullopt.
  auto optWithDefault = makeDefault<std::optional<std::int32_t>>(
      [](const std::any&) { return std::optional<std::int32_t>(9); });
  auto optRead = std::make_shared<const OptionRead<std::int32_t>>(intRead());
  auto left = std::make_shared<const LeftoverRead<std::string>>(stringRead());
  MainData m(
      std::nullopt, "apply",
      {sig("flag", {}, flagRead(), makeDefault<Flag>([](const std::any&) { return Flag{true}; })),
       sig("opt", {}, optRead, optWithDefault), sig("name", {}, stringRead()),
       sig("rest", {}, left)},
      std::nullopt, valuesAsRecord());
  // "--name b" overrides "--name a" since repeats are allowed. "x" starts the leftover, and "--y"
  // after it is kept as text instead of being reported as unknown.
  auto r = Invoker::construct(m, nullptr, {"--name", "a", "--name", "b", "x", "--y", "z"}, false,
                              true, mapper);
  ASSERT_TRUE(r.isSuccess());
  // The reference points into the any inside r, so r must outlive v.
  const auto& v = std::any_cast<const Values&>(r.value());
  EXPECT_FALSE(std::any_cast<Flag>(v[0]).value);  // a flag not given is false whatever its default
  EXPECT_EQ(std::any_cast<std::optional<std::int32_t>>(v[1]), std::nullopt);
  EXPECT_EQ(std::any_cast<std::string>(v[2]), "b");
  EXPECT_EQ(std::any_cast<Leftover<std::string>>(v[3]).value, (Tokens{"x", "--y", "z"}));

  // A reader reports bad input by returning a Left; this one throws instead. The exception must
  // come back as an error of the argument, together with the tokens it was given.
  struct Raising final : SimpleReader<std::string> {
    std::string shortName() const override { return "str"; }
    Either<std::string, std::string> read(const Tokens&) const override {
      throw zarn::base::IoException("gone");
    }
  };
  MainData raisingReader(std::nullopt, "apply",
                         {sig("name", {}, std::make_shared<const Raising>())}, std::nullopt,
                         valuesAsRecord());
  auto rr = Invoker::construct(raisingReader, nullptr, {"--name", "q"}, false, true, mapper);
  // The error sits among the invalid arguments, since it belongs to one argument; at(0) throws if
  // the list is empty.
  const auto& e = std::get<ParamError::Exception>(
      std::get<Failure::InvalidArguments>(rr.failure().value).values.at(0).value);
  EXPECT_EQ(e.tokens, Tokens{"q"});
  EXPECT_EQ(exceptionText(e.ex), "java.io.IOException: gone");

  // A builder that throws belongs to no single argument, so the result is Failure::Exception and
  // not a list of argument errors.
  auto throwingRaw = std::make_shared<const std::function<std::any(const std::any&, Values&)>>(
      [](const std::any&, Values&) -> std::any { throw zarn::base::IllegalState("cannot build"); });
  MainData bad(std::nullopt, "apply", {sig("flag", {}, flagRead())}, std::nullopt, throwingRaw);
  // An empty command line is enough, because a flag may be left out and the builder is still
  // reached.
  auto rb = Invoker::construct(bad, nullptr, {}, false, true, mapper);
  ASSERT_FALSE(rb.isSuccess());
  EXPECT_EQ(exceptionText(std::get<Failure::Exception>(rb.failure().value).t),
            "java.lang.IllegalStateException: cannot build");
}

TEST(Invoker, AFailedGroupingCallsNoBaseReaderOrDefault) {
  // One counter serves both the default and the base supplier. Two calls after a good parse
  // therefore mean one each, and zero after the bad one means that neither ran.
  int calls = 0;
  auto counting = makeDefault<std::string>([&calls](const std::any&) {
    ++calls;
    return std::string("d");
  });
  MainData m(std::nullopt, "apply",
             {sig("name", {}, stringRead(), counting), sig("count", {}, intRead())}, std::nullopt,
             valuesAsRecord());
  ParserForClass<Values> p(m, [&calls] {
    ++calls;
    return std::any();
  });
  // "--nope" is unknown and count is missing, so the grouping already fails.
  EXPECT_FALSE(p.constructRaw({"--nope"}, false, false, mapper).isSuccess());
  EXPECT_EQ(calls, 0);
  // name is absent here, which is why its default is needed.
  EXPECT_TRUE(p.constructRaw({"--count", "1"}, false, false, mapper).isSuccess());
  EXPECT_EQ(calls, 2);  // the base object once, the default once
}

TEST(MainData, RefusesAClassKindReaderThatIsNoParser) {
  // Only a parser can stand for a nested record; any other reader of that kind is a
  // programming error of whoever builds the description (nested parsers: NestedTest.cpp).
  struct NotAParser final : TokensReader {
    // Claims the kind of a nested record without being a parser, so there are no inner signatures
    // to flatten.
    ReaderKind kind() const override { return ReaderKind::Class; }
  };
  // The refusal comes while the description is built, before any tokens are parsed.
  EXPECT_THROW(
      MainData(std::nullopt, "apply", {sig("inner", {}, std::make_shared<const NotAParser>())},
               std::nullopt, valuesAsRecord()),
      zarn::base::IllegalArgument);
}

TEST(Result, FlatMapPassesFailuresUnchanged) {
  int calls = 0;
  // The four parts are the missing arguments, the unknown tokens, the duplicates and the
  // incomplete argument.
  Result<int> failed = Failure{Failure::MismatchedArguments{{}, {"x"}, {}, std::nullopt}};
  // The callback changes the value type from int to string, so the failure has to move into
  // another Result type without being altered.
  auto f = failed.flatMap([&](const int&) {
    ++calls;
    return Result<std::string>::success("s");
  });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(f.failure(), failed.failure());
  // On success the callback's own Result is returned: 2 times 3 gives 6.
  auto s =
      Result<int>::success(2).flatMap([](const int& v) { return Result<int>::success(v * 3); });
  EXPECT_EQ(s.value(), 6);
  Failure a{Failure::MismatchedArguments{{}, {"x", "y"}, {}, std::nullopt}};
  Failure b{Failure::MismatchedArguments{{}, {"y", "x"}, {}, std::nullopt}};
  // The order of the unknown tokens counts, so the same two tokens swapped make a different
  // failure.
  EXPECT_NE(a, b);
}

// ---- Rendering: the worked example "report" ----

struct ReportFixture : ::testing::Test {
  arg verboseA = shortArg(u'v', "Print more output");
  arg jobsA = shortArg(u'j', "Number of parallel jobs");
  // The only text long enough to need wrapping at a width of 100.
  arg outputA = [] {
    arg a;
    a.doc =
        "Write the report to this file instead of the terminal; the file is replaced when it "
        "exists and created "
        "together with its parent folders when it is missing";
    return a;
  }();
  arg restA = [] {
    arg a;
    a.doc = "Tasks to run";
    return a;
  }();
  // jobs has a default, so only output can be missing.
  std::vector<ArgSig> sigs{
      sig("verbose", verboseA, flagRead()),
      sig("jobs", jobsA, intRead(), makeDefault<std::int32_t>([](const std::any&) { return 1; })),
      sig("output", outputA, stringRead()),
      sig("rest", restA, std::make_shared<const LeftoverRead<std::string>>(stringRead()))};
  // sigs and the arg members above it must be declared earlier, because the initialisers copy them
  // in declaration order.
  MainData report{std::nullopt, "report", sigs, std::string("Builds a report of the build."),
                  valuesAsRecord()};
  // Without the leftover argument an unclaimed token becomes an error instead of part of the tail.
  MainData reportNoRest{std::nullopt,
                        "report",
                        {sigs[0], sigs[1], sigs[2]},
                        std::string("Builds a report of the build."),
                        valuesAsRecord()};

  // Docs start at column 19: an indent of 2, the left column of 15 and a gap of 2. The first
  // output line ends after "when" at 99 characters; adding " it" would make 102, over the width of
  // 100.
  const std::string entries =
      "  -j --jobs <int>  Number of parallel jobs\n"
      "  --output <str>   Write the report to this file instead of the terminal; the file is "
      "replaced when\n"
      "                   it exists and created together with its parent folders when it is "
      "missing\n"
      "  -v --verbose     Print more output\n";
};

TEST_F(ReportFixture, HelpTextOfTheEntry) {
  // The widest label is "-j --jobs <int>" with 15 characters; "--output <str>" has 14.
  EXPECT_EQ(Renderer::getLeftColWidth(report.renderedArgSigs, mapper), 15);
  std::string help = Renderer::formatMainMethodSignature(report, 0, 100, 15, false, std::nullopt,
                                                         std::nullopt, true, mapper);
  EXPECT_EQ(help, "report\nBuilds a report of the build.\n" + entries +
                      "  rest <str>...    Tasks to run\n");

  // With docs on their own line they are indented by 8, which leaves more room: the line reaches
  // "exists" at 98 characters, and " and" would make 102.
  std::string own = Renderer::formatMainMethodSignature(report, 0, 100, 15, true, std::nullopt,
                                                        std::nullopt, true, mapper);
  EXPECT_NE(own.find("  --output <str>\n        Write the report to this file instead of the "
                     "terminal; the file is "
                     "replaced when it exists\n        and created"),
            std::string::npos)
      << own;

  // Sorting is off, so verbose stays ahead of jobs as declared; sorted, j comes before v.
  std::string unsorted = Renderer::formatMainMethodSignature(
      report, 0, 100, 15, false, std::nullopt, std::nullopt, false, mapper);
  EXPECT_LT(unsorted.find("--verbose"), unsorted.find("--jobs"));
}

TEST_F(ReportFixture, FailureTexts) {
  auto r = ParserForClass<Values>(reportNoRest, nullptr).constructEither({"--frobnicate"});
  ASSERT_TRUE(r.isLeft());
  // A single mismatch can yield several lines, the missing arguments before the unknown tokens.
  // The help text follows, and the whole ends with an empty line.
  EXPECT_EQ(r.leftValue(),
            "Missing argument: --output <str>\n"
            "Unknown argument: \"--frobnicate\"\n"
            "Expected Signature: report\nBuilds a report of the build.\n" +
                entries + "\n");

  // output is given, so the bad integer is the only error.
  auto bad =
      ParserForClass<Values>(reportNoRest, nullptr).constructEither({"-j", "x", "--output", "o"});
  EXPECT_EQ(bad.leftValue(),
            "Invalid argument -j --jobs <int> failed to parse \"x\" due to "
            "java.lang.NumberFormatException: For "
            "input string: \"x\"\nExpected Signature: report\nBuilds a report of the build.\n" +
                entries + "\n");

  ConstructSettings noHelp;
  noHelp.helpOnError = false;
  auto plain = ParserForClass<Values>(reportNoRest, nullptr).constructEither({"-j"}, noHelp);
  // output is not given either, but the incomplete argument is reported alone. With helpOnError
  // off the signature is left out and the closing empty line stays.
  EXPECT_EQ(plain.leftValue(),
            "Incomplete argument -j --jobs <int> is missing a corresponding value\n\n");

  auto ok = ParserForClass<Values>(report, nullptr).constructEither({"--output", "o", "t1", "t2"});
  ASSERT_TRUE(ok.isRight());
}

TEST(Renderer, MismatchWordingPluralsAndEscapes) {
  auto flag = sig("all", shortArg(u'a'), flagRead());
  auto text = sig("name", {}, stringRead());
  auto other = sig("other", {}, stringRead());
  MainData m(std::nullopt, "apply", {flag, text, other}, std::nullopt, valuesAsRecord());
  // The failure is put together by hand, so the wording of all three lists can be checked at once.
  // Two entries give the plural "arguments", and the flag's three empty tokens are each shown as a
  // quoted empty string.
  Failure f{Failure::MismatchedArguments{
      {text, other}, {"a\"b", "c\\d\t\n"}, {{flag, {"", "", ""}}}, std::nullopt}};
  std::string out =
      Renderer::renderResult(m, f, 100, false, false, std::nullopt, std::nullopt, true, mapper);
  // Quotes, backslashes, tabs and newlines inside tokens are escaped, so each token stays on one
  // line.
  EXPECT_EQ(out,
            "Missing arguments: --name <str> --other <str>\n"
            "Unknown arguments: \"a\\\"b\" \"c\\\\d\\t\\n\"\n"
            "Duplicate arguments for -a --all: \"\" \"\" \"\"\n\n");

  // The reader's message is handled differently from tokens: its line break is kept, with "\r\n"
  // reduced to "\n", and not escaped.
  ParamError pe{ParamError::Failed{text, {"t"}, "bad\r\nworse"}};
  std::string inv = Renderer::renderResult(m, Failure{Failure::InvalidArguments{{pe}}}, 100, false,
                                           false, std::nullopt, std::nullopt, true, mapper);
  EXPECT_EQ(inv, "Invalid argument --name <str> failed to parse \"t\" due to bad\nworse\n\n");

  auto ex = std::make_exception_ptr(zarn::base::IllegalState("broken"));
  // The flag after the width is true here, unlike in the two calls above, and still no signature
  // is added to an exception's text.
  std::string trace = Renderer::renderResult(m, Failure{Failure::Exception{ex}}, 100, true, false,
                                             std::nullopt, std::nullopt, true, mapper);
  EXPECT_EQ(trace.rfind("java.lang.IllegalStateException: broken", 0), 0u);
  EXPECT_EQ(trace.find("Expected Signature: "), std::string::npos);
}

TEST(Renderer, LabelsAndOrder) {
  arg pos;
  pos.positional = true;
  arg posNoName = pos;
  posNoName.noDefaultName = true;
  arg none;
  none.noDefaultName = true;
  arg zz = shortArg(u'z');
  // A positional argument is shown without dashes, since it cannot be given by name.
  EXPECT_EQ(Renderer::renderArgShort(sig("target", pos, stringRead()), mapper), "target <str>");
  // Without a name only the type is left to show.
  EXPECT_EQ(Renderer::renderArgShort(sig("target", posNoName, stringRead()), mapper), "<str>");
  EXPECT_EQ(Renderer::renderArgShort(sig("bsp", {}, flagRead()), mapper), "--bsp");
  EXPECT_EQ(Renderer::renderArgShort(sig("i", {}, flagRead()), mapper), "-i");
  // A flag shows no type, so one without any name has an empty label.
  EXPECT_EQ(Renderer::renderArgShort(sig("quiet", none, flagRead()), mapper), "");

  // A negative result puts the first signature ahead, a positive one puts it behind.
  auto order = [](const ArgSig& a, const ArgSig& b) { return Renderer::ArgOrd::compare(a, b); };
  EXPECT_LT(order(sig("zed", zz, flagRead()), sig("zz", {}, flagRead())), 0);
  // The comparison is case-sensitive: "B" is 66 and "a" is 97, so capitals come first.
  EXPECT_LT(order(sig("B", {}, flagRead()), sig("a", {}, flagRead())), 0);
  // The signature without a name sorts ahead of the named one; "quiet" plays no part, as it would
  // come after "a".
  EXPECT_LT(order(sig("quiet", none, flagRead()), sig("a", {}, flagRead())), 0);
  auto rest = sig("rest", {}, std::make_shared<const LeftoverRead<std::string>>(stringRead()));
  // By name "rest" would precede "zz"; a leftover goes to the end regardless.
  EXPECT_GT(order(rest, sig("zz", {}, flagRead())), 0);
  EXPECT_EQ(order(rest, rest), 0);
  // Sorting looks at the unmapped name: "noDaemon" ('D') sorts after "no-z" ('-'), although
  // its label "--no-daemon" would sort first.
  EXPECT_GT(order(sig("noDaemon", {}, flagRead()), sig("no-z", {}, flagRead())), 0);
}

TEST(Renderer, SoftWrap) {
  EXPECT_EQ(Renderer::softWrap("", 4, 10), "");
  // A run of line breaks counts as one blank, so paragraphs in a doc are joined.
  EXPECT_EQ(Renderer::softWrap("a\n\nb", 4, 10), "a b");
  EXPECT_EQ(Renderer::softWrap("a\r\nb\rc", 4, 10), "a b c");
  EXPECT_EQ(Renderer::softWrap("  \n ", 4, 10), "");
  // A word longer than the width is not cut. It gets a line to itself, and the text after it
  // continues on a new line indented by 2.
  EXPECT_EQ(Renderer::softWrap("abcdefghijkl xy", 2, 10), "abcdefghijkl\n  xy");
  EXPECT_EQ(Renderer::softWrap("ab abcdefghijkl xy", 2, 10), "ab\n  abcdefghijkl\n  xy");
  // Exactly 10 characters still fit a width of 10; the next case has 11 and breaks.
  EXPECT_EQ(Renderer::softWrap("abcd efghi", 0, 10), "abcd efghi");
  EXPECT_EQ(Renderer::softWrap("abcd efghij", 0, 10), "abcd\nefghij");
  // A tab is no place to break: "a\tb" counts as one word of 3 units and fills the line.
  EXPECT_EQ(Renderer::softWrap("a\tb c", 0, 3), "a\tb\nc");
  // The indent counts towards the width: 1 blank and 1 letter fill the 2 columns, so each word
  // gets its own line.
  EXPECT_EQ(Renderer::softWrap("a b c", 1, 2), "a\n b\n c");
  // Widths count UTF-16 units: "é" is one unit, so four of them and a blank and one more fit in 6.
  EXPECT_EQ(Renderer::softWrap("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 x", 0, 6),
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 x");
}

TEST(Renderer, EmptyArgumentListAndEmptyDocs) {
  MainData nothing(std::nullopt, "apply", {}, std::string("Does nothing."), valuesAsRecord());
  // With no arguments the text ends after the doc, and a left column of 0 is accepted.
  EXPECT_EQ(Renderer::formatMainMethodSignature(nothing, 0, 100, 0, false, std::nullopt,
                                                std::nullopt, true, mapper),
            "apply\nDoes nothing.\n");
  arg emptyDoc;
  emptyDoc.doc = "";
  // An empty doc and a missing one must look the same: no padding after the label and no blank doc
  // line, even with docs on their own line.
  MainData m(std::nullopt, "apply", {sig("aa", emptyDoc, flagRead()), sig("bb", {}, flagRead())},
             std::nullopt, valuesAsRecord());
  // The custom doc is attached directly to the name, so its leading "\n" is what ends the name
  // line; the ordinary doc gets its line breaks added.
  EXPECT_EQ(Renderer::formatMainMethodSignature(m, 0, 100, 4, true, std::string("name"),
                                                std::string("\nUsage: x\n"), true, mapper),
            "name\nUsage: x\n  --aa\n  --bb\n");
}

}  // namespace
}  // namespace pilvane
