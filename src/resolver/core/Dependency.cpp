/*
 * Makes immutable dependency records so that equal values share one live record. Factories and
 * copies go through internChecked, which hashes borrowed fields, looks for an equal record in the
 * shared table and builds one only when there is none; the destructor takes the record out again.
 * What is derived from a record, such as its management key or its cleared copies, is computed on
 * demand and kept in it, guarded by once flags, an atomic pointer or a small lock. These caches
 * hold no strong pointer to the record itself, which would keep it alive for good.
 */
#include "resolver/core/Dependency.h"

#include "lib/base/TextForms.h"
#include "resolver/core/Validation.h"
#include "resolver/core/detail/InternTable.h"

namespace quarry::core {

using version::VersionConstraint;
using version::VersionConstraintPtr;

// The fields of a record, borrowed, so that an equal record can be looked up before one is
// made.
struct DependencyFields {
  // The references bind to the caller's values, which have to stay alive until a record is found
  // or built, and unchanged until the comparisons are over.
  const ModulePtr& module;
  const VersionConstraintPtr& versionConstraint;
  const VariantSelector& variantSelector;
  const MinimizedExclusions& minimizedExclusions;
  const PublicationPtr& publication;
  bool optional;
  bool transitive;
  const Dependency::OverridesField& overrides;
  const Dependency::Boms& boms;
  const std::vector<BomDependency>& bomDependencies;
  const Overrides& overridesMap;
  bool endorseStrictVersions;

  // Fields that compare equal have to give equal hashes, or the table would miss the live record.
  // The three lists enter by their sizes alone, so records that differ only in a list's elements
  // share a hash and are told apart by sameAs. The result is also handed to a new record as its
  // stored hash.
  std::size_t hash() const {
    std::size_t h = module->hashCode();
    auto mix = [&](std::size_t x) { h = h * 31 + x; };
    mix(versionConstraint->hash());
    mix(variantSelector.hashCode());
    mix(minimizedExclusions.hashCode());
    mix(publication->hashCode());
    mix(optional ? 1231 : 1237);
    mix(transitive ? 1231 : 1237);
    mix(overrides.size());
    mix(boms.size());
    mix(bomDependencies.size());
    mix(overridesMap.hashCode());
    mix(endorseStrictVersions ? 1231 : 1237);
    return h;
  }
  // Asked only of a record whose hash is the same, which is then nearly always equal: the
  // flags and the interned parts' addresses first, the lists, which are nearly always empty,
  // by their sizes before their elements.
  bool sameAs(const Dependency& o) const {
    // Equal addresses settle a part at once, but different addresses prove nothing, so each
    // pointer comparison falls back to comparing the values.
    return optional == o.optional() && transitive == o.transitive() &&
           endorseStrictVersions == o.endorseStrictVersions() &&
           (module == o.module() || *module == *o.module()) &&
           (versionConstraint == o.versionConstraint() ||
            *versionConstraint == *o.versionConstraint()) &&
           (publication == o.publication() || *publication == *o.publication()) &&
           variantSelector == o.variantSelector() &&
           minimizedExclusions == o.minimizedExclusions() && overridesMap == o.overridesMap() &&
           sameLists(o);
  }

  bool noLists() const { return overrides.empty() && boms.empty() && bomDependencies.empty(); }

