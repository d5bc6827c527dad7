#pragma once
// The version syntax users and descriptors write: plain versions, bracketed intervals, unions
// of intervals, Ivy sub-revision ranges ending in "+", latest kinds, and whole constraint texts.
// Malformed texts give an absent result, never an exception.
#include <memory>
#include <optional>
#include <string_view>

#include "resolver/version/Version.h"
#include "resolver/version/VersionConstraint.h"
#include "resolver/version/VersionInterval.h"

namespace quarry::version {

struct VersionParse {
  // Trimmed; one or more letters, digits, ".", "-", "_" or "+".
  static std::optional<Version> version(std::string_view text);
  static std::optional<VersionInterval> versionInterval(std::string_view text);
  // A union of intervals stands for its last interval.
  static std::optional<VersionInterval> multiVersionInterval(std::string_view text);
  static std::optional<VersionInterval> ivyLatestSubRevisionInterval(std::string_view text);
  // Always a constraint: a text no other form accepts becomes a preferred version.
  static std::shared_ptr<const VersionConstraint::Eager> eagerVersionConstraint(
      std::string_view text);
};

}  // namespace quarry::version
