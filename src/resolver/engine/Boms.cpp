// The bills of materials of a resolution: which there are, whether all are fetched, and the
// override table a list of them stands for.
#include "resolver/engine/Derivation.h"
#include "resolver/engine/Properties.h"
#include "resolver/engine/Resolution.h"

namespace quarry::core {

using version::VersionConstraint;

// The order of the three sources is the order in which bomEntries() later hands their tables to
// the merge.
const std::vector<BomDependency>& Resolution::globalBomModuleVersions() const {
  return globalBoms_.get(monitor_, [this] {
    std::vector<BomDependency> out;
    for (const auto& d : cold_->bomDependencies)
      out.emplace_back(d->module(), d->versionConstraint(), cold_->defaultConfiguration, false);
    for (const auto& [m, v] : cold_->bomModuleVersions)
      out.emplace_back(m, VersionConstraint::lazy(v), cold_->defaultConfiguration, false);
    out.insert(out.end(), cold_->boms.begin(), cold_->boms.end());
    return out;
  });
}

// Adds the references each root dependency carries to the global ones. hasAllBoms() waits for
// these too, while bomDepMgmtOverrides() is built from the global ones alone.
const std::vector<BomDependency>& Resolution::allBomModuleVersions() const {
  return allBoms_.get(monitor_, [this] {
    std::vector<BomDependency> out = globalBomModuleVersions();
    for (const auto& root : cold_->rootDependencies)
      out.insert(out.end(), root->bomDependencies().begin(), root->bomDependencies().end());
    return out;
  });
}

bool Resolution::hasAllBoms() const {
  return hasAllBoms_.get(monitor_, [this] {
    // Only looks into the cache and fetches nothing; with no references at all the answer is true.
    for (const auto& b : allBomModuleVersions())
      if (!h_.projectCache0.contains(b.moduleVersionConstraint())) return false;
    return true;
  });
}

const Overrides& Resolution::bomDepMgmtOverrides() const {
  return bomOverrides_.get(monitor_, [this] { return bomEntries(globalBomModuleVersions()); });
}

Overrides Resolution::bomEntries(const std::vector<BomDependency>& references) const {
  std::vector<Overrides> tables;
  for (const auto& r : references) {
    ProjectPtr p = cachedProject(r.moduleVersionConstraint());
    // A reference whose project is not cached adds no entries and raises no error, so the table is
    // complete only once all its references are cached.
    if (!p) continue;
    const Configuration& wanted = r.config.value().empty() ? cold_->defaultConfiguration : r.config;
    Configuration resolved = rules::actualConfiguration(wanted, p->configurations());
    // Entries count for the resolved configuration and for those the project lists under it: if
    // "runtime" lists "compile", entries of both are kept and those of "test" dropped.
    std::set<Configuration> accepted{resolved};
    const auto& all = p->allConfigurations();
    if (auto it = all.find(resolved); it != all.end())
      accepted.insert(it->second.begin(), it->second.end());
    Overrides restricted =
        p->overrides().filter([&](const Overrides::Key&, const Overrides::Values& v) {
          // An entry that names no configuration applies to whichever one was asked for.
          return v.config.value().empty() || accepted.count(v.config) > 0;
        });
    // Properties are substituted after the filter, and the project's property map is built only
    // when a remaining entry needs it.
    tables.push_back(
        restricted.hasProperties()
            ? rules::withProperties(restricted, rules::toMap(rules::projectProperties(*p)))
            : restricted);
  }
  return Overrides::add(tables);
}

}  // namespace quarry::core
