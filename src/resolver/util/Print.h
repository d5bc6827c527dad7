#pragma once
// The colours of the resolver's conflict reports. Whether a selected version still fits the
// constraint a dependee wanted, the reports' other helper of this name, is the version
// algebra's (resolver/version/CompatibleVersions.h).
#include <cstddef>
#include <string>

namespace quarry::util::Print {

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

}  // namespace quarry::util::Print
