/*
 * Checks how a Versions listing picks and orders its candidates, both for the latest of a kind and
 * for an interval, and then its stability rule, its date-time comparison and its rendering.
 * Listings are built from plain strings and the candidates flattened into one space-separated
 * string, so that order, repeats and empty entries are all settled by a single comparison. The
 * tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "resolver/version/VersionParse.h"
#include "resolver/version/Versions.h"

using quarry::core::Versions;
using quarry::version::Latest;
using quarry::version::Version;
using quarry::version::VersionParse;

namespace {

// An empty latest or release becomes a Version of empty text; the latest-of-a-kind queries then
// draw on the available list alone.
Versions listing(const std::string& latest, const std::string& release,
                 const std::vector<std::string>& available) {
  std::vector<Version> vs;
  for (const auto& a : available) vs.emplace_back(a);
  return Versions(Version(latest), Version(release), vs, std::nullopt);
}

// Without the <empty> marker an empty version in first place would leave no trace, because the
// separator is added only once out holds text.
std::string seq(Versions::Candidates c) {
  std::string out;
  for (const auto& v : c.toVector())
    out += (out.empty() ? "" : " ") + (v.repr().empty() ? std::string("<empty>") : v.repr());
  return out;
}

// The parse result is dereferenced unchecked, so the interval text must be one that
// versionInterval accepts.
std::string inInterval(const Versions& v, const std::string& interval) {
  return seq(v.candidatesInInterval(*VersionParse::versionInterval(interval)));
}

}  // namespace

TEST(Versions, LatestCandidates) {
  struct Case {
    Versions listing;
    Latest kind;
    std::string sequence;
  };
  const auto a = listing("1.1-SNAPSHOT", "1.0", {"0.9", "1.0", "1.1-SNAPSHOT"});
  const auto b = listing("", "", {"1.0", "2.0-RC1", "1.5", "2.0-SNAPSHOT"});
  // Latest and release lead the sequence and are taken out of the available part, but not compared
  // with each other: 2.0 appears once as latest, once as release, and then only 1.0 is left.
  const auto same = listing("2.0", "2.0", {"1.0", "2.0"});
  const auto unstableRelease = listing("1.2", "1.3-RC1", {"1.0", "1.1", "1.3-RC1"});
  const auto unstableBoth = listing("1.4-M1", "1.3-RC1", {"1.0", "1.1", "1.3-RC1"});
  // Lower-case "snapshot" is not taken for a snapshot by the Release filter, which keeps it, while
  // Stable still drops it.
  const auto lower = listing("", "", {"1.0-snapshot", "0.9"});
  const std::vector<Case> cases = {
      {a, Latest::Integration, "1.1-SNAPSHOT 1.0 0.9"},
      {a, Latest::Release, "1.0 0.9"},
      {a, Latest::Stable, "1.0 0.9"},
      {b, Latest::Integration, "2.0-SNAPSHOT 2.0-RC1 1.5 1.0"},
      {b, Latest::Release, "2.0-RC1 1.5 1.0"},
      {b, Latest::Stable, "1.5 1.0"},
      {same, Latest::Integration, "2.0 2.0 1.0"},
      {unstableRelease, Latest::Stable, "1.2 1.1 1.0"},
      {unstableBoth, Latest::Stable, "1.1 1.0"},
      {lower, Latest::Release, "1.0-snapshot 0.9"},
      {lower, Latest::Stable, "0.9"},
      {Versions::empty(), Latest::Integration, ""},
      {Versions::empty(), Latest::Release, ""},
      {Versions::empty(), Latest::Stable, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(seq(c.listing.candidates(c.kind)), c.sequence)
        << c.listing.toString() << " " << c.kind.toString();
  EXPECT_EQ(a.latest(Latest::Integration), Version("1.1-SNAPSHOT"));
  EXPECT_EQ(a.latest(Latest::Release), Version("1.0"));
  EXPECT_EQ(a.latest(Latest::Stable), Version("1.0"));
  EXPECT_FALSE(Versions::empty().latest(Latest::Release));
}

TEST(Versions, IntervalCandidates) {
  const auto v = listing("3.0", "1.5", {"1.0", "1.5", "2.0", "2.5"});
  // The release 1.5 lies inside the interval, so it goes first, ahead of the higher 2.0; the
  // others follow highest first. In the next interval 1.5 lies outside and plain descending order
  // remains.
  EXPECT_EQ(inInterval(v, "[1.0,2.0]"), "1.5 2.0 1.0");
  EXPECT_EQ(inInterval(v, "[2.0,3.0)"), "2.5 2.0");
  EXPECT_EQ(inInterval(v, "[2.0,3.0]"), "2.5 2.0");  // latest0 is never offered
  EXPECT_EQ(seq(listing("", "", {"1.0", "1.0", "0.9"}).latestIntegrationCandidates()), "1.0 0.9");
  EXPECT_EQ(seq(listing("", "", {"1.0", "1.0.0"}).latestIntegrationCandidates()), "1.0.0 1.0");
  EXPECT_EQ(inInterval(listing("", "", {"1.0", "1.0.0"}), "[1,)"), "1.0.0 1.0");
  // The release entry is only tested for containment: an empty one that the interval holds comes
  // first.
  EXPECT_EQ(inInterval(listing("", "", {"0.5"}), "(,1.0]"), "<empty> 0.5");
  EXPECT_EQ(inInterval(Versions::empty(), "[1.0,2.0)"), "");
}

// A long listing in no order, each version twice: the candidates are each version once,
// highest first, whatever the filter keeps; a text given twice is offered once, texts that
// only compare as equal are both offered.
TEST(Versions, LongListingsKeepEachTextOnceHighestFirst) {
  // Gives 600 major numbers with 100 minors each, 0.0 to 599.99, so the doubled listing holds
  // 120000 entries before the extra one.
  const int n = 60000;
  std::vector<std::string> texts;
  for (int i = 0; i < n; ++i) {
    texts.push_back(std::to_string(i / 100) + "." + std::to_string(i % 100));
    texts.push_back(texts.back());
  }
  // A fixed shuffle: the order of the listing plays no part in the result.
  for (std::size_t i = texts.size() - 1; i > 0; --i)
    std::swap(texts[i], texts[(i * 7919) % (i + 1)]);
  texts.push_back("10.0.0");  // equal to 10.0 in the order, another text
  const auto v = listing("", "", texts);
  std::vector<Version> all = v.latestIntegrationCandidates().toVector();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(n) + 1);
  // Neighbours may compare as equal, as 10.0.0 and 10.0 do, hence "not less" instead of strictly
  // greater.
  for (std::size_t i = 1; i < all.size(); ++i)
    ASSERT_GE(all[i - 1].compare(all[i]), 0) << all[i - 1].repr() << " " << all[i].repr();
  EXPECT_EQ(all.front().repr(), "599.99");
  EXPECT_EQ(all.back().repr(), "0.0");
  // 10.0.0 came after 10.0 in the listing, so it comes before it, highest first.
  auto ten = std::find(all.begin(), all.end(), Version("10.0"));
  // The search depends on == telling 10.0 from 10.0.0 although compare ranks them equal; otherwise
  // it would stop one place early. This check also guards the step back below.
  ASSERT_NE(ten, all.begin());
  EXPECT_EQ((ten - 1)->repr(), "10.0.0");
  EXPECT_EQ(inInterval(v, "[5.98,6.1)"), "6.0 5.99 5.98");
  // Texts that compare as equal keep the order of their first copies, reversed.
  EXPECT_EQ(
      seq(listing("", "", {"1.0.0", "1.0", "1.0.0", "1", "1.0"}).latestIntegrationCandidates()),
      "1 1.0 1.0.0");
}

TEST(Versions, Stability) {
  for (const char* s : {"1.0", "2.13.12", "2024.01.15", "1.0.12345", "1_0", "\u0661.\u0662"})
    EXPECT_TRUE(Versions::isStable(Version(s))) << s;
  // Digit runs count as well as letters: 1.0.12345 above is stable with five digits in a row,
  // 1.0.123456 here is not with six.
  for (const char* s : {"1.0-RC1", "1.0-SNAPSHOT", "1.0-M5", "1.0+build", "1.20240115",
                        "1.0.123456", "1.0.Final", "1.0-snapshot"})
    EXPECT_FALSE(Versions::isStable(Version(s))) << s;
}

TEST(Versions, DateTimeAndRendering) {
  using DT = Versions::DateTime;
  // Fields compare as numbers from the year down: day 2 comes before day 10, and 2024 beats 2023
  // although every later field of c is larger.
  DT a{2024, 1, 2, 0, 0, 0}, b{2024, 1, 10, 0, 0, 0}, c{2023, 12, 31, 23, 59, 59};
  EXPECT_EQ(a.compare(b), -1);
  EXPECT_EQ(a.compare(c), 1);
  EXPECT_EQ(a.compare(DT{2024, 1, 2, 0, 0, 0}), 0);
  // A month of 13 is stored as given; construction does no range check.
  EXPECT_EQ(DT({2024, 13, 1, 0, 0, 0}).month, 13);
  EXPECT_EQ(a.toString(), "DateTime(2024, 1, 2, 0, 0, 0)");
  Versions v(Version("1.1"), Version("1.0"), {Version("1.0"), Version("1.1")}, a);
  EXPECT_EQ(v.toString(),
            "Versions(Version(1.1), Version(1.0), List(Version(1.0), Version(1.1)), "
            "Some(DateTime(2024, 1, 2, 0, 0, 0)))");
  EXPECT_EQ(Versions::empty().toString(), "Versions(Version(), Version(), List(), None)");
  EXPECT_TRUE(v == Versions(Version("1.1"), Version("1.0"), {Version("1.0"), Version("1.1")}, a));
  // Equality depends on the order of the available list, not just on its contents.
  EXPECT_FALSE(v == Versions(Version("1.1"), Version("1.0"), {Version("1.1"), Version("1.0")}, a));
}
