/*
 * Records visitor events as a tree of values, which can later be replayed into another visitor or
 * have its object members sorted. The builder turns each scalar event into a boxed value, and its
 * collectors gather those boxes until visitEnd wraps them into an array or object. Replay then
 * issues the same kinds of events with the recorded indexes. Freeing, replaying and sorting walk
 * nested values with explicit work lists instead of recursion, so deep input does not use up the
 * call stack. Binary payloads are held by pointer only, so their buffers must outlive the tree.
 */
#include "lib/visitor/BufferedValue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "lib/base/Utf.h"
#include "lib/visitor/CharUtils.h"

namespace vostel::core {

using K = BufferedValue::Kind;

BufferedValue BufferedValue::str(std::string text, int index) {
  BufferedValue v(K::Str, index);
  v.s = std::move(text);
  return v;
}

namespace {

bool isContainer(const BufferedValue& v) { return v.kind == K::Arr || v.kind == K::Obj; }

// Detaches nested containers onto a work list so that nothing is freed recursively.
void dismantle(BufferedValue& root) {
  // Each round takes one value, moves its container children onto the list and frees the rest. By
  // the time v is destroyed its arr and obj are null, so its destructor finds nothing to dismantle
  // and does not start this function again.
  std::vector<BufferedValue> work;
  work.push_back(std::move(root));
  while (!work.empty()) {
    BufferedValue v = std::move(work.back());
    work.pop_back();
    if (v.arr) {
      for (auto& e : *v.arr) {
        if (e.arr || e.obj) work.push_back(std::move(e));
      }
      v.arr.reset();
    }
    if (v.obj) {
      for (auto& m : *v.obj) {
        if (m.first.arr || m.first.obj) work.push_back(std::move(m.first));
        if (m.second.arr || m.second.obj) work.push_back(std::move(m.second));
      }
      v.obj.reset();
    }
  }
}

}  // namespace

BufferedValue& BufferedValue::operator=(BufferedValue&& o) noexcept {
  if (this != &o) {
    // The source may sit inside this value's own tree, as when a value is replaced by one of its
    // elements. Taking its content into tmp first keeps that content alive while the old tree is
    // dismantled.
    BufferedValue tmp(std::move(o));
    if (arr || obj) dismantle(*this);
    kind = tmp.kind;
    index = tmp.index;
    s = std::move(tmp.s);
    decIndex = tmp.decIndex;
    expIndex = tmp.expIndex;
    d = tmp.d;
    f = tmp.f;
    i = tmp.i;
    jsonableKeys = tmp.jsonableKeys;
    bytes = tmp.bytes;
    offset = tmp.offset;
    len = tmp.len;
    arr = std::move(tmp.arr);
    obj = std::move(tmp.obj);
  }
  return *this;
}

BufferedValue::~BufferedValue() {
  // An array of scalars needs no work list, since freeing its elements goes no deeper. A non-empty
  // object is dismantled without looking at its members.
  if ((arr && std::any_of(arr->begin(), arr->end(), [](auto& e) { return e.arr || e.obj; })) ||
      (obj && !obj->empty())) {
    dismantle(*this);
  }
}

// ---- recording ----

namespace {

// Collects the elements of one array. The builder's visit methods keep nothing between events, so
// the shared instance can serve as the visitor of elements at any depth.
class ArrCollector final : public ArrVisitor {
 public:
  explicit ArrCollector(int index) : index_(index) {}
  Visitor& subVisitor() override { return BufferedBuilder::instance(); }
  // A null element arrives as a value of kind Null, not as an empty box, so it keeps its place in
  // the array. An empty box would make take throw.
  void visitValue(Box v, int) override { items_.push_back(v.take<BufferedValue>()); }
  Box visitEnd(int) override {
    BufferedValue r(K::Arr, index_);
    r.arr = std::make_unique<std::vector<BufferedValue>>(std::move(items_));
    return Box(std::move(r));
  }

