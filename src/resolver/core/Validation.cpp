/*
 * One scan serves both checks: it yields an error text, which validateCoordinate returns as a left
 * and assertValid throws.
 */
#include "resolver/core/Validation.h"

namespace quarry::core {

namespace {
// The outer loop runs over the forbidden characters, so for "a\b/c" the message names '/', though
// '\' comes earlier in the value.
std::string problem(const std::string& value, std::string_view label) {
  for (char c : Validation::forbidden) {
    if (value.find(c) != std::string::npos)
      return std::string(label) + " " + value + " contains invalid '" + c + "'";
  }
  // Empty means no problem; a message is never empty, since it has fixed text.
  return {};
}
}  // namespace

util::Either<std::string, std::string> Validation::validateCoordinate(const std::string& value,
                                                                      std::string_view label) {
  std::string p = problem(value, label);
  if (!p.empty()) return util::Either<std::string, std::string>::left(std::move(p));
  return util::Either<std::string, std::string>::right(value);
}

void Validation::assertValid(const std::string& value, std::string_view label) {
  std::string p = problem(value, label);
  if (!p.empty()) throw AssertionError(p);
}

}  // namespace quarry::core
