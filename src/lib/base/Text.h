#pragma once
// Small text routines that several folders need: trimming, glob matching and the strict
// reading of decimal integers.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace zarn::base {

// The text without its leading and trailing control characters and blanks (every character
// up to U+0020), as the tool proper trims.
constexpr std::string_view trimControl(std::string_view s) noexcept {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Whether text matches pattern, "*" standing for any run of characters (no other wildcard).
// Linear in practice: the two-pointer walk backs up only to the last "*".
constexpr bool globMatch(std::string_view pattern, std::string_view text) noexcept {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A decimal integer as the tool proper reads one: an optional "+" or "-", then ASCII digits
// only, the whole text, within the range of T. Absent for anything else.
template <class T>
std::optional<T> parseDecimal(std::string_view text) noexcept {
  static_assert(std::is_integral_v<T> && std::is_signed_v<T>);
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  // Accumulated negatively, so that the least value reads too.
  T v = 0;
  constexpr T min = std::numeric_limits<T>::min();
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const T d = static_cast<T>(text[i] - '0');
    if (v < (min + d) / 10) return std::nullopt;
    v = static_cast<T>(v * 10 - d);
  }
  if (!negative) {
    if (v == min) return std::nullopt;
    v = static_cast<T>(-v);
  }
  return v;
}

}  // namespace zarn::base
