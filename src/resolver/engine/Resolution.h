#pragma once
// One immutable state of a dependency resolution: its fields, its copies, its text form and
// what it computes from itself.
//
// A state holds the root dependencies, every dependency reached so far, the descriptors and
// fetch errors seen so far and the settings of the derivation rules. It never changes: a step,
// a cache addition or a new setting yields a new state. What a state knows beyond its fields
// (its successor, the descriptors it still misses, whether it is done, its final dependencies,
// errors and artifacts) it computes on demand, once, under its own monitor, so one state can
// be read by several threads at once. Nothing here fetches: the resolution process alternates
// the local steps of a state with fetches of what the state reports missing.
//
// The rules a state applies are pure functions with headers of their own beside this one, in
// namespace rules: merging the wanted versions of each module (Merge.h), deriving the children
// of a dependency from its descriptor, configurations and parents (Derivation.h), property
// substitution (Properties.h), profile activation (Profiles.h), dependency management
// (DependencyManagementRules.h) and the overrides of the language's own modules
// (LanguageOverrides.h).
#include <any>
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/OnceFlag.h"
#include "resolver/core/Coordinates.h"
#include "resolver/core/Dependency.h"
#include "resolver/core/DependencyManagement.h"
#include "resolver/core/MinimizedExclusions.h"
#include "resolver/core/Module.h"
#include "resolver/core/Overrides.h"
#include "resolver/core/PersistentHashMap.h"
#include "resolver/core/Profile.h"
#include "resolver/core/Project.h"
#include "resolver/core/Repository.h"
#include "resolver/core/Variant.h"
#include "resolver/core/VariantError.h"
#include "resolver/core/VariantSelector.h"
#include "resolver/engine/DependencySet.h"
#include "resolver/engine/ReconciledConstraints.h"
#include "resolver/engine/ResolutionTypes.h"
#include "resolver/engine/detail/DerivationMemo.h"
#include "resolver/engine/detail/Lazy.h"
#include "resolver/engine/detail/PointerSet.h"
#include "resolver/engine/detail/SharedMemo.h"
#include "resolver/util/Artifact.h"
#include "resolver/util/Either.h"
#include "resolver/version/Version.h"
#include "resolver/version/VersionConstraint.h"

namespace quarry::core {

class Resolution;
using ResolutionPtr = std::shared_ptr<const Resolution>;
namespace detail {
struct CheckedMembers;
struct BroughtChildren;
struct MemberAddresses;
}  // namespace detail
namespace rules {
class SameModuleRelocations;
}  // namespace rules

using ProjectCacheEntry = std::pair<ArtifactSourcePtr, ProjectPtr>;
using ProjectCache = PersistentHashMap<CacheKey, ProjectCacheEntry, CacheKeyHash, CacheKeyEq>;
using ErrorMessages = std::vector<std::string>;
using ErrorCache = PersistentHashMap<CacheKey, ErrorMessages, CacheKeyHash, CacheKeyEq>;
using FinalDependenciesCache =
    PersistentHashMap<DependencyPtr, Children, DependencyPtrHash, DependencyPtrEq>;

// The conflicts of a state, by address: dependencies are interned (equal live dependencies are
// one object), so an address stands for its dependency. A step's conflicts are the distinct
// entries of its merge's conflicting list, which the set keeps alive; the table the record
// shows is built on first need from the whole list, as before, so that it iterates alike.
// Reading it from several threads at once is safe.
class ConflictSet {
 public:
  // The members of a table.
  explicit ConflictSet(DependencyHashSet table);
  // The distinct entries of a list that owner keeps alive.
  ConflictSet(std::shared_ptr<const void> owner, const std::vector<DependencyPtr>& list);
  ConflictSet(const ConflictSet&) = delete;
  ConflictSet& operator=(const ConflictSet&) = delete;

  std::size_t size() const noexcept { return members_.size() + (hasNull_ ? 1 : 0); }
  bool empty() const noexcept { return size() == 0; }
  std::size_t count(const DependencyPtr& d) const { return d ? contains(d.get()) : hasNull_; }
  bool contains(const Dependency* d) const { return addresses_.contains(d); }
  // Each member once, in the order of the list or the table.
  const std::vector<const Dependency*>& members() const noexcept { return members_; }
  bool sameMembers(const ConflictSet& o) const;
  // The members as a table.
  const DependencyHashSet& table() const;

