/*
 * Checks how version texts are split into items, how versions and single items are ordered, and
 * how the "latest" selectors are parsed and ranked. Tables of texts go through the small helpers
 * below, which turn items into one string and a comparison into its sign. The fixed tables pin
 * particular results, while the last test checks ordering laws over repeatable generated texts.
 * Order and equality are tested apart, because two versions can compare as 0 and still be unequal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "RandomTexts.h"
#include "resolver/version/Latest.h"
#include "resolver/version/Version.h"

using quarry::version::Latest;
using quarry::version::Version;

namespace {

std::string itemsOf(const std::string& text) {
  std::string out;
  for (const auto& i : Version::items(text)) {
    if (!out.empty()) out += " ";
    out += i.toString();
  }
  return out;
}

// Callers may rely only on the sign of `compare`, so it is reduced to -1, 0 or 1 before being
// matched with an exact expected value.
int sgn(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
int cmp(const std::string& a, const std::string& b) { return sgn(Version(a).compare(Version(b))); }

}  // namespace

TEST(VersionTokenizer, Items) {
  struct Case {
    std::string text, items;
  };
  // An empty piece reads as 0, so "1..2" gives 1, 0, 2, but a dot directly before "+" gives Max.
  // The words x, * and max mean Max only after a dot: "1.x" has Max, "1-x" a plain tag. The digit
  // count, leading zeros included, picks the number kind: nine digits stay Number, while the ten
  // of "0000000001" make BigNumber(1).
  const std::vector<Case> cases = {
      {"", "Number(0)"},
      {".", "Number(0) Number(0)"},
      {".1", "Number(0) Number(1)"},
      {"1.", "Number(1) Number(0)"},
      {"1..2", "Number(1) Number(0) Number(2)"},
      {"+", "Number(0) BuildMetadata()"},
      {"1.0-RC1", "Number(1) Number(0) Tag(rc) Number(1)"},
      {"1a", "Number(1) Tag(a)"},
      {"a1", "Tag(a) Number(1)"},
      {"rev2", "Tag(rev) Number(2)"},
      {"1!2", "Number(1) Tag(!) Number(2)"},
      {"1.0~beta", "Number(1) Number(0) Tag(~) Tag(beta)"},
      {"2.13.0-M5", "Number(2) Number(13) Number(0) Tag(m) Number(5)"},
      {"1+build.5", "Number(1) BuildMetadata(build.5)"},
      {"1+Build+X", "Number(1) BuildMetadata(Build+X)"},
      {"1.+", "Number(1) Max BuildMetadata()"},
      {"1-+", "Number(1) Number(0) BuildMetadata()"},
      {"1.x", "Number(1) Max"},
      {"1.*", "Number(1) Max"},
      {"1.max", "Number(1) Max"},
      {"1.MAX", "Number(1) Max"},
      {"x", "Tag(x)"},
      {"*", "Tag(*)"},
      {"1-x", "Number(1) Tag(x)"},
      {"1-*", "Number(1) Tag(*)"},
      {"min", "Min"},
      {"999999999", "Number(999999999)"},
      {"0000000001", "BigNumber(1)"},
      {"12345678901234567890", "BigNumber(12345678901234567890)"},
      {"007", "Number(7)"},
      // Digits of other scripts read by their decimal value; letters of other scripts are letters.
      {"\u0661.\u0662", "Number(1) Number(2)"},
      {"1.\u00c4BC", "Number(1) Tag(\u00e4bc)"},
      // English lower-casing whatever the locale: dotted capital I is not folded the Turkish way.
      {"1-I", "Number(1) Tag(i)"},
      // A character outside the basic plane is two other-characters, not a letter.
      {"1\U0001D400", "Number(1) Tag(\U0001D400)"},
  };
  for (const auto& c : cases) EXPECT_EQ(itemsOf(c.text), c.items) << "text: " << c.text;
}

TEST(VersionTokenizer, SeparatorsAreReported) {
  // Each separator is paired with the item after it, so the first item stands alone. A switch
  // between digits and letters also splits, with None as its separator, as between 2 and a in
  // "2a".
  auto r = Version::Tokenizer::apply("1.0-rc_2a+m");
  std::string out = r.first.toString();
  for (const auto& [sep, item] : r.rest)
    out += " " + std::string(Version::Tokenizer::toString(sep)) + " " + item.toString();
  EXPECT_EQ(out,
            "Number(1) Dot Number(0) Hyphen Tag(rc) Underscore Number(2) None Tag(a) Plus "
            "BuildMetadata(m)");
}

TEST(VersionOrder, EqualInOrder) {
  // Trailing zeros and release words such as ga and final don't count, nor does build metadata.
  // Zeros just before a tag are ignored too: "1.0-rc1" equals "1.0.0-rc1" although the second has
  // one more item.
  const std::vector<std::vector<std::string>> groups = {
      {"1", "1.0", "1.0.0", "1-ga", "1.final", "1.0-0", "1_0", "1-GA", "1.FINAL"},
      {"1.0+b", "1.0+a", "1.0"},
      {"1.0-alpha", "1.0-a", "1.0-ALPHA"},
      {"1.0-b", "1.0-beta"},
      {"1.0-rc", "1.0-cr"},
      {"1.0-rc1", "1.0.0-rc1"},
      {"1-1", "1.1"},
      {"0000000001", "1"},
      {"1.0-Foo", "1.0-foo"},
      {"", "0", "0.0.0", "final", "0-ga", "+abc"},
  };
  for (const auto& g : groups) {
    for (const auto& a : g) {
      for (const auto& b : g) EXPECT_EQ(cmp(a, b), 0) << a << " vs " << b;
    }
  }
}

TEST(VersionOrder, StrictChains) {
  // Each chain runs from lowest to highest. Unknown tags compare alphabetically and rank below
  // alpha, which is why "1.0-m1" precedes "1.0-alpha1". A release word followed by more items
  // still holds its place: in "1.0-final-1" the third item is final, which is below the 1 of
  // "1.0.1".
  const std::vector<std::vector<std::string>> chains = {
      {"1.0-dev", "1.0-foo", "1.0-alpha", "1.0-beta", "1.0-rc1", "1.0-SNAPSHOT", "1.0", "1.0-sp1",
       "1.0.1"},
      {"1.0-m1", "1.0-alpha1"},
      {"1.0-bar", "1.0-foo"},
      {"1.9", "1.10"},
      {"1.0-beta.2", "1.0-beta.10"},
      {"1.0.sp", "1.0.1"},
      {"1.0-final-1", "1.0.1"},
      {"0.9", "1.min", "1"},
      {"1.0-min", "1.0-dev"},
      {"1.2-min", "1.2"},
      {"1.999", "1.+", "2"},
      {"1.5", "1.x"},
      {"1.5.5", "1.max"},
      {"1.2.max", "1.3"},
      {"999999999", "1000000000", "1000000001"},
      {"0-snapshot", "0"},
      {"1.0-bin", "1.0.1"},
      {"1.0", "1.0-bin"},
      {"1.0-ga", "1.0-sp"},
  };
  for (const auto& chain : chains) {
    // Every pair is compared in both directions, not just neighbours, so a break in transitivity
    // or symmetry within a chain fails as well.
    for (std::size_t i = 0; i < chain.size(); ++i) {
      for (std::size_t j = 0; j < chain.size(); ++j) {
        int expected = i < j ? -1 : (i > j ? 1 : 0);
        EXPECT_EQ(cmp(chain[i], chain[j]), expected) << chain[i] << " vs " << chain[j];
      }
    }
  }
}

TEST(VersionOrder, ItemRelations) {
  using Item = Version::Item;
  // Taken as bare items, ga is strictly below 0, even though "1-ga" and "1.0" are equal as
  // versions. That equality therefore comes from comparing whole versions, and must not be built
  // into the item order.
  const std::vector<Item> ordered = {
      Item::min(),       Item::tag("dev"), Item::tag("zzz"),      Item::tag("alpha"),
      Item::tag("beta"), Item::tag("rc"),  Item::tag("snapshot"), Item::tag("ga"),
      Item::number(0),   Item::tag("sp"),  Item::number(1),       Item::bigNumber("10000000000"),
      Item::max()};
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    for (std::size_t j = 0; j < ordered.size(); ++j) {
      int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(sgn(ordered[i].compare(ordered[j])), expected)
          << ordered[i].toString() << " vs " << ordered[j].toString();
    }
  }
  EXPECT_TRUE(Item::tag("rc").isPreRelease());
  EXPECT_FALSE(Item::tag("final").isPreRelease());
  EXPECT_EQ(Item::tag("cr").level(), -2);
  EXPECT_EQ(Item::tag("other").level(), Item::otherLevel);
  // Same value, different kinds: equal in order, not equal items.
  EXPECT_EQ(Item::number(1).compare(Item::bigNumber("0000000001")), 0);
  EXPECT_FALSE(Item::number(1) == Item::bigNumber("1"));
}

TEST(VersionOrder, EmptinessAndEquality) {
  for (const char* t : {"", "0.0.0", "final", "0-ga", "+abc"})
    EXPECT_TRUE(Version(t).isEmpty()) << t;
  for (const char* t : {"min", "1", "0-snapshot"}) EXPECT_FALSE(Version(t).isEmpty()) << t;
  // Equality is finer than order: "1.0" and "1" compare as 0 but stay distinct, so a container
  // keyed by order would merge what one keyed by equality keeps apart.
  EXPECT_EQ(Version("1.0").compare(Version("1")), 0);
  EXPECT_FALSE(Version("1.0") == Version("1"));
  EXPECT_TRUE(Version("1.0") == Version("1.0"));
  EXPECT_EQ(Version("1.0").hash(), Version("1.0").hash());
  EXPECT_EQ(Version("2.0-RC1").toString(), "Version(2.0-RC1)");
  EXPECT_EQ(Version().repr(), "");
}

TEST(Latest, ParseAndOrder) {
  EXPECT_EQ(Latest::apply("latest.release"), Latest::Release);
  // Matching is exact: other letter case, a leading space or a missing kind gives no value.
  for (const char* t : {"Latest.release", "latest.RELEASE", " latest.release", "latest", "latest."})
    EXPECT_FALSE(Latest::apply(t).has_value()) << t;
  for (Latest k : {Latest::Stable, Latest::Release, Latest::Integration})
    EXPECT_EQ(Latest::apply(k.asString()), k);
  EXPECT_LT(Latest::Stable.compare(Latest::Release), 0);
  EXPECT_LT(Latest::Release.compare(Latest::Integration), 0);
  EXPECT_EQ(Latest::Integration.compare(Latest::Integration), 0);
  EXPECT_EQ(Latest::Stable.toString(), "Stable");
  EXPECT_EQ(Latest::Integration.asString(), "latest.integration");
}

// Random texts over the characters that matter: the order stays a total preorder and nothing
// throws, for tokenising, parsing and merging alike.
TEST(VersionOrder, RandomTextsKeepATotalOrder) {
  const std::vector<std::string> pieces = {
      "0",          "1",   "2", "10", "0000000001", "99999999999", ".",      "-",
      "_",          "+",   "a", "rc", "SNAPSHOT",   "ga",          "sp",     "dev",
      "min",        "max", "x", "*",  "!",          "~",           "\u00c4", "\u0661",
      "\U0001F600", " ",   "[", "]",  "(",          ")",           ","};
  std::vector<Version> vs;
  for (const std::string& t : quarry_test::randomTexts(pieces, 12345, 300, 7)) vs.emplace_back(t);
  // A text is also paired with itself, which forces its comparison to be 0. A failed assertion
  // leaves the test here, before `std::sort` is given a comparator that breaks its requirements.
  for (const auto& a : vs) {
    for (const auto& b : vs)
      ASSERT_EQ(sgn(a.compare(b)), -sgn(b.compare(a))) << a.repr() << " vs " << b.repr();
  }
  std::vector<Version> sorted = vs;
  std::sort(sorted.begin(), sorted.end(),
            [](const Version& a, const Version& b) { return a.compare(b) < 0; });
  // Checking all later elements, not just the next one, exposes cycles: with a <= b and b <= c but
  // a > c, neighbours look sorted and only the pair a, c fails.
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    for (std::size_t j = i + 1; j < sorted.size(); ++j)
      ASSERT_LE(sgn(sorted[i].compare(sorted[j])), 0)
          << sorted[i].repr() << " vs " << sorted[j].repr();
  }
}
