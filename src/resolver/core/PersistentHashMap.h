#pragma once
// An immutable hash map that shares its structure between versions. An update copies only
// the nodes on the path to the changed entry, so values that differ from each other by a few
// entries (the resolution states of one resolution, the override tables handed from a
// dependency to its children) cost a few nodes each, not a copy of the whole map.
//
// A trie over the 64-bit hash, five bits per level, each node holding its entries and its
// sub-nodes in two bitmap-indexed arrays inside its own single block. The shape is canonical: equal
// maps have equal trees, an entry sits at the shallowest level where no other key shares its hash
// prefix, and removals fold a sub-node left with one entry back into its parent. Equality and
// merging can therefore walk two maps node by node and skip every shared node at once.
// Each node also keeps an aggregate of its entries (a count by default; callers add their
// own sums), so that questions such as "does any entry carry this mark?" cost nothing.
// The depth is at most thirteen levels plus one for keys whose whole hash collides, so the
// walks below recurse at most fourteen deep whatever the size.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarry::core {

struct NoAggregate {
  template <class K, class V>
  static NoAggregate of(const K&, const V&) {
    return {};
  }
  NoAggregate& operator+=(const NoAggregate&) { return *this; }
};

template <class K, class V, class Hash, class Eq, class Agg = NoAggregate>
class PersistentHashMap {
  struct Node;

 public:
  // The hash first: a lookup compares it before the key, and large keys and values would
  // otherwise push it onto another cache line. A value without state (a set's) takes no room.
  struct Entry {
    std::uint64_t hash;
    K key;
    [[no_unique_address]] V value;
  };

  PersistentHashMap() = default;

  std::size_t size() const noexcept { return root_ ? root_->count : 0; }
  bool empty() const noexcept { return !root_; }
  // Whether both hold the very same tree (then they are equal).
  bool sameRoot(const PersistentHashMap& o) const noexcept { return root_ == o.root_; }
  // The aggregate of all entries.
  Agg aggregate() const { return root_ ? root_->agg : Agg{}; }

  // The key's own hash, mixed so that every bit of it reaches every level of the trie.
  static std::uint64_t hashOf(const K& k) { return mixed(static_cast<std::uint64_t>(Hash{}(k))); }
  // hashOf of a key whose own hash is x, for a caller that knows x without the key.
  static std::uint64_t mixed(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }

  const V* find(const K& k) const { return findIn(root_.get(), k, hashOf(k)); }
  // find, for a hash computed once for several maps of the same key type.
  const V* findHashed(const K& k, std::uint64_t h) const { return findIn(root_.get(), k, h); }
  bool contains(const K& k) const { return find(k) != nullptr; }

  // The map with (k, v) in it, replacing the value of an equal key.
  PersistentHashMap insert(K k, V v) const {
    bool added = false;
    std::uint64_t h = hashOf(k);
    return PersistentHashMap(insertAt(root_.get(), 0, Entry{h, std::move(k), std::move(v)}, added));
  }
  // The map without k; this map itself when k is absent.
  PersistentHashMap erase(const K& k) const {
    if (!root_) return *this;
    bool removed = false;
    Ref r = eraseAt(root_.get(), 0, k, hashOf(k), removed);
    if (!removed) return *this;
    return PersistentHashMap(std::move(r));
  }

  // This map with the entries of `later` added: for a key in both, combine(mine, later's).
  // combine must give back a value equal to its first argument when the second adds nothing
  // (then the entry, and every node holding only such entries, stays as it is); this map
  // itself when nothing changes.
  template <class Combine, class VEq>
  PersistentHashMap mergeWith(const PersistentHashMap& later, Combine&& combine, VEq&& veq) const {
    if (!later.root_ || root_ == later.root_) return *this;
    if (!root_) return later;
    Ref r = mergeNodes(root_.get(), later.root_.get(), 0, combine, veq);
    if (r == root_) return *this;
    return PersistentHashMap(std::move(r));
  }

  // f(key, value) for every entry; the order follows the hashes.
  template <class F>
  void forEach(F&& f) const {
    if (root_) visit(root_.get(), f);
  }
  // f(key, value) for the entries of the sub-trees whose aggregate `want` accepts.
  template <class Want, class F>
  void forEachWhere(Want&& want, F&& f) const {
    if (root_ && want(root_->agg)) visitWhere(root_.get(), want, f);
  }

  // Structural equality, values compared with veq; shared nodes are skipped.
  template <class VEq>
  bool equals(const PersistentHashMap& o, VEq&& veq) const {
    if (root_ == o.root_) return true;
    if (!root_ || !o.root_) return false;
    if (root_->count != o.root_->count) return false;
    return nodeEq(root_.get(), o.root_.get(), 0, veq);
  }