 private:
  std::shared_ptr<const void> owner_;
  const std::vector<DependencyPtr>* list_ = nullptr;
  std::vector<const Dependency*> members_;
  detail::PointerSet addresses_;
  bool hasNull_ = false;
  mutable ::zarn::base::OnceFlag tableOnce_;
  mutable std::optional<DependencyHashSet> table_;
};

class Resolution : public std::enable_shared_from_this<Resolution> {
  struct Private {};

 public:
  // The 23 fields, in the order of equality, text form and record view.
  struct Fields {
    std::vector<DependencyPtr> rootDependencies;
    DependencySet dependencySet = DependencySet::empty();
    ModuleConstraints forceVersions0;
    DependencyHashSet conflicts;
    ProjectCache projectCache0;
    ErrorCache errorCache;
    FinalDependenciesCache finalDependenciesCache;
    DependencyFilter filter;
    ReconciliationChooser reconciliation0;
    Activation::Os osInfo;
    std::optional<version::Version> jdkVersion0;
    std::optional<std::map<std::string, bool>> userActivations;
    DependencyMapper mapDependencies;
    PropertyList extraProperties;
    std::map<std::string, std::string> forceProperties;
    Configuration defaultConfiguration = Configuration::defaultRuntime();
    bool keepProvidedDependencies = false;
    bool forceDepMgmtVersions = false;
    bool enableDependencyOverrides = true;
    std::vector<DependencyPtr> bomDependencies;
    std::vector<std::pair<ModulePtr, std::string>> bomModuleVersions;
    std::vector<BomDependency> boms;
    VariantSelector::AttributesBased defaultVariantAttributes;
  };

  struct NextDependencies;
  // The fields that change from step to step; the others change only with the settings and
  // are shared, unchanged, by the states of one resolution.
  struct Hot {
    DependencySet dependencySet = DependencySet::empty();
    std::shared_ptr<const ConflictSet> conflicts;
    ProjectCache projectCache0;
    ErrorCache errorCache;
    FinalDependenciesCache finalDependenciesCache;
    // Pure results shared by the states of one resolution; no part of the record.
    std::shared_ptr<detail::SharedMemo> memo;
    // Dependencies an earlier state found in its caches, which these caches hold as well;
    // no part of the record.
    std::shared_ptr<const detail::CheckedMembers> checked;
    // A merge whose conflicting dependencies, taken once each, are exactly the conflicts, when
    // known; no part of the record.
    std::shared_ptr<const NextDependencies> conflictsFrom;
    // What the children of an earlier step brought, for the next step to start from; no part
    // of the record. Each list in it that a derivation stored is the one finalDependenciesCache
    // holds for its dependency: the caches handed on hold every entry of the one the step
    // read, and a cache set from outside drops the record.
    std::shared_ptr<const detail::BroughtChildren> brought;
    // The addresses of the members of a dependency set, as the step that made it found them,
    // for the states holding that very set; no part of the record.
    std::shared_ptr<const detail::MemberAddresses> addresses;
    // The versions that descriptors of projectCache0 relocate to other versions of their own
    // modules, for the merge (none when null); no part of the record.
    std::shared_ptr<const rules::SameModuleRelocations> relocations;
  };
  Resolution(Private, std::shared_ptr<const Fields> cold, Hot hot);
  ~Resolution();
  Resolution(const Resolution&) = delete;
  Resolution& operator=(const Resolution&) = delete;

  // ---- construction and constants ----

  // A state with every default: no roots, empty caches, "default(runtime)".
  static ResolutionPtr apply();
  // The artifact types an artifact request takes by default.
  static const std::set<Type>& defaultTypes();
  // A state holding exactly these fields (for tests and for seeding a resolution).
  static ResolutionPtr fromFields(Fields fields);

  // ---- the record ----

