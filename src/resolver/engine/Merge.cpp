// Merging the wanted versions of each module into one.
#include "resolver/engine/Resolution.h"

namespace quarry::core {

using version::ConstraintReconciliation;
using version::VersionConstraintPtr;

namespace {

struct Group {
  ModulePtr module;
  std::vector<DependencyPtr> dependencies;
};

// The dependency with the constraint; the interning factory gives back the dependency itself
// for an equal constraint, so that case needs no new record.
DependencyPtr withConstraint(const DependencyPtr& d, const VersionConstraintPtr& c) {
  if (d->versionConstraint() == c || *d->versionConstraint() == *c) return d;
  return d->withVersionConstraint(c);
}

const VersionConstraintPtr* forcedFor(const Module& m, const ModuleConstraints& forced) {
  if (forced.empty()) return nullptr;
  auto find = [&](const ModulePtr& key) -> const VersionConstraintPtr* {
    auto it = forced.find(key);
    return it == forced.end() ? nullptr : &it->second;
  };
  if (auto* c = find(ModulePtr(ModulePtr(), &m))) return c;
  if (auto* c = find(Module::apply(Exclusions::allOrganizations(), m.name(), m.attributes())))
    return c;
  return find(Module::apply(m.organization(), Exclusions::allNames(), m.attributes()));
}

}  // namespace

Resolution::MergeResult Resolution::merge0(const std::vector<DependencyPtr>& dependencies,
                                           const ModuleConstraints& forceVersions,
                                           const ReconciliationChooser& reconciliation,
                                           bool /*preserveOrder*/) {
  // Global override constraints, per placeholder module, in encounter order.
  std::unordered_map<ModulePtr, std::vector<VersionConstraintPtr>, ValueHash<Module>,
                     ValueEq<Module>>
      overrideConstraints;
  for (const auto& d : dependencies) {
    const Overrides& global = d->overridesMap().global();
    if (global.map().empty()) continue;
    for (const auto& [key, values] : global.map())
      overrideConstraints[key.fakeModule()].push_back(values.versionConstraint);
  }

  // Groups by module, in the order of each module's first appearance: a fixed order serves
  // both callers, the one that asks for it and the one that leaves it free.
  std::vector<Group> groups;
  std::unordered_map<const Module*, std::size_t> byIdentity;
  std::unordered_map<ModulePtr, std::size_t, ValueHash<Module>, ValueEq<Module>> byValue;
  for (const auto& d : dependencies) {
    const ModulePtr& m = d->module();
    std::size_t index;
    if (auto it = byIdentity.find(m.get()); it != byIdentity.end()) {
      index = it->second;
    } else {
      auto [jt, fresh] = byValue.emplace(m, groups.size());
      if (fresh) groups.push_back(Group{m, {}});
      index = jt->second;
      byIdentity.emplace(m.get(), index);
    }
    groups[index].dependencies.push_back(d);
  }

  MergeResult out;
  std::vector<VersionConstraintPtr> constraints;
  for (Group& g : groups) {
    if (const VersionConstraintPtr* forced = forcedFor(*g.module, forceVersions)) {
      for (const auto& d : g.dependencies) out.merged.push_back(withConstraint(d, *forced));
      out.retained.emplace(g.module, *forced);
      continue;
    }
    const std::vector<VersionConstraintPtr>* extra = nullptr;
    if (!overrideConstraints.empty()) {
      auto it = overrideConstraints.find(g.module);
      if (it != overrideConstraints.end()) extra = &it->second;
    }
    if (g.dependencies.size() == 1 && !extra) {
      out.merged.push_back(g.dependencies.front());
      out.retained.emplace(g.module, g.dependencies.front()->versionConstraint());
      continue;
    }
    constraints.clear();
    for (const auto& d : g.dependencies) constraints.push_back(d->versionConstraint());
    if (extra) constraints.insert(constraints.end(), extra->begin(), extra->end());
    const ConstraintReconciliation& strategy =
        reconciliation ? (*reconciliation)(*g.module) : ConstraintReconciliation::Default;
    std::optional<VersionConstraintPtr> r = strategy.reconcile(constraints);
    if (!r) {
      out.conflicting.insert(out.conflicting.end(), g.dependencies.begin(), g.dependencies.end());
      continue;
    }
    for (const auto& d : g.dependencies) out.merged.push_back(withConstraint(d, *r));
    out.retained.emplace(g.module, *r);
  }
  return out;
}

}  // namespace quarry::core