 private:
  bool sameLists(const Dependency& o) const {
    // Against a record without lists, the emptiness of these lists is the whole answer and no
    // element is compared.
    if (o.noLists()) return noLists();
    return overrides == o.overrides() && boms == o.boms() && bomDependencies == o.bomDependencies();
  }
};

// Ties the record type to the shared table. mark is handed to the table's look-up, and release
// acts only on records that were marked, so one that never was is destroyed without touching the
// table.
struct DependencyInterning {
  struct Eq {
    bool operator()(const Dependency& a, const Dependency& b) const { return a == b; }
  };
  using Table = detail::InternTable<Dependency, Eq>;
  // Never destroyed: records held by other statics leave it during their own destruction.
  static Table& table() {
    static Table* t = new Table();
    return *t;
  }
  static void release(const Dependency& d) {
    if (d.interned_) table().erase(&d, d.hashCode());
  }
  static void mark(const Dependency& d) { d.interned_ = true; }
};

// The record leaves the table before its block of rare members is freed, so the table has no entry
// whose lists are already gone. Deleting a null pointer, when no block was made, does nothing.
Dependency::~Dependency() {
  DependencyInterning::release(*this);
  delete seldom_.load(std::memory_order_acquire);
}

// Returns the block of rarely used members, made on first need. Once stored, the pointer is never
// replaced, so the reference stays good for as long as the record lives.
Dependency::Seldom& Dependency::seldom() const {
  Seldom* s = seldom_.load(std::memory_order_acquire);
  if (s) return *s;
  // Threads asking at once each make one; the first stored is kept, the others dropped.
  auto made = std::make_unique<Seldom>();
  // On success the atomic pointer owns the block, so `made` gives it up. On failure s receives the
  // block another thread stored, and `made` frees its own. The strong form is needed: a spurious
  // failure of the weak one would leave s null.
  if (seldom_.compare_exchange_strong(s, made.get(), std::memory_order_acq_rel,
                                      std::memory_order_acquire))
    return *made.release();
  return *s;
}

// ---- BomDependency ----

const std::pair<ModulePtr, VersionConstraintPtr>& BomDependency::moduleVersionConstraint() const {
  // The pair is put together on the first call only. The reference points into the cache, so it
  // must not be kept longer than the cache lives.
  cache_->once.call([this] { cache_->value = {module, versionConstraint}; });
  return cache_->value;
}

std::size_t BomDependency::hashCode() const {
  std::size_t h = module->hashCode() * 31 + versionConstraint->hash();
  return (h * 31 + config.hashCode()) * 31 + (forceOverrideVersions ? 1231 : 1237);
}

std::string BomDependency::toString() const {
  return "BomDependency(" + module->repr() + ", " + versionConstraint->toString() +
         ", Configuration(" + config.value() + "), " + (forceOverrideVersions ? "true" : "false") +
         ")";
}

// ---- factories ----

Dependency::Dependency(Private, ModulePtr module, VersionConstraintPtr versionConstraint,
                       VariantSelector variantSelector, MinimizedExclusions minimizedExclusions,
                       PublicationPtr publication, bool optional, bool transitive,
                       OverridesField overrides, Boms boms,
                       std::vector<BomDependency> bomDependencies, Overrides overridesMap,
                       bool endorseStrictVersions, std::size_t hash)
    : hash_(hash),
      module_(std::move(module)),
      versionConstraint_(std::move(versionConstraint)),
      optional_(optional),
      transitive_(transitive),
      endorseStrictVersions_(endorseStrictVersions),
      noLists_(overrides.empty() && boms.empty() && bomDependencies.empty()),
      versionTextEmpty_(versionConstraint_->asString().empty()),
      variantSelector_(std::move(variantSelector)),
      minimizedExclusions_(std::move(minimizedExclusions)),
      overridesMap_(std::move(overridesMap)),
      publication_(std::move(publication)) {
  // The lists live in the separate block, which a record without any does not allocate. noLists_
  // is worked out in the initialiser list, before the arguments are moved from here. The release
  // store pairs with the acquire loads that read the pointer.
  if (!noLists_) {
    auto s = std::make_unique<Seldom>();
    s->lists = Lists{std::move(overrides), std::move(boms), std::move(bomDependencies)};
    seldom_.store(s.release(), std::memory_order_release);
  }
}

namespace {

// Most records asked for exist already: the values are compared with the live record, and
// `make(hash)` builds a new one only when there is none. The version text is checked only
// then: a live record equal to the values holds the same text, which was checked when that
// record was made, so a text that fails the check never finds one.
// A version known valid (one a live record holds, one just checked, or the empty text, which
// holds no forbidden character) is not checked again.
template <class Make>
DependencyPtr internChecked(const DependencyFields& fields, Make make, bool versionValid = false) {
  // Comes before the hash, which follows all three pointers.
  if (!fields.module || !fields.versionConstraint || !fields.publication)
    throw zarn::base::IllegalArgument(
        "a dependency needs a module, a version constraint and a publication");
  const std::size_t hash = fields.hash();
  return DependencyInterning::table().internBy(
      hash, [&fields](const Dependency& d) { return fields.sameAs(d); },
      [&]() -> DependencyPtr {
        const std::string& text = fields.versionConstraint->asString();
        // Throws before make runs, so no record with a refused version is ever built.
        if (!versionValid && !text.empty()) Validation::assertValid(text, "version");
        return make(hash);
      },
      DependencyInterning::mark);
}

}  // namespace

DependencyPtr Dependency::apply(ModulePtr module, VersionConstraintPtr versionConstraint,
                                VariantSelector variantSelector,
                                MinimizedExclusions minimizedExclusions, PublicationPtr publication,
                                bool optional, bool transitive, OverridesField overrides, Boms boms,
                                std::vector<BomDependency> bomDependencies, Overrides overridesMap,
                                bool endorseStrictVersions) {
  // Refers to the very parameters that the lambda below moves from. The lambda may therefore run
  // only once, and only after the comparisons and the version check, which still read them.
  const DependencyFields fields{
      module,      versionConstraint, variantSelector, minimizedExclusions,
      publication, optional,          transitive,      overrides,
      boms,        bomDependencies,   overridesMap,    endorseStrictVersions};
  // A new record takes the arguments over.
  DependencyPtr r = internChecked(fields, [&](std::size_t hash) {
    return std::make_shared<const Dependency>(
        Private{}, std::move(module), std::move(versionConstraint), std::move(variantSelector),
        std::move(minimizedExclusions), std::move(publication), optional, transitive,
        std::move(overrides), std::move(boms), std::move(bomDependencies), std::move(overridesMap),
        endorseStrictVersions, hash);
  });
  // The descriptor readers make their records here, and every derivation of a descriptor asks
  // each of them whether it refers to a property and for its management key, which are
  // computed together: answered now, while the record and its parts are fresh in the cache,
  // rather than by the derivation, which would reach them from memory.
  (void)r->hasProperties();
  return r;
}

// For callers that keep their values: nothing is copied unless a new record has to be built.
// Unlike apply, it does not compute the property facts in advance, and the version of a new record
// is checked.
DependencyPtr Dependency::applyBorrowing(
    const ModulePtr& module, const VersionConstraintPtr& versionConstraint,
    const VariantSelector& variantSelector, const MinimizedExclusions& minimizedExclusions,
    const PublicationPtr& publication, bool optional, bool transitive,
    const OverridesField& overrides, const Boms& boms,
    const std::vector<BomDependency>& bomDependencies, const Overrides& overridesMap,
    bool endorseStrictVersions) {
  return borrowing(DependencyFields{module, versionConstraint, variantSelector, minimizedExclusions,
                                    publication, optional, transitive, overrides, boms,
                                    bomDependencies, overridesMap, endorseStrictVersions},
                   false);
}

DependencyPtr Dependency::borrowing(const DependencyFields& fields, bool versionValid) {
  // The fields are copied only when no equal record lives.
  return internChecked(
      fields, [&](std::size_t hash) { return made(fields, fields.versionConstraint, hash); },
      versionValid);
}

// Copies the borrowed fields into a new record. The version is a separate argument because
// withVersionText looks up with a temporary constraint that must not end up in a record.
DependencyPtr Dependency::made(const DependencyFields& fields, VersionConstraintPtr version,
                               std::size_t hash) {
  // Empty lists are not copied at all.
  if (fields.noLists())
    return std::make_shared<const Dependency>(
        Private{}, fields.module, std::move(version), fields.variantSelector,
        fields.minimizedExclusions, fields.publication, fields.optional, fields.transitive,
        OverridesField(), Boms(), std::vector<BomDependency>(), fields.overridesMap,
        fields.endorseStrictVersions, hash);
  return std::make_shared<const Dependency>(
      Private{}, fields.module, std::move(version), fields.variantSelector,
      fields.minimizedExclusions, fields.publication, fields.optional, fields.transitive,
      fields.overrides, fields.boms, fields.bomDependencies, fields.overridesMap,
      fields.endorseStrictVersions, hash);
}

namespace {

// Holds a record's small lock for a scope: held for a few comparisons or assignments only.
class SpinGuard {
 public:
  // test_and_set returns the earlier state, so false means the lock is now held. Otherwise wait
  // sleeps while the flag is set, and the loop tries again, since another thread may have taken
  // the flag in the meantime.
  explicit SpinGuard(std::atomic_flag& flag) : flag_(flag) {
    while (flag_.test_and_set(std::memory_order_acquire))
      flag_.wait(true, std::memory_order_relaxed);
  }
  ~SpinGuard() {
    // Cleared before the notification, so that the woken thread can find the flag free. Waking one
    // is enough, as only one can take it.
    flag_.clear(std::memory_order_release);
    flag_.notify_one();
  }
  // A copied guard would clear the flag twice, the second time perhaps while another thread holds
  // it.
  SpinGuard(const SpinGuard&) = delete;
  SpinGuard& operator=(const SpinGuard&) = delete;