  // Every field, as one record.
  Fields fields() const;
  const std::vector<DependencyPtr>& rootDependencies() const noexcept {
    return cold_->rootDependencies;
  }
  const DependencySet& dependencySet() const noexcept { return h_.dependencySet; }
  const ModuleConstraints& forceVersions0() const noexcept { return cold_->forceVersions0; }
  const DependencyHashSet& conflicts() const { return h_.conflicts->table(); }
  // The same, by address, without building the table.
  const ConflictSet& conflictSet() const noexcept { return *h_.conflicts; }
  const ProjectCache& projectCache0() const noexcept { return h_.projectCache0; }
  const ErrorCache& errorCache() const noexcept { return h_.errorCache; }
  const FinalDependenciesCache& finalDependenciesCache() const noexcept {
    return h_.finalDependenciesCache;
  }
  const DependencyFilter& filter() const noexcept { return cold_->filter; }
  const ReconciliationChooser& reconciliation0() const noexcept { return cold_->reconciliation0; }
  const Activation::Os& osInfo() const noexcept { return cold_->osInfo; }
  const std::optional<version::Version>& jdkVersion0() const noexcept { return cold_->jdkVersion0; }
  const std::optional<std::map<std::string, bool>>& userActivations() const noexcept {
    return cold_->userActivations;
  }
  const DependencyMapper& mapDependencies() const noexcept { return cold_->mapDependencies; }
  const PropertyList& extraProperties() const noexcept { return cold_->extraProperties; }
  const std::map<std::string, std::string>& forceProperties() const noexcept {
    return cold_->forceProperties;
  }
  const Configuration& defaultConfiguration() const noexcept { return cold_->defaultConfiguration; }
  bool keepProvidedDependencies() const noexcept { return cold_->keepProvidedDependencies; }
  bool forceDepMgmtVersions() const noexcept { return cold_->forceDepMgmtVersions; }
  bool enableDependencyOverrides() const noexcept { return cold_->enableDependencyOverrides; }
  const std::vector<DependencyPtr>& bomDependencies() const noexcept {
    return cold_->bomDependencies;
  }
  const std::vector<std::pair<ModulePtr, std::string>>& bomModuleVersions() const noexcept {
    return cold_->bomModuleVersions;
  }
  const std::vector<BomDependency>& boms() const noexcept { return cold_->boms; }
  const VariantSelector::AttributesBased& defaultVariantAttributes() const noexcept {
    return cold_->defaultVariantAttributes;
  }
  // The set held by the dependency set.
  const DependencySet::FlatSet& dependencies() const noexcept { return h_.dependencySet.set(); }

  // One copier per setting: a new state equal to this one but for that field, with an empty
  // memo of derived children and nothing computed.
  ResolutionPtr withRootDependencies(std::vector<DependencyPtr> v) const;
  ResolutionPtr withDependencySet(DependencySet v) const;
  ResolutionPtr withForceVersions0(ModuleConstraints v) const;
  ResolutionPtr withConflicts(DependencyHashSet v) const;
  ResolutionPtr withProjectCache0(ProjectCache v) const;
  ResolutionPtr withErrorCache(ErrorCache v) const;
  ResolutionPtr withFinalDependenciesCache(FinalDependenciesCache v) const;
  ResolutionPtr withFilter(DependencyFilter v) const;
  ResolutionPtr withReconciliation0(ReconciliationChooser v) const;
  ResolutionPtr withOsInfo(Activation::Os v) const;
  ResolutionPtr withJdkVersion0(std::optional<version::Version> v) const;
  ResolutionPtr withUserActivations(std::optional<std::map<std::string, bool>> v) const;
  ResolutionPtr withMapDependencies(DependencyMapper v) const;
  ResolutionPtr withExtraProperties(PropertyList v) const;
  ResolutionPtr withForceProperties(std::map<std::string, std::string> v) const;
  ResolutionPtr withDefaultConfiguration(Configuration v) const;
  ResolutionPtr withKeepProvidedDependencies(bool v) const;
  ResolutionPtr withForceDepMgmtVersions(bool v) const;
  ResolutionPtr withEnableDependencyOverrides(bool v) const;
  ResolutionPtr withBoms(std::vector<BomDependency> v) const;
  ResolutionPtr withDefaultVariantAttributes(VariantSelector::AttributesBased v) const;

