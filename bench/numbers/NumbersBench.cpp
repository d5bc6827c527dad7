// Number texts beside the standard library, on three sets of values: doubles of random bits
// (every exponent, mostly the scientific layout, 16 or 17 digits), the coordinates of
// canada.json (plain layout, 15 to 17 digits) and short decimals (1 to 9 significant digits,
// from 0.01 to 100000, as people write them), and the floats nearest to them (random bits for
// the first set).
//
// Each benchmark runs both sides in alternating rounds and reports the median of the
// per-round ratios std/ours ("ratio": above 1 means ours is faster) beside the median time
// per value of each side.
//
// The std side of the texts is std::to_chars with the layout of the texts put on (below,
// checked to give the same texts): what the library would be if it let the standard library
// choose the digits. The std side of reading is std::from_chars, given the text alone: it
// must find the point and the exponent itself, where the parser hands them to
// parseJsonDoubleAt.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/numbers/DoubleToDecimal.h"
#include "lib/numbers/NumberParse.h"
#include "support/BenchSupport.h"

namespace {

// std::to_chars has written the shortest digits of a value at out in its scientific form,
// "-d.ddde-xx" up to end (the point and the fraction only when there is more than one digit,
// two exponent digits, three for some doubles). Rearranges them in place into the layout of
// the texts and returns the length. Room is the room the caller guarantees.
template <int Room>
int layout(char* out, char* end) noexcept {
  char* s = out + (out[0] == '-');
  char* ePos = Room > 15 && end[-4] != 'e' ? end - 5 : end - 4;
  int x = (ePos[2] - '0') * 10 + (ePos[3] - '0');
  if (Room > 15 && ePos + 5 == end) x = x * 10 + (ePos[4] - '0');
  if (ePos[1] == '-') x = -x;
  int fracLen = ePos > s + 1 ? static_cast<int>(ePos - s - 2) : 0;  // digits after the first
  char* o;
  if (x >= 0 && x < 7) {
    // From 1 up to below 10^7: x + 1 digits before the point (zeros filling in), at least
    // one after it. The point moves right, a byte at a time: to_chars has just stored these
    // bytes, and wider loads of them would wait for the stores to complete.
    if (fracLen < x) std::memset(s + 2 + fracLen, '0', 6);  // the room holds them
    s[1] = '.';
    for (int i = 1; i <= x; ++i) std::swap(s[i], s[i + 1]);
    if (fracLen <= x) {
      s[2 + x] = '0';
      o = s + 3 + x;
    } else {
      o = ePos;
    }
  } else if (x < 0 && x >= -3) {
    // From 10^-3 up to below 1: "0.", the zeros after the point, then all the digits, which
    // move right by as many places as the text grows (fixed-size copies of the fraction: the
    // room holds them).
    constexpr int kFrac = Room > 15 ? 16 : 8;
    static_assert(1 + 4 + 1 + kFrac <= Room);  // sign, "0.00", first digit, fraction
    char frac[kFrac];
    std::memcpy(frac, s + 2, kFrac);
    int shift = 1 - x;  // "0." and -x - 1 zeros in, the point out
    char first = s[0];
    std::memcpy(s, "0.00", static_cast<std::size_t>(shift));
    s[shift] = first;
    std::memcpy(s + shift + 1, frac, kFrac);
    o = s + shift + 1 + fracLen;
  } else {
    // Otherwise one digit, the point, at least one more digit, "E" and the exponent without
    // a plus sign or leading zeros.
    if (fracLen == 0) {
      s[1] = '.';
      s[2] = '0';
      o = s + 3;
    } else {
      o = ePos;
    }
    *o++ = 'E';
    if (x < 0) {
      *o++ = '-';
      x = -x;
    }
    if (x >= 100) {
      *o++ = static_cast<char>('0' + x / 100);
      x %= 100;
      *o++ = static_cast<char>('0' + x / 10);
    } else if (x >= 10) {
      *o++ = static_cast<char>('0' + x / 10);
    }
    *o++ = static_cast<char>('0' + x % 10);
  }
  return static_cast<int>(o - out);
}

// The shortest digits are std::to_chars's, which agree with the rule of the texts (fewest
// digits that read back, then the closest, then the even one) except where one digit would
// do: the texts then take the closest decimal of two digits that reads back (the smallest
// double is 4.9E-324 where to_chars has 5e-324, twice it 9.9E-324 for 1e-323). That can
// differ only for subnormals: elsewhere a one-digit decimal that reads back lies so close to
// the value that no other decimal of two digits is closer. Their closest two digits are the
// value rounded to two digits, which to_chars writes exactly, and a subnormal's neighbours
// lie at equal distances, so it reads back as soon as the one digit did.
template <int Room, class F>
int stdText(F v, char* out) noexcept {
  char* end = std::to_chars(out, out + Room, v, std::chars_format::scientific).ptr;
  if (out[v < 0 ? 2 : 1] == 'e' && std::fpclassify(v) == FP_SUBNORMAL) {
    end = std::to_chars(out, out + Room, v, std::chars_format::scientific, 1).ptr;
    char* s = out + (v < 0);
    if (s[2] == '0') {  // "d.0e-xx": one digit after all
      std::memmove(s + 1, s + 3, static_cast<std::size_t>(end - (s + 3)));
      end -= 2;
    }
  }
  return layout<Room>(out, end);
}

// The numbers of canada.json that are not whole: what a numbers-heavy document carries.
std::vector<double> canadaDoubles() {
  std::ifstream in(std::string(ZARN_BENCH_DATA_DIR) + "/canada.json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string doc = ss.str();
  std::vector<double> out;
  for (std::size_t i = 0; i < doc.size() && out.size() < 10000;) {
    if (doc[i] == '-' || (doc[i] >= '0' && doc[i] <= '9')) {
      double d;
      auto r = std::from_chars(doc.data() + i, doc.data() + doc.size(), d);
      if (std::trunc(d) != d) out.push_back(d);
      i = static_cast<std::size_t>(r.ptr - doc.data()) + 1;
    } else {
      ++i;
    }
  }
  return out;
}

// Decimals of 1 to 9 significant digits (as many of each count), not whole numbers.
std::vector<double> shortDecimals() {
  std::vector<double> out;
  std::mt19937_64 rng(11);
  while (out.size() < 10000) {
    int digits = 1 + static_cast<int>(out.size() % 9);
    std::uint64_t m = 1 + rng() % 9;
    for (int k = 1; k < digits; ++k) m = m * 10 + rng() % 10;
    std::string t =
        std::to_string(m) + "e" + std::to_string(-digits - 2 + static_cast<int>(rng() % 8));
    double d = std::strtod(t.c_str(), nullptr);
    if (std::trunc(d) != d) out.push_back(d);
  }
  return out;
}

constexpr int kSets = 3;
const char* const kSetNames[kSets] = {"random bits", "canada.json", "short decimals"};

const std::vector<double>& doubles(int set) {
  static const std::array<std::vector<double>, kSets> sets = {zarn::bench::randomDoubles(),
                                                              canadaDoubles(), shortDecimals()};
  return sets[static_cast<std::size_t>(set)];
}

const std::vector<float>& floats(int set) {
  static const std::array<std::vector<float>, kSets> sets = [] {
    std::array<std::vector<float>, kSets> out;
    std::mt19937_64 rng(7);
    while (out[0].size() < 10000) {
      float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
      if (std::isfinite(f) && f != 0) out[0].push_back(f);
    }
    for (int s = 1; s < kSets; ++s)
      for (double d : doubles(s)) out[static_cast<std::size_t>(s)].push_back(static_cast<float>(d));
    return out;
  }();
  return sets[static_cast<std::size_t>(set)];
}

// The texts of one set laid end to end in one document, with where each starts, its length
// and the offsets of its point and exponent letter in it (-1 when absent).
struct Texts {
  std::string doc;
  struct Item {
    int offset, len, dec, exp;
  };
  std::vector<Item> items;
};

const Texts& texts(int set) {
  static const std::array<Texts, kSets> sets = [] {
    std::array<Texts, kSets> out;
    for (int s = 0; s < kSets; ++s) {
      for (double d : doubles(s)) {
        char b[tarvo::kDoubleTextRoom];
        std::string t(b, static_cast<std::size_t>(tarvo::doubleToDecimal(d, b)));
        auto dec = t.find('.');
        auto exp = t.find('E');
        out[s].items.push_back({static_cast<int>(out[s].doc.size()), static_cast<int>(t.size()),
                                dec == std::string::npos ? -1 : static_cast<int>(dec),
                                exp == std::string::npos ? -1 : static_cast<int>(exp)});
        out[s].doc += t;
        out[s].doc += ',';
      }
    }
    return out;
  }();
  return sets[static_cast<std::size_t>(set)];
}

// Reports the median time per value of each side and the median of the per-round ratios.
template <class Ours, class Std>
void alternate(benchmark::State& st, std::size_t n, Ours ours, Std std) {
  zarn::bench::Alternated t = zarn::bench::alternate(st, ours, std);
  st.counters["ours_ns"] = t.ours / static_cast<double>(n) * 1e9;
  st.counters["std_ns"] = t.peer / static_cast<double>(n) * 1e9;
  st.counters["ratio"] = t.ratio;
  st.SetLabel(kSetNames[st.range(0)]);
}

// Whether both sides write the same text of every value, so that they do the same work.
template <class F>
bool sameTexts(const std::vector<F>& vs) {
  constexpr int room = sizeof(F) == 8 ? tarvo::kDoubleTextRoom : tarvo::kFloatTextRoom;
  for (F v : vs) {
    char a[room], b[room];
    int n = sizeof(F) == 8 ? tarvo::doubleToDecimal(static_cast<double>(v), a)
                           : tarvo::floatToDecimal(static_cast<float>(v), a);
    if (n != stdText<room>(v, b) || std::memcmp(a, b, static_cast<std::size_t>(n)) != 0)
      return false;
  }
  return true;
}

void BM_DoubleText(benchmark::State& st) {
  const auto& ds = doubles(static_cast<int>(st.range(0)));
  if (!sameTexts(ds)) return st.SkipWithError("the texts differ");
  char buf[64];
  alternate(
      st, ds.size(),
      [&] {
        for (double d : ds) benchmark::DoNotOptimize(tarvo::doubleToDecimal(d, buf));
        benchmark::ClobberMemory();
      },
      [&] {
        for (double d : ds) benchmark::DoNotOptimize(stdText<tarvo::kDoubleTextRoom>(d, buf));
        benchmark::ClobberMemory();
      });
}

void BM_FloatText(benchmark::State& st) {
  const auto& fs = floats(static_cast<int>(st.range(0)));
  if (!sameTexts(fs)) return st.SkipWithError("the texts differ");
  char buf[64];
  alternate(
      st, fs.size(),
      [&] {
        for (float f : fs) benchmark::DoNotOptimize(tarvo::floatToDecimal(f, buf));
        benchmark::ClobberMemory();
      },
      [&] {
        for (float f : fs) benchmark::DoNotOptimize(stdText<tarvo::kFloatTextRoom>(f, buf));
        benchmark::ClobberMemory();
      });
}

// A text on its own: parseJsonDouble against from_chars.
void BM_ParseText(benchmark::State& st) {
  const Texts& t = texts(static_cast<int>(st.range(0)));
  alternate(
      st, t.items.size(),
      [&] {
        for (const auto& i : t.items)
          benchmark::DoNotOptimize(tarvo::parseJsonDouble(
              std::string_view(t.doc.data() + i.offset, static_cast<std::size_t>(i.len))));
      },
      [&] {
        for (const auto& i : t.items) {
          double d;
          std::from_chars(t.doc.data() + i.offset, t.doc.data() + i.offset + i.len, d);
          benchmark::DoNotOptimize(d);
        }
      });
}

// A text inside a document, as the parser hands it over: parseJsonDoubleAt against from_chars.
void BM_ParseInDocument(benchmark::State& st) {
  const Texts& t = texts(static_cast<int>(st.range(0)));
  alternate(
      st, t.items.size(),
      [&] {
        for (const auto& i : t.items)
          benchmark::DoNotOptimize(
              tarvo::parseJsonDoubleAt(t.doc.data(), i.offset, i.len, i.dec, i.exp));
      },
      [&] {
        for (const auto& i : t.items) {
          double d;
          std::from_chars(t.doc.data() + i.offset, t.doc.data() + i.offset + i.len, d);
          benchmark::DoNotOptimize(d);
        }
      });
}

}  // namespace

BENCHMARK(BM_DoubleText)->DenseRange(0, kSets - 1)->MinTime(1.0);
BENCHMARK(BM_FloatText)->DenseRange(0, kSets - 1)->MinTime(1.0);
BENCHMARK(BM_ParseText)->DenseRange(0, kSets - 1)->MinTime(1.0);
BENCHMARK(BM_ParseInDocument)->DenseRange(0, kSets - 1)->MinTime(1.0);

BENCHMARK_MAIN();
