#pragma once
// The check that keeps "/" and "\" out of coordinate parts, which end up in repository URLs
// and cache paths.
#include <string>
#include <string_view>

#include "lib/base/Exception.h"
#include "resolver/util/Either.h"

namespace quarry::core {

// A construction given a value it must never hold; the resolver does not catch it, so it
// reaches the launcher's own failure report.
using zarn::base::AssertionError;

struct Validation {
  static constexpr char forbidden[2] = {'/', '\\'};

  // The value itself, or the message "<label> <value> contains invalid '<c>'" for the first
  // forbidden character of the list ("/" before "\") that the value holds.
  static util::Either<std::string, std::string> validateCoordinate(const std::string& value,
                                                                   std::string_view label);
  // Throws AssertionError with the message of validateCoordinate.
  static void assertValid(const std::string& value, std::string_view label);
};

}  // namespace quarry::core
