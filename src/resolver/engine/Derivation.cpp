// Deriving the children of one dependency from its descriptor; configurations and parents.
#include <array>
#include <cstring>

#include "resolver/core/Orders.h"
#include "resolver/engine/DependencyManagementRules.h"
#include "resolver/engine/Derivation.h"
#include "resolver/engine/Properties.h"
#include "resolver/engine/detail/ScratchLease.h"
#include "resolver/engine/detail/SharedMemo.h"

namespace quarry::core::rules {

using version::VersionConstraint;

namespace {

// A short list whose first N items are held in place, so that a list of the usual length
// allocates nothing; longer ones go on in a vector.
template <class T, std::size_t N>
class ShortList {
 public:
  void push(T item) {
    if (nearCount_ < N) {
      near_[nearCount_++] = item;
    } else {
      far_.push_back(item);
    }
  }
  std::size_t size() const noexcept { return nearCount_ + far_.size(); }
  const T& operator[](std::size_t i) const {
    return i < nearCount_ ? near_[i] : far_[i - nearCount_];
  }
  template <class Pred>
  bool any(Pred&& pred) const {
    for (std::size_t i = 0; i < nearCount_; ++i)
      if (pred(near_[i])) return true;
    for (const T& item : far_)
      if (pred(item)) return true;
    return false;
  }

 private:
  std::array<T, N> near_{};
  std::size_t nearCount_ = 0;
  std::vector<T> far_;
};

// A few configurations, by address: the closures a derivation tests membership in hold a
// handful, so a list does, without allocating a node per name.
class Configurations {
 public:
  void push(const Configuration* c) {
    items_.push(c);
    asked_ = false;
  }
  std::size_t size() const noexcept { return items_.size(); }
  const Configuration& operator[](std::size_t i) const { return *items_[i]; }
  // A derivation asks about its children's configurations, nearly all of one name, one
  // after the other: the latest answer is kept with the name it was for.
  bool count(const Configuration& c) const {
    const std::string& name = c.value();
    if (asked_ && sameName(lastName_, name)) return lastAnswer_;
    lastAnswer_ =
        items_.any([&](const Configuration* i) { return i == &c || sameName(i->value(), name); });
    lastName_ = name;
    asked_ = true;
    return lastAnswer_;
  }

 private:
  // Equal texts, the names being nearly always of different first letters ("compile",
  // "default", "runtime", "master" are all of one length).
  static bool sameName(const std::string& a, const std::string& b) noexcept {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    if (n == 0) return true;
    return a[0] == b[0] && std::memcmp(a.data(), b.data(), n) == 0;
  }

  ShortList<const Configuration*, 12> items_;
  // The latest question's name (a copy: some are asked about temporaries) and its answer.
  mutable bool asked_ = false;
  mutable bool lastAnswer_ = false;
  mutable std::string lastName_;
};

// Everything reachable from the configuration, as such a list; the names live in c and in the
// map. A name that is not a key is kept and not followed, and a name met before is not followed
// again, so cycles end.
Configurations closureOf(const Configuration& configuration,
                         const std::map<Configuration, std::vector<Configuration>>& map) {
  // The list is its own work list: each name is followed once, when the walk reaches it.
  Configurations out;
  out.push(&configuration);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto it = map.find(out[i]);
    if (it == map.end()) continue;
    for (const auto& e : it->second)
      if (!out.count(e)) out.push(&e);
  }
  return out;
}

// The latest answer of one kind on this thread, for one map of configurations and one
// configuration asked. Projects of one kind share one map, and derivations ask the same of it
// over and over. The map is held with the answer, so that no other map takes its address
// meanwhile. Each caller's `make` is its own type, so each kind of answer has its own.
template <class Answer, class Make>
const Answer& latestAnswer(const Project::Configurations& map, const Configuration& asked,
                           Make make) {
  struct Latest {
    Project::Configurations map;
    Configuration asked;
    Answer answer;
  };
  thread_local std::optional<Latest> latest;
  if (!latest || &latest->map.get() != &map.get() || !(latest->asked == asked))
    latest = Latest{map, asked, make()};
  return latest->answer;
}

// The closure of c in the project's configurations, appended to `out` (empty), and whether c
// is one of them.
bool closureIn(const Project& project, const Configuration& c, Configurations& out) {
  struct Closure {
    // The closure past c itself: configurations in the map.
    std::vector<const Configuration*> reached;
    bool own;
  };
  const Project::Configurations& map = project.common().configurations;
  const Closure& closure = latestAnswer<Closure>(map, c, [&] {
    Configurations all = closureOf(c, map.get());
    Closure made{{}, map.count(c) > 0};
    made.reached.reserve(all.size() - 1);
    for (std::size_t i = 1; i < all.size(); ++i) made.reached.push_back(&all[i]);
    return made;
  });
  out.push(&c);
  for (const Configuration* r : closure.reached) out.push(r);
  return closure.own;
}

struct Selection {
  // A configuration-based final selector: the configurations reached from it.
  std::optional<Configurations> configurations;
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

// The lists one derivation makes (its managed dependencies, the project's ancestors and
// their property layers), in room its thread keeps from one derivation to the next, which would
// otherwise allocate them afresh each time; emptied when the derivation ends, so that they keep
// nothing alive. A derivation made while another is under way on the thread takes lists of its
// own.
class DerivationLease {
 public:
  struct Lists {
    ManagedDependencies managed;
    std::vector<ProjectPtr> ancestors;
    std::vector<const PropertyList*> layers;
  };
  DerivationLease() = default;
  // Emptied before the room is given back.
  ~DerivationLease() {
    lease_->managed.clear();
    lease_->ancestors.clear();
    lease_->layers.clear();
  }
  DerivationLease(const DerivationLease&) = delete;
  DerivationLease& operator=(const DerivationLease&) = delete;
  Lists& operator*() const noexcept { return *lease_; }

