/*
 * Splits a binary floating-point value into significand and exponent, finds a short decimal that
 * reads back as it, and lays that out as text in the caller's buffer. write sends exact small
 * integers straight to toChars; other values go through toDecimal, which scales the value and both
 * edges of its rounding interval by a table power of ten and picks a decimal between them. toChars
 * then pads the digits to a fixed width and chooses among three layouts. The float writer follows
 * the same path with narrower arithmetic. All output shares the position kept in Out, so pieces
 * must be written from left to right.
 */
#include "lib/numbers/DoubleToDecimal.h"

#include <bit>
#include <cstring>

namespace tarvo {

namespace {
#include "lib/numbers/MathUtilsTable.inc"

// Exponent of the first table entry: the lowest q, -1074, gives floor(-323.3) = -324 and so index
// 0.
constexpr int kKMin = -324;

constexpr std::int64_t kPow10[18] = {1LL,
                                     10LL,
                                     100LL,
                                     1000LL,
                                     10000LL,
                                     100000LL,
                                     1000000LL,
                                     10000000LL,
                                     100000000LL,
                                     1000000000LL,
                                     10000000000LL,
                                     100000000000LL,
                                     1000000000000LL,
                                     10000000000000LL,
                                     100000000000000LL,
                                     1000000000000000LL,
                                     10000000000000000LL,
                                     100000000000000000LL};

// floor(e * log10(2)) in fixed point. The right shift rounds towards minus infinity, which
// negative e needs: -51 gives -15.35 and so -16.
inline int flog10pow2(int e) noexcept {
  return static_cast<int>((static_cast<std::int64_t>(e) * 661971961083LL) >> 41);
}
// floor(log10(3/4 * 2^e)), for the narrower interval around a power of two.
inline int flog10threeQuartersPow2(int e) noexcept {
  return static_cast<int>((static_cast<std::int64_t>(e) * 661971961083LL - 274743187321LL) >> 41);
}
// floor(e * log2(10)): 16 gives 53.15 and so 53.
inline int flog2pow10(int e) noexcept {
  return static_cast<int>((static_cast<std::int64_t>(e) * 913124641741LL) >> 38);
}
inline std::uint64_t multiplyHigh(std::uint64_t a, std::uint64_t b) noexcept {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
}

constexpr std::uint64_t kMask63 = (1ULL << 63) - 1;
constexpr std::uint32_t kMask28 = (1U << 28) - 1;

// The text being written: out[0..index].
struct Out {
  char* buf;
  // -1 means empty: append increments first, and the length is index + 1.
  int index = -1;
  void append(char c) noexcept { buf[++index] = c; }
  void appendDigit(int d) noexcept { buf[++index] = static_cast<char>('0' + d); }
  // Moves index back without clearing anything. At the point it steps forward again onto the zero
  // still in the buffer, so 100.000000 ends as 100.0. A point or a non-zero digit must already be
  // written, or the loop would not stop.
  void removeTrailingZeroes() noexcept {
    while (buf[index] == '0') --index;
    if (buf[index] == '.') ++index;
  }
  // Turns a, below 10^8, into a 28-bit fraction close to a / 10^8. Each multiplication by 10 then
  // lifts the next digit above bit 28: 50000000 gives 134217729, ten times that is 1342177290, and
  // this splits into digit 5 and remainder 10.
  static int y(std::uint32_t a) noexcept {
    return static_cast<int>(
               multiplyHigh(static_cast<std::uint64_t>(a + 1) << 28, 193428131138340668ULL) >> 20) -
           1;
  }
  void append8Digits(std::uint32_t m) noexcept {
    std::uint32_t yy = static_cast<std::uint32_t>(y(m));
    for (int i = 0; i < 8; ++i) {
      std::uint32_t t = 10 * yy;
      appendDigit(static_cast<int>(t >> 28));
      yy = t & kMask28;
    }
  }
  // Multiply-and-shift replaces the divisions by 100 and 10, which is exact for the small
  // exponents here: 324 gives 3, then 24 gives 2 and 4. A zero tens digit is kept after a hundreds
  // digit.
  void exponent(int e, bool threeDigits) noexcept {
    append('E');
    if (e < 0) {
      append('-');
      e = -e;
    }
    if (e < 10) {
      appendDigit(e);
      return;
    }
    int d;
    if (threeDigits && e >= 100) {
      d = (e * 1311) >> 17;
      appendDigit(d);
      e -= 100 * d;
    }
    d = (e * 103) >> 10;
    appendDigit(d);
    appendDigit(e - 10 * d);
  }
};

// ---- doubles ----
constexpr int kDP = 53;
constexpr int kDQMin = -1074;
constexpr std::uint64_t kDCMin = 1ULL << 52;
// Subnormal significands below this would scale to a single digit, so write multiplies them by ten
// first.
constexpr std::uint64_t kDCTiny = 3;
constexpr int kDH = 17;

struct DoubleWriter : Out {
  // When l is 0 its eight zeros would be trimmed again at once, so they are not written.
  void lowDigits(std::uint32_t l) noexcept {
    if (l != 0) append8Digits(l);
    removeTrailingZeroes();
  }
  // For e from 1 to 7: e digits precede the point. Both loops share i and yy, so the second
  // resumes where the first stopped and puts at least one digit after the point.
  void toChars1(int h, std::uint32_t m, std::uint32_t l, int e) noexcept {
    appendDigit(h);
    std::uint32_t yy = static_cast<std::uint32_t>(y(m));
    std::uint32_t t;
    int i = 1;
    for (; i < e; ++i) {
      t = 10 * yy;
      appendDigit(static_cast<int>(t >> 28));
      yy = t & kMask28;
    }
    append('.');
    for (; i <= 8; ++i) {
      t = 10 * yy;
      appendDigit(static_cast<int>(t >> 28));
      yy = t & kMask28;
    }
    lowDigits(l);
  }
  // For e from -2 to 0: -e zeros follow the point, so e = -2 with h = 1 gives 0.001.
  void toChars2(int h, std::uint32_t m, std::uint32_t l, int e) noexcept {
    appendDigit(0);
    append('.');
    for (; e < 0; ++e) appendDigit(0);
    appendDigit(h);
    append8Digits(m);
    lowDigits(l);
  }
  void toChars3(int h, std::uint32_t m, std::uint32_t l, int e) noexcept {
    appendDigit(h);
    append('.');
    append8Digits(m);
    lowDigits(l);
    exponent(e - 1, true);
  }
  // Writes f * 10^e, rescaled to 17 digits read as 0.f * 10^e. For f = 100, e = 0 the bit length 7
  // estimates len 2, the comparison raises it to 3, f becomes 10^16 and e becomes 3; then h = 1, m
  // = l = 0, and the text is 100.0.
  void toChars(std::uint64_t f, int e) noexcept {
    int len = flog10pow2(64 - std::countl_zero(f));
    if (f >= static_cast<std::uint64_t>(kPow10[len])) len += 1;
    f *= static_cast<std::uint64_t>(kPow10[kDH - len]);
    e += len;
    std::uint64_t hm = multiplyHigh(f, 193428131138340668ULL) >> 20;
    std::uint32_t l = static_cast<std::uint32_t>(f - 100000000ULL * hm);
    int h = static_cast<int>((hm * 1441151881ULL) >> 57);
    std::uint32_t m = static_cast<std::uint32_t>(hm - 100000000ULL * static_cast<std::uint64_t>(h));
    if (0 < e && e <= 7) {
      toChars1(h, m, l, e);
    } else if (-3 < e && e <= 0) {
      toChars2(h, m, l, e);
    } else {
      toChars3(h, m, l, e);
    }
  }
  // High part of (g1 * 2^63 + g0) * cp, with the lowest bit set when the examined discarded bits
  // are not all zero. This sticky bit keeps an inexact result from looking like an exact tie or
  // boundary.
  static std::uint64_t rop(std::uint64_t g1, std::uint64_t g0, std::uint64_t cp) noexcept {
    std::uint64_t x1 = multiplyHigh(g0, cp);
    std::uint64_t y0 = g1 * cp;
    std::uint64_t y1 = multiplyHigh(g1, cp);
    std::uint64_t z = (y0 >> 1) + x1;
    std::uint64_t vbp = y1 + (z >> 63);
    return vbp | (((z & kMask63) + kMask63) >> 63);
  }
  void toDecimal(int q, std::uint64_t c, int dk) noexcept {
    // An odd significand loses ties when read back, so its interval edges are excluded; adding out
    // makes the comparisons strict.
    std::uint64_t out = c & 1;
    std::uint64_t cb = c << 2;
    std::uint64_t cbr = cb + 2;
    std::uint64_t cbl;
    int k;
    // Everything is scaled by 4, so half a gap is 2. Just below a power of two the gap is half as
    // wide, hence cb - 1, except at the lowest exponent, where the spacing does not change.
    if (c != kDCMin || q == kDQMin) {
      cbl = cb - 2;
      k = flog10pow2(q);
    } else {
      cbl = cb - 1;
      k = flog10threeQuartersPow2(q);
    }
    int h = q + flog2pow10(-k) + 2;
    std::uint64_t g1 = kG[2 * (k - kKMin)];
    std::uint64_t g0 = kG[2 * (k - kKMin) + 1];
    std::uint64_t vb = rop(g1, g0, cb << h);
    std::uint64_t vbl = rop(g1, g0, cbl << h);
    std::uint64_t vbr = rop(g1, g0, cbr << h);
    std::uint64_t s = vb >> 2;
    // Tries the multiples of ten on either side first, since they save a digit. Below 100 this is
    // skipped, so that two digits remain.
    if (s >= 100) {
      std::uint64_t sp10 = 10 * multiplyHigh(s, 1844674407370955168ULL);
      std::uint64_t tp10 = sp10 + 10;
      bool upin = vbl + out <= sp10 << 2;
      bool wpin = (tp10 << 2) + out <= vbr;
      if (upin != wpin) {
        toChars(upin ? sp10 : tp10, k);
        return;
      }
    }
    std::uint64_t t = s + 1;
    bool uin = vbl + out <= s << 2;
    bool win = (t << 2) + out <= vbr;
    if (uin != win) {
      toChars(uin ? s : t, k + dk);
      return;
    }
    // The interval did not single out s or t, so the nearer wins, and a tie goes to the even one.
    // For the smallest double vb is 197, s is 49 and t is 50: 197 - 198 is negative, so 49 is
    // taken, giving 4.9E-324.
    std::int64_t cmp = static_cast<std::int64_t>(vb - ((s + t) << 1));
    toChars((cmp < 0 || (cmp == 0 && (s & 1) == 0)) ? s : t, k + dk);
  }
  void write(double v) noexcept {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    std::uint64_t t = bits & ((1ULL << 52) - 1);
    int bq = static_cast<int>((bits >> 52) & 0x7FF);
    if (bits >> 63) append('-');
    if (bq != 0) {
      int mq = -kDQMin + 1 - bq;
      std::uint64_t c = kDCMin | t;
      // An integer with fraction bits to spare needs no search: its neighbours are less than 1
      // away, so no other integer reads back as it.
      if (0 < mq && mq < kDP) {
        std::uint64_t f = c >> mq;
        if ((f << mq) == c) {
          toChars(f, 0);
          return;
        }
      }
      toDecimal(-mq, c, 0);
      return;
    }
    if (t < kDCTiny) {
      // The significand is ten times too large here, and dk = -1 takes that back. s stays below
      // 100 (at most 98), so the branch that ignores dk is not reached.
      toDecimal(kDQMin, 10 * t, -1);
    } else {
      toDecimal(kDQMin, t, 0);
    }
  }
};

// ---- floats ----
constexpr int kFP = 24;
constexpr int kFQMin = -149;
constexpr std::uint32_t kFCMin = 1U << 23;
constexpr std::uint32_t kFCTiny = 8;
constexpr int kFH = 9;
constexpr std::uint64_t kMask32 = (1ULL << 32) - 1;

struct FloatWriter : Out {
  void toChars1(int h, std::uint32_t l, int e) noexcept {
    appendDigit(h);
    std::uint32_t yy = static_cast<std::uint32_t>(y(l));
    std::uint32_t t;
    int i = 1;
    for (; i < e; ++i) {
      t = 10 * yy;
      appendDigit(static_cast<int>(t >> 28));
      yy = t & kMask28;
    }
    append('.');
    for (; i <= 8; ++i) {
      t = 10 * yy;
      appendDigit(static_cast<int>(t >> 28));
      yy = t & kMask28;
    }
    removeTrailingZeroes();
  }
  void toChars2(int h, std::uint32_t l, int e) noexcept {
    appendDigit(0);
    append('.');
    for (; e < 0; ++e) appendDigit(0);
    appendDigit(h);
    append8Digits(l);
    removeTrailingZeroes();
  }
  void toChars3(int h, std::uint32_t l, int e) noexcept {
    appendDigit(h);
    append('.');
    append8Digits(l);
    removeTrailingZeroes();
    exponent(e - 1, false);
  }
  // As for doubles, but nine digits suffice, so the split is h and the eight digits of l, and the
  // padded f still fits in 32 bits.
  void toChars(std::uint32_t f, int e) noexcept {
    int len = flog10pow2(32 - std::countl_zero(f));
    if (f >= static_cast<std::uint64_t>(kPow10[len])) len += 1;
    f *= static_cast<std::uint32_t>(kPow10[kFH - len]);
    e += len;
    int h = static_cast<int>((static_cast<std::uint64_t>(f) * 1441151881ULL) >> 57);
    std::uint32_t l = f - 100000000U * static_cast<std::uint32_t>(h);
    if (0 < e && e <= 7) {
      toChars1(h, l, e);
    } else if (-3 < e && e <= 0) {
      toChars2(h, l, e);
    } else {
      toChars3(h, l, e);
    }
  }
  // The mask also covers bit 31, which is already the lowest bit of vbp, so including it changes
  // nothing.
  static std::uint32_t rop(std::uint64_t g, std::uint64_t cp) noexcept {
    std::uint64_t x1 = multiplyHigh(g, cp);
    std::uint64_t vbp = x1 >> 31;
    return static_cast<std::uint32_t>(vbp | (((x1 & kMask32) + kMask32) >> 32));
  }
  void toDecimal(int q, std::uint32_t c, int dk) noexcept {
    std::uint32_t out = c & 1;
    std::uint64_t cb = static_cast<std::uint64_t>(c) << 2;
    std::uint64_t cbr = cb + 2;
    std::uint64_t cbl;
    int k;
    if (c != kFCMin || q == kFQMin) {
      cbl = cb - 2;
      k = flog10pow2(q);
    } else {
      cbl = cb - 1;
      k = flog10threeQuartersPow2(q);
    }
    int h = q + flog2pow10(-k) + 33;
    // One table word is precise enough for floats; adding 1 rounds the truncated factor up.
    std::uint64_t g = kG[2 * (k - kKMin)] + 1;
    std::uint32_t vb = rop(g, cb << h);
    std::uint32_t vbl = rop(g, cbl << h);
    std::uint32_t vbr = rop(g, cbr << h);
    std::uint32_t s = vb >> 2;
    if (s >= 100) {
      std::uint32_t sp10 =
          10 * static_cast<std::uint32_t>((static_cast<std::uint64_t>(s) * 1717986919ULL) >> 34);
      std::uint32_t tp10 = sp10 + 10;
      bool upin = static_cast<std::uint64_t>(vbl) + out <= static_cast<std::uint64_t>(sp10) << 2;
      bool wpin = (static_cast<std::uint64_t>(tp10) << 2) + out <= vbr;
      if (upin != wpin) {
        toChars(upin ? sp10 : tp10, k);
        return;
      }
    }
    std::uint32_t t = s + 1;
    bool uin = static_cast<std::uint64_t>(vbl) + out <= static_cast<std::uint64_t>(s) << 2;
    bool win = (static_cast<std::uint64_t>(t) << 2) + out <= vbr;
    if (uin != win) {
      toChars(uin ? s : t, k + dk);
      return;
    }
    std::int64_t cmp = static_cast<std::int64_t>(vb) - (static_cast<std::int64_t>(s + t) << 1);
    toChars((cmp < 0 || (cmp == 0 && (s & 1) == 0)) ? s : t, k + dk);
  }
  void write(float v) noexcept {
    std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    std::uint32_t t = bits & ((1U << 23) - 1);
    int bq = static_cast<int>((bits >> 23) & 0xFF);
    if (bits >> 31) append('-');
    if (bq != 0) {
      int mq = -kFQMin + 1 - bq;
      std::uint32_t c = kFCMin | t;
      if (0 < mq && mq < kFP) {
        std::uint32_t f = c >> mq;
        if ((f << mq) == c) {
          toChars(f, 0);
          return;
        }
      }
      toDecimal(-mq, c, 0);
      return;
    }
    if (t < kFCTiny) {
      // The same scaling as for doubles: 7 becomes 70, which gives s = 98, still below 100.
      toDecimal(kFQMin, 10 * t, -1);
    } else {
      toDecimal(kFQMin, t, 0);
    }
  }
};

}  // namespace

// No terminating zero is written; the caller must use the returned length.
int doubleToDecimal(double v, char* out) noexcept {
  DoubleWriter w;
  w.buf = out;
  w.write(v);
  return w.index + 1;
}

int floatToDecimal(float v, char* out) noexcept {
  FloatWriter w;
  w.buf = out;
  w.write(v);
  return w.index + 1;
}

namespace math_utils {
// Each k has two consecutive words, the high one first.
std::uint64_t g1(int k) noexcept { return kG[2 * (k - kKMin)]; }
std::uint64_t g0(int k) noexcept { return kG[2 * (k - kKMin) + 1]; }
}  // namespace math_utils

}  // namespace tarvo
