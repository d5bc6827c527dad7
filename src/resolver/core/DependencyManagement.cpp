#include "resolver/core/DependencyManagement.h"

#include "resolver/core/Dependency.h"

namespace quarry::core {

DependencyPtr DependencyManagement::Values::fakeDependency(const Key& key) const {
  return Dependency::apply(key.fakeModule(), versionConstraint,
                           VariantSelector::configuration(config), minimizedExclusions,
                           Publication::apply("", key.type, Extension::empty(), key.classifier),
                           optional, true);
}

DependencyManagement::Entry DependencyManagement::entry(const Configuration& config,
                                                        const Dependency& dependency) {
  return {dependency.depManagementKey(),
          Values{config, dependency.versionConstraint(), dependency.minimizedExclusions(),
                 dependency.optional(), false}};
}

DependencyManagement::Table DependencyManagement::addDependencies(
    const Table& table, const std::vector<std::pair<Configuration, DependencyPtr>>& deps,
    bool completeEntries) {
  std::vector<Entry> entries;
  entries.reserve(deps.size());
  for (const auto& [config, dep] : deps) entries.push_back(entry(config, *dep));
  return add(table, entries, completeEntries);
}

}  // namespace quarry::core
