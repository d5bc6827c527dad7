#pragma once
// A concurrent hash map whose keys and values can each be held strongly or weakly, split into
// independently locked segments. Reads take no lock; insertions and removals lock one segment.
//
// Keys and values are objects held through std::shared_ptr<const T>. A weakly (or softly) held
// object is held through a handle the map makes for it: a second owner of the same object whose
// last release posts the entry's reference objects to the queue of the segment that made them.
// put and putIfAbsent rebind the caller's pointers to those handles when they store them, so that
// whoever keeps the handle keeps the entry alive; once the last handle is released the entry no
// longer matches, and the segment's next insertion or removal purges it.
//
// Soft references are treated as weak ones: this process has no memory-pressure signal.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/base/Exception.h"

namespace concurrentrefhashmap {

class NullPointerException : public zarn::base::Exception {
 public:
  NullPointerException() : Exception("") {}
  std::string_view typeName() const noexcept override { return "java.lang.NullPointerException"; }
};

class NoSuchElementException : public zarn::base::Exception {
 public:
  NoSuchElementException() : Exception("") {}
  std::string_view typeName() const noexcept override { return "java.util.NoSuchElementException"; }
};

namespace detail {
template <class T>
concept HasHashCode = requires(const T& t) {
  { t.hashCode() } -> std::convertible_to<std::int64_t>;
};
template <class T>
concept HasHashMember = requires(const T& t) {
  { t.hash() } -> std::convertible_to<std::uint64_t>;
};
}  // namespace detail

// A key's own hash: hashCode() or hash() where the type has one, else std::hash.
template <class K>
struct DefaultHash {
  std::uint32_t operator()(const K& k) const {
    if constexpr (detail::HasHashCode<K>) {
      auto raw = k.hashCode();
      if constexpr (sizeof(raw) > 4) {
        auto h = static_cast<std::uint64_t>(raw);
        return static_cast<std::uint32_t>(h ^ (h >> 32));
      } else {
        return static_cast<std::uint32_t>(raw);
      }
    } else if constexpr (detail::HasHashMember<K>) {
      auto h = static_cast<std::uint64_t>(k.hash());
      return static_cast<std::uint32_t>(h ^ (h >> 32));
    } else {
      auto h = static_cast<std::uint64_t>(std::hash<K>()(k));
      return static_cast<std::uint32_t>(h ^ (h >> 32));
    }
  }
};

// The spreading of a raw hash that picks segment and slot.
inline std::uint32_t spreadHash(std::uint32_t h) {
  h += (h << 15) ^ 0xFFFFCD7Du;
  h ^= h >> 10;
  h += h << 3;
  h ^= h >> 6;
  h += (h << 2) + (h << 14);
  h ^= h >> 16;
  return h;
}

// A shared pointer that threads read and replace at once. A one-word spin flag guards only the
// copy of the pointer, never a wait on a writer's work (the shape of the standard library's own
// atomic shared pointer, written out so that thread checkers see its ordering).
template <class T>
class AtomicShared {
 public:
  AtomicShared() = default;
  AtomicShared(const AtomicShared&) = delete;
  AtomicShared& operator=(const AtomicShared&) = delete;

  std::shared_ptr<T> load(std::memory_order = std::memory_order_acquire) const {
    lock();
    std::shared_ptr<T> copy = p_;
    unlock();
    return copy;
  }
  void store(std::shared_ptr<T> v, std::memory_order = std::memory_order_release) {
    lock();
    p_.swap(v);
    unlock();
    // The old value is released outside the flag: its release may run arbitrary code.
  }

 private:
  void lock() const {
    while (busy_.exchange(true, std::memory_order_acquire)) {
      while (busy_.load(std::memory_order_relaxed)) {
      }
    }
  }
  void unlock() const { busy_.store(false, std::memory_order_release); }

