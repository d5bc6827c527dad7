// Dependency management applied to the declared dependencies of a descriptor.
#include <algorithm>
#include <array>
#include <span>

#include "resolver/engine/Resolution.h"

namespace quarry::core {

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

VariantDependencies Resolution::depsWithDependencyManagement0(
    const VariantDependencies& dependencies, const PropertyMap& properties,
    const std::optional<Overrides>& inherited, const Overrides& projectTable,
    bool forceDepMgmtVersions, const VariantFilter& variantFilter) {
  return depsWithDependencyManagement(
      dependencies, [&properties]() -> const PropertyMap& { return properties; }, inherited,
      projectTable, forceDepMgmtVersions, variantFilter);
}

VariantDependencies Resolution::depsWithDependencyManagement(
    const VariantDependencies& dependencies, const PropertySource& properties,
    const std::optional<Overrides>& inherited, const Overrides& projectTable,
    bool forceDepMgmtVersions, const VariantFilter& variantFilter) {
  VariantDependencies out;
  for (const auto& m : managedDependencies(dependencies, properties, inherited, projectTable,
                                           forceDepMgmtVersions, variantFilter)
                           .items)
    out.emplace_back(m.variant(), m.build());
  return out;
}

DependencyPtr Resolution::ManagedDependency::build() const {
  if (!changed) return dependency();
  const Dependency& d = *dependency();
  return Dependency::applyBorrowing(d.module(), version(), d.variantSelector(), exclusions(),
                                    d.publication(), optional, d.transitive(), d.overrides(),
                                    d.boms(), d.bomDependencies(), overridesMap(),
                                    d.endorseStrictVersions());
}

void Resolution::ManagedDependencies::clear() {
  items.clear();
  rewritten.clear();
  variants.clear();
  exclusions.clear();
  overrides.clear();
  // The room stays; the table it held goes.
  if (handed) *handed = Overrides::empty();
  handedMade = false;
}

Resolution::ManagedDependencies Resolution::managedDependencies(
    const VariantDependencies& dependencies, const PropertySource& properties,
    const std::optional<Overrides>& inherited, const Overrides& projectTable,
    bool forceDepMgmtVersions, const VariantFilter& variantFilter, const PropertyFind& find) {
  ManagedDependencies result;
  managedDependencies(result, dependencies, properties, inherited, projectTable,
                      forceDepMgmtVersions, variantFilter, find);
  return result;
}

void Resolution::managedDependencies(ManagedDependencies& result,
                                     const VariantDependencies& dependencies,
                                     const PropertySource& properties,
                                     const std::optional<Overrides>& inherited,
                                     const Overrides& projectTable, bool forceDepMgmtVersions,
                                     const VariantFilter& variantFilter, const PropertyFind& find) {
  result.clear();
  std::vector<ManagedDependency>& out = result.items;
  if (dependencies.empty()) return;
  out.reserve(dependencies.size());

  // 1. Properties substituted everywhere. The entries are read where they are: in the list,
  // or among the rewritten ones when they refer to a property.
  // The rewritten entry of each index, for the usual lengths on the stack as the look-up
  // lists below.
  constexpr std::size_t kNear = 16;
  using Entry = std::pair<Variant, DependencyPtr>;
  const std::size_t count = dependencies.size();
  Scratch<const Entry*, kNear> rewrittenRoom;
  const Entry** rewrittenAt = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    if (!hasPropertyReferences(dependencies[i])) continue;
    if (!rewrittenAt) {
      rewrittenAt = rewrittenRoom.take(count, nullptr);
      result.rewritten.reserve(count - i);
    }
    result.rewritten.push_back(find ? withPropertiesFound(dependencies[i], find)
                                    : withProperties(dependencies[i], properties()));
    rewrittenAt[i] = &result.rewritten.back();
  }
  auto entryAt = [&](std::size_t i) -> const Entry& {
    return rewrittenAt && rewrittenAt[i] ? *rewrittenAt[i] : dependencies[i];
  };
  std::optional<Overrides> substitutedInherited;
  if (inherited)
    substitutedInherited =
        inherited->hasProperties() ? withProperties(*inherited, properties()) : *inherited;
  Overrides substitutedProject =
      projectTable.hasProperties() ? withProperties(projectTable, properties()) : projectTable;