  // Builds a map in place from many entries: nodes that only the builder holds are changed
  // rather than copied. The map handed out by result() is never changed afterwards.
  class Builder {
   public:
    Builder() = default;
    explicit Builder(const PersistentHashMap& start) : root_(start.root_) {}
    // Whether the key was not there yet.
    bool insert(K k, V v) {
      std::uint64_t h = hashOf(k);
      bool added = false;
      root_ = insertMutable(std::move(root_), 0, Entry{h, std::move(k), std::move(v)}, added);
      return added;
    }
    // Whether the key was there.
    bool erase(const K& k) {
      const std::uint64_t h = hashOf(k);
      if (!root_ || !findIn(root_.get(), k, h)) return false;
      root_ = eraseMutable(std::move(root_), 0, k, h);
      return true;
    }
    const V* find(const K& k) const { return findIn(root_.get(), k, hashOf(k)); }
    PersistentHashMap result() && { return PersistentHashMap(std::move(root_)); }

   private:
    typename PersistentHashMap::Ref root_;
  };

 private:
  static constexpr int kBits = 5;
  static constexpr int kLevels = 65;  // shifts at or past this hold colliding hashes
  static constexpr std::uint32_t kSlots = 32;

  // One block per node: this header, then the sub-nodes' pointers, then the entries, each
  // array sized when the block is made. The pointers come first so that a lookup passing
  // through reads the header and the pointer it follows from the same cache line. The block
  // holds one reference on each sub-node; the count is atomic because finished maps are
  // shared between threads.
  struct Node {
    mutable std::atomic<std::uint32_t> refs{1};
    std::uint32_t dataMap = 0;
    std::uint32_t nodeMap = 0;
    std::uint32_t entryCount = 0;
    std::uint32_t childCount = 0;
    std::uint32_t entryRoom = 0;
    std::uint32_t childRoom = 0;
    std::size_t count = 0;
    [[no_unique_address]] Agg agg{};

    static constexpr std::size_t childrenAt() noexcept {
      return (sizeof(Node) + alignof(Node*) - 1) & ~(alignof(Node*) - 1);
    }
    static std::size_t entriesAt(std::uint32_t childRoom) noexcept {
      std::size_t at = childrenAt() + childRoom * sizeof(Node*);
      return (at + alignof(Entry) - 1) & ~(alignof(Entry) - 1);
    }
    Node** children() noexcept {
      return std::launder(reinterpret_cast<Node**>(reinterpret_cast<char*>(this) + childrenAt()));
    }
    Node* const* children() const noexcept { return const_cast<Node*>(this)->children(); }
    Entry* entries() noexcept {
      return std::launder(
          reinterpret_cast<Entry*>(reinterpret_cast<char*>(this) + entriesAt(childRoom)));
    }
    const Entry* entries() const noexcept { return const_cast<Node*>(this)->entries(); }

