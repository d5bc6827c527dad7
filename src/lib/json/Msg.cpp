/*
 * Holds a value tree in memory, walks it into a visitor, and supplies two visitors of its own: one
 * builds such a tree from events, the other writes MessagePack bytes to a stream. Walking,
 * comparing and destroying use explicit work lists rather than one call per level of nested
 * arrays. Copying is a walk into the builder, and writing is a walk into the writer. The writer
 * needs container lengths up front, because they stand before the members, and it gathers bytes in
 * a buffer that is emptied when the outermost value ends.
 */
#include "lib/json/Msg.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <sstream>

#include "lib/numbers/NumberParse.h"
#include "lib/visitor/CharUtils.h"
#include "lib/visitor/LinkedHashMap.h"

namespace mibra {

using vostel::core::ArrVisitor;
using vostel::core::ArrVisitorPtr;
using vostel::core::Box;
using vostel::core::ObjArrVisitor;
using vostel::core::ObjVisitor;
using vostel::core::ObjVisitorPtr;
using vostel::core::Visitor;

// Lets a Msg serve as a map key. Msg::hash and operator== must agree, so a change to one may need
// a matching change in the other.
struct MsgHash {
  std::size_t operator()(const Msg& m) const noexcept { return m.hash(); }
};
// Defined ahead of the special members below because deleting the map held by obj_ needs the
// complete type.
struct MsgMap {
  vostel::core::LinkedHashMap<Msg, Msg, MsgHash> map;
};

namespace {
// Lets entries() return a reference even for a value that has no map.
const std::vector<std::pair<Msg, Msg>> kNoEntries;
}

Msg::Msg() = default;
// The source keeps its kind_ but loses its payload. A moved-from Binary has a null bytes_, so it
// may be assigned to or destroyed but not visited.
Msg::Msg(Msg&& o) noexcept = default;

Msg Msg::boolean(bool b) {
  Msg m;
  m.kind_ = b ? Kind::True : Kind::False;
  return m;
}
Msg Msg::int32(std::int32_t v) {
  Msg m;
  m.kind_ = Kind::Int32;
  m.i_ = v;
  return m;
}
Msg Msg::int64(std::int64_t v) {
  Msg m;
  m.kind_ = Kind::Int64;
  m.i_ = v;
  return m;
}
Msg Msg::uint64(std::uint64_t v) {
  Msg m;
  m.kind_ = Kind::UInt64;
  // The bits are kept in the signed i_: 2^63 is stored as the smallest int64, and transform casts
  // it back.
  m.i_ = static_cast<std::int64_t>(v);
  return m;
}
Msg Msg::float32(float v) {
  Msg m;
  m.kind_ = Kind::Float32;
  m.f_ = v;
  return m;
}
Msg Msg::float64(double v) {
  Msg m;
  m.kind_ = Kind::Float64;
  m.d_ = v;
  return m;
}
Msg Msg::str(std::string v) {
  Msg m;
  m.kind_ = Kind::Str;
  m.s_ = std::move(v);
  return m;
}
Msg Msg::binary(Bytes v) {
  Msg m;
  m.kind_ = Kind::Binary;
  // A null pointer is replaced by an empty array, because transform dereferences bytes_ without a
  // check.
  m.bytes_ = v ? std::move(v) : std::make_shared<const std::vector<std::uint8_t>>();
  return m;
}
Msg Msg::ext(std::int8_t tag, Bytes data) {
  Msg m;
  m.kind_ = Kind::Ext;
  m.i_ = tag;
  m.bytes_ = data ? std::move(data) : std::make_shared<const std::vector<std::uint8_t>>();
  return m;
}
Msg Msg::arr(std::vector<Msg> items) {
  Msg m;
  m.kind_ = Kind::Arr;
  m.arr_ = std::move(items);
  return m;
}
Msg Msg::obj(std::vector<std::pair<Msg, Msg>> entries) {
  Msg m;
  m.kind_ = Kind::Obj;
  m.obj_ = std::make_unique<MsgMap>();
  for (auto& e : entries) m.obj_->map.put(std::move(e.first), std::move(e.second));
  return m;
}

const std::vector<std::pair<Msg, Msg>>& Msg::entries() const {
  return obj_ ? obj_->map.entries() : kNoEntries;
}
const Msg* Msg::get(const Msg& key) const { return obj_ ? obj_->map.get(key) : nullptr; }
void Msg::put(Msg k, Msg v) {
  if (!obj_) {
    kind_ = Kind::Obj;
    obj_ = std::make_unique<MsgMap>();
  }
  obj_->map.put(std::move(k), std::move(v));
}

namespace {
// Asks whether the value has members. An empty array or object counts as having none, as its
// destruction cannot nest.
bool hasContainers(const Msg& m) { return !m.items().empty() || !m.entries().empty(); }
}  // namespace

// Children that have members are moved onto the work list before their parent goes away. What
// stays in the parent is a leaf or an emptied shell, for which this destructor returns at its
// first line, so the depth of destructor calls does not grow with the depth of the tree.
Msg::~Msg() {
  if (!hasContainers(*this)) return;
  // Take nested containers apart without recursion.
  std::vector<Msg> work;
  // The move empties this object, so the member destructors that run after the body find nothing
  // nested.
  work.push_back(std::move(*this));
  while (!work.empty()) {
    Msg m = std::move(work.back());
    work.pop_back();
    for (auto& c : m.arr_) {
      if (hasContainers(c)) work.push_back(std::move(c));
    }
    m.arr_.clear();
    if (m.obj_) {
      for (auto& e : m.obj_->map.entries()) {
        if (hasContainers(e.first)) work.push_back(std::move(e.first));
        if (hasContainers(e.second)) work.push_back(std::move(e.second));
      }
      m.obj_.reset();
    }
  }
}

Msg& Msg::operator=(Msg&& o) noexcept {
  if (this != &o) {
    // The source may lie inside this value, for example when an array is replaced by one of its
    // own elements. Taking it out first keeps it alive while the destructor releases the old tree.
    // The value is then rebuilt in place by the move constructor, which is noexcept, so no
    // exception can leave a destroyed object behind.
    Msg tmp(std::move(o));
    this->~Msg();
    ::new (this) Msg(std::move(tmp));
  }
  return *this;
}

Msg::Msg(const Msg& o) {
  // Build the copy by pushing the original into the builder (iterative on both sides).
  Msg c = o.transform(MsgBuilder::instance()).take<Msg>();
  *this = std::move(c);
  // Byte arrays are shared, not copied, as the original holds them.
  if (o.kind_ == Kind::Binary || o.kind_ == Kind::Ext) bytes_ = o.bytes_;
}

Msg& Msg::operator=(const Msg& o) {
  // The copy is complete before the old value is touched, so a copy that throws leaves this value
  // as it was.
  if (this != &o) *this = Msg(o);
  return *this;
}

// Pairs still to be compared wait in a list. Kinds must match first, so Int32(1) and Int64(1)
// differ.
bool Msg::operator==(const Msg& other) const {
  std::vector<std::pair<const Msg*, const Msg*>> work{{this, &other}};
  while (!work.empty()) {
    auto [a, b] = work.back();
    work.pop_back();
    // The same node counts as equal without a look at its content, so a NaN equals itself here
    // while two separate NaN nodes do not.
    if (a == b) continue;
    if (a->kind_ != b->kind_) return false;
    switch (a->kind_) {
      case Kind::Int32:
      case Kind::Int64:
      case Kind::UInt64:
        if (a->i_ != b->i_) return false;
        break;
      case Kind::Float32:
        if (!(a->f_ == b->f_)) return false;
        break;
      case Kind::Float64:
        if (!(a->d_ == b->d_)) return false;
        break;
      case Kind::Str:
        if (a->s_ != b->s_) return false;
        break;
      case Kind::Binary:
        // Compares the pointers, not the contents: two Binary values are equal when they share one
        // array. That is why hash() uses the address.
        if (a->bytes_ != b->bytes_) return false;
        break;
      case Kind::Ext:
        if (a->i_ != b->i_ || a->bytes_ != b->bytes_) return false;
        break;
      case Kind::Arr:
        if (a->arr_.size() != b->arr_.size()) return false;
        for (std::size_t i = 0; i < a->arr_.size(); ++i)
          work.emplace_back(&a->arr_[i], &b->arr_[i]);
        break;
      case Kind::Obj: {
        const auto& ea = a->entries();
        // With equal sizes and distinct keys, finding the keys of a in b is enough, so the order
        // of entries does not matter.
        if (ea.size() != b->entries().size()) return false;
        for (const auto& e : ea) {
          const Msg* bv = b->get(e.first);
          if (!bv) return false;
          work.emplace_back(&e.second, bv);
        }
        break;
      }
      default:
        break;
    }
  }
  return true;
}

std::size_t Msg::hash() const noexcept {
  std::size_t h = static_cast<std::size_t>(kind_) * 0x9E3779B97F4A7C15ULL;
  switch (kind_) {
    case Kind::Int32:
    case Kind::Int64:
    case Kind::UInt64:
      return h ^ std::hash<std::int64_t>{}(i_);
    case Kind::Float32:
      // 0.0 and -0.0 compare equal, so they must hash alike.
      return h ^ std::hash<float>{}(f_ == 0 ? 0.0f : f_);
    case Kind::Float64:
      return h ^ std::hash<double>{}(d_ == 0 ? 0.0 : d_);
    case Kind::Str:
      return h ^ std::hash<std::string>{}(s_);
    case Kind::Binary:
    case Kind::Ext:
      return h ^ std::hash<const void*>{}(bytes_.get());
    case Kind::Arr:
      // Containers hash by kind and size alone, which equal containers share. Keys such as [1] and
      // [2] therefore get the same hash and are told apart by operator==.
      return h ^ arr_.size();
    case Kind::Obj:
      return h ^ entries().size();
    default:
      return h;
  }
}

// Keeps a stack of open containers instead of recursing. For [1, {"a": 2}] the array opens, 1 is
// delivered and pos becomes 1. The object then opens above it, takes "a" as key and 2 as value,
// and ends; its result is delivered to the array as the second element. The array's visitEnd gives
// the return value.
Box Msg::transform(Visitor& v) const {
  auto scalar = [](const Msg& x, Visitor& vis) -> Box {
    switch (x.kind_) {
      case Kind::Null:
        return vis.visitNull(-1);
      case Kind::True:
        return vis.visitTrue(-1);
      case Kind::False:
        return vis.visitFalse(-1);
      case Kind::Int32:
        return vis.visitInt32(static_cast<std::int32_t>(x.i_), -1);
      case Kind::Int64:
        return vis.visitInt64(x.i_, -1);
      case Kind::UInt64:
        return vis.visitUInt64(static_cast<std::uint64_t>(x.i_), -1);
      case Kind::Float32:
        return vis.visitFloat32(x.f_, -1);
      case Kind::Float64:
        return vis.visitFloat64(x.d_, -1);
      case Kind::Str:
        return vis.visitString(x.s_, -1);
      case Kind::Binary:
        return vis.visitBinary(x.bytes_->data(), 0, static_cast<int>(x.bytes_->size()), -1);
      case Kind::Ext:
        return vis.visitExt(static_cast<std::int8_t>(x.i_), x.bytes_->data(), 0,
                            static_cast<int>(x.bytes_->size()), -1);
      default:
        return Box();
    }
  };
  auto isContainer = [](const Msg& x) { return x.kind_ == Kind::Arr || x.kind_ == Kind::Obj; };
  if (!isContainer(*this)) return scalar(*this, v);
  // A key may itself be a container, so a frame tracks whether its next step pushes the key
  // or the value of the current entry.
  struct Frame {
    const Msg* node;
    std::size_t pos;
    bool keyDone;
    std::unique_ptr<ObjArrVisitor> ctx;
  };
  std::vector<Frame> stack;
  auto open = [&](const Msg& x, Visitor& vis) {
    std::unique_ptr<ObjArrVisitor> ctx;
    if (x.kind_ == Kind::Arr) {
      // Ownership passes to the base pointer type, so that one Frame can hold either kind of
      // visitor.
      ctx.reset(vis.visitArray(static_cast<int>(x.arr_.size()), -1).release());
    } else {
      ctx.reset(vis.visitObject(static_cast<int>(x.entries().size()), true, -1).release());
    }
    stack.push_back(Frame{&x, 0, false, std::move(ctx)});
  };
  // Delivers a finished result to the frame on top (as key or value).
  auto deliver = [&](Box r) {
    Frame& p = stack.back();
    if (p.node->kind_ == Kind::Obj && !p.keyDone) {
      static_cast<ObjVisitor&>(*p.ctx).visitKeyValue(std::move(r));
      p.keyDone = true;
    } else {
      p.ctx->visitValue(std::move(r), -1);
      p.keyDone = false;
      ++p.pos;
    }
  };
  open(*this, v);
  for (;;) {
    Frame& f = stack.back();
    const Msg* next = nullptr;
    Visitor* target = nullptr;
    if (f.node->kind_ == Kind::Arr) {
      if (f.pos < f.node->arr_.size()) {
        next = &f.node->arr_[f.pos];
        target = &f.ctx->subVisitor();
      }
    } else if (f.pos < f.node->entries().size()) {
      const auto& e = f.node->entries()[f.pos];
      if (!f.keyDone) {
        next = &e.first;
        // Called once per entry, because keyDone turns true as soon as the key's result is
        // delivered.
        target = &static_cast<ObjVisitor&>(*f.ctx).visitKey(-1);
      } else {
        next = &e.second;
        target = &f.ctx->subVisitor();
      }
    }
    if (!next) {
      Box r = f.ctx->visitEnd(-1);
      stack.pop_back();
      if (stack.empty()) return r;
      deliver(std::move(r));
      continue;
    }
    if (isContainer(*next)) {
      // Opening may reallocate the stack, so f must not be used after this; the loop fetches it
      // anew.
      open(*next, *target);
      continue;
    }
    deliver(scalar(*next, *target));
  }
}

void Msg::writeBytesTo(std::ostream& out) const {
  MsgPackWriter w(out);
  transform(w);
}

// Byte arrays print as the address of their buffer, not as their contents, so the text may differ
// between runs.
std::string Msg::toString() const {
  std::ostringstream o;
  switch (kind_) {
    case Kind::Null:
      return "Null";
    case Kind::True:
      return "True";
    case Kind::False:
      return "False";
    case Kind::Int32:
      return "Int32(" + std::to_string(i_) + ")";
    case Kind::Int64:
      return "Int64(" + std::to_string(i_) + ")";
    case Kind::UInt64:
      return "UInt64(" + std::to_string(i_) + ")";
    case Kind::Float32:
      return "Float32(" + vostel::core::floatText(f_) + ")";
    case Kind::Float64:
      return "Float64(" + vostel::core::floatText(d_) + ")";
    case Kind::Str:
      return "Str(" + s_ + ")";
    case Kind::Binary:
      o << "Binary([B@" << std::hex << reinterpret_cast<std::uintptr_t>(bytes_.get()) << ")";
      return o.str();
    case Kind::Ext:
      o << "Ext(" << i_ << ",[B@" << std::hex << reinterpret_cast<std::uintptr_t>(bytes_.get())
        << ")";
      return o.str();
    case Kind::Arr: {
      std::string s = "Arr(ArrayBuffer(";
      for (std::size_t i = 0; i < arr_.size(); ++i) s += (i ? ", " : "") + arr_[i].toString();
      return s + "))";
    }
    case Kind::Obj: {
      std::string s = "Obj(Map(";
      bool first = true;
      for (const auto& e : entries()) {
        s += (first ? "" : ", ") + e.first.toString() + " -> " + e.second.toString();
        first = false;
      }
      return s + "))";
    }
  }
  return "";
}

// ---- building ----

namespace {

// A fresh copy of the range, so that later changes to the producer's bytes do not reach the
// value; an empty or negative range gives no bytes.
Bytes copyRange(const std::uint8_t* bytes, int offset, int len) {
  if (!bytes || offset < 0 || len <= 0) return std::make_shared<const std::vector<std::uint8_t>>();
  return std::make_shared<const std::vector<std::uint8_t>>(bytes + offset, bytes + offset + len);
}

// Gathers the elements of one array. Nested values can share the single MsgBuilder because the
// members gathered so far are kept here, not there.
class ArrBuilder final : public ArrVisitor {
 public:
  Visitor& subVisitor() override { return MsgBuilder::instance(); }
  void visitValue(Box v, int) override { items_.push_back(v.take<Msg>()); }
  Box visitEnd(int) override { return Box(Msg::arr(std::move(items_))); }

