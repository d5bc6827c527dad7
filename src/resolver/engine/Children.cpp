// The children a state derives for its dependencies, memoised per state and carried forward.
#include <algorithm>

#include "resolver/core/Validation.h"
#include "resolver/engine/Derivation.h"
#include "resolver/engine/Resolution.h"
#include "resolver/engine/detail/BroughtChildren.h"

namespace quarry::core {

namespace {

const Children& noChildren() {
  static const Children none = std::make_shared<const std::vector<DependencyPtr>>();
  return none;
}

}  // namespace

ProjectPtr Resolution::cachedProject(const CacheKey& key) const {
  const ProjectCacheEntry* e = h_.projectCache0.find(key);
  return e ? e->second : nullptr;
}

ProjectLookup Resolution::projectLookup() const {
  return [this](const CacheKey& key) { return cachedProject(key); };
}

DerivedChildren Resolution::finalDependencies0(const DependencyPtr& dependency) const {
  if (!dependency->transitive()) return DerivedChildren::right(noChildren());
  if (const Children* carried = h_.finalDependenciesCache.find(dependency))
    return DerivedChildren::right(*carried);
  if (Children memoised = memo_.get(dependency)) return DerivedChildren::right(std::move(memoised));
  ProjectPtr project = cachedProject({dependency->module(), dependency->versionConstraint()});
  if (!project) return DerivedChildren::right(noChildren());

  Children result;
  try {
    DerivedChildren derived = rules::finalDependencies(
        dependency, project, cold_->defaultConfiguration, cold_->defaultVariantAttributes,
        projectLookup(), cold_->keepProvidedDependencies, cold_->forceDepMgmtVersions,
        cold_->enableDependencyOverrides, h_.memo.get());
    if (derived.isLeft()) return derived;
    const std::vector<DependencyPtr>& all = *derived.rightValue();
    auto keep = [this](const DependencyPtr& child) {
      return cold_->filter ? (*cold_->filter)(child) : !child->optional();
    };
    // The filter is asked once per child. A list it keeps whole, with nothing to map, is
    // taken as it is.
    std::size_t firstDropped = 0;
    while (firstDropped < all.size() && keep(all[firstDropped])) ++firstDropped;
    if (firstDropped == all.size() && !cold_->mapDependencies) {
      result = derived.rightValue();
    } else {
      auto kept = std::make_shared<std::vector<DependencyPtr>>();
      kept->reserve(all.size());
      kept->insert(kept->end(), all.begin(),
                   all.begin() + static_cast<std::ptrdiff_t>(firstDropped));
      for (std::size_t i = firstDropped + 1; i < all.size(); ++i)
        if (keep(all[i])) kept->push_back(all[i]);
      if (cold_->mapDependencies)
        for (auto& child : *kept) child = (*cold_->mapDependencies)(child);
      result = std::move(kept);
    }
  } catch (const AssertionError& e) {
    // A descriptor whose substituted coordinates the data model refuses: an error of this
    // dependency, reported with the others, rather than a failure of the whole step.
    return DerivedChildren::left(std::make_shared<const error::DependencyError>(e.message()));
  }
  // Another thread may have stored the same children meanwhile: all go on with one list.
  return DerivedChildren::right(memo_.putIfAbsent(dependency, std::move(result)));
}

const Resolution::TransitiveDependencies& Resolution::transitiveDependenciesAndErrors() const {
  return transitive_.get(monitor_, [this] {
    const auto& members = h_.dependencySet.minimizedSet();
    const ConflictSet& conflicts = *h_.conflicts;
    // The conflicts, mostly members too, derive nothing: the index and the lists are sized for
    // the others, and grow when conflicts are not members.
    const std::size_t deriving = members.size() - std::min(members.size(), conflicts.size());
    TransitiveDependencies out{{}, {}, 0, {}, detail::PointerIndex(deriving)};
    out.lists.reserve(deriving);
    // Most members were merged dependencies of the step that made this state, and the list
    // that step found for one is what the cache holds for it now. A list that stands for a
    // descriptor not cached then, or a failure, is asked for again.
    const detail::BroughtChildren* brought = h_.brought.get();
    const Children& none = noChildren();
    for (const auto& member : members) {
      if (conflicts.contains(member.get())) continue;
      const Children* known = brought ? brought->listOf(member.get()) : nullptr;
      if (known && (!*known || (*known == none && member->transitive()))) known = nullptr;
      DerivedChildren r = known ? DerivedChildren::right(*known) : finalDependencies0(member);
      if (r.isLeft()) {
        out.errors.emplace_back(member, r.leftValue());
        continue;
      }
      // A member met again keeps the list of its first time.
      Children& children = r.rightValue();
      const bool first = !out.byMember.find(member.get());
      if (children->empty()) {
        if (first) {
          out.byMember.add(member.get(), static_cast<std::uint32_t>(out.empty.size()) | out.kEmpty);
          out.empty.push_back(std::move(children));
        }
        continue;
      }
      if (first) out.byMember.add(member.get(), static_cast<std::uint32_t>(out.lists.size()));
      out.count += children->size();
      out.lists.push_back(std::move(children));
    }
    return out;
  });
}

const std::vector<DependencyPtr>& Resolution::transitiveDependencies() const {
  return transitiveFlat_.get(monitor_, [this] {
    const auto& t = transitiveDependenciesAndErrors();
    std::vector<DependencyPtr> out;
    out.reserve(t.count);
    for (const auto& list : t.lists) out.insert(out.end(), list->begin(), list->end());
    return out;
  });
}

}  // namespace quarry::core
