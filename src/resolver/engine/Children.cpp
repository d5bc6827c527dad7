// The children a state derives for its dependencies, memoised per state and carried forward.
#include "resolver/core/Validation.h"
#include "resolver/engine/Resolution.h"

namespace quarry::core {

namespace {

const Children& noChildren() {
  static const Children none = std::make_shared<const std::vector<DependencyPtr>>();
  return none;
}

}  // namespace

ProjectPtr Resolution::cachedProject(const CacheKey& key) const {
  const ProjectCacheEntry* e = f_.projectCache0.find(key);
  return e ? e->second : nullptr;
}

ProjectLookup Resolution::projectLookup() const {
  return [this](const CacheKey& key) { return cachedProject(key); };
}

DerivedChildren Resolution::finalDependencies0(const DependencyPtr& dependency) const {
  if (!dependency->transitive()) return DerivedChildren::right(noChildren());
  if (const Children* carried = f_.finalDependenciesCache.find(dependency))
    return DerivedChildren::right(*carried);
  if (memoOnce_.done()) {
    if (auto memoised = memo_->get(MemoEntry{dependency, nullptr}))
      return DerivedChildren::right(memoised->children);
  }
  ProjectPtr project = cachedProject({dependency->module(), dependency->versionConstraint()});
  if (!project) return DerivedChildren::right(noChildren());

  Children result;
  try {
    DerivedChildren derived = finalDependencies(
        dependency, *project, f_.defaultConfiguration, f_.defaultVariantAttributes, projectLookup(),
        f_.keepProvidedDependencies, f_.forceDepMgmtVersions, f_.enableDependencyOverrides);
    if (derived.isLeft()) return derived;
    auto kept = std::make_shared<std::vector<DependencyPtr>>();
    kept->reserve(derived.rightValue()->size());
    for (const auto& child : *derived.rightValue()) {
      bool keep = f_.filter ? (*f_.filter)(child) : !child->optional();
      if (keep) kept->push_back(child);
    }
    if (f_.mapDependencies)
      for (auto& child : *kept) child = (*f_.mapDependencies)(child);
    result = std::move(kept);
  } catch (const AssertionError& e) {
    // A descriptor whose substituted coordinates the data model refuses: an error of this
    // dependency, reported with the others, rather than a failure of the whole step.
    return DerivedChildren::left(std::make_shared<const error::DependencyError>(e.message()));
  }
  auto entry = std::make_shared<const MemoEntry>(MemoEntry{dependency, result});
  memo().put(entry, entry);
  return DerivedChildren::right(std::move(result));
}

const Resolution::TransitiveDependencies& Resolution::transitiveDependenciesAndErrors() const {
  return transitive_.get(monitor_, [this] {
    TransitiveDependencies out;
    for (const auto& member : f_.dependencySet.minimizedSet()) {
      if (f_.conflicts.count(member)) continue;
      DerivedChildren r = finalDependencies0(member);
      if (r.isLeft()) {
        out.errors.emplace_back(member, r.leftValue());
      } else {
        const auto& kids = *r.rightValue();
        out.dependencies.insert(out.dependencies.end(), kids.begin(), kids.end());
      }
    }
    return out;
  });
}

}  // namespace quarry::core
