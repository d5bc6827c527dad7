// Dependency management applied to the declared dependencies of a descriptor.
#include <algorithm>
#include <array>
#include <span>

#include "resolver/engine/DependencyManagementRules.h"
#include "resolver/engine/Properties.h"

namespace quarry::core::rules {

using version::VersionConstraint;
using version::VersionConstraintPtr;
using Key = DependencyManagement::Key;
using Values = DependencyManagement::Values;

namespace {

// Room for one item per dependency of a call: on the stack for up to N items, the usual
// lengths, and in a vector past that.
template <class T, std::size_t N>
class Scratch {
 public:
  T* take(std::size_t count) {
    if (count <= N) return near_.data();
    far_.resize(count);
    return far_.data();
  }
  T* take(std::size_t count, const T& fill) {
    T* at = take(count);
    std::fill(at, at + count, fill);
    return at;
  }

 private:
  std::array<T, N> near_;
  std::vector<T> far_;
};

}  // namespace

VariantDependencies depsWithDependencyManagement0(const VariantDependencies& dependencies,
                                                  const PropertyMap& properties,
                                                  const std::optional<Overrides>& inherited,
                                                  const Overrides& projectTable,
                                                  bool forceDepMgmtVersions,
                                                  const VariantFilter& variantFilter) {
  return depsWithDependencyManagement(
      dependencies, [&properties]() -> const PropertyMap& { return properties; }, inherited,
      projectTable, forceDepMgmtVersions, variantFilter);
}

VariantDependencies depsWithDependencyManagement(const VariantDependencies& dependencies,
                                                 const PropertySource& properties,
                                                 const std::optional<Overrides>& inherited,
                                                 const Overrides& projectTable,
                                                 bool forceDepMgmtVersions,
                                                 const VariantFilter& variantFilter) {
  VariantDependencies out;
  for (const auto& m : managedDependencies(dependencies, properties, inherited, projectTable,
                                           forceDepMgmtVersions, variantFilter)
                           .items)
    out.emplace_back(m.variant(), m.build());
  return out;
}

DependencyPtr ManagedDependency::build() const {
  if (!changed) return dependency();
  const Dependency& d = *dependency();
  return Dependency::applyBorrowing(d.module(), version(), d.variantSelector(), exclusions(),
                                    d.publication(), optional, d.transitive(), d.overrides(),
                                    d.boms(), d.bomDependencies(), overridesMap(),
                                    d.endorseStrictVersions());
}

void ManagedDependencies::clear() {
  items.clear();
  rewritten.clear();
  variants.clear();
  exclusions.clear();
  overrides.clear();
  // The room stays; the table it held goes.
  if (handed) *handed = Overrides::empty();
  handedMade = false;
}

ManagedDependencies managedDependencies(const VariantDependencies& dependencies,
                                        const PropertySource& properties,
                                        const std::optional<Overrides>& inherited,
                                        const Overrides& projectTable, bool forceDepMgmtVersions,
                                        const VariantFilter& variantFilter,
                                        const PropertyFind& find) {
  ManagedDependencies result;
  managedDependencies(result, dependencies, properties, inherited, projectTable,
                      forceDepMgmtVersions, variantFilter, find);
  return result;
}

namespace {

using Entry = std::pair<Variant, DependencyPtr>;

// One call of managedDependencies, in the steps its members take: the properties substituted
// everywhere, then each dependency in turn, managed by the two tables. What the steps share
// (the substituted entries and tables, and the look-ups made) lives here for the call; each
// value is computed on first need.
class Management {
 public:
  Management(ManagedDependencies& result, const VariantDependencies& dependencies,
             const PropertySource& properties, const std::optional<Overrides>& inherited,
             bool forceDepMgmtVersions, const VariantFilter& variantFilter,
             const PropertyFind& find, const Values* notAsked)
      : result_(result),
        dependencies_(dependencies),
        count_(dependencies.size()),
        properties_(properties),
        inherited_(inherited),
        forceDepMgmtVersions_(forceDepMgmtVersions),
        variantFilter_(variantFilter),
        find_(find),
        notAsked_(notAsked) {}

