#include "lib/numbers/NumberParse.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tarvo {

namespace {
#include "lib/numbers/Pow5Table.inc"

constexpr int kSmallestPow = -342;
constexpr int kLargestPow = 308;

constexpr double kExact10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

struct U128 {
  std::uint64_t lo;
  std::uint64_t hi;
};
inline U128 mul(std::uint64_t a, std::uint64_t b) {
  unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return {static_cast<std::uint64_t>(p), static_cast<std::uint64_t>(p >> 64)};
}

// w * 10^q for w != 0 with at most 19 digits, as the bits of a positive double.
std::uint64_t eiselLemire(std::int64_t q, std::uint64_t w) {
  if (q < kSmallestPow) return 0;
  if (q > kLargestPow) return 0x7FFULL << 52;
  int lz = std::countl_zero(w);
  w <<= lz;
  const int index = 2 * static_cast<int>(q - kSmallestPow);
  U128 first = mul(w, kPow5[index]);
  constexpr std::uint64_t precisionMask = 0xFFFFFFFFFFFFFFFFULL >> 55;
  if ((first.hi & precisionMask) == precisionMask) {
    U128 second = mul(w, kPow5[index + 1]);
    first.lo += second.hi;
    if (second.hi > first.lo) first.hi++;
  }
  int upperbit = static_cast<int>(first.hi >> 63);
  std::uint64_t mantissa = first.hi >> (upperbit + 64 - 52 - 3);
  std::int32_t power2 =
      static_cast<std::int32_t>(((((152170 + 65536) * q) >> 16) + 63) + upperbit - lz + 1023);
  if (power2 <= 0) {
    if (-power2 + 1 >= 64) return 0;
    mantissa >>= -power2 + 1;
    mantissa += (mantissa & 1);
    mantissa >>= 1;
    power2 = mantissa < (1ULL << 52) ? 0 : 1;
    return (static_cast<std::uint64_t>(power2) << 52) | (mantissa & ((1ULL << 52) - 1));
  }
  if (first.lo <= 1 && q >= -4 && q <= 23 && (mantissa & 3) == 1) {
    if ((mantissa << (upperbit + 64 - 52 - 3)) == first.hi) mantissa &= ~1ULL;
  }
  mantissa += (mantissa & 1);
  mantissa >>= 1;
  if (mantissa >= (2ULL << 52)) {
    mantissa = 1ULL << 52;
    power2++;
  }
  mantissa &= ~(1ULL << 52);
  if (power2 >= 0x7FF) return 0x7FFULL << 52;
  return (static_cast<std::uint64_t>(power2) << 52) | mantissa;
}

// An optional exponent ("e" or "E", an optional sign, digits) added to q; huge exponents
// saturate, so that they cannot overflow. Returns the first character after it.
const char* takeExponent(const char* p, const char* end, std::int64_t& q) {
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool eneg = false;
    if (p < end && (*p == '+' || *p == '-')) {
      eneg = *p == '-';
      ++p;
    }
    std::int64_t e = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      if (e < 100000) e = e * 10 + (*p - '0');
      ++p;
    }
    q += eneg ? -e : e;
  }
  return p;
}

// The double nearest to w * 10^q, negated when neg.
double fromDecimal(std::uint64_t w, std::int64_t q, bool neg) {
  double d;
  if (w == 0) {
    d = 0.0;
  } else if (w <= (1ULL << 53) && q >= -22 && q <= 22) {
    d = static_cast<double>(w);
    d = q < 0 ? d / kExact10[-q] : d * kExact10[q];
  } else {
    d = std::bit_cast<double>(eiselLemire(q, w));
  }
  return neg ? -d : d;
}

// The standard library's reading. Beyond the double range from_chars reports an error and
// leaves the value alone, where the texts want the infinity or the zero that strtod gives.
double standardRead(std::string_view s) {
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    std::string t(s);
    d = std::strtod(t.c_str(), nullptr);
  }
  return d;
}

}  // namespace

