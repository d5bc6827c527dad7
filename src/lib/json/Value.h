#pragma once
// The generic JSON value tree: object (members in the order of their first insertion),
// array, string, number (always a double), true, false, null. A value renders itself as
// JSON text, pushes itself into any visitor (transform), and the builder `ValueBuilder`
// makes a tree from the events of any producer.
//
// Copies are deep. Copying, comparing, pushing and destroying never recurse, so trees of
// any depth (the parser accepts any) are safe.
//
//   tarvo::Value v = tarvo::parse(R"({"a":[1,2]})");
//   double one = v["a"].arr()[0].num();
//   std::string text = v.toString();          // {"a":[1,2]}
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json/JsVisitor.h"
#include "lib/serialization/LinkedHashMap.h"
#include "lib/serialization/Visitor.h"

namespace tarvo {

class Value;

// Member names are short: mixed eight bytes at a time, cheaper than the library's hash.
struct StrHash {
  std::size_t operator()(std::string_view s) const noexcept {
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ (n * 0xFF51AFD7ED558CCDULL);
    while (n >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      h = mix(h ^ w);
      p += 8;
      n -= 8;
    }
    if (n > 0) {
      std::uint64_t w = 0;
      std::memcpy(&w, p, n);
      h = mix(h ^ w);
    }
    // Every input bit reaches the low bits, which pick the slot.
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    return static_cast<std::size_t>(h ^ (h >> 33));
  }
  static std::uint64_t mix(std::uint64_t x) noexcept {
    x *= 0xBF58476D1CE4E5B9ULL;
    return x ^ (x >> 31);
  }
};
struct StrEq {
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

using ObjMap = vostel::core::LinkedHashMap<std::string, Value, StrHash, StrEq>;
using ArrBuf = std::vector<Value>;

// An accessor applied to the wrong kind: "<msg> (data: <compact text of data>)".
class InvalidData : public zarn::base::Exception {
 public:
  InvalidData(const Value& data, const std::string& msg);
  const std::string& msg() const noexcept { return msg_; }
  const Value& data() const noexcept { return *data_; }
  std::string_view typeName() const noexcept override { return "tarvo.Value.InvalidData"; }

 private:
  std::shared_ptr<const Value> data_;
  std::string msg_;
};

class Value {
 public:
  enum class Kind : std::uint8_t { Null, True, False, Str, Num, Arr, Obj };

  Value() noexcept : kind_(Kind::Null), num_(0) {}
  Value(const Value& o);
  Value(Value&& o) noexcept : kind_(o.kind_), num_(0) {
    if (kind_ <= Kind::False) return;
    moveFrom(o);
  }
  Value& operator=(const Value& o);
  Value& operator=(Value&& o) noexcept;
  ~Value() {
    if (kind_ >= Kind::Str) destroy();
  }

  static Value null() noexcept { return Value(); }
  static Value ofBool(bool b) noexcept;
  static Value ofStr(std::string s);
  static Value ofNum(double d) noexcept;
  static Value ofArr(ArrBuf items);
  static Value ofObj(ObjMap members);
  static Value ofObj();

  Kind kind() const noexcept { return kind_; }
  bool isNull() const noexcept { return kind_ == Kind::Null; }
  bool isTrue() const noexcept { return kind_ == Kind::True; }
  bool isFalse() const noexcept { return kind_ == Kind::False; }
  bool isStr() const noexcept { return kind_ == Kind::Str; }
  bool isNum() const noexcept { return kind_ == Kind::Num; }
  bool isArr() const noexcept { return kind_ == Kind::Arr; }
  bool isObj() const noexcept { return kind_ == Kind::Obj; }

  // Accessors: a node of another kind fails with InvalidData "Expected tarvo.Str" (Num,
  // Arr, Obj likewise).
  const std::string& str() const;
  double num() const;
  ArrBuf& arr();
  const ArrBuf& arr() const;
  ObjMap& obj();
  const ObjMap& obj() const;
  // Member look-up on an object: a missing key fails with "key not found: <key>".
  const Value& operator[](std::string_view key) const;

  std::string render(int indent = -1, bool escapeUnicode = false) const;
  std::string toString() const { return render(); }
  void writeBytesTo(std::ostream& out, int indent = -1, bool escapeUnicode = false) const;

  // Pushes the value into v (numbers as double events, every index -1).
  vostel::core::Box transform(vostel::core::Visitor& v) const;

  // Structural: objects ignore member order; numbers compare as doubles (NaN never equal).
  bool operator==(const Value& o) const;
  std::size_t hash() const;

 private:
  void destroy() noexcept;
  void copyFrom(const Value& o);
  void moveFrom(Value& o) noexcept;

  Kind kind_;
  union {
    double num_;
    std::string str_;
    ArrBuf arr_;
    ObjMap* obj_;
  };
};

// Takes o's content (kind_ already copied); o becomes null.
[[gnu::always_inline]] inline void Value::moveFrom(Value& o) noexcept {
  if (kind_ == Kind::Num) {
    num_ = o.num_;
  } else if (kind_ == Kind::Str) {
    ::new (&str_) std::string(std::move(o.str_));
    o.str_.~basic_string();
  } else if (kind_ == Kind::Arr) {
    ::new (&arr_) ArrBuf(std::move(o.arr_));
    o.arr_.~ArrBuf();
  } else if (kind_ == Kind::Obj) {
    obj_ = o.obj_;
  }
  o.kind_ = Kind::Null;
  o.num_ = 0;
}

// Constructors in the spirit of the node names.
inline Value Str(std::string s) { return Value::ofStr(std::move(s)); }
inline Value Num(double d) { return Value::ofNum(d); }
Value Arr(std::initializer_list<Value> items = {});
Value Obj(std::initializer_list<std::pair<std::string, Value>> members);
inline const Value Null{};
extern const Value True;
extern const Value False;

// The visitor whose result (a Box holding a Value) is the tree of the events it receives.
// Keys are read through vostel::core::StringVisitor; a repeated key keeps its first place
// and takes the later value.
class ValueBuilder final : public JsVisitor {
 public:
  static ValueBuilder& instance();
  vostel::core::ArrVisitorPtr visitArray(int length, int index) override;
  vostel::core::ObjVisitorPtr visitJsonableObject(int length, int index) override;
  Box visitFalse(int) override { return Box(Value::ofBool(false)); }
  Box visitTrue(int) override { return Box(Value::ofBool(true)); }
  Box visitNull(int) override { return Box(Value()); }
  Box visitFloat64(double d, int) override { return Box(Value::ofNum(d)); }
  Box visitInt32(std::int32_t i, int) override { return Box(Value::ofNum(i)); }
  Box visitFloat64StringParts(std::string_view s, int decIndex, int expIndex, int index) override;
  Box visitFloat64CharParts(const char* chars, int offset, int len, int decIndex, int expIndex,
                            int index) override;
  Box visitString(std::string_view s, int) override { return Box(Value::ofStr(std::string(s))); }
  std::string toString() const override { return "tarvo.Value"; }
};

// An input that pushes itself into any visitor: JSON text through the parser, or a tree.
class Readable {
 public:
  virtual ~Readable() = default;
  virtual vostel::core::Box transform(vostel::core::Visitor& v) const = 0;
};

// A text read by the parser.
class FromString final : public Readable {
 public:
  explicit FromString(std::string_view text) : text_(text) {}
  vostel::core::Box transform(vostel::core::Visitor& v) const override;
  std::string_view text() const noexcept { return text_; }

 private:
  std::string_view text_;
};

// Parses JSON text into a tree (failures as parseJson).
Value parse(std::string_view text);

}  // namespace tarvo
