// The element and member containers of the value tree.
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "lib/json/Value.h"

namespace tarvo {

using detail::relocate;
using detail::StrHash;

namespace {

// Holds a container's elements or members in one block, a header followed by the items, which
// grows as a whole and may move. A null block stands for an empty container, so nothing is
// allocated before the first reservation. Objects keep members in insertion order and can add a
// separate hash table that stores positions instead of pointers. Lookup probes that table when
// there is one and otherwise scans the members. The parser's finished slices enter through newRep
// for arrays and adopt for objects, both sized once.
constexpr std::size_t kMaxElements = 0xFFFFFFFFu;

// Doubling keeps repeated appends cheap: capacity 0 with need 1 gives 4, and 4 with need 5 gives
// 8. The result is capped because it is later stored in 32 bits.
std::size_t grownCapacity(std::size_t cap, std::size_t need) {
  if (need > kMaxElements) throw std::length_error("JSON container too large");
  std::size_t c = cap < 2 ? 4 : cap * 2;
  if (c < need) c = need;
  return c > kMaxElements ? kMaxElements : c;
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

// cap must not be below the current size, since only the bytes that fit the new block are carried
// over.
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
  // freeBlock picks the size class from the byte count, so cap must still be the value the block
  // was last sized with.
  detail::freeBlock(r_, repBytes(r_->cap));
}

void ArrBuf::reserve(std::size_t n) {
  if (n <= capacity()) return;
  if (n > kMaxElements) throw std::length_error("JSON container too large");
  setCapacity(n);
}

// The array must not be empty: size 0 would index before the first item.
void ArrBuf::pop_back() noexcept {
  items()[r_->size - 1].~Value();
  --r_->size;
}

void ArrBuf::resize(std::size_t n) {
  while (size() > n) pop_back();
  if (n <= size()) return;
  // Past this point n is above the old size, so r_ cannot be null even if the array started
  // without a block.
  reserve(n);
  for (std::size_t i = r_->size; i < n; ++i) ::new (static_cast<void*>(items() + i)) Value();
  r_->size = static_cast<std::uint32_t>(n);
}

// Keeps the block and its capacity for reuse.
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
  // The header carries the slots pointer along, and the table stays valid because it holds
  // positions, not addresses.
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
  // The slot table comes from calloc, not from the block allocator, so it goes back through free.
  std::free(r_->slots);
  detail::freeBlock(r_, repBytes(r_->cap));
}

// h matters only when there is a slot table. A slot holds the member's position plus one, and 0
// ends the probe, so the table must keep at least one empty slot.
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
// The pointer leads into the block, so growing the map can leave it dangling.
Value* ObjMap::get(std::string_view k) noexcept {
  Entry* e = find(k, r_ && r_->slots ? StrHash{}(k) : 0);
  return e ? &e->second : nullptr;
}

const Value& ObjMap::apply(std::string_view k) const {
  if (const Value* v = get(k)) return *v;
  throw zarn::base::NoSuchElement("key not found: " + std::string(k));
}

namespace {

// A power of two lets a mask replace the modulo: 10 members need 40, which gives 64 slots.
std::size_t slotCountFor(std::size_t members) {
  std::size_t cap = 32;
  while (cap < members * 4) cap <<= 1;
  return cap;
}

// Does not compare keys, so the caller must know that the key is absent. The loop needs a free
// slot to end.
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
  for (std::uint32_t i = 0; i < r_->size; ++i)
    insertSlot(slots, count, StrHash{}(it[i].first.view()), i + 1);
  // The old table is freed only after the new one is filled, so a failed allocation leaves it in
  // use.
  std::free(r_->slots);
  r_->slots = slots;
  r_->slotCount = count;
}

// Does not look for an equal key; the caller must have ruled that out.
void ObjMap::appendRelocated(Name* k, Value* v) {
  if (!r_ || r_->size == r_->cap) grow(size() + 1);
  // The index grows before the member arrives, so a failed allocation leaves both as they were.
  bool indexed = r_->size + 1u > kLinearMax;
  // Rebuilding at half full keeps probes short: 64 slots serve 32 members, and the 33rd brings a
  // table of 256.
  if (indexed && (!r_->slots || (r_->size + 1u) * 2 > r_->slotCount)) rebuildIndex();
  Entry* e = items() + r_->size;
  relocate(&e->first, k);
  relocate(&e->second, v);
  ++r_->size;
  if (indexed) insertSlot(r_->slots, r_->slotCount, StrHash{}(e->first.view()), r_->size);
}

// The map must have no block yet, as r_ is overwritten. All n keys and values are consumed, so the
// caller must forget them without destroying them. A repeated key keeps its first place and takes
// the last value: a:1, b:2, a:3 becomes a:3, b:2.
void ObjMap::adopt(Name* keys, Value* vals, std::size_t n) {
  // Every allocation comes first: once members are taken, nothing can fail.
  Rep* r = newRep(n);
  if (n > kLinearMax) {
    try {
      r->slotCount = slotCountFor(n);
      r->slots = newSlots(r->slotCount);
    } catch (...) {
      // r_ does not own the block yet, so no destructor would release it.
      detail::freeBlock(r, repBytes(n));
      throw;
    }
  }
  // Must come before the loop, because find reads the members and slots through r_.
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
      // The old value is destroyed before its bytes are overwritten, or what it owns would leak.
      same->second.~Value();
      std::memcpy(static_cast<void*>(&same->second), static_cast<const void*>(&vals[i]),
                  sizeof(Value));
      // The repeated key is not stored, and the caller will not destroy it, so it ends here.
      keys[i].~Name();
      continue;
    }
    Entry* e = it + r->size;
    std::memcpy(static_cast<void*>(&e->first), static_cast<const void*>(&keys[i]), sizeof(Name));
    std::memcpy(static_cast<void*>(&e->second), static_cast<const void*>(&vals[i]), sizeof(Value));
    ++r->size;
    // size is already raised, so it equals the new member's position plus one, the form that find
    // expects.
    if (r->slots) insertSlot(r->slots, r->slotCount, h, r->size);
  }
}

}  // namespace tarvo