bool isJsonNumber(std::string_view s) noexcept {
  std::size_t i = 0, n = s.size();
  auto digit = [&](std::size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
  if (i < n && s[i] == '-') ++i;
  if (!digit(i)) return false;
  if (s[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == n;
}

namespace {

// The value of eight ASCII digits loaded in memory order, by the usual multiply-and-shift steps.
std::uint32_t eightDigitValue(std::uint64_t v) {
  v -= 0x3030303030303030ULL;
  v = (v * 10) + (v >> 8);
  v = (((v & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
       (((v >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >>
      32;
  return static_cast<std::uint32_t>(v);
}

double parseCareful(std::string_view s);

constexpr std::uint64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// w followed by the k digits at p; the bytes from floor to p may be read as well.
[[gnu::always_inline]] inline std::uint64_t appendRun(std::uint64_t w, const char* floor,
                                                      const char* p, std::size_t k) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; k >= 8; k -= 8, p += 8) {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      w = w * 100000000 + eightDigitValue(v);
    }
    if (k == 0) return w;
    if (static_cast<std::size_t>(p - floor) >= 8 - k) {
      // The word that ends with the run; the bytes before the run count as zeros.
      std::uint64_t v;
      std::memcpy(&v, p + k - 8, 8);
      std::uint64_t before = (1ULL << (8 * (8 - k))) - 1;
      v = (v & ~before) | (0x3030303030303030ULL & before);
      return w * kPow10[k] + eightDigitValue(v);
    }
  }
  for (; k > 0; --k, ++p) w = w * 10 + static_cast<std::uint64_t>(*p - '0');
  return w;
}

// The number of len bytes at s whose '.' and exponent letter are at dec and exp (npos when
// absent). The bytes from floor to s may be read.
[[gnu::always_inline]] inline double fromParts(const char* floor, const char* s, std::size_t len,
                                               std::size_t dec, std::size_t exp) {
  constexpr std::size_t npos = std::string_view::npos;
  bool neg = s[0] == '-';
  std::size_t intStart = neg ? 1 : 0;
  std::size_t intEnd = dec != npos ? dec : exp != npos ? exp : len;
  std::size_t fracStart = dec != npos ? dec + 1 : intEnd;
  std::size_t fracEnd = dec != npos ? (exp != npos ? exp : len) : intEnd;
  // At most 19 digits in all keep the significand exact in 64 bits (leading zeros add
  // nothing to it); longer ones go the careful way.
  if ((intEnd - intStart) + (fracEnd - fracStart) > 19)
    return parseCareful(std::string_view(s, len));
  std::uint64_t w = appendRun(0, floor, s + intStart, intEnd - intStart);
  w = appendRun(w, floor, s + fracStart, fracEnd - fracStart);
  std::int64_t q = -static_cast<std::int64_t>(fracEnd - fracStart);
  takeExponent(s + fracEnd, s + len, q);
  return fromDecimal(w, q, neg);
}

}  // namespace

double parseJsonDoubleAt(const char* doc, int offset, int len, int decIndex, int expIndex) {
  constexpr std::size_t npos = std::string_view::npos;
  return fromParts(doc, doc + offset, static_cast<std::size_t>(len),
                   decIndex >= 0 ? static_cast<std::size_t>(decIndex) : npos,
                   expIndex >= 0 ? static_cast<std::size_t>(expIndex) : npos);
}

double parseJsonDouble(std::string_view s) { return standardRead(s); }

namespace {

double parseCareful(std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  bool neg = false;
  if (p < end && *p == '-') {
    neg = true;
    ++p;
  }
  std::uint64_t w = 0;
  int digits = 0;  // significant digits taken into w
  std::int64_t q = 0;
  const char* start = p;
  // A digit into w; leading zeros carry none. False past 19 significant digits.
  auto take = [&](char c) {
    if (digits == 0 && c == '0') return true;
    if (digits == 19) return false;
    w = w * 10 + static_cast<std::uint64_t>(c - '0');
    ++digits;
    return true;
  };
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    if (!take(*p)) return standardRead(s);
  }
  if (p < end && *p == '.') {
    for (++p; p < end && *p >= '0' && *p <= '9'; ++p, --q) {
      if (!take(*p)) return standardRead(s);
    }
  }
  if (p == start) return standardRead(s);
  p = takeExponent(p, end, q);
  if (p != end) return standardRead(s);
  return fromDecimal(w, q, neg);
}

}  // namespace

}  // namespace tarvo