  // Properties substituted everywhere. The entries are read where they are: in the list,
  // or among the rewritten ones when they refer to a property.
  void substituteProperties(const Overrides& projectTable) {
    const auto& dependencies = dependencies_;
    const std::size_t count = count_;
    for (std::size_t i = 0; i < count; ++i) {
      if (!hasPropertyReferences(dependencies[i])) continue;
      if (!rewrittenAt_) {
        rewrittenAt_ = rewrittenRoom_.take(count, nullptr);
        result_.rewritten.reserve(count - i);
      }
      result_.rewritten.push_back(find_ ? withPropertiesFound(dependencies[i], find_)
                                        : withProperties(dependencies[i], properties_()));
      rewrittenAt_[i] = &result_.rewritten.back();
    }
    if (inherited_)
      substitutedInherited_ =
          inherited_->hasProperties() ? withProperties(*inherited_, properties_()) : *inherited_;
    substitutedProject_.emplace(
        projectTable.hasProperties() ? withProperties(projectTable, properties_()) : projectTable);
    dictFirst_ = substitutedInherited_ && substitutedInherited_->nonEmpty()
                     ? &*substitutedInherited_
                     : nullptr;
    dictSecond_ = substitutedProject_->nonEmpty() ? &*substitutedProject_ : nullptr;
    shareInherited_ = dictFirst_ && inherited_ && !inherited_->hasProperties();
  }

  // Each dependency in turn; the fields that change are gathered and the dependency is
  // copied once, by the caller. The table handed down is made first, so that its walk over
  // the dependencies lends the loop its look-ups.
  void manageAll() {
    std::vector<ManagedDependency>& out = result_.items;
    if (inherited_) handedTable();
    for (std::size_t i = 0; i < count_; ++i) out.push_back(manage(i));
  }

 private:
  const Entry& entryAt(std::size_t i) const {
    return rewrittenAt_ && rewrittenAt_[i] ? *rewrittenAt_[i] : dependencies_[i];
  }

  // The three values of one call, each computed on first need. `dict`, the addition of the
  // inherited and the project tables, is only ever asked for single keys, so it answers them
  // from the two tables as the addition would: an empty table takes no part, and the earlier
  // table's entry is completed from the later one's.

  // The entry of a key, in `combined` when both tables have it; nothing when neither has.
  // The two tables' own entries are left in `a` and `b`.
  const Values* dictGet(const Key& k, std::size_t kh, const Values* knownFirst,
                        const Values* knownSecond, std::optional<Values>& combined,
                        const Values*& a, const Values*& b) const {
    a = knownFirst != notAsked_ ? knownFirst : dictFirst_ ? dictFirst_->get(k, kh) : nullptr;
    b = knownSecond != notAsked_ ? knownSecond : dictSecond_ ? dictSecond_->get(k, kh) : nullptr;
    if (a && b) return &combined.emplace(a->orElse(*b));
    return a ? a : b;
  }