 private:
  detail::ScratchLease<Lists> lease_;
};

// The parents of the project, nearest first, appended to `projects`; the keys walked, the
// project's own first, when the walk ends on a key met before.
std::optional<std::vector<CacheKey>> walkParents(const Project& project,
                                                 const ProjectLookup& projectCache,
                                                 const std::optional<CacheKey>& projectKey,
                                                 std::vector<ProjectPtr>& projects);

}  // namespace

// ---- configurations and parents ----

namespace {

std::optional<std::vector<CacheKey>> walkParents(const Project& project,
                                                 const ProjectLookup& projectCache,
                                                 const std::optional<CacheKey>& projectKey,
                                                 std::vector<ProjectPtr>& projects) {
  if (!project.parent0()) return std::nullopt;
  // The (module, version text) keys walked, the project's own first; a key compares as a
  // cache key does. Chains are short: the first few keys live on the stack, so that a walk
  // allocates only for its result.
  using Walked = std::pair<const ModulePtr*, const std::string*>;
  ShortList<Walked, 8> walked;
  auto met = [&](const ModulePtr& m, const std::string& v) {
    return walked.any(
        [&](const Walked& w) { return (*w.first == m || **w.first == *m) && *w.second == v; });
  };
  walked.push({&project.module(), &project.version0().repr()});
  if (projectKey) walked.push({&projectKey->first, &projectKey->second->asString()});
  const Project* current = &project;
  while (current->parent0()) {
    const auto& [module, version] = *current->parent0();
    // A key borrowing the parent's coordinates, for the lookup only: the constraint that
    // prefers exactly the version has the version's text.
    VersionConstraint::Lazy probe(version.repr());
    ProjectPtr parent = projectCache(
        CacheKey(module, version::VersionConstraintPtr(version::VersionConstraintPtr(), &probe)));
    if (!parent) break;
    if (met(module, version.repr())) {
      std::vector<CacheKey> keys;
      for (std::size_t i = 0; i < walked.size(); ++i)
        keys.emplace_back(*walked[i].first, VersionConstraint::lazy(*walked[i].second));
      keys.emplace_back(module, VersionConstraint::fromVersion(version));
      return keys;
    }
    walked.push({&module, &version.repr()});
    projects.push_back(parent);
    current = parent.get();
  }
  return std::nullopt;
}

}  // namespace

ParentChain parentChain(const Project& project, const ProjectLookup& projectCache,
                        const std::optional<CacheKey>& projectKey) {
  ParentChain out;
  out.loop = walkParents(project, projectCache, projectKey, out.projects);
  return out;
}

std::vector<ProjectPtr> parents(const Project& project, const ProjectLookup& projectCache) {
  return parentChain(project, projectCache).projects;
}

std::set<Configuration> parentConfigurations(
    const Configuration& configuration,
    const std::map<Configuration, std::vector<Configuration>>& map) {
  std::set<Configuration> out;
  Configurations closure = closureOf(configuration, map);
  for (std::size_t i = 0; i < closure.size(); ++i) out.insert(closure[i]);
  return out;
}

namespace {

// The two parts of a "main(fallback)" configuration text, or nothing. The parse of the latest
// text asked on this thread is kept: derivations ask about the same one or two texts
// ("default(compile)") over and over.
const std::optional<std::pair<Configuration, Configuration>>& fallbackParts(
    const Configuration& configuration) {
  thread_local std::string parsedText;
  thread_local std::optional<std::pair<Configuration, Configuration>> parsed;
  thread_local bool parsedOnce = false;
  if (!parsedOnce || parsedText != configuration.value()) {
    parsed = Parse::withFallbackConfig(configuration.value());
    parsedText = configuration.value();
    parsedOnce = true;
  }
  return parsed;
}

}  // namespace

Configuration actualConfiguration(const Configuration& configuration,
                                  const std::set<Configuration>& configurations) {
  const auto& parts = fallbackParts(configuration);
  if (!parts) return configuration;
  if (configurations.count(parts->first)) return parts->first;
  if (configurations.count(parts->second)) return parts->second;
  return configuration;
}

Configuration actualConfiguration(
    const Configuration& configuration,
    const std::map<Configuration, std::vector<Configuration>>& configurations) {
  const auto& parts = fallbackParts(configuration);
  if (!parts) return configuration;
  if (configurations.count(parts->first)) return parts->first;
  if (configurations.count(parts->second)) return parts->second;
  return configuration;
}

DependencyPtr withDefaultConfig(const DependencyPtr& dependency,
                                const Configuration& defaultConfiguration) {
  const auto* c = dependency->variantSelector().asConfigurationBased();
  if (!c || !c->configuration.value().empty()) return dependency;
  return dependency->withVariantSelector(VariantSelector::configuration(defaultConfiguration));
}

// ---- variant selection ----

namespace {

// The configuration-based selector of c. Derivations select the same one or two
// configurations over and over: the latest one made on this thread is taken again when it
// selects c, so that its value is shared rather than made anew.
VariantSelector configurationSelector(Configuration c) {
  thread_local std::optional<VariantSelector> latest;
  if (!latest || !(latest->asConfigurationBased()->configuration == c))
    latest = VariantSelector::configuration(std::move(c));
  return *latest;
}

Configuration actualOf(const Configuration& c, const std::set<Configuration>& names) {
  return actualConfiguration(c, names);
}

// actualConfiguration among the keys of a project's map of configurations.
const Configuration& actualOf(const Configuration& c, const Project::Configurations& map) {
  return latestAnswer<Configuration>(map, c, [&] { return actualConfiguration(c, map.get()); });
}

// The final selector, for configuration names held by a set or as the keys of a project's map
// (without a copy); none for a project with variants.
template <class Names>
util::Either<VariantErrorPtr, VariantSelector> selectorFor(
    const Dependency& dependency, const Names* configurations,
    const Configuration& defaultConfiguration,
    const VariantSelector::AttributesBased& defaultVariantAttributes) {
  using Result = util::Either<VariantErrorPtr, VariantSelector>;
  const VariantSelector& s = dependency.variantSelector();
  if (const auto* cb = s.asConfigurationBased()) {
    if (configurations) {
      const Configuration& c =
          cb->configuration.value().empty() ? defaultConfiguration : cb->configuration;
      const Configuration& r = actualOf(c, *configurations);
      if (r == cb->configuration) return Result::right(s);
      return Result::right(configurationSelector(r));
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
        VariantSelector::configuration(actualOf(defaultConfiguration, *configurations)));
  }
  return Result::right(VariantSelector(defaultVariantAttributes + ab));
}

}  // namespace

util::Either<VariantErrorPtr, VariantSelector> finalSelector(
    const Dependency& dependency, const std::optional<std::set<Configuration>>& configurations,
    const Configuration& defaultConfiguration,
    const VariantSelector::AttributesBased& defaultVariantAttributes) {
  return selectorFor(dependency, configurations ? &*configurations : nullptr, defaultConfiguration,
                     defaultVariantAttributes);
}

DependencyPtr fallbackConfigIfNecessary(
    const DependencyPtr& dependency, const std::optional<std::set<Configuration>>& configurations,
    const Configuration& defaultConfiguration,
    const VariantSelector::AttributesBased& defaultVariantAttributes) {
  auto r =
      finalSelector(*dependency, configurations, defaultConfiguration, defaultVariantAttributes);
  if (r.isLeft() || r.rightValue() == dependency->variantSelector()) return dependency;
  return dependency->withVariantSelector(r.rightValue());
}

VariantDependencies withExclusions0(const VariantDependencies& dependencies,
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

DerivedChildren finalDependencies(const DependencyPtr& from, const Project& project,
                                  const Configuration& defaultConfiguration,
                                  const VariantSelector::AttributesBased& defaultVariantAttributes,
                                  const ProjectLookup& projectCache, bool keepProvidedDependencies,
                                  bool forceDepMgmtVersions, bool enableDependencyOverrides) {
  // A handle borrowing the caller's project, for this call only.
  return finalDependencies(from, ProjectPtr(ProjectPtr(), &project), defaultConfiguration,
                           defaultVariantAttributes, projectCache, keepProvidedDependencies,
                           forceDepMgmtVersions, enableDependencyOverrides, nullptr);
}

DerivedChildren finalDependencies(const DependencyPtr& from, const ProjectPtr& projectHandle,
                                  const Configuration& defaultConfiguration,
                                  const VariantSelector::AttributesBased& defaultVariantAttributes,
                                  const ProjectLookup& projectCache, bool keepProvidedDependencies,
                                  bool forceDepMgmtVersions, bool enableDependencyOverrides,
                                  detail::SharedMemo* memo) {
  const Project& project = *projectHandle;
  // The properties: the ancestors', then the project's own, resolved among themselves with the
  // built-in ones last, as a map; built when a text first needs it. Only the properties of
  // the project change, so the rest of it is read from the project as it is. Single names,
  // for the dependencies' texts, are read from the layers and the project as the map would
  // hold them, unless some value refers to another, when the map answers. The ancestors and
  // the layers (the ancestors' then the project's) are walked once, when a text first needs
  // them. The two functions handed on point to this one context, so that they allocate
  // nothing.
  struct PropertyContext {
    const Project& project;
    const ProjectPtr& projectHandle;
    const ProjectLookup& projectCache;
    detail::SharedMemo* memo;
    // Empty until walked; held by the call's lease.
    std::vector<ProjectPtr>& ancestors;
    std::vector<const PropertyList*>& layers;
    bool walked = false;
    std::shared_ptr<const PropertyMap> map;
    std::optional<bool> plain;

    const std::vector<const PropertyList*>& getLayers() {
      if (!walked) {
        walkParents(project, projectCache, std::nullopt, ancestors);
        layers.reserve(ancestors.size() + 1);
        for (const auto& p : ancestors) layers.push_back(&p->properties());
        layers.push_back(&project.properties());
        walked = true;
      }
      return layers;
    }
    const PropertyMap& properties() {
      if (!map) {
        getLayers();
        auto make = [this] { return finalPropertyMap(layers, project); };
        map = memo ? memo->properties(projectHandle, ancestors, make)
                   : std::make_shared<const PropertyMap>(make());
      }
      return *map;
    }
    const std::string* find(std::string_view name) {
      if (!plain) plain = plainLayers(getLayers());
      if (*plain) return finalProperty(layers, project, name);
      return propertyIn(properties(), name);
    }
  };
  DerivationLease lease;
  DerivationLease::Lists& room = *lease;
  PropertyContext context{project,     projectHandle, projectCache, memo, room.ancestors,
                          room.layers, false,         {},           {}};
  auto properties = [c = &context]() -> const PropertyMap& { return c->properties(); };
  PropertyFind find = [c = &context](std::string_view name) { return c->find(name); };

  // The selector with which the project serves the dependency.
  // The project's configuration names are the keys of its configurations; a project with
  // variants has none.
  auto selected =
      selectorFor(*from, project.variants().empty() ? &project.common().configurations : nullptr,
                  defaultConfiguration, defaultVariantAttributes);
  if (selected.isLeft()) return DerivedChildren::left(selected.leftValue());
  const VariantSelector& selector = selected.rightValue();

  // An attributes-based selector passes on to the entries that ask for attributes without
  // naming any, in a copy of the list; under any other the project's own list is read.
  std::optional<VariantDependencies> propagated;
  if (selector.isAttributesBased()) {
    propagated = project.dependencies0();
    for (auto& [v, d] : *propagated) {
      const auto* own = d->variantSelector().asAttributesBased();
      if (v.isAttributes() && own && own->matchers.empty()) d = d->withVariantSelector(selector);
    }
  }
  // A relocated POM leads to its relocation alone, whatever else it declares.
  std::optional<VariantDependencies> relocationOnly;
  if (project.relocation() && project.dependencies0().size() > 1)
    relocationOnly.emplace(1, propagated ? propagated->front() : project.dependencies0().front());
  const VariantDependencies& declared = relocationOnly ? *relocationOnly
                                        : propagated   ? *propagated
                                                       : project.dependencies0();

  // What the selector selects (configurations or a variant), the configuration the children
  // are mapped from, and the filter of the variants whose entries count.
  Selection selection;
  // The configuration the children are mapped from, and the configurations whose children
  // are followed (none when it is not one of the project's own).
  std::optional<std::pair<Configuration, const Configurations*>> mapping;
  Configurations withProvided;
  if (const auto* cb = selector.asConfigurationBased()) {
    const Configuration& c = cb->configuration;
    // The closure of c, which is its entry in the project's allConfigurations when c is one
    // of the project's configurations.
    const bool own = closureIn(project, c, selection.configurations.emplace());
    const Configurations* childConfigurations = nullptr;
    if (own) {
      childConfigurations = &*selection.configurations;
      if (keepProvidedDependencies && !selection.configurations->count(Configuration::provided())) {
        withProvided = *selection.configurations;
        withProvided.push(&Configuration::provided());
        childConfigurations = &withProvided;
      }
    }
    mapping.emplace(c, childConfigurations);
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

  // The declared entries with the inherited and the project's management applied.
  std::optional<Overrides> inherited;
  if (enableDependencyOverrides) inherited = from->overridesMap();
  ManagedDependencies& managed = room.managed;
  managedDependencies(managed, declared, properties, inherited, project.overrides(),
                      forceDepMgmtVersions, variantFilter, find);
  // The parent's exclusions (as the set of pairs they stand for) drop children and join the
  // survivors' own; then which children survive, with which selector. A child whose fields
  // change is copied once.
  MinimizedExclusions exclusions =
      from->minimizedExclusions().isEmpty()
          ? MinimizedExclusions::none()
          : MinimizedExclusions::apply(from->minimizedExclusions().toSet());
  static const Variant compileVariant = Variant::configuration(Configuration::compile());
  // The selector a child without one of its own takes: the same for every child of this call.
  // The latest one made on this thread is taken again when it selects the same configuration:
  // it is nearly always the default one.
  const VariantSelector* mappedSelector = nullptr;
  auto mapped = [&]() -> const VariantSelector& {
    if (!mappedSelector) {
      thread_local std::optional<VariantSelector> latest;
      const std::string& c = mapping->first.value();
      const Configuration& target =
          (c == "test" || c == "runtime") ? Configuration::runtime() : defaultConfiguration;
      if (!latest || !(latest->asConfigurationBased()->configuration == target))
        latest = VariantSelector::configuration(target);
      mappedSelector = &*latest;
    }
    return *mappedSelector;
  };
  auto children = std::make_shared<std::vector<DependencyPtr>>();
  children->reserve(managed.items.size());
  std::optional<MinimizedExclusions> joinedStore;
  for (const auto& m : managed.items) {
    const Dependency& d = *m.dependency();
    const Module& module = *d.module();
    if (!exclusions.apply(module.organization(), module.name())) continue;
    // Joining nothing gives the child's own exclusions.
    const MinimizedExclusions& joined = exclusions.isEmpty()
                                            ? m.exclusions()
                                            : joinedStore.emplace(m.exclusions().join(exclusions));
    bool optional = from->optional() || m.optional;
    const Variant& v = m.variant().isEmpty() ? compileVariant : m.variant();
    const VariantSelector* selector = nullptr;
    if (!d.variantSelector().isEmpty() || !mapping || !mapping->second) {
      if (!keptByDefault(v, selection)) continue;
    } else {
      // The filter's answer for a declared variant that management left alone is this one.
      if (m.followed >= 0 && !m.managedVariant) {
        if (!m.followed) continue;
      } else {
        const auto* cv = v.asConfigurationVariant();
        if (!cv || !mapping->second->count(cv->configuration)) continue;
      }
      selector = &mapped();
    }
    if (!m.changed && joined == d.minimizedExclusions() && optional == d.optional() && !selector) {
      children->push_back(m.dependency());
      continue;
    }
    children->push_back(d.copyWith(m.version(), selector ? *selector : d.variantSelector(), joined,
                                   optional, m.overridesMap()));
  }
  return DerivedChildren::right(Children(std::move(children)));
}

}  // namespace quarry::core::rules
