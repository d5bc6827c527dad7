#pragma once
// The children one resolution state derived, by dependency, for the threads that derive them
// together and for the state's successor, which takes them over. A flat list of entries in the
// order they were first stored, found through a table of their places keyed by the key's
// hash, all under one lock: a state stores a few thousand entries once each, and the table
// holds no node, segment or reference count per entry.
//
// The successor receives the entries in a map that orders them by hash, except for keys whose
// whole hash is the same: those keep the order they are inserted in. That order has always
// been the one of a concurrent hash table filled by the same stores; when two entries share
// their hash, forEach replays the stores into such a table and hands its order on.
//
// The first value stored for a key stays: every later reader, and the successor, sees that
// one list.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "resolver/engine/detail/PointerSet.h"
#include "resolver/util/ConcurrentReferenceHashMap.h"

namespace quarry::core::detail {

// K is a shared handle, V a value; Hash and Eq take handles.
template <class K, class V, class Hash, class Eq>
class StoreOrderMemo {
 public:
  StoreOrderMemo() = default;
  StoreOrderMemo(const StoreOrderMemo&) = delete;
  StoreOrderMemo& operator=(const StoreOrderMemo&) = delete;

  // The value stored for a key equal to d, or an empty one.
  V get(const K& d) const {
    std::lock_guard<std::mutex> g(lock_);
    if (entries_.empty()) return V{};
    const std::uint32_t* slot = find(d, nullptr);
    return *slot ? entries_[*slot - 1].value : V{};
  }

  // Stores value for d unless a key equal to d has one: the value stored for d, either way.
  // Two threads that derived the same children both go on with the one list kept.
  V putIfAbsent(const K& d, V value) {
    std::lock_guard<std::mutex> g(lock_);
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    std::uint32_t* slot = find(d, &sharedHash_);
    if (*slot) return entries_[*slot - 1].value;
    entries_.push_back(Entry{Hash{}(d), d, value});
    *slot = static_cast<std::uint32_t>(entries_.size());
    return value;
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> g(lock_);
    return entries_.size();
  }
  bool empty() const { return size() == 0; }

  // f(key, value) for every entry, entries of one hash in the order described above.
  template <class F>
  void forEach(F&& f) const {
    std::lock_guard<std::mutex> g(lock_);
    if (!sharedHash_) {
      for (const Entry& e : entries_) f(e.key, e.value);
      return;
    }
    // The table is a function of the stores made, in their order (its entries are held
    // strongly and never removed).
    Replay replay(16, 0.75f, 16, Replay::ReferenceType::STRONG, Replay::ReferenceType::STRONG);
    for (const Entry& e : entries_) {
      auto entry = std::make_shared<const ReplayEntry>(ReplayEntry{e});
      replay.put(entry, entry);
    }
    typename Replay::HashIterator it(replay);
    while (it.hasNext()) {
      auto e = it.nextEntry();
      f(e.value->entry.key, e.value->entry.value);
    }
  }

 private:
  struct Entry {
    std::size_t hash;  // read by the probes without a trip to the key
    K key;
    V value;
  };
  struct ReplayEntry {
    Entry entry;
    bool operator==(const ReplayEntry& o) const { return Eq{}(entry.key, o.entry.key); }
    std::size_t hashCode() const { return Hash{}(entry.key); }
  };
  using Replay = concurrentrefhashmap::ConcurrentReferenceHashMap<ReplayEntry, ReplayEntry>;

  // The slot holding d's place plus one, or the empty slot where it goes; sets *sharedHash
  // when an entry of another key has d's hash.
  std::uint32_t* find(const K& d, bool* sharedHash) const {
    const std::size_t hash = Hash{}(d);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = addresses::mix(static_cast<std::uint64_t>(hash)) & mask;;
         i = (i + 1) & mask) {
      std::uint32_t& s = slots_[i];
      if (!s) return &s;
      const Entry& there = entries_[s - 1];
      if (there.hash != hash) continue;
      if (Eq{}(there.key, d)) return &s;
      if (sharedHash) *sharedHash = true;
    }
  }

  void grow() {
    const std::size_t capacity = addresses::capacityFor(entries_.size() + 1);
    slots_.assign(capacity < 64 ? 64 : capacity, 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t k = 0; k < entries_.size(); ++k) {
      std::size_t i = addresses::mix(static_cast<std::uint64_t>(entries_[k].hash)) & mask;
      while (slots_[i]) i = (i + 1) & mask;
      slots_[i] = static_cast<std::uint32_t>(k + 1);
    }
  }

  mutable std::mutex lock_;
  std::vector<Entry> entries_;
  mutable std::vector<std::uint32_t> slots_;  // an entry's place plus one; 0 when empty
  bool sharedHash_ = false;
};

}  // namespace quarry::core::detail
