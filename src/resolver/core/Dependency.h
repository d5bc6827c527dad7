#pragma once
// What a module needs of another: the module, the acceptable versions, the wanted variant, the
// exclusions, the file, the optional and transitive flags and the overrides handed down.
// Made only through Dependency::apply, which validates the version text and returns the one
// shared instance of that value; the copies the resolver derives most are computed once.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include "lib/base/OnceFlag.h"

#include "resolver/core/Coordinates.h"
#include "resolver/core/DependencyManagement.h"
#include "resolver/core/MinimizedExclusions.h"
#include "resolver/core/Module.h"
#include "resolver/core/Overrides.h"
#include "resolver/core/Publication.h"
#include "resolver/core/VariantSelector.h"
#include "resolver/version/VersionConstraint.h"

namespace quarry::core {

class Dependency;
using DependencyPtr = std::shared_ptr<const Dependency>;
struct DependencyFields;

// A bill of materials whose dependency management is imported.
struct BomDependency {
  ModulePtr module;
  version::VersionConstraintPtr versionConstraint;
  Configuration config;
  bool forceOverrideVersions = false;

  BomDependency(ModulePtr m, version::VersionConstraintPtr v, Configuration c, bool force)
      : module(std::move(m)),
        versionConstraint(std::move(v)),
        config(std::move(c)),
        forceOverrideVersions(force) {}
  BomDependency(const BomDependency& o)
      : BomDependency(o.module, o.versionConstraint, o.config, o.forceOverrideVersions) {}
  BomDependency& operator=(const BomDependency& o) {
    if (this != &o) {
      module = o.module;
      versionConstraint = o.versionConstraint;
      config = o.config;
      forceOverrideVersions = o.forceOverrideVersions;
      cache_ = std::make_unique<Cache>();
    }
    return *this;
  }

  // (module, versionConstraint), computed once: its key in the project cache.
  const std::pair<ModulePtr, version::VersionConstraintPtr>& moduleVersionConstraint() const;

  bool operator==(const BomDependency& o) const {
    return *module == *o.module && *versionConstraint == *o.versionConstraint &&
           config == o.config && forceOverrideVersions == o.forceOverrideVersions;
  }
  std::size_t hashCode() const;
  std::string toString() const;

 private:
  struct Cache {
    ::zarn::base::OnceFlag once;
    std::pair<ModulePtr, version::VersionConstraintPtr> value;
  };
  std::unique_ptr<Cache> cache_ = std::make_unique<Cache>();
};

class Dependency : public std::enable_shared_from_this<Dependency> {
  struct Private {};

 public:
  using OverridesField = DependencyManagement::Table;  // kept empty by the whole system
  using Boms = std::vector<BomDependency>;             // kept empty by the whole system

  // Form 1: every other field at its default.
  static DependencyPtr apply(ModulePtr module, version::VersionConstraintPtr versionConstraint);
  // Form 2.
  static DependencyPtr apply(ModulePtr module, version::VersionConstraintPtr versionConstraint,
                             VariantSelector variantSelector,
                             MinimizedExclusions minimizedExclusions, PublicationPtr publication,
                             bool optional, bool transitive);
  // Form 3: all fields; validates the version text (AssertionError) and interns.
  static DependencyPtr apply(ModulePtr module, version::VersionConstraintPtr versionConstraint,
                             VariantSelector variantSelector,
                             MinimizedExclusions minimizedExclusions, PublicationPtr publication,
                             bool optional, bool transitive, OverridesField overrides, Boms boms,
                             std::vector<BomDependency> bomDependencies, Overrides overridesMap,
                             bool endorseStrictVersions);
  // Form 3 with borrowed fields, for copies that change a few: the fields are copied only
  // when no equal record lives.
  static DependencyPtr applyBorrowing(const ModulePtr& module,
                                      const version::VersionConstraintPtr& versionConstraint,
                                      const VariantSelector& variantSelector,
                                      const MinimizedExclusions& minimizedExclusions,
                                      const PublicationPtr& publication, bool optional,
                                      bool transitive, const OverridesField& overrides,
                                      const Boms& boms,
                                      const std::vector<BomDependency>& bomDependencies,
                                      const Overrides& overridesMap, bool endorseStrictVersions);
  // applyBorrowing of this record's module, publication, transitive flag, lists and strictness
  // with these other fields. The latest answer is remembered, without keeping it alive: a
  // declared dependency is copied alike for most descriptors that list it, and the answer is
  // then the live record, not a trip through the interning table.
  DependencyPtr copyWith(const version::VersionConstraintPtr& versionConstraint,
                         const VariantSelector& variantSelector,
                         const MinimizedExclusions& minimizedExclusions, bool optional,
                         const Overrides& overridesMap) const;
  // The record with the constraint of this version text, which is validated, and no
  // overrides field: what substituting the properties of a record whose only reference is in
  // its version makes. The latest answer is remembered as copyWith's is.
  DependencyPtr withVersionText(std::string text) const;
  // Form 4 (descriptor readers): exclusion pairs and attributes.
  static DependencyPtr apply(ModulePtr module, version::VersionConstraintPtr versionConstraint,
                             VariantSelector variantSelector,
                             const std::set<ExclusionPair>& exclusions,
                             const Attributes& attributes, bool optional, bool transitive);
  // Form 5: exclusion pairs and a publication.
  static DependencyPtr apply(ModulePtr module, version::VersionConstraintPtr versionConstraint,
                             VariantSelector variantSelector,
                             const std::set<ExclusionPair>& exclusions, PublicationPtr publication,
                             bool optional, bool transitive);

