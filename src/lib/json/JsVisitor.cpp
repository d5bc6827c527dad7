/*
 * Maps values that JSON has no direct form for onto simpler events, which the same visitor then
 * receives: numbers or strings for wide integers and 32-bit floats, arrays for bytes and extension
 * values, and an array of pairs for an object without string keys. The result of a mapping is
 * therefore whatever the subclass's own array, string and number methods return.
 */
#include "lib/json/JsVisitor.h"

#include <cmath>

#include "lib/numbers/Saturating.h"
#include "lib/visitor/CharUtils.h"

namespace tarvo {

using vostel::core::ArrVisitorPtr;
using vostel::core::Box;
using vostel::core::ObjVisitor;
using vostel::core::ObjVisitorPtr;
using vostel::core::Visitor;

Box JsVisitor::visitFloat32(float f, int index) {
  if (std::isinf(f)) return visitString(f > 0 ? "Infinity" : "-Infinity", index);
  // A value equal to its narrowing to 64 bits goes as that integer's text: negative zero as
  // 0, and 2^63 as 9223372036854775807, which reads back as the same float.
  std::int64_t i = saturatingToInt64(f);
  // NaN equals nothing, so it fails this test and takes the text path below.
  if (static_cast<float>(i) == f) {
    std::string n = std::to_string(i);
    // The two -1 say that the text has neither a decimal point nor an exponent.
    return visitFloat64StringParts(n, -1, -1, index);
  }
  return visitFloat64String(vostel::core::floatText(f), index);
}

Box JsVisitor::visitInt64(std::int64_t i, int index) {
  // Up to 2^53 in size a double holds integers exactly; 9007199254740993 would be rounded, so it
  // goes as a string.
  constexpr std::int64_t k53 = 9007199254740992LL;
  if (i >= -k53 && i <= k53) return visitFloat64(static_cast<double>(i), index);
  return visitString(std::to_string(i), index);
}

Box JsVisitor::visitUInt64(std::uint64_t v, int index) {
  if (v <= 9007199254740992ULL) return visitFloat64(static_cast<double>(v), index);
  return visitString(std::to_string(v), index);
}

Box JsVisitor::visitFloat64String(std::string_view t, int) {
  return visitFloat64StringParts(t, vostel::core::findDecIndex(t), vostel::core::findExpIndex(t),
                                 -1);
}

Box JsVisitor::visitChar(char16_t c, int index) {
  std::string s;
  vostel::core::appendWtf8(s, c);
  return visitString(s, index);
}

Box JsVisitor::visitBinary(const std::uint8_t* bytes, int offset, int len, int index) {
  ArrVisitorPtr a = visitArray(len, index);
  for (int k = 0; k < len; ++k) {
    Visitor& sub = a->subVisitor();
    // The cast makes bytes signed: 0xFF is passed on as -1.
    a->visitValue(sub.visitInt32(static_cast<std::int8_t>(bytes[offset + k]), index), index);
  }
  return a->visitEnd(index);
}

Box JsVisitor::visitExt(std::int8_t tag, const std::uint8_t* bytes, int offset, int len,
                        int index) {
  // The result has the form [tag, [byte, byte, ...]].
  ArrVisitorPtr a = visitArray(-1, index);
  a->visitValue(visitFloat64(tag, index), -1);
  a->visitValue(visitBinary(bytes, offset, len, index), -1);
  return a->visitEnd(-1);
}

namespace {

// Renders an object whose keys are not strings as an array of [key, value] pairs.
class PairsObjVisitor final : public ObjVisitor {
 public:
  PairsObjVisitor(ArrVisitorPtr outer, JsVisitor& owner)
      : outer_(std::move(outer)), owner_(owner) {}
  Visitor& subVisitor() override { return owner_; }
  // An entry must arrive as visitKey, visitKeyValue, visitValue: the first opens the pair, the
  // second puts the key in it, and the third adds the value, closes the pair and hands it to the
  // outer array.
  Visitor& visitKey(int i) override {
    pair_ = outer_->subVisitor().visitArray(2, i);
    keyIndex_ = i;
    return owner_;
  }
  void visitKeyValue(Box k) override { pair_->visitValue(std::move(k), keyIndex_); }
  void visitValue(Box v, int i) override {
    pair_->visitValue(std::move(v), i);
    outer_->visitValue(pair_->visitEnd(i), i);
  }
  Box visitEnd(int i) override { return outer_->visitEnd(i); }

 private:
  ArrVisitorPtr outer_;
  ArrVisitorPtr pair_;
  // A bare reference, so the owner must outlive this object.
  JsVisitor& owner_;
  int keyIndex_ = -1;
};

}  // namespace

ObjVisitorPtr JsVisitor::visitObject(int length, bool jsonableKeys, int index) {
  if (jsonableKeys) return visitJsonableObject(length, index);
  return std::make_unique<PairsObjVisitor>(visitArray(length, index), *this);
}

}  // namespace tarvo
