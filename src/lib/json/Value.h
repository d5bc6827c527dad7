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
//
// Layout: a value is 16 bytes. Numbers and texts of up to 14 bytes live in the value itself;
// a longer text, an array or an object is one heap block. Values, member names, arrays and
// objects own nothing that points back at themselves, so they move by copying their bytes:
// the parser builds each container by copying its finished children in one piece.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json/JsVisitor.h"
#include "lib/json/detail/ValueStorage.h"
#include "lib/visitor/Visitor.h"

namespace tarvo {

class Name;
class ArrBuf;
class ObjMap;
struct Entry;
namespace detail {
class TreeSink;
}  // namespace detail

class Value {
 public:
  enum class Kind : std::uint8_t { Null, True, False, Str, Num, Arr, Obj };

  Value() noexcept { std::memset(b_, 0, sizeof b_); }
  Value(const Value& o);
  Value(Value&& o) noexcept {
    std::memcpy(b_, o.b_, sizeof b_);
    std::memset(o.b_, 0, sizeof o.b_);
  }
  Value& operator=(const Value& o);
  Value& operator=(Value&& o) noexcept;
  ~Value() {
    if (kind() >= Kind::Str) destroy();
  }

  static Value null() noexcept { return Value(); }
  static Value ofBool(bool b) noexcept;
  static Value ofStr(std::string_view s);
  static Value ofNum(double d) noexcept;
  static Value ofArr(ArrBuf items) noexcept;
  static Value ofObj(ObjMap members) noexcept;
  static Value ofObj() noexcept;

  Kind kind() const noexcept { return static_cast<Kind>(b_[15]); }
  bool isNull() const noexcept { return kind() == Kind::Null; }
  bool isTrue() const noexcept { return kind() == Kind::True; }
  bool isFalse() const noexcept { return kind() == Kind::False; }
  bool isStr() const noexcept { return kind() == Kind::Str; }
  bool isNum() const noexcept { return kind() == Kind::Num; }
  bool isArr() const noexcept { return kind() == Kind::Arr; }
  bool isObj() const noexcept { return kind() == Kind::Obj; }

  // Accessors: a node of another kind fails with InvalidData "Expected tarvo.Str" (Num,
  // Arr, Obj likewise).
  std::string_view str() const;
  double num() const;
  ArrBuf& arr();
  const ArrBuf& arr() const;
  ObjMap& obj();
  const ObjMap& obj() const;
  // Member look-up on an object: a missing key fails with zarn::base::NoSuchElement,
  // "key not found: <key>".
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
  friend class ArrBuf;
  friend class ObjMap;
  friend class detail::TreeSink;

  bool isContainer() const noexcept { return kind() >= Kind::Arr; }
  void setKind(Kind k) noexcept { b_[15] = static_cast<unsigned char>(k); }
  ArrBuf& arrRef() noexcept;
  const ArrBuf& arrRef() const noexcept;
  ObjMap& objRef() noexcept;
  const ObjMap& objRef() const noexcept;
  double numRef() const noexcept {
    double d;
    std::memcpy(&d, b_, sizeof d);
    return d;
  }
  // Fails with InvalidData and the given message; kept out of line so that the accessors
  // inline to a kind test and a load.
  [[noreturn, gnu::cold]] void wrongKind(const char* expected) const;
  // Frees what the value owns, without recursion; the value becomes null.
  void destroy() noexcept;
  void copyFrom(const Value& o);

  // Bytes 0-14: the number, the text or the container's block address; byte 15: the kind.
  alignas(8) unsigned char b_[16];
};

static_assert(sizeof(Value) == 16, "arrays size their blocks by it");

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

// The name of an object member.
class Name {
 public:
  Name() noexcept { std::memset(b_, 0, sizeof b_); }
  explicit Name(std::string_view s) {
    detail::textInit(b_, s);
    b_[15] = 0;
  }
  explicit Name(const std::string& s) : Name(std::string_view(s)) {}
  explicit Name(const char* s) : Name(std::string_view(s)) {}
  Name(const Name& o) : Name(o.view()) {}
  Name(Name&& o) noexcept {
    std::memcpy(b_, o.b_, sizeof b_);
    std::memset(o.b_, 0, sizeof o.b_);
  }
  Name& operator=(const Name& o) {
    if (this != &o) *this = Name(o);
    return *this;
  }
  Name& operator=(Name&& o) noexcept {
    if (this != &o) {
      detail::textFree(b_);
      std::memcpy(b_, o.b_, sizeof b_);
      std::memset(o.b_, 0, sizeof o.b_);
    }
    return *this;
  }
  ~Name() { detail::textFree(b_); }

  std::string_view view() const noexcept { return detail::textView(b_); }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size() == 0; }

