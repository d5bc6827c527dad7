/*
 * Makes, copies, compares, hashes, frees and walks the 16-byte nodes of a JSON tree, while text
 * output is left to the renderers. A factory starts from a null node, fills its payload bytes and
 * sets the kind byte last, and that byte decides what the node owns. Copy assignment runs through
 * the copy constructor and then move assignment, which frees the old contents with destroy.
 * Freeing, copying and comparing keep a list of pending nodes, while transform keeps a stack of
 * open containers because it has to return to each parent after a child ends.
 */
#include "lib/json/Value.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "lib/json/Renderer.h"

namespace tarvo {

using detail::relocate;
using vostel::core::ArrVisitor;
using vostel::core::ArrVisitorPtr;
using vostel::core::Box;
using vostel::core::ObjArrVisitor;
using vostel::core::ObjVisitor;
using vostel::core::ObjVisitorPtr;
using vostel::core::Visitor;

const Value True = Value::ofBool(true);
const Value False = Value::ofBool(false);

// The exception keeps its own deep copy of the data, so it stays readable after the tree it came
// from is gone; copies of the exception share that one tree.
InvalidData::InvalidData(const Value& data, const std::string& msg)
    : Exception(msg + " (data: " + data.toString() + ")"),
      data_(std::make_shared<Value>(data)),
      msg_(msg) {}

Value Value::ofBool(bool b) noexcept {
  Value v;
  v.setKind(b ? Kind::True : Kind::False);
  return v;
}
Value Value::ofStr(std::string_view s) {
  Value v;
  detail::textInit(v.b_, s);
  v.setKind(Kind::Str);
  return v;
}
Value Value::ofNum(double d) noexcept {
  Value v;
  std::memcpy(v.b_, &d, sizeof d);
  v.setKind(Kind::Num);
  return v;
}
// The move leaves items without a block, so its destructor frees nothing and the new value is the
// sole owner.
Value Value::ofArr(ArrBuf items) noexcept {
  Value v;
  ::new (static_cast<void*>(v.b_)) ArrBuf(std::move(items));
  v.setKind(Kind::Arr);
  return v;
}
Value Value::ofObj(ObjMap members) noexcept {
  Value v;
  ::new (static_cast<void*>(v.b_)) ObjMap(std::move(members));
  v.setKind(Kind::Obj);
  return v;
}

// The elements of an initializer list are const, so each one is copied deeply here rather than
// moved.
Value Arr(std::initializer_list<Value> items) {
  ArrBuf b;
  b.reserve(items.size());
  for (const auto& v : items) b.push_back(v);
  return Value::ofArr(std::move(b));
}

Value Obj(std::initializer_list<std::pair<std::string, Value>> members) {
  ObjMap m;
  // put rather than putNew, since the caller may repeat a name: {"a",1},{"b",2},{"a",3} gives a=3,
  // b=2.
  for (const auto& kv : members) m.put(kv.first, kv.second);
  return Value::ofObj(std::move(m));
}

Value::Value(const Value& o) {
  // copyFrom writes over its target without freeing anything, so the target has to be a null value
  // first.
  std::memset(b_, 0, sizeof b_);
  copyFrom(o);
}

Value& Value::operator=(const Value& o) {
  if (this != &o) {
    // The copy is complete before the old contents go, so a failed copy leaves this value
    // unchanged and o may be a part of it.
    Value tmp(o);
    *this = std::move(tmp);
  }
  return *this;
}

Value& Value::operator=(Value&& o) noexcept {
  if (this != &o) {
    // o may live inside this value; detach it first.
    Value tmp(std::move(o));
    if (kind() >= Kind::Str) destroy();
    relocate(this, &tmp);
  }
  return *this;
}

// The kind order carries the tests here: Null, True and False come before Str and own nothing, Num
// owns nothing either, and Arr and Obj come last.
void Value::destroy() noexcept {
  Kind k = kind();
  if (k == Kind::Str) detail::textFree(b_);
  if (k < Kind::Arr) {
    std::memset(b_, 0, sizeof b_);
    return;
  }
  // Containers are taken apart without recursion, and their blocks are freed in the reverse
  // of the order the parser allocates them (a container after its children, children in
  // document order): the thread's block cache hands freed blocks out last-in first-out, so
  // the next tree gets them back in the order of this one, mostly ascending addresses,
  // instead of scattered. A render walks a tree in that order, and waits for memory far
  // less when its blocks follow one another.
  std::vector<Value> work;
  work.emplace_back();
  relocate(&work.back(), this);
  // Children that own a block move onto the work list, in document order, before their
  // parent's block goes; a member name that owns one moves there as a text value.
  auto keep = [&work](Value& c) {
    // Numbers, literals and short texts own no block and simply vanish with the parent's block.
    if (c.kind() >= Kind::Arr || (c.kind() == Kind::Str && c.b_[14] == detail::kHeapText)) {
      work.emplace_back();
      relocate(&work.back(), &c);
    }
  };
  // Taking from the back gives the reversed order: for [[1],[2]] the outer block goes first, then
  // that of [2], then that of [1].
  while (!work.empty()) {
    Value cur;
    relocate(&cur, &work.back());
    work.pop_back();
    if (cur.isStr()) {
      detail::textFree(cur.b_);
    } else if (cur.isArr()) {
      if (ArrBuf::Rep* r = cur.arrRef().r_) {
        Value* it = cur.arrRef().items();
        for (std::uint32_t i = 0; i < r->size; ++i) keep(it[i]);
        detail::freeBlock(r, ArrBuf::repBytes(r->cap));
      }
    } else if (cur.isObj()) {
      if (ObjMap::Rep* r = cur.objRef().r_) {
        Entry* it = cur.objRef().items();
        for (std::uint32_t i = 0; i < r->size; ++i) {
          if (it[i].first.b_[14] == detail::kHeapText) {
            work.emplace_back();
            // This reference is good only until the next emplace_back, which may move the list;
            // keep below can cause that.
            Value& name = work.back();
            std::memcpy(name.b_, it[i].first.b_, 15);
            name.setKind(Kind::Str);
            std::memset(it[i].first.b_, 0, sizeof it[i].first.b_);
          }
          keep(it[i].second);
        }
        std::free(r->slots);
        detail::freeBlock(r, ObjMap::repBytes(r->cap));
      }
    }
    // cur must be null before its destructor runs, otherwise that would call destroy again on a
    // block already freed.
    std::memset(cur.b_, 0, sizeof cur.b_);
  }
}

// Expects this to be null. The list holds addresses of target nodes, so a container must have its
// final size before its children are listed.
void Value::copyFrom(const Value& o) {
  std::vector<std::pair<const Value*, Value*>> work;
  work.emplace_back(&o, this);
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    switch (src->kind()) {
      case Kind::Str:
        detail::textInit(dst->b_, src->str());
        dst->setKind(Kind::Str);
        break;
      case Kind::Arr: {
        const ArrBuf& sa = src->arrRef();
        ArrBuf b;
        // Makes all elements as nulls up front; the move below hands over only the block pointer,
        // so they stay where they are.
        b.resize(sa.size());
        ::new (static_cast<void*>(dst->b_)) ArrBuf(std::move(b));
        dst->setKind(Kind::Arr);
        ArrBuf& da = dst->arrRef();
        for (std::size_t i = 0; i < sa.size(); ++i) work.emplace_back(&sa[i], &da[i]);
        break;
      }
      case Kind::Obj: {
        const ObjMap& so = src->objRef();
        ::new (static_cast<void*>(dst->b_)) ObjMap();
        dst->setKind(Kind::Obj);
        ObjMap& dm = dst->objRef();
        dm.reserve(so.size());
        // Names in the source are already unique, so the search for an earlier member can be
        // skipped; the null values are filled in later.
        for (const Entry& e : so) dm.putNew(e.first.view(), Value());
        // A separate loop, so that no member address is taken while members are still being
        // appended.
        for (std::size_t i = 0; i < so.size(); ++i)
          work.emplace_back(&so.entries()[i].second, &dm.entries()[i].second);
        break;
      }
      default:
        // The remaining kinds own nothing, so their 16 bytes, kind included, are the whole copy.
        std::memcpy(dst->b_, src->b_, sizeof b_);
        break;
    }
  }
}