  // The declared version texts by key, as (key, text) pairs sorted by the key's hash, so that
  // a key's texts are found by a binary search; only non-empty texts are listed, so a key
  // counts when it has at least one version. The keys and constraints are those of the
  // substituted dependencies, which outlive this call, so the list holds their addresses; a
  // text is read only for a key some table manages.
  struct Declared {
    std::size_t hash;
    const Key* key;
    const VersionConstraint* version;
    std::size_t index;
  };
  // The inherited table's entry of each dependency's key, as getVersions finds it, for the
  // loop below to take instead of asking the same table again: kept only when the table it
  // asks is the very one the loop asks, the inherited table holding no property. Second,
  // the same for the project's table, as the table handed down finds it.
  // Both lists are as long as the declared list at most: for the usual lengths they live on
  // the stack, so that a call allocates for neither.
  using Known = std::pair<const Values*, const Values*>;
  Known* known() {
    if (!knownAt_) {
      knownAt_ = knownRoom_.take(count_, Known{notAsked_, notAsked_});
    }
    return knownAt_;
  }
  std::span<const Declared> getVersions() {
    if (versions_) return *versions_;
    const std::size_t count = count_;
    Declared* byKey = declaredRoom_.take(count);
    followedAt_ = followedRoom_.take(count, -1);
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const auto& [v, d] = entryAt(i);
      if (!v.isEmpty()) {
        const bool followed = variantFilter_(v);
        followedAt_[i] = followed ? 1 : 0;
        if (!followed) continue;
      }
      // The record holds the key's hash and whether its text is empty: only a key that some
      // table manages is read.
      const Key& k = d->depManagementKey();
      const std::size_t kh = d->depManagementKeyHash();
      const Values* inheritedEntry = inherited_->get(k, kh);
      if (shareInherited_) known()[i].first = inheritedEntry;
      if (inheritedEntry) continue;
      if (!d->versionTextEmpty()) byKey[n++] = Declared{kh, &k, d->versionConstraint().get(), i};
    }
    // Stable: a key's texts keep their order of declaration. Short lists, the usual ones, by
    // insertion, which needs no buffer.
    if (n <= 32) {
      for (std::size_t i = 1; i < n; ++i) {
        const Declared x = byKey[i];
        std::size_t j = i;
        for (; j > 0 && byKey[j - 1].hash > x.hash; --j) byKey[j] = byKey[j - 1];
        byKey[j] = x;
      }
    } else {
      std::stable_sort(byKey, byKey + n,
                       [](const Declared& a, const Declared& b) { return a.hash < b.hash; });
    }
    versions_.emplace(byKey, n);
    return *versions_;
  }
  // The run of entries of the hash h.
  auto sameHash(std::size_t h) {
    const std::span<const Declared> vs = getVersions();
    auto lo = std::lower_bound(vs.begin(), vs.end(), h,
                               [](const Declared& d, std::size_t x) { return d.hash < x; });
    auto hi = lo;
    while (hi != vs.end() && hi->hash == h) ++hi;
    return std::make_pair(lo, hi);
  }
  // The table handed down to the dependencies.
  const Overrides& handedTable() {
    ManagedDependencies& result = result_;
    if (result.handedMade) return *result.handed;
    const bool forceDepMgmtVersions = forceDepMgmtVersions_;
    const Overrides& substitutedProject = *substitutedProject_;
    // The project's entries for the followed configurations, stripped of configuration and
    // optional mark, a version blanked where the project declares the key at another one.
    // A blanked entry is handed down all the same: it keeps the key marked as managed above.
    // Only entries with a configuration or an optional mark, and keys the project declares,
    // can differ from the project's table, so only those are looked at.
    auto versionFor = [&](const Key& k, std::size_t kh, const Values& e) -> VersionConstraintPtr {
      if (forceDepMgmtVersions) return e.versionConstraint;
      auto [lo, hi] = sameHash(kh);
      for (auto it = lo; it != hi; ++it)
        if ((it->key == &k || *it->key == k) &&
            it->version->asString() != e.versionConstraint->asString())
          return VersionConstraint::empty();
      return e.versionConstraint;
    };
    std::vector<std::pair<Key, Values>> changes;
    std::vector<Key> removals;
    substitutedProject.forEachConfiguredOrOptional([&](const Key& k, const Values& e) {
      if (!e.config.value().empty() && !variantFilter_(Variant::configuration(e.config))) {
        removals.push_back(k);
      } else {
        changes.emplace_back(k, Values{Configuration::empty(), versionFor(k, k.hashCode(), e),
                                       e.minimizedExclusions, false, false});
      }
    });
    if (!forceDepMgmtVersions) {
      const std::span<const Declared> vs = getVersions();
      for (std::size_t i = 0; i < vs.size(); ++i) {
        const Key* k = vs[i].key;
        // Each key once: its first entry in its hash's run.
        bool seen = false;
        for (std::size_t j = i; !seen && j > 0 && vs[j - 1].hash == vs[i].hash; --j)
          seen = *vs[j - 1].key == *k;
        if (seen) continue;
        const Values* e = substitutedProject.get(*k, vs[i].hash);
        if (dictSecond_) known()[vs[i].index].second = e;
        if (!e || !e->config.value().empty() || e->optional) continue;
        VersionConstraintPtr v = versionFor(*k, vs[i].hash, *e);
        if (!(*v == *e->versionConstraint))
          changes.emplace_back(*k, Values{Configuration::empty(), std::move(v),
                                          e->minimizedExclusions, false, false});
      }
    }
    Overrides made =
        Overrides::mergeKeepingEmpty(*inherited_, substitutedProject.updated(changes, removals));
    if (result.handed) {
      *result.handed = std::move(made);
    } else {
      result.handed = std::make_unique<Overrides>(std::move(made));
    }
    result.handedMade = true;
    return *result.handed;
  }

  // A value an item points to, kept by the list: room for one per item is made at the first,
  // so that the list never moves its entries.
  template <class List, class Value>
  const typename List::value_type& kept(List& list, Value value) const {
    if (list.empty()) list.reserve(count_);
    return list.emplace_back(std::move(value));
  }

