#pragma once
// Path texts joined and made absolute without building path objects: the start-up road does
// this a dozen times. The results are those of std::filesystem on POSIX paths.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace zarn::launcher::detail {

// a / b.
inline std::string join(const std::string& a, const std::string& b) {
  if (a.empty() || (!b.empty() && b.front() == '/')) return b;
  return a.back() == '/' ? a + b : a + "/" + b;
}

// Whether normalising leaves the text as it is: no empty, "." or ".." element (a trailing "/"
// and a lone "/" stay).
inline bool isLexicallyNormal(std::string_view p) {
  if (p.empty()) return false;
  std::size_t i = p.front() == '/' ? 1 : 0;
  while (i < p.size()) {
    std::size_t end = p.find('/', i);
    if (end == std::string_view::npos) end = p.size();
    std::string_view e = p.substr(i, end - i);
    if (e.empty() || e == "." || e == "..") return false;
    i = end + 1;
  }
  return true;
}

// The text taken against base when relative, normalised. Most texts of the start-up road are
// normal already: they are only joined.
inline std::string absoluteAgainst(const std::string& text, const std::string& base) {
  if (!text.empty() && (text.front() == '/' || !base.empty())) {
    std::string joined = text.front() == '/' ? text : join(base, text);
    if (joined.front() == '/' && isLexicallyNormal(joined)) return joined;
  }
  std::filesystem::path p(text);
  if (!p.is_absolute()) p = std::filesystem::path(base) / p;
  return p.lexically_normal().string();
}

inline bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace zarn::launcher::detail
