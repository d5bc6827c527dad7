/*
 * Checks intervals as values and then the parsers that produce them from text. The interval tests
 * cover rendering, validity, containment and intersection; the parser tests cover single versions,
 * bracketed intervals, unions and trailing-plus ranges. Bounds are compared in version order
 * rather than as text, so 2 and 2.0.0 are the same bound. Parser results are reduced to a short
 * string of bounds and flags, which also shows flags that stay set on an absent bound.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "resolver/version/VersionInterval.h"
#include "resolver/version/VersionParse.h"

using quarry::version::Version;
using quarry::version::VersionInterval;
using quarry::version::VersionParse;

namespace {

// A text that does not parse is reported as a failure, and the test goes on with a default
// interval instead of dereferencing an empty optional.
VersionInterval iv(const std::string& text) {
  auto r = VersionParse::versionInterval(text);
  if (!r) ADD_FAILURE() << "not an interval: " << text;
  return r.value_or(VersionInterval());
}

// The interval's fields in a compact form: from/to reprs ("-" when absent) and the two flags.
std::string fields(const std::optional<VersionInterval>& i) {
  if (!i) return "none";
  return (i->from ? i->from->repr() : "-") + " " + (i->to ? i->to->repr() : "-") + " " +
         (i->fromIncluded ? "T" : "F") + (i->toIncluded ? "T" : "F");
}

}  // namespace

TEST(VersionInterval, ConstantsAndRendering) {
  const auto& u = VersionInterval::unbounded();
  const auto& b = VersionInterval::belowEmpty();
  EXPECT_EQ(u.repr(), "(,)");
  EXPECT_EQ(b.repr(), "(,)");
  // The two render alike but differ in the upper bound: belowEmpty ends at the empty version,
  // which repr writes as nothing.
  EXPECT_FALSE(u == b);
  EXPECT_TRUE(u.isValid());
  EXPECT_TRUE(b.isValid());
  for (const char* v : {"0-SNAPSHOT", "alpha"}) EXPECT_TRUE(b.contains(Version(v))) << v;
  // Version 0 orders the same as the empty version, which is the excluded upper bound, so it lies
  // outside. The tags in the loop above rank below a missing item and lie inside.
  for (const char* v : {"0", "1.0"}) EXPECT_FALSE(b.contains(Version(v))) << v;
  for (const char* v : {"", "0", "1.0", "min", "zzz"}) EXPECT_TRUE(u.contains(Version(v))) << v;
  EXPECT_EQ(VersionInterval(Version("1.0"), std::nullopt, true, false).toString(),
            "VersionInterval(Some(Version(1.0)), None, true, false)");
  EXPECT_EQ(iv("[1.0]").repr(), "[1.0,1.0]");
  EXPECT_EQ(VersionInterval(std::nullopt, std::nullopt, true, false).repr(), "[,)");
  auto x = iv("[1.0,2.0)");
  EXPECT_EQ(u.merge(x), x);
  EXPECT_EQ(x.merge(u), x);
}

TEST(VersionInterval, ValidityAndContainment) {
  EXPECT_TRUE(iv("[1.0,1.0]").isValid());
  // Equal bounds make a valid interval only when both are included; with one excluded, no version
  // is left.
  for (const char* t : {"(1.0,1.0]", "[1.0,1.0)", "[2.0,1.0]"}) EXPECT_FALSE(iv(t).isValid()) << t;
  // An included flag on an absent upper bound makes the interval invalid even though it has no
  // bounds to conflict.
  VersionInterval upperFlagOnly;
  upperFlagOnly.toIncluded = true;
  EXPECT_FALSE(upperFlagOnly.isValid());
  struct Case {
    const char* interval;
    const char* version;
    bool inside;
  };
  // The excluded bound 2.0 also shuts out 2 and 2.0.0, which order the same. 2.0-SNAPSHOT is
  // inside, because a snapshot ranks below its release.
  const std::vector<Case> cases = {
      {"[1.0,2.0)", "1.0", true},    {"[1.0,2.0)", "1.5", true},
      {"[1.0,2.0)", "2.0", false},   {"(1.0,2.0]", "2.0", true},
      {"(1.0,2.0]", "1.0", false},   {"[1.0,2.0)", "2", false},
      {"[1.0,2.0)", "2.0.0", false}, {"[1.0,2.0)", "1", true},
      {"[1.0,2.0)", "1.0.0", true},  {"[1.0,2.0)", "2.0-SNAPSHOT", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(iv(c.interval).contains(Version(c.version)), c.inside)
        << c.interval << " " << c.version;
}

TEST(VersionInterval, Merge) {
  struct Case {
    const char* a;
    const char* b;
    const char* result;  // repr, or "none"
  };
  // The higher lower bound and the smaller upper bound win, and where two bounds are equal the
  // excluded one does. Ranges that touch at 2.0 meet only if both include it. When bounds order
  // the same and have the same flag, the left operand's text stays: [1,3] with [1.0,2] gives
  // [1,2], and the other way round gives [1.0,2].
  const std::vector<Case> cases = {
      {"[1.0,2.0)", "[2.0,3.0]", "none"}, {"[1.0,2.0]", "[2.0,3.0]", "[2.0,2.0]"},
      {"[1.0,)", "(,2.0)", "[1.0,2.0)"},  {"[1.0,3.0]", "(1.0,2.0]", "(1.0,2.0]"},
      {"[1.0,2.0)", "[3.0,4.0)", "none"}, {"[1,3]", "[1.0,2]", "[1,2]"},
      {"[1.0,2]", "[1,3]", "[1.0,2]"},
  };
  for (const auto& c : cases) {
    auto m = iv(c.a).merge(iv(c.b));
    EXPECT_EQ(m ? m->repr() : "none", c.result) << c.a << " & " << c.b;
  }
  // Flags on absent bounds are cleared by the merge.
  VersionInterval flagsOnly;
  flagsOnly.fromIncluded = flagsOnly.toIncluded = true;
  auto m = flagsOnly.merge(iv("[1.0,)"));
  EXPECT_EQ(fields(m), "1.0 - TF");
}

TEST(VersionParse, Versions) {
  struct Case {
    std::string text;
    std::optional<std::string> result;
  };
  // Outer blanks are trimmed first, and then the whole text must be valid, so an inner blank
  // rejects it. Digits outside ASCII pass, while the letter U+1D400, which lies beyond U+FFFF,
  // does not.
  const std::vector<Case> cases = {
      {" \t1.0\n", "1.0"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1.0 final", std::nullopt},
      {"1.0+build.5", "1.0+build.5"},
      {"1.0_2", "1.0_2"},
      {"2.0-rc1", "2.0-rc1"},
      {"1.0,2.0", std::nullopt},
      {"\u0661.\u0662", "\u0661.\u0662"},
      {"1.0\U0001D400", std::nullopt},
      {"1.0!", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = VersionParse::version(c.text);
    EXPECT_EQ(v ? std::optional<std::string>(v->repr()) : std::nullopt, c.result)
        << "text: [" << c.text << "]";
  }
}

TEST(VersionParse, Intervals) {
  struct Case {
    const char* text;
    const char* fields;
  };
  // A single version needs square brackets on both sides. A side may be left out, but a blank in
  // its place, as in "[1.0, ]", is refused. A bound that orders as zero counts as absent:
  // "[0,2.0)" loses its lower bound and that flag, while "[1.0,0]" loses the upper bound but keeps
  // its flag.
  const std::vector<Case> cases = {
      {"[1.0,2.0)", "1.0 2.0 TF"},
      {"(,1.0]", "- 1.0 FT"},
      {"[1.0,)", "1.0 - TF"},
      {"[1.0]", "1.0 1.0 TT"},
      {"(1.0)", "none"},
      {"[1.0)", "none"},
      {"(1.0]", "none"},
      {"[]", "none"},
      {"()", "none"},
      {"(,)", "- - FF"},
      {"[,]", "- - TT"},
      {"[ 1.0 , 2.0 ]", "1.0 2.0 TT"},
      {"[1.0, ]", "none"},
      {"[1.0,2.0,3.0]", "none"},
      {"[2.0,1.0]", "2.0 1.0 TT"},
      {" [1.0,2.0)", "none"},
      {"[0,2.0)", "- 2.0 FF"},
      {"[1.0,0)", "1.0 - TF"},
      {"[1.0,0]", "1.0 - TT"},
      {"[0]", "none"},
      {"[", "none"},
      {"1.0", "none"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fields(VersionParse::versionInterval(c.text)), c.fields) << c.text;
  EXPECT_EQ(VersionParse::versionInterval("(,)"), VersionInterval::unbounded());
}

TEST(VersionParse, Unions) {
  // A union stands for its last interval: the earlier pieces are dropped, as the syntax's readers
  // expect.
  struct Case {
    const char* text;
    const char* fields;
  };
  // Pieces must be joined by a bare comma. A blank after it, or a last piece without its bracket,
  // rejects the whole text rather than falling back to the earlier piece.
  const std::vector<Case> cases = {
      {"(,1.0],[1.2,)", "1.2 - TF"},
      {"[1.0,2.0),[3.0,4.0)", "3.0 4.0 TF"},
      {"[1.0,2.0), [3.0,4.0)", "none"},
      {"[1.0,2.0),[3.0,4.0", "none"},
      {"1.0", "none"},
      {"[1.0,2.0)", "1.0 2.0 TF"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fields(VersionParse::multiVersionInterval(c.text)), c.fields) << c.text;
}

TEST(VersionParse, IvySubRevisions) {
  struct Case {
    const char* text;
    const char* fields;
  };
  // The plus and the separator before it are cut off to give the lower bound, and the upper bound
  // adds max with that same separator, or a dot if there was none. So "1.2-+" ends at 1.2-max and
  // "1.2+" at 1.2.max. Leading blanks are accepted, but a trailing blank or a leading line break
  // is not. The part before the final plus may not hold another plus.
  const std::vector<Case> cases = {
      {"1.2.+", "1.2 1.2.max TT"},
      {"1.2+", "1.2 1.2.max TT"},
      {"1.2-+", "1.2 1.2-max TT"},
      {"1.+", "1 1.max TT"},
      {"  1.2.+", "1.2 1.2.max TT"},
      {"+", "none"},
      {"1..+", "none"},
      {"1.2.+ ", "none"},
      {"\n1.2.+", "none"},
      {"1+b+", "none"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fields(VersionParse::ivyLatestSubRevisionInterval(c.text)), c.fields) << c.text;
  auto r = *VersionParse::ivyLatestSubRevisionInterval("1.2.+");
  // The lower bound 1.2 is itself included, and 1.2.15 stays below 1.2.max whatever its last
  // number.
  for (const char* v : {"1.2", "1.2.0", "1.2.15"}) EXPECT_TRUE(r.contains(Version(v))) << v;
  EXPECT_FALSE(r.contains(Version("1.3")));
}
