#pragma once
// The MessagePack value tree and writer. A Msg keeps every distinction MessagePack makes
// (32/64-bit and unsigned integers, 32/64-bit floats, text and byte strings, extension
// values, arrays, maps with keys of any kind). MsgBuilder makes a tree from the events of
// any producer; transform pushes one into any visitor; writeBytesTo encodes it.
// Copying, comparing, pushing and destroying never recurse.
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "lib/visitor/Visitor.h"

namespace mibra {

class Msg;
struct MsgMap;
using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

class Msg {
 public:
  enum class Kind : std::uint8_t {
    Null,
    True,
    False,
    Int32,
    Int64,
    UInt64,
    Float32,
    Float64,
    Str,
    Binary,
    Ext,
    Arr,
    Obj
  };

  Msg();
  Msg(const Msg& o);
  Msg(Msg&& o) noexcept;
  Msg& operator=(const Msg& o);
  Msg& operator=(Msg&& o) noexcept;
  ~Msg();

  static Msg boolean(bool b);
  static Msg int32(std::int32_t v);
  static Msg int64(std::int64_t v);
  static Msg uint64(std::uint64_t v);
  static Msg float32(float v);
  static Msg float64(double v);
  static Msg str(std::string v);
  static Msg binary(Bytes v);
  static Msg ext(std::int8_t tag, Bytes data);
  static Msg arr(std::vector<Msg> items);
  static Msg obj(std::vector<std::pair<Msg, Msg>> entries);  // later keys replace earlier ones

  Kind kind() const noexcept { return kind_; }
  std::int64_t intValue() const noexcept { return i_; }  // Int32, Int64, UInt64 (bits), Ext tag
  double float64Value() const noexcept { return d_; }
  float float32Value() const noexcept { return f_; }
  const std::string& strValue() const noexcept { return s_; }
  const Bytes& bytes() const noexcept { return bytes_; }  // Binary, Ext
  const std::vector<Msg>& items() const noexcept { return arr_; }
  std::vector<Msg>& items() noexcept { return arr_; }
  const std::vector<std::pair<Msg, Msg>>& entries() const;
  const Msg* get(const Msg& key) const;
  // Stores v under k: a present key keeps its place and takes v.
  void put(Msg k, Msg v);

  vostel::core::Box transform(vostel::core::Visitor& v) const;
  void writeBytesTo(std::ostream& out) const;
  std::string toString() const;

  // A value equals only a value of the same kind; byte arrays compare by identity; floats by
  // numeric value (NaN equals nothing); maps ignore entry order.
  bool operator==(const Msg& o) const;
  std::size_t hash() const noexcept;

 private:
  Kind kind_ = Kind::Null;
  std::int64_t i_ = 0;
  double d_ = 0;
  float f_ = 0;
  std::string s_;
  Bytes bytes_;
  std::vector<Msg> arr_;
  std::unique_ptr<MsgMap> obj_;
};

// The visitor whose results (Boxes holding a Msg) are the trees of the events it receives.
class MsgBuilder final : public virtual vostel::core::Visitor {
 public:
  using Box = vostel::core::Box;
  static MsgBuilder& instance();
  vostel::core::ArrVisitorPtr visitArray(int length, int index) override;
  Box visitBinary(const std::uint8_t* bytes, int offset, int len, int index) override;
  Box visitChar(char16_t c, int) override { return Box(Msg::int32(c)); }
  Box visitExt(std::int8_t tag, const std::uint8_t* bytes, int offset, int len, int index) override;
  Box visitFalse(int) override { return Box(Msg::boolean(false)); }
  Box visitFloat32(float d, int) override { return Box(Msg::float32(d)); }
  Box visitFloat64(double d, int) override { return Box(Msg::float64(d)); }
  Box visitFloat64String(std::string_view s, int index) override;
  Box visitFloat64StringParts(std::string_view s, int, int, int index) override {
    return visitFloat64String(s, index);
  }
  Box visitInt32(std::int32_t i, int) override { return Box(Msg::int32(i)); }
  Box visitInt64(std::int64_t i, int) override { return Box(Msg::int64(i)); }
  Box visitNull(int) override { return Box(Msg()); }
  vostel::core::ObjVisitorPtr visitObject(int length, bool jsonableKeys, int index) override;
  Box visitString(std::string_view s, int) override { return Box(Msg::str(std::string(s))); }
  Box visitTrue(int) override { return Box(Msg::boolean(true)); }
  Box visitUInt64(std::uint64_t i, int) override { return Box(Msg::uint64(i)); }
  std::string toString() const override { return "mibra.Msg"; }
};

// Encodes events as MessagePack into a stream. Containers must announce their length; the
// writer trusts it and the caller must deliver exactly that many elements or pairs.
class MsgPackWriter final : public virtual vostel::core::Visitor {
 public:
  using Box = vostel::core::Box;
  explicit MsgPackWriter(std::ostream& out) : out_(out) {}

  vostel::core::ArrVisitorPtr visitArray(int length, int index) override;
  Box visitBinary(const std::uint8_t* bytes, int offset, int len, int index) override;
  Box visitChar(char16_t c, int index) override;
  Box visitExt(std::int8_t tag, const std::uint8_t* bytes, int offset, int len, int index) override;
  Box visitFalse(int) override;
  Box visitFloat32(float d, int) override;
  Box visitFloat64(double d, int) override;
  Box visitFloat64String(std::string_view s, int index) override;
  Box visitFloat64StringParts(std::string_view s, int, int, int index) override {
    return visitFloat64String(s, index);
  }
  Box visitInt32(std::int32_t i, int) override;
  Box visitInt64(std::int64_t i, int) override;
  Box visitNull(int) override;
  vostel::core::ObjVisitorPtr visitObject(int length, bool jsonableKeys, int index) override;
  Box visitString(std::string_view s, int) override;
  Box visitTrue(int) override;
  Box visitUInt64(std::uint64_t i, int) override;

  void endContainer();

 private:
  void flush();
  void header(std::uint8_t type, std::uint64_t v, int bytes);
  std::ostream& out_;
  std::string buf_;
  int depth_ = 0;
};

}  // namespace mibra