  // The four values replaced, and the children derived on this state carried over.
  ResolutionPtr copyWithCache(std::vector<DependencyPtr> rootDependencies,
                              DependencySet dependencySet, DependencyHashSet conflicts,
                              ErrorCache errorCache) const;
  // The same with conflicts that are already shared, such as this state's own: not copied.
  ResolutionPtr copyWithCache(std::vector<DependencyPtr> rootDependencies,
                              DependencySet dependencySet,
                              std::shared_ptr<const ConflictSet> conflicts,
                              ErrorCache errorCache) const;

  // Structural, in field order, stopping at the first difference; function-valued settings
  // compare by identity; the memo of derived children takes no part.
  bool operator==(const Resolution& o) const;
  std::size_t hashCode() const;
  std::string toString() const;

  static constexpr std::string_view productPrefix() noexcept { return "Resolution"; }
  static constexpr int productArity() noexcept { return 23; }
  // Field n.
  std::any productElement(int n) const;
  static std::string_view productElementName(int n);

  // ---- the fixed-point step ----

  struct NextDependencies {
    std::vector<DependencyPtr> conflicting;
    std::vector<DependencyPtr> merged;
    ReconciledConstraints retained;
  };
  using ReverseDependencies = std::unordered_map<DependencyPtr, std::vector<DependencyPtr>,
                                                 DependencyPtrHash, DependencyPtrEq>;

  // The roots with the default configuration and bills of materials applied; none until every
  // bill of materials is cached.
  const std::vector<DependencyPtr>& processedRootDependencies() const;
  // The roots and the children of the current dependencies merged to one version per module.
  const NextDependencies& nextDependenciesAndConflicts() const;
  // Child to the merged dependencies that bring it, all with cleared versions.
  const ReverseDependencies& reverseDependencies() const;
  // The roots and everything a merged dependency still brings, with cleared versions.
  const DependencyHashSet& remainingDependencies() const;
  const DependencyHashSet& newDependencies() const;
  // What must be fetched before the step can be trusted.
  const CacheKeySet& missingFromCache() const;
  bool isDone() const;
  // The successor, whatever is missing.
  const ResolutionPtr& nextNoMissingUnsafe() const;
  // Steps while nothing is missing and the successor differs. A run of steps that comes back
  // to a state it has been in pins the versions of the modules that keep changing and records
  // an error for them, so that the resolution still ends.
  ResolutionPtr nextIfNoMissing() const;

  // ---- the project and error caches ----

  ResolutionPtr addToErrorCache0(
      const std::vector<std::pair<CacheKey, ErrorMessages>>& entries) const;
  // Throws AssertionError for a key that is cached already. A descriptor whose parent chain
  // leads back to itself, or whose substituted coordinates are refused, is recorded with an
  // error as well.
  ResolutionPtr addToProjectCache0(
      const std::vector<std::pair<CacheKey, ProjectCacheEntry>>& projects) const;
  // Runs one(i) for every i below count, in any order, possibly on several threads at once,
  // and returns once every call has returned.
  using ForEach =
      std::function<void(std::size_t count, const std::function<void(std::size_t)>& one)>;
  // The same state, the descriptors prepared through forEach (each preparation reads only this
  // state and its descriptor).
  ResolutionPtr addToProjectCache0(
      const std::vector<std::pair<CacheKey, ProjectCacheEntry>>& projects,
      const ForEach& forEach) const;
  CacheKeySet dependencyManagementRequirements0(const Project& project) const;
  CacheKeySet dependencyManagementMissing0(const Project& project) const;
  // The descriptor prepared for the project cache.
  Project withDependencyManagement(const Project& project) const;

  // ---- bills of materials ----

  const std::vector<BomDependency>& globalBomModuleVersions() const;
  const std::vector<BomDependency>& allBomModuleVersions() const;
  bool hasAllBoms() const;
  const Overrides& bomDepMgmtOverrides() const;
  Overrides bomEntries(const std::vector<BomDependency>& references) const;

  // ---- derived children ----