  Dependency(Private, ModulePtr module, version::VersionConstraintPtr versionConstraint,
             VariantSelector variantSelector, MinimizedExclusions minimizedExclusions,
             PublicationPtr publication, bool optional, bool transitive, OverridesField overrides,
             Boms boms, std::vector<BomDependency> bomDependencies, Overrides overridesMap,
             bool endorseStrictVersions, std::size_t hash);
  // Takes the record out of the interning table, if it is the one stored there.
  ~Dependency();
  Dependency(const Dependency&) = delete;
  Dependency& operator=(const Dependency&) = delete;

  const ModulePtr& module() const noexcept { return module_; }
  const version::VersionConstraintPtr& versionConstraint() const noexcept {
    return versionConstraint_;
  }
  const VariantSelector& variantSelector() const noexcept { return variantSelector_; }
  const MinimizedExclusions& minimizedExclusions() const noexcept { return minimizedExclusions_; }
  const PublicationPtr& publication() const noexcept { return publication_; }
  bool optional() const noexcept { return optional_; }
  bool transitive() const noexcept { return transitive_; }
  const OverridesField& overrides() const noexcept { return lists().overrides; }
  const Boms& boms() const noexcept { return lists().boms; }
  const std::vector<BomDependency>& bomDependencies() const noexcept {
    return lists().bomDependencies;
  }
  const Overrides& overridesMap() const noexcept { return overridesMap_; }
  bool endorseStrictVersions() const noexcept { return endorseStrictVersions_; }
  // Whether overrides(), boms() and bomDependencies() are all empty.
  bool noLists() const noexcept { return noLists_; }

  Attributes attributes() const {
    return Attributes{publication_->type(), publication_->classifier()};
  }
  std::pair<ModulePtr, version::VersionConstraintPtr> moduleVersionConstraint() const {
    return {module_, versionConstraint_};
  }

  DependencyPtr withModule(ModulePtr m) const;
  DependencyPtr withVersionConstraint(version::VersionConstraintPtr v) const;
  DependencyPtr withVariantSelector(VariantSelector s) const;
  DependencyPtr withMinimizedExclusions(MinimizedExclusions x) const;
  DependencyPtr withPublication(PublicationPtr p) const;
  DependencyPtr withOptional(bool o) const;
  DependencyPtr withTransitive(bool t) const;
  DependencyPtr withOverridesMap(Overrides o) const;
  DependencyPtr withEndorseStrictVersions(bool e) const;
  // Type and classifier of the publication replaced; its name and extension kept.
  DependencyPtr withAttributes(const Attributes& a) const;
  // A dependency of these values whose publication is made from the attributes alone.
  DependencyPtr copy(ModulePtr module, version::VersionConstraintPtr versionConstraint,
                     VariantSelector variantSelector, MinimizedExclusions minimizedExclusions,
                     const Attributes& attributes, bool optional, bool transitive) const;
  // Own override table first, the added one second.
  DependencyPtr addOverrides(const Overrides& overrides) const;
  BomDependency asBomDependency() const;

  // Computed once per record; the record itself when nothing changes.
  DependencyPtr clearExclusions() const;
  DependencyPtr clearOverrides() const;
  DependencyPtr clearVersion() const;
  // clearVersion without taking a reference: the record is kept by this one (or is this one).
  const Dependency& clearedVersion() const {
    if (!clearVersionOnce_.done()) return clearedVersionSlow();
    return clearVersion_ ? *clearVersion_ : *this;
  }
  // Computed once, with hasProperties; asked of every declared dependency each time a
  // descriptor's children are derived, so that the answer, once known, is read inline.
  const DependencyManagement::Key& depManagementKey() const {
    return factsOnce_.done() ? *key_ : depManagementKeySlow();
  }
  // depManagementKey().hashCode(), held by the record: the look-ups that miss, nearly all of
  // them, then never read the key itself.
  std::size_t depManagementKeyHash() const {
    return factsOnce_.done() ? keyHash_ : depManagementKeySlow().hashCode();
  }
  // Asked of every declared dependency each time a descriptor's children are derived: the
  // answer, once known, is read inline.
  bool hasProperties() const {
    return ((factsOnce_.done() ? facts_ : factsSlow()) & kHasProperties) != 0;
  }
  // Whether the module, the selector and the exclusions refer to no property and the
  // publication is of a type and classifier alone, referring to none: substituting the
  // properties then changes the version text at most. Computed with hasProperties.
  bool onlyVersionMayReferToProperties() const {
    return ((factsOnce_.done() ? facts_ : factsSlow()) & kOnlyVersion) != 0;
  }
  // Whether the constraint's text is empty, told without reading the constraint.
  bool versionTextEmpty() const noexcept { return versionTextEmpty_; }

