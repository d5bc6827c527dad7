#pragma once
// Base of every visitor that produces JSON: events that JSON has no form for are mapped onto
// JSON events (32-bit floats, 64-bit integers beyond 2^53 as strings, characters, bytes,
// extension values, objects whose keys are not strings, numbers given as bare text).
#include "lib/visitor/Visitor.h"

namespace tarvo {

class JsVisitor : public vostel::core::Visitor {
 public:
  using Box = vostel::core::Box;

  // An object whose keys arrive as strings.
  virtual vostel::core::ObjVisitorPtr visitJsonableObject(int length, int index) = 0;

  Box visitFloat32(float f, int index) override;
  Box visitInt64(std::int64_t i, int index) override;
  Box visitUInt64(std::uint64_t v, int index) override;
  Box visitFloat64String(std::string_view t, int index) override;
  Box visitChar(char16_t c, int index) override;
  Box visitBinary(const std::uint8_t* bytes, int offset, int len, int index) override;
  Box visitExt(std::int8_t tag, const std::uint8_t* bytes, int offset, int len, int index) override;
  vostel::core::ObjVisitorPtr visitObject(int length, bool jsonableKeys, int index) override;
};

}  // namespace tarvo
