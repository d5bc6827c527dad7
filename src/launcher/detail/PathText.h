#pragma once
// Path texts joined and made absolute without building path objects: the start-up road does
// this a dozen times. The results are those of std::filesystem on POSIX paths.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zarn::launcher::detail {

// a / b.
inline std::string join(const std::string& a, const std::string& b) {
  if (a.empty() || (!b.empty() && b.front() == '/')) return b;
  return a.back() == '/' ? a + b : a + "/" + b;
}

// The text taken against base when relative, normalised.
inline std::string absoluteAgainst(const std::string& text, const std::string& base) {
  std::filesystem::path p(text);
  if (!p.is_absolute()) p = std::filesystem::path(base) / p;
  return p.lexically_normal().string();
}

inline bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

inline std::optional<std::string> envValue(const std::map<std::string, std::string>& env,
                                           const std::string& name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

}  // namespace zarn::launcher::detail