  friend bool operator==(const Name& a, const Name& b) noexcept {
    if (a.b_[14] != detail::kHeapText && b.b_[14] != detail::kHeapText) {
      return std::memcmp(a.b_, b.b_, sizeof a.b_) == 0;
    }
    return a.view() == b.view();
  }
  friend bool operator==(const Name& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, const Name& n) { return os << n.view(); }

 private:
  friend class Value;
  friend class detail::TreeSink;
  alignas(8) unsigned char b_[16];
};

// The elements of an array: a vector whose size, capacity and elements share one block.
class ArrBuf {
 public:
  using value_type = Value;
  using iterator = Value*;
  using const_iterator = const Value*;

  ArrBuf() noexcept = default;
  ArrBuf(const ArrBuf& o);
  ArrBuf(ArrBuf&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  // Taken by value: o may be a part of this container, and is detached before the old one goes.
  ArrBuf& operator=(ArrBuf o) noexcept {
    std::swap(r_, o.r_);
    return *this;
  }
  ~ArrBuf();

  std::size_t size() const noexcept { return r_ ? r_->size : 0; }
  std::size_t capacity() const noexcept { return r_ ? r_->cap : 0; }
  bool empty() const noexcept { return size() == 0; }
  Value* data() noexcept { return r_ ? items() : nullptr; }
  const Value* data() const noexcept { return r_ ? items() : nullptr; }
  Value* begin() noexcept { return data(); }
  Value* end() noexcept;
  const Value* begin() const noexcept { return data(); }
  const Value* end() const noexcept;
  Value& operator[](std::size_t i) noexcept;
  const Value& operator[](std::size_t i) const noexcept;
  Value& front() noexcept { return (*this)[0]; }
  Value& back() noexcept;
  const Value& front() const noexcept { return (*this)[0]; }
  const Value& back() const noexcept;

  void reserve(std::size_t n);
  void push_back(const Value& v);
  void push_back(Value&& v);
  template <class... A>
  Value& emplace_back(A&&... a);
  void pop_back() noexcept;
  void resize(std::size_t n);
  void clear() noexcept;

 private:
  friend class Value;
  friend class detail::TreeSink;
  struct Rep {
    std::uint32_t size;
    std::uint32_t cap;
  };
  Value* items() const noexcept { return reinterpret_cast<Value*>(r_ + 1); }
  void grow(std::size_t need);
  void setCapacity(std::size_t cap);
  static std::size_t repBytes(std::size_t cap) noexcept { return sizeof(Rep) + cap * 16; }
  // A block for n elements of which none is set yet.
  static Rep* newRep(std::size_t n);
  Rep* r_ = nullptr;
};

// The members of an object, in the order their names were first put. Putting an existing
// name replaces its value in place. Small objects are searched linearly; from 9 members on
// a hash index is kept beside the members. There is no removal.
class ObjMap {
 public:
  ObjMap() noexcept = default;
  ObjMap(const ObjMap& o);
  ObjMap(ObjMap&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  ObjMap& operator=(ObjMap o) noexcept {
    std::swap(r_, o.r_);
    return *this;
  }
  ~ObjMap();

  // Stores v under k; returns true when k was new.
  template <class K, class V>
  bool put(K&& k, V&& v);
  // Appends without looking for an earlier member; the caller knows the name is new.
  template <class K, class V>
  void putNew(K&& k, V&& v);

  const Value* get(std::string_view k) const noexcept;
  Value* get(std::string_view k) noexcept;
  bool contains(std::string_view k) const noexcept { return get(k) != nullptr; }
  // The value under k; a missing key fails with zarn::base::NoSuchElement, "key not found: "
  // and the key.
  const Value& apply(std::string_view k) const;

  std::size_t size() const noexcept { return r_ ? r_->size : 0; }
  bool empty() const noexcept { return size() == 0; }
  Entry* begin() noexcept;
  Entry* end() noexcept;
  const Entry* begin() const noexcept;
  const Entry* end() const noexcept;
  std::span<Entry> entries() noexcept;
  std::span<const Entry> entries() const noexcept;
  void reserve(std::size_t n);

 private:
  friend class Value;
  friend class detail::TreeSink;
  static constexpr std::size_t kLinearMax = 8;
  struct Rep {
    std::uint32_t size;
    std::uint32_t cap;
    std::uint32_t* slots;  // 0 = empty, else member index + 1; null while linear
    std::size_t slotCount;
  };
  Entry* items() const noexcept { return reinterpret_cast<Entry*>(r_ + 1); }
  static Rep* newRep(std::size_t n);
  static std::size_t repBytes(std::size_t cap) noexcept;
  void grow(std::size_t need);
  void setCapacity(std::size_t cap);
  Entry* find(std::string_view k, std::size_t h) const noexcept;
  // Appends a member, relocating name and value from the given places.
  void appendRelocated(Name* k, Value* v);
  void rebuildIndex();
  // Takes n finished members from the parser's stacks, which must forget them afterwards;
  // a repeated name keeps its first place and takes the later value.
  void adopt(Name* keys, Value* vals, std::size_t n);
  Rep* r_ = nullptr;
};

struct Entry {
  Name first;
  Value second;
};

// ---- inline members ----

inline Value Value::ofObj() noexcept { return ofObj(ObjMap()); }
inline ArrBuf& Value::arrRef() noexcept { return *std::launder(reinterpret_cast<ArrBuf*>(b_)); }
inline const ArrBuf& Value::arrRef() const noexcept {
  return *std::launder(reinterpret_cast<const ArrBuf*>(b_));
}
inline ObjMap& Value::objRef() noexcept { return *std::launder(reinterpret_cast<ObjMap*>(b_)); }
inline const ObjMap& Value::objRef() const noexcept {
  return *std::launder(reinterpret_cast<const ObjMap*>(b_));
}

inline std::string_view Value::str() const {
  if (kind() != Kind::Str) [[unlikely]]
    wrongKind("Expected tarvo.Str");
  return detail::textView(b_);
}
inline double Value::num() const {
  if (kind() != Kind::Num) [[unlikely]]
    wrongKind("Expected tarvo.Num");
  return numRef();
}
inline ArrBuf& Value::arr() {
  if (kind() != Kind::Arr) [[unlikely]]
    wrongKind("Expected tarvo.Arr");
  return arrRef();
}
inline const ArrBuf& Value::arr() const {
  if (kind() != Kind::Arr) [[unlikely]]
    wrongKind("Expected tarvo.Arr");
  return arrRef();
}
inline ObjMap& Value::obj() {
  if (kind() != Kind::Obj) [[unlikely]]
    wrongKind("Expected tarvo.Obj");
  return objRef();
}
inline const ObjMap& Value::obj() const {
  if (kind() != Kind::Obj) [[unlikely]]
    wrongKind("Expected tarvo.Obj");
  return objRef();
}

inline Value& ArrBuf::operator[](std::size_t i) noexcept { return items()[i]; }
inline Value* ArrBuf::end() noexcept { return data() + size(); }
inline const Value* ArrBuf::end() const noexcept { return data() + size(); }
inline Value& ArrBuf::back() noexcept { return items()[size() - 1]; }
inline const Value& ArrBuf::back() const noexcept { return items()[size() - 1]; }
inline const Value& ArrBuf::operator[](std::size_t i) const noexcept { return items()[i]; }

inline void ArrBuf::push_back(Value&& v) {
  if (!r_ || r_->size == r_->cap) {
    Value tmp(std::move(v));  // v may be one of the elements about to move
    grow(size() + 1);
    std::memcpy(static_cast<void*>(items() + r_->size), static_cast<const void*>(&tmp),
                sizeof(Value));
    ::new (static_cast<void*>(&tmp)) Value();
  } else {
    ::new (static_cast<void*>(items() + r_->size)) Value(std::move(v));
  }
  ++r_->size;
}
inline void ArrBuf::push_back(const Value& v) { push_back(Value(v)); }
template <class... A>
Value& ArrBuf::emplace_back(A&&... a) {
  push_back(Value(std::forward<A>(a)...));
  return back();
}

inline std::size_t ObjMap::repBytes(std::size_t cap) noexcept {
  return sizeof(Rep) + cap * sizeof(Entry);
}
inline Entry* ObjMap::begin() noexcept { return r_ ? items() : nullptr; }
inline Entry* ObjMap::end() noexcept { return begin() + size(); }
inline const Entry* ObjMap::begin() const noexcept { return r_ ? items() : nullptr; }
inline const Entry* ObjMap::end() const noexcept { return begin() + size(); }
inline std::span<Entry> ObjMap::entries() noexcept { return {begin(), size()}; }
inline std::span<const Entry> ObjMap::entries() const noexcept { return {begin(), size()}; }

template <class K, class V>
bool ObjMap::put(K&& k, V&& v) {
  std::string_view key(k);
  if (Value* old = get(key)) {
    *old = Value(std::forward<V>(v));
    return false;
  }
  putNew(std::forward<K>(k), std::forward<V>(v));
  return true;
}
template <class K, class V>
void ObjMap::putNew(K&& k, V&& v) {
  Name n{std::string_view(k)};
  Value x(std::forward<V>(v));
  appendRelocated(&n, &x);
}

// Constructors in the spirit of the node names.
inline Value Str(std::string_view s) { return Value::ofStr(s); }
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
  Box visitString(std::string_view s, int) override { return Box(Value::ofStr(s)); }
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
