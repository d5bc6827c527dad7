#pragma once
// A set of object addresses, open addressing with linear probing. The step of a resolution
// builds several sets of dependencies that live only as long as the step; dependencies are
// interned (equal live dependencies are one object), so their addresses stand for them and
// these sets need neither their hashes nor a node per member.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quarry::core::detail {

namespace addresses {
// Room for n members at most half full.
inline std::size_t capacityFor(std::size_t n) {
  std::size_t c = 16;
  while (c < n * 2) c *= 2;
  return c;
}
// The address tables below are filled up to three quarters: a step's big tables are written
// fresh and read once or twice, and at the sizes of a large resolution their lines, not their
// probes, are what costs. A probe run stays short at that load with the mixer below.
inline bool overThreeQuarters(std::size_t size, std::size_t capacity) noexcept {
  return size * 4 > capacity * 3;
}
// Room for n members at most three quarters full.
inline std::size_t denseCapacityFor(std::size_t n) {
  std::size_t c = 16;
  while (overThreeQuarters(n, c)) c *= 2;
  return c;
}
// Spreads the bits of a hash or an address over the low bits a table's mask keeps.
inline std::size_t mix(std::uint64_t x) noexcept {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  return static_cast<std::size_t>(x);
}
inline std::size_t mix(const void* p) noexcept {
  return mix(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)));
}
// A slot of an address with a small number, in 12 bytes rather than the 16 an aligned pair
// takes: the big tables of a step are written fresh and read once or twice, so their bytes are
// what costs. The number stays aligned for its own type.
struct __attribute__((packed, aligned(4))) Slot {
  const void* address;
  std::uint32_t value;
};
static_assert(sizeof(Slot) == 12);
// Moves a table of slots to the given capacity, a power of two, keeping the entries whose value
// `keep` accepts; gives the number kept.
template <class Keep>
std::size_t rehash(std::vector<Slot>& slots, std::size_t capacity, Keep keep) {
  std::vector<Slot> old;
  old.swap(slots);
  slots.assign(capacity, {nullptr, 0});
  std::size_t kept = 0;
  const std::size_t mask = capacity - 1;
  for (const auto& e : old) {
    if (!e.address || !keep(e.value)) continue;
    std::size_t i = mix(e.address) & mask;
    while (slots[i].address) i = (i + 1) & mask;
    slots[i] = e;
    ++kept;
  }
  return kept;
}
}  // namespace addresses

// Null is never a member of these tables: looking it up finds nothing, and it is not added.
class PointerSet {
 public:
  explicit PointerSet(std::size_t expected = 0) { rehash(capacityFor(expected)); }

  // Whether p was not a member yet. The steps call this on every member they walk: it is
  // kept inline, and growing, which is rare, is not.
  [[gnu::always_inline]] bool insert(const void* p) {
    if (addresses::overThreeQuarters(size_ + 1, slots_.size())) [[unlikely]]
      grow();
    return place(p);
  }
  [[gnu::always_inline]] bool contains(const void* p) const {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = mix(p) & mask;; i = (i + 1) & mask) {
      if (!slots_[i]) return false;  // first: an empty slot must not match a null address
      if (slots_[i] == p) return true;
    }
  }
  std::size_t size() const noexcept { return size_; }
  // Empty, with room for `expected` members, in the memory it holds when that is enough.
  void reset(std::size_t expected) {
    slots_.assign(capacityFor(expected), nullptr);
    size_ = 0;
  }

 private:
  static std::size_t capacityFor(std::size_t n) { return addresses::denseCapacityFor(n); }
  static std::size_t mix(const void* p) noexcept { return addresses::mix(p); }
  [[gnu::always_inline]] bool place(const void* p) {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = mix(p) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == p) return false;
      if (!slots_[i]) {
        slots_[i] = p;
        ++size_;
        return true;
      }
    }
  }
  [[gnu::noinline]] void grow() { rehash(slots_.size() * 2); }
  void rehash(std::size_t capacity) {
    std::vector<const void*> old;
    old.swap(slots_);
    slots_.assign(capacity, nullptr);
    size_ = 0;
    for (const void* p : old)
      if (p) place(p);
  }

  std::vector<const void*> slots_;
  std::size_t size_ = 0;
};

