// The results of a resolution: ordered and minimised dependencies, retained and reconciled
// versions, errors, and the artifacts of the resolved dependencies.
#include <deque>

#include "resolver/engine/Derivation.h"
#include "resolver/engine/Merge.h"
#include "resolver/engine/Resolution.h"

namespace quarry::core {

using version::VersionConstraint;

namespace {

using RunTimeError = zarn::base::Exception;

}  // namespace

// The derived children of a dependency, optionally rewritten by updated(). A derivation error is
// passed on unchanged.
util::Either<DerivationError, std::vector<DependencyPtr>> Resolution::dependenciesOf0(
    const DependencyPtr& dependency, bool withRetainedVersions, bool withReconciledVersions,
    bool withFallbackConfig, bool loose) const {
  using Result = util::Either<DerivationError, std::vector<DependencyPtr>>;
  DerivedChildren r = finalDependencies0(dependency);
  if (r.isLeft()) return Result::left(r.leftValue());
  // A copy, because the derived list is shared and const while the loop below replaces its
  // elements.
  std::vector<DependencyPtr> out = *r.rightValue();
  // withReconciledVersions does not start the rewriting by itself: it matters only next to
  // withFallbackConfig, and withRetainedVersions takes precedence over it.
  if (withRetainedVersions || withFallbackConfig)
    for (auto& c : out)
      c = updated(c, withRetainedVersions, withReconciledVersions, withFallbackConfig, loose);
  return Result::right(std::move(out));
}

// Walks breadth first from the merged roots and emits a dependency unless those already emitted
// cover it. With roots a and b that both need c, the result is a, b, c.
std::vector<DependencyPtr> Resolution::orderedDependencies0(bool keepOverrides,
                                                            bool withReconciledVersions,
                                                            bool loose) const {
  rules::MergeResult roots = rules::merge0(processedRootDependencies(), cold_->forceVersions0,
                                           cold_->reconciliation0, true);
  std::deque<DependencyPtr> queue;
  // The walk runs on reconciled versions, because projects are cached under the reconciled
  // constraint.
  for (const auto& root : roots.merged)
    queue.push_back(updated(rules::withDefaultConfig(root, cold_->defaultConfiguration), false,
                            true, true, false));
  std::vector<DependencyPtr> emitted;
  DependencySet done = DependencySet::empty();
  while (!queue.empty()) {
    DependencyPtr dep = std::move(queue.front());
    queue.pop_front();
    // Coverage and output use d, which may have lost its overrides; the children are still derived
    // from dep, which keeps them.
    DependencyPtr d = keepOverrides ? dep : dep->clearOverrides();
    // Tested again on leaving the queue, since a dependency can be queued several times before its
    // first copy is handled.
    if (done.covers(d)) continue;
    emitted.push_back(d);
    // Includes d before its children are filtered, so a dependency on itself is not queued again.
    DependencySet next = done.add({d});
    // When the children cannot be derived, the dependency stays in the result and the walk goes on
    // without them.
    auto children = dependenciesOf0(dep, false, true, true);
    if (children.isRight())
      for (const auto& c : children.rightValue())
        if (!next.covers(c)) queue.push_back(c);
    done = std::move(next);
  }
  // Final versions are set only after the walk, which needed the reconciled ones. Exactly one of
  // the two version flags is on, and the fallback configuration was already applied on the way.
  for (auto& d : emitted)
    d = updated(d, !withReconciledVersions, withReconciledVersions, false, loose);
  return emitted;
}

std::vector<DependencyPtr> Resolution::minimizedDependencies(bool withRetainedVersions,
                                                             bool withReconciledVersions,
                                                             bool withFallbackConfig,
                                                             bool loose) const {
  std::vector<DependencyPtr> out;
  DependencyHashSet seen;
  for (const auto& m : h_.dependencySet.minimizedSet()) {
    DependencyPtr d =
        updated(m, withRetainedVersions, withReconciledVersions, withFallbackConfig, loose);
    // Duplicates are removed after the rewriting, because entries that differ just in their
    // constraint can become equal through it: [1.0,2.0) and 1.5 of one module both turn into 1.5
    // if that is its version. The first occurrence keeps its place.
    if (seen.insert(d).second) out.push_back(std::move(d));
  }
  return out;
}

// The version of each reconciled module's cached project; `absent` decides for a module whose
// project is not cached: a version to use instead, or none to leave the module out.
template <class Absent>
ModuleVersions Resolution::retained(Absent&& absent) const {
  ModuleVersions out;
  for (const auto& [m, c] : reconciledVersions()) {
    // The project's own version is taken, not the constraint: an interval such as [1.0,2.0) yields
    // the concrete version found for it.
    if (const ProjectCacheEntry* e = h_.projectCache0.find(CacheKey(m, c))) {
      out.emplace(m, e->second->actualVersion0());
    } else if (std::optional<version::Version> v = absent(*m, *c)) {
      out.emplace(m, std::move(*v));
    }
  }
  return out;
}

// The strict form: a reconciled module without a cached project is an exception.
const ModuleVersions& Resolution::retainedVersions() const {
  return retained_.get(monitor_, [this] {
    return retained([](const Module& m,
                       const version::VersionConstraint& c) -> std::optional<version::Version> {
      throw RunTimeError("Cannot find " + m.repr() + ":" + c.asString() + " in projectCache");
    });
  });
}

// The loose form does not throw for a missing project; it uses the text of the reconciled
// constraint as the version.
const ModuleVersions& Resolution::retainedVersionsLoose() const {
  return retainedLoose_.get(monitor_, [this] {
    return retained([](const Module&, const version::VersionConstraint& c) {
      return std::optional<version::Version>(version::Version(c.generateString()));
    });
  });
}

// Holds just the modules whose project is cached; the others are left out without an error.
const ModuleVersions& Resolution::retainedVersionsFound() const {
  return retainedFound_.get(monitor_, [this] {
    return retained([](const Module&, const version::VersionConstraint&) {
      return std::optional<version::Version>();
    });
  });
}

// Lists the cached lookup errors first, then the derivation errors under the dependency's own
// module and constraint. Entries are appended, not merged, so a key can occur twice.
std::vector<std::pair<CacheKey, ErrorMessages>> Resolution::errors0() const {
  std::vector<std::pair<CacheKey, ErrorMessages>> out;
  h_.errorCache.forEach([&](const CacheKey& k, const ErrorMessages& m) { out.emplace_back(k, m); });
  for (const auto& [dep, error] : transitiveDependenciesAndErrors().errors)
    out.emplace_back(CacheKey(dep->module(), dep->versionConstraint()),
                     ErrorMessages{error->message()});
  return out;
}

// Sets the version first, then the configuration. Retained versions win over reconciled ones, and
// a module absent from the chosen map keeps its constraint. When the constraint is already equal,
// the dependency object is kept instead of being rebuilt.
DependencyPtr Resolution::updated(const DependencyPtr& dependency, bool withRetainedVersions,
                                  bool withReconciledVersions, bool withFallbackConfig,
                                  bool loose) const {
  DependencyPtr d = dependency;
  if (withRetainedVersions) {
    const ModuleVersions& retained = loose ? retainedVersionsLoose() : retainedVersions();
    auto it = retained.find(d->module());
    if (it != retained.end()) {
      auto c = VersionConstraint::fromVersion(it->second);
      if (!(*c == *d->versionConstraint())) d = d->withVersionConstraint(std::move(c));
    }
  } else if (withReconciledVersions) {
    const ModuleConstraints& reconciled = reconciledVersions();
    auto it = reconciled.find(d->module());
    if (it != reconciled.end() && !(*it->second == *d->versionConstraint()))
      d = d->withVersionConstraint(it->second);
  }
  // The loose form leaves the selector of a module without a reconciled version (one in
  // conflict) as it is, where configsOf would fail.
  if (withFallbackConfig && !(loose && !reconciledVersions().count(d->module())))
    d = rules::fallbackConfigIfNecessary(d, configsOf(d), cold_->defaultConfiguration,
                                         cold_->defaultVariantAttributes);
  return d;
}

// The configuration names of the dependency's cached project. An empty set means that the project
// is not cached, none that it has variants; a module without a reconciled version throws.
std::optional<std::set<Configuration>> Resolution::configsOf(
    const DependencyPtr& dependency) const {
  const ModuleConstraints& reconciled = reconciledVersions();
  auto it = reconciled.find(dependency->module());
  if (it == reconciled.end())
    throw RunTimeError("No reconciled version found for " + dependency->module()->repr());
  // Looks up by the reconciled constraint, not the dependency's own, so it also works after
  // updated() has put in a retained version.
  const ProjectCacheEntry* e = h_.projectCache0.find(CacheKey(dependency->module(), it->second));
  if (!e) return std::set<Configuration>{};
  if (!e->second->variants().empty()) return std::nullopt;
  std::set<Configuration> out;
  for (const auto& [c, extends] : e->second->configurations()) out.insert(c);
  return out;
}

std::vector<Resolution::DependencyArtifact> Resolution::dependencyArtifacts0(
    const std::optional<std::vector<Classifier>>& classifiersOverride,
    const std::optional<VariantSelector::AttributesBased>& variantAttributesOverride,
    bool ordered) const {
  // The lookup below uses the dependency's own constraint, so the minimized list is requested with
  // reconciled versions; a retained version would miss a project cached under an interval.
  std::vector<DependencyPtr> deps =
      ordered ? orderedDependencies() : minimizedDependencies(false, true, true);
  std::vector<DependencyArtifact> out;
  for (const auto& d : deps) {
    const ProjectCacheEntry* e =
        h_.projectCache0.find(CacheKey(d->module(), d->versionConstraint()));
    // A dependency without a cached project contributes no artifacts and raises no error.
    if (!e) continue;
    const auto& [source, project] = *e;
    std::optional<std::vector<Classifier>> classifiers = classifiersOverride;
    // The dependency's own classifier joins the override: "tests" with an override of {sources}
    // gives {sources, tests}, and without an override {tests}. A dependency without a classifier
    // passes the override on as it is, including none.
    if (d->publication()->classifier().nonEmpty()) {
      std::vector<Classifier> list = classifiersOverride.value_or(std::vector<Classifier>{});
      list.push_back(d->publication()->classifier());
      classifiers = std::move(list);
    }
    for (auto& [pub, artifact] : source->artifacts(*d, *project, classifiers))
      out.emplace_back(d, ArtifactPublication(pub), artifact);
    // A module-based source adds a second batch after its ordinary artifacts, chosen with the
    // variant attributes instead of the classifiers.
    if (const auto* moduleBased = dynamic_cast<const ArtifactSource::ModuleBased*>(source.get())) {
      for (auto& [pub, artifact] :
           moduleBased->moduleArtifacts(*d, *project, variantAttributesOverride))
        out.emplace_back(d, ArtifactPublication(pub), artifact);
    }
  }
  return out;
}

}  // namespace quarry::core
