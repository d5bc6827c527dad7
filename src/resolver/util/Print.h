#pragma once
// Helpers of the resolver's conflict reports: the colours they use, and whether a selected
// version still fits the constraint a dependee wanted.
#include <string>

#include "resolver/version/Version.h"
#include "resolver/version/VersionConstraint.h"

namespace quarry::util {

struct Print {
  struct Colors {
    std::string red;
    std::string yellow;
    std::string reset;

    bool operator==(const Colors&) const = default;
    std::size_t hashCode() const;
    std::string toString() const { return "Colors(" + red + ", " + yellow + ", " + reset + ")"; }

    // ESC[31m, ESC[33m, ESC[0m.
    static const Colors& colored();
    // Three empty texts.
    static const Colors& plain();
  };

  // With a bounded interval, whether it contains selected; otherwise whether the preferred version
  // agrees with selected on the first two dot-separated parts (false without a preferred version).
  static bool compatibleVersions(const quarry::version::VersionConstraint& wanted,
                                 const quarry::version::Version& selected);
};

}  // namespace quarry::util
