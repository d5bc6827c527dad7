#pragma once
// A secret that never shows itself: its text form is "****" and every password hashes alike,
// so neither a log line nor a hash table layout tells anything about the value.
#include <functional>
#include <string>
#include <utility>

namespace quarry::credentials {

struct Password {
  std::string value;

  Password() = default;
  explicit Password(std::string v) : value(std::move(v)) {}

  bool operator==(const Password&) const = default;
  std::size_t hashCode() const { return std::hash<std::string>()("****"); }
  std::string toString() const { return "****"; }
};

}  // namespace quarry::credentials

template <>
struct std::hash<quarry::credentials::Password> {
  std::size_t operator()(const quarry::credentials::Password& p) const { return p.hashCode(); }
};
