/*
 * Turns constraint texts into parsed constraints and checks their interval, preferred version and
 * latest kind, then how constraints compare, render, validate and merge. Most tests are tables of
 * texts with exact expected strings, so a change in rendering breaks them even where the meaning
 * stays the same. An eager constraint holds its parsed meaning from the start, while a lazy one
 * keeps only its text until an accessor needs more, and some tests depend on seeing that change of
 * state. The last two tests share new objects between threads and feed random texts through
 * parsing and merging.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "RandomTexts.h"
#include "resolver/version/VersionConstraint.h"
#include "resolver/version/VersionParse.h"

using quarry::version::ConstraintReconciliation;
using quarry::version::Latest;
using quarry::version::Version;
using quarry::version::VersionConstraint;
using quarry::version::VersionConstraintPtr;
using quarry::version::VersionInterval;
using quarry::version::VersionParse;

namespace {

VersionConstraintPtr eagerOf(const std::string& text) {
  return VersionParse::eagerVersionConstraint(text);
}

// The text must parse as an interval, because the optional is dereferenced without a check.
VersionInterval iv(const std::string& text) { return *VersionParse::versionInterval(text); }

// The inputs are lazy, so the merge has to bring about their parsing. An empty optional means that
// the inputs conflict, and it becomes "none", the word the result tables use.
std::string mergeText(const std::vector<std::string>& texts) {
  std::vector<VersionConstraintPtr> cs;
  for (const auto& t : texts) cs.push_back(VersionConstraint::lazy(t));
  auto m = VersionConstraint::merge(cs);
  return m ? (*m)->toString() : "none";
}

}  // namespace

TEST(VersionConstraint, WholeConstraintParsing) {
  struct Case {
    std::string text;
    std::string rendering;
  };
  // Special forms must match exactly, and any other text falls back to one preferred version
  // holding the whole text. So "latest.release" gives a latest kind, but a trailing blank or
  // capitals turn it into a version. A leading blank does the same to " [1.0,2.0)", and a bad
  // bound does it to "[1.0,abc!)". "[2.0,1.0]" still parses as an interval, since the order of the
  // bounds is a matter for isValid and not for the parser. A union keeps its last piece, here
  // [1.2,).
  const std::vector<Case> cases = {
      {"",
       "VersionConstraint.Eager(, VersionInterval(None, Some(Version()), false, false), None, "
       "None)"},
      {"latest.release",
       "VersionConstraint.Eager(latest.release, VersionInterval(None, None, false, false), None, "
       "Some(Release))"},
      {"latest.release ",
       "VersionConstraint.Eager(latest.release , VersionInterval(None, None, false, false), "
       "Some(Version(latest.release )), None)"},
      {"LATEST.RELEASE",
       "VersionConstraint.Eager(LATEST.RELEASE, VersionInterval(None, None, false, false), "
       "Some(Version(LATEST.RELEASE)), None)"},
      {"1.2.+",
       "VersionConstraint.Eager(1.2.+, VersionInterval(Some(Version(1.2)), Some(Version(1.2.max)), "
       "true, true), None, None)"},
      {"[1.0,2.0)",
       "VersionConstraint.Eager([1.0,2.0), VersionInterval(Some(Version(1.0)), Some(Version(2.0)), "
       "true, false), None, None)"},
      {"(,1.0],[1.2,)",
       "VersionConstraint.Eager((,1.0],[1.2,), VersionInterval(Some(Version(1.2)), None, true, "
       "false), None, None)"},
      {"1.0",
       "VersionConstraint.Eager(1.0, VersionInterval(None, None, false, false), "
       "Some(Version(1.0)), None)"},
      {" ",
       "VersionConstraint.Eager( , VersionInterval(None, None, false, false), Some(Version( )), "
       "None)"},
      {"+",
       "VersionConstraint.Eager(+, VersionInterval(None, None, false, false), Some(Version(+)), "
       "None)"},
      {" [1.0,2.0)",
       "VersionConstraint.Eager( [1.0,2.0), VersionInterval(None, None, false, false), "
       "Some(Version( [1.0,2.0))), None)"},
      {"[1.0,abc!)",
       "VersionConstraint.Eager([1.0,abc!), VersionInterval(None, None, false, false), "
       "Some(Version([1.0,abc!))), None)"},
      {"[2.0,1.0]",
       "VersionConstraint.Eager([2.0,1.0], VersionInterval(Some(Version(2.0)), Some(Version(1.0)), "
       "true, true), None, None)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(eagerOf(c.text)->toString(), c.rendering) << "[" << c.text << "]";
  // Compares pointers: the empty text must give the shared empty constraint, not merely an equal
  // one.
  EXPECT_EQ(eagerOf("").get(), VersionConstraint::empty().get());
}

TEST(VersionConstraint, EqualityAcrossForms) {
  auto lazy = VersionConstraint::lazy("[1.0,2.0)");
  auto eager = eagerOf("[1.0,2.0)");
  // Equality goes by the text, so the lazy and the eager form of one text are equal although only
  // one of them is parsed.
  EXPECT_TRUE(*lazy == *eager);
  EXPECT_EQ(lazy->hash(), eager->hash());
  EXPECT_FALSE(lazy->isParsed());  // equality and hash never parse
  auto a = VersionConstraint::lazy("1.0"), b = VersionConstraint::lazy("1.0.0");
  // Different texts are unequal even when they order the same: the missing third item of "1.0"
  // counts as 0, so compare gives 0. A result of 0 from compare must therefore not be taken for
  // equality.
  EXPECT_FALSE(*a == *b);
  EXPECT_EQ(a->compare(*b), 0);
}

TEST(VersionConstraint, LazyRenderingShowsParseState) {
  struct Use {
    const char* name;
    void (*use)(const VersionConstraint::Lazy&);
  };
  // Each entry calls a single accessor, to show that this call alone is enough to make the
  // constraint parse its text. The lambdas capture nothing, which lets them convert to plain
  // function pointers.
  const std::vector<Use> uses = {
      {"interval", [](const VersionConstraint::Lazy& c) { (void)c.interval(); }},
      {"preferred", [](const VersionConstraint::Lazy& c) { (void)c.preferred(); }},
      {"latest", [](const VersionConstraint::Lazy& c) { (void)c.latest(); }},
      {"parsed", [](const VersionConstraint::Lazy& c) { (void)c.parsed(); }},
      {"isValid", [](const VersionConstraint::Lazy& c) { (void)c.isValid(); }},
      {"compare", [](const VersionConstraint::Lazy& c) { (void)c.compare(c); }},
  };
  for (const auto& u : uses) {
    // Needs a new constraint for each accessor, because one that has been parsed stays parsed.
    // Earlier rounds have already read the same text through other constraints, and this one must
    // still report itself as unparsed.
    auto c = VersionConstraint::lazy("latest.release");
    EXPECT_EQ(c->toString(), "VersionConstraint.Lazy(latest.release, [unparsed])");
    // The second call shows that rendering does not itself cause the parse.
    EXPECT_EQ(c->toString(), "VersionConstraint.Lazy(latest.release, [unparsed])");
    u.use(*c);
    EXPECT_EQ(c->toString(),
              "VersionConstraint.Lazy(latest.release, VersionInterval(None, None, false, false), "
              "None, Some(Release))")
        << u.name;
  }
}

TEST(VersionConstraint, Factories) {
  EXPECT_EQ(VersionConstraint::fromVersion(Version("")).get(), VersionConstraint::empty().get());
  // With an empty text the preferred version "x" is dropped and the shared empty constraint comes
  // back.
  EXPECT_EQ(VersionConstraint::fromPreferred("", Version("x")).get(),
            VersionConstraint::empty().get());
  auto c = VersionConstraint::fromVersion(Version("1.0"));
  EXPECT_EQ(c->asString(), "1.0");
  // A plain version is a preference and not a bound: the interval stays unbounded and only
  // preferred() carries 1.0.
  EXPECT_EQ(c->interval(), VersionInterval::unbounded());
  EXPECT_EQ(c->preferred(), Version("1.0"));
}

TEST(VersionConstraint, CanonicalTexts) {
  using VC = VersionConstraint;
  const auto& u = VersionInterval::unbounded();
  // The empty text stands for the interval below the empty version. Its repr is "(,)", the same as
  // that of the unbounded interval, so generateString has to tell the two apart by their fields.
  EXPECT_EQ(VC::generateString(VersionInterval::belowEmpty(), std::nullopt, std::nullopt), "");
  EXPECT_EQ(VC::generateString(u, std::nullopt, std::nullopt), "(,)");
  EXPECT_EQ(VC::generateString(u, Version("1.0"), std::nullopt), "1.0");
  EXPECT_EQ(VC::generateString(u, std::nullopt, Latest::Release), "latest.release");
  // Without a bounded interval the preferred version and the latest kind are joined by ";". After
  // an interval, the next part follows "&".
  EXPECT_EQ(VC::generateString(u, Version("1.0"), Latest::Release), "1.0;latest.release");
  EXPECT_EQ(VC::generateString(iv("[1.0,2.0)"), Version("1.5"), std::nullopt), "[1.0,2.0)&1.5");
  EXPECT_EQ(VC::generateString(iv("[1.0,2.0)"), std::nullopt, Latest::Stable),
            "[1.0,2.0)&latest.stable");
  struct Case {
    const char* text;
    const char* canonical;
  };
  // The canonical text is built from the parsed fields and not from the source, so "[1.0]" comes
  // out with both bounds and "1.2.+" as the range it stands for.
  for (const Case& c : std::vector<Case>{{"[1.0]", "[1.0,1.0]"},
                                         {"1.2.+", "[1.2,1.2.max]"},
                                         {"1.0", "1.0"},
                                         {"latest.release", "latest.release"},
                                         {"[1.0,2.0)", "[1.0,2.0)"}})
    EXPECT_EQ(VersionConstraint::lazy(c.text)->generateString(), c.canonical) << c.text;
  // A canonical text is a rendering: read back, it is one preferred version.
  auto back = eagerOf("[1.0,2.0)&1.5");
  // The tail after the closing bracket keeps the text from being read as an interval. A constraint
  // with both parts must therefore be passed on as an object, since its text loses the range when
  // parsed again.
  EXPECT_EQ(back->preferred(), Version("[1.0,2.0)&1.5"));
  EXPECT_EQ(back->interval(), VersionInterval::unbounded());
}

TEST(VersionConstraint, Validity) {
  // Builds the constraint from its parts, because no text parses to both an interval and a
  // preferred version. The "x" only fills the place of the text.
  auto make = [](const char* interval, std::optional<std::string> pref) {
    return VersionConstraint::eager("x", iv(interval),
                                    pref ? std::optional<Version>(Version(*pref)) : std::nullopt,
                                    std::nullopt);
  };
  struct Case {
    const char* interval;
    std::optional<std::string> preferred;
    bool valid;
  };
  // A preferred version below the interval is valid, but one above it is not: with [1.0,2.0), 0.5
  // passes and 2.5 fails. At the upper bound the bracket decides, so 2.0 fails against "2.0)" and
  // passes against "2.0]". An interval with reversed bounds is invalid with or without a preferred
  // version.
  const std::vector<Case> cases = {
      {"[1.0,2.0)", "1.5", true},  {"[1.0,2.0)", "0.5", true}, {"[1.0,2.0)", "2.0", false},
      {"[1.0,2.0)", "2.5", false}, {"[1.0,2.0]", "2.0", true}, {"[2.0,1.0]", std::nullopt, false},
      {"[2.0,1.0]", "1.5", false}, {"[1.0,)", "0.5", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(make(c.interval, c.preferred)->isValid(), c.valid)
        << c.interval << " " << c.preferred.value_or("-");
}

TEST(VersionConstraint, Order) {
  // The key is the preferred version if there is one, else the lower bound, else the empty
  // version.
  auto key = [](const char* t) { return VersionConstraint::lazy(t)->compareKey().repr(); };
  EXPECT_EQ(key("1.5"), "1.5");
  EXPECT_EQ(key("[1.0,2.0)"), "1.0");
  EXPECT_EQ(key("latest.release"), "");
  EXPECT_EQ(key("(,2.0)"), "");
  auto c = [](const char* a, const char* b) {
    return VersionConstraint::lazy(a)->compare(*VersionConstraint::lazy(b));
  };
  EXPECT_GT(c("1.5", "[1.0,2.0)"), 0);
  EXPECT_GT(c("[1.0,2.0)", "latest.release"), 0);
  EXPECT_EQ(c("latest.release", "(,2.0)"), 0);
  // Both keys are 1.0, so a plain version ties with a range that starts there. The upper bound
  // takes no part, as the next line also shows.
  EXPECT_EQ(c("1.0", "[1.0,2.0)"), 0);
  EXPECT_EQ(c("[1.0,)", "[1.0,2.0)"), 0);
}

TEST(VersionConstraint, Merge) {
  struct Case {
    std::vector<std::string> inputs;
    std::string result;  // text form, or "none"
  };
  // Intervals are intersected, the highest preferred version wins, and the later latest kind wins,
  // Integration over Stable. The winner is then held against the intersection: below it, it is
  // dropped, as 0.5 with [1.0,2.0); above it, the merge fails. With 1.5 and 2.5 the winner 2.5
  // fails the merge, and 1.5 is not tried instead. An excluded lower bound also drops a preferred
  // version equal to it, as 1.0 with (1.0,2.0). Among versions that order the same, the first
  // input's text is kept.
  const std::vector<Case> cases = {
      {{"1.0", "2.0"},
       "VersionConstraint.Eager(2.0, VersionInterval(None, None, false, false), "
       "Some(Version(2.0)), None)"},
      {{"[1.0,2.0)", "1.5"},
       "VersionConstraint.Eager([1.0,2.0)&1.5, VersionInterval(Some(Version(1.0)), "
       "Some(Version(2.0)), true, false), "
       "Some(Version(1.5)), None)"},
      {{"[1.0,2.0)", "0.5"},
       "VersionConstraint.Eager([1.0,2.0), VersionInterval(Some(Version(1.0)), Some(Version(2.0)), "
       "true, false), None, None)"},
      {{"[1.0,2.0)", "2.5"}, "none"},
      {{"[1.0,2.0)", "1.5", "2.5"}, "none"},
      {{"[1.0,2.0)", "[3.0,4.0)"}, "none"},
      {{"1.0", "latest.release"},
       "VersionConstraint.Eager(1.0;latest.release, VersionInterval(None, None, false, false), "
       "Some(Version(1.0)), "
       "Some(Release))"},
      {{"latest.stable", "latest.integration"},
       "VersionConstraint.Eager(latest.integration, VersionInterval(None, None, false, false), "
       "None, Some(Integration))"},
      {{"[1.0,2.0)", "(1.0,3.0)", "1.0"},
       "VersionConstraint.Eager((1.0,2.0), VersionInterval(Some(Version(1.0)), Some(Version(2.0)), "
       "false, false), None, None)"},
      {{"[1.0,)", "(,2.0]"},
       "VersionConstraint.Eager([1.0,2.0], VersionInterval(Some(Version(1.0)), Some(Version(2.0)), "
       "true, true), None, None)"},
      {{"1.0", "1.0.0"},
       "VersionConstraint.Eager(1.0, VersionInterval(None, None, false, false), "
       "Some(Version(1.0)), None)"},
      {{"1.0.0", "1.0"},
       "VersionConstraint.Eager(1.0.0, VersionInterval(None, None, false, false), "
       "Some(Version(1.0.0)), None)"},
      {{"[2.0,1.0]"}, "none"},
      // The empty constraint admits only versions below the empty version, so it is not neutral.
      {{"", "1.0"}, "none"},
      {{"", "[1.0,2.0)"}, "none"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& i : c.inputs) label += "[" + i + "]";
    EXPECT_EQ(mergeText(c.inputs), c.result) << label;
  }
  // An empty list yields the shared empty constraint and not a failed merge.
  EXPECT_EQ(VersionConstraint::merge({})->get(), VersionConstraint::empty().get());
  auto one = VersionConstraint::lazy("[1.0,2.0)");
  // A single valid input is handed back as the same object, still lazy if it was lazy.
  EXPECT_EQ(VersionConstraint::merge({one})->get(), one.get());
  auto self = VersionConstraint::merge({VersionConstraint::empty(), VersionConstraint::empty()});
  ASSERT_TRUE(self);
  EXPECT_EQ((*self)->asString(), "");
  // The strategies agree on these inputs: 1.5 lies inside the range and is kept, while 3 lies
  // above it and makes each of them fail.
  for (const auto* s : {&ConstraintReconciliation::Default, &ConstraintReconciliation::SemVer,
                        &ConstraintReconciliation::Strict}) {
    auto r = s->reconcile({VersionConstraint::lazy("[1.0,2.0)"), VersionConstraint::lazy("1.5")});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)->asString(), "[1.0,2.0)&1.5");
    EXPECT_FALSE(
        s->reconcile({VersionConstraint::lazy("[1.0,2.0)"), VersionConstraint::lazy("3")}));
  }
  EXPECT_EQ(ConstraintReconciliation::SemVer.toString(), "SemVer");
  EXPECT_FALSE(ConstraintReconciliation::SemVer == ConstraintReconciliation::Strict);
}

TEST(VersionConstraint, ConcurrentFirstUse) {
  // An object has only one first use, so each round makes a new constraint and a new version to
  // give the threads another chance to collide.
  for (int round = 0; round < 20; ++round) {
    auto c = VersionConstraint::lazy("[1.0,2.0)");
    Version v("1.2.3-rc1");
    std::vector<std::thread> ts;
    // Sized before the threads start, so that each thread writes its own element and none of them
    // moves the storage.
    std::vector<std::string> seen(8);
    for (int i = 0; i < 8; ++i)
      ts.emplace_back([&, i] {
        seen[i] = c->interval().repr() + c->compareKey().repr() + std::to_string(v.items().size());
      });
    for (auto& t : ts) t.join();
    // The text is three results run together: the interval "[1.0,2.0)", the compare key "1.0" and
    // the item count 5, for 1, 2, 3, rc and 1.
    for (const auto& s : seen) EXPECT_EQ(s, "[1.0,2.0)1.05");
  }
}

TEST(VersionConstraint, ArbitraryTextsNeverThrow) {
  const std::vector<std::string> pieces = {
      "[", "]",  "(", ")", ",", "1.0", "2",  "+", ".", "-", "latest.release",
      " ", "\n", "&", ";", "x", "0",   "max"};
  std::vector<VersionConstraintPtr> all;
  for (const std::string& t : quarry_test::randomTexts(pieces, 7, 400, 6)) {
    auto c = VersionConstraint::lazy(t);
    EXPECT_NO_THROW({
      (void)c->isValid();
      (void)c->generateString();
      (void)c->toString();
    }) << t;
    // Kept for the merges below, which thus work on constraints that have already been parsed
    // once.
    all.push_back(c);
  }
  // Takes separate groups of three and leaves out a remainder of one or two. Adding to i, rather
  // than subtracting from the unsigned size, stays correct for short lists.
  for (std::size_t i = 0; i + 2 < all.size(); i += 3)
    EXPECT_NO_THROW((void)VersionConstraint::merge({all[i], all[i + 1], all[i + 2]}));
}