    void recompute() {
      count = entryCount;
      agg = Agg{};
      const Entry* e = entries();
      for (std::uint32_t i = 0; i < entryCount; ++i) agg += Agg::of(e[i].key, e[i].value);
      Node* const* c = children();
      for (std::uint32_t i = 0; i < childCount; ++i) {
        count += c[i]->count;
        agg += c[i]->agg;
      }
    }
    // After a change that adds `delta` entries at or below this node: without an aggregate
    // the count alone moves, so the sub-nodes need not be visited.
    void adjust(std::ptrdiff_t delta) {
      if constexpr (std::is_same_v<Agg, NoAggregate>) {
        count = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(count) + delta);
      } else {
        recompute();
      }
    }
  };
  static_assert(alignof(Entry) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  static Node* allocate(std::uint32_t entryRoom, std::uint32_t childRoom) {
    void* block = ::operator new(Node::entriesAt(childRoom) + entryRoom * sizeof(Entry));
    Node* n = new (block) Node;
    n->entryRoom = entryRoom;
    n->childRoom = childRoom;
    return n;
  }
  static void destroy(Node* n) noexcept {
    Entry* e = n->entries();
    for (std::uint32_t i = 0; i < n->entryCount; ++i) e[i].~Entry();
    Node** c = n->children();
    // A slot is empty only while a builder has its sub-node out; the depth bounds the recursion.
    for (std::uint32_t i = 0; i < n->childCount; ++i)
      if (c[i]) release(c[i]);
    n->~Node();
    ::operator delete(static_cast<void*>(n));
  }
  static void retain(const Node* n) noexcept { n->refs.fetch_add(1, std::memory_order_relaxed); }
  static void release(Node* n) noexcept {
    if (n->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(n);
  }

  // An owning reference to a node.
  class Ref {
   public:
    Ref() = default;
    explicit Ref(Node* adopted) noexcept : p_(adopted) {}
    Ref(const Ref& o) noexcept : p_(o.p_) {
      if (p_) retain(p_);
    }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
      std::swap(p_, o.p_);
      return *this;
    }
    ~Ref() {
      if (p_) release(p_);
    }
    Node* get() const noexcept { return p_; }
    Node* operator->() const noexcept { return p_; }
    Node& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Whether no one else holds the node, so that it may be changed where it stands.
    bool alone() const noexcept { return p_->refs.load(std::memory_order_acquire) == 1; }
    Node* take() noexcept { return std::exchange(p_, nullptr); }
    friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }

   private:
    Node* p_ = nullptr;
  };

  explicit PersistentHashMap(Ref r) : root_(std::move(r)) {}

  static Ref share(Node* n) noexcept {
    retain(n);
    return Ref(n);
  }

  static std::uint32_t bitOf(std::uint64_t h, int shift) noexcept {
    return 1u << (shift < 64 ? (h >> shift) & 31u : 0u);
  }
  // The bits below `bit` counted without a library call (the build targets processors that
  // may lack a population-count instruction).
  static std::uint32_t popCount(std::uint32_t x) noexcept {
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    return (x * 0x01010101u) >> 24;
  }
  static std::uint32_t indexOf(std::uint32_t map, std::uint32_t bit) noexcept {
    return popCount(map & (bit - 1));
  }
  static bool sameKey(const Entry& e, const K& k, std::uint64_t h) {
    return e.hash == h && Eq{}(e.key, k);
  }

  static const V* findIn(const Node* n, const K& k, std::uint64_t h) {
    int shift = 0;
    while (n) {
      if (shift >= kLevels) {
        const Entry* e = n->entries();
        for (std::uint32_t i = 0; i < n->entryCount; ++i)
          if (sameKey(e[i], k, h)) return &e[i].value;
        return nullptr;
      }
      std::uint32_t bit = bitOf(h, shift);
      if (n->dataMap & bit) {
        const Entry& e = n->entries()[indexOf(n->dataMap, bit)];
        return sameKey(e, k, h) ? &e.value : nullptr;
      }
      if (!(n->nodeMap & bit)) return nullptr;
      n = n->children()[indexOf(n->nodeMap, bit)];
      shift += kBits;
    }
    return nullptr;
  }

  // ---- the arrays of a node that is being made or that only the caller holds ----

  static void appendEntry(Node& n, const Entry& e) {
    new (n.entries() + n.entryCount) Entry(e);
    ++n.entryCount;
  }
  static void appendEntry(Node& n, Entry&& e) {
    new (n.entries() + n.entryCount) Entry(std::move(e));
    ++n.entryCount;
  }
  // Needs room for one more entry.
  template <class E>
  static void insertEntry(Node& n, std::uint32_t i, E&& e) {
    Entry* a = n.entries();
    if (i == n.entryCount) {
      appendEntry(n, std::forward<E>(e));
      return;
    }
    Entry x(std::forward<E>(e));
    new (a + n.entryCount) Entry(std::move(a[n.entryCount - 1]));
    ++n.entryCount;
    for (std::uint32_t j = n.entryCount - 2; j > i; --j) a[j] = std::move(a[j - 1]);
    a[i] = std::move(x);
  }
  static void eraseEntry(Node& n, std::uint32_t i) {
    Entry* a = n.entries();
    for (std::uint32_t j = i; j + 1 < n.entryCount; ++j) a[j] = std::move(a[j + 1]);
    --n.entryCount;
    a[n.entryCount].~Entry();
  }
  // Needs room for one more sub-node; the node takes over the reference.
  static void insertChild(Node& n, std::uint32_t i, Node* c) noexcept {
    Node** a = n.children();
    for (std::uint32_t j = n.childCount; j > i; --j) a[j] = a[j - 1];
    a[i] = c;
    ++n.childCount;
  }
  // Hands the reference of the sub-node in slot i to the caller (a null slot hands nothing).
  static Node* removeChild(Node& n, std::uint32_t i) noexcept {
    Node** a = n.children();
    Node* c = a[i];
    for (std::uint32_t j = i; j + 1 < n.childCount; ++j) a[j] = a[j + 1];
    --n.childCount;
    return c;
  }

  static constexpr std::uint32_t kNone = ~0u;
  // A copy of n with the given room, leaving out entry `skipEntry` and sub-node `skipChild`.
  static Ref copyOf(const Node& n, std::uint32_t entryRoom, std::uint32_t childRoom,
                    std::uint32_t skipEntry = kNone, std::uint32_t skipChild = kNone) {
    Ref m(allocate(entryRoom, childRoom));
    m->dataMap = n.dataMap;
    m->nodeMap = n.nodeMap;
    m->count = n.count;
    m->agg = n.agg;
    const Entry* e = n.entries();
    for (std::uint32_t i = 0; i < n.entryCount; ++i)
      if (i != skipEntry) appendEntry(*m, e[i]);
    Node* const* c = n.children();
    Node** to = m->children();
    for (std::uint32_t i = 0; i < n.childCount; ++i) {
      if (i == skipChild) continue;
      retain(c[i]);
      to[m->childCount++] = c[i];
    }
    return m;
  }
  // The room a builder gives a node it copies or grows: one slot to spare, since a batch may
  // come back to the same node. No more: a batch mostly changes a node once, and the finished
  // map keeps whatever room its nodes were given, fresh memory that nothing fills.
  static std::uint32_t roomFor(std::uint32_t need, int shift) noexcept {
    std::uint32_t room = need + 1;
    return shift < kLevels && room > kSlots ? kSlots : room;
  }
  // A node the builder may change, with room for the given counts: n itself when only the
  // builder holds it and it has the room, else a copy (moving what only n held).
  static Ref writable(Ref n, std::uint32_t entries, std::uint32_t children, int shift) {
    if (!n.alone()) return copyOf(*n, roomFor(entries, shift), roomFor(children, shift));
    if (n->entryRoom >= entries && n->childRoom >= children) return n;
    Ref m(allocate(roomFor(entries, shift), roomFor(children, shift)));
    m->dataMap = n->dataMap;
    m->nodeMap = n->nodeMap;
    m->count = n->count;
    m->agg = n->agg;
    Entry* e = n->entries();
    for (std::uint32_t i = 0; i < n->entryCount; ++i) appendEntry(*m, std::move(e[i]));
    Node** c = n->children();
    Node** to = m->children();
    for (std::uint32_t i = 0; i < n->childCount; ++i) to[i] = c[i];
    m->childCount = n->childCount;
    n->childCount = 0;
    return m;
  }

  // A node holding the two entries, whose hashes agree below `shift`.
  static Ref pair(Entry a, Entry b, int shift) {
    Ref n;
    if (shift >= kLevels) {
      n = Ref(allocate(2, 0));
      appendEntry(*n, std::move(a));
      appendEntry(*n, std::move(b));
    } else {
      std::uint32_t ba = bitOf(a.hash, shift), bb = bitOf(b.hash, shift);
      if (ba == bb) {
        Ref sub = pair(std::move(a), std::move(b), shift + kBits);
        n = Ref(allocate(0, 1));
        n->nodeMap = ba;
        insertChild(*n, 0, sub.take());
      } else {
        n = Ref(allocate(2, 0));
        n->dataMap = ba | bb;
        if (ba < bb) {
          appendEntry(*n, std::move(a));
          appendEntry(*n, std::move(b));
        } else {
          appendEntry(*n, std::move(b));
          appendEntry(*n, std::move(a));
        }
      }
    }
    n->recompute();
    return n;
  }

  static Ref single(Entry&& e, int shift) {
    Ref n(allocate(1, 0));
    if (shift < kLevels) n->dataMap = bitOf(e.hash, shift);
    appendEntry(*n, std::move(e));
    n->recompute();
    return n;
  }

  // The copy of n (null: the empty map) with e in it.
  static Ref insertAt(const Node* n, int shift, Entry&& e, bool& added) {
    if (!n) {
      added = true;
      return single(std::move(e), shift);
    }
    Ref m;
    if (shift >= kLevels) {
      const Entry* a = n->entries();
      for (std::uint32_t i = 0; i < n->entryCount; ++i) {
        if (!sameKey(a[i], e.key, e.hash)) continue;
        m = copyOf(*n, n->entryCount, 0);
        m->entries()[i].value = std::move(e.value);
        m->adjust(0);
        return m;
      }
      m = copyOf(*n, n->entryCount + 1, 0);
      appendEntry(*m, std::move(e));
      added = true;
      m->adjust(1);
      return m;
    }
    std::uint32_t bit = bitOf(e.hash, shift);
    if (n->dataMap & bit) {
      std::uint32_t i = indexOf(n->dataMap, bit);
      const Entry& there = n->entries()[i];
      if (sameKey(there, e.key, e.hash)) {
        m = copyOf(*n, n->entryCount, n->childCount);
        m->entries()[i].value = std::move(e.value);
        m->adjust(0);
        return m;
      }
      Ref sub = pair(there, std::move(e), shift + kBits);
      m = copyOf(*n, n->entryCount - 1, n->childCount + 1, i);
      m->dataMap ^= bit;
      m->nodeMap |= bit;
      insertChild(*m, indexOf(m->nodeMap, bit), sub.take());
      added = true;
    } else if (n->nodeMap & bit) {
      std::uint32_t i = indexOf(n->nodeMap, bit);
      Ref c = insertAt(n->children()[i], shift + kBits, std::move(e), added);
      m = copyOf(*n, n->entryCount, n->childCount, kNone, i);
      insertChild(*m, i, c.take());
    } else {
      m = copyOf(*n, n->entryCount + 1, n->childCount);
      m->dataMap |= bit;
      insertEntry(*m, indexOf(m->dataMap, bit), std::move(e));
      added = true;
    }
    m->adjust(added ? 1 : 0);
    return m;
  }

  // insertAt, changing in place the nodes that only the caller holds.
  static Ref insertMutable(Ref n, int shift, Entry&& e, bool& added) {
    if (!n) {
      added = true;
      return single(std::move(e), shift);
    }
    const std::uint32_t ne = n->entryCount, nc = n->childCount;
    if (shift >= kLevels) {
      const Entry* a = n->entries();
      for (std::uint32_t i = 0; i < ne; ++i) {
        if (!sameKey(a[i], e.key, e.hash)) continue;
        Ref m = writable(std::move(n), ne, 0, shift);
        m->entries()[i].value = std::move(e.value);
        m->adjust(0);
        return m;
      }
      Ref m = writable(std::move(n), ne + 1, 0, shift);
      appendEntry(*m, std::move(e));
      added = true;
      m->adjust(1);
      return m;
    }
    const std::uint32_t bit = bitOf(e.hash, shift);
    if (n->dataMap & bit) {
      const std::uint32_t i = indexOf(n->dataMap, bit);
      if (sameKey(n->entries()[i], e.key, e.hash)) {
        Ref m = writable(std::move(n), ne, nc, shift);
        m->entries()[i].value = std::move(e.value);
        m->adjust(0);
        return m;
      }
      Ref m = writable(std::move(n), ne, nc + 1, shift);
      Ref sub = pair(std::move(m->entries()[i]), std::move(e), shift + kBits);
      eraseEntry(*m, i);
      m->dataMap ^= bit;
      m->nodeMap |= bit;
      insertChild(*m, indexOf(m->nodeMap, bit), sub.take());
      added = true;
      m->adjust(1);
      return m;
    }
    if (n->nodeMap & bit) {
      const std::uint32_t i = indexOf(n->nodeMap, bit);
      Ref m = writable(std::move(n), ne, nc, shift);
      // The sub-node leaves its slot while it changes, so that a sub-node only this node
      // holds is seen as held alone.
      Ref c(std::exchange(m->children()[i], nullptr));
      c = insertMutable(std::move(c), shift + kBits, std::move(e), added);
      m->children()[i] = c.take();
      m->adjust(added ? 1 : 0);
      return m;
    }
    Ref m = writable(std::move(n), ne + 1, nc, shift);
    m->dataMap |= bit;
    insertEntry(*m, indexOf(m->dataMap, bit), std::move(e));
    added = true;
    m->adjust(1);
    return m;
  }

  // n without entry i: changed in place when only the caller holds it.
  static Ref withoutEntry(Ref n, std::uint32_t i) {
    if (n.alone()) {
      eraseEntry(*n, i);
      return n;
    }
    return copyOf(*n, n->entryCount - 1, n->childCount, i);
  }
  static bool singleEntry(const Node& n) noexcept { return n.childCount == 0 && n.entryCount == 1; }

  // A copy of n whose sub-node i (at `bit`) became c after an erasure: c itself, its one
  // entry folded into n, or nothing.
  static Ref childErasedCopy(const Node& n, std::uint32_t bit, std::uint32_t i, Ref c) {
    const std::uint32_t ne = n.entryCount, nc = n.childCount;
    Ref m;
    if (c && !singleEntry(*c)) {
      m = copyOf(n, ne, nc, kNone, i);
      insertChild(*m, i, c.take());
    } else if (!c) {
      if (ne == 0 && nc == 1) return Ref();
      m = copyOf(n, ne, nc - 1, kNone, i);
      m->nodeMap ^= bit;
    } else {
      m = copyOf(n, ne + 1, nc - 1, kNone, i);
      m->nodeMap ^= bit;
      m->dataMap |= bit;
      insertEntry(*m, indexOf(m->dataMap, bit), c->entries()[0]);
    }
    m->adjust(-1);
    return m;
  }
  // The same for n held alone, whose slot i the caller emptied.
  static Ref childErasedInPlace(Ref n, std::uint32_t bit, std::uint32_t i, Ref c, int shift) {
    if (c && !singleEntry(*c)) {
      n->children()[i] = c.take();
      n->adjust(-1);
      return n;
    }
    removeChild(*n, i);
    n->nodeMap ^= bit;
    if (!c) {
      if (n->entryCount == 0 && n->childCount == 0) return Ref();
      n->adjust(-1);
      return n;
    }
    n->dataMap |= bit;
    const std::uint32_t ne = n->entryCount, nc = n->childCount;
    Ref m = writable(std::move(n), ne + 1, nc, shift);
    const std::uint32_t at = indexOf(m->dataMap, bit);
    if (c.alone()) {
      insertEntry(*m, at, std::move(c->entries()[0]));
    } else {
      insertEntry(*m, at, c->entries()[0]);
    }
    m->adjust(-1);
    return m;
  }

  // eraseAt for a key known to be there, changing in place the nodes only the caller holds:
  // the same shape as eraseAt gives.
  static Ref eraseMutable(Ref n, int shift, const K& k, std::uint64_t h) {
    const std::uint32_t ne = n->entryCount, nc = n->childCount;
    if (shift >= kLevels) {
      const Entry* a = n->entries();
      for (std::uint32_t i = 0; i < ne; ++i) {
        if (!sameKey(a[i], k, h)) continue;
        if (ne == 1) return Ref();
        Ref m = withoutEntry(std::move(n), i);
        m->adjust(-1);
        return m;
      }
      return n;
    }
    const std::uint32_t bit = bitOf(h, shift);
    if (n->dataMap & bit) {
      if (ne == 1 && nc == 0) return Ref();
      Ref m = withoutEntry(std::move(n), indexOf(n->dataMap, bit));
      m->dataMap ^= bit;
      m->adjust(-1);
      return m;
    }
    const std::uint32_t i = indexOf(n->nodeMap, bit);
    if (n.alone()) {
      Ref c(std::exchange(n->children()[i], nullptr));
      c = eraseMutable(std::move(c), shift + kBits, k, h);
      return childErasedInPlace(std::move(n), bit, i, std::move(c), shift);
    }
    Ref c = eraseMutable(share(n->children()[i]), shift + kBits, k, h);
    return childErasedCopy(*n, bit, i, std::move(c));
  }

  // The copy of n without k; n itself (`removed` left false) when k is absent.
  static Ref eraseAt(Node* n, int shift, const K& k, std::uint64_t h, bool& removed) {
    const std::uint32_t ne = n->entryCount, nc = n->childCount;
    if (shift >= kLevels) {
      const Entry* a = n->entries();
      for (std::uint32_t i = 0; i < ne; ++i) {
        if (!sameKey(a[i], k, h)) continue;
        removed = true;
        if (ne == 1) return Ref();
        Ref m = copyOf(*n, ne - 1, 0, i);
        m->adjust(-1);
        return m;
      }
      return share(n);
    }
    const std::uint32_t bit = bitOf(h, shift);
    if (n->dataMap & bit) {
      const std::uint32_t i = indexOf(n->dataMap, bit);
      if (!sameKey(n->entries()[i], k, h)) return share(n);
      removed = true;
      if (ne == 1 && nc == 0) return Ref();
      Ref m = copyOf(*n, ne - 1, nc, i);
      m->dataMap ^= bit;
      m->adjust(-1);
      return m;
    }
    if (!(n->nodeMap & bit)) return share(n);
    const std::uint32_t i = indexOf(n->nodeMap, bit);
    Ref c = eraseAt(n->children()[i], shift + kBits, k, h, removed);
    if (!removed) return share(n);
    return childErasedCopy(*n, bit, i, std::move(c));
  }

  // n with entry e added; for a key already there, combine(there, e) when e comes later,
  // combine(e, there) when it comes first. n itself when nothing changes.
  template <class Combine, class VEq>
  static Ref insertCombined(Node* n, int shift, const Entry& e, bool eFirst, Combine& combine,
                            VEq& veq) {
    auto resolve = [&](const Entry& there, Entry& out) {
      if (eFirst) {
        V v = combine(e.value, there.value);
        out.value = veq(v, e.value) ? e.value : std::move(v);
        return !veq(out.value, there.value);
      }
      V v = combine(there.value, e.value);
      if (veq(v, there.value)) return false;
      out.value = std::move(v);
      return true;
    };
    const std::uint32_t ne = n->entryCount, nc = n->childCount;
    Ref m;
    if (shift >= kLevels) {
      const Entry* a = n->entries();
      for (std::uint32_t i = 0; i < ne; ++i) {
        if (!sameKey(a[i], e.key, e.hash)) continue;
        Entry out = a[i];
        if (!resolve(a[i], out)) return share(n);
        m = copyOf(*n, ne, 0);
        m->entries()[i] = std::move(out);
        m->recompute();
        return m;
      }
      m = copyOf(*n, ne + 1, 0);
      appendEntry(*m, e);
      m->recompute();
      return m;
    }
    const std::uint32_t bit = bitOf(e.hash, shift);
    if (n->dataMap & bit) {
      const std::uint32_t i = indexOf(n->dataMap, bit);
      const Entry& there = n->entries()[i];
      if (sameKey(there, e.key, e.hash)) {
        // The node is copied only once the entry is known to change.
        Entry out = there;
        if (!resolve(there, out)) return share(n);
        m = copyOf(*n, ne, nc);
        m->entries()[i] = std::move(out);
        m->recompute();
        return m;
      }
      Ref sub = pair(there, e, shift + kBits);
      m = copyOf(*n, ne - 1, nc + 1, i);
      m->dataMap ^= bit;
      m->nodeMap |= bit;
      insertChild(*m, indexOf(m->nodeMap, bit), sub.take());
      m->recompute();
      return m;
    }
    if (n->nodeMap & bit) {
      const std::uint32_t i = indexOf(n->nodeMap, bit);
      Node* child = n->children()[i];
      Ref c = insertCombined(child, shift + kBits, e, eFirst, combine, veq);
      if (c.get() == child) return share(n);
      m = copyOf(*n, ne, nc, kNone, i);
      insertChild(*m, i, c.take());
      m->recompute();
      return m;
    }
    m = copyOf(*n, ne + 1, nc);
    m->dataMap |= bit;
    insertEntry(*m, indexOf(m->dataMap, bit), e);
    m->recompute();
    return m;
  }

  template <class Combine, class VEq>
  static Ref mergeNodes(Node* a, Node* b, int shift, Combine& combine, VEq& veq) {
    if (a == b) return share(a);
    if (shift >= kLevels) {
      Ref out = share(a);
      const Entry* y = b->entries();
      for (std::uint32_t i = 0; i < b->entryCount; ++i)
        out = insertCombined(out.get(), shift, y[i], false, combine, veq);
      return out;
    }
    const Entry* ae = a->entries();
    const Entry* be = b->entries();
    Node* const* ac = a->children();
    Node* const* bc = b->children();
    // The merged node is built from the first slot that differs from a's on: the slots below
    // it are a's own, so a merge that changes nothing allocates nothing.
    Ref out;
    auto begin = [&](std::uint32_t bit) {
      // Each slot's kind follows from the two nodes: an entry where entries alone meet and
      // agree on the key, a sub-node wherever one of them has one or two keys meet.
      std::uint32_t nodes = a->nodeMap | b->nodeMap;
      for (std::uint32_t both = a->dataMap & b->dataMap; both;) {
        const std::uint32_t s = both & (~both + 1);
        both ^= s;
        const Entry& y = be[indexOf(b->dataMap, s)];
        if (!sameKey(ae[indexOf(a->dataMap, s)], y.key, y.hash)) nodes |= s;
      }
      const std::uint32_t data = (a->dataMap | b->dataMap) & ~nodes;
      out = Ref(allocate(popCount(data), popCount(nodes)));
      out->dataMap = a->dataMap & (bit - 1);
      out->nodeMap = a->nodeMap & (bit - 1);
      for (std::uint32_t i = 0, end = indexOf(a->dataMap, bit); i < end; ++i)
        appendEntry(*out, ae[i]);
      Node** to = out->children();
      for (std::uint32_t i = 0, end = indexOf(a->nodeMap, bit); i < end; ++i) {
        retain(ac[i]);
        to[out->childCount++] = ac[i];
      }
    };
    std::uint32_t bits = a->dataMap | a->nodeMap | b->dataMap | b->nodeMap;
    while (bits) {
      const std::uint32_t bit = bits & (~bits + 1);
      bits ^= bit;
      // A slot as a has it: kept as it is.
      auto keepEntry = [&](const Entry& e) {
        if (!out) return;
        out->dataMap |= bit;
        appendEntry(*out, e);
      };
      auto keepChild = [&](Node* c) {
        if (!out) return;
        out->nodeMap |= bit;
        retain(c);
        out->children()[out->childCount++] = c;
      };
      // A slot that differs from a's.
      auto pushEntry = [&](auto&& e) {
        if (!out) begin(bit);
        out->dataMap |= bit;
        appendEntry(*out, std::forward<decltype(e)>(e));
      };
      auto pushChild = [&](Ref c) {
        if (!out) begin(bit);
        out->nodeMap |= bit;
        out->children()[out->childCount++] = c.take();
      };
      const Entry* x = (a->dataMap & bit) ? &ae[indexOf(a->dataMap, bit)] : nullptr;
      const Entry* y = (b->dataMap & bit) ? &be[indexOf(b->dataMap, bit)] : nullptr;
      Node* xn = (a->nodeMap & bit) ? ac[indexOf(a->nodeMap, bit)] : nullptr;
      Node* yn = (b->nodeMap & bit) ? bc[indexOf(b->nodeMap, bit)] : nullptr;
      if (x && y) {
        if (sameKey(*x, y->key, y->hash)) {
          V v = combine(x->value, y->value);
          if (veq(v, x->value)) {
            keepEntry(*x);
          } else {
            pushEntry(Entry{x->hash, x->key, std::move(v)});
          }
        } else {
          pushChild(pair(*x, *y, shift + kBits));
        }
      } else if (x && yn) {
        pushChild(insertCombined(yn, shift + kBits, *x, true, combine, veq));
      } else if (xn && y) {
        Ref c = insertCombined(xn, shift + kBits, *y, false, combine, veq);
        if (c.get() == xn) {
          keepChild(xn);
        } else {
          pushChild(std::move(c));
        }
      } else if (xn && yn) {
        Ref c = mergeNodes(xn, yn, shift + kBits, combine, veq);
        if (c.get() == xn) {
          keepChild(xn);
        } else {
          pushChild(std::move(c));
        }
      } else if (x) {
        keepEntry(*x);
      } else if (xn) {
        keepChild(xn);
      } else if (y) {
        pushEntry(*y);
      } else {
        pushChild(share(yn));
      }
    }
    if (!out) return share(a);
    out->recompute();
    return out;
  }

  template <class F>
  static void visit(const Node* n, F& f) {
    const Entry* e = n->entries();
    for (std::uint32_t i = 0; i < n->entryCount; ++i) f(e[i].key, e[i].value);
    Node* const* c = n->children();
    for (std::uint32_t i = 0; i < n->childCount; ++i) visit(c[i], f);
  }

  template <class Want, class F>
  static void visitWhere(const Node* n, Want& want, F& f) {
    const Entry* e = n->entries();
    for (std::uint32_t i = 0; i < n->entryCount; ++i) f(e[i].key, e[i].value);
    Node* const* c = n->children();
    for (std::uint32_t i = 0; i < n->childCount; ++i)
      if (want(c[i]->agg)) visitWhere(c[i], want, f);
  }

  template <class VEq>
  static bool nodeEq(const Node* a, const Node* b, int shift, VEq& veq) {
    if (a == b) return true;
    if (a->count != b->count) return false;
    const Entry* ae = a->entries();
    const Entry* be = b->entries();
    if (shift >= kLevels) {
      if (a->entryCount != b->entryCount) return false;
      for (std::uint32_t i = 0; i < a->entryCount; ++i) {
        const Entry& x = ae[i];
        bool found = false;
        for (std::uint32_t j = 0; j < b->entryCount; ++j) {
          if (sameKey(be[j], x.key, x.hash)) {
            found = veq(x.value, be[j].value);
            break;
          }
        }
        if (!found) return false;
      }
      return true;
    }
    if (a->dataMap != b->dataMap || a->nodeMap != b->nodeMap) return false;
    for (std::uint32_t i = 0; i < a->entryCount; ++i) {
      const Entry& x = ae[i];
      const Entry& y = be[i];
      if (!sameKey(y, x.key, x.hash) || !veq(x.value, y.value)) return false;
    }
    Node* const* ac = a->children();
    Node* const* bc = b->children();
    for (std::uint32_t i = 0; i < a->childCount; ++i)
      if (!nodeEq(ac[i], bc[i], shift + kBits, veq)) return false;
    return true;
  }

  Ref root_;
};