 private:
  std::vector<Msg> items_;
};

class ObjBuilder final : public ObjVisitor {
 public:
  // Starting from an empty object gives the result the kind Obj even if no entry arrives.
  ObjBuilder() : map_(Msg::obj({})) {}
  Visitor& subVisitor() override { return MsgBuilder::instance(); }
  Visitor& visitKey(int) override { return MsgBuilder::instance(); }
  void visitKeyValue(Box k) override { key_ = k.take<Msg>(); }
  // The key waits in key_ from visitKeyValue until its value arrives, so the two calls must
  // alternate.
  void visitValue(Box v, int) override { map_.put(key_, v.take<Msg>()); }
  Box visitEnd(int) override { return Box(std::move(map_)); }

 private:
  Msg map_;
  Msg key_;
};

}  // namespace

MsgBuilder& MsgBuilder::instance() {
  static MsgBuilder b;
  return b;
}
// The announced length is ignored, so a producer may pass -1 here, which MsgPackWriter refuses.
ArrVisitorPtr MsgBuilder::visitArray(int, int) { return std::make_unique<ArrBuilder>(); }
ObjVisitorPtr MsgBuilder::visitObject(int, bool, int) { return std::make_unique<ObjBuilder>(); }
Box MsgBuilder::visitBinary(const std::uint8_t* bytes, int offset, int len, int) {
  return Box(Msg::binary(copyRange(bytes, offset, len)));
}
Box MsgBuilder::visitExt(std::int8_t tag, const std::uint8_t* bytes, int offset, int len, int) {
  return Box(Msg::ext(tag, copyRange(bytes, offset, len)));
}

namespace {
// The text must be a JSON number or one of three names; other text throws.
double msgNumber(std::string_view s) {
  if (tarvo::isJsonNumber(s)) return tarvo::parseJsonDouble(s);
  if (s == "NaN") return std::nan("");
  if (s == "Infinity") return INFINITY;
  if (s == "-Infinity") return -INFINITY;
  throw vostel::core::NumberFormatException("For input string: \"" + std::string(s) + "\"");
}
}  // namespace

Box MsgBuilder::visitFloat64String(std::string_view s, int) {
  return Box(Msg::float64(msgNumber(s)));
}

// ---- writing ----

namespace {

// The header already holds the announced length; a container that ends with another count
// would leave corrupt bytes behind, so it fails instead.
[[noreturn]] void miscount(const char* what, int declared, int got) {
  throw zarn::base::RequirementFailed(std::string("mibra ") + what + " announced " +
                                      std::to_string(declared) + " but got " + std::to_string(got));
}

// A container's writer checks at its end that it got as many members as it announced.
template <class Base>
class CountedWriter : public Base {
 public:
  CountedWriter(MsgPackWriter& w, int length, const char* what)
      : w_(w), length_(length), what_(what) {}
  Visitor& subVisitor() override { return w_; }
  // The member's bytes have already reached the buffer through w_, so this call just counts. Keys
  // of an object are not counted: {"a": 1} announces 1 and counts 1.
  void visitValue(Box, int) override { ++count_; }
  Box visitEnd(int) override {
    if (count_ != length_) miscount(what_, length_, count_);
    w_.endContainer();
    return Box();
  }

