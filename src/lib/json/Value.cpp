#include "lib/json/Value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "lib/numbers/NumberParse.h"
#include "lib/json/Parser.h"
#include "lib/json/detail/ParserImpl.h"
#include "lib/json/Renderer.h"
#include "lib/visitor/CharUtils.h"

namespace tarvo {

using vostel::core::ArrVisitor;
using vostel::core::ArrVisitorPtr;
using vostel::core::Box;
using vostel::core::ObjArrVisitor;
using vostel::core::ObjVisitor;
using vostel::core::ObjVisitorPtr;
using vostel::core::Visitor;

// ---- storage ----

namespace detail {

namespace {

constexpr std::size_t kClassBytes = 16;
constexpr std::size_t kClasses = 32;                 // blocks of up to 512 bytes
constexpr std::size_t kMaxCachedBytes = 8u << 20;    // per thread

struct FreeBlock {
  FreeBlock* next;
};

// Under the address sanitizer a kept block is poisoned, so that a use after free is still
// caught.
#if defined(__SANITIZE_ADDRESS__)
void poison(void* p, std::size_t n) noexcept { __asan_poison_memory_region(p, n); }
void unpoison(void* p, std::size_t n) noexcept { __asan_unpoison_memory_region(p, n); }
#else
void poison(void*, std::size_t) noexcept {}
void unpoison(void*, std::size_t) noexcept {}
#endif

// Trivially destructible, so that it stays usable while other thread-local objects are
// destroyed; the keeper empties it at thread exit and sends later frees to free().
struct BlockCache {
  FreeBlock* heads[kClasses];
  std::size_t cachedBytes;
  bool closed;
};
thread_local BlockCache tCache{};

struct BlockCacheKeeper {
  bool armed = false;
  ~BlockCacheKeeper() {
    for (std::size_t c = 0; c < kClasses; ++c) {
      FreeBlock*& h = tCache.heads[c];
      while (h) {
        unpoison(h, (c + 1) * kClassBytes);
        FreeBlock* n = h->next;
        std::free(h);
        h = n;
      }
    }
    tCache.cachedBytes = 0;
    tCache.closed = true;
  }
};
thread_local BlockCacheKeeper tKeeper;

std::size_t classOf(std::size_t bytes) noexcept { return (bytes + kClassBytes - 1) / kClassBytes; }

void* mallocOrThrow(std::size_t bytes) {
  void* p = std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* allocBlock(std::size_t bytes) {
  std::size_t c = classOf(bytes);
  if (c == 0 || c > kClasses) return mallocOrThrow(bytes);
  BlockCache& cache = tCache;
  if (FreeBlock* b = cache.heads[c - 1]) {
    unpoison(b, c * kClassBytes);
    cache.heads[c - 1] = b->next;
    cache.cachedBytes -= c * kClassBytes;
    return b;
  }
  return mallocOrThrow(c * kClassBytes);
}

void freeBlock(void* p, std::size_t bytes) noexcept {
  std::size_t c = classOf(bytes);
  BlockCache& cache = tCache;
  if (c == 0 || c > kClasses || cache.closed || cache.cachedBytes + c * kClassBytes > kMaxCachedBytes) {
    std::free(p);
    return;
  }
  if (cache.cachedBytes == 0) tKeeper.armed = true;  // so that thread exit empties the cache
  auto* b = static_cast<FreeBlock*>(p);
  b->next = cache.heads[c - 1];
  poison(b, c * kClassBytes);
  cache.heads[c - 1] = b;
  cache.cachedBytes += c * kClassBytes;
}

void* resizeBlock(void* p, std::size_t oldBytes, std::size_t newBytes) {
  if (classOf(oldBytes) > kClasses && classOf(newBytes) > kClasses) {
    void* q = std::realloc(p, newBytes);
    if (!q) throw std::bad_alloc();
    return q;
  }
  void* q = allocBlock(newBytes);
  std::memcpy(q, p, oldBytes < newBytes ? oldBytes : newBytes);
  freeBlock(p, oldBytes);
  return q;
}

void* reallocBlock(void* p, std::size_t bytes) {
  void* q = std::realloc(p, bytes);
  if (!q) throw std::bad_alloc();
  return q;
}

HeapText* newHeapText(std::string_view s) {
  auto* h = static_cast<HeapText*>(allocBlock(sizeof(HeapText) + s.size() + 1));
  h->size = s.size();
  std::memcpy(h->data(), s.data(), s.size());
  h->data()[s.size()] = '\0';
  return h;
}

}  // namespace detail

namespace {

constexpr std::size_t kMaxElements = 0xFFFFFFFFu;

std::size_t grownCapacity(std::size_t cap, std::size_t need) {
  if (need > kMaxElements) throw std::length_error("JSON container too large");
  std::size_t c = cap < 2 ? 4 : cap * 2;
  if (c < need) c = need;
  return c > kMaxElements ? kMaxElements : c;
}

// Moves the bytes of a value (or name) to raw storage; the source is left empty.
template <class T>
void relocate(T* to, T* from) noexcept {
  std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), sizeof(T));
  ::new (static_cast<void*>(from)) T();
}

}  // namespace

// ---- arrays ----

ArrBuf::Rep* ArrBuf::newRep(std::size_t n) {
  if (n > kMaxElements) throw std::length_error("JSON container too large");
  auto* r = static_cast<Rep*>(detail::allocBlock(repBytes(n)));
  r->size = 0;
  r->cap = static_cast<std::uint32_t>(n);
  return r;
}

void ArrBuf::grow(std::size_t need) { setCapacity(grownCapacity(capacity(), need)); }

void ArrBuf::setCapacity(std::size_t cap) {
  if (!r_) {
    r_ = newRep(cap);
    return;
  }
  // Elements move by their bytes, so the block may move as a whole.
  r_ = static_cast<Rep*>(detail::resizeBlock(r_, repBytes(r_->cap), repBytes(cap)));
  r_->cap = static_cast<std::uint32_t>(cap);
}

ArrBuf::ArrBuf(const ArrBuf& o) {
  if (o.empty()) return;
  r_ = newRep(o.size());
  for (const Value& v : o) {
    ::new (static_cast<void*>(items() + r_->size)) Value(v);
    ++r_->size;
  }
}

ArrBuf::~ArrBuf() {
  if (!r_) return;
  clear();
  detail::freeBlock(r_, repBytes(r_->cap));
}

void ArrBuf::reserve(std::size_t n) {
  if (n <= capacity()) return;
  if (n > kMaxElements) throw std::length_error("JSON container too large");
  setCapacity(n);
}

void ArrBuf::pop_back() noexcept {
  items()[r_->size - 1].~Value();
  --r_->size;
}

void ArrBuf::resize(std::size_t n) {
  while (size() > n) pop_back();
  if (n <= size()) return;
  reserve(n);
  for (std::size_t i = r_->size; i < n; ++i) ::new (static_cast<void*>(items() + i)) Value();
  r_->size = static_cast<std::uint32_t>(n);
}

void ArrBuf::clear() noexcept {
  if (!r_) return;
  Value* it = items();
  for (std::uint32_t i = 0; i < r_->size; ++i) it[i].~Value();
  r_->size = 0;
}

// ---- objects ----

ObjMap::Rep* ObjMap::newRep(std::size_t n) {
  if (n > kMaxElements) throw std::length_error("JSON container too large");
  auto* r = static_cast<Rep*>(detail::allocBlock(repBytes(n)));
  r->size = 0;
  r->cap = static_cast<std::uint32_t>(n);
  r->slots = nullptr;
  r->slotCount = 0;
  return r;
}

void ObjMap::grow(std::size_t need) { setCapacity(grownCapacity(r_ ? r_->cap : 0, need)); }

void ObjMap::setCapacity(std::size_t cap) {
  if (!r_) {
    r_ = newRep(cap);
    return;
  }
  r_ = static_cast<Rep*>(detail::resizeBlock(r_, repBytes(r_->cap), repBytes(cap)));
  r_->cap = static_cast<std::uint32_t>(cap);
}

void ObjMap::reserve(std::size_t n) {
  if (n <= (r_ ? r_->cap : 0)) return;
  if (n > kMaxElements) throw std::length_error("JSON container too large");
  setCapacity(n);
}

ObjMap::ObjMap(const ObjMap& o) {
  if (o.empty()) return;
  reserve(o.size());
  for (const Entry& e : o) putNew(e.first.view(), e.second);
}

ObjMap::~ObjMap() {
  if (!r_) return;
  Entry* it = items();
  for (std::uint32_t i = 0; i < r_->size; ++i) it[i].~Entry();
  std::free(r_->slots);
  detail::freeBlock(r_, repBytes(r_->cap));
}

Entry* ObjMap::find(std::string_view k, std::size_t h) const noexcept {
  if (!r_) return nullptr;
  Entry* it = items();
  if (!r_->slots) {
    for (std::uint32_t i = 0; i < r_->size; ++i) {
      if (it[i].first.view() == k) return &it[i];
    }
    return nullptr;
  }
  std::size_t mask = r_->slotCount - 1;
  for (std::size_t s = h & mask;; s = (s + 1) & mask) {
    std::uint32_t slot = r_->slots[s];
    if (slot == 0) return nullptr;
    if (it[slot - 1].first.view() == k) return &it[slot - 1];
  }
}

const Value* ObjMap::get(std::string_view k) const noexcept {
  Entry* e = find(k, r_ && r_->slots ? StrHash{}(k) : 0);
  return e ? &e->second : nullptr;
}
Value* ObjMap::get(std::string_view k) noexcept {
  Entry* e = find(k, r_ && r_->slots ? StrHash{}(k) : 0);
  return e ? &e->second : nullptr;
}

const Value& ObjMap::apply(std::string_view k) const {
  if (const Value* v = get(k)) return *v;
  throw zarn::base::IllegalArgument("key not found: " + std::string(k));
}

namespace {

std::size_t slotCountFor(std::size_t members) {
  std::size_t cap = 32;
  while (cap < members * 4) cap <<= 1;
  return cap;
}

void insertSlot(std::uint32_t* slots, std::size_t count, std::size_t h, std::uint32_t v) noexcept {
  std::size_t mask = count - 1;
  std::size_t s = h & mask;
  while (slots[s] != 0) s = (s + 1) & mask;
  slots[s] = v;
}

std::uint32_t* newSlots(std::size_t count) {
  auto* s = static_cast<std::uint32_t*>(std::calloc(count, sizeof(std::uint32_t)));
  if (!s) throw std::bad_alloc();
  return s;
}

}  // namespace

// Indexes every member again, in a table with room for one more.
void ObjMap::rebuildIndex() {
  std::size_t count = slotCountFor(r_->size + 1u);
  std::uint32_t* slots = newSlots(count);
  Entry* it = items();
  for (std::uint32_t i = 0; i < r_->size; ++i) insertSlot(slots, count, StrHash{}(it[i].first.view()), i + 1);
  std::free(r_->slots);
  r_->slots = slots;
  r_->slotCount = count;
}

void ObjMap::appendRelocated(Name* k, Value* v) {
  if (!r_ || r_->size == r_->cap) grow(size() + 1);
  // The index grows before the member arrives, so a failed allocation leaves both as they were.
  bool indexed = r_->size + 1u > kLinearMax;
  if (indexed && (!r_->slots || (r_->size + 1u) * 2 > r_->slotCount)) rebuildIndex();
  Entry* e = items() + r_->size;
  relocate(&e->first, k);
  relocate(&e->second, v);
  ++r_->size;
  if (indexed) insertSlot(r_->slots, r_->slotCount, StrHash{}(e->first.view()), r_->size);
}

void ObjMap::adopt(Name* keys, Value* vals, std::size_t n) {
  // Every allocation comes first: once members are taken, nothing can fail.
  Rep* r = newRep(n);
  if (n > kLinearMax) {
    try {
      r->slotCount = slotCountFor(n);
      r->slots = newSlots(r->slotCount);
    } catch (...) {
      detail::freeBlock(r, repBytes(n));
      throw;
    }
  }
  r_ = r;
  Entry* it = items();
  for (std::size_t i = 0; i < n; ++i) {
    Entry* same = nullptr;
    std::size_t h = 0;
    if (!r->slots) {
      for (std::uint32_t j = 0; j < r->size; ++j) {
        if (it[j].first == keys[i]) {
          same = &it[j];
          break;
        }
      }
    } else {
      h = StrHash{}(keys[i].view());
      same = find(keys[i].view(), h);
    }
    if (same) {
      same->second.~Value();
      std::memcpy(static_cast<void*>(&same->second), static_cast<const void*>(&vals[i]), sizeof(Value));
      keys[i].~Name();
      continue;
    }
    Entry* e = it + r->size;
    std::memcpy(static_cast<void*>(&e->first), static_cast<const void*>(&keys[i]), sizeof(Name));
    std::memcpy(static_cast<void*>(&e->second), static_cast<const void*>(&vals[i]), sizeof(Value));
    ++r->size;
    if (r->slots) insertSlot(r->slots, r->slotCount, h, r->size);
  }
}

// ---- values ----

const Value True = Value::ofBool(true);
const Value False = Value::ofBool(false);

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

Value Arr(std::initializer_list<Value> items) {
  ArrBuf b;
  b.reserve(items.size());
  for (const auto& v : items) b.push_back(v);
  return Value::ofArr(std::move(b));
}

Value Obj(std::initializer_list<std::pair<std::string, Value>> members) {
  ObjMap m;
  for (const auto& kv : members) m.put(kv.first, kv.second);
  return Value::ofObj(std::move(m));
}

Value::Value(const Value& o) {
  std::memset(b_, 0, sizeof b_);
  copyFrom(o);
}

Value& Value::operator=(const Value& o) {
  if (this != &o) {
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

void Value::destroy() noexcept {
  Kind k = kind();
  if (k == Kind::Str) detail::textFree(b_);
  if (k < Kind::Arr) {
    std::memset(b_, 0, sizeof b_);
    return;
  }
  // Containers are taken apart without recursion: children that are containers are moved
  // onto a work list before their parent's block is freed.
  std::vector<Value> work;
  Value cur;
  relocate(&cur, this);
  for (;;) {
    auto release = [&work](Value& c) {
      if (c.isContainer()) {
        work.emplace_back(std::move(c));
      } else if (c.isStr()) {
        detail::textFree(c.b_);
      }
    };
    if (cur.isArr()) {
      if (ArrBuf::Rep* r = cur.arrRef().r_) {
        Value* it = cur.arrRef().items();
        for (std::uint32_t i = 0; i < r->size; ++i) release(it[i]);
        detail::freeBlock(r, ArrBuf::repBytes(r->cap));
      }
    } else if (ObjMap::Rep* r = cur.objRef().r_) {
      Entry* it = cur.objRef().items();
      for (std::uint32_t i = 0; i < r->size; ++i) {
        detail::textFree(it[i].first.b_);
        release(it[i].second);
      }
      std::free(r->slots);
      detail::freeBlock(r, ObjMap::repBytes(r->cap));
    }
    std::memset(cur.b_, 0, sizeof cur.b_);
    if (work.empty()) return;
    relocate(&cur, &work.back());
    work.pop_back();
  }
}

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
        for (const Entry& e : so) dm.putNew(e.first.view(), Value());
        for (std::size_t i = 0; i < so.size(); ++i) work.emplace_back(&so.entries()[i].second, &dm.entries()[i].second);
        break;
      }
      default:
        std::memcpy(dst->b_, src->b_, sizeof b_);
        break;
    }
  }
}

