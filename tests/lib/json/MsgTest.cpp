/*
 * Drives the MessagePack writer through its visitor calls and compares the exact bytes, then
 * builds, compares and writes Msg trees. Scalars go out in one call, while a container is opened
 * with its length, filled through its sub-visitor and closed with visitEnd. The trees come from
 * parsed JSON or from the factory functions, and writing one must give the same format. Misuse of
 * the length, unknown or miscounted, has to end in an exception.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "lib/json/Msg.h"
#include "lib/json/Value.h"

namespace {

using mibra::Msg;
using mibra::MsgPackWriter;

// The loop variable is unsigned so that bytes from 80 upwards do not turn into negative indexes.
std::string hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

template <class F>
std::string encode(F f) {
  std::ostringstream out;
  MsgPackWriter w(out);
  f(w);
  return hex(out.str());
}

TEST(MsgPack, Integers) {
  struct Case {
    std::int64_t v;
    const char* bytes;
  };
  // The cases sit on the edges between widths. From 256 on, the signed form is taken when the
  // value fits it: 32767 is d1, while 32768 needs the unsigned cd. Negatives down to -32 fit in
  // one byte.
  Case cases[] = {{127, "7f"},
                  {128, "cc 80"},
                  {256, "d1 01 00"},
                  {32767, "d1 7f ff"},
                  {32768, "cd 80 00"},
                  {65535, "cd ff ff"},
                  {65536, "d2 00 01 00 00"},
                  {-1, "ff"},
                  {-32, "e0"},
                  {-33, "d0 df"},
                  {-129, "d1 ff 7f"},
                  {-32769, "d2 ff ff 7f ff"},
                  {2147483648LL, "ce 80 00 00 00"},
                  {4294967296LL, "d3 00 00 00 01 00 00 00 00"},
                  {-2147483649LL, "d3 ff ff ff ff 7f ff ff ff"},
                  {5, "05"}};
  for (const auto& c : cases)
    EXPECT_EQ(encode([&](auto& w) { w.visitInt64(c.v, -1); }), c.bytes) << c.v;
  EXPECT_EQ(encode([](auto& w) { w.visitUInt64(1ULL << 63, -1); }), "cf 80 00 00 00 00 00 00 00");
  // A character keeps its 16-bit form even where one byte would do.
  EXPECT_EQ(encode([](auto& w) { w.visitChar(u'A', -1); }), "cd 00 41");
}

TEST(MsgPack, FloatsStringsExtsContainers) {
  // The sign of a NaN is dropped, so equal input kinds give the same bytes.
  EXPECT_EQ(encode([](auto& w) { w.visitFloat64(-std::nan(""), -1); }),
            "cb 7f f8 00 00 00 00 00 00");
  EXPECT_EQ(encode([](auto& w) { w.visitFloat32(std::nanf(""), -1); }), "ca 7f c0 00 00");
  EXPECT_EQ(encode([](auto& w) { w.visitString("", -1); }), "a0");
  // 31 bytes is the longest string whose length fits in the first byte (a0 + 1f = bf). At 32 a
  // separate length byte, 20, follows d9.
  EXPECT_EQ(encode([](auto& w) { w.visitString(std::string(31, 'a'), -1); }).substr(0, 5), "bf 61");
  EXPECT_EQ(encode([](auto& w) { w.visitString(std::string(32, 'a'), -1); }).substr(0, 8),
            "d9 20 61");
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "é";
  // The length counts bytes, not characters: 20 letters of two bytes each are 40, hex 28.
  EXPECT_EQ(encode([&](auto& w) { w.visitString(twenty, -1); }).substr(0, 5), "d9 28");
  const std::uint8_t data[16] = {1, 2, 3};
  // Length 3 has no fixed-size form, so c7 is followed by length and type. Length 16 has one, d8,
  // which needs no length byte.
  EXPECT_EQ(encode([&](auto& w) { w.visitExt(5, data, 0, 3, -1); }), "c7 03 05 01 02 03");
  EXPECT_EQ(encode([&](auto& w) { w.visitExt(5, data, 0, 16, -1); }).substr(0, 5), "d8 05");
  EXPECT_EQ(encode([&](auto& w) { w.visitExt(5, data, 0, 0, -1); }), "c7 00 05");
  EXPECT_EQ(encode([](auto& w) {
              auto a = w.visitArray(3, -1);
              for (int i = 1; i <= 3; ++i) a->visitValue(a->subVisitor().visitInt32(i, -1), -1);
              a->visitEnd(-1);
            }),
            "93 01 02 03");
  EXPECT_EQ(encode([](auto& w) { w.visitObject(0, true, -1)->visitEnd(-1); }), "80");
  std::ostringstream out;
  MsgPackWriter w(out);
  try {
    w.visitArray(-1, -1);
    FAIL();
  } catch (const zarn::base::Exception& e) {
    EXPECT_STREQ(e.what(), "requirement failed: Length of mibra array must be known up front");
  }
  // The length is checked before anything is written, so a refused array leaves no partial header.
  EXPECT_EQ(out.str(), "");
}

TEST(MsgTree, BuildCompareWrite) {
  Msg v = tarvo::parse(R"({"a":[1,"x",true,null],"b":{"c":2.5}})")
              .transform(mibra::MsgBuilder::instance())
              .take<Msg>();
  // JSON numbers come as doubles.
  EXPECT_EQ(v.toString(),
            "Obj(Map(Str(a) -> Arr(ArrayBuffer(Float64(1.0), Str(x), True, Null)), Str(b) -> "
            "Obj(Map(Str(c) -> Float64(2.5)))))");
  Msg copy = v;
  EXPECT_TRUE(copy == v);
  // Values of different kinds are unequal even when their numbers agree.
  EXPECT_FALSE(Msg::int32(1) == Msg::int64(1));
  EXPECT_FALSE(Msg::int32(1) == Msg::str("1"));
  EXPECT_TRUE(Msg::float64(0.0) == Msg::float64(-0.0));
  // A repeated key keeps its first position and takes the last value. The integer 1 and the string
  // "1" are different keys.
  Msg keys = Msg::obj({{Msg::int32(1), Msg::str("int")},
                       {Msg::str("1"), Msg::str("str")},
                       {Msg::int32(1), Msg::str("again")}});
  ASSERT_EQ(keys.entries().size(), 2u);
  EXPECT_EQ(keys.entries()[0].second.strValue(), "again");
  std::ostringstream out;
  Msg::arr({Msg::int32(1), Msg::str("a"), Msg()}).writeBytesTo(out);
  EXPECT_EQ(hex(out.str()), "93 01 a1 61 c0");
}

// Recursion per level could exhaust the stack here, in writing, copying, comparing or destroying
// the tree.
TEST(MsgTree, DeepTreesNeedNoCallDepth) {
  Msg m = Msg::arr({});
  for (int i = 0; i < 100000; ++i) {
    std::vector<Msg> one;
    one.push_back(std::move(m));
    m = Msg::arr(std::move(one));
  }
  std::ostringstream out;
  m.writeBytesTo(out);
  // 100000 one-element arrays of one header byte each, plus the empty innermost array.
  EXPECT_EQ(out.str().size(), 100001u);
  Msg copy = m;
  EXPECT_TRUE(copy == m);
}

}  // namespace

namespace {

TEST(MsgPack, MiscountedContainerFails) {
  std::ostringstream out;
  MsgPackWriter w(out);
  auto a = w.visitArray(2, -1);
  a->visitValue(a->subVisitor().visitInt32(1, -1), -1);
  // The header has already promised two elements, so closing after one must throw.
  EXPECT_THROW(a->visitEnd(-1), zarn::base::RequirementFailed);
}

}  // namespace
