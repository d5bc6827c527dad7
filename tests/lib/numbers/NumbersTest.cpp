// Shortest decimal digits of doubles and floats, and the reading of decimal texts back.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "lib/numbers/DoubleToDecimal.h"
#include "lib/numbers/NumberParse.h"

namespace {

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

}  // namespace