 protected:
  MsgPackWriter& w_;

 private:
  int length_;
  const char* what_;
  int count_ = 0;
};

class ArrWriter final : public CountedWriter<ArrVisitor> {
 public:
  ArrWriter(MsgPackWriter& w, int length) : CountedWriter(w, length, "array") {}
};

class ObjWriter final : public CountedWriter<ObjVisitor> {
 public:
  ObjWriter(MsgPackWriter& w, int length) : CountedWriter(w, length, "object") {}
  Visitor& visitKey(int) override { return w_; }
  void visitKeyValue(Box) override {}
};

}  // namespace

void MsgPackWriter::flush() {
  // At depth 0 bytes go out at once. Inside a container they are held until more than 1000 have
  // gathered: a buffer of 1000 bytes stays, one of 1001 is written.
  if (buf_.size() > (depth_ == 0 ? 0u : 1000u)) {
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }
}

void MsgPackWriter::header(std::uint8_t type, std::uint64_t v, int bytes) {
  buf_.push_back(static_cast<char>(type));
  // The most significant byte goes first, as MessagePack requires: header(0xd1, 300, 2) appends d1
  // 01 2c.
  for (int k = bytes - 1; k >= 0; --k) buf_.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

void MsgPackWriter::endContainer() {
  // The depth must drop before the flush, so that the end of the outermost container sends out
  // what is left in the buffer.
  --depth_;
  flush();
}

ArrVisitorPtr MsgPackWriter::visitArray(int length, int) {
  zarn::base::require(length != -1, "Length of mibra array must be known up front");
  ++depth_;
  // Three elements give the single byte 93, sixteen give dc 00 10.
  auto n = static_cast<std::uint32_t>(length);
  if (n < 16) {
    buf_.push_back(static_cast<char>(0x90 + n));
  } else if (n < 65536) {
    header(0xdc, n, 2);
  } else {
    header(0xdd, n, 4);
  }
  return std::make_unique<ArrWriter>(*this, length);
}

ObjVisitorPtr MsgPackWriter::visitObject(int length, bool, int) {
  zarn::base::require(length != -1, "Length of mibra object must be known up front");
  ++depth_;
  // The length counts key-value pairs, so two entries give the single byte 82.
  auto n = static_cast<std::uint32_t>(length);
  if (n < 16) {
    buf_.push_back(static_cast<char>(0x80 + n));
  } else if (n < 65536) {
    header(0xde, n, 2);
  } else {
    header(0xdf, n, 4);
  }
  return std::make_unique<ObjWriter>(*this, length);
}

Box MsgPackWriter::visitNull(int) {
  buf_.push_back(static_cast<char>(0xc0));
  flush();
  return Box();
}
Box MsgPackWriter::visitFalse(int) {
  buf_.push_back(static_cast<char>(0xc2));
  flush();
  return Box();
}
Box MsgPackWriter::visitTrue(int) {
  buf_.push_back(static_cast<char>(0xc3));
  flush();
  return Box();
}

// Picks the form by range. Values from 0 to 127 are a single byte; 200 becomes cc c8, 300 becomes
// d1 01 2c, and 40000 becomes cd 9c 40, since the signed 16-bit form ends at 32767.
Box MsgPackWriter::visitInt32(std::int32_t i, int) {
  if (i >= 0) {
    if (i <= 127) {
      buf_.push_back(static_cast<char>(i));
    } else if (i <= 255) {
      header(0xcc, static_cast<std::uint64_t>(i), 1);
    } else if (i <= 32767) {
      header(0xd1, static_cast<std::uint64_t>(i), 2);
    } else if (i <= 65535) {
      header(0xcd, static_cast<std::uint64_t>(i), 2);
    } else {
      header(0xd2, static_cast<std::uint64_t>(i), 4);
    }
  } else {
    // Widening with the sign keeps the low bytes in two's complement for the widths below: -5
    // becomes fb, -100 becomes d0 9c and -1000 becomes d1 fc 18.
    auto u = static_cast<std::uint64_t>(static_cast<std::int64_t>(i));
    if (i >= -32) {
      buf_.push_back(static_cast<char>(u & 0xFF));
    } else if (i >= -128) {
      header(0xd0, u, 1);
    } else if (i >= -32768) {
      header(0xd1, u, 2);
    } else {
      header(0xd2, u, 4);
    }
  }
  flush();
  return Box();
}

Box MsgPackWriter::visitInt64(std::int64_t i, int index) {
  if (i >= INT32_MIN && i <= INT32_MAX) return visitInt32(static_cast<std::int32_t>(i), index);
  // Values from 2^31 to 2^32 - 1 fit the unsigned 32-bit form: 3000000000 takes five bytes, ce b2
  // d0 5e 00, instead of nine.
  if (i >= 2147483648LL && i < 4294967296LL) {
    header(0xce, static_cast<std::uint64_t>(i), 4);
  } else {
    header(0xd3, static_cast<std::uint64_t>(i), 8);
  }
  flush();
  return Box();
}

Box MsgPackWriter::visitUInt64(std::uint64_t i, int index) {
  // Below 2^63 the value fits int64 and shares its shorter forms, so 5 takes one byte here too.
  if (i < (1ULL << 63)) return visitInt64(static_cast<std::int64_t>(i), index);
  header(0xcf, i, 8);
  flush();
  return Box();
}

Box MsgPackWriter::visitFloat32(float d, int) {
  // NaN has many bit patterns; writing one fixed pattern makes the output the same for them.
  std::uint32_t bits = std::isnan(d) ? 0x7fc00000u : std::bit_cast<std::uint32_t>(d);
  header(0xca, bits, 4);
  flush();
  return Box();
}

Box MsgPackWriter::visitFloat64(double d, int) {
  std::uint64_t bits = std::isnan(d) ? 0x7ff8000000000000ULL : std::bit_cast<std::uint64_t>(d);
  header(0xcb, bits, 8);
  flush();
  return Box();
}

Box MsgPackWriter::visitFloat64String(std::string_view s, int index) {
  return visitFloat64(msgNumber(s), index);
}

Box MsgPackWriter::visitChar(char16_t c, int) {
  // A character is written as an unsigned 16-bit integer: 'A' gives cd 00 41, which a reader sees
  // as a number.
  header(0xcd, c, 2);
  flush();
  return Box();
}

Box MsgPackWriter::visitString(std::string_view s, int) {
  // Well-formed UTF-8: an unpaired surrogate becomes "?".
  std::string utf8;
  utf8.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    std::uint32_t cp = vostel::core::decodeWtf8(s, i);
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      utf8.push_back('?');
    } else {
      utf8.append(s.substr(start, i - start));
    }
  }
  // The length is taken from utf8, not from s, because a replaced surrogate shrinks to the one
  // byte of "?".
  auto n = static_cast<std::uint32_t>(utf8.size());
  if (n < 32) {
    buf_.push_back(static_cast<char>(0xa0 + n));
  } else if (n < 256) {
    header(0xd9, n, 1);
  } else if (n < 65536) {
    header(0xda, n, 2);
  } else {
    header(0xdb, n, 4);
  }
  buf_.append(utf8);
  flush();
  return Box();
}