  mutable std::atomic<bool> busy_{false};
  std::shared_ptr<T> p_;
};

// The common interface of the concurrent maps of this package.
template <class K, class V>
class IConcurrentMap {
 public:
  using KeyPtr = std::shared_ptr<const K>;
  using ValuePtr = std::shared_ptr<const V>;
  virtual ~IConcurrentMap() = default;
  virtual ValuePtr get(const K& key) const = 0;
  virtual bool containsKey(const K& key) const = 0;
  virtual ValuePtr put(KeyPtr& key, ValuePtr& value) = 0;
  virtual ValuePtr putIfAbsent(KeyPtr& key, ValuePtr& value) = 0;
  virtual ValuePtr remove(const K& key) = 0;
  virtual void clear() = 0;
  virtual std::int32_t size() const = 0;
  virtual bool isEmpty() const = 0;
};

template <class K, class V, class Hash = DefaultHash<K>, class Eq = std::equal_to<K>>
class ConcurrentReferenceHashMap final : public IConcurrentMap<K, V> {
 public:
  using KeyPtr = std::shared_ptr<const K>;
  using ValuePtr = std::shared_ptr<const V>;

  enum class ReferenceType { STRONG, WEAK, SOFT };
  enum class Option { IDENTITY_COMPARISONS };

  static constexpr std::int32_t kMaximumCapacity = 1 << 30;
  static constexpr std::int32_t kMaxSegments = 1 << 16;

  ConcurrentReferenceHashMap(std::int32_t initialCapacity, float loadFactor,
                             std::int32_t concurrencyLevel, ReferenceType keyType,
                             ReferenceType valueType, std::set<Option> options = {})
      : identity_(options.count(Option::IDENTITY_COMPARISONS) > 0) {
    if (!(loadFactor > 0) || initialCapacity < 0 || concurrencyLevel <= 0) {
      throw zarn::base::IllegalArgument("");
    }
    if (concurrencyLevel > kMaxSegments) concurrencyLevel = kMaxSegments;
    int sshift = 0;
    std::int32_t ssize = 1;
    while (ssize < concurrencyLevel) {
      ++sshift;
      ssize <<= 1;
    }
    segmentShift_ = 32 - sshift;
    segmentMask_ = static_cast<std::uint32_t>(ssize - 1);
    if (initialCapacity > kMaximumCapacity) initialCapacity = kMaximumCapacity;
    std::int32_t c = initialCapacity / ssize;
    if (c * ssize < initialCapacity) ++c;
    std::int32_t cap = 1;
    while (cap < c) cap <<= 1;
    segments_.reserve(static_cast<std::size_t>(ssize));
    for (std::int32_t i = 0; i < ssize; ++i) {
      segments_.push_back(
          std::make_unique<Segment>(cap, loadFactor, keyType, valueType, identity_));
    }
  }

  ConcurrentReferenceHashMap(std::int32_t initialCapacity, float loadFactor,
                             std::int32_t concurrencyLevel)
      : ConcurrentReferenceHashMap(initialCapacity, loadFactor, concurrencyLevel,
                                   ReferenceType::WEAK, ReferenceType::STRONG) {}

  ConcurrentReferenceHashMap(const ConcurrentReferenceHashMap&) = delete;
  ConcurrentReferenceHashMap& operator=(const ConcurrentReferenceHashMap&) = delete;

  // --- shape (for tests and diagnostics) ---
  std::size_t segmentCount() const { return segments_.size(); }
  int segmentShift() const { return segmentShift_; }
  std::uint32_t segmentMask() const { return segmentMask_; }
  // Which segment a spread hash lands in.
  std::size_t segmentIndexFor(std::uint32_t spread) const {
    return (spread >> (segmentShift_ & 31)) & segmentMask_;
  }
  std::int32_t segmentCapacity(std::size_t i) const { return segments_[i]->capacity(); }
  std::int32_t segmentCount(std::size_t i) const {
    return segments_[i]->count.load(std::memory_order_acquire);
  }
  std::int32_t segmentModCount(std::size_t i) const {
    return segments_[i]->modCount.load(std::memory_order_acquire);
  }
  // Reference objects posted and not yet purged in segment i.
  std::size_t pendingReclaimed(std::size_t i) const { return segments_[i]->queuePending(); }

