#pragma once
// An immutable hash map that shares its structure between versions. An update copies only
// the nodes on the path to the changed entry, so values that differ from each other by a few
// entries (the resolution states of one resolution, the override tables handed from a
// dependency to its children) cost a few nodes each, not a copy of the whole map.
//
// A trie over the 64-bit hash, five bits per level, each node holding its entries and its
// sub-nodes in two bitmap-indexed arrays. The shape is canonical: equal maps have equal
// trees, an entry sits at the shallowest level where no other key shares its hash prefix,
// and removals fold a sub-node left with one entry back into its parent. Equality and
// merging can therefore walk two maps node by node and skip every shared node at once.
// Each node also keeps an aggregate of its entries (a count by default; callers add their
// own sums), so that questions such as "does any entry carry this mark?" cost nothing.
// The depth is at most thirteen levels plus one for keys whose whole hash collides, so the
// walks below recurse at most fourteen deep whatever the size.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarry::core::detail {

struct NoAggregate {
  template <class K, class V>
  static NoAggregate of(const K&, const V&) {
    return {};
  }
  NoAggregate& operator+=(const NoAggregate&) { return *this; }
};

template <class K, class V, class Hash, class Eq, class Agg = NoAggregate>
class PersistentHashMap {
 public:
  struct Entry {
    K key;
    V value;
    std::uint64_t hash;
  };

  PersistentHashMap() = default;

