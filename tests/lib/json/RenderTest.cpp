#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/json/DoubleToDecimal.h"
#include "lib/json/NumberParse.h"
#include "lib/json/Parser.h"
#include "lib/json/Renderer.h"
#include "lib/json/Value.h"
#include "lib/serialization/CharUtils.h"

namespace {

using tarvo::Value;

std::string renderF64(double d) {
  tarvo::StringRenderer r(-1, false);
  r.visitFloat64(d, -1);
  return r.text();
}
std::string renderF32(float f) {
  tarvo::StringRenderer r(-1, false);
  r.visitFloat32(f, -1);
  return r.text();
}

TEST(JsonRender, Layouts) {
  Value v = tarvo::Obj({{"a", tarvo::Arr({tarvo::Num(1), Value::ofObj()})}});
  EXPECT_EQ(v.render(), R"({"a":[1,{}]})");
  EXPECT_EQ(v.render(2), "{\n  \"a\": [\n    1,\n    {}\n  ]\n}");
  EXPECT_EQ(v.render(0), "{\n\"a\": [\n1,\n{}\n]\n}");
  EXPECT_EQ(tarvo::Arr({tarvo::Arr(), Value::ofObj()}).render(2), "[\n  [],\n  {}\n]");
  EXPECT_EQ(tarvo::Arr().render(2), "[]");
  EXPECT_EQ(tarvo::Null.toString(), "null");
  EXPECT_EQ(tarvo::True.toString(), "true");
}

TEST(JsonRender, Escapes) {
  EXPECT_EQ(tarvo::Str("q\"b\\t\t\x1f/\x7f").render(), "\"q\\\"b\\\\t\\t\\u001f/\x7f\"");
  EXPECT_EQ(tarvo::Str("\b\f\n\r\x01").render(), "\"\\b\\f\\n\\r\\u0001\"");
  EXPECT_EQ(tarvo::Str("é😀").render(), "\"é😀\"");
  EXPECT_EQ(tarvo::Str("é😀").render(-1, true), "\"\\u00e9\\ud83d\\ude00\"");
  std::ostringstream bytes;
  tarvo::Str("é").writeBytesTo(bytes);
  EXPECT_EQ(bytes.str(), "\"\xC3\xA9\"");
  // A lone surrogate (from a \u escape) passes through the text renderer but cannot be
  // written as UTF-8 bytes.
  Value lone = tarvo::parse("\"a\\ud800\"");
  EXPECT_EQ(lone.render(-1, true), "\"a\\ud800\"");
  std::ostringstream sink;
  try {
    lone.writeBytesTo(sink);
    FAIL();
  } catch (const zarn::base::Exception& e) {
    EXPECT_STREQ(e.what(), "malformed");
  }
}

// Plain strings are copied in one piece, eight bytes looked at a time: put each byte that
// needs care at every offset of a word, in values and in keys, for every renderer.
TEST(JsonRender, EscapesAtEveryOffset) {
  const std::vector<std::string> specials = {"\"", "\\", "\n", "\x01", "\x1f", "\xC3\xA9", "\xF0\x9F\x98\x80", "\x7f", "/"};
  for (const auto& sp : specials) {
    for (std::size_t n = 0; n < 18; ++n) {
      std::string text = std::string(n, 'a') + sp + std::string(n % 5, 'b');
      for (bool escapeUnicode : {false, true}) {
        std::string quoted;
        vostel::core::escapeChar(quoted, text, escapeUnicode, true);
        std::string key;
        vostel::core::escapeChar(key, text, escapeUnicode, false);
        EXPECT_EQ(tarvo::Str(text).render(-1, escapeUnicode), quoted) << text;
        Value obj = tarvo::Obj({{text, tarvo::Str(text)}});
        EXPECT_EQ(obj.render(-1, escapeUnicode), "{\"" + key + "\":" + quoted + "}") << text;
        std::ostringstream bytes;
        obj.writeBytesTo(bytes, -1, escapeUnicode);
        EXPECT_EQ(bytes.str(), "{\"" + key + "\":" + quoted + "}") << text;
      }
    }
  }
}

// Large objects are indexed by a hash of the member names: names that differ only late in
// long names, repeated names keeping their first place and taking the later value.
TEST(ValueTree, LargeObjectsFindEveryMember) {
  std::string text = "{";
  for (int i = 0; i < 300; ++i) text += "\"" + std::string(static_cast<std::size_t>(i % 23), 'k') + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k1\":-1,\"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk\":1,\"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkj\":2}";
  Value v = tarvo::parse(text);
  ASSERT_EQ(v.obj().size(), 302u);
  for (int i = 0; i < 300; ++i) {
    std::string key = std::string(static_cast<std::size_t>(i % 23), 'k') + std::to_string(i);
    EXPECT_EQ(v[key].num(), i == 1 ? -1 : i) << key;
    EXPECT_EQ(v.obj().entries()[static_cast<std::size_t>(i)].first, key);
  }
  EXPECT_EQ(v[std::string(40, 'k')].num(), 1);
  EXPECT_EQ(v[std::string(39, 'k') + "j"].num(), 2);
  EXPECT_FALSE(v.obj().contains(std::string(39, 'k') + "i"));
}

TEST(JsonRender, Numbers) {
  struct Case {
    double d;
    const char* text;
  };
  Case cases[] = {{1.0, "1"},
                  {-0.0, "0"},
                  {1e18, "1000000000000000000"},
                  {9223372036854775808.0, "9.223372036854776E18"},
                  {-9223372036854775808.0, "-9223372036854775808"},
                  {1e19, "1.0E19"},
                  {0.1, "0.1"},
                  {1.5e-5, "1.5E-5"},
                  {12345678.5, "1.23456785E7"},
                  {std::numeric_limits<double>::quiet_NaN(), "\"NaN\""},
                  {std::numeric_limits<double>::infinity(), "\"Infinity\""},
                  {-std::numeric_limits<double>::infinity(), "\"-Infinity\""}};
  for (const auto& c : cases) EXPECT_EQ(renderF64(c.d), c.text) << c.text;
  EXPECT_EQ(renderF32(3e9f), "3.0E9");
  EXPECT_EQ(renderF32(2147483648.0f), "2.1474836E9");
  EXPECT_EQ(renderF32(0.1f), "0.1");
  EXPECT_EQ(renderF32(7.0f), "7");

  tarvo::StringRenderer r(-1, false);
  auto a = r.visitArray(-1, -1);
  a->visitValue(a->subVisitor().visitInt64(9007199254740992LL, -1), -1);
  a->visitValue(a->subVisitor().visitInt64(9007199254740993LL, -1), -1);
  a->visitValue(a->subVisitor().visitInt64(std::numeric_limits<std::int64_t>::min(), -1), -1);
  a->visitValue(a->subVisitor().visitUInt64(~0ULL, -1), -1);
  a->visitValue(a->subVisitor().visitUInt64(1ULL << 31, -1), -1);
  a->visitValue(a->subVisitor().visitFloat64StringParts("1.50e+3", 1, 4, -1), -1);
  a->visitValue(a->subVisitor().visitChar(u'x', -1), -1);
  a->visitEnd(-1);
  EXPECT_EQ(r.text(), R"([9007199254740992,"9007199254740993","-9223372036854775808","18446744073709551615",2147483648,1.50e+3,"x"])");

  tarvo::StringRenderer k(-1, false);
  auto o = k.visitObject(-1, true, -1);
  o->visitKeyValue(o->visitKey(-1).visitInt64(9007199254740993LL, -1));
  o->visitValue(o->subVisitor().visitFloat64(std::nan(""), -1), -1);
  o->visitKeyValue(o->visitKey(-1).visitInt32(1, -1));
  o->visitValue(o->subVisitor().visitTrue(-1), -1);
  o->visitEnd(-1);
  EXPECT_EQ(k.text(), R"({"9007199254740993":"NaN","1":true})");
}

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
    EXPECT_EQ(tarvo::math_utils::g0(k), static_cast<std::uint64_t>(g & ((static_cast<unsigned __int128>(1) << 63) - 1))) << k;
  }
}