  std::uint32_t hashOf(const K& key) const { return spreadHash(rawHash(&key)); }

  // --- the map ---
  ValuePtr get(const K& key) const override {
    std::uint32_t h = hashOf(key);
    return segmentFor(h).get(key, h);
  }

  bool containsKey(const K& key) const override {
    std::uint32_t h = hashOf(key);
    return segmentFor(h).containsKey(key, h);
  }

  // The previous value (null when there was none, or when it had been reclaimed).
  ValuePtr put(KeyPtr& key, ValuePtr& value) override { return putImpl(key, value, false); }
  ValuePtr put(const KeyPtr& key, const ValuePtr& value) {
    KeyPtr k = key;
    ValuePtr v = value;
    return putImpl(k, v, false);
  }

  // The value already present (nothing changes), or null when the pair was stored.
  ValuePtr putIfAbsent(KeyPtr& key, ValuePtr& value) override { return putImpl(key, value, true); }
  ValuePtr putIfAbsent(const KeyPtr& key, const ValuePtr& value) {
    KeyPtr k = key;
    ValuePtr v = value;
    return putImpl(k, v, true);
  }

  ValuePtr remove(const K& key) override {
    std::uint32_t h = hashOf(key);
    return segmentFor(h).remove(&key, nullptr, h, false);
  }

  void clear() override {
    for (auto& s : segments_) s->clear();
  }

  std::int32_t size() const override {
    const std::size_t n = segments_.size();
    std::vector<std::int32_t> mc(n);
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::int64_t sum = 0;
      std::int64_t check = 0;
      std::int32_t mcsum = 0;
      for (std::size_t i = 0; i < n; ++i) {
        sum += segments_[i]->count.load(std::memory_order_acquire);
        mc[i] = segments_[i]->modCount.load(std::memory_order_acquire);
        mcsum = static_cast<std::int32_t>(static_cast<std::uint32_t>(mcsum) +
                                          static_cast<std::uint32_t>(mc[i]));
      }
      if (mcsum != 0) {
        for (std::size_t i = 0; i < n; ++i) {
          check += segments_[i]->count.load(std::memory_order_acquire);
          if (mc[i] != segments_[i]->modCount.load(std::memory_order_acquire)) {
            check = -1;
            break;
          }
        }
      }
      if (check == sum) return clamp(sum);
    }
    for (auto& s : segments_) s->lock.lock();
    std::int64_t sum = 0;
    for (auto& s : segments_) sum += s->count.load(std::memory_order_acquire);
    for (auto& s : segments_) s->lock.unlock();
    return clamp(sum);
  }

