// The check that colours a line of a conflict report: interval membership, or the first two
// dot-separated parts of the preferred version.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "resolver/version/CompatibleVersions.h"
#include "resolver/version/VersionInterval.h"

namespace Print = quarry::util::Print;

TEST(Print, CompatibleVersions) {
  using quarry::version::Version;
  using quarry::version::VersionConstraint;
  using quarry::version::VersionInterval;
  auto preferred = [](const std::string& v) {
    return VersionConstraint::eager(v, VersionInterval(), Version(v), std::nullopt);
  };
  struct Case {
    std::string wanted, selected;
    bool ok;
  };
  for (const auto& c :
       {Case{"1.2.3", "1.2.9", true}, Case{"1.2.3", "1.2", true}, Case{"1.2.3", "1.3.0", false},
        Case{"1", "1.0", false}, Case{"1.", "1", true}, Case{"1.2", "1.2", true}}) {
    EXPECT_EQ(Print::compatibleVersions(*preferred(c.wanted), Version(c.selected)), c.ok)
        << c.wanted << " vs " << c.selected;
  }
  auto nothing = VersionConstraint::eager("", VersionInterval(), std::nullopt, std::nullopt);
  EXPECT_FALSE(Print::compatibleVersions(*nothing, Version("1.0")));
  // With an interval the preferred version plays no part.
  auto range = VersionConstraint::eager(
      "[1.0,2.0)", VersionInterval(Version("1.0"), Version("2.0"), true, false), Version("9.9"),
      std::nullopt);
  EXPECT_TRUE(Print::compatibleVersions(*range, Version("1.5")));
  EXPECT_FALSE(Print::compatibleVersions(*range, Version("2.0")));
  EXPECT_FALSE(Print::compatibleVersions(*range, Version("9.9")));
}