// A set over the same trie.
template <class K, class Hash, class Eq>
class PersistentHashSet {
  struct Unit {};
  using Map = PersistentHashMap<K, Unit, Hash, Eq>;

 public:
  PersistentHashSet() = default;
  std::size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }
  bool contains(const K& k) const { return map_.contains(k); }
  bool sameRoot(const PersistentHashSet& o) const noexcept { return map_.sameRoot(o.map_); }
  PersistentHashSet insert(K k) const {
    return PersistentHashSet(map_.insert(std::move(k), Unit{}));
  }
  PersistentHashSet erase(const K& k) const { return PersistentHashSet(map_.erase(k)); }
  template <class F>
  void forEach(F&& f) const {
    map_.forEach([&](const K& k, const Unit&) { f(k); });
  }
  bool operator==(const PersistentHashSet& o) const {
    return map_.equals(o.map_, [](const Unit&, const Unit&) { return true; });
  }

  class Builder {
   public:
    Builder() = default;
    explicit Builder(const PersistentHashSet& start) : b_(start.map_) {}
    bool insert(K k) { return b_.insert(std::move(k), Unit{}); }
    // Whether the key was there.
    bool erase(const K& k) { return b_.erase(k); }
    bool contains(const K& k) const { return b_.find(k) != nullptr; }
    PersistentHashSet result() && { return PersistentHashSet(std::move(b_).result()); }

   private:
    typename Map::Builder b_;
  };

 private:
  explicit PersistentHashSet(Map m) : map_(std::move(m)) {}
  Map map_;
};

}  // namespace quarry::core
