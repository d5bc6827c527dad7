#pragma once
// What a number text must be, built the slow and plain way from the standard library's
// shortest digits, the C library's exact rounding and string operations, and the values and
// texts that try it: what the numbers tests and the differential tool hold the library to.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/numbers/DoubleToDecimal.h"
#include "lib/numbers/NumberParse.h"

namespace numbers_ref {

// d1.d2...dn * 10^exp, n >= 1, dn != 0 unless n == 1.
struct Decimal {
  bool neg = false;
  std::string digits;
  int exp = 0;
  bool operator==(const Decimal&) const = default;
};

// Reads "[-]d[.ddd]e[+-]xx" as written by to_chars or printf in scientific form.
inline Decimal fromScientific(std::string_view s) {
  Decimal d;
  std::size_t i = 0;
  if (s[i] == '-') {
    d.neg = true;
    ++i;
  }
  for (; s[i] != 'e'; ++i)
    if (s[i] != '.') d.digits += s[i];
  d.exp = std::atoi(std::string(s.substr(i + 1)).c_str());
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

template <class F>
bool readsBack(const std::string& text, F v) {
  if constexpr (std::is_same_v<F, float>) {
    return std::strtof(text.c_str(), nullptr) == v;
  } else {
    return std::strtod(text.c_str(), nullptr) == v;
  }
}

// The standard library's shortest digits, as they come.
template <class F>
Decimal stdShortest(F v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return fromScientific(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// The digits a text carries: the shortest that read back, and when one digit would do, the
// closest decimal of two digits that reads back (so twice the smallest double is 9.9E-324,
// not 1.0E-323).
template <class F>
Decimal shortest(F v) {
  Decimal d = stdShortest(v);
  if (d.digits.size() == 1) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1e", static_cast<double>(v));
    if (readsBack(buf, v)) d = fromScientific(buf);
  }
  return d;
}

// A second opinion on the digits from the C library alone: the first precision from two
// digits on whose correctly rounded text reads back. It can only be longer than the true
// shortest, at a power of two whose closest candidate falls below its narrower lower gap.
template <class F>
Decimal printfShortest(F v) {
  char buf[64];
  for (int p = 1;; ++p) {
    std::snprintf(buf, sizeof buf, "%.*e", p, static_cast<double>(v));
    if (readsBack(buf, v)) return fromScientific(buf);
  }
}

// The layout: plain from 1e-3 up to below 1e7, else one digit, the point and "E".
inline std::string layout(const Decimal& d) {
  std::string s = d.neg ? "-" : "";
  const std::string& g = d.digits;
  int n = static_cast<int>(g.size());
  int e = d.exp + 1;  // the value is 0.d1...dn * 10^e
  if (e >= 1 && e <= 7) {
    std::string all = g;
    if (n < e) all.append(static_cast<std::size_t>(e - n), '0');
    s += all.substr(0, static_cast<std::size_t>(e)) + "." +
         (n > e ? all.substr(static_cast<std::size_t>(e)) : "0");
  } else if (e >= -2 && e <= 0) {
    s += "0." + std::string(static_cast<std::size_t>(-e), '0') + g;
  } else {
    s += g.substr(0, 1) + "." + (n > 1 ? g.substr(1) : "0") + "E" + std::to_string(e - 1);
  }
  return s;
}

template <class F>
std::string text(F v) {
  return layout(shortest(v));
}

// The correctly rounded double of a decimal text, infinities and zeros beyond the range.
inline double parsed(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

// The library's texts.
inline std::string libraryText(double v) {
  char b[tarvo::kDoubleTextRoom];
  return std::string(b, static_cast<std::size_t>(tarvo::doubleToDecimal(v, b)));
}
inline std::string libraryText(float v) {
  char b[tarvo::kFloatTextRoom];
  return std::string(b, static_cast<std::size_t>(tarvo::floatToDecimal(v, b)));
}

// The library's reading of s inside a document, as the parser hands it over: after `before`
// other bytes (digits, which the reader may look at), with the offsets of its point and
// exponent letter.
inline double readInDocument(const std::string& s, int before = 8) {
  std::string doc = std::string("98765432", static_cast<std::size_t>(before)) + s;
  auto dec = s.find('.');
  auto exp = s.find_first_of("eE");
  return tarvo::parseJsonDoubleAt(doc.data(), before, static_cast<int>(s.size()),
                                  dec == std::string::npos ? -1 : static_cast<int>(dec),
                                  exp == std::string::npos ? -1 : static_cast<int>(exp));
}

// Values where digit choices go wrong: the ends of the range, every power of two and of ten
// with its neighbours, the smallest subnormals one by one (`subnormals` of them), each with
// its negative.
template <class F>
std::vector<F> edgeValues(int subnormals) {
  std::vector<F> out;
  auto around = [&](F v) {
    for (F w : {std::nextafter(v, F(0)), v, std::nextafter(v, std::numeric_limits<F>::infinity())})
      if (w != 0 && std::isfinite(w)) out.push_back(w);
  };
  around(std::numeric_limits<F>::max());
  around(std::numeric_limits<F>::min());
  for (int e = std::numeric_limits<F>::min_exponent - std::numeric_limits<F>::digits;
       e < std::numeric_limits<F>::max_exponent; ++e)
    around(std::ldexp(F(1), e));
  for (int e = -325; e <= 309; ++e) {
    F v = static_cast<F>(std::strtod(("1e" + std::to_string(e)).c_str(), nullptr));
    if (v != 0 && std::isfinite(v)) around(v);
  }
  using Bits = std::conditional_t<sizeof(F) == 8, std::uint64_t, std::uint32_t>;
  for (Bits c = 1; c <= static_cast<Bits>(subnormals); ++c) out.push_back(std::bit_cast<F>(c));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  std::size_t n = out.size();
  for (std::size_t i = 0; i < n; ++i) out.push_back(-out[i]);
  return out;
}

inline std::string digitsOf(std::mt19937_64& rng, int n, bool leadingNonZero) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += static_cast<char>(i == 0 && leadingNonZero ? '1' + rng() % 9 : '0' + rng() % 10);
  return s;
}

// Decimal texts at the edges of reading: zeros, the ends of the range and beyond, exponents
// too large for any integer, ties in few and in many digits, and a thousand digits.
inline std::vector<std::string> hardTexts() {
  std::vector<std::string> out = {"0",
                                  "-0",
                                  "0.0",
                                  "-0.0",
                                  "0e0",
                                  "-0E-0",
                                  "0e99999999999",
                                  "-0.000e-99999",
                                  "1e400",
                                  "-1e400",
                                  "1e-400",
                                  "-1e-400",
                                  "1e99999999999999999999",
                                  "1e-99999999999999999999",
                                  "4.9e-324",
                                  "5e-324",
                                  "2.4703282292062327e-324",
                                  "2.4703282292062328e-324",
                                  "2.2250738585072011e-308",
                                  "2.2250738585072012e-308",
                                  "1.7976931348623157e308",
                                  "1.7976931348623158e308",
                                  "1.7976931348623159e308",
                                  "9007199254740993",
                                  "9007199254740993.0",
                                  "900719925474099.3e1",
                                  "9007199254740992.5",
                                  "18446744073709551615",
                                  "18446744073709551616",
                                  "123456789012345678901234567890",
                                  "0.000000000000000000000000000001234567890123456789",
                                  "1.00000000000000011102230246251565404236316680908203125",
                                  "1.00000000000000011102230246251565404236316680908203124",
                                  "1.00000000000000011102230246251565404236316680908203126",
                                  "1E22",
                                  "1E23",
                                  "8.988465674311579e307",
                                  "-65.613616999999977",
                                  "1e-7",
                                  "0.1",
                                  "3.14159"};
  out.push_back("1" + std::string(400, '0') + "e-400");
  out.push_back("0." + std::string(400, '0') + "1e401");
  std::mt19937_64 rng(5);
  out.push_back("7." + digitsOf(rng, 1000, false) + "e-320");
  return out;
}

// A random text in one of the shapes the grammar allows: a sign or none, "0" or up to 25
// digits, a fraction of up to 25 digits or none, an exponent of either letter with a sign or
// none, now and then far beyond the range.
inline std::string randomText(std::mt19937_64& rng) {
  std::string s = (rng() & 1) ? "-" : "";
  int shape = static_cast<int>(rng() % 4);
  s += shape == 0 ? "0" : digitsOf(rng, 1 + static_cast<int>(rng() % 25), true);
  if (shape != 1) s += "." + digitsOf(rng, 1 + static_cast<int>(rng() % 25), false);
  if (shape != 2) {
    s += (rng() & 1) ? "e" : "E";
    int sign = static_cast<int>(rng() % 3);
    s += sign == 0 ? "" : sign == 1 ? "+" : "-";
    s += std::to_string(rng() % 10 == 0 ? rng() % 100000 : rng() % 400);
  }
  return s;
}

// The exact decimal of the point halfway between a positive finite w and the next double up,
// and the same decimal a unit above and below in a further digit: one tie and its two sides.
inline std::vector<std::string> tieTexts(double w) {
  double up = std::nextafter(w, std::numeric_limits<double>::infinity());
  if (!(w > 0) || !std::isfinite(up)) return {};
  long double mid = (static_cast<long double>(w) + up) / 2;  // exact: 11 more bits
  char b[1024];
  std::snprintf(b, sizeof b, "%.770Le", mid);
  std::string m = b;
  auto e = m.find('e');
  std::string mant = m.substr(0, m.find_last_not_of('0', e - 1) + 1), ex = m.substr(e);
  std::string below = mant;
  std::size_t k = below.size() - 1;  // lower the last digit, borrowing as needed
  while (below[k] == '0' || below[k] == '.') {
    if (below[k] == '0') below[k] = '9';
    --k;
  }
  below[k] = static_cast<char>(below[k] - 1);
  return {mant + ex, mant + "1" + ex, below + "9" + ex};
}

// A tie of at most 20 digits: an odd multiple of half a unit between 2^54 and 2^64, which the
// reader takes in one 64-bit significand.
inline std::string integerTie(std::mt19937_64& rng) {
  std::uint64_t n = (1ULL << 53) + (rng() >> 11);
  int shift = 1 + static_cast<int>(rng() % 10);
  return std::to_string((n << shift) | (1ULL << (shift - 1)));
}

}  // namespace numbers_ref