  std::size_t size() const noexcept { return root_ ? root_->count : 0; }
  bool empty() const noexcept { return !root_; }
  // Whether both hold the very same tree (then they are equal).
  bool sameRoot(const PersistentHashMap& o) const noexcept { return root_ == o.root_; }
  // The aggregate of all entries.
  Agg aggregate() const { return root_ ? root_->agg : Agg{}; }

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
  // find, for a hash computed once for several maps of the same key type.
  const V* findHashed(const K& k, std::uint64_t h) const {
    const Node* n = root_.get();
    int shift = 0;
    while (n) {
      if (shift >= kLevels) {
        for (const Entry& e : n->entries)
          if (sameKey(e, k, h)) return &e.value;
        return nullptr;
      }
      std::uint32_t bit = bitOf(h, shift);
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
  bool contains(const K& k) const { return find(k) != nullptr; }

  // The map with (k, v) in it, replacing the value of an equal key.
  PersistentHashMap insert(K k, V v) const {
    bool added = false;
    std::uint64_t h = hashOf(k);
    return PersistentHashMap(insertAt(root_.get(), 0, Entry{std::move(k), std::move(v), h}, added));
  }
  // The map without k; this map itself when k is absent.
  PersistentHashMap erase(const K& k) const {
    if (!root_) return *this;
    bool removed = false;
    NodePtr r = eraseAt(root_, 0, k, hashOf(k), removed);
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
    NodePtr r = mergeNodes(root_, later.root_, 0, combine, veq);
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
      root_ = insertMutable(std::move(root_), 0, Entry{std::move(k), std::move(v), h}, added);
      return added;
    }
    // Whether the key was there.
    bool erase(const K& k) {
      const std::uint64_t h = hashOf(k);
      if (!root_ || !PersistentHashMap(root_).findHashed(k, h)) return false;
      root_ = eraseMutable(std::move(root_), 0, k, h);
      return true;
    }
    const V* find(const K& k) const { return PersistentHashMap(root_).findHashed(k, hashOf(k)); }
    PersistentHashMap result() && { return PersistentHashMap(std::move(root_)); }

   private:
    typename PersistentHashMap::NodePtr root_;
  };

 private:
  static constexpr int kBits = 5;
  static constexpr int kLevels = 65;  // shifts at or past this hold colliding hashes

  struct Node {
    std::uint32_t dataMap = 0;
    std::uint32_t nodeMap = 0;
    std::vector<Entry> entries;
    std::vector<std::shared_ptr<const Node>> children;
    std::size_t count = 0;
    Agg agg{};

    void recompute() {
      count = entries.size();
      agg = Agg{};
      for (const Entry& e : entries) agg += Agg::of(e.key, e.value);
      for (const auto& c : children) {
        count += c->count;
        agg += c->agg;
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
  using NodePtr = std::shared_ptr<const Node>;

  explicit PersistentHashMap(NodePtr r) : root_(std::move(r)) {}

  static std::uint32_t bitOf(std::uint64_t h, int shift) noexcept {
    return 1u << (shift < 64 ? (h >> shift) & 31u : 0u);
  }
  // The bits below `bit` counted without a library call (the build targets processors that
  // may lack a population-count instruction).
  static std::size_t indexOf(std::uint32_t map, std::uint32_t bit) noexcept {
    std::uint32_t x = map & (bit - 1);
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    return static_cast<std::size_t>((x * 0x01010101u) >> 24);
  }
  static bool sameKey(const Entry& e, const K& k, std::uint64_t h) {
    return e.hash == h && Eq{}(e.key, k);
  }

  // A node holding the two entries, whose hashes agree below `shift`.
  static NodePtr pair(Entry a, Entry b, int shift) {
    auto n = std::make_shared<Node>();
    if (shift >= kLevels) {
      n->entries.push_back(std::move(a));
      n->entries.push_back(std::move(b));
    } else {
      std::uint32_t ba = bitOf(a.hash, shift), bb = bitOf(b.hash, shift);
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
    }
    n->recompute();
    return n;
  }

  // The change of one node for an insertion, done on `n` itself (which only the caller holds).
  static void insertInto(Node& n, int shift, Entry&& e, bool& added,
                         NodePtr (*child)(NodePtr, int, Entry&&, bool&)) {
    const bool before = added;
    if (shift >= kLevels) {
      bool replaced = false;
      for (Entry& x : n.entries) {
        if (sameKey(x, e.key, e.hash)) {
          x.value = std::move(e.value);
          replaced = true;
          break;
        }
      }
      if (!replaced) {
        n.entries.push_back(std::move(e));
        added = true;
      }
    } else {
      std::uint32_t bit = bitOf(e.hash, shift);
      if (n.dataMap & bit) {
        std::size_t i = indexOf(n.dataMap, bit);
        if (sameKey(n.entries[i], e.key, e.hash)) {
          n.entries[i].value = std::move(e.value);
        } else {
          NodePtr sub = pair(std::move(n.entries[i]), std::move(e), shift + kBits);
          n.entries.erase(n.entries.begin() + static_cast<std::ptrdiff_t>(i));
          n.dataMap ^= bit;
          n.nodeMap |= bit;
          n.children.insert(
              n.children.begin() + static_cast<std::ptrdiff_t>(indexOf(n.nodeMap, bit)),
              std::move(sub));
          added = true;
        }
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
    n.adjust(added && !before ? 1 : 0);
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
    auto m = n ? std::make_shared<Node>(*n) : std::make_shared<Node>();
    insertInto(*m, shift, std::move(e), added, &insertMutable);
    return m;
  }

  // A node holding one entry and nothing else can be folded into its parent.
  static bool single(const Node& n) noexcept { return n.children.empty() && n.entries.size() == 1; }

  // The node itself when only the caller holds it, else a copy the caller then holds alone.
  static Node& owned(NodePtr& n) {
    if (n.use_count() != 1) n = std::make_shared<Node>(*n);
    return const_cast<Node&>(*n);
  }

  // eraseAt for a key known to be there, changing in place the nodes only the caller holds:
  // the same shape as eraseAt gives.
  static NodePtr eraseMutable(NodePtr n, int shift, const K& k, std::uint64_t h) {
    if (shift >= kLevels) {
      for (std::size_t i = 0; i < n->entries.size(); ++i) {
        if (!sameKey(n->entries[i], k, h)) continue;
        if (n->entries.size() == 1) return nullptr;
        Node& m = owned(n);
        m.entries.erase(m.entries.begin() + static_cast<std::ptrdiff_t>(i));
        m.adjust(-1);
        return n;
      }
      return n;
    }
    std::uint32_t bit = bitOf(h, shift);
    if (n->dataMap & bit) {
      if (n->entries.size() == 1 && n->children.empty()) return nullptr;
      Node& m = owned(n);
      m.entries.erase(m.entries.begin() + static_cast<std::ptrdiff_t>(indexOf(m.dataMap, bit)));
      m.dataMap ^= bit;
      m.adjust(-1);
      return n;
    }
    Node& m = owned(n);
    std::size_t i = indexOf(m.nodeMap, bit);
    NodePtr c = eraseMutable(std::move(m.children[i]), shift + kBits, k, h);
    if (c && !single(*c)) {
      m.children[i] = std::move(c);
    } else {
      m.children.erase(m.children.begin() + static_cast<std::ptrdiff_t>(i));
      m.nodeMap ^= bit;
      if (c) {
        m.dataMap |= bit;
        m.entries.insert(m.entries.begin() + static_cast<std::ptrdiff_t>(indexOf(m.dataMap, bit)),
                         c->entries.front());
      } else if (m.entries.empty() && m.children.empty()) {
        return nullptr;
      }
    }
    m.adjust(-1);
    return n;
  }

  static NodePtr eraseAt(const NodePtr& np, int shift, const K& k, std::uint64_t h, bool& removed) {
    const Node& n = *np;
    if (shift >= kLevels) {
      for (std::size_t i = 0; i < n.entries.size(); ++i) {
        if (!sameKey(n.entries[i], k, h)) continue;
        removed = true;
        if (n.entries.size() == 1) return nullptr;
        auto m = std::make_shared<Node>(n);
        m->entries.erase(m->entries.begin() + static_cast<std::ptrdiff_t>(i));
        m->adjust(-1);
        return m;
      }
      return np;
    }
    std::uint32_t bit = bitOf(h, shift);
    if (n.dataMap & bit) {
      std::size_t i = indexOf(n.dataMap, bit);
      if (!sameKey(n.entries[i], k, h)) return np;
      removed = true;
      if (n.entries.size() == 1 && n.children.empty()) return nullptr;
      auto m = std::make_shared<Node>(n);
      m->entries.erase(m->entries.begin() + static_cast<std::ptrdiff_t>(i));
      m->dataMap ^= bit;
      m->adjust(-1);
      return m;
    }
    if (!(n.nodeMap & bit)) return np;
    std::size_t i = indexOf(n.nodeMap, bit);
    NodePtr c = eraseAt(n.children[i], shift + kBits, k, h, removed);
    if (!removed) return np;
    auto m = std::make_shared<Node>(n);
    if (c && !single(*c)) {
      m->children[i] = std::move(c);
    } else {
      m->children.erase(m->children.begin() + static_cast<std::ptrdiff_t>(i));
      m->nodeMap ^= bit;
      if (c) {
        m->dataMap |= bit;
        m->entries.insert(
            m->entries.begin() + static_cast<std::ptrdiff_t>(indexOf(m->dataMap, bit)),
            c->entries.front());
      } else if (m->entries.empty() && m->children.empty()) {
        return nullptr;
      }
    }
    m->adjust(-1);
    return m;
  }

  // `n` with entry e added; for a key already there, combine(there, e) when e comes later,
  // combine(e, there) when it comes first. The node itself when nothing changes.
  template <class Combine, class VEq>
  static NodePtr insertCombined(const NodePtr& n, int shift, const Entry& e, bool eFirst,
                                Combine& combine, VEq& veq) {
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
    if (shift >= kLevels) {
      for (std::size_t i = 0; i < n->entries.size(); ++i) {
        if (!sameKey(n->entries[i], e.key, e.hash)) continue;
        Entry out = n->entries[i];
        if (!resolve(n->entries[i], out)) return n;
        auto m = std::make_shared<Node>(*n);
        m->entries[i] = std::move(out);
        m->recompute();
        return m;
      }
      auto m = std::make_shared<Node>(*n);
      m->entries.push_back(e);
      m->recompute();
      return m;
    }
    std::uint32_t bit = bitOf(e.hash, shift);
    if (n->dataMap & bit) {
      std::size_t i = indexOf(n->dataMap, bit);
      const Entry& there = n->entries[i];
      if (sameKey(there, e.key, e.hash)) {
        // The node is copied only once the entry is known to change.
        Entry out = there;
        if (!resolve(there, out)) return n;
        auto m = std::make_shared<Node>(*n);
        m->entries[i] = std::move(out);
        m->recompute();
        return m;
      }
      auto m = std::make_shared<Node>(*n);
      NodePtr sub = pair(there, e, shift + kBits);
      m->entries.erase(m->entries.begin() + static_cast<std::ptrdiff_t>(i));
      m->dataMap ^= bit;
      m->nodeMap |= bit;
      m->children.insert(
          m->children.begin() + static_cast<std::ptrdiff_t>(indexOf(m->nodeMap, bit)),
          std::move(sub));
      m->recompute();
      return m;
    }
    if (n->nodeMap & bit) {
      std::size_t i = indexOf(n->nodeMap, bit);
      NodePtr c = insertCombined(n->children[i], shift + kBits, e, eFirst, combine, veq);
      if (c == n->children[i]) return n;
      auto m = std::make_shared<Node>(*n);
      m->children[i] = std::move(c);
      m->recompute();
      return m;
    }
    auto m = std::make_shared<Node>(*n);
    m->dataMap |= bit;
    m->entries.insert(m->entries.begin() + static_cast<std::ptrdiff_t>(indexOf(m->dataMap, bit)),
                      e);
    m->recompute();
    return m;
  }

  template <class Combine, class VEq>
  static NodePtr mergeNodes(const NodePtr& a, const NodePtr& b, int shift, Combine& combine,
                            VEq& veq) {
    if (a == b) return a;
    if (shift >= kLevels) {
      NodePtr out = a;
      for (const Entry& y : b->entries) out = insertCombined(out, shift, y, false, combine, veq);
      return out;
    }
    // The merged node is built from the first slot that differs from a's on: the slots below
    // it are a's own, so a merge that changes nothing allocates nothing.
    std::shared_ptr<Node> out;
    auto begin = [&](std::uint32_t bit) {
      out = std::make_shared<Node>();
      out->dataMap = a->dataMap & (bit - 1);
      out->nodeMap = a->nodeMap & (bit - 1);
      out->entries.reserve(a->entries.size() + b->entries.size());
      out->children.reserve(a->children.size() + b->children.size());
      out->entries.assign(a->entries.begin(), a->entries.begin() + static_cast<std::ptrdiff_t>(
                                                                       indexOf(a->dataMap, bit)));
      out->children.assign(
          a->children.begin(),
          a->children.begin() + static_cast<std::ptrdiff_t>(indexOf(a->nodeMap, bit)));
    };
    std::uint32_t bits = a->dataMap | a->nodeMap | b->dataMap | b->nodeMap;
    while (bits) {
      std::uint32_t bit = bits & (~bits + 1);
      bits ^= bit;
      bool ad = a->dataMap & bit, an = a->nodeMap & bit, bd = b->dataMap & bit,
           bn = b->nodeMap & bit;
      // A slot as a has it: kept as it is.
      auto keepEntry = [&](const Entry& e) {
        if (!out) return;
        out->dataMap |= bit;
        out->entries.push_back(e);
      };
      auto keepChild = [&](const NodePtr& c) {
        if (!out) return;
        out->nodeMap |= bit;
        out->children.push_back(c);
      };
      // A slot that differs from a's.
      auto pushEntry = [&](Entry e) {
        if (!out) begin(bit);
        out->dataMap |= bit;
        out->entries.push_back(std::move(e));
      };
      auto pushChild = [&](NodePtr c) {
        if (!out) begin(bit);
        out->nodeMap |= bit;
        out->children.push_back(std::move(c));
      };
      const Entry* x = ad ? &a->entries[indexOf(a->dataMap, bit)] : nullptr;
      const Entry* y = bd ? &b->entries[indexOf(b->dataMap, bit)] : nullptr;
      const NodePtr* xn = an ? &a->children[indexOf(a->nodeMap, bit)] : nullptr;
      const NodePtr* yn = bn ? &b->children[indexOf(b->nodeMap, bit)] : nullptr;
      if (x && y) {
        if (sameKey(*x, y->key, y->hash)) {
          V v = combine(x->value, y->value);
          if (veq(v, x->value)) {
            keepEntry(*x);
          } else {
            pushEntry(Entry{x->key, std::move(v), x->hash});
          }
        } else {
          pushChild(pair(*x, *y, shift + kBits));
        }
      } else if (x && yn) {
        pushChild(insertCombined(*yn, shift + kBits, *x, true, combine, veq));
      } else if (xn && y) {
        NodePtr c = insertCombined(*xn, shift + kBits, *y, false, combine, veq);
        if (c == *xn) {
          keepChild(*xn);
        } else {
          pushChild(std::move(c));
        }
      } else if (xn && yn) {
        NodePtr c = mergeNodes(*xn, *yn, shift + kBits, combine, veq);
        if (c == *xn) {
          keepChild(*xn);
        } else {
          pushChild(std::move(c));
        }
      } else if (x) {
        keepEntry(*x);
      } else if (xn) {
        keepChild(*xn);
      } else if (y) {
        pushEntry(*y);
      } else {
        pushChild(*yn);
      }
    }
    if (!out) return a;
    out->recompute();
    return out;
  }

  template <class F>
  static void visit(const Node* n, F& f) {
    for (const Entry& e : n->entries) f(e.key, e.value);
    for (const NodePtr& c : n->children) visit(c.get(), f);
  }

  template <class Want, class F>
  static void visitWhere(const Node* n, Want& want, F& f) {
    for (const Entry& e : n->entries) f(e.key, e.value);
    for (const NodePtr& c : n->children)
      if (want(c->agg)) visitWhere(c.get(), want, f);
  }

  template <class VEq>
  static bool nodeEq(const Node* a, const Node* b, int shift, VEq& veq) {
    if (a == b) return true;
    if (a->count != b->count) return false;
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
    PersistentHashSet result() && { return PersistentHashSet(std::move(b_).result()); }

   private:
    typename Map::Builder b_;
  };

 private:
  explicit PersistentHashSet(Map m) : map_(std::move(m)) {}
  Map map_;
};

}  // namespace quarry::core::detail
