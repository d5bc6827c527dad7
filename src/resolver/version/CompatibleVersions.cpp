#include "resolver/version/CompatibleVersions.h"

#include <string>
#include <vector>

#include "resolver/version/VersionInterval.h"

namespace quarry::util::Print {

namespace {

// Splits at every "." keeping empty parts between dots and dropping those at the end; a text
// without any dot is one part, itself. At most the first two parts are kept.
std::vector<std::string> firstTwoParts(const std::string& s) {
  std::vector<std::string> parts;
  if (s.find('.') == std::string::npos) {
    parts.push_back(s);
  } else {
    std::size_t start = 0;
    for (;;) {
      std::size_t dot = s.find('.', start);
      if (dot == std::string::npos) {
        parts.push_back(s.substr(start));
        break;
      }
      parts.push_back(s.substr(start, dot - start));
      start = dot + 1;
    }
    while (!parts.empty() && parts.back().empty()) parts.pop_back();
  }
  if (parts.size() > 2) parts.resize(2);
  return parts;
}

}  // namespace

bool compatibleVersions(const quarry::version::VersionConstraint& wanted,
                        const quarry::version::Version& selected) {
  const auto& interval = wanted.interval();
  if (interval == quarry::version::VersionInterval()) {
    const auto& preferred = wanted.preferred();
    if (!preferred) return false;
    return firstTwoParts(preferred->repr()) == firstTwoParts(selected.repr());
  }
  return interval.contains(selected);
}

}  // namespace quarry::util::Print
