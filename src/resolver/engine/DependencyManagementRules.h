#pragma once
// Dependency management applied to the declared dependencies of a descriptor: each takes the
// version, exclusions, configuration, optional mark and override table that the inherited and
// the project's tables give it. Pure functions of their arguments.
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "resolver/core/Dependency.h"
#include "resolver/core/DependencyManagement.h"
#include "resolver/core/MinimizedExclusions.h"
#include "resolver/core/Overrides.h"
#include "resolver/core/Variant.h"
#include "resolver/engine/Properties.h"
#include "resolver/engine/ResolutionTypes.h"
#include "resolver/version/VersionConstraint.h"

namespace quarry::core::rules {

// A declared dependency with the fields dependency management gives it, not built yet. A
// field that management leaves alone is not copied: it is read from the declared entry. The
// fields it changes are held by the list (ManagedDependencies), so that an item stays small:
// a call's items then fit one small block. The declared entry is borrowed, as its variant
// is: an item takes no reference on the record, whose count lies on a line that a
// derivation would otherwise not touch.
struct ManagedDependency {
  const DependencyPtr* declared;                 // as declared, its properties substituted
  const Variant* declaredVariant;                // in the declared or the substituted list
  const Variant* managedVariant;                 // null when the declared one stays
  version::VersionConstraintPtr managedVersion;  // null when the declared one stays
  const MinimizedExclusions* managedExclusions;  // null when the declared ones stay
  // The table handed down or one made for this dependency; null when its own stays.
  const Overrides* managedOverrides;
  bool optional;
  bool changed;
  // What the variant filter said of the declared variant, when it was asked (1 or 0), else
  // -1; asked only of a variant that is not empty.
  signed char followed;

  const DependencyPtr& dependency() const { return *declared; }
  const Variant& variant() const { return managedVariant ? *managedVariant : *declaredVariant; }
  const version::VersionConstraintPtr& version() const {
    return managedVersion ? managedVersion : dependency()->versionConstraint();
  }
  const MinimizedExclusions& exclusions() const {
    return managedExclusions ? *managedExclusions : dependency()->minimizedExclusions();
  }
  const Overrides& overridesMap() const {
    return managedOverrides ? *managedOverrides : dependency()->overridesMap();
  }
  // The dependency with these fields: the declared one itself when nothing changed.
  DependencyPtr build() const;
};
struct ManagedDependencies {
  std::vector<ManagedDependency> items;
  // The entries property substitution rewrote, which items' variants may point into; sized
  // up front, so it never moves its entries.
  std::vector<std::pair<Variant, DependencyPtr>> rewritten;
  // The variants, exclusions and tables management made, which items point to; each sized
  // up front for one per item when first needed, so that none moves its entries.
  std::vector<Variant> variants;
  std::vector<MinimizedExclusions> exclusions;
  std::vector<Overrides> overrides;
  // The table handed down to the dependencies, which items may point to; held apart, so
  // that it stays where it is when the list is moved. Set for this call when handedMade.
  std::unique_ptr<Overrides> handed;
  bool handedMade = false;
  // Empties the list for another call, keeping its room: nothing it held stays referenced.
  void clear();
};
// The same with the property map built only when some text needs it.
using PropertySource = std::function<const PropertyMap&()>;
VariantDependencies depsWithDependencyManagement(const VariantDependencies& dependencies,
                                                 const PropertySource& properties,
                                                 const std::optional<Overrides>& inherited,
                                                 const Overrides& projectTable,
                                                 bool forceDepMgmtVersions,
                                                 const VariantFilter& variantFilter);
// With find set, the dependencies' texts are substituted through it, the tables' through
// the map.
ManagedDependencies managedDependencies(const VariantDependencies& dependencies,
                                        const PropertySource& properties,
                                        const std::optional<Overrides>& inherited,
                                        const Overrides& projectTable, bool forceDepMgmtVersions,
                                        const VariantFilter& variantFilter,
                                        const PropertyFind& find = {});
// The same, made in `into`, which is cleared first and whose room is reused.
void managedDependencies(ManagedDependencies& into, const VariantDependencies& dependencies,
                         const PropertySource& properties,
                         const std::optional<Overrides>& inherited, const Overrides& projectTable,
                         bool forceDepMgmtVersions, const VariantFilter& variantFilter,
                         const PropertyFind& find);
VariantDependencies depsWithDependencyManagement0(const VariantDependencies& dependencies,
                                                  const PropertyMap& properties,
                                                  const std::optional<Overrides>& inherited,
                                                  const Overrides& projectTable,
                                                  bool forceDepMgmtVersions,
                                                  const VariantFilter& variantFilter);
// Lists merged so that a key comes from the latest list that has it: the last list first.
template <class X>
std::vector<std::pair<X, DependencyPtr>> addDependencies(
    const std::vector<std::vector<std::pair<X, DependencyPtr>>>& lists) {
  std::vector<std::pair<X, DependencyPtr>> out;
  std::unordered_set<DependencyManagement::Key> seen;
  for (auto it = lists.rbegin(); it != lists.rend(); ++it) {
    std::vector<const DependencyManagement::Key*> keys;
    for (const auto& entry : *it) {
      const auto& key = entry.second->depManagementKey();
      if (seen.count(key)) continue;
      out.push_back(entry);
      keys.push_back(&key);
    }
    for (const auto* k : keys) seen.insert(*k);
  }
  return out;
}

}  // namespace quarry::core::rules
