#pragma once
// A visitor that writes down every event it receives, one line each with all its fields, so
// that tests can compare what two ways of producing the same value sent. Byte payloads are
// shown by the array they are given in: "own" is `origin` itself, "p+3" three bytes past it,
// "copy" any other array.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/visitor/Visitor.h"

namespace eventlog {

using vostel::core::ArrVisitor;
using vostel::core::ArrVisitorPtr;
using vostel::core::Box;
using vostel::core::ObjVisitor;
using vostel::core::ObjVisitorPtr;
using vostel::core::Visitor;

class EventLog : public Visitor {
 public:
  explicit EventLog(const std::uint8_t* origin = nullptr) : origin_(origin) {}

  std::vector<std::string> lines;

  ArrVisitorPtr visitArray(int length, int index) override {
    add("arr(" + n(length) + "," + n(index) + ")");
    return std::make_unique<Arr>(*this);
  }
  ObjVisitorPtr visitObject(int length, bool jsonableKeys, int index) override {
    add("obj(" + n(length) + "," + (jsonableKeys ? "jk" : "nojk") + "," + n(index) + ")");
    return std::make_unique<Obj>(*this);
  }
  Box visitBinary(const std::uint8_t* b, int offset, int len, int index) override {
    return add("bin(" + where(b) + "," + n(offset) + "," + n(len) + "," + n(index) + ")");
  }
  Box visitChar(char16_t c, int index) override {
    return add("char(" + n(c) + "," + n(index) + ")");
  }
  Box visitExt(std::int8_t tag, const std::uint8_t* b, int offset, int len, int index) override {
    return add("ext(" + n(tag) + "," + where(b) + "," + n(offset) + "," + n(len) + "," + n(index) +
               ")");
  }
  Box visitFalse(int index) override { return add("false(" + n(index) + ")"); }
  Box visitFloat32(float f, int index) override {
    return add("f32(" + std::to_string(f) + "," + n(index) + ")");
  }
  Box visitFloat64(double d, int index) override {
    return add("f64(" + std::to_string(d) + "," + n(index) + ")");
  }
  Box visitFloat64CharParts(const char* chars, int offset, int len, int decIndex, int expIndex,
                            int index) override {
    return add("chars(" + std::string(chars + offset, static_cast<std::size_t>(len)) + "," +
               n(decIndex) + "," + n(expIndex) + "," + n(index) + ")");
  }
  Box visitFloat64String(std::string_view s, int index) override {
    return add("f64s(" + std::string(s) + "," + n(index) + ")");
  }
  Box visitFloat64StringParts(std::string_view s, int decIndex, int expIndex, int index) override {
    return add("num(" + std::string(s) + "," + n(decIndex) + "," + n(expIndex) + "," + n(index) +
               ")");
  }
  Box visitInt32(std::int32_t i, int index) override {
    return add("i32(" + n(i) + "," + n(index) + ")");
  }
  Box visitInt64(std::int64_t i, int index) override {
    return add("i64(" + n(i) + "," + n(index) + ")");
  }
  Box visitNull(int index) override { return add("null(" + n(index) + ")"); }
  Box visitString(std::string_view s, int index) override {
    return add("str(" + std::string(s) + "," + n(index) + ")");
  }
  Box visitTrue(int index) override { return add("true(" + n(index) + ")"); }
  Box visitUInt64(std::uint64_t i, int index) override {
    return add("u64(" + std::to_string(i) + "," + n(index) + ")");
  }

 protected:
  // Called after each line is written down; a test may fail the event here.
  virtual void onLine(const std::string&) {}

 private:
  class Arr final : public ArrVisitor {
   public:
    explicit Arr(EventLog& log) : log_(log) {}
    Visitor& subVisitor() override { return log_; }
    void visitValue(Box, int index) override { log_.add("value(" + n(index) + ")"); }
    Box visitEnd(int index) override { return log_.add("end(" + n(index) + ")"); }

