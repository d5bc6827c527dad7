#pragma once
// An immutable hash map that shares its structure between versions. An update copies only
// the nodes on the path to the changed entry, so a resolution state that differs from its
// predecessor by a few descriptors or dependencies costs a few nodes, not a copy of the map.
//
// A trie over the 64-bit hash, six bits per level, each node holding its entries and its
// sub-nodes in two bitmap-indexed arrays. The shape is canonical: equal maps have equal
// trees, an entry sits at the shallowest level where no other key shares its hash prefix,
// and removals fold a sub-node left with one entry back into its parent. Equality can
// therefore compare two maps node by node and skip every shared node at once. The depth is
// at most eleven levels plus one for keys whose whole hash collides, so the walks below
// recurse at most twelve deep whatever the size.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace quarry::core::detail {

template <class K, class V, class Hash, class Eq>
class PersistentHashMap {
 public:
  struct Entry {
    K key;
    V value;
    std::uint64_t hash;
  };

  PersistentHashMap() = default;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Whether both hold the very same tree (then they are equal).
  bool sameRoot(const PersistentHashMap& o) const noexcept { return root_ == o.root_; }

  // The key's own hash, mixed so that every bit of it reaches every level of the trie.
  static std::uint64_t hashOf(const K& k) {
    std::uint64_t x = static_cast<std::uint64_t>(Hash{}(k));
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }

  const V* find(const K& k) const { return findHashed(k, hashOf(k)); }
  bool contains(const K& k) const { return find(k) != nullptr; }

  // The map with (k, v) in it, replacing the value of an equal key.
  PersistentHashMap insert(K k, V v) const {
    bool added = false;
    std::uint64_t h = hashOf(k);
    NodePtr r = insertAt(root_.get(), 0, Entry{std::move(k), std::move(v), h}, added);
    return PersistentHashMap(std::move(r), size_ + (added ? 1 : 0));
  }
  // The map without k; this map itself when k is absent.
  PersistentHashMap erase(const K& k) const {
    if (!root_) return *this;
    bool removed = false;
    NodePtr r = eraseAt(root_, 0, k, hashOf(k), removed);
    if (!removed) return *this;
    return PersistentHashMap(std::move(r), size_ - 1);
  }

  // f(key, value) for every entry; the order follows the hashes.
  template <class F>
  void forEach(F&& f) const {
    if (root_) visit(root_.get(), 0, f);
  }

  // Structural equality, values compared with veq; shared nodes are skipped.
  template <class VEq>
  bool equals(const PersistentHashMap& o, VEq&& veq) const {
    if (root_ == o.root_) return true;
    if (size_ != o.size_) return false;
    if (!root_ || !o.root_) return !root_ && !o.root_;
    return nodeEq(root_.get(), o.root_.get(), 0, veq);
  }

  // Builds a map in place from many entries: nodes that only the builder holds are changed
  // rather than copied. The map handed out by result() is never changed afterwards.
  class Builder {
   public:
    Builder() = default;
    explicit Builder(const PersistentHashMap& start) : root_(start.root_), size_(start.size_) {}
    void insert(K k, V v) {
      std::uint64_t h = hashOf(k);
      bool added = false;
      root_ = insertMutable(std::move(root_), 0, Entry{std::move(k), std::move(v), h}, added);
      if (added) ++size_;
    }
    PersistentHashMap result() && { return PersistentHashMap(std::move(root_), size_); }

   private:
    typename PersistentHashMap::NodePtr root_;
    std::size_t size_ = 0;
  };

 private:
  static constexpr int kBits = 6;
  static constexpr int kLevels = 64;  // shifts at or past this hold colliding hashes

  struct Node {
    std::uint64_t dataMap = 0;
    std::uint64_t nodeMap = 0;
    std::vector<Entry> entries;
    std::vector<std::shared_ptr<const Node>> children;
  };
  using NodePtr = std::shared_ptr<const Node>;

  PersistentHashMap(NodePtr r, std::size_t n) : root_(std::move(r)), size_(n) {}

