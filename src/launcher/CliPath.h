#pragma once
// The path type of the option table. The path library provides it; until that library is part
// of the tree, a minimal stand-in with the same interface keeps the option table building.
#if __has_include("lib/paths/Path.h")
#include "lib/paths/Path.h"
#else
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace dupra {
class Path {
 public:
  explicit Path(std::string_view text);
  Path(std::string_view text, const Path& base);
  static Path apply(std::string_view text) { return Path(text); }
  static Path apply(std::string_view text, const Path& base) { return Path(text, base); }
  const std::string& toString() const noexcept { return wrapped_; }
  bool operator==(const Path& o) const noexcept { return wrapped_ == o.wrapped_; }
  std::size_t hash() const noexcept { return std::hash<std::string>()(wrapped_); }

 private:
  std::string wrapped_;
};
const Path& home();
}  // namespace dupra

template <>
struct std::hash<dupra::Path> {
  std::size_t operator()(const dupra::Path& p) const noexcept { return p.hash(); }
};
#endif
