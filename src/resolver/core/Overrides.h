#pragma once
// Dependency-management overrides that a dependency or a project imposes on the dependencies
// below it: an immutable table from key to managed values with a small algebra. Operations
// that change nothing give back the receiver itself (the same table object), so callers can
// tell by identity that nothing changed. It lives with the data model because dependencies
// and projects hold it.
//
// Every dependency carries the table its ancestors hand down, so a resolution holds many
// tables that differ from one another by a few entries. They share their structure
// (PersistentHashMap.h): merging two related tables, comparing them and hashing them
// cost in proportion to what differs, and the counts a table is asked for (entries that are
// not empty, global ones, ones with a property reference) are kept as it is built.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/OnceFlag.h"
#include "lib/base/TextForms.h"
#include "resolver/core/DependencyManagement.h"
#include "resolver/core/PersistentHashMap.h"
#include "resolver/core/Records.h"

namespace quarry::core {

class Overrides {
 public:
  using Map = DependencyManagement::Table;
  using Key = DependencyManagement::Key;
  using Values = DependencyManagement::Values;

  // Entries hold their key and values behind shared pointers, so that the nodes an update
  // copies are cheap to copy.
  using KeyPtr = std::shared_ptr<const Key>;
  using ValuesPtr = std::shared_ptr<const Values>;
  // Sums over the entries of a table, kept with every part of it.
  struct Aggregate {
    std::uint32_t nonEmpty = 0, global = 0, properties = 0, configured = 0, optional = 0, hash = 0;
    static Aggregate of(const KeyPtr& k, const ValuesPtr& v);
    Aggregate& operator+=(const Aggregate& o) noexcept {
      nonEmpty += o.nonEmpty;
      global += o.global;
      properties += o.properties;
      configured += o.configured;
      optional += o.optional;
      hash += o.hash;
      return *this;
    }
  };
  struct KeyHash {
    std::size_t operator()(const KeyPtr& k) const noexcept { return k->hashCode(); }
  };
  struct KeyEq {
    bool operator()(const KeyPtr& a, const KeyPtr& b) const noexcept { return a == b || *a == *b; }
  };
  using Entries = PersistentHashMap<KeyPtr, ValuesPtr, KeyHash, KeyEq, Aggregate>;

  static const Overrides& empty();
  // The table of the entries whose values are not empty; the empty table when none is left.
  static Overrides apply(const Map& m);
  // A table that keeps entries whose values are empty: a blanked entry handed down to a
  // dependency's descendants still marks its key as managed further up.
  static Overrides keepingEmptyEntries(const Map& m);
  // Merges tables in order, the earliest winning and later ones completing it; empty tables
  // are dropped, and a single table left is given back itself.
  static Overrides add(const std::vector<Overrides>& tables);
  static Overrides add(std::initializer_list<Overrides> tables) {
    return add(std::vector<Overrides>(tables));
  }
  // first merged with second as add does, entries with empty values kept, whether or not
  // either table holds a non-empty entry; a table without entries gives back the other.
  static Overrides mergeKeepingEmpty(const Overrides& first, const Overrides& second);

  // The entries as an ordered map, built on first request.
  const Map& map() const;
  std::vector<const Map*> maps() const { return {&map()}; }
  std::size_t size() const noexcept { return impl_->entries.size(); }
  // f(key, values) for every entry.
  template <class F>
  void forEach(F&& f) const {
    impl_->entries.forEach([&](const KeyPtr& k, const ValuesPtr& v) { f(*k, *v); });
  }
  // Every entry's values are empty (true for no entries).
  bool isEmpty() const noexcept { return impl_->entries.aggregate().nonEmpty == 0; }
  bool nonEmpty() const noexcept { return !isEmpty(); }
  const Values* get(const Key& key) const {
    // A handle borrowing the caller's key, for the lookup only.
    const ValuesPtr* v = impl_->entries.find(KeyPtr(KeyPtr(), &key));
    return v ? v->get() : nullptr;
  }
  // get, for a key whose hashCode the caller holds: a look-up that finds no entry of that
  // hash does not read the key.
  const Values* get(const Key& key, std::size_t keyHash) const {
    const ValuesPtr* v = impl_->entries.findHashed(KeyPtr(KeyPtr(), &key), Entries::mixed(keyHash));
    return v ? v->get() : nullptr;
  }
  Map flatten() const { return map(); }

