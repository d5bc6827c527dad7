// The numbers library against the standard and C libraries on as many values as asked, run by
// hand (the test suite runs a smaller draw of the same comparisons):
//   numbers_differential [doubles [seed]] [--all-floats]
// Counts, for doubles and floats: texts that differ from the reference, texts whose digits
// differ from std::to_chars's shortest ones, texts that do not read back, and cases where the
// C library's own shortest search disagrees with std::to_chars. For decimal texts: values
// that differ from strtod, and from std::from_chars. Prints the first few of each kind.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../NumberTextReference.h"
#include "lib/numbers/DoubleToDecimal.h"
#include "lib/numbers/NumberParse.h"

namespace {

struct Tally {
  std::map<std::string, long> counts;
  std::map<std::string, int> shown;
  void add(const std::string& kind, const std::string& example) {
    ++counts[kind];
    if (shown[kind]++ < 5) std::printf("  %s: %s\n", kind.c_str(), example.c_str());
  }
  void print(const char* what, long total) const {
    std::printf("%s: %ld values\n", what, total);
    for (auto& [k, n] : counts) std::printf("  %-40s %ld\n", k.c_str(), n);
    if (counts.empty()) std::printf("  no difference\n");
  }
};

template <class F>
std::string show(F v, const std::string& got, const std::string& want) {
  char b[256];
  std::snprintf(b, sizeof b, "%a (%.17g): ours %s, expected %s", static_cast<double>(v),
                static_cast<double>(v), got.c_str(), want.c_str());
  return b;
}

template <class F>
void compareText(F v, Tally& t) {
  std::string got = numbers_ref::libraryText(v);
  std::string want = numbers_ref::text(v);
  if (got != want) t.add("text differs from the reference", show(v, got, want));
  numbers_ref::Decimal fromStd = numbers_ref::stdShortest(v);
  std::string raw = numbers_ref::layout(fromStd);
  if (got != raw) {
    bool subnormal = std::fpclassify(v) == FP_SUBNORMAL;
    t.add(fromStd.digits.size() == 1 && subnormal
              ? "digits differ from std::to_chars: two for its one"
              : "digits differ from std::to_chars: other",
          show(v, got, raw));
  }
  if (!numbers_ref::readsBack(got, v)) t.add("text does not read back", show(v, got, want));
  numbers_ref::Decimal p = numbers_ref::printfShortest(v);
  if (!(p == numbers_ref::shortest(v))) {
    t.add("printf search differs from std::to_chars",
          show(v, got, "printf " + numbers_ref::layout(p) + ", std " + numbers_ref::text(v)));
  }
}

void checkDoubles(long count, std::mt19937_64& rng) {
  Tally t;
  long total = 0;
  for (double v : numbers_ref::edgeValues<double>(100000)) {
    compareText(v, t);
    ++total;
  }
  for (long i = 0; i < count; ++i) {
    double v = std::bit_cast<double>(rng());
    if (!std::isfinite(v) || v == 0) continue;
    compareText(v, t);
    ++total;
  }
  // Random subnormals: the range where one digit can do and two must be written.
  for (long i = 0; i < count / 10; ++i) {
    double v = std::bit_cast<double>(rng() & ((1ULL << 52) - 1));
    if (v == 0) continue;
    compareText(v, t);
    ++total;
  }
  t.print("doubles", total);
}

void checkFloats(long count, std::mt19937_64& rng, bool all) {
  Tally t;
  long total = 0;
  for (float v : numbers_ref::edgeValues<float>(100000)) {
    compareText(v, t);
    ++total;
  }
  if (all) {
    // Every positive finite float against the digits of std::to_chars; the reference
    // proper for the few that differ.
    for (std::uint32_t bits = 1; bits < 0x7F800000u; ++bits) {
      float v = std::bit_cast<float>(bits);
      std::string got = numbers_ref::libraryText(v);
      char b[32];
      auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::scientific);
      numbers_ref::Decimal d =
          numbers_ref::fromScientific(std::string_view(b, static_cast<std::size_t>(r.ptr - b)));
      if (got != numbers_ref::layout(d)) compareText(v, t);
      ++total;
      if ((bits & 0x0FFFFFFF) == 0) std::fprintf(stderr, "floats: %08" PRIx32 "\n", bits);
    }
  } else {
    for (long i = 0; i < count; ++i) {
      float v = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
      if (!std::isfinite(v) || v == 0) continue;
      compareText(v, t);
      ++total;
    }
    for (std::uint32_t c = 1; c < (1u << 23); c += 1 + static_cast<std::uint32_t>(rng() % 16)) {
      compareText(std::bit_cast<float>(c), t);
      ++total;
    }
  }
  t.print(all ? "floats (all positive finite ones, and the edge values)" : "floats", total);
}