 private:
  std::atomic_flag& flag_;
};

}  // namespace

// Tries the copy made last time before the table, so that asking for the same change again costs a
// few comparisons instead of a hash and a look-up. The remembered pointer is weak: it does not
// keep the copy alive, and once the copy is gone the call takes the longer way.
DependencyPtr Dependency::copyWith(const VersionConstraintPtr& versionConstraint,
                                   const VariantSelector& variantSelector,
                                   const MinimizedExclusions& minimizedExclusions, bool optional,
                                   const Overrides& overridesMap) const {
  // Declared outside the locked scope. The strong pointer keeps the copy alive for the comparisons
  // after the lock is released, and if it turns out to be the last one, the copy is destroyed
  // outside the lock.
  DependencyPtr last;
  {
    SpinGuard g(lastCopyLock_);
    last = lastCopy_.lock();
  }
  // A record still alive is the interned one for its value: it leaves the table only when it
  // is destroyed. It shares the other fields with this one, having been made from them.
  if (last && last->optional_ == optional &&
      (last->versionConstraint_ == versionConstraint ||
       *last->versionConstraint_ == *versionConstraint) &&
      last->overridesMap_ == overridesMap && last->variantSelector_ == variantSelector &&
      last->minimizedExclusions_ == minimizedExclusions)
    return last;
  // This record's own version was checked when it was made.
  DependencyPtr r =
      borrowing(DependencyFields{module_, versionConstraint, variantSelector, minimizedExclusions,
                                 publication_, optional, transitive_, overrides(), boms(),
                                 bomDependencies(), overridesMap, endorseStrictVersions_},
                versionConstraint == versionConstraint_);
  // When the answer is this record itself it is not remembered, so the last different copy keeps
  // its place.
  if (r.get() != this) {
    SpinGuard g(lastCopyLock_);
    lastCopy_ = r;
  }
  return r;
}

// The result has the given text as its version and an empty overrides list; the boms and the
// overrides map carry over. Like copyWith, it remembers its last answer through a weak pointer,
// but in the block of rare members.
DependencyPtr Dependency::withVersionText(std::string text) const {
  DependencyPtr last;
  // No block of rare members yet: no answer was remembered.
  if (Seldom* s = seldom_.load(std::memory_order_acquire)) {
    SpinGuard g(lastCopyLock_);
    last = s->lastVersionText.lock();
  }
  // Its other fields are this record's: the text alone tells it apart, and a text once
  // accepted is valid again.
  if (last && last->versionConstraint_->asString() == text) return last;
  // Done before the look-up, which is why internChecked is told below that the version is valid.
  Validation::assertValid(text, "version");
  // A constraint borrowing the text, for the look-up only: a record found needs none of its
  // own, and most are found.
  const VersionConstraint::Lazy probe(text);
  // Sharing an empty owner gives a pointer that counts nothing and frees nothing. It is good only
  // while probe is on the stack, so it may serve for comparing but not be stored in a record.
  const VersionConstraintPtr borrowed(VersionConstraintPtr(), &probe);
  const OverridesField noOverrides;
  const DependencyFields fields{
      module_,      borrowed,          variantSelector_, minimizedExclusions_,
      publication_, optional_,         transitive_,      noOverrides,
      boms(),       bomDependencies(), overridesMap_,    endorseStrictVersions_};
  DependencyPtr r = internChecked(
      fields,
      [&](std::size_t hash) {
        // The text is moved away only here, after the look-up. From then on the borrowed
        // constraint must not be read, and made does not read it, as it takes the version from its
        // own argument.
        return made(fields, VersionConstraint::lazy(std::move(text)), hash);
      },
      true);
  if (r.get() != this) {
    // The block is fetched before the lock is taken, so that an allocation never happens while
    // other threads wait.
    Seldom& s = seldom();
    SpinGuard g(lastCopyLock_);
    s.lastVersionText = r;
  }
  return r;
}

DependencyPtr Dependency::apply(ModulePtr module, VersionConstraintPtr versionConstraint,
                                VariantSelector variantSelector,
                                MinimizedExclusions minimizedExclusions, PublicationPtr publication,
                                bool optional, bool transitive) {
  return apply(std::move(module), std::move(versionConstraint), std::move(variantSelector),
               std::move(minimizedExclusions), std::move(publication), optional, transitive, {}, {},
               {}, Overrides::empty(), false);
}

DependencyPtr Dependency::apply(ModulePtr module, VersionConstraintPtr versionConstraint) {
  // The two flags at the end are optional = false and transitive = true.
  return apply(std::move(module), std::move(versionConstraint),
               VariantSelector::emptyConfiguration(), MinimizedExclusions::none(),
               Publication::empty(), false, true);
}

DependencyPtr Dependency::apply(ModulePtr module, VersionConstraintPtr versionConstraint,
                                VariantSelector variantSelector,
                                const std::set<ExclusionPair>& exclusions,
                                const Attributes& attributes, bool optional, bool transitive) {
  // Only type and classifier are taken from the attributes. The publication gets an empty name and
  // extension, which computeFacts later counts as a plain one.
  return apply(std::move(module), std::move(versionConstraint), std::move(variantSelector),
               MinimizedExclusions::apply(exclusions),
               Publication::apply("", attributes.type, Extension::empty(), attributes.classifier),
               optional, transitive);
}

DependencyPtr Dependency::apply(ModulePtr module, VersionConstraintPtr versionConstraint,
                                VariantSelector variantSelector,
                                const std::set<ExclusionPair>& exclusions,
                                PublicationPtr publication, bool optional, bool transitive) {
  return apply(std::move(module), std::move(versionConstraint), std::move(variantSelector),
               MinimizedExclusions::apply(exclusions), std::move(publication), optional,
               transitive);
}

// ---- copies ----

DependencyPtr Dependency::withModule(ModulePtr m) const {
  // This copy and those down to withEndorseStrictVersions lend their own fields and replace one.
  // As they go through the table, a copy whose new value equals the old one comes back as this
  // same record, not as a second one.
  return applyBorrowing(std::move(m), versionConstraint_, variantSelector_, minimizedExclusions_,
                        publication_, optional_, transitive_, overrides(), boms(),
                        bomDependencies(), overridesMap_, endorseStrictVersions_);
}
DependencyPtr Dependency::withVersionConstraint(VersionConstraintPtr v) const {
  return applyBorrowing(module_, std::move(v), variantSelector_, minimizedExclusions_, publication_,
                        optional_, transitive_, overrides(), boms(), bomDependencies(),
                        overridesMap_, endorseStrictVersions_);
}
DependencyPtr Dependency::withVariantSelector(VariantSelector s) const {
  return applyBorrowing(module_, versionConstraint_, std::move(s), minimizedExclusions_,
                        publication_, optional_, transitive_, overrides(), boms(),
                        bomDependencies(), overridesMap_, endorseStrictVersions_);
}
DependencyPtr Dependency::withMinimizedExclusions(MinimizedExclusions x) const {
  return applyBorrowing(module_, versionConstraint_, variantSelector_, std::move(x), publication_,
                        optional_, transitive_, overrides(), boms(), bomDependencies(),
                        overridesMap_, endorseStrictVersions_);
}
DependencyPtr Dependency::withPublication(PublicationPtr p) const {
  return applyBorrowing(module_, versionConstraint_, variantSelector_, minimizedExclusions_,
                        std::move(p), optional_, transitive_, overrides(), boms(),
                        bomDependencies(), overridesMap_, endorseStrictVersions_);
}
DependencyPtr Dependency::withOptional(bool o) const {
  return applyBorrowing(module_, versionConstraint_, variantSelector_, minimizedExclusions_,
                        publication_, o, transitive_, overrides(), boms(), bomDependencies(),
                        overridesMap_, endorseStrictVersions_);
}
DependencyPtr Dependency::withTransitive(bool t) const {
  return applyBorrowing(module_, versionConstraint_, variantSelector_, minimizedExclusions_,
                        publication_, optional_, t, overrides(), boms(), bomDependencies(),
                        overridesMap_, endorseStrictVersions_);
}
DependencyPtr Dependency::withOverridesMap(Overrides o) const {
  return applyBorrowing(module_, versionConstraint_, variantSelector_, minimizedExclusions_,
                        publication_, optional_, transitive_, overrides(), boms(),
                        bomDependencies(), std::move(o), endorseStrictVersions_);
}
DependencyPtr Dependency::withEndorseStrictVersions(bool e) const {
  return applyBorrowing(module_, versionConstraint_, variantSelector_, minimizedExclusions_,
                        publication_, optional_, transitive_, overrides(), boms(),
                        bomDependencies(), overridesMap_, e);
}
DependencyPtr Dependency::withAttributes(const Attributes& a) const {
  // Keeps the publication's name and extension, whereas copy below builds a publication in which
  // both are empty.
  return withPublication(publication_->withType(a.type)->withClassifier(a.classifier));
}
DependencyPtr Dependency::copy(ModulePtr module, VersionConstraintPtr versionConstraint,
                               VariantSelector variantSelector,
                               MinimizedExclusions minimizedExclusions,
                               const Attributes& attributes, bool optional, bool transitive) const {
  return apply(std::move(module), std::move(versionConstraint), std::move(variantSelector),
               std::move(minimizedExclusions),
               Publication::apply("", attributes.type, Extension::empty(), attributes.classifier),
               optional, transitive, overrides(), boms(), bomDependencies(), overridesMap_,
               endorseStrictVersions_);
}
DependencyPtr Dependency::addOverrides(const Overrides& overrides) const {
  return withOverridesMap(Overrides::add({overridesMap_, overrides}));
}

BomDependency Dependency::asBomDependency() const {
  // A selector that gives no configuration becomes the empty one instead of failing. Exclusions,
  // publication and flags are not carried over, and the new value does not force its versions.
  Configuration c = variantSelector_.asConfiguration().value_or(Configuration::empty());
  return BomDependency(module_, versionConstraint_, std::move(c), false);
}

// ---- cached members ----

template <class F>
DependencyPtr Dependency::derived(DependencyPtr& value, ::zarn::base::OnceFlag& once,
                                  F&& make) const {
  // Runs make once for the record, even when several threads ask together. A result that is this
  // record is not stored: a strong pointer to itself would form a cycle, and the record would
  // never be destroyed.
  once.call([&] {
    DependencyPtr r = make();
    if (r.get() != this) value = std::move(r);
  });
  // Once the flag has run, a null value means that the record is its own answer.
  return value ? value : self();
}

DependencyPtr Dependency::clearExclusions() const {
  return derived(clearExclusions_, clearExclusionsOnce_, [this]() -> DependencyPtr {
    // With nothing to clear, the table look-up is saved.
    if (minimizedExclusions_.isEmpty()) return self();
    return withMinimizedExclusions(MinimizedExclusions::none());
  });
}

// Clears the overrides map, not the overrides list. Its cache sits in the block of rare members,
// so the first call makes that block even when the map is already empty.
DependencyPtr Dependency::clearOverrides() const {
  Seldom& s = seldom();
  return derived(s.clearOverrides, s.clearOverridesOnce, [this]() -> DependencyPtr {
    if (overridesMap_.isEmpty()) return self();
    return withOverridesMap(Overrides::empty());
  });
}

DependencyPtr Dependency::clearVersion() const {
  return derived(clearVersion_, clearVersionOnce_, [this]() -> DependencyPtr {
    if (versionConstraint_->asString().empty()) return self();
    return withVersionConstraint(VersionConstraint::empty());
  });
}

// Hands out a reference instead of a shared pointer. The call fills the cache, after which a null
// clearVersion_ stands for this record. The reference is good while this record lives, since the
// record holds the copy.
const Dependency& Dependency::clearedVersionSlow() const {
  (void)clearVersion();
  return clearVersion_ ? *clearVersion_ : *this;
}

// Fills facts_, key_ and keyHash_ together under one once flag, so none of the three may be read
// before this has run.
void Dependency::computeFacts() const {
  factsOnce_.call([this] {
    // Whether a part other than the version refers to a property. A selector is searched for '$'
    // only when it is based on a configuration.
    const bool others = module_->hasProperties() || publication_->attributesHaveProperties() ||
                        (variantSelector_.isConfigurationBased() &&
                         variantSelector_.asConfigurationBased()->configuration.value().find('$') !=
                             std::string::npos) ||
                        minimizedExclusions_.hasProperties();
    const bool plainPublication =
        publication_->name().empty() && publication_->ext().value().empty();
    // The two bits are independent. On a plain publication without properties elsewhere, a version
    // holding '$' sets both, and the version "1.0" sets only kOnlyVersion; a property in the
    // module sets only kHasProperties, whatever the version.
    facts_ = static_cast<std::uint8_t>(
        (others || versionConstraint_->asString().find('$') != std::string::npos ? kHasProperties
                                                                                 : 0) |
        (!others && plainPublication ? kOnlyVersion : 0));
    using Key = DependencyManagement::Key;
    // An empty type counts as jar, so a dependency without a type and one declared as jar get
    // equal management keys.
    const Type& t = publication_->type().value().empty() ? Type::jar() : publication_->type();
    // The key and its count in one block.
    auto make = [&] {
      return std::make_shared<const Key>(module_->organization(), module_->name(), t,
                                         publication_->classifier());
    };
    // The plain artifact's key is the module's: every record on the module shares it.
    if (t == Type::jar() && publication_->classifier().value().empty()) {
      // key_ is a plain pointer: the module keeps the key, and module_ keeps the module alive as
      // long as this record.
      key_ = module_->keptValue<Key>(make).get();
    } else {
      // A key with another type or with a classifier is not shared through the module. The
      // record's own block holds it, so that key_ stays good until the record is destroyed.
      Seldom& s = seldom();
      s.ownKey = make();
      key_ = s.ownKey.get();
    }
    // The cast keeps the low 32 bits, so this value may be compared only with hashes cut the same
    // way.
    keyHash_ = static_cast<std::uint32_t>(key_->hashCode());
  });
}

const DependencyManagement::Key& Dependency::depManagementKeySlow() const {
  computeFacts();
  return *key_;
}

std::uint8_t Dependency::factsSlow() const {
  computeFacts();
  return facts_;
}

// Has to compare the same fields as DependencyFields::sameAs. If the two disagreed, a look-up
// could return a record that is not equal to what was asked for, or build a second one beside an
// equal live record.
bool Dependency::operator==(const Dependency& o) const {
  if (this == &o) return true;
  return (module_ == o.module_ || *module_ == *o.module_) &&
         *versionConstraint_ == *o.versionConstraint_ && variantSelector_ == o.variantSelector_ &&
         minimizedExclusions_ == o.minimizedExclusions_ &&
         (publication_ == o.publication_ || *publication_ == *o.publication_) &&
         optional_ == o.optional_ && transitive_ == o.transitive_ &&
         ((noLists_ && o.noLists_) || (overrides() == o.overrides() && boms() == o.boms() &&
                                       bomDependencies() == o.bomDependencies())) &&
         overridesMap_ == o.overridesMap_ && endorseStrictVersions_ == o.endorseStrictVersions_;
}

// The overrides map appears only when it has entries, and the last flag only when it is true. The
// overrides list and the boms are not printed at all, so unequal records can have the same text,
// which makes it unfit as a key.
std::string Dependency::toString() const {
  std::string out = "Dependency(" + module_->repr() + ", " + versionConstraint_->asString() + ", ";
  if (auto c = variantSelector_.asConfigurationBased()) {
    out += c->configuration.toString();
  } else {
    out += variantSelector_.repr();
  }
  out += ", Set(";
  bool first = true;
  // Walks the set form of the exclusions and writes each as an (organisation,name) pair; without
  // exclusions the text is "Set()".
  for (const auto& [o, n] : minimizedExclusions_.toSet()) {
    if (!first) out += ", ";
    first = false;
    out += "(" + o.toString() + "," + n.toString() + ")";
  }
  out += "), " + publication_->toString() + ", " + (optional_ ? "true" : "false") + ", " +
         (transitive_ ? "true" : "false");
  if (overridesMap_.nonEmpty()) out += ", " + zarn::base::showMap(overridesMap_.flatten());
  if (endorseStrictVersions_) out += ", true";
  return out + ")";
}

}  // namespace quarry::core