Box MsgPackWriter::visitBinary(const std::uint8_t* bytes, int offset, int len, int) {
  // The length form depends on size alone: 200 bytes start with c4 c8, 300 with c5 01 2c.
  auto n = static_cast<std::uint32_t>(len);
  if (n < 256) {
    header(0xc4, n, 1);
  } else if (n < 65536) {
    header(0xc5, n, 2);
  } else {
    header(0xc6, n, 4);
  }
  buf_.append(reinterpret_cast<const char*>(bytes) + offset, n);
  flush();
  return Box();
}

Box MsgPackWriter::visitExt(std::int8_t tag, const std::uint8_t* bytes, int offset, int len, int) {
  auto n = static_cast<std::uint32_t>(len);
  // Lengths 1, 2, 4, 8 and 16 have type bytes of their own that imply the length. Others write it
  // out: three bytes of data start with c7 03, and empty data with c7 00. The tag follows in both
  // forms.
  switch (n) {
    case 1:
      buf_.push_back(static_cast<char>(0xd4));
      break;
    case 2:
      buf_.push_back(static_cast<char>(0xd5));
      break;
    case 4:
      buf_.push_back(static_cast<char>(0xd6));
      break;
    case 8:
      buf_.push_back(static_cast<char>(0xd7));
      break;
    case 16:
      buf_.push_back(static_cast<char>(0xd8));
      break;
    default:
      if (n < 256) {
        header(0xc7, n, 1);
      } else if (n < 65536) {
        header(0xc8, n, 2);
      } else {
        header(0xc9, n, 4);
      }
  }
  buf_.push_back(static_cast<char>(tag));
  buf_.append(reinterpret_cast<const char*>(bytes) + offset, n);
  flush();
  return Box();
}

}  // namespace mibra