  // The dependency at i with what the tables give it.
  ManagedDependency manage(std::size_t i) {
    ManagedDependencies& result = result_;
    const bool forceDepMgmtVersions = forceDepMgmtVersions_;
    const std::optional<Overrides>& inherited = inherited_;
    const Overrides& substitutedProject = *substitutedProject_;
    const auto& [declaredVariant, dep] = entryAt(i);
    ManagedDependency m{&dep,
                        &declaredVariant,
                        nullptr,
                        nullptr,
                        nullptr,
                        nullptr,
                        dep->optional(),
                        false,
                        followedAt_ ? followedAt_[i] : static_cast<signed char>(-1)};
    const VersionConstraintPtr& version = dep->versionConstraint();
    const MinimizedExclusions& exclusions = dep->minimizedExclusions();
    const Key& key = dep->depManagementKey();
    const std::size_t keyHash = dep->depManagementKeyHash();
    std::optional<Values> combined;
    // The entries of the key in the two tables; a table left out of `dict` is asked itself.
    const Values* inheritedEntry = nullptr;
    const Values* projectEntry = nullptr;
    const Values* knownFirst = knownAt_ ? knownAt_[i].first : notAsked_;
    const Values* knownSecond = knownAt_ ? knownAt_[i].second : notAsked_;
    if (const Values* e = dictGet(key, keyHash, knownFirst, knownSecond, combined, inheritedEntry,
                                  projectEntry)) {
      if (!e->versionConstraint->asString().empty() &&
          (forceDepMgmtVersions || !inherited || dep->versionTextEmpty() ||
           (dictFirst_ ? inheritedEntry : substitutedInherited_->get(key, keyHash))) &&
          !(*e->versionConstraint == *version)) {
        m.managedVersion = e->versionConstraint;
        m.changed = true;
      }
      if (e->minimizedExclusions.nonEmpty()) {
        MinimizedExclusions joined = exclusions.join(e->minimizedExclusions);
        if (!(joined == exclusions)) {
          m.managedExclusions = &kept(result.exclusions, std::move(joined));
          m.changed = true;
        }
      }
    }
    if (const Values* e = dictSecond_ ? projectEntry : substitutedProject.get(key, keyHash)) {
      if (!e->config.value().empty() && declaredVariant.isEmpty())
        m.managedVariant = &kept(result.variants, Variant::configuration(e->config));
      if (e->optional && !m.optional) {
        m.optional = true;
        m.changed = true;
      }
    }
    if (inherited) {
      const Overrides& handed = handedTable();
      if (handed.nonEmpty()) {
        const Overrides& overridesMap = dep->overridesMap();
        // A table without entries of its own takes no part in the addition: the sum is the
        // table handed down, which the list lends.
        if (overridesMap.isEmpty()) {
          if (!handed.sameInstance(overridesMap) && !(handed == overridesMap)) {
            m.managedOverrides = &handed;
            m.changed = true;
          }
        } else {
          Overrides merged = Overrides::add({handed, overridesMap});
          if (!merged.sameInstance(overridesMap) && !(merged == overridesMap)) {
            m.managedOverrides = &kept(result.overrides, std::move(merged));
            m.changed = true;
          }
        }
      }
    }
    return m;
  }

  // The rewritten entry of each index, for the usual lengths on the stack as the look-up
  // lists below.
  static constexpr std::size_t kNear = 16;

  ManagedDependencies& result_;
  const VariantDependencies& dependencies_;
  const std::size_t count_;
  const PropertySource& properties_;
  const std::optional<Overrides>& inherited_;
  const bool forceDepMgmtVersions_;
  const VariantFilter& variantFilter_;
  const PropertyFind& find_;
  // What stands for a look-up not made yet.
  const Values* const notAsked_;

  Scratch<const Entry*, kNear> rewrittenRoom_;
  const Entry** rewrittenAt_ = nullptr;
  std::optional<Overrides> substitutedInherited_;
  std::optional<Overrides> substitutedProject_;
  const Overrides* dictFirst_ = nullptr;
  const Overrides* dictSecond_ = nullptr;
  bool shareInherited_ = false;
  Scratch<Known, kNear> knownRoom_;
  Known* knownAt_ = nullptr;
  // The variant filter's answer for each declared variant it was asked about, for the caller,
  // which asks the same of the children.
  Scratch<signed char, kNear> followedRoom_;
  signed char* followedAt_ = nullptr;
  Scratch<Declared, kNear> declaredRoom_;
  std::optional<std::span<const Declared>> versions_;
};

}  // namespace

void managedDependencies(ManagedDependencies& result, const VariantDependencies& dependencies,
                         const PropertySource& properties,
                         const std::optional<Overrides>& inherited, const Overrides& projectTable,
                         bool forceDepMgmtVersions, const VariantFilter& variantFilter,
                         const PropertyFind& find) {
  result.clear();
  if (dependencies.empty()) return;
  result.items.reserve(dependencies.size());
  static const Values notAsked{};
  Management call(result, dependencies, properties, inherited, forceDepMgmtVersions, variantFilter,
                  find, &notAsked);
  call.substituteProperties(projectTable);
  call.manageAll();
}

}  // namespace quarry::core::rules
