#include "resolver/engine/DependencyTree.h"

#include <algorithm>

#include "lib/base/Exception.h"
#include "resolver/core/Records.h"

namespace quarry::graph {

using core::DependencyPtr;
using core::ResolutionPtr;
using version::VersionConstraintPtr;

namespace {

bool byOrganisationNameConstraint(const DependencyPtr& a, const DependencyPtr& b) {
  if (auto c = a->module()->organization() <=> b->module()->organization(); c != 0) return c < 0;
  if (auto c = a->module()->name() <=> b->module()->name(); c != 0) return c < 0;
  return a->versionConstraint()->compare(*b->versionConstraint()) < 0;
}

std::vector<DependencyPtr> sorted(std::vector<DependencyPtr> deps) {
  std::stable_sort(deps.begin(), deps.end(), byOrganisationNameConstraint);
  return deps;
}

// The dependency a project relocates d to, if any: a relocating descriptor with exactly one
// dependency, or a variant marked relocated.
std::optional<DependencyPtr> relocationTarget(const DependencyPtr& d,
                                              const core::Project& project) {
  if (project.relocated() && project.dependencies0().size() == 1)
    return project.dependencies0().front().second;
  const auto* selector = d->variantSelector().asAttributesBased();
  if (!selector || project.variants().empty()) return std::nullopt;
  auto variant = project.variantFor(*selector);
  if (variant.isLeft()) return std::nullopt;
  return project.isRelocatedVariant(variant.rightValue());
}

// Where a chain of relocations ends. A chain that comes back to a dependency it has met stops
// at that dependency rather than going round forever.
DependencyPtr relocation(const DependencyPtr& start, const core::Resolution& resolution) {
  core::DependencyHashSet seen;
  DependencyPtr d = start;
  for (std::size_t step = 0; step <= DependencyTree::kMaxRelocations; ++step) {
    if (!seen.insert(d).second) return d;
    const auto& reconciled = resolution.reconciledVersions();
    auto it = reconciled.find(d->module());
    if (it == reconciled.end())
      throw zarn::base::Exception("Cannot find " + d->module()->repr() + " in reconciled versions");
    DependencyPtr d0 =
        *d->versionConstraint() == *it->second ? d : d->withVersionConstraint(it->second);
    const core::ProjectCacheEntry* entry =
        resolution.projectCache0().find(core::CacheKey(d0->module(), d0->versionConstraint()));
    if (!entry)
      throw zarn::base::Exception("Cannot find " + d0->module()->repr() + ":" +
                                  d0->versionConstraint()->asString() + " in project cache");
    auto target = relocationTarget(d, *entry->second);
    if (!target) return d;
    d = (*target)->variantSelector().isEmpty()
            ? (*target)->withVariantSelector(d0->variantSelector())
            : *target;
  }
  return d;
}

}  // namespace

std::vector<DependencyTree::Node> DependencyTree::apply(const ResolutionPtr& resolution,
                                                        bool withExclusions) {
  std::vector<Node> out;
  for (const auto& d : resolution->rootDependencies())
    out.emplace_back(d, false, false, resolution, withExclusions);
  return out;
}

DependencyTree::Node::Node(DependencyPtr initialDependency, bool excluded, bool endorsed,
                           ResolutionPtr resolution, bool withExclusions)
    : initialDependency_(std::move(initialDependency)),
      excluded_(excluded),
      endorsed_(endorsed),
      resolution_(std::move(resolution)),
      withExclusions_(withExclusions),
      lazy_(std::make_shared<Lazy>()) {
  // The resolution takes no part: the nodes of one tree share it, and hashing a whole state
  // would cost more than every node together.
  hash_ = core::RecordHash("Node")
              .add(core::RecordHash::fold(initialDependency_->hashCode()))
              .add(core::RecordHash::of(excluded_))
              .add(core::RecordHash::of(endorsed_))
              .add(core::RecordHash::of(withExclusions_))
              .result();
}

const DependencyPtr& DependencyTree::Node::dependency() const {
  std::lock_guard guard(lazy_->mutex);
  if (!lazy_->dependency) {
    const auto& r = *resolution_;
    // An excluded node stands for a dependency the resolution left out: it has no reconciled
    // version and no descriptor to relocate through.
    bool relocate = !excluded_ && r.isDone() && r.conflicts().empty() && r.errors0().empty();
    // A failure stores nothing: the next request tries again.
    lazy_->dependency = relocate ? relocation(initialDependency_, r) : initialDependency_;
  }
  return lazy_->dependency;
}

const VersionConstraintPtr& DependencyTree::Node::reconciledVersionConstraint() const {
  const DependencyPtr& d = dependency();
  const auto& reconciled = resolution_->reconciledVersions();
  auto it = reconciled.find(d->module());
  return it == reconciled.end() ? d->versionConstraint() : it->second;
}

version::Version DependencyTree::Node::retainedVersion0() const {
  const DependencyPtr& d = dependency();
  // The loose view: a module whose descriptor could not be fetched does not break the tree.
  const auto& retained = resolution_->retainedVersionsLoose();
  auto it = retained.find(d->module());
  return it == retained.end() ? version::Version("") : it->second;
}

std::vector<DependencyTree::Node> DependencyTree::Node::children() const {
  if (excluded_) return {};
  const DependencyPtr& dep = dependency();
  // Dependencies are interned: the copy with an equal constraint is the dependency itself.
  const VersionConstraintPtr& reconciled = reconciledVersionConstraint();
  DependencyPtr d0 =
      *reconciled == *dep->versionConstraint() ? dep : dep->withVersionConstraint(reconciled);
  auto derived = resolution_->dependenciesOf0(d0, false, true, false, true);
  std::vector<DependencyPtr> regular =
      derived.isRight() ? sorted(derived.rightValue()) : std::vector<DependencyPtr>{};
  std::vector<Node> out;
  out.reserve(regular.size());
  for (const auto& d : regular) out.emplace_back(d, false, false, resolution_, withExclusions_);

  if (const core::ProjectCacheEntry* entry = resolution_->projectCache0().find(
          core::CacheKey(dep->module(), dep->versionConstraint()))) {
    for (const auto& [key, values] : entry->second->overrides().global().flatten()) {
      if (!resolution_->dependencySet().containsModule(*key.fakeModule())) continue;
      out.emplace_back(values.fakeDependency(key)->withTransitive(false), false, true, resolution_,
                       withExclusions_);
    }
  }

  if (withExclusions_) {
    core::CacheKeySet kept;
    for (const auto& d : regular) kept.insert(core::CacheKey(d->module(), d->versionConstraint()));
    DependencyPtr d1 = d0->withMinimizedExclusions(core::MinimizedExclusions::none());
    auto all = resolution_->dependenciesOf0(d1, false, false, false, true);
    if (all.isRight()) {
      for (const auto& d : sorted(all.rightValue()))
        if (!kept.count(core::CacheKey(d->module(), d->versionConstraint())))
          out.emplace_back(d, true, false, resolution_, withExclusions_);
    }
  }
  return out;
}

bool DependencyTree::Node::operator==(const Node& o) const {
  return hash_ == o.hash_ && excluded_ == o.excluded_ && endorsed_ == o.endorsed_ &&
         withExclusions_ == o.withExclusions_ &&
         core::DependencyPtrEq{}(initialDependency_, o.initialDependency_) &&
         (resolution_ == o.resolution_ || *resolution_ == *o.resolution_);
}

std::string DependencyTree::Node::toString() const {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  return "Node(" + initialDependency_->toString() + "," + flag(excluded_) + "," + flag(endorsed_) +
         "," + resolution_->toString() + "," + flag(withExclusions_) + ")";
}

}  // namespace quarry::graph