 private:
  int index_;
  std::vector<BufferedValue> items_;
};

// Collects the members of one object. A key goes into key_ through visitKeyValue, or through
// setPendingKey before the first event, and the next visitValue joins it with its value. Duplicate
// keys are kept as separate members in order of arrival.
class ObjCollector final : public ObjVisitor {
 public:
  ObjCollector(int index, bool jsonableKeys) : index_(index), jsonableKeys_(jsonableKeys) {}
  void setPendingKey(BufferedValue k) { key_ = std::move(k); }
  Visitor& subVisitor() override { return BufferedBuilder::instance(); }
  Visitor& visitKey(int) override { return BufferedBuilder::instance(); }
  void visitKeyValue(Box k) override { key_ = k.take<BufferedValue>(); }
  void visitValue(Box v, int) override {
    BufferedValue k(key_.kind, key_.index);
    // The pending key stays until the next key arrives; each member gets its own copy of it.
    k.s = key_.s;
    k.decIndex = key_.decIndex;
    k.expIndex = key_.expIndex;
    k.d = key_.d;
    k.f = key_.f;
    k.i = key_.i;
    k.bytes = key_.bytes;
    k.offset = key_.offset;
    k.len = key_.len;
    // The field-by-field copy leaves out arr and obj, so a container key is handed over whole.
    // Unlike a scalar key it can therefore serve one member only.
    if (isContainer(key_)) {
      k = std::move(key_);
    }
    members_.emplace_back(std::move(k), v.take<BufferedValue>());
  }
  Box visitEnd(int) override {
    BufferedValue r(K::Obj, index_);
    r.jsonableKeys = jsonableKeys_;
    r.obj = std::make_unique<std::vector<BufferedValue::Member>>(std::move(members_));
    return Box(std::move(r));
  }

