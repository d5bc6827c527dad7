// Deriving the children of one dependency from its descriptor; configurations and parents.
#include "resolver/core/Orders.h"
#include "resolver/engine/Resolution.h"

namespace quarry::core {

using version::VersionConstraint;

namespace {

struct Selection {
  // A configuration-based final selector: the configurations reached from it.
  std::optional<std::set<Configuration>> configurations;
  // An attribute-based one: the variant it designates.
  std::optional<Variant::Attributes> variant;
};

// Whether a child survives unchanged: its variant is within the selection.
bool keptByDefault(const Variant& v, const Selection& s) {
  if (const auto* c = v.asConfigurationVariant())
    return s.configurations && s.configurations->count(c->configuration);
  if (const auto* a = v.asAttributes()) return s.variant && *s.variant == *a;
  return false;
}

std::optional<std::set<Configuration>> configurationNames(const Project& project) {
  if (!project.variants().empty()) return std::nullopt;
  std::set<Configuration> names;
  for (const auto& [c, extends] : project.configurations()) names.insert(c);
  return names;
}

}  // namespace

// ---- configurations and parents ----

Resolution::ParentChain Resolution::parentChain(const Project& project,
                                                const ProjectLookup& projectCache,
                                                const std::optional<CacheKey>& projectKey) {
  ParentChain out;
  std::vector<CacheKey> walked;
  CacheKeySet seen;
  auto visit = [&](CacheKey k) {
    walked.push_back(k);
    return seen.insert(std::move(k)).second;
  };
  visit(CacheKey(project.module(), VersionConstraint::fromVersion(project.version0())));
  if (projectKey) visit(*projectKey);
  const Project* current = &project;
  while (current->parent0()) {
    const auto& [module, version] = *current->parent0();
    CacheKey key(module, VersionConstraint::fromVersion(version));
    ProjectPtr parent = projectCache(key);
    if (!parent) break;
    if (!visit(key)) {
      out.loop = std::move(walked);
      break;
    }
    out.projects.push_back(parent);
    current = parent.get();
  }
  return out;
}

std::vector<ProjectPtr> Resolution::parents(const Project& project,
                                            const ProjectLookup& projectCache) {
  return parentChain(project, projectCache).projects;
}

std::set<Configuration> Resolution::parentConfigurations(
    const Configuration& configuration,
    const std::map<Configuration, std::vector<Configuration>>& map) {
  if (!map.count(configuration)) return {configuration};
  std::map<Configuration, std::vector<Configuration>> reachable;
  // Only what can be reached from the configuration takes part in its closure.
  std::vector<Configuration> work{configuration};
  while (!work.empty()) {
    Configuration c = std::move(work.back());
    work.pop_back();
    auto it = map.find(c);
    if (it == map.end() || reachable.count(c)) continue;
    reachable.emplace(c, it->second);
    for (const auto& e : it->second) work.push_back(e);
  }
  return Orders::allConfigurations0(reachable).at(configuration);
}

Configuration Resolution::actualConfiguration(const Configuration& configuration,
                                              const std::set<Configuration>& configurations) {
  auto parts = Parse::withFallbackConfig(configuration.value());
  if (!parts) return configuration;
  if (configurations.count(parts->first)) return parts->first;
  if (configurations.count(parts->second)) return parts->second;
  return configuration;
}

Configuration Resolution::actualConfiguration(
    const Configuration& configuration,
    const std::map<Configuration, std::vector<Configuration>>& configurations) {
  auto parts = Parse::withFallbackConfig(configuration.value());
  if (!parts) return configuration;
  if (configurations.count(parts->first)) return parts->first;
  if (configurations.count(parts->second)) return parts->second;
  return configuration;
}

DependencyPtr Resolution::withDefaultConfig(const DependencyPtr& dependency,
                                            const Configuration& defaultConfiguration) {
  const auto* c = dependency->variantSelector().asConfigurationBased();
  if (!c || !c->configuration.value().empty()) return dependency;
  return dependency->withVariantSelector(VariantSelector::configuration(defaultConfiguration));
}

// ---- variant selection ----

util::Either<VariantErrorPtr, VariantSelector> Resolution::finalSelector(
    const Dependency& dependency, const std::optional<std::set<Configuration>>& configurations,
    const Configuration& defaultConfiguration,
    const VariantSelector::AttributesBased& defaultVariantAttributes) {
  using Result = util::Either<VariantErrorPtr, VariantSelector>;
  const VariantSelector& s = dependency.variantSelector();
  if (const auto* cb = s.asConfigurationBased()) {
    if (configurations) {
      const Configuration& c =
          cb->configuration.value().empty() ? defaultConfiguration : cb->configuration;
      Configuration r = actualConfiguration(c, *configurations);
      if (r == cb->configuration) return Result::right(s);
      return Result::right(VariantSelector::configuration(std::move(r)));
    }
    VariantSelector::ConfigurationBased s2 =
        cb->configuration.value().empty()
            ? VariantSelector::ConfigurationBased{defaultConfiguration}
            : *cb;
    if (auto a = s2.equivalentAttributesSelector())
      return Result::right(VariantSelector(defaultVariantAttributes + *a));
    return Result::left(std::make_shared<const error::VariantError::CannotFindEquivalentVariants>(
        dependency.module(), dependency.versionConstraint(), s2.configuration));
  }
  const auto& ab = *s.asAttributesBased();
  if (configurations) {
    if (auto c = ab.equivalentConfiguration())
      return Result::right(VariantSelector::configuration(*c));
    return Result::right(
        VariantSelector::configuration(actualConfiguration(defaultConfiguration, *configurations)));
  }
  return Result::right(VariantSelector(defaultVariantAttributes + ab));
}

DependencyPtr Resolution::fallbackConfigIfNecessary(
    const DependencyPtr& dependency, const std::optional<std::set<Configuration>>& configurations,
    const Configuration& defaultConfiguration,
    const VariantSelector::AttributesBased& defaultVariantAttributes) {
  auto r =
      finalSelector(*dependency, configurations, defaultConfiguration, defaultVariantAttributes);
  if (r.isLeft() || r.rightValue() == dependency->variantSelector()) return dependency;
  return dependency->withVariantSelector(r.rightValue());
}

VariantDependencies Resolution::withExclusions0(const VariantDependencies& dependencies,
                                                const std::set<ExclusionPair>& exclusions) {
  MinimizedExclusions excl = MinimizedExclusions::apply(exclusions);
  if (excl.isEmpty()) return dependencies;
  VariantDependencies out;
  out.reserve(dependencies.size());
  for (const auto& [v, d] : dependencies) {
    const Module& m = *d->module();
    if (!excl.apply(m.organization(), m.name())) continue;
    MinimizedExclusions joined = d->minimizedExclusions().join(excl);
    out.emplace_back(
        v, joined == d->minimizedExclusions() ? d : d->withMinimizedExclusions(std::move(joined)));
  }
  return out;
}

// ---- the children of a dependency ----

DerivedChildren Resolution::finalDependencies(
    const DependencyPtr& from, const Project& project, const Configuration& defaultConfiguration,
    const VariantSelector::AttributesBased& defaultVariantAttributes,
    const ProjectLookup& projectCache, bool keepProvidedDependencies, bool forceDepMgmtVersions,
    bool enableDependencyOverrides) {
  // 1. The ancestors' properties, then the project's own, resolved among themselves with the
  // built-in ones last. Only the properties of the project change, so the rest of it is read
  // from the project as it is.
  PropertyList list;
  for (const auto& p : parents(project, projectCache))
    list.insert(list.end(), p->properties().begin(), p->properties().end());
  list.insert(list.end(), project.properties().begin(), project.properties().end());
  PropertyList finalList = substitute(list);
  PropertyList builtIn = staticProjectProperties(project);
  finalList.insert(finalList.end(), builtIn.begin(), builtIn.end());
  PropertyMap properties = toMap(finalList);

  // 2. The selector with which the project serves the dependency.
  std::optional<std::set<Configuration>> configurations = configurationNames(project);
  auto selected =
      finalSelector(*from, configurations, defaultConfiguration, defaultVariantAttributes);
  if (selected.isLeft()) return DerivedChildren::left(selected.leftValue());
  const VariantSelector& selector = selected.rightValue();

  // 3. Attribute-based propagation.
  VariantDependencies declared = project.dependencies0();
  if (selector.isAttributesBased()) {
    for (auto& [v, d] : declared) {
      const auto* own = d->variantSelector().asAttributesBased();
      if (v.isAttributes() && own && own->matchers.empty()) d = d->withVariantSelector(selector);
    }
  }

  // 4. Selection, 5. configuration mapping and variant filter.
  Selection selection;
  std::optional<std::pair<Configuration, std::optional<std::set<Configuration>>>> mapping;
  if (const auto* cb = selector.asConfigurationBased()) {
    const Configuration& c = cb->configuration;
    const auto& all = project.allConfigurations();
    auto it = all.find(c);
    selection.configurations = it != all.end() ? it->second : std::set<Configuration>{c};
    std::optional<std::set<Configuration>> childConfigurations;
    if (it != all.end()) {
      childConfigurations = it->second;
      if (keepProvidedDependencies) childConfigurations->insert(Configuration::provided());
    }
    mapping.emplace(c, std::move(childConfigurations));
  } else {
    auto v = project.variantFor(*selector.asAttributesBased());
    if (v.isLeft()) return DerivedChildren::left(v.leftValue());
    selection.variant = v.rightValue();
  }
  VariantFilter variantFilter = [&mapping](const Variant& v) {
    if (!mapping) return false;
    const auto* c = v.asConfigurationVariant();
    if (!c) return false;
    if (mapping->second) return mapping->second->count(c->configuration) > 0;
    return c->configuration == mapping->first;
  };

  // 6. Dependency management, 7. exclusions.
  std::optional<Overrides> inherited;
  if (enableDependencyOverrides) inherited = from->overridesMap();
  VariantDependencies managed = depsWithDependencyManagement0(
      declared, properties, inherited, project.overrides(), forceDepMgmtVersions, variantFilter);
  std::set<ExclusionPair> exclusions;
  if (from->minimizedExclusions().nonEmpty()) exclusions = from->minimizedExclusions().toSet();
  managed = withExclusions0(managed, exclusions);

  // 8. Which children survive, with which selector.
  static const Variant compileVariant = Variant::configuration(Configuration::compile());
  auto children = std::make_shared<std::vector<DependencyPtr>>();
  children->reserve(managed.size());
  for (const auto& [declaredVariant, d] : managed) {
    DependencyPtr child = d;
    if (from->optional() && !child->optional()) child = child->withOptional(true);
    const Variant& v = declaredVariant.isEmpty() ? compileVariant : declaredVariant;
    if (!child->variantSelector().isEmpty() || !mapping || !mapping->second) {
      if (keptByDefault(v, selection)) children->push_back(std::move(child));
      continue;
    }
    const auto* cv = v.asConfigurationVariant();
    if (!cv || !mapping->second->count(cv->configuration)) continue;
    const std::string& c = mapping->first.value();
    const Configuration& target =
        (c == "test" || c == "runtime") ? Configuration::runtime() : defaultConfiguration;
    children->push_back(child->withVariantSelector(VariantSelector::configuration(target)));
  }
  return DerivedChildren::right(Children(std::move(children)));
}

}  // namespace quarry::core