   private:
    EventLog& log_;
  };
  class Obj final : public ObjVisitor {
   public:
    explicit Obj(EventLog& log) : log_(log) {}
    Visitor& subVisitor() override { return log_; }
    Visitor& visitKey(int index) override {
      log_.add("key(" + n(index) + ")");
      return log_;
    }
    void visitKeyValue(Box) override { log_.add("keyValue"); }
    void visitValue(Box, int index) override { log_.add("value(" + n(index) + ")"); }
    Box visitEnd(int index) override { return log_.add("end(" + n(index) + ")"); }

   private:
    EventLog& log_;
  };

  template <class I>
  static std::string n(I i) {
    return std::to_string(static_cast<long long>(i));
  }
  std::string where(const std::uint8_t* b) const {
    if (origin_ && b == origin_) return "own";
    if (origin_ && b > origin_ && b < origin_ + 64) return "p+" + n(b - origin_);
    return "copy";
  }
  Box add(std::string line) {
    lines.push_back(std::move(line));
    onLine(lines.back());
    return Box(static_cast<int>(lines.size()));
  }

  const std::uint8_t* origin_;
};

// Sends the k-th of the scalar events (k < kScalarEvents) into v at index `index`, each with
// fields of its own; byte payloads lie within `bytes` (at least 8 bytes), past its start.
inline constexpr int kScalarEvents = 16;
inline Box sendScalar(Visitor& v, int k, int index, const std::uint8_t* bytes) {
  static const char kChars[] = "x12.5e3x";
  switch (k) {
    case 0:
      return v.visitNull(index);
    case 1:
      return v.visitTrue(index);
    case 2:
      return v.visitFalse(index);
    case 3:
      return v.visitString("s", index);
    case 4:
      return v.visitFloat64CharParts(kChars, 1, 6, 2, 4, index);
    case 5:
      return v.visitFloat64StringParts("-7.25", 2, -1, index);
    case 6:
      return v.visitFloat64(2.5, index);
    case 7:
      return v.visitFloat32(1.5f, index);
    case 8:
      return v.visitFloat64String("1e5", index);
    case 9:
      return v.visitInt32(-3, index);
    case 10:
      return v.visitInt64(std::int64_t{1} << 40, index);
    case 11:
      return v.visitUInt64(~std::uint64_t{0}, index);
    case 12:
      return v.visitChar(u'z', index);
    case 13:
      return v.visitBinary(bytes, 3, 2, index);
    case 14:
      return v.visitExt(-1, bytes, 1, 4, index);
    default:
      return v.visitString("", index);
  }
}

// A value with every scalar event and nested containers, as a parser would send it: every
// element and member value at its own index, visitValue with that index, and visitKey and
// visitEnd with indices (90 and up) that a recording does not keep.
inline Box sendSample(Visitor& v, const std::uint8_t* bytes) {
  ArrVisitorPtr a = v.visitArray(-1, 1);
  int index = 2;
  for (int k = 0; k < kScalarEvents; ++k, ++index) {
    Visitor& sub = a->subVisitor();
    Box r = sendScalar(sub, k, index, bytes);
    a->visitValue(std::move(r), index);
  }
  // index is 18: an object with non-JSON keys, one holding an empty array.
  {
    ObjVisitorPtr o = a->subVisitor().visitObject(-1, false, 18);
    Visitor& k1 = o->visitKey(91);
    o->visitKeyValue(k1.visitString("k", 19));
    Visitor& v1 = o->subVisitor();
    o->visitValue(v1.visitInt32(1, 20), 20);
    Visitor& k2 = o->visitKey(92);
    o->visitKeyValue(k2.visitInt32(5, 21));
    ArrVisitorPtr e = o->subVisitor().visitArray(-1, 22);
    o->visitValue(e->visitEnd(93), 22);
    a->visitValue(o->visitEnd(94), 18);
  }
  {
    ObjVisitorPtr o = a->subVisitor().visitObject(-1, true, 23);
    a->visitValue(o->visitEnd(95), 23);
  }
  return a->visitEnd(96);
}

}  // namespace eventlog
