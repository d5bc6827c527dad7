#include "resolver/engine/DependencyTree.h"

#include <algorithm>

#include "lib/base/Exception.h"
#include "resolver/core/Records.h"

namespace quarry::graph {

using core::DependencyPtr;
using core::ResolutionPtr;
using version::VersionConstraintPtr;

namespace {

// Text order in UTF-16 code units, as the coordinates compare, with a shortcut for what
// trees mostly compare: equal texts, and texts that first differ in an ASCII byte that
// follows an ASCII byte (or starts the text). There every decoding of the common bytes ends
// on the same character boundary in both texts, so the bytes decide.
int compareText(std::string_view a, std::string_view b) noexcept {
  if (a == b) return 0;
  std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  if (i == 0 || static_cast<unsigned char>(a[i - 1]) < 0x80) {
    if (i == n) return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x < 0x80 && y < 0x80) return x < y ? -1 : 1;
  }
  return core::compareUtf16(a, b);
}

// A dependency with the texts it is sorted by at hand.
struct SortEntry {
  std::string_view organization, name;
  const DependencyPtr* dependency;
};

bool byOrganisationNameConstraint(const SortEntry& a, const SortEntry& b) {
  if (int c = compareText(a.organization, b.organization)) return c < 0;
  if (int c = compareText(a.name, b.name)) return c < 0;
  return (*a.dependency)->versionConstraint()->compare(*(*b.dependency)->versionConstraint()) < 0;
}

// The dependencies by organisation, name and constraint, equal ones as they came; short lists,
// the usual ones, are sorted in place by insertion, without the merge buffer of a general
// stable sort.
std::vector<const DependencyPtr*> sorted(const std::vector<DependencyPtr>& deps) {
  std::vector<SortEntry> entries;
  entries.reserve(deps.size());
  for (const auto& d : deps) {
    const core::Module& m = *d->module();
    entries.push_back({m.organization().value(), m.name().value(), &d});
  }
  if (entries.size() > 16) {
    std::stable_sort(entries.begin(), entries.end(), byOrganisationNameConstraint);
  } else {
    for (std::size_t i = 1; i < entries.size(); ++i) {
      SortEntry x = entries[i];
      std::size_t j = i;
      for (; j > 0 && byOrganisationNameConstraint(x, entries[j - 1]); --j)
        entries[j] = entries[j - 1];
      entries[j] = x;
    }
  }
  std::vector<const DependencyPtr*> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.dependency);
  return out;
}

// The dependency a project relocates d to, if any: that of a relocated POM, whatever else it
// declares, as the resolution follows it, or a variant marked relocated.
std::optional<DependencyPtr> relocationTarget(const DependencyPtr& d,
                                              const core::Project& project) {
  if (const DependencyPtr* to = project.relocation()) return *to;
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
    : Node(std::move(initialDependency), excluded, endorsed, resolution, withExclusions,
           Relocates::Unknown) {}

DependencyTree::Node::Node(DependencyPtr initialDependency, bool excluded, bool endorsed,
                           const ResolutionPtr& resolution, bool withExclusions,
                           Relocates relocates)
    : initialDependency_(std::move(initialDependency)),
      excluded_(excluded),
      endorsed_(endorsed),
      withExclusions_(withExclusions),
      relocates_(relocates),
      resolution_(resolution) {
  // An excluded node stands for a dependency the resolution left out: it has no reconciled
  // version and no descriptor to relocate through.
  if (!excluded_ && relocates_ != Relocates::No) lazy_ = std::make_shared<Lazy>();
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
  if (!lazy_) return initialDependency_;
  std::lock_guard guard(lazy_->mutex);
  if (!lazy_->dependency) {
    const auto& r = *resolution_;
    bool relocate =
        relocates_ == Relocates::Yes || (relocates_ == Relocates::Unknown && r.isDone() &&
                                         r.conflicts().empty() && r.errors0().empty());
    // A failure stores nothing: the next request tries again.
    lazy_->dependency = relocate ? relocation(initialDependency_, r) : initialDependency_;
    lazy_->relocates = relocate;
  }
  return lazy_->dependency;
}

DependencyTree::Node::Relocates DependencyTree::Node::relocatesKnown() const {
  if (relocates_ != Relocates::Unknown) return relocates_;
  std::lock_guard guard(lazy_->mutex);
  return lazy_->relocates ? Relocates::Yes : Relocates::No;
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
  const Relocates relocates = relocatesKnown();
  // Dependencies are interned: the copy with an equal constraint is the dependency itself.
  const VersionConstraintPtr& reconciled = reconciledVersionConstraint();
  DependencyPtr d0 =
      *reconciled == *dep->versionConstraint() ? dep : dep->withVersionConstraint(reconciled);
  // The children as derived, read in place rather than copied: with neither retained versions
  // nor the fallback configuration asked for, that is what dependenciesOf0 gives.
  core::DerivedChildren derived = resolution_->finalDependencies0(d0);
  static const std::vector<DependencyPtr> none;
  const std::vector<DependencyPtr>& all = derived.isRight() ? *derived.rightValue() : none;
  std::vector<const DependencyPtr*> regular = sorted(all);
  std::vector<Node> out;
  out.reserve(regular.size());
  for (const DependencyPtr* d : regular)
    out.push_back(Node(*d, false, false, resolution_, withExclusions_, relocates));

  if (const core::ProjectCacheEntry* entry = resolution_->projectCache0().find(
          core::CacheKey(dep->module(), dep->versionConstraint()))) {
    const core::Overrides& global = entry->second->overrides().global();
    if (global.size() != 0) {
      for (const auto& [key, values] : global.map()) {
        if (!resolution_->dependencySet().containsModule(*key.fakeModule())) continue;
        out.push_back(Node(values.fakeDependency(key)->withTransitive(false), false, true,
                           resolution_, withExclusions_, relocates));
      }
    }
  }

  if (withExclusions_) {
    core::CacheKeySet kept;
    for (const DependencyPtr* d : regular)
      kept.insert(core::CacheKey((*d)->module(), (*d)->versionConstraint()));
    DependencyPtr d1 = d0->withMinimizedExclusions(core::MinimizedExclusions::none());
    core::DerivedChildren unfiltered = resolution_->finalDependencies0(d1);
    if (unfiltered.isRight()) {
      for (const DependencyPtr* d : sorted(*unfiltered.rightValue()))
        if (!kept.count(core::CacheKey((*d)->module(), (*d)->versionConstraint())))
          out.push_back(Node(*d, true, false, resolution_, withExclusions_, relocates));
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
