#pragma once
// The holder of one secret text (a password, a token, a key). Its text form is always "****"
// and its hash never depends on the value, so neither can leak it; callers read value() only
// where they hand the secret to its consumer.
#include <cstddef>
#include <string>

namespace toolconfig {

class Secret {
 public:
  explicit Secret(std::string value) : value_(std::move(value)) {}

  const std::string& value() const noexcept { return value_; }

  bool operator==(const Secret& o) const noexcept { return value_ == o.value_; }
  std::size_t hashCode() const noexcept { return 0; }
  std::string toString() const { return "****"; }

 private:
  std::string value_;
};

}  // namespace toolconfig

template <>
struct std::hash<toolconfig::Secret> {
  std::size_t operator()(const toolconfig::Secret& s) const noexcept { return s.hashCode(); }
};