void Value::wrongKind(const char* expected) const { throw InvalidData(*this, expected); }

const Value& Value::operator[](std::string_view key) const { return obj().apply(key); }

std::string Value::render(int indent, bool escapeUnicode) const {
  StringRenderer r(indent, escapeUnicode);
  r.renderTree(*this);
  return r.takeText();
}

void Value::writeBytesTo(std::ostream& out, int indent, bool escapeUnicode) const {
  ByteRenderer r(out, indent, escapeUnicode);
  r.renderTree(*this);
}

bool Value::operator==(const Value& o) const {
  std::vector<std::pair<const Value*, const Value*>> work;
  work.emplace_back(this, &o);
  while (!work.empty()) {
    auto [a, b] = work.back();
    work.pop_back();
    // The same node counts as equal without a look inside, even when it holds a NaN.
    if (a == b) continue;
    if (a->kind() != b->kind()) return false;
    switch (a->kind()) {
      case Kind::Str:
        if (detail::textView(a->b_) != detail::textView(b->b_)) return false;
        break;
      case Kind::Num:
        if (!(a->numRef() == b->numRef())) return false;
        break;
      case Kind::Arr: {
        const ArrBuf& x = a->arrRef();
        const ArrBuf& y = b->arrRef();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i) work.emplace_back(&x[i], &y[i]);
        break;
      }
      case Kind::Obj: {
        const ObjMap& x = a->objRef();
        const ObjMap& y = b->objRef();
        if (x.size() != y.size()) return false;
        // With equal sizes and unique names, finding every name of x in y proves the name sets
        // equal, so no search the other way is needed.
        for (const Entry& e : x) {
          const Value* bv = y.get(e.first.view());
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

std::size_t Value::hash() const {
  // Shallow, so that it needs no walk: consistent with the structural equality.
  std::size_t h = static_cast<std::size_t>(kind()) * 0x9E3779B97F4A7C15ULL;
  switch (kind()) {
    case Kind::Str:
      return h ^ std::hash<std::string_view>{}(detail::textView(b_));
    case Kind::Num: {
      double d = numRef();
      // 0.0 and -0.0 compare equal, so both must hash as 0.0.
      return h ^ std::hash<double>{}(d == 0 ? 0.0 : d);
    }
    case Kind::Arr:
      // Only the size counts, so [1,2] and [3,4] share a hash and are told apart by operator==.
      return h ^ arrRef().size();
    case Kind::Obj:
      return h ^ objRef().size();
    default:
      return h;
  }
}

// For {"a":[1]} the calls are visitObject, visitKey, visitString, visitKeyValue, subVisitor,
// visitArray, subVisitor, visitFloat64, visitValue, visitEnd for the array, then visitValue and
// visitEnd for the object.
Box Value::transform(Visitor& v) const {
  auto scalar = [](const Value& x, Visitor& vis) -> Box {
    switch (x.kind()) {
      case Kind::Null:
        return vis.visitNull(-1);
      case Kind::True:
        return vis.visitTrue(-1);
      case Kind::False:
        return vis.visitFalse(-1);
      case Kind::Str:
        return vis.visitString(detail::textView(x.b_), -1);
      default:
        return vis.visitFloat64(x.numRef(), -1);
    }
  };
  if (!isContainer()) return scalar(*this, v);
  struct Frame {
    const Value* node;
    std::size_t pos;
    std::unique_ptr<ObjArrVisitor> ctx;
  };
  std::vector<Frame> stack;
  auto open = [&](const Value& x, Visitor& vis) {
    std::unique_ptr<ObjArrVisitor> ctx;
    if (x.isArr()) {
      ctx.reset(vis.visitArray(static_cast<int>(x.arrRef().size()), -1).release());
    } else {
      ctx.reset(vis.visitObject(static_cast<int>(x.objRef().size()), true, -1).release());
    }
    stack.push_back(Frame{&x, 0, std::move(ctx)});
  };
  open(*this, v);
  for (;;) {
    // Fetched anew on each round, because open may reallocate the stack; f must not be used after
    // that call.
    Frame& f = stack.back();
    const Value* child = nullptr;
    if (f.node->isArr()) {
      if (f.pos < f.node->arrRef().size()) child = &f.node->arrRef()[f.pos];
    } else if (f.pos < f.node->objRef().size()) {
      const Entry& e = f.node->objRef().entries()[f.pos];
      auto& o = static_cast<ObjVisitor&>(*f.ctx);
      Visitor& kv = o.visitKey(-1);
      o.visitKeyValue(kv.visitString(e.first.view(), -1));
      child = &e.second;
    }
    if (!child) {
      // A finished container's result goes to its parent as a value, and only then does the
      // parent's pos advance; the root's result is returned instead.
      Box r = f.ctx->visitEnd(-1);
      stack.pop_back();
      if (stack.empty()) return r;
      stack.back().ctx->visitValue(std::move(r), -1);
      ++stack.back().pos;
      continue;
    }
    Visitor& sub = f.ctx->subVisitor();
    if (child->isContainer()) {
      open(*child, sub);
      continue;
    }
    Box r = scalar(*child, sub);
    f.ctx->visitValue(std::move(r), -1);
    ++f.pos;
  }
}

}  // namespace tarvo