  static std::uint64_t bitOf(std::uint64_t h, int shift) noexcept {
    return 1ull << ((h >> shift) & 63u);
  }
  static std::size_t indexOf(std::uint64_t map, std::uint64_t bit) noexcept {
    return static_cast<std::size_t>(std::popcount(map & (bit - 1)));
  }
  static bool sameKey(const Entry& e, const K& k, std::uint64_t h) {
    return e.hash == h && Eq{}(e.key, k);
  }

  const V* findHashed(const K& k, std::uint64_t h) const {
    const Node* n = root_.get();
    int shift = 0;
    while (n) {
      if (shift >= kLevels) {
        for (const Entry& e : n->entries)
          if (sameKey(e, k, h)) return &e.value;
        return nullptr;
      }
      std::uint64_t bit = bitOf(h, shift);
      if (n->dataMap & bit) {
        const Entry& e = n->entries[indexOf(n->dataMap, bit)];
        return sameKey(e, k, h) ? &e.value : nullptr;
      }
      if (!(n->nodeMap & bit)) return nullptr;
      n = n->children[indexOf(n->nodeMap, bit)].get();
      shift += kBits;
    }
    return nullptr;
  }

  // A node holding the two entries, whose hashes agree below `shift`.
  static NodePtr pair(Entry a, Entry b, int shift) {
    auto n = std::make_shared<Node>();
    if (shift >= kLevels) {
      n->entries.push_back(std::move(a));
      n->entries.push_back(std::move(b));
      return n;
    }
    std::uint64_t ba = bitOf(a.hash, shift), bb = bitOf(b.hash, shift);
    if (ba == bb) {
      n->nodeMap = ba;
      n->children.push_back(pair(std::move(a), std::move(b), shift + kBits));
    } else {
      n->dataMap = ba | bb;
      if (ba < bb) {
        n->entries.push_back(std::move(a));
        n->entries.push_back(std::move(b));
      } else {
        n->entries.push_back(std::move(b));
        n->entries.push_back(std::move(a));
      }
    }
    return n;
  }

  // The change of one node for an insertion, done on `n` itself (which only the caller holds).
  static void insertInto(Node& n, int shift, Entry&& e, bool& added,
                         NodePtr (*child)(NodePtr, int, Entry&&, bool&)) {
    if (shift >= kLevels) {
      for (Entry& x : n.entries) {
        if (sameKey(x, e.key, e.hash)) {
          x.value = std::move(e.value);
          return;
        }
      }
      n.entries.push_back(std::move(e));
      added = true;
      return;
    }
    std::uint64_t bit = bitOf(e.hash, shift);
    if (n.dataMap & bit) {
      std::size_t i = indexOf(n.dataMap, bit);
      if (sameKey(n.entries[i], e.key, e.hash)) {
        n.entries[i].value = std::move(e.value);
        return;
      }
      NodePtr sub = pair(std::move(n.entries[i]), std::move(e), shift + kBits);
      n.entries.erase(n.entries.begin() + static_cast<std::ptrdiff_t>(i));
      n.dataMap ^= bit;
      n.nodeMap |= bit;
      n.children.insert(n.children.begin() + static_cast<std::ptrdiff_t>(indexOf(n.nodeMap, bit)),
                        std::move(sub));
      added = true;
    } else if (n.nodeMap & bit) {
      std::size_t i = indexOf(n.nodeMap, bit);
      n.children[i] = child(std::move(n.children[i]), shift + kBits, std::move(e), added);
    } else {
      n.dataMap |= bit;
      n.entries.insert(n.entries.begin() + static_cast<std::ptrdiff_t>(indexOf(n.dataMap, bit)),
                       std::move(e));
      added = true;
    }
  }

  static NodePtr insertCopy(NodePtr n, int shift, Entry&& e, bool& added) {
    return insertAt(n.get(), shift, std::move(e), added);
  }

  static NodePtr insertAt(const Node* n, int shift, Entry&& e, bool& added) {
    auto m = n ? std::make_shared<Node>(*n) : std::make_shared<Node>();
    insertInto(*m, shift, std::move(e), added, &insertCopy);
    return m;
  }

