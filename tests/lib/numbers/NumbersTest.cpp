// Shortest decimal digits of doubles and floats, and the reading of decimal texts back.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "NumberTextReference.h"
#include "lib/numbers/DoubleToDecimal.h"
#include "lib/numbers/NumberParse.h"

namespace {

using numbers_ref::libraryText;

TEST(ShortestDigits, TableEntriesMatchExactPowers) {
  // For k <= 0, 10^-k is an integer and g = 10^-k * 2^-r exactly plus one.
  for (int k = -38; k <= 0; ++k) {
    unsigned __int128 p = 1;
    for (int i = 0; i < -k; ++i) p *= 10;
    int bits = 0;
    while ((p >> bits) > 1) ++bits;  // floor(log2(p))
    int r = bits - 125;
    unsigned __int128 g = (r <= 0 ? (p << -r) : (p >> r)) + 1;
    EXPECT_EQ(tarvo::math_utils::g1(k), static_cast<std::uint64_t>(g >> 63)) << k;
    EXPECT_EQ(tarvo::math_utils::g0(k),
              static_cast<std::uint64_t>(g & ((static_cast<unsigned __int128>(1) << 63) - 1)))
        << k;
  }
}

TEST(ShortestDigits, Examples) {
  char b[32];
  auto d = [&](double v) {
    return std::string(b, static_cast<std::size_t>(tarvo::doubleToDecimal(v, b)));
  };
  auto f = [&](float v) {
    return std::string(b, static_cast<std::size_t>(tarvo::floatToDecimal(v, b)));
  };
  EXPECT_EQ(d(1.0 / 3), "0.3333333333333333");
  EXPECT_EQ(d(std::nextafter(0.001, 0.0)), "9.999999999999998E-4");
  EXPECT_EQ(d(1e-4), "1.0E-4");
  EXPECT_EQ(d(100), "100.0");
  EXPECT_EQ(d(1e7), "1.0E7");
  EXPECT_EQ(d(0.001), "0.001");
  EXPECT_EQ(d(9999999.999999998), "9999999.999999998");
  EXPECT_EQ(d(2e23), "2.0E23");
  EXPECT_EQ(d(4.9e-324), "4.9E-324");
  EXPECT_EQ(d(9.9e-324), "9.9E-324");
  EXPECT_EQ(d(1.7976931348623157e308), "1.7976931348623157E308");
  EXPECT_EQ(d(2.2250738585072014e-308), "2.2250738585072014E-308");
  EXPECT_EQ(f(1.0f / 3), "0.33333334");
  EXPECT_EQ(f(16777216.0f), "1.6777216E7");
  EXPECT_EQ(f(1.4e-45f), "1.4E-45");
  EXPECT_EQ(f(3.4028235e38f), "3.4028235E38");
  EXPECT_EQ(f(1.1754944e-38f), "1.1754944E-38");
}

TEST(ShortestDigits, RoundTripsThroughStrtod) {
  std::mt19937_64 rng(42);
  char b[32];
  for (int i = 0; i < 200000; ++i) {
    double v = std::bit_cast<double>(rng());
    if (!std::isfinite(v) || v == 0) continue;
    int n = tarvo::doubleToDecimal(v, b);
    b[n] = 0;
    ASSERT_EQ(std::strtod(b, nullptr), v) << b;
  }
  for (int i = 0; i < 200000; ++i) {
    float v = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (!std::isfinite(v) || v == 0) continue;
    int n = tarvo::floatToDecimal(v, b);
    b[n] = 0;
    ASSERT_EQ(std::strtof(b, nullptr), v) << b;
  }
}

TEST(DecimalReading, AgreesWithStrtod) {
  std::mt19937_64 rng(9);
  char b[32];
  for (int i = 0; i < 100000; ++i) {
    double v = std::bit_cast<double>(rng());
    if (!std::isfinite(v) || v == 0) continue;
    b[tarvo::doubleToDecimal(v, b)] = 0;
    ASSERT_EQ(tarvo::parseJsonDouble(b), v) << b;
    // Random digit strings of up to 19 significant digits with exponents across the range.
    std::string s = (rng() & 1) ? "-" : "";
    int nd = 1 + static_cast<int>(rng() % 19);
    s += static_cast<char>('1' + rng() % 9);
    for (int k = 1; k < nd; ++k) s += static_cast<char>('0' + rng() % 10);
    if (rng() & 1) s += "." + std::to_string(rng() % 1000);
    s += "e" + std::to_string(static_cast<int>(rng() % 700) - 350);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(tarvo::parseJsonDouble(s)),
              std::bit_cast<std::uint64_t>(std::strtod(s.c_str(), nullptr)))
        << s;
  }
  EXPECT_EQ(tarvo::parseJsonDouble("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(tarvo::parseJsonDouble("1e-400"), 0.0);
  EXPECT_EQ(tarvo::parseJsonDouble("123456789012345678901234567890"),
            123456789012345678901234567890.0);
  EXPECT_TRUE(tarvo::isJsonNumber("-0.5e+3"));
  EXPECT_FALSE(tarvo::isJsonNumber("01"));
  EXPECT_FALSE(tarvo::isJsonNumber("1."));
}

TEST(ShortestDigits, LayoutsAndDigitChoices) {
  const double minSub = std::numeric_limits<double>::denorm_min();
  const float minSubF = std::numeric_limits<float>::denorm_min();
  struct Case {
    double d;
    float f;  // used when d is 0
    const char* text;
  } cases[] = {
      // Plain from 1 up to below 10^7: zeros fill in before the point, one stays after it.
      {0.1, 0, "0.1"},
      {2.5, 0, "2.5"},
      {-1.5, 0, "-1.5"},
      {1000000.0, 0, "1000000.0"},
      {1000000.5, 0, "1000000.5"},
      {1234567.5, 0, "1234567.5"},
      {1234567.0, 0, "1234567.0"},
      {9999999.0, 0, "9999999.0"},
      {-123.25, 0, "-123.25"},
      // Plain from 10^-3 up to below 1, with the zeros after the point.
      {0.0123, 0, "0.0123"},
      {0.0015, 0, "0.0015"},
      {-0.001, 0, "-0.001"},
      {0.999, 0, "0.999"},
      // Otherwise scientific, without a plus sign or leading zeros in the exponent.
      {12345678.5, 0, "1.23456785E7"},
      {-1e7, 0, "-1.0E7"},
      {1e10, 0, "1.0E10"},
      {2147483648.0, 0, "2.147483648E9"},
      {1.5e-5, 0, "1.5E-5"},
      {9223372036854775808.0, 0, "9.223372036854776E18"},
      {1e23, 0, "1.0E23"},
      {1e-100, 0, "1.0E-100"},
      {-1e-100, 0, "-1.0E-100"},
      {1e100, 0, "1.0E100"},
      // Where one digit would do among the subnormals, the closest two digits.
      {2 * minSub, 0, "9.9E-324"},
      {3 * minSub, 0, "1.5E-323"},
      {10 * minSub, 0, "4.9E-323"},
      {-minSub, 0, "-4.9E-324"},
      {0, 0.1f, "0.1"},
      {0, 3e9f, "3.0E9"},
      {0, 1234567.5f, "1234567.5"},
      {0, 0.001f, "0.001"},
      {0, 1e-4f, "1.0E-4"},
      {0, -1e7f, "-1.0E7"},
      {0, 2 * minSubF, "2.8E-45"},
      {0, 3 * minSubF, "4.2E-45"},
      {0, -minSubF, "-1.4E-45"},
  };
  for (const Case& c : cases) {
    if (c.d != 0) {
      EXPECT_EQ(libraryText(c.d), c.text) << c.d;
    } else {
      EXPECT_EQ(libraryText(c.f), c.text) << c.f;
    }
  }
}

// Every text against the reference built from the standard library's digits: the edge values
// and random ones of every exponent, and many subnormals, where the two differ.
TEST(ShortestDigits, AgreeWithTheReference) {
  std::mt19937_64 rng(3);
  std::vector<double> ds = numbers_ref::edgeValues<double>(20000);
  for (int i = 0; i < 100000; ++i) {
    double v = std::bit_cast<double>(rng());
    if (std::isfinite(v) && v != 0) ds.push_back(v);
  }
  for (int i = 0; i < 20000; ++i) {
    double v = std::bit_cast<double>(rng() & ((1ULL << 52) - 1));
    if (v != 0) ds.push_back(v);
  }
  for (double v : ds) ASSERT_EQ(libraryText(v), numbers_ref::text(v)) << std::hexfloat << v;
  std::vector<float> fs = numbers_ref::edgeValues<float>(20000);
  for (int i = 0; i < 100000; ++i) {
    float v = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (std::isfinite(v) && v != 0) fs.push_back(v);
  }
  for (std::uint32_t c = 20000; c < (1u << 23); c += 1 + static_cast<std::uint32_t>(rng() % 256))
    fs.push_back(std::bit_cast<float>(c));
  for (float v : fs) ASSERT_EQ(libraryText(v), numbers_ref::text(v)) << std::hexfloat << v;
}

// Both readers against strtod, bit for bit: zeros and their signs, the ends of the range and
// beyond, ties in few and in many digits, texts of a thousand digits; the document reader
// with 0 to 8 bytes before the text, since it may read behind a digit run.
TEST(DecimalReading, HardTextsLikeStrtod) {
  auto bits = [](double d) { return std::bit_cast<std::uint64_t>(d); };
  for (const std::string& s : numbers_ref::hardTexts()) {
    std::uint64_t want = bits(numbers_ref::parsed(s));
    EXPECT_EQ(bits(tarvo::parseJsonDouble(s)), want) << s;
    for (int before = 0; before <= 8; ++before)
      EXPECT_EQ(bits(numbers_ref::readInDocument(s, before)), want) << s << " after " << before;
  }
}

TEST(DecimalReading, RandomShapesAndTiesLikeStrtod) {
  std::mt19937_64 rng(17);
  auto bits = [](double d) { return std::bit_cast<std::uint64_t>(d); };
  auto check = [&](const std::string& s) {
    std::uint64_t want = bits(numbers_ref::parsed(s));
    ASSERT_EQ(bits(tarvo::parseJsonDouble(s)), want) << s;
    ASSERT_EQ(bits(numbers_ref::readInDocument(s, static_cast<int>(rng() % 9))), want) << s;
  };
  for (int i = 0; i < 20000; ++i) {
    check(numbers_ref::randomText(rng));
    check(numbers_ref::integerTie(rng));
    if (i % 10 == 0) {
      double v = std::bit_cast<double>(rng() >> 1);
      for (const std::string& tie : numbers_ref::tieTexts(v)) check(tie);
    }
  }
}

// Digit runs of every length up to the 19 that one significand holds, split at every place
// by the point, at every offset after the start of the document.
TEST(DecimalReading, DigitRunsOfEveryLength) {
  const std::string digits = "9182736450192837465";
  for (std::size_t n = 1; n <= digits.size(); ++n) {
    for (std::size_t point = 1; point <= n; ++point) {
      std::string s = digits.substr(0, point);
      if (point < n) s += "." + digits.substr(point, n - point);
      for (const std::string& t : {s, s + "e-7", "-" + s + "E+12"}) {
        double want = numbers_ref::parsed(t);
        for (int before = 0; before <= 8; ++before)
          EXPECT_EQ(numbers_ref::readInDocument(t, before), want) << t << " after " << before;
      }
    }
  }
}

TEST(DecimalReading, Grammar) {
  for (const char* s : {"0", "-0", "1.5", "-0.0e0", "1e5", "1E+5", "1e-5", "123", "10.01"})
    EXPECT_TRUE(tarvo::isJsonNumber(s)) << s;
  for (const char* s : {"", "-", "+1", "01", "-01", "1.", ".5", "1e", "1e+", "0x10", " 1", "1 ",
                        "Infinity", "NaN", "--1", "1e5.5", "1.5.5", "1,5"})
    EXPECT_FALSE(tarvo::isJsonNumber(s)) << s;
}

}  // namespace
