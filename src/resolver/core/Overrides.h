#pragma once
// Dependency-management overrides that a dependency or a project imposes on the dependencies
// below it: an immutable table from key to managed values with a small algebra. Operations
// that change nothing give back the receiver itself (the same table object), so callers can
// tell by identity that nothing changed. It lives with the data model because dependencies
// and projects hold it.
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/TextForms.h"
#include "resolver/core/DependencyManagement.h"
#include "resolver/core/Records.h"
#include "resolver/version/internal/Once.h"

namespace quarry::core {

class Overrides {
 public:
  using Map = DependencyManagement::Table;
  using Key = DependencyManagement::Key;
  using Values = DependencyManagement::Values;

  static const Overrides& empty() {
    static const Overrides e{std::make_shared<const Impl>(Map{})};
    return e;
  }
  // The table of the entries whose values are not empty; the empty table when none is left.
  static Overrides apply(const Map& m) {
    bool anyEmpty = false, anyKept = false;
    for (const auto& [k, v] : m) (v.isEmpty() ? anyEmpty : anyKept) = true;
    if (!anyKept) return empty();
    if (!anyEmpty) return Overrides(std::make_shared<const Impl>(m));
    Map kept;
    for (const auto& [k, v] : m)
      if (!v.isEmpty()) kept.emplace_hint(kept.end(), k, v);
    return Overrides(std::make_shared<const Impl>(std::move(kept)));
  }
  // A table that keeps entries whose values are empty: a blanked entry handed down to a
  // dependency's descendants still marks its key as managed further up.
  static Overrides keepingEmptyEntries(Map m) {
    if (m.empty()) return empty();
    return Overrides(std::make_shared<const Impl>(std::move(m)));
  }
  // Merges tables in order, the earliest winning and later ones completing it; empty tables
  // are dropped, and a single table left is given back itself.
  static Overrides add(const std::vector<Overrides>& tables) {
    std::vector<const Overrides*> kept;
    for (const auto& t : tables)
      if (t.nonEmpty()) kept.push_back(&t);
    if (kept.empty()) return empty();
    if (kept.size() == 1) return *kept.front();
    std::vector<const Map*> maps;
    maps.reserve(kept.size());
    for (const auto* t : kept) maps.push_back(&t->map());
    return Overrides(std::make_shared<const Impl>(DependencyManagement::addAll(Map{}, maps, true)));
  }
  static Overrides add(std::initializer_list<Overrides> tables) {
    return add(std::vector<Overrides>(tables));
  }

  const Map& map() const noexcept { return impl_->map; }
  std::vector<const Map*> maps() const { return {&impl_->map}; }
  // Every entry's values are empty (true for no entries).
  bool isEmpty() const noexcept { return impl_->allEmpty; }
  bool nonEmpty() const noexcept { return !impl_->allEmpty; }
  const Values* get(const Key& key) const {
    auto it = impl_->map.find(key);
    return it == impl_->map.end() ? nullptr : &it->second;
  }
  Map flatten() const { return DependencyManagement::addAll(Map{}, {&impl_->map}, true); }

  // The entries accepted by f(key, values); the receiver itself when all are.
  template <class F>
  Overrides filter(F&& f) const {
    Map kept;
    for (const auto& [k, v] : impl_->map)
      if (f(k, v)) kept.emplace_hint(kept.end(), k, v);
    if (kept.size() == impl_->map.size()) return *this;
    return apply(kept);
  }
  // The table of f(key, values) of every entry; the receiver itself when no result differs.
  // When two results share a key, the later one replaces the earlier.
  template <class F>
  Overrides map(F&& f) const {
    Map out;
    bool changed = false;
    for (const auto& e : impl_->map) {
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
    std::optional<Map> m = f(impl_->map);
    if (!m) return *this;
    return apply(*m);
  }

  // The entries marked global; computed once.
  const Overrides& global() const {
    impl_->globalOnce.call([this] {
      Overrides r = filter([](const Key&, const Values& v) { return v.global; });
      // The receiver itself is not stored in its own table: that would keep it alive forever.
      if (!r.sameInstance(*this)) impl_->global = std::make_unique<Overrides>(std::move(r));
    });
    return impl_->global ? *impl_->global : *this;
  }
  // Every entry marked global; computed once.
  const Overrides& enforceGlobalStrictVersions() const {
    impl_->enforceOnce.call([this] {
      Overrides r = map([](const Key& k, const Values& v) {
        return std::make_pair(k, v.global ? v : v.withGlobal(true));
      });
      if (!r.sameInstance(*this)) impl_->enforced = std::make_unique<Overrides>(std::move(r));
    });
    return impl_->enforced ? *impl_->enforced : *this;
  }
  // Whether a text of some entry holds "$"; computed once.
  bool hasProperties() const {
    impl_->propsOnce.call([this] {
      auto has = [](const std::string& s) { return s.find('$') != std::string::npos; };
      bool r = false;
      for (auto it = impl_->map.begin(); !r && it != impl_->map.end(); ++it) {
        const auto& [k, v] = *it;
        r = has(k.organization.value()) || has(k.name.value()) || has(k.classifier.value()) ||
            has(k.type.value()) || has(v.config.value()) || has(v.versionConstraint->asString()) ||
            v.minimizedExclusions.hasProperties();
      }
      impl_->props = r;
    });
    return impl_->props;
  }

  // Whether both hold the very same table object.
  bool sameInstance(const Overrides& o) const noexcept { return impl_ == o.impl_; }
  bool operator==(const Overrides& o) const {
    return impl_ == o.impl_ || impl_->map == o.impl_->map;
  }
  // The hash of the map, independent of the order of its entries; computed once.
  std::size_t hashCode() const {
    impl_->hashOnce.call([this] {
      std::uint32_t h = 0;
      for (const auto& [k, v] : impl_->map)
        h += RecordHash("Tuple2")
                 .add(RecordHash::fold(k.hashCode()))
                 .add(RecordHash::fold(v.hashCode()))
                 .result();
      impl_->hash = h;
    });
    return impl_->hash;
  }
  std::string toString() const { return "Impl(" + zarn::base::showMap(impl_->map) + ")"; }
  static constexpr std::string_view productPrefix() noexcept { return "Impl"; }
  static constexpr int productArity() noexcept { return 1; }
  static std::string_view productElementName(int n) {
    if (n != 0) throw IndexOutOfBounds(n);
    return "map";
  }
  const Map& productElement(int n) const {
    if (n != 0) throw IndexOutOfBounds(n);
    return impl_->map;
  }

 private:
  struct Impl {
    explicit Impl(Map m) : map(std::move(m)) {
      for (const auto& [k, v] : map) allEmpty = allEmpty && v.isEmpty();
    }
    Map map;
    bool allEmpty = true;
    mutable ::quarry::version::internal::Once hashOnce, globalOnce, enforceOnce, propsOnce;
    mutable std::size_t hash = 0;
    mutable bool props = false;
    mutable std::unique_ptr<Overrides> global, enforced;
  };
  explicit Overrides(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace quarry::core

template <>
struct std::hash<quarry::core::Overrides> {
  std::size_t operator()(const quarry::core::Overrides& o) const { return o.hashCode(); }
};