  static NodePtr insertMutable(NodePtr n, int shift, Entry&& e, bool& added) {
    if (n && n.use_count() == 1) {
      // Only the builder holds this node: change it where it stands.
      insertInto(const_cast<Node&>(*n), shift, std::move(e), added, &insertMutable);
      return n;
    }
    return insertAtMutableBelow(n.get(), shift, std::move(e), added);
  }
  static NodePtr insertAtMutableBelow(const Node* n, int shift, Entry&& e, bool& added) {
    auto m = n ? std::make_shared<Node>(*n) : std::make_shared<Node>();
    insertInto(*m, shift, std::move(e), added, &insertMutable);
    return m;
  }

  // A node holding one entry and nothing else can be folded into its parent.
  static bool single(const Node& n) noexcept { return n.children.empty() && n.entries.size() == 1; }

  static NodePtr eraseAt(const NodePtr& np, int shift, const K& k, std::uint64_t h, bool& removed) {
    const Node& n = *np;
    if (shift >= kLevels) {
      for (std::size_t i = 0; i < n.entries.size(); ++i) {
        if (!sameKey(n.entries[i], k, h)) continue;
        removed = true;
        if (n.entries.size() == 1) return nullptr;
        auto m = std::make_shared<Node>(n);
        m->entries.erase(m->entries.begin() + static_cast<std::ptrdiff_t>(i));
        return m;
      }
      return np;
    }
    std::uint64_t bit = bitOf(h, shift);
    if (n.dataMap & bit) {
      std::size_t i = indexOf(n.dataMap, bit);
      if (!sameKey(n.entries[i], k, h)) return np;
      removed = true;
      if (n.entries.size() == 1 && n.children.empty()) return nullptr;
      auto m = std::make_shared<Node>(n);
      m->entries.erase(m->entries.begin() + static_cast<std::ptrdiff_t>(i));
      m->dataMap ^= bit;
      return m;
    }
    if (!(n.nodeMap & bit)) return np;
    std::size_t i = indexOf(n.nodeMap, bit);
    NodePtr c = eraseAt(n.children[i], shift + kBits, k, h, removed);
    if (!removed) return np;
    auto m = std::make_shared<Node>(n);
    if (c && !single(*c)) {
      m->children[i] = std::move(c);
      return m;
    }
    m->children.erase(m->children.begin() + static_cast<std::ptrdiff_t>(i));
    m->nodeMap ^= bit;
    if (c) {
      m->dataMap |= bit;
      m->entries.insert(m->entries.begin() + static_cast<std::ptrdiff_t>(indexOf(m->dataMap, bit)),
                        c->entries.front());
    } else if (m->entries.empty() && m->children.empty()) {
      return nullptr;
    }
    return m;
  }

  template <class F>
  static void visit(const Node* n, int shift, F& f) {
    for (const Entry& e : n->entries) f(e.key, e.value);
    for (const NodePtr& c : n->children) visit(c.get(), shift + kBits, f);
  }

  template <class VEq>
  static bool nodeEq(const Node* a, const Node* b, int shift, VEq& veq) {
    if (a == b) return true;
    if (shift >= kLevels) {
      if (a->entries.size() != b->entries.size()) return false;
      for (const Entry& x : a->entries) {
        bool found = false;
        for (const Entry& y : b->entries) {
          if (sameKey(y, x.key, x.hash)) {
            found = veq(x.value, y.value);
            break;
          }
        }
        if (!found) return false;
      }
      return true;
    }
    if (a->dataMap != b->dataMap || a->nodeMap != b->nodeMap) return false;
    for (std::size_t i = 0; i < a->entries.size(); ++i) {
      const Entry& x = a->entries[i];
      const Entry& y = b->entries[i];
      if (!sameKey(y, x.key, x.hash) || !veq(x.value, y.value)) return false;
    }
    for (std::size_t i = 0; i < a->children.size(); ++i)
      if (!nodeEq(a->children[i].get(), b->children[i].get(), shift + kBits, veq)) return false;
    return true;
  }

  NodePtr root_;
  std::size_t size_ = 0;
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
    void insert(K k) { b_.insert(std::move(k), Unit{}); }
    PersistentHashSet result() && { return PersistentHashSet(std::move(b_).result()); }

   private:
    typename Map::Builder b_;
  };

 private:
  explicit PersistentHashSet(Map m) : map_(std::move(m)) {}
  Map map_;
};

}  // namespace quarry::core::detail
