// Dependency management applied to the declared dependencies of a descriptor.
#include "resolver/engine/Resolution.h"

namespace quarry::core {

using version::VersionConstraint;
using version::VersionConstraintPtr;
using Key = DependencyManagement::Key;
using Values = DependencyManagement::Values;

namespace {

// Two tables merged, the first winning, entries with empty values kept; a table that adds
// nothing gives back the other one itself.
Overrides mergeKeepingEmpty(const Overrides& first, const Overrides& second) {
  if (second.map().empty()) return first;
  if (first.map().empty()) return second;
  return Overrides::keepingEmptyEntries(
      DependencyManagement::addAll({}, {&first.map(), &second.map()}, true));
}

}  // namespace

VariantDependencies Resolution::depsWithDependencyManagement0(
    const VariantDependencies& dependencies, const PropertyMap& properties,
    const std::optional<Overrides>& inherited, const Overrides& projectTable,
    bool forceDepMgmtVersions, const VariantFilter& variantFilter) {
  VariantDependencies out;
  if (dependencies.empty()) return out;
  out.reserve(dependencies.size());

  // 1. Properties substituted everywhere.
  VariantDependencies substituted = withProperties0(dependencies, properties);
  std::optional<Overrides> substitutedInherited;
  if (inherited) substitutedInherited = withProperties(*inherited, properties);
  Overrides substitutedProject = withProperties(projectTable, properties);

  // The three values of one call, each computed on first need.
  std::optional<Overrides> dict;
  auto getDict = [&]() -> const Overrides& {
    if (!dict)
      dict =
          Overrides::add({substitutedInherited.value_or(Overrides::empty()), substitutedProject});
    return *dict;
  };
  std::optional<std::map<Key, std::vector<std::string>>> versions;
  auto getVersions = [&]() -> const std::map<Key, std::vector<std::string>>& {
    if (versions) return *versions;
    std::map<Key, std::vector<std::string>> byKey;
    std::set<Key> withVersion;
    for (const auto& [v, d] : substituted) {
      if (!v.isEmpty() && !variantFilter(v)) continue;
      const Key& k = d->depManagementKey();
      if (inherited->get(k)) continue;
      auto& list = byKey[k];
      const std::string& text = d->versionConstraint()->asString();
      if (!text.empty()) {
        list.push_back(text);
        withVersion.insert(k);
      }
    }
    for (auto it = byKey.begin(); it != byKey.end();)
      it = withVersion.count(it->first) ? std::next(it) : byKey.erase(it);
    versions = std::move(byKey);
    return *versions;
  };
  std::optional<Overrides> dictForOverrides;
  auto getDictForOverrides = [&]() -> const Overrides& {
    if (dictForOverrides) return *dictForOverrides;
    // The project's entries for the followed configurations, stripped of configuration and
    // optional mark, a version blanked where the project declares the key at another one.
    // A blanked entry is handed down all the same: it keeps the key marked as managed above.
    Overrides::Map handDown;
    for (const auto& [k, e] : substitutedProject.map()) {
      if (!e.config.value().empty() && !variantFilter(Variant::configuration(e.config))) continue;
      VersionConstraintPtr version = e.versionConstraint;
      if (!forceDepMgmtVersions) {
        const auto& vs = getVersions();
        auto it = vs.find(k);
        if (it != vs.end()) {
          for (const auto& text : it->second) {
            if (text != e.versionConstraint->asString()) {
              version = VersionConstraint::empty();
              break;
            }
          }
        }
      }
      if (e.config.value().empty() && *version == *e.versionConstraint && !e.optional) {
        handDown.emplace_hint(handDown.end(), k, e);
      } else {
        handDown.emplace_hint(
            handDown.end(), k,
            Values{Configuration::empty(), version, e.minimizedExclusions, false, false});
      }
    }
    dictForOverrides =
        mergeKeepingEmpty(*inherited, Overrides::keepingEmptyEntries(std::move(handDown)));
    return *dictForOverrides;
  };

  // 2. Each dependency in turn.
  for (const auto& [declaredVariant, declared] : substituted) {
    Variant variant = declaredVariant;
    DependencyPtr dep = declared;
    const Key& key = dep->depManagementKey();
    if (const Values* e = getDict().get(key)) {
      if (!e->versionConstraint->asString().empty() &&
          (forceDepMgmtVersions || !inherited || dep->versionConstraint()->asString().empty() ||
           substitutedInherited->get(key)) &&
          !(*e->versionConstraint == *dep->versionConstraint()))
        dep = dep->withVersionConstraint(e->versionConstraint);
      if (e->minimizedExclusions.nonEmpty()) {
        MinimizedExclusions joined = dep->minimizedExclusions().join(e->minimizedExclusions);
        if (!(joined == dep->minimizedExclusions()))
          dep = dep->withMinimizedExclusions(std::move(joined));
      }
    }
    if (const Values* e = substitutedProject.get(key)) {
      if (!e->config.value().empty() && variant.isEmpty())
        variant = Variant::configuration(e->config);
      if (e->optional && !dep->optional()) dep = dep->withOptional(true);
    }
    if (inherited) {
      const Overrides& handed = getDictForOverrides();
      if (handed.nonEmpty()) {
        Overrides merged = Overrides::add({handed, dep->overridesMap()});
        if (!merged.sameInstance(dep->overridesMap()) && !(merged == dep->overridesMap()))
          dep = dep->withOverridesMap(std::move(merged));
      }
    }
    out.emplace_back(std::move(variant), std::move(dep));
  }
  return out;
}

}  // namespace quarry::core
