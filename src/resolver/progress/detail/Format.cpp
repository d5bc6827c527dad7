/*
 * Turns numbers into text and orders doubles and strings by fixed rules that do not depend on the
 * locale. The functions stand alone and share no state, except that the Windows test keeps its
 * first answer. Rounding works on decimal digits as text rather than on the binary value, and the
 * string order decodes UTF-8 without building UTF-16 copies.
 */
#include "resolver/progress/detail/Format.h"

#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>

#include "lib/base/SystemProperties.h"
#include "lib/base/Utf.h"

namespace quarry::cache::loggers::detail {

// decimals must not be negative. Traced for 9.96 with one decimal: the fraction "96" is cut to "9"
// and its next digit 6 asks for rounding up; the digits "99" carry to "00", gain a leading 1 to
// make "100", and are split again as "10.0".
std::string formatFixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string s(buf, res.ptr);
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.erase(0, 1);
  std::size_t point = s.find('.');
  std::string intPart = point == std::string::npos ? s : s.substr(0, point);
  std::string frac = point == std::string::npos ? std::string() : s.substr(point + 1);
  bool roundUp = frac.size() > static_cast<std::size_t>(decimals) &&
                 frac[static_cast<std::size_t>(decimals)] >= '5';
  frac.resize(static_cast<std::size_t>(decimals), '0');
  std::string digits = intPart + frac;
  if (roundUp) {
    std::size_t i = digits.size();
    while (i > 0) {
      --i;
      if (digits[i] == '9') {
        digits[i] = '0';
        continue;
      }
      ++digits[i];
      break;
    }
    // i is also 0 when the carry stopped at the first digit, but that digit is then at least 1; a
    // 0 here means the carry ran off the front.
    if (i == 0 && digits[0] == '0') digits.insert(digits.begin(), '1');
  }
  std::size_t intLen = digits.size() - static_cast<std::size_t>(decimals);
  std::string out = digits.substr(0, intLen);
  if (decimals > 0) out += "." + digits.substr(intLen);
  // A negative value that rounds to zero loses its sign: -0.04 with one decimal gives "0.0".
  bool zero = out.find_first_not_of("0.") == std::string::npos;
  return negative && !zero ? "-" + out : out;
}

std::string padLeft(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

double finiteFraction(double f) {
  if (std::isnan(f)) return 0.0;
  if (std::isinf(f)) return f > 0 ? 1.0 : 0.0;
  return f;
}

std::int64_t toInt64(double v) {
  if (std::isnan(v)) return 0;
  // This literal rounds to 2^63 as a double, so the test catches the values just past the range,
  // whose cast would be undefined.
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

bool checksumOrListing(std::string_view url) {
  for (std::string_view s : {".sha1", ".sha256", ".md5", "/"})
    if (url.size() >= s.size() && url.substr(url.size() - s.size()) == s) return true;
  return false;
}

int compareDoubles(double a, double b) {
  bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  if (a < b) return -1;
  if (a > b) return 1;
  // The two compare equal here, so the sign bits can differ only for -0.0 against 0.0.
  bool sa = std::signbit(a), sb = std::signbit(b);
  return sa == sb ? 0 : (sa ? -1 : 1);
}

bool lessUtf16(std::string_view a, std::string_view b) {
  // UTF-8 byte order is code point order, which differs from UTF-16 order only where a
  // character above U+FFFF meets one of U+E000..U+FFFF.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t x = zarn::base::decodeUtf8(a, i), y = zarn::base::decodeUtf8(b, j);
    if (x == y) continue;
    auto firstUnit = [](char32_t c) -> char32_t {
      return c >= 0x10000 ? 0xD800 + ((c - 0x10000) >> 10) : c;
    };
    // For example U+1F600 starts with the unit 0xD83D, so it sorts before U+FF5E although its code
    // point is higher.
    char32_t ux = firstUnit(x), uy = firstUnit(y);
    if (ux != uy) return ux < uy;
    return x < y;  // same high surrogate: the low ones order as the code points do
  }
  // One text is a prefix of the other, and the one with nothing left comes first; equal texts give
  // false.
  return a.size() - i < b.size() - j;
}

bool onWindows() {
  static const bool windows =
      zarn::base::asciiLower(zarn::base::SystemProperties::getOr("os.name", "")).find("windows") !=
      std::string::npos;
  return windows;
}

// The system clock can be set back, so a later reading may be smaller than an earlier one.
std::int64_t currentTimeMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace quarry::cache::loggers::detail
