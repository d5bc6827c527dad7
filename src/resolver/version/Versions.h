#pragma once
// A module's version listing as a repository's metadata gives it, and the candidate versions it
// offers for a latest kind or an interval, best first.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "resolver/version/Latest.h"
#include "resolver/version/Version.h"
#include "resolver/version/VersionInterval.h"

namespace quarry::core {

using quarry::version::Latest;
using quarry::version::Version;
using quarry::version::VersionInterval;

class Versions {
 public:
  struct DateTime {
    std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

    int compare(const DateTime& o) const noexcept;
    bool operator==(const DateTime&) const = default;
    bool operator<(const DateTime& o) const noexcept { return compare(o) < 0; }
    std::size_t hash() const noexcept;
    std::string toString() const;
  };

  // Versions offered one at a time, on demand, best first; consumed once by one consumer.
  class Candidates {
   public:
    std::optional<Version> next();
    std::vector<Version> toVector();

   private:
    friend class Versions;
    std::vector<Version> head_;
    std::size_t headPos_ = 0;
    std::function<std::vector<Version>()> makeTail_;
    std::optional<std::vector<Version>> tail_;  // highest first
    std::size_t tailPos_ = 0;
  };

  Versions(Version latest0, Version release0, std::vector<Version> available0,
           std::optional<DateTime> lastUpdated)
      : latest0_(std::move(latest0)),
        release0_(std::move(release0)),
        available0_(std::move(available0)),
        lastUpdated_(lastUpdated) {}

  static const Versions& empty();

  const Version& latest0() const noexcept { return latest0_; }
  const Version& release0() const noexcept { return release0_; }
  const std::vector<Version>& available0() const noexcept { return available0_; }
  const std::optional<DateTime>& lastUpdated() const noexcept { return lastUpdated_; }

  Candidates candidates(Latest kind) const;
  Candidates latestIntegrationCandidates() const;
  Candidates latestReleaseCandidates() const;
  Candidates latestStableCandidates() const;
  Candidates candidatesInInterval(const VersionInterval& interval) const;
  std::optional<Version> latest(Latest kind) const;

  // No letter, not ending in "SNAPSHOT", and no piece between "." and "-" of 6 or more characters.
  static bool isStable(const Version& v);

  bool operator==(const Versions& o) const {
    return latest0_ == o.latest0_ && release0_ == o.release0_ && available0_ == o.available0_ &&
           lastUpdated_ == o.lastUpdated_;
  }
  std::size_t hash() const noexcept;
  std::string toString() const;

 private:
  Candidates make(std::vector<Version> head, std::function<bool(const Version&)> filter) const;

  Version latest0_;
  Version release0_;
  std::vector<Version> available0_;
  std::optional<DateTime> lastUpdated_;
};

}  // namespace quarry::core

template <>
struct std::hash<quarry::core::Versions::DateTime> {
  std::size_t operator()(const quarry::core::Versions::DateTime& v) const noexcept {
    return v.hash();
  }
};