std::string_view Value::str() const {
  if (kind() != Kind::Str) throw InvalidData(*this, "Expected tarvo.Str");
  return detail::textView(b_);
}
double Value::num() const {
  if (kind() != Kind::Num) throw InvalidData(*this, "Expected tarvo.Num");
  return numRef();
}
ArrBuf& Value::arr() {
  if (kind() != Kind::Arr) throw InvalidData(*this, "Expected tarvo.Arr");
  return arrRef();
}
const ArrBuf& Value::arr() const {
  if (kind() != Kind::Arr) throw InvalidData(*this, "Expected tarvo.Arr");
  return arrRef();
}
ObjMap& Value::obj() {
  if (kind() != Kind::Obj) throw InvalidData(*this, "Expected tarvo.Obj");
  return objRef();
}
const ObjMap& Value::obj() const {
  if (kind() != Kind::Obj) throw InvalidData(*this, "Expected tarvo.Obj");
  return objRef();
}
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
    case Kind::Str: return h ^ std::hash<std::string_view>{}(detail::textView(b_));
    case Kind::Num: {
      double d = numRef();
      return h ^ std::hash<double>{}(d == 0 ? 0.0 : d);
    }
    case Kind::Arr: return h ^ arrRef().size();
    case Kind::Obj: return h ^ objRef().size();
    default: return h;
  }
}