  DerivedChildren finalDependencies0(const DependencyPtr& dependency) const;
  struct TransitiveDependencies {
    std::vector<std::pair<DependencyPtr, DerivationError>> errors;
    // The children lists, in order; their concatenation is the second component.
    std::vector<Children> lists;
    std::size_t count = 0;
    // The children derived for each member, by the member's address (interned dependencies:
    // one address per value); none for a member that is not there or whose derivation failed.
    Children childrenOf(const Dependency* member) const {
      const Children* c = childrenSlot(member);
      return c ? *c : nullptr;
    }
    // The same, borrowed: nothing for none.
    const Children* childrenSlot(const Dependency* member) const {
      const std::uint32_t* i = byMember.find(member);
      if (!i) return nullptr;
      const Children& c = *i & kEmpty ? empty[*i & ~kEmpty] : lists[*i];
      return c ? &c : nullptr;
    }
    // The lists without children that members gave, which lists leaves out.
    std::vector<Children> empty;
    // Where each member's list is, by the member's address: its place in lists, or with kEmpty
    // set its place in empty. Lists are not copied for it.
    static constexpr std::uint32_t kEmpty = std::uint32_t{1} << 31;
    detail::PointerIndex byMember;
  };
  const TransitiveDependencies& transitiveDependenciesAndErrors() const;
  // The concatenated children; built on request.
  const std::vector<DependencyPtr>& transitiveDependencies() const;
  // How many derivations this state stored in its own memo.
  std::size_t memoSize() const;

  // ---- final results ----
  // The `loose` forms read the retained versions through retainedVersionsLoose and never fail
  // for a module whose descriptor could not be fetched: the views built on a finished
  // resolution use them.

  util::Either<DerivationError, std::vector<DependencyPtr>> dependenciesOf0(
      const DependencyPtr& dependency, bool withRetainedVersions, bool withReconciledVersions,
      bool withFallbackConfig, bool loose = false) const;
  std::vector<DependencyPtr> orderedDependencies0(bool keepOverrides, bool withReconciledVersions,
                                                  bool loose = false) const;
  std::vector<DependencyPtr> orderedDependencies() const {
    return orderedDependencies0(false, true);
  }
  // A set: every member once, in the order of the minimised set.
  std::vector<DependencyPtr> minimizedDependencies(bool withRetainedVersions,
                                                   bool withReconciledVersions,
                                                   bool withFallbackConfig,
                                                   bool loose = false) const;
  std::vector<DependencyPtr> minDependencies(bool loose = false) const {
    return minimizedDependencies(true, false, true, loose);
  }
  const ModuleConstraints& reconciledVersions() const {
    return nextDependenciesAndConflicts().retained.map();
  }
  // Throws for a module whose reconciled descriptor is not cached.
  const ModuleVersions& retainedVersions() const;
  // A module without a cached descriptor gets the version of its constraint's generated text.
  const ModuleVersions& retainedVersionsLoose() const;
  // Only the modules whose reconciled descriptor is cached; never fails.
  const ModuleVersions& retainedVersionsFound() const;
  std::vector<std::pair<CacheKey, ErrorMessages>> errors0() const;
  DependencyPtr updated(const DependencyPtr& dependency, bool withRetainedVersions,
                        bool withReconciledVersions, bool withFallbackConfig, bool loose) const;
  std::optional<std::set<Configuration>> configsOf(const DependencyPtr& dependency) const;

  using ArtifactPublication = std::variant<PublicationPtr, VariantPublication>;
  using DependencyArtifact = std::tuple<DependencyPtr, ArtifactPublication, util::Artifact>;
  std::vector<DependencyArtifact> dependencyArtifacts0(
      const std::optional<std::vector<Classifier>>& classifiersOverride,
      const std::optional<VariantSelector::AttributesBased>& variantAttributesOverride,
      bool ordered) const;

  // Whether a lazily computed member has been computed (for tests of the protocol).
  bool nextComputed() const noexcept { return next_.computed(); }
  bool mergeComputed() const noexcept { return nextDeps_.computed(); }

 private:
  struct ProjectContext {
    explicit ProjectContext(const Project& p) : project(&p) {}
    std::vector<const Profile*> activeProfiles;
    const Project* project;
    std::optional<Project> withProfiles;
    // The project with its active profiles' properties: the project itself when none is active.
    const Project& extended() const { return withProfiles ? *withProfiles : *project; }
    // The ancestors' properties, the farthest last; walked on first need, through `lookup`.
    const PropertyList& parentProperties() const;
    ProjectLookup lookup;
    // The final property map, built on first need.
    const PropertyMap& finalProperties() const;