  // Whether some entry manages a configuration, or the optional mark.
  bool anyConfigured() const noexcept { return impl_->entries.aggregate().configured > 0; }
  bool anyConfiguredOrOptional() const noexcept {
    auto a = impl_->entries.aggregate();
    return a.configured + a.optional > 0;
  }
  // f(key, values) for the entries that manage a configuration or the optional mark.
  template <class F>
  void forEachConfiguredOrOptional(F&& f) const {
    impl_->entries.forEachWhere([](const Aggregate& a) { return a.configured + a.optional > 0; },
                                [&](const KeyPtr& k, const ValuesPtr& v) {
                                  if (!v->config.value().empty() || v->optional) f(*k, *v);
                                });
  }
  // The table with these entries replaced or added and those keys removed, entries with
  // empty values kept; the receiver itself when there is nothing to do.
  Overrides updated(const std::vector<std::pair<Key, Values>>& changes,
                    const std::vector<Key>& removals) const;

  // The entries accepted by f(key, values); the receiver itself when all are.
  template <class F>
  Overrides filter(F&& f) const {
    Map kept;
    forEach([&](const Key& k, const Values& v) {
      if (f(k, v)) kept.emplace(k, v);
    });
    if (kept.size() == size()) return *this;
    return apply(kept);
  }
  // The table of f(key, values) of every entry; the receiver itself when no result differs.
  // When two results share a key, the later one replaces the earlier.
  template <class F>
  Overrides map(F&& f) const {
    Map out;
    bool changed = false;
    for (const auto& e : map()) {
      std::pair<Key, Values> r = f(e.first, e.second);
      if (!changed && (!(r.first == e.first) || !(r.second == e.second))) changed = true;
      out.insert_or_assign(std::move(r.first), std::move(r.second));
    }
    if (!changed) return *this;
    return apply(out);
  }
  // f gives a new map or nothing; nothing keeps the receiver.
  template <class F>
  Overrides mapMap(F&& f) const {
    std::optional<Map> m = f(map());
    if (!m) return *this;
    return apply(*m);
  }

  // The entries marked global; computed once.
  const Overrides& global() const;
  // Every entry marked global; computed once.
  const Overrides& enforceGlobalStrictVersions() const;
  // Whether a text of some entry holds "$".
  bool hasProperties() const noexcept { return impl_->entries.aggregate().properties > 0; }

  // Whether both hold the very same table object.
  bool sameInstance(const Overrides& o) const noexcept { return impl_ == o.impl_; }
  bool operator==(const Overrides& o) const;
  // The hash of the map, independent of the order of its entries.
  std::size_t hashCode() const noexcept { return impl_->entries.aggregate().hash; }
  std::string toString() const { return "Impl(" + zarn::base::showMap(map()) + ")"; }
  static constexpr std::string_view productPrefix() noexcept { return "Impl"; }
  static constexpr int productArity() noexcept { return 1; }
  static std::string_view productElementName(int n) {
    if (n != 0) throw IndexOutOfBounds(n);
    return "map";
  }
  const Map& productElement(int n) const {
    if (n != 0) throw IndexOutOfBounds(n);
    return map();
  }

 private:
  // Tables with entries are interned: equal live tables are one object, so that comparing
  // them (as every comparison of two dependencies does) mostly costs a pointer comparison.
  struct Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(Entries e) : entries(std::move(e)) {}
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    Entries entries;
    mutable ::zarn::base::OnceFlag mapOnce, globalOnce, enforceOnce;
    mutable Map map;
    mutable std::unique_ptr<Overrides> global, enforced;
    // Set, under the interning table's lock, when this is the table interned for its value.
    mutable bool interned = false;
  };
  friend struct OverridesInterning;
  explicit Overrides(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  static Overrides of(Entries entries);
  std::shared_ptr<const Impl> impl_;
};

}  // namespace quarry::core

template <>
struct std::hash<quarry::core::Overrides> {
  std::size_t operator()(const quarry::core::Overrides& o) const { return o.hashCode(); }
};