  bool isEmpty() const override {
    const std::size_t n = segments_.size();
    std::vector<std::int32_t> mc(n);
    std::int32_t mcsum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (segments_[i]->count.load(std::memory_order_acquire) != 0) return false;
      mc[i] = segments_[i]->modCount.load(std::memory_order_acquire);
      mcsum = static_cast<std::int32_t>(static_cast<std::uint32_t>(mcsum) +
                                        static_cast<std::uint32_t>(mc[i]));
    }
    if (mcsum != 0) {
      for (std::size_t i = 0; i < n; ++i) {
        if (segments_[i]->count.load(std::memory_order_acquire) != 0 ||
            mc[i] != segments_[i]->modCount.load(std::memory_order_acquire)) {
          return false;
        }
      }
    }
    return true;
  }

 private:
  // A reference object: posted to its segment's queue once its referent is reclaimed.
  struct Reference {
    virtual ~Reference() = default;
    std::uint32_t keyHash = 0;
    // What a purge must find in an entry's key slot.
    virtual const void* keyRef() const = 0;
  };
  struct KeyReference final : Reference {
    std::weak_ptr<const K> referent;
    const void* keyRef() const override { return this; }
  };
  struct ValueReference final : Reference {
    std::weak_ptr<const V> referent;
    // The entry's key slot, owned so that its address stays unique until this reference is
    // purged: a freed slot's address can be handed to a newer entry, which the purge would
    // then remove in its place.
    std::shared_ptr<const void> keySlot;
    const void* keyRef() const override { return keySlot.get(); }
  };

  struct RefQueue {
    std::mutex mutex;
    std::vector<std::shared_ptr<Reference>> items;
    void post(std::shared_ptr<Reference> r) {
      std::lock_guard l(mutex);
      items.push_back(std::move(r));
    }
    std::vector<std::shared_ptr<Reference>> drain() {
      std::lock_guard l(mutex);
      std::vector<std::shared_ptr<Reference>> out;
      out.swap(items);
      return out;
    }
  };

  // The deleter of the map's own handle: lets go of the caller's owner and posts the references.
  struct Releaser {
    std::shared_ptr<const void> owner;
    std::weak_ptr<RefQueue> queue;
    std::vector<std::shared_ptr<Reference>> refs;
    void operator()(const void*) {
      auto posted = std::move(refs);
      auto q = queue.lock();
      owner.reset();
      if (q) {
        for (auto& r : posted) q->post(std::move(r));
      }
    }
  };

  struct ValueSlot {
    ValuePtr strong;
    std::shared_ptr<ValueReference> ref;
    ValuePtr deref() const { return ref ? ref->referent.lock() : strong; }
  };

  struct Node {
    KeyPtr strongKey;
    std::shared_ptr<KeyReference> keyRefObj;
    std::uint32_t hash = 0;
    AtomicShared<const ValueSlot> value;
    std::shared_ptr<Node> next;

    const void* keySlot() const {
      return keyRefObj ? static_cast<const void*>(keyRefObj.get())
                       : static_cast<const void*>(strongKey.get());
    }
    std::shared_ptr<const void> keySlotOwner() const {
      if (keyRefObj) return keyRefObj;
      return strongKey;
    }
    KeyPtr liveKey() const { return keyRefObj ? keyRefObj->referent.lock() : strongKey; }
    bool keyReclaimed() const { return keyRefObj && keyRefObj->referent.expired(); }
    ValuePtr liveValue() const {
      auto slot = value.load(std::memory_order_acquire);
      return slot ? slot->deref() : nullptr;
    }
  };

  struct Segment {
    struct Table {
      explicit Table(std::size_t n) : length(n), slots(std::make_unique<AtomicShared<Node>[]>(n)) {}
      std::size_t length;
      std::unique_ptr<AtomicShared<Node>[]> slots;
    };

    Segment(std::int32_t cap, float lf, ReferenceType kt, ReferenceType vt, bool ident)
        : loadFactor(lf),
          keyType(kt),
          valueType(vt),
          identity(ident),
          queue(std::make_shared<RefQueue>()) {
      setTable(std::make_shared<Table>(static_cast<std::size_t>(cap)));
    }

    mutable std::recursive_mutex lock;
    // The current table, read without a lock or a reference count (every reader shares this
    // word: counting references to it made each read a write to one cache line). A rehash
    // retires a table without freeing it, since a reader may still walk it: the segment keeps
    // every table it had, at most about twice the current one's slots together.
    std::atomic<Table*> table{nullptr};
    std::vector<std::shared_ptr<Table>> tables;
    std::atomic<std::int32_t> count{0};
    std::atomic<std::int32_t> modCount{0};
    std::int32_t threshold = 0;
    float loadFactor;
    ReferenceType keyType;
    ReferenceType valueType;
    bool identity;
    std::shared_ptr<RefQueue> queue;  // replaced under the lock by clear

    std::int32_t capacity() const {
      return static_cast<std::int32_t>(table.load(std::memory_order_acquire)->length);
    }
    std::size_t queuePending() const {
      std::lock_guard g(lock);
      std::lock_guard l(queue->mutex);
      return queue->items.size();
    }

    void setTable(std::shared_ptr<Table> t) {
      threshold = static_cast<std::int32_t>(static_cast<float>(t->length) * loadFactor);
      tables.push_back(t);
      table.store(t.get(), std::memory_order_release);
    }

    // Whether the node holds key. A strongly held key is compared in place (the caller holds
    // the chain, and with it the node); a weakly held one is pinned for the comparison.
    bool holds(const K* key, const Node& e) const {
      if (!e.keyRefObj) {
        if (!e.strongKey) return false;
        return identity ? key == e.strongKey.get() : Eq()(*key, *e.strongKey);
      }
      return keyEq(key, e.keyRefObj->referent.lock());
    }

    bool keyEq(const K* key, const KeyPtr& stored) const {
      if (!stored) return false;
      if (identity) return key == stored.get();
      return Eq()(*key, *stored);
    }

    std::shared_ptr<Node> first(const Table& t, std::uint32_t h) const {
      return t.slots[h & (t.length - 1)].load(std::memory_order_acquire);
    }

    // The head of a chain keeps the whole chain alive (each node owns the next, and nodes
    // never change their successor), so the walk holds the head only.
    ValuePtr get(const K& key, std::uint32_t h) const {
      if (count.load(std::memory_order_acquire) == 0) return nullptr;
      const Table* t = table.load(std::memory_order_acquire);
      auto head = first(*t, h);
      for (const Node* e = head.get(); e; e = e->next.get()) {
        if (e->hash == h && holds(&key, *e)) {
          auto slot = e->value.load(std::memory_order_acquire);
          if (slot) return slot->deref();
          return readValueUnderLock(*e);
        }
      }
      return nullptr;
    }

    bool containsKey(const K& key, std::uint32_t h) const {
      if (count.load(std::memory_order_acquire) == 0) return false;
      const Table* t = table.load(std::memory_order_acquire);
      auto head = first(*t, h);
      for (const Node* e = head.get(); e; e = e->next.get()) {
        if (e->hash == h && holds(&key, *e)) return true;
      }
      return false;
    }

    ValuePtr readValueUnderLock(const Node& e) const {
      std::lock_guard g(lock);
      const_cast<Segment*>(this)->removeStale();
      auto slot = e.value.load(std::memory_order_acquire);
      return slot ? slot->deref() : nullptr;
    }

    // Wraps key and value for storage, rebinding them to the map's handles where held weakly.
    std::shared_ptr<const ValueSlot> newValueSlot(
        ValuePtr& value, std::shared_ptr<const void> keySlotContent, std::uint32_t h,
        std::vector<std::shared_ptr<Reference>>& refsOut) {
      auto slot = std::make_shared<ValueSlot>();
      if (valueType == ReferenceType::STRONG) {
        slot->strong = value;
      } else {
        auto ref = std::make_shared<ValueReference>();
        ref->keyHash = h;
        ref->keySlot = std::move(keySlotContent);
        slot->ref = ref;
        refsOut.push_back(ref);
      }
      return slot;
    }

    template <class T>
    std::shared_ptr<const T> handle(const std::shared_ptr<const T>& owner,
                                    std::vector<std::shared_ptr<Reference>> refs) {
      Releaser r{owner, queue, std::move(refs)};
      return std::shared_ptr<const T>(owner.get(), std::move(r));
    }

    ValuePtr put(KeyPtr& key, std::uint32_t h, ValuePtr& value, bool onlyIfAbsent) {
      std::lock_guard g(lock);
      removeStale();
      std::int32_t c = count.load(std::memory_order_relaxed) + 1;
      if (count.load(std::memory_order_relaxed) > threshold) {
        std::int32_t reduced = rehash();
        if (reduced > 0) {
          count.store((c - reduced) - 1, std::memory_order_release);
          c -= reduced;
        }
      }
      auto t = table.load(std::memory_order_relaxed);
      std::size_t index = h & (t->length - 1);
      auto head = t->slots[index].load(std::memory_order_relaxed);
      for (auto e = head; e; e = e->next) {
        if (e->hash != h) continue;
        // The live key is held until the value is read: an object interned as its own key and
        // value has one handle, which could otherwise die between the two reads.
        KeyPtr liveKey = e->liveKey();
        if (keyEq(key.get(), liveKey)) {
          ValuePtr old = e->liveValue();
          // A reclaimed value is an absent one: the new value is stored even by putIfAbsent,
          // whose caller would otherwise keep an object the map does not hold.
          if (!onlyIfAbsent || !old) {
            std::vector<std::shared_ptr<Reference>> refs;
            auto slot = newValueSlot(value, e->keySlotOwner(), h, refs);
            if (slot->ref) {
              value = handle(value, refs);
              slot->ref->referent = value;
            }
            e->value.store(slot, std::memory_order_release);
          }
          return old;
        }
      }
      modCount.fetch_add(1, std::memory_order_relaxed);
      auto node = std::make_shared<Node>();
      node->hash = h;
      node->next = head;
      std::vector<std::shared_ptr<Reference>> keyRefs;
      if (keyType == ReferenceType::STRONG) {
        node->strongKey = key;
      } else {
        node->keyRefObj = std::make_shared<KeyReference>();
        node->keyRefObj->keyHash = h;
        keyRefs.push_back(node->keyRefObj);
      }
      std::vector<std::shared_ptr<Reference>> valueRefs;
      auto slot = newValueSlot(value, node->keySlotOwner(), h, valueRefs);
      const bool sameObject = key.get() == value.get();
      if (node->keyRefObj && slot->ref && sameObject) {
        // One handle for an object that is its own value: its release posts both references.
        keyRefs.insert(keyRefs.end(), valueRefs.begin(), valueRefs.end());
        key = handle(key, std::move(keyRefs));
        value = key;
        node->keyRefObj->referent = key;
        slot->ref->referent = value;
      } else {
        if (node->keyRefObj) {
          key = handle(key, std::move(keyRefs));
          node->keyRefObj->referent = key;
        }
        if (slot->ref) {
          value = handle(value, std::move(valueRefs));
          slot->ref->referent = value;
        }
      }
      node->value.store(slot, std::memory_order_relaxed);
      t->slots[index].store(node, std::memory_order_release);
      count.store(c, std::memory_order_release);
      return nullptr;
    }

    // Doubles the table; reuses each chain's unchanged tail and drops entries whose key is gone.
    std::int32_t rehash() {
      auto old = table.load(std::memory_order_relaxed);
      std::size_t oldCap = old->length;
      if (oldCap >= static_cast<std::size_t>(kMaximumCapacity)) return 0;
      auto nt = std::make_shared<Table>(oldCap << 1);
      std::size_t mask = nt->length - 1;
      std::int32_t reduce = 0;
      for (std::size_t i = 0; i < oldCap; ++i) {
        auto e = old->slots[i].load(std::memory_order_relaxed);
        if (!e) continue;
        auto next = e->next;
        std::size_t idx = e->hash & mask;
        if (!next) {
          nt->slots[idx].store(e, std::memory_order_relaxed);
          continue;
        }
        auto lastRun = e;
        std::size_t lastIdx = idx;
        for (auto last = next; last; last = last->next) {
          std::size_t k = last->hash & mask;
          if (k != lastIdx) {
            lastIdx = k;
            lastRun = last;
          }
        }
        nt->slots[lastIdx].store(lastRun, std::memory_order_relaxed);
        for (auto p = e; p != lastRun; p = p->next) {
          if (p->keyReclaimed()) {
            ++reduce;
            continue;
          }
          std::size_t k = p->hash & mask;
          auto copy = copyNode(*p, nt->slots[k].load(std::memory_order_relaxed));
          nt->slots[k].store(copy, std::memory_order_relaxed);
        }
      }
      setTable(nt);
      return reduce;
    }

    static std::shared_ptr<Node> copyNode(const Node& p, std::shared_ptr<Node> next) {
      auto n = std::make_shared<Node>();
      n->strongKey = p.strongKey;
      n->keyRefObj = p.keyRefObj;
      n->hash = p.hash;
      n->value.store(p.value.load(std::memory_order_acquire), std::memory_order_relaxed);
      n->next = std::move(next);
      return n;
    }

    // By key (keySlotRef null) or, for a purge, by the identity of the key slot.
    ValuePtr remove(const K* key, const void* keySlotRef, std::uint32_t h, bool purge) {
      std::lock_guard g(lock);
      return removeInternal(key, keySlotRef, h, purge);
    }

    ValuePtr removeInternal(const K* key, const void* keySlotRef, std::uint32_t h, bool purge) {
      if (!purge) removeStale();
      std::int32_t c = count.load(std::memory_order_relaxed) - 1;
      auto t = table.load(std::memory_order_relaxed);
      std::size_t index = h & (t->length - 1);
      auto head = t->slots[index].load(std::memory_order_relaxed);
      std::shared_ptr<Node> e = head;
      for (; e; e = e->next) {
        if (purge ? e->keySlot() == keySlotRef : (e->hash == h && keyEq(key, e->liveKey()))) {
          break;
        }
      }
      if (!e) return nullptr;
      ValuePtr old = e->liveValue();
      modCount.fetch_add(1, std::memory_order_relaxed);
      std::shared_ptr<Node> newFirst = e->next;
      for (auto p = head; p != e; p = p->next) {
        if (p->keyReclaimed()) {
          --c;
          continue;
        }
        newFirst = copyNode(*p, newFirst);
      }
      t->slots[index].store(newFirst, std::memory_order_release);
      count.store(c, std::memory_order_release);
      return old;
    }

    void removeStale() {
      for (auto& r : queue->drain()) removeInternal(nullptr, r->keyRef(), r->keyHash, true);
    }

    void clear() {
      if (count.load(std::memory_order_acquire) == 0) return;
      std::lock_guard g(lock);
      auto t = table.load(std::memory_order_relaxed);
      for (std::size_t i = 0; i < t->length; ++i)
        t->slots[i].store(nullptr, std::memory_order_relaxed);
      modCount.fetch_add(1, std::memory_order_relaxed);
      queue = std::make_shared<RefQueue>();
      count.store(0, std::memory_order_release);
    }
  };

  std::uint32_t rawHash(const K* key) const {
    if (identity_) {
      auto p = reinterpret_cast<std::uintptr_t>(key);
      std::uint64_t x = static_cast<std::uint64_t>(p) * 0x9E3779B97F4A7C15ull;
      return static_cast<std::uint32_t>(x >> 32);
    }
    return Hash()(*key);
  }

  Segment& segmentFor(std::uint32_t h) const { return *segments_[segmentIndexFor(h)]; }

  ValuePtr putImpl(KeyPtr& key, ValuePtr& value, bool onlyIfAbsent) {
    if (!value) throw NullPointerException();
    if (!key && !identity_) throw NullPointerException();
    std::uint32_t h = identity_ && !key ? spreadHash(0) : spreadHash(rawHash(key.get()));
    return segmentFor(h).put(key, h, value, onlyIfAbsent);
  }

  static std::int32_t clamp(std::int64_t v) {
    return v > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(v);
  }

 public:
  // --- iteration ---
  struct SimpleEntry {
    KeyPtr key;
    ValuePtr value;
    bool operator==(const SimpleEntry& o) const {
      bool keq = (!key && !o.key) || (key && o.key && Eq()(*key, *o.key));
      bool veq = (!value && !o.value) || (value && o.value && *value == *o.value);
      return keq && veq;
    }
  };
  using WriteThroughEntry = SimpleEntry;

  // Visits segments from the last to the first, each table from its last slot to its first, each
  // chain in order; takes no lock and yields snapshots of live keys and their values.
  class HashIterator {
   public:
    explicit HashIterator(const ConcurrentReferenceHashMap& m)
        : map_(&m), nextSegment_(static_cast<std::ptrdiff_t>(m.segments_.size()) - 1) {
      advance();
    }
    bool hasNext() {
      while (next_ && !next_->liveKey()) advanceFrom(next_->next);
      return static_cast<bool>(next_);
    }
    SimpleEntry nextEntry() {
      for (;;) {
        if (!next_) throw NoSuchElementException();
        auto node = next_;
        advanceFrom(node->next);
        KeyPtr k = node->liveKey();
        if (!k) continue;
        current_ = k;  // held so the key stays alive while it is in use
        return SimpleEntry{k, node->liveValue()};
      }
    }
    KeyPtr nextKey() { return nextEntry().key; }
    bool hasMoreElements() { return hasNext(); }
    KeyPtr nextElement() { return nextKey(); }

   private:
    void advanceFrom(std::shared_ptr<Node> n) {
      next_ = std::move(n);
      if (!next_) advance();
    }
    void advance() {
      next_.reset();
      for (;;) {
        while (slot_ >= 0) {
          auto head =
              table_->slots[static_cast<std::size_t>(slot_--)].load(std::memory_order_acquire);
          if (head) {
            next_ = std::move(head);
            return;
          }
        }
        if (nextSegment_ < 0) return;
        const Segment& s = *map_->segments_[static_cast<std::size_t>(nextSegment_--)];
        if (s.count.load(std::memory_order_acquire) != 0) {
          table_ = s.table.load(std::memory_order_acquire);
          slot_ = static_cast<std::ptrdiff_t>(table_->length) - 1;
        }
      }
    }
    const ConcurrentReferenceHashMap* map_;
    std::ptrdiff_t nextSegment_;
    std::ptrdiff_t slot_ = -1;
    const typename Segment::Table* table_ = nullptr;
    std::shared_ptr<Node> next_;
    KeyPtr current_;
  };
  using KeyIterator = HashIterator;
  using EntryIterator = HashIterator;

  class KeySet {
   public:
    explicit KeySet(const ConcurrentReferenceHashMap& m) : m_(&m) {}
    bool contains(const K& k) const { return m_->containsKey(k); }
    std::int32_t size() const { return m_->size(); }
    bool isEmpty() const { return m_->isEmpty(); }
    KeyIterator iterator() const { return KeyIterator(*m_); }

   private:
    const ConcurrentReferenceHashMap* m_;
  };

  class EntrySet {
   public:
    explicit EntrySet(const ConcurrentReferenceHashMap& m) : m_(&m) {}
    bool contains(const SimpleEntry& e) const {
      if (!e.key) return false;
      ValuePtr v = m_->get(*e.key);
      return v && e.value && *v == *e.value;
    }
    std::int32_t size() const { return m_->size(); }
    bool isEmpty() const { return m_->isEmpty(); }
    EntryIterator iterator() const { return EntryIterator(*m_); }

   private:
    const ConcurrentReferenceHashMap* m_;
  };

  KeySet keySet() const { return KeySet(*this); }
  EntrySet entrySet() const { return EntrySet(*this); }

  // Live keys, in iteration order.
  std::vector<KeyPtr> keys() const {
    std::vector<KeyPtr> out;
    HashIterator it(*this);
    while (it.hasNext()) out.push_back(it.nextKey());
    return out;
  }

 private:
  std::vector<std::unique_ptr<Segment>> segments_;
  int segmentShift_ = 0;
  std::uint32_t segmentMask_ = 0;
  bool identity_;
};

}  // namespace concurrentrefhashmap