Box Value::transform(Visitor& v) const {
  auto scalar = [](const Value& x, Visitor& vis) -> Box {
    switch (x.kind()) {
      case Kind::Null: return vis.visitNull(-1);
      case Kind::True: return vis.visitTrue(-1);
      case Kind::False: return vis.visitFalse(-1);
      case Kind::Str: return vis.visitString(detail::textView(x.b_), -1);
      default: return vis.visitFloat64(x.numRef(), -1);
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

// ---- building ----

namespace {

class AstArr final : public ArrVisitor {
 public:
  Visitor& subVisitor() override { return ValueBuilder::instance(); }
  void visitValue(Box v, int) override { buf_.push_back(v.take<Value>()); }
  Box visitEnd(int) override { return Box(Value::ofArr(std::move(buf_))); }

 private:
  ArrBuf buf_;
};

class AstObj final : public ObjVisitor {
 public:
  Visitor& subVisitor() override { return ValueBuilder::instance(); }
  Visitor& visitKey(int) override { return vostel::core::StringVisitor::instance(); }
  void visitKeyValue(Box k) override {
    if (k.empty()) throw zarn::base::IllegalArgument("null keys are not allowed");
    key_ = k.take<std::string>();
  }
  void visitValue(Box v, int) override { map_.put(key_, v.take<Value>()); }
  Box visitEnd(int) override { return Box(Value::ofObj(std::move(map_))); }

 private:
  ObjMap map_;
  std::string key_;
};

// Number texts reach the builder from the parser (valid JSON) or from writers and float
// events ("NaN", "Infinity" and decimal texts).
double parseDouble(std::string_view s) {
  if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (s == "Infinity") return std::numeric_limits<double>::infinity();
  if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
  if (!isJsonNumber(s)) throw vostel::core::NumberFormatException("For input string: \"" + std::string(s) + "\"");
  return parseJsonDouble(s);
}

Box numberFromText(std::string_view s, int decIndex, int expIndex) {
  if (decIndex == -1 && expIndex == -1 && s.size() < 19) {
    bool plain = !s.empty();
    for (std::size_t i = (s.size() > 0 && s[0] == '-') ? 1 : 0; i < s.size(); ++i) plain &= s[i] >= '0' && s[i] <= '9';
    if (plain) {
      return Box(Value::ofNum(static_cast<double>(vostel::core::parseIntegralNum(s, -1, -1))));
    }
  }
  return Box(Value::ofNum(parseDouble(s)));
}

}  // namespace

ValueBuilder& ValueBuilder::instance() {
  static ValueBuilder b;
  return b;
}
ArrVisitorPtr ValueBuilder::visitArray(int, int) { return std::make_unique<AstArr>(); }
ObjVisitorPtr ValueBuilder::visitJsonableObject(int, int) { return std::make_unique<AstObj>(); }

Box ValueBuilder::visitFloat64StringParts(std::string_view s, int decIndex, int expIndex, int) {
  return numberFromText(s, decIndex, expIndex);
}
Box ValueBuilder::visitFloat64CharParts(const char* chars, int offset, int len, int decIndex,
                                        int expIndex, int) {
  return numberFromText(std::string_view(chars + offset, static_cast<std::size_t>(len)), decIndex, expIndex);
}

namespace detail {

// A stack of values or names that move by their bytes: a closing container takes its
// children by copying them in one piece, after which the stack forgets them.
template <class T>
class RelocStack {
 public:
  RelocStack() = default;
  RelocStack(const RelocStack&) = delete;
  RelocStack& operator=(const RelocStack&) = delete;
  ~RelocStack() {
    truncate(0);
    std::free(p_);
  }
  // A new empty element on top.
  T* grab() {
    if (n_ == cap_) grow();
    T* t = ::new (static_cast<void*>(p_ + n_)) T();
    ++n_;
    return t;
  }
  T* at(std::size_t i) noexcept { return p_ + i; }
  std::size_t size() const noexcept { return n_; }
  // Drops the elements from n on, which were moved elsewhere already.
  void forget(std::size_t n) noexcept { n_ = n; }
  void truncate(std::size_t n) noexcept {
    while (n_ > n) p_[--n_].~T();
  }
  // Gives back the memory of a stack that a big document made large.
  void trim() noexcept {
    truncate(0);
    if (cap_ > 65536) {
      std::free(p_);
      p_ = nullptr;
      cap_ = 0;
    }
  }

 private:
  void grow() {
    std::size_t cap = cap_ < 64 ? 64 : cap_ * 2;
    p_ = static_cast<T*>(reallocBlock(p_, cap * sizeof(T)));
    cap_ = cap;
  }
  T* p_ = nullptr;
  std::size_t n_ = 0;
  std::size_t cap_ = 0;
};

// Builds the tree straight from the parser: children gather on one stack and each
// container takes its slice when it closes, so every container is allocated once at its
// final size.
class TreeSink {
 public:
  void guard(int) {}
  bool inObject() const { return frames_.back().obj; }
  void string(std::string_view s, int) {
    Value* v = vals_.grab();
    textInit(v->b_, s);
    v->setKind(Value::Kind::Str);
  }
  void key(std::string_view s, int) { textInit(keys_.grab()->b_, s); }
  void number(const char* chars, int offset, int len, int decIndex, int expIndex, int) {
    std::string_view s(chars + offset, static_cast<std::size_t>(len));
    double d;
    if (decIndex == -1 && expIndex == -1 && len < 19) {
      // Digits already checked by the parser.
      std::size_t k = s[0] == '-' ? 1 : 0;
      std::int64_t acc = 0;
      for (; k < s.size(); ++k) acc = acc * 10 + (s[k] - '0');
      d = static_cast<double>(s[0] == '-' ? -acc : acc);
    } else {
      d = parseJsonDoubleAt(chars, offset, len, decIndex, expIndex);
    }
    Value* v = vals_.grab();
    std::memcpy(v->b_, &d, sizeof d);
    v->setKind(Value::Kind::Num);
  }
  void trueValue(int) { vals_.grab()->setKind(Value::Kind::True); }
  void falseValue(int) { vals_.grab()->setKind(Value::Kind::False); }
  void nullValue(int) { vals_.grab(); }
  void openArray(int) { frames_.push_back(Frame{false, vals_.size(), keys_.size()}); }
  void openObject(int) { frames_.push_back(Frame{true, vals_.size(), keys_.size()}); }
  bool close(int) {
    Frame f = frames_.back();
    std::size_t n = vals_.size() - f.valStart;
    Value v;
    if (!f.obj) {
      if (n > 0) {
        ArrBuf::Rep* r = ArrBuf::newRep(n);
        std::memcpy(static_cast<void*>(r + 1), static_cast<const void*>(vals_.at(f.valStart)), n * sizeof(Value));
        r->size = static_cast<std::uint32_t>(n);
        vals_.forget(f.valStart);
        ArrBuf b;
        b.r_ = r;
        ::new (static_cast<void*>(v.b_)) ArrBuf(std::move(b));
      } else {
        ::new (static_cast<void*>(v.b_)) ArrBuf();
      }
      v.setKind(Value::Kind::Arr);
    } else {
      ObjMap m;
      if (n > 0) {
        m.adopt(keys_.at(f.keyStart), vals_.at(f.valStart), n);
        keys_.forget(f.keyStart);
        vals_.forget(f.valStart);
      }
      ::new (static_cast<void*>(v.b_)) ObjMap(std::move(m));
      v.setKind(Value::Kind::Obj);
    }
    frames_.pop_back();
    relocate(vals_.grab(), &v);
    return frames_.empty();
  }
  // The finished document: the one value left on the stack.
  Value take() {
    Value v;
    relocate(&v, vals_.at(0));
    vals_.forget(0);
    return v;
  }
  void reset() {
    vals_.trim();
    keys_.trim();
    frames_.clear();
    if (frames_.capacity() > 65536) std::vector<Frame>().swap(frames_);
  }

 private:
  struct Frame {
    bool obj;
    std::size_t valStart;
    std::size_t keyStart;
  };
  RelocStack<Value> vals_;
  RelocStack<Name> keys_;
  std::vector<Frame> frames_;
};

}  // namespace detail

Box FromString::transform(Visitor& v) const { return parseJson(text_, v); }

Value parse(std::string_view text) {
  // The sink's stacks are kept per thread between parses, so that a parse does not grow
  // them from nothing; they are released when a document made them large.
  thread_local detail::TreeSink sink;
  struct Reset {
    detail::TreeSink& s;
    ~Reset() { s.reset(); }
  } reset{sink};
  detail::runParser(text, sink);
  return sink.take();
}

}  // namespace tarvo
