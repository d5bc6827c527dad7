#pragma once
// Deriving the children of one dependency from its descriptor (the central rule of the
// resolver), with the rules it stands on: the variant selector a dependency is served with,
// the parent's exclusions, a project's chain of parents and the configurations reached from one.
// Pure functions of their arguments; the descriptors they need come through a ProjectLookup.
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "resolver/core/Coordinates.h"
#include "resolver/core/Dependency.h"
#include "resolver/core/MinimizedExclusions.h"
#include "resolver/core/Project.h"
#include "resolver/core/VariantSelector.h"
#include "resolver/engine/ResolutionTypes.h"
#include "resolver/util/Either.h"

namespace quarry::core::rules {

DerivedChildren finalDependencies(const DependencyPtr& from, const Project& project,
                                  const Configuration& defaultConfiguration,
                                  const VariantSelector::AttributesBased& defaultVariantAttributes,
                                  const ProjectLookup& projectCache, bool keepProvidedDependencies,
                                  bool forceDepMgmtVersions, bool enableDependencyOverrides);
// The same, with the property map of the project taken from the memo when it is there.
DerivedChildren finalDependencies(const DependencyPtr& from, const ProjectPtr& project,
                                  const Configuration& defaultConfiguration,
                                  const VariantSelector::AttributesBased& defaultVariantAttributes,
                                  const ProjectLookup& projectCache, bool keepProvidedDependencies,
                                  bool forceDepMgmtVersions, bool enableDependencyOverrides,
                                  detail::SharedMemo* memo);
util::Either<VariantErrorPtr, VariantSelector> finalSelector(
    const Dependency& dependency, const std::optional<std::set<Configuration>>& configurations,
    const Configuration& defaultConfiguration,
    const VariantSelector::AttributesBased& defaultVariantAttributes);
DependencyPtr fallbackConfigIfNecessary(
    const DependencyPtr& dependency, const std::optional<std::set<Configuration>>& configurations,
    const Configuration& defaultConfiguration,
    const VariantSelector::AttributesBased& defaultVariantAttributes);
VariantDependencies withExclusions0(const VariantDependencies& dependencies,
                                    const std::set<ExclusionPair>& exclusions);

// The ancestors in the cache, nearest first; the walk ends at the first absent one and at
// the first key met before (a chain that leads back to a project already in it).
std::vector<ProjectPtr> parents(const Project& project, const ProjectLookup& projectCache);
struct ParentChain {
  std::vector<ProjectPtr> projects;
  // The keys walked, the project's own first, when the walk ended on a key met before.
  std::optional<std::vector<CacheKey>> loop;
};
ParentChain parentChain(const Project& project, const ProjectLookup& projectCache,
                        const std::optional<CacheKey>& projectKey = std::nullopt);
std::set<Configuration> parentConfigurations(
    const Configuration& configuration,
    const std::map<Configuration, std::vector<Configuration>>& map);
Configuration actualConfiguration(const Configuration& configuration,
                                  const std::set<Configuration>& configurations);
Configuration actualConfiguration(
    const Configuration& configuration,
    const std::map<Configuration, std::vector<Configuration>>& configurations);
DependencyPtr withDefaultConfig(const DependencyPtr& dependency,
                                const Configuration& defaultConfiguration);

}  // namespace quarry::core::rules
