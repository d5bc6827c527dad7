#pragma once
// A range of versions, open or closed at each end, possibly unbounded on either side. Any
// combination of fields can be built; isValid says whether it is well formed.
#include <optional>
#include <string>
#include <utility>

#include "resolver/version/Version.h"

namespace quarry::version {

struct VersionInterval {
  std::optional<Version> from;
  std::optional<Version> to;
  bool fromIncluded = false;
  bool toIncluded = false;

  VersionInterval() = default;
  VersionInterval(std::optional<Version> f, std::optional<Version> t, bool fi, bool ti)
      : from(std::move(f)), to(std::move(t)), fromIncluded(fi), toIncluded(ti) {}

  // No bounds: contains every version; the interval of plain preferred versions and latest kinds.
  static const VersionInterval& unbounded();
  // Below the empty version: the interval of the empty constraint. Renders like unbounded.
  static const VersionInterval& belowEmpty();

  bool contains(const Version& v) const;
  bool isValid() const;
  // The intersection, when it is valid.
  std::optional<VersionInterval> merge(const VersionInterval& other) const;
  std::string repr() const;

  bool operator==(const VersionInterval& o) const {
    return from == o.from && to == o.to && fromIncluded == o.fromIncluded &&
           toIncluded == o.toIncluded;
  }
  std::size_t hash() const noexcept;
  std::string toString() const;
};

}  // namespace quarry::version

template <>
struct std::hash<quarry::version::VersionInterval> {
  std::size_t operator()(const quarry::version::VersionInterval& v) const noexcept {
    return v.hash();
  }
};