 private:
  int index_;
  bool jsonableKeys_;
  BufferedValue key_;
  std::vector<BufferedValue::Member> members_;
};

}  // namespace

BufferedBuilder& BufferedBuilder::instance() {
  static BufferedBuilder b;
  return b;
}

// Starts an object whose first key is already known: the caller can go straight to the value,
// without visitKey and visitKeyValue.
ObjVisitorPtr BufferedBuilder::objectCollector(int index, bool jsonableKeys,
                                               BufferedValue pendingKey) {
  auto c = std::make_unique<ObjCollector>(index, jsonableKeys);
  c->setPendingKey(std::move(pendingKey));
  return c;
}

// The announced length is ignored. The array gets as many elements as visitValue delivered, so a
// wrong count does no harm here.
ArrVisitorPtr BufferedBuilder::visitArray(int, int index) {
  return std::make_unique<ArrCollector>(index);
}
ObjVisitorPtr BufferedBuilder::visitObject(int, bool jsonableKeys, int index) {
  return std::make_unique<ObjCollector>(index, jsonableKeys);
}
Box BufferedBuilder::visitBinary(const std::uint8_t* bytes, int offset, int len, int index) {
  BufferedValue v(K::Binary, index);
  // The bytes are not copied: the buffer must stay alive and unchanged until the value has been
  // replayed or used for a sort key.
  v.bytes = bytes;
  v.offset = offset;
  v.len = len;
  return Box(std::move(v));
}
Box BufferedBuilder::visitChar(char16_t c, int index) {
  BufferedValue v(K::Char, index);
  v.i = c;
  return Box(std::move(v));
}
Box BufferedBuilder::visitExt(std::int8_t tag, const std::uint8_t* bytes, int offset, int len,
                              int index) {
  BufferedValue v(K::Ext, index);
  v.i = tag;
  v.bytes = bytes;
  v.offset = offset;
  v.len = len;
  return Box(std::move(v));
}
Box BufferedBuilder::visitFalse(int index) { return Box(BufferedValue(K::False, index)); }
Box BufferedBuilder::visitTrue(int index) { return Box(BufferedValue(K::True, index)); }
Box BufferedBuilder::visitNull(int index) { return Box(BufferedValue(K::Null, index)); }
Box BufferedBuilder::visitFloat32(float d, int index) {
  BufferedValue v(K::Float32, index);
  v.f = d;
  return Box(std::move(v));
}
Box BufferedBuilder::visitFloat64(double d, int index) {
  BufferedValue v(K::NumRaw, index);
  v.d = d;
  return Box(std::move(v));
}
Box BufferedBuilder::visitFloat64String(std::string_view s, int index) {
  BufferedValue v(K::Float64String, index);
  v.s = std::string(s);
  return Box(std::move(v));
}
Box BufferedBuilder::visitFloat64StringParts(std::string_view s, int decIndex, int expIndex,
                                             int index) {
  // The number stays text, with the positions of its point and exponent, so replay passes on the
  // digits as they came: 1.50 is not shortened to 1.5 and long numbers are not rounded.
  BufferedValue v(K::Num, index);
  v.s = std::string(s);
  v.decIndex = decIndex;
  v.expIndex = expIndex;
  return Box(std::move(v));
}
Box BufferedBuilder::visitInt32(std::int32_t i, int index) {
  BufferedValue v(K::Int32, index);
  v.i = i;
  return Box(std::move(v));
}
Box BufferedBuilder::visitInt64(std::int64_t i, int index) {
  BufferedValue v(K::Int64, index);
  v.i = i;
  return Box(std::move(v));
}
Box BufferedBuilder::visitUInt64(std::uint64_t i, int index) {
  BufferedValue v(K::UInt64, index);
  // The bits are kept in the signed field: 2^64 - 1 is stored as -1, and the cast back during
  // replay restores it.
  v.i = static_cast<std::int64_t>(i);
  return Box(std::move(v));
}
Box BufferedBuilder::visitString(std::string_view s, int index) {
  return Box(BufferedValue::str(std::string(s), index));
}

// ---- replay ----

namespace {

// Sends one scalar as the event it was recorded from, casting i back to the width of its kind.
// Containers would fall to the default and give an empty box, so transform handles them before
// calling this.
Box replayScalar(const BufferedValue& x, Visitor& v) {
  switch (x.kind) {
    case K::Null:
      return v.visitNull(x.index);
    case K::True:
      return v.visitTrue(x.index);
    case K::False:
      return v.visitFalse(x.index);
    case K::Str:
      return v.visitString(x.s, x.index);
    case K::Num:
      return v.visitFloat64StringParts(x.s, x.decIndex, x.expIndex, x.index);
    case K::NumRaw:
      return v.visitFloat64(x.d, x.index);
    case K::Float32:
      return v.visitFloat32(x.f, x.index);
    case K::Float64String:
      return v.visitFloat64String(x.s, x.index);
    case K::Int32:
      return v.visitInt32(static_cast<std::int32_t>(x.i), x.index);
    case K::Int64:
      return v.visitInt64(x.i, x.index);
    case K::UInt64:
      return v.visitUInt64(static_cast<std::uint64_t>(x.i), x.index);
    case K::Char:
      return v.visitChar(static_cast<char16_t>(x.i), x.index);
    case K::Binary:
      return v.visitBinary(x.bytes, x.offset, x.len, x.index);
    case K::Ext:
      return v.visitExt(static_cast<std::int8_t>(x.i), x.bytes, x.offset, x.len, x.index);
    default:
      return Box();
  }
}

}  // namespace

Box BufferedValue::transform(Visitor& v) const {
  if (!isContainer(*this)) return withAbortAt(index, [&] { return replayScalar(*this, v); });
  // One open container: pos is the child being replayed and moves on only after that child's
  // result has been delivered. The node pointers lead into this tree, so it must not change during
  // a replay.
  struct Frame {
    const BufferedValue* node;
    std::size_t pos;
    std::unique_ptr<ObjArrVisitor> ctx;
  };
  std::vector<Frame> stack;
  auto open = [&](const BufferedValue& x, Visitor& vis) {
    std::unique_ptr<ObjArrVisitor> ctx;
    withAbortAt(x.index, [&] {
      if (x.kind == K::Arr) {
        ctx.reset(vis.visitArray(static_cast<int>(x.arr->size()), x.index).release());
      } else {
        ctx.reset(
            vis.visitObject(static_cast<int>(x.obj->size()), x.jsonableKeys, x.index).release());
      }
    });
    stack.push_back(Frame{&x, 0, std::move(ctx)});
  };
  open(*this, v);
  // For {"a":[1]} the object is opened, the key "a" is sent and the array opened on top of it. The
  // 1 goes to the array's visitor, the array ends, its result goes to the object's visitValue, and
  // the object's pos becomes 1. Then the object ends and its result is returned.
  for (;;) {
    Frame& f = stack.back();
    const BufferedValue* child = nullptr;
    if (f.node->kind == K::Arr) {
      if (f.pos < f.node->arr->size()) child = &(*f.node->arr)[f.pos];
    } else if (f.pos < f.node->obj->size()) {
      const auto& m = (*f.node->obj)[f.pos];
      // The cast holds because the frame of an Obj node got its ctx from visitObject.
      auto& o = static_cast<ObjVisitor&>(*f.ctx);
      Visitor& kv =
          withAbortAt(f.node->index, [&]() -> Visitor& { return o.visitKey(f.node->index); });
      // Keys are replayed by a nested call, so only a container used as a key adds call depth.
      Box k = m.first.transform(kv);
      // The key is delivered before subVisitor is called below, so that a visitor can choose the
      // value's visitor by the key.
      withAbortAt(f.node->index, [&] { o.visitKeyValue(std::move(k)); });
      child = &m.second;
    }
    if (!child) {
      // The node is copied out of the frame because pop_back destroys what f refers to.
      const BufferedValue* node = f.node;
      Box r = withAbortAt(node->index, [&] { return f.ctx->visitEnd(node->index); });
      stack.pop_back();
      if (stack.empty()) return r;
      Frame& p = stack.back();
      withAbortAt(node->index, [&] { p.ctx->visitValue(std::move(r), node->index); });
      // The parent's position was left on this child when the child was opened, so it moves on
      // here.
      ++p.pos;
      continue;
    }
    Visitor& sub = withAbortAt(child->index, [&]() -> Visitor& { return f.ctx->subVisitor(); });
    if (isContainer(*child)) {
      // Opening pushes a frame and may reallocate the stack, which leaves f dangling, so the loop
      // starts again and fetches it anew.
      open(*child, sub);
      continue;
    }
    Box r = withAbortAt(child->index, [&] { return replayScalar(*child, sub); });
    withAbortAt(child->index, [&] { f.ctx->visitValue(std::move(r), child->index); });
    ++f.pos;
  }
}

// ---- sort keys ----

namespace {

// The payload of a Binary or Ext as UTF-8 text, each malformed sequence as U+FFFD.
void appendPayloadText(std::string& out, const BufferedValue& x) {
  // A negative offset would point before the buffer and a negative length would become a huge
  // size_t, so both are refused before the view is made.
  if (x.offset < 0 || x.len < 0) {
    throw zarn::base::IndexOutOfBounds("Range [" + std::to_string(x.offset) + ", " +
                                       std::to_string(x.offset) + " + " + std::to_string(x.len) +
                                       ") out of bounds");
  }
  std::string_view payload(reinterpret_cast<const char*>(x.bytes) + x.offset,
                           static_cast<std::size_t>(x.len));
  std::size_t k = 0;
  while (k < payload.size()) zarn::base::appendUtf8(out, zarn::base::decodeUtf8(payload, k));
}

}  // namespace

// Builds the text that members are ordered by when their keys are not all numbers of one kind.
// Scalar texts are joined without separators, so [1,[2,3]] gives "123", the same as the string
// "123". Different values can thus share a key.
std::string BufferedValue::sortKey() const {
  std::string out;
  std::vector<const BufferedValue*> work{this};
  while (!work.empty()) {
    const BufferedValue* x = work.back();
    work.pop_back();
    switch (x->kind) {
      case K::Null:
        out += "null";
        break;
      case K::True:
        out += "true";
        break;
      case K::False:
        out += "false";
        break;
      case K::Str:
      case K::Num:
      case K::Float64String:
        out += x->s;
        break;
      case K::Char:
        // A Char may hold a lone surrogate half, which WTF-8 can encode and strict UTF-8 cannot.
        appendWtf8(out, static_cast<std::uint32_t>(x->i));
        break;
      case K::Int32:
      case K::Int64:
      case K::UInt64:
        out += std::to_string(x->i);
        break;
      case K::NumRaw:
        out += floatText(x->d);
        break;
      case K::Float32:
        out += floatText(x->f);
        break;
      case K::Binary:
        appendPayloadText(out, *x);
        break;
      case K::Ext:
        out += std::to_string(x->i);
        appendPayloadText(out, *x);
        break;
      case K::Arr:
        // The list is taken from its end, so children are pushed last to first to come out in
        // order.
        for (auto it = x->arr->rbegin(); it != x->arr->rend(); ++it) work.push_back(&*it);
        break;
      case K::Obj:
        for (auto it = x->obj->rbegin(); it != x->obj->rend(); ++it) {
          // The value is pushed before its key so that the key comes out first: {"a":1} gives
          // "a1".
          work.push_back(&it->second);
          work.push_back(&it->first);
        }
        break;
    }
  }
  return out;
}

namespace {

double parseNumberKey(const std::string& s) {
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  // The whole text must be a number: "12x" stops at the x and throws, and so does an empty text.
  if (r.ptr != s.data() + s.size() ||
      (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) {
    throw NumberFormatException("For input string: \"" + s + "\"");
  }
  // from_chars leaves d untouched when the number is out of range, while strtod gives the limit:
  // 1e999 becomes infinity and 1e-999 becomes 0.
  if (r.ec == std::errc::result_out_of_range) d = std::strtod(s.c_str(), nullptr);
  return d;
}

// Total order on floats: -0.0 before +0.0, NaN after +Infinity and equal to every NaN.
template <class F>
bool totalLess(F a, F b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  if (a < b) return true;
  if (a > b) return false;
  // Only equal values get here, so the signs can differ only between the two zeros.
  return std::signbit(a) && !std::signbit(b);
}

// UTF-16 code unit order of two UTF-8 texts.
bool utf16Less(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    std::uint32_t ca = decodeWtf8(a, i), cb = decodeWtf8(b, j);
    auto unit = [](std::uint32_t c) -> std::uint32_t {
      // A character beyond 0xFFFF is compared by its high surrogate: U+1F600 gives 0xD83D and so
      // sorts before U+FF5E, though its code point is larger. The value 0xFFFFFFFF is left as it
      // is and sorts last.
      return c >= 0x10000 && c != 0xFFFFFFFFu ? 0xD800 + ((c - 0x10000) >> 10) : c;
    };
    std::uint32_t ua = unit(ca), ub = unit(cb);
    if (ua != ub) return ua < ub;
    // Two characters with the same high surrogate are ordered by code point, which is also the
    // order of their low surrogates.
    if (ca != cb) return ca < cb;
  }
  // At least one text is used up here, so a is less only when b still has bytes left.
  return a.size() - i < b.size() - j;
}

// Orders the members of one object. Keys that are all of one numeric kind compare by value, which
// puts 9 before 10. Strings, mixed kinds and the rest compare by sortKey text, which puts "10"
// before "9". The sorts are stable, so members with equal keys stay in recorded order.
void sortMembers(std::vector<BufferedValue::Member>& members) {
  if (members.size() < 2) return;
  K kind = members[0].first.kind;
  bool oneKind = true;
  for (const auto& m : members) oneKind &= m.first.kind == kind;
  if (oneKind && (kind == K::Num || kind == K::Float64String)) {
    // Each key is parsed once, before any member is moved, so a key that does not parse throws
    // with this object's members still in place.
    std::vector<std::pair<double, std::size_t>> keys;
    for (std::size_t i = 0; i < members.size(); ++i)
      keys.emplace_back(parseNumberKey(members[i].first.s), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](auto& a, auto& b) { return totalLess(a.first, b.first); });
    std::vector<BufferedValue::Member> sorted;
    sorted.reserve(members.size());
    for (auto& k : keys) sorted.push_back(std::move(members[k.second]));
    members = std::move(sorted);
    return;
  }
  if (oneKind && kind == K::NumRaw) {
    std::stable_sort(members.begin(), members.end(),
                     [](auto& a, auto& b) { return totalLess(a.first.d, b.first.d); });
    return;
  }
  if (oneKind && kind == K::Float32) {
    std::stable_sort(members.begin(), members.end(),
                     [](auto& a, auto& b) { return totalLess(a.first.f, b.first.f); });
    return;
  }
  if (oneKind && (kind == K::Int32 || kind == K::Int64 || kind == K::UInt64)) {
    std::stable_sort(members.begin(), members.end(),
                     [](auto& a, auto& b) { return a.first.i < b.first.i; });
    return;
  }
  // The texts are built once per member, not again in each comparison, and carry the member's old
  // position.
  std::vector<std::pair<std::string, std::size_t>> keys;
  for (std::size_t i = 0; i < members.size(); ++i) keys.emplace_back(members[i].first.sortKey(), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](auto& a, auto& b) { return utf16Less(a.first, b.first); });
  std::vector<BufferedValue::Member> sorted;
  sorted.reserve(members.size());
  for (auto& k : keys) sorted.push_back(std::move(members[k.second]));
  members = std::move(sorted);
}

}  // namespace

void BufferedValue::sortKeys() {
  std::vector<BufferedValue*> work{this};
  while (!work.empty()) {
    BufferedValue* x = work.back();
    work.pop_back();
    if (x->kind == K::Arr) {
      for (auto& e : *x->arr) work.push_back(&e);
    } else if (x->kind == K::Obj) {
      sortMembers(*x->obj);
      // Pointers to the values are taken only after the sort, which moves the members and may
      // replace their storage. Keys are not pushed, so an object used as a key keeps its own
      // order.
      for (auto& m : *x->obj) work.push_back(&m.second);
    }
  }
}

}  // namespace vostel::core