  bool operator==(const Dependency& o) const;
  std::size_t hashCode() const noexcept { return hash_; }
  std::string toString() const;

 private:
  DependencyPtr self() const { return shared_from_this(); }
  // applyBorrowing of these fields; versionValid when the version is known to pass the check.
  static DependencyPtr borrowing(const DependencyFields& fields, bool versionValid);
  // A new record of these fields with this version.
  static DependencyPtr made(const DependencyFields& fields, version::VersionConstraintPtr version,
                            std::size_t hash);
  // A derived dependency, computed once into `value` under `once`; a record equal to this one
  // is not held (that would keep it alive through itself): none is held, and the record is
  // returned instead.
  template <class F>
  DependencyPtr derived(DependencyPtr& value, ::zarn::base::OnceFlag& once, F&& make) const;
  const Dependency& clearedVersionSlow() const;
  // Computes facts_ and depManagementKey, once.
  void computeFacts() const;
  std::uint8_t factsSlow() const;
  const DependencyManagement::Key& depManagementKeySlow() const;

  // What the sets, steps and lookups read of every record comes first, next to the reference
  // counts: a record then costs them one or two cache lines rather than most of its own.
  // Computed before the record is made: interning needs it to find an equal record first.
  std::size_t hash_;
  // The two derived records asked most, their onces between them so that no padding is left.
  mutable DependencyPtr clearVersion_;
  mutable ::zarn::base::OnceFlag clearVersionOnce_, clearExclusionsOnce_;
  mutable DependencyPtr clearExclusions_;
  ModulePtr module_;
  version::VersionConstraintPtr versionConstraint_;
  bool optional_;
  bool transitive_;
  bool endorseStrictVersions_;
  // Set, under the table's lock, when this record is the one interned for its value.
  mutable bool interned_ = false;
  // hasProperties and onlyVersionMayReferToProperties, as these bits.
  static constexpr std::uint8_t kHasProperties = 1, kOnlyVersion = 2;
  mutable std::uint8_t facts_ = 0;
  // No overrides field, boms or bill-of-materials dependencies: what nearly every record
  // holds, told without reading those lists.
  bool noLists_;
  // The latest answers of copyWith and withVersionText, under a lock of their own (held only
  // to read or replace one).
  mutable std::atomic_flag lastCopyLock_;
  bool versionTextEmpty_;
  // Next, what a derivation reads of each declared dependency and copyWith of the record and
  // of its latest copy, in as few lines as they fit: the record is seldom in the cache then.
  // facts_, key_ and keyHash_, set together.
  mutable ::zarn::base::OnceFlag factsOnce_;
  mutable std::uint32_t keyHash_ = 0;
  // The module's when the publication is plain, as nearly all are, kept by the module; any
  // other is kept in the block of seldom-asked members.
  mutable const DependencyManagement::Key* key_ = nullptr;
  VariantSelector variantSelector_;
  MinimizedExclusions minimizedExclusions_;
  Overrides overridesMap_;
  PublicationPtr publication_;
  // The overrides field, boms and bill-of-materials dependencies, held apart when one is not
  // empty: nearly no record has any, and the record stays smaller without them.
  struct Lists {
    OverridesField overrides;
    Boms boms;
    std::vector<BomDependency> bomDependencies;
  };
  static const Lists& emptyLists() noexcept {
    // Never destroyed: records held by other statics may read it at exit.
    static const Lists* none = new Lists();
    return *none;
  }
  // A record with lists has its block of seldom-asked members from the start, and holds them
  // there.
  const Lists& lists() const noexcept {
    return noLists_ ? emptyLists() : seldom_.load(std::memory_order_acquire)->lists;
  }
  mutable std::weak_ptr<const Dependency> lastCopy_;
  // What is asked seldom, and of few records, held apart: made with the record when it has
  // lists, else on the first request.
  struct Seldom {
    Lists lists;                                              // never changed
    std::shared_ptr<const DependencyManagement::Key> ownKey;  // under factsOnce_
    DependencyPtr clearOverrides;
    ::zarn::base::OnceFlag clearOverridesOnce;
    std::weak_ptr<const Dependency> lastVersionText;  // under lastCopyLock_
  };
  Seldom& seldom() const;
  mutable std::atomic<Seldom*> seldom_{nullptr};
  friend struct DependencyInterning;
};

}  // namespace quarry::core

template <>
struct std::hash<quarry::core::Dependency> {
  std::size_t operator()(const quarry::core::Dependency& d) const { return d.hashCode(); }
};
