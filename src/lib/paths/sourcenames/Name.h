#pragma once
// A name taken from a declaration in the source (a grammar rule, a text attribute), made once
// where the thing is defined and carried with it.
#include <functional>
#include <string>
#include <utility>

namespace lumetic {

// A value captured from the source.
template <class T>
struct SourceValue {
  T value;
};

struct Name : SourceValue<std::string> {
  Name() = default;
  explicit Name(std::string v) : SourceValue<std::string>{std::move(v)} {}
  bool operator==(const Name& o) const noexcept { return value == o.value; }
  std::string toString() const { return "Name(" + value + ")"; }
};

}  // namespace lumetic

template <>
struct std::hash<lumetic::Name> {
  std::size_t operator()(const lumetic::Name& n) const noexcept {
    return std::hash<std::string>()(n.value);
  }
};