   private:
    mutable std::optional<PropertyList> parentProperties_;
    mutable std::optional<PropertyMap> final_;
  };
  ProjectContext projectContext(const Project& project) const;
  // The common fields of the descriptor withDependencyManagement gives; its descriptive ones
  // are the project's.
  Project::Common preparedFields(const Project& project) const;
  ProjectLookup projectLookup() const;
  ProjectPtr cachedProject(const CacheKey& key) const;
  // A state with these fields, whose caches hold at least this state's entries.
  ResolutionPtr with(Hot h) const;
  // What this state knows to be in its caches: its own look-ups once made, else its record.
  std::shared_ptr<const detail::CheckedMembers> checkedSoFar() const;
  // The caches of copyWithCache, with this state's project cache and children carried over;
  // the look-ups made so far stand when the error cache keeps every key of this state's.
  Hot hotWithCache(DependencySet dependencySet, std::shared_ptr<const ConflictSet> conflicts,
                   ErrorCache errorCache, bool keepsErrors) const;
  // Drops the record of look-ups from fields whose caches are not this state's, and gives
  // them the relocations of their project cache when it is not this state's.
  void followNewCaches(Hot& h) const;
  static ResolutionPtr make(std::pair<Fields, Hot> parts);
  FinalDependenciesCache foldedMemo() const;
  // What one step builds: the members of the next dependency set (the new dependencies, then
  // the conflicting ones, each once), held by this state's merge, and their addresses; and
  // what the merged dependencies' children brought, for the next step to start from.
  struct StepSets {
    std::vector<const Dependency*> next;
    // Shared with the successor, whose members they are.
    std::shared_ptr<const detail::PointerSet> nextSet;
    std::size_t newCount = 0;
    std::shared_ptr<const detail::BroughtChildren> brought;
  };
  const StepSets& stepSets() const;
  std::shared_ptr<const ConflictSet> sameConflicts(
      const std::shared_ptr<const NextDependencies>& next) const;
  // Whether the list holds the very entries of the merge the conflicts were found in.
  bool sameEntriesAsConflicts(const std::vector<DependencyPtr>& conflicting) const;
  // Whether the list's members, taken once each, are exactly the conflicts.
  bool conflictsAre(const std::vector<DependencyPtr>& conflicting) const;
  bool isFixPoint() const;
  bool cachedOrFailed(const Dependency& d) const;
  // The addresses of the members, when the step that made this state's set found them.
  const std::shared_ptr<const detail::PointerSet>* knownAddresses() const;
  const std::shared_ptr<const NextDependencies>& nextShared() const;
  template <class Absent>
  ModuleVersions retained(Absent&& absent) const;
  std::shared_ptr<const Fields> cold_;  // its copies of the hot fields are not read
  Hot h_;
  mutable std::recursive_mutex monitor_;
  // The children this state derived, for the threads deriving them and for its successor.
  mutable detail::StoreOrderMemo<DependencyPtr, Children, DependencyPtrHash, DependencyPtrEq> memo_;

  mutable detail::Lazy<std::size_t> hash_;
  mutable detail::Lazy<std::vector<DependencyPtr>> processedRoots_;
  mutable detail::Lazy<std::shared_ptr<const NextDependencies>> nextDeps_;
  mutable detail::Lazy<ReverseDependencies> reverse_;
  mutable detail::Lazy<DependencyHashSet> remaining_;
  mutable detail::Lazy<DependencyHashSet> newDeps_;
  mutable detail::Lazy<StepSets> stepSets_;
  mutable detail::Lazy<CacheKeySet> missing_;
  // What missingFromCache looked up and found; set with missing_.
  mutable std::shared_ptr<const detail::CheckedMembers> checkedHere_;
  mutable detail::Lazy<bool> done_;
  mutable detail::Lazy<ResolutionPtr> next_;
  mutable detail::Lazy<TransitiveDependencies> transitive_;
  mutable detail::Lazy<std::vector<DependencyPtr>> transitiveFlat_;
  mutable detail::Lazy<ModuleVersions> retained_, retainedLoose_, retainedFound_;
  mutable detail::Lazy<std::vector<BomDependency>> globalBoms_, allBoms_;
  mutable detail::Lazy<bool> hasAllBoms_;
  mutable detail::Lazy<Overrides> bomOverrides_;
};

}  // namespace quarry::core