  // The three values of one call, each computed on first need. `dict`, the addition of the
  // inherited and the project tables, is only ever asked for single keys, so it answers them
  // from the two tables as the addition would: an empty table takes no part, and the earlier
  // table's entry is completed from the later one's.
  const Overrides* dictFirst =
      substitutedInherited && substitutedInherited->nonEmpty() ? &*substitutedInherited : nullptr;
  const Overrides* dictSecond = substitutedProject.nonEmpty() ? &substitutedProject : nullptr;
  // What stands for a look-up not made yet.
  static const Values notAsked{};
  // The entry of a key, in `combined` when both tables have it; nothing when neither has.
  // The two tables' own entries are left in `a` and `b`.
  auto dictGet = [&](const Key& k, std::size_t kh, const Values* knownFirst,
                     const Values* knownSecond, std::optional<Values>& combined, const Values*& a,
                     const Values*& b) -> const Values* {
    a = knownFirst != &notAsked ? knownFirst : dictFirst ? dictFirst->get(k, kh) : nullptr;
    b = knownSecond != &notAsked ? knownSecond : dictSecond ? dictSecond->get(k, kh) : nullptr;
    if (a && b) return &combined.emplace(a->orElse(*b));
    return a ? a : b;
  };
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
  Scratch<Known, kNear> knownRoom;
  Known* knownAt = nullptr;
  auto known = [&]() -> Known* {
    if (!knownAt) {
      knownAt = knownRoom.take(count, Known{&notAsked, &notAsked});
    }
    return knownAt;
  };
  const bool shareInherited = dictFirst && inherited && !inherited->hasProperties();
  // The variant filter's answer for each declared variant it was asked about, for the caller,
  // which asks the same of the children.
  Scratch<signed char, kNear> followedRoom;
  signed char* followedAt = nullptr;
  Scratch<Declared, kNear> declaredRoom;
  std::optional<std::span<const Declared>> versions;
  auto getVersions = [&]() -> std::span<const Declared> {
    if (versions) return *versions;
    Declared* byKey = declaredRoom.take(count);
    followedAt = followedRoom.take(count, -1);
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const auto& [v, d] = entryAt(i);
      if (!v.isEmpty()) {
        const bool followed = variantFilter(v);
        followedAt[i] = followed ? 1 : 0;
        if (!followed) continue;
      }
      // The record holds the key's hash and whether its text is empty: only a key that some
      // table manages is read.
      const Key& k = d->depManagementKey();
      const std::size_t kh = d->depManagementKeyHash();
      const Values* inheritedEntry = inherited->get(k, kh);
      if (shareInherited) known()[i].first = inheritedEntry;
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
    versions.emplace(byKey, n);
    return *versions;
  };
  // The run of entries of the hash h.
  auto sameHash = [&](std::size_t h) {
    const std::span<const Declared> vs = getVersions();
    auto lo = std::lower_bound(vs.begin(), vs.end(), h,
                               [](const Declared& d, std::size_t x) { return d.hash < x; });
    auto hi = lo;
    while (hi != vs.end() && hi->hash == h) ++hi;
    return std::make_pair(lo, hi);
  };
  auto getDictForOverrides = [&]() -> const Overrides& {
    if (result.handedMade) return *result.handed;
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
      if (!e.config.value().empty() && !variantFilter(Variant::configuration(e.config))) {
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
        if (dictSecond) known()[vs[i].index].second = e;
        if (!e || !e->config.value().empty() || e->optional) continue;
        VersionConstraintPtr v = versionFor(*k, vs[i].hash, *e);
        if (!(*v == *e->versionConstraint))
          changes.emplace_back(*k, Values{Configuration::empty(), std::move(v),
                                          e->minimizedExclusions, false, false});
      }
    }
    Overrides made =
        Overrides::mergeKeepingEmpty(*inherited, substitutedProject.updated(changes, removals));
    if (result.handed) {
      *result.handed = std::move(made);
    } else {
      result.handed = std::make_unique<Overrides>(std::move(made));
    }
    result.handedMade = true;
    return *result.handed;
  };

  // A value an item points to, kept by the list: room for one per item is made at the first,
  // so that the list never moves its entries.
  auto kept = [count](auto& list, auto value) -> const auto& {
    if (list.empty()) list.reserve(count);
    return list.emplace_back(std::move(value));
  };
  // 2. Each dependency in turn; the fields that change are gathered and the dependency is
  // copied once, by the caller. The table handed down is made first, so that its walk over
  // the dependencies lends the loop its look-ups.
  if (inherited) getDictForOverrides();
  for (std::size_t i = 0; i < count; ++i) {
    const auto& [declaredVariant, dep] = entryAt(i);
    ManagedDependency m{&dep,
                        &declaredVariant,
                        nullptr,
                        nullptr,
                        nullptr,
                        nullptr,
                        dep->optional(),
                        false,
                        followedAt ? followedAt[i] : static_cast<signed char>(-1)};
    const VersionConstraintPtr& version = dep->versionConstraint();
    const MinimizedExclusions& exclusions = dep->minimizedExclusions();
    const Key& key = dep->depManagementKey();
    const std::size_t keyHash = dep->depManagementKeyHash();
    std::optional<Values> combined;
    // The entries of the key in the two tables; a table left out of `dict` is asked itself.
    const Values* inheritedEntry = nullptr;
    const Values* projectEntry = nullptr;
    const Values* knownFirst = knownAt ? knownAt[i].first : &notAsked;
    const Values* knownSecond = knownAt ? knownAt[i].second : &notAsked;
    if (const Values* e = dictGet(key, keyHash, knownFirst, knownSecond, combined, inheritedEntry,
                                  projectEntry)) {
      if (!e->versionConstraint->asString().empty() &&
          (forceDepMgmtVersions || !inherited || dep->versionTextEmpty() ||
           (dictFirst ? inheritedEntry : substitutedInherited->get(key, keyHash))) &&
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
    if (const Values* e = dictSecond ? projectEntry : substitutedProject.get(key, keyHash)) {
      if (!e->config.value().empty() && declaredVariant.isEmpty())
        m.managedVariant = &kept(result.variants, Variant::configuration(e->config));
      if (e->optional && !m.optional) {
        m.optional = true;
        m.changed = true;
      }
    }
    if (inherited) {
      const Overrides& handed = getDictForOverrides();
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
    out.push_back(std::move(m));
  }
}

}  // namespace quarry::core