TEST(ShortestDigits, Examples) {
  char b[32];
  auto d = [&](double v) { return std::string(b, static_cast<std::size_t>(tarvo::doubleToDecimal(v, b))); };
  auto f = [&](float v) { return std::string(b, static_cast<std::size_t>(tarvo::floatToDecimal(v, b))); };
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

TEST(ValueTree, BuildsComparesAndAccesses) {
  Value v = tarvo::parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_EQ(v.obj().size(), 2u);
  EXPECT_EQ(v.obj().entries()[0].first, "a");
  EXPECT_EQ(v["a"].num(), 3);
  EXPECT_EQ(tarvo::parse("-0").num(), 0.0);
  EXPECT_FALSE(std::signbit(tarvo::parse("-0").num()));
  EXPECT_TRUE(std::signbit(tarvo::parse("-0.0").num()));
  EXPECT_EQ(tarvo::parse("1e3").num(), 1000.0);
  EXPECT_TRUE(tarvo::parse(R"({"a":1,"b":[2]})") == tarvo::parse(R"({"b":[2],"a":1})"));
  EXPECT_FALSE(tarvo::parse("[1,2]") == tarvo::parse("[2,1]"));
  EXPECT_FALSE(tarvo::Num(std::nan("")) == tarvo::Num(std::nan("")));
  EXPECT_TRUE(tarvo::Num(0.0) == tarvo::Num(-0.0));
  EXPECT_FALSE(tarvo::Num(1) == tarvo::Str("1"));
  try {
    tarvo::True.str();
    FAIL();
  } catch (const tarvo::InvalidData& e) {
    EXPECT_STREQ(e.what(), "Expected tarvo.Str (data: true)");
  }
  try {
    tarvo::parse("{}")["k"];
    FAIL();
  } catch (const zarn::base::Exception& e) {
    EXPECT_STREQ(e.what(), "key not found: k");
  }
  EXPECT_THROW(tarvo::Null.num(), tarvo::InvalidData);
  EXPECT_THROW(tarvo::parse("{}").arr(), tarvo::InvalidData);
  // 19 digits go through the double conversion, 18 through the integer one: same double.
  EXPECT_EQ(tarvo::parse("1234567890123456789").num(), 1234567890123456789.0);
  EXPECT_EQ(tarvo::parse("123456789012345678").num(), 123456789012345678.0);
}

TEST(ValueTree, JsonEventsForOtherKinds) {
  auto build = [](auto f) { return f(tarvo::ValueBuilder::instance()).template take<Value>(); };
  EXPECT_EQ(build([](auto& b) { return b.visitInt64(9007199254740992LL, -1); }), tarvo::Num(9007199254740992.0));
  EXPECT_EQ(build([](auto& b) { return b.visitInt64(9007199254740993LL, -1); }), tarvo::Str("9007199254740993"));
  EXPECT_EQ(build([](auto& b) { return b.visitUInt64(~0ULL, -1); }), tarvo::Str("18446744073709551615"));
  EXPECT_EQ(build([](auto& b) { return b.visitFloat32(std::numeric_limits<float>::infinity(), -1); }), tarvo::Str("Infinity"));
  EXPECT_EQ(build([](auto& b) { return b.visitFloat32(0.1f, -1); }), tarvo::Num(0.1));
  EXPECT_TRUE(std::isnan(build([](auto& b) { return b.visitFloat32(std::nanf(""), -1); }).num()));
  EXPECT_EQ(build([](auto& b) { return b.visitChar(u'x', -1); }), tarvo::Str("x"));
  const std::uint8_t bytes[] = {0xFF, 0x01};
  EXPECT_EQ(build([&](auto& b) { return b.visitBinary(bytes, 0, 2, -1); }), tarvo::parse("[-1,1]"));
  EXPECT_EQ(build([&](auto& b) { return b.visitExt(5, bytes, 0, 2, -1); }), tarvo::parse("[5,[-1,1]]"));
  auto pairs = tarvo::ValueBuilder::instance().visitObject(2, false, -1);
  pairs->visitKeyValue(pairs->visitKey(-1).visitInt32(1, -1));
  pairs->visitValue(pairs->subVisitor().visitTrue(-1), -1);
  EXPECT_EQ(pairs->visitEnd(-1).take<Value>(), tarvo::parse("[[1,true]]"));
}

}  // namespace

namespace {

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
    ASSERT_EQ(std::bit_cast<std::uint64_t>(tarvo::parseJsonDouble(s)), std::bit_cast<std::uint64_t>(std::strtod(s.c_str(), nullptr))) << s;
  }
  EXPECT_EQ(tarvo::parseJsonDouble("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(tarvo::parseJsonDouble("1e-400"), 0.0);
  EXPECT_EQ(tarvo::parseJsonDouble("123456789012345678901234567890"), 123456789012345678901234567890.0);
  EXPECT_TRUE(tarvo::isJsonNumber("-0.5e+3"));
  EXPECT_FALSE(tarvo::isJsonNumber("01"));
  EXPECT_FALSE(tarvo::isJsonNumber("1."));
}

}  // namespace
