#pragma once
// Interning for records that cooperate with their table: one live instance per set of equal
// records, found by value, never kept alive by the table.
//
// The table holds plain addresses. A record stored here takes itself out in its destructor
// (through erase), so an address in the table always points to an object whose destructor has
// not finished: the destructor waits for the lock that every lookup holds while it reads a
// stored record. A record whose last owner is gone but whose destructor has not taken the lock
// yet cannot be revived (its weak_from_this() is expired): a lookup that meets one treats the
// slot as free, and the new record takes it over.
//
// The table is sharded by hash, each shard an open-addressing table under its own mutex, so
// threads that intern different records rarely meet. It costs one lock and, on a hit, one
// equality test; it allocates only when a shard grows.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quarry::core::detail {

// T derives from std::enable_shared_from_this<T>; Eq compares two records by value.
template <class T, class Eq>
class InternTable {
 public:
  InternTable() : shards_(kShards) {}
  InternTable(const InternTable&) = delete;
  InternTable& operator=(const InternTable&) = delete;

  // The live record equal to candidate, or candidate itself, then stored under hash; marked()
  // is called on candidate, under the lock, when it is stored.
  template <class Mark>
  std::shared_ptr<const T> intern(std::shared_ptr<const T> candidate, std::size_t hash,
                                  Mark&& marked) {
    const T& c = *candidate;
    return internBy(
        hash, [&c](const T& r) { return Eq{}(r, c); }, [&candidate] { return candidate; }, marked);
  }

  // The live record under hash for which same(record) holds; when there is none, make()
  // under the lock, stored under hash and passed to marked(). A record that is found costs
  // no allocation, so callers test their values before building one. make() must not intern
  // into this table; when it throws, the table is left as it was.
  template <class Same, class Make, class Mark>
  std::shared_ptr<const T> internBy(std::size_t hash, Same&& same, Make&& make, Mark&& marked) {
    // A record found here may lose its other owners meanwhile: this handle then releases it,
    // which takes the lock again, so it is let go only after the lock is.
    std::shared_ptr<T> live;
    Shard& s = shardFor(hash);
    std::lock_guard<std::mutex> g(s.mutex);
    if (s.used * 2 >= s.slots.size()) s.grow();
    const std::size_t mask = s.slots.size() - 1;
    Slot* free = nullptr;
    // Whether free is a slot never used before, which storing counts.
    bool fresh = false;
    for (std::size_t i = probeStart(hash, mask);; i = (i + 1) & mask) {
      Slot& slot = s.slots[i];
      if (!slot.record) {
        if (!free) {
          free = &slot;
          fresh = true;
        }
        break;
      }
      if (slot.record == tombstone()) {
        if (!free) free = &slot;
        continue;
      }
      if (slot.hash != hash || !same(*slot.record)) continue;
      // The handle of the record's own type: a converted one would take a reference of its
      // own, whose release under the lock could be the last one.
      live = const_cast<T*>(slot.record)->weak_from_this().lock();
      if (live) return live;
      // Equal but dying: its destructor will find the slot taken over and leave it alone.
      free = &slot;
      break;
    }
    std::shared_ptr<const T> made = make();
    if (fresh) ++s.used;
    free->hash = hash;
    free->record = made.get();
    marked(*made);
    return made;
  }

  // Takes record out, if it still holds its slot.
  void erase(const T* record, std::size_t hash) {
    Shard& s = shardFor(hash);
    std::lock_guard<std::mutex> g(s.mutex);
    if (s.slots.empty()) return;
    const std::size_t mask = s.slots.size() - 1;
    for (std::size_t i = probeStart(hash, mask);; i = (i + 1) & mask) {
      Slot& slot = s.slots[i];
      if (!slot.record) return;
      if (slot.record == record) {
        slot.record = tombstone();
        return;
      }
    }
  }

 private:
  static constexpr std::size_t kShards = 64;
  struct Slot {
    std::size_t hash = 0;
    const T* record = nullptr;
  };
  struct Shard {
    std::mutex mutex;
    std::vector<Slot> slots;
    // Slots that are not empty: records and tombstones.
    std::size_t used = 0;
    void grow() {
      std::vector<Slot> old = std::move(slots);
      std::size_t live = 0;
      for (const Slot& e : old)
        if (e.record && e.record != tombstone()) ++live;
      std::size_t n = 16;
      while (n < live * 4) n *= 2;
      slots.assign(n, Slot{});
      used = live;
      const std::size_t mask = n - 1;
      for (const Slot& e : old) {
        if (!e.record || e.record == tombstone()) continue;
        std::size_t i = probeStart(e.hash, mask);
        while (slots[i].record) i = (i + 1) & mask;
        slots[i] = e;
      }
    }
  };
  static const T* tombstone() noexcept {
    alignas(T) static const unsigned char marker[1] = {0};
    return reinterpret_cast<const T*>(marker);
  }
  static std::size_t mix(std::size_t h) noexcept {
    std::uint64_t x = static_cast<std::uint64_t>(h);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
  }
  static std::size_t probeStart(std::size_t hash, std::size_t mask) noexcept {
    return mix(hash) & mask;
  }
  Shard& shardFor(std::size_t hash) { return shards_[(mix(hash) >> 58) & (kShards - 1)]; }

  std::vector<Shard> shards_;
};

}  // namespace quarry::core::detail
