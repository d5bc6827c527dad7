#pragma once
// An in-memory recording of visitor events, with the input position of each, that can be
// replayed into any visitor. Used to write with sorted object keys and to look ahead for
// the tag of a tagged object whose tag member is not first. Replay, sorting and destruction
// walk the recording without recursion.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/visitor/Visitor.h"

namespace vostel::core {

struct BufferedValue {
  enum class Kind : std::uint8_t {
    Null,
    True,
    False,
    Str,
    Num,
    NumRaw,
    Float32,
    Float64String,
    Int32,
    Int64,
    UInt64,
    Char,
    Binary,
    Ext,
    Arr,
    Obj
  };
  using Member = std::pair<BufferedValue, BufferedValue>;

  Kind kind = Kind::Null;
  int index = -1;
  std::string s;             // Str, Num, Float64String
  int decIndex = -1;         // Num
  int expIndex = -1;         // Num
  double d = 0;              // NumRaw
  float f = 0;               // Float32
  std::int64_t i = 0;        // Int32, Int64, UInt64 (bit pattern), Char, Ext tag
  bool jsonableKeys = true;  // Obj
  // Binary, Ext: the payload is bytes[offset, offset + len) of the producer's own array,
  // which is not copied: a recording serves within the call that made it (a sorted write, a
  // tag look-ahead), while the producer's data is still there.
  const std::uint8_t* bytes = nullptr;
  int offset = 0;
  int len = 0;
  std::unique_ptr<std::vector<BufferedValue>> arr;  // Arr
  std::unique_ptr<std::vector<Member>> obj;         // Obj

  BufferedValue() = default;
  BufferedValue(Kind k, int idx) : kind(k), index(idx) {}
  BufferedValue(BufferedValue&&) noexcept = default;
  BufferedValue& operator=(BufferedValue&&) noexcept;
  ~BufferedValue();

  static BufferedValue str(std::string text, int index);

  // Replays into v; every step is placed at the recorded index of the value it replays.
  Box transform(Visitor& v) const;

  // The text by which a recorded key is ordered.
  std::string sortKey() const;
  // Orders the members of every object (the keys' own members are left as they are).
  void sortKeys();
};

// The recording visitor; its results are Boxes holding a BufferedValue.
class BufferedBuilder final : public virtual Visitor {
 public:
  static BufferedBuilder& instance();
  // An object collector for a given start, whose first key is already known.
  static ObjVisitorPtr objectCollector(int index, bool jsonableKeys, BufferedValue pendingKey);

  ArrVisitorPtr visitArray(int length, int index) override;
  Box visitBinary(const std::uint8_t* bytes, int offset, int len, int index) override;
  Box visitChar(char16_t c, int index) override;
  Box visitExt(std::int8_t tag, const std::uint8_t* bytes, int offset, int len, int index) override;
  Box visitFalse(int index) override;
  Box visitFloat32(float d, int index) override;
  Box visitFloat64(double d, int index) override;
  Box visitFloat64String(std::string_view s, int index) override;
  Box visitFloat64StringParts(std::string_view s, int decIndex, int expIndex, int index) override;
  Box visitInt32(std::int32_t i, int index) override;
  Box visitInt64(std::int64_t i, int index) override;
  Box visitNull(int index) override;
  ObjVisitorPtr visitObject(int length, bool jsonableKeys, int index) override;
  Box visitString(std::string_view s, int index) override;
  Box visitTrue(int index) override;
  Box visitUInt64(std::uint64_t i, int index) override;
  std::string toString() const override { return "BufferedValue.Builder"; }
};

// With sortMembers off, `write(visitor)` drives the visitor directly; with it on the events are
// recorded, every object's members sorted, and the recording replayed into the visitor.
template <class W>
Box maybeSortKeysTransform(W&& write, bool sortMembers, Visitor& v) {
  if (!sortMembers) return write(v);
  BufferedValue rec = write(BufferedBuilder::instance()).template take<BufferedValue>();
  rec.sortKeys();
  return rec.transform(v);
}

}  // namespace vostel::core