// A map from object addresses to small numbers, on the same scheme, inline like the set.
class PointerIndex {
 public:
  explicit PointerIndex(std::size_t expected = 0) { rehash(capacityFor(expected)); }

  [[gnu::always_inline]] const std::uint32_t* find(const void* p) const {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = mix(p) & mask;; i = (i + 1) & mask) {
      if (!slots_[i].address) return nullptr;  // first, as in the set
      if (slots_[i].address == p) return &slots_[i].value;
    }
  }
  // p must not be there yet.
  [[gnu::always_inline]] void add(const void* p, std::uint32_t v) {
    if (addresses::overThreeQuarters(size_ + 1, slots_.size())) [[unlikely]]
      grow();
    std::size_t mask = slots_.size() - 1;
    std::size_t i = mix(p) & mask;
    while (slots_[i].address) i = (i + 1) & mask;
    slots_[i] = {p, v};
    ++size_;
  }
  // Empty, with room for `expected` entries, in the memory it holds when that is enough.
  void reset(std::size_t expected) {
    slots_.assign(capacityFor(expected), {nullptr, 0});
    size_ = 0;
  }

 private:
  static std::size_t capacityFor(std::size_t n) { return addresses::denseCapacityFor(n); }
  static std::size_t mix(const void* p) noexcept { return addresses::mix(p); }
  [[gnu::noinline]] void grow() { rehash(slots_.size() * 2); }
  void rehash(std::size_t capacity) {
    size_ = addresses::rehash(slots_, capacity, [](std::uint32_t) { return true; });
  }

  std::vector<addresses::Slot> slots_;
  std::size_t size_ = 0;
};

// How many times each address was counted, on the same scheme. A count that falls to zero
// keeps its slot, so the table never needs to move its entries but when it grows.
class PointerCounts {
 public:
  explicit PointerCounts(std::size_t expected = 0) { rehash(capacityFor(expected)); }

  [[gnu::always_inline]] void add(const void* p) {
    if (addresses::overThreeQuarters(size_ + 1, slots_.size())) [[unlikely]]
      grow();
    std::size_t mask = slots_.size() - 1;
    std::size_t i = mix(p) & mask;
    while (slots_[i].address && slots_[i].address != p) i = (i + 1) & mask;
    if (!slots_[i].address) {
      slots_[i].address = p;
      ++size_;
    }
    ++slots_[i].value;
  }
  // p must have been counted more times than removed.
  [[gnu::always_inline]] void remove(const void* p) {
    std::size_t mask = slots_.size() - 1;
    std::size_t i = mix(p) & mask;
    while (slots_[i].address != p) i = (i + 1) & mask;
    --slots_[i].value;
  }
  [[gnu::always_inline]] bool positive(const void* p) const {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = mix(p) & mask;; i = (i + 1) & mask) {
      if (!slots_[i].address) return false;  // first, as in the set
      if (slots_[i].address == p) return slots_[i].value > 0;
    }
  }

 private:
  static std::size_t capacityFor(std::size_t n) { return addresses::denseCapacityFor(n); }
  static std::size_t mix(const void* p) noexcept { return addresses::mix(p); }
  // Room for twice the addresses still counted: those counted down to zero are dropped.
  [[gnu::noinline]] void grow() {
    std::size_t live = 0;
    for (const auto& e : slots_) live += e.address && e.value > 0;
    rehash(capacityFor(2 * live + 1));
  }
  void rehash(std::size_t capacity) {
    // Addresses counted down to zero may stand for objects gone since: they are dropped.
    size_ = addresses::rehash(slots_, capacity, [](std::uint32_t count) { return count != 0; });
  }

  std::vector<addresses::Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace quarry::core::detail