void compareParse(const std::string& s, Tally& t) {
  double want = numbers_ref::parsed(s);
  double got = tarvo::parseJsonDouble(s);
  double at = numbers_ref::readInDocument(s);
  auto bits = [](double d) { return std::bit_cast<std::uint64_t>(d); };
  auto show = [&](double g) {
    char b[96];
    std::snprintf(b, sizeof b, " -> %a, strtod %a", g, want);
    return (s.size() > 60 ? s.substr(0, 30) + "..." + s.substr(s.size() - 20) : s) + b;
  };
  if (bits(got) != bits(want)) t.add("parseJsonDouble differs from strtod", show(got));
  if (bits(at) != bits(want)) t.add("parseJsonDoubleAt differs from strtod", show(at));
  double fc = -1;
  auto r = std::from_chars(s.data(), s.data() + s.size(), fc);
  if (r.ec == std::errc::result_out_of_range)
    t.add("from_chars: out of range (value left as it was)", show(want));
  else if (r.ec != std::errc() || r.ptr != s.data() + s.size())
    t.add("from_chars: refused or stopped early", show(want));
  else if (bits(fc) != bits(want))
    t.add("from_chars differs from strtod", show(fc));
}

void checkParsing(long count, std::mt19937_64& rng) {
  Tally t;
  long total = 0;
  auto run = [&](const std::string& s) {
    compareParse(s, t);
    ++total;
  };
  for (const std::string& e : numbers_ref::hardTexts()) run(e);
  char b[64];
  for (long i = 0; i < count; ++i) {
    double v = std::bit_cast<double>(rng());
    if (!std::isfinite(v)) continue;
    if (v != 0) run(numbers_ref::libraryText(v));  // the library's own texts
    std::snprintf(b, sizeof b, "%.17g", v);        // the C library's, with "e+"
    if (std::strchr(b, 'n') == nullptr) run(b);
    run(numbers_ref::randomText(rng));
    for (const std::string& tie : numbers_ref::tieTexts(std::abs(v))) run(tie);
    run(numbers_ref::integerTie(rng));
  }
  t.print("decimal texts", total);
}

// Texts outside the grammar never reach the reader (its callers check them first); what it
// and std::from_chars make of them, for the record.
void showSyntax() {
  std::printf(
      "texts outside the grammar: parseJsonDouble | from_chars (value, characters taken)\n");
  for (const char* s : {"1.", ".5", "+1", "1e", "1e+", "01", "-", "", "Infinity", "nan", "0x10",
                        " 1", "1 ", "1.e5", "1,5", "--1", "1e5.5"}) {
    std::string_view v(s);
    double fc = -1;
    auto r = std::from_chars(v.data(), v.data() + v.size(), fc);
    std::printf("  %-10s %-12g | %g, %d%s\n", ("\"" + std::string(s) + "\"").c_str(),
                tarvo::parseJsonDouble(v), fc, static_cast<int>(r.ptr - v.data()),
                r.ec == std::errc() ? "" : " (refused)");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  long count = 1000000;
  unsigned long seed = 1;
  bool allFloats = false;
  int pos = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--all-floats") == 0) {
      allFloats = true;
    } else if (pos++ == 0) {
      count = std::atol(argv[i]);
    } else {
      seed = std::strtoul(argv[i], nullptr, 10);
    }
  }
  std::mt19937_64 rng(seed);
  checkDoubles(count, rng);
  checkFloats(count, rng, allFloats);
  checkParsing(count, rng);
  showSyntax();
  return 0;
}
