// The state record: construction, copiers, equality, hash, text form and record view.
#include "resolver/engine/Resolution.h"

#include "lib/base/TextForms.h"
#include "resolver/core/Records.h"
#include "resolver/engine/Relocations.h"

namespace quarry::core {

using zarn::base::show;
using zarn::base::showSeq;

namespace {

// The order is that of the cases in productElement and of the parts in toString: a field that is
// added or moved has to change in all three places.
constexpr std::string_view kFieldNames[] = {"rootDependencies",
                                            "dependencySet",
                                            "forceVersions0",
                                            "conflicts",
                                            "projectCache0",
                                            "errorCache",
                                            "finalDependenciesCache",
                                            "filter",
                                            "reconciliation0",
                                            "osInfo",
                                            "jdkVersion0",
                                            "userActivations",
                                            "mapDependencies",
                                            "extraProperties",
                                            "forceProperties",
                                            "defaultConfiguration",
                                            "keepProvidedDependencies",
                                            "forceDepMgmtVersions",
                                            "enableDependencyOverrides",
                                            "bomDependencies",
                                            "bomModuleVersions",
                                            "boms",
                                            "defaultVariantAttributes"};

// Order counts: the lists are compared position by position, so the same dependencies in another
// order are unequal.
bool sameDeps(const std::vector<DependencyPtr>& a, const std::vector<DependencyPtr>& b) {
  if (a.size() != b.size()) return false;
  DependencyPtrEq eq;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!eq(a[i], b[i])) return false;
  return true;
}

// With equal sizes it is enough to find each key of a in b, because the keys of a map are
// distinct. The pointers are compared first, which spares the comparison of values for a shared
// constraint.
bool sameConstraints(const ModuleConstraints& a, const ModuleConstraints& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [m, c] : a) {
    auto it = b.find(m);
    if (it == b.end() || !(it->second == c || *it->second == *c)) return false;
  }
  return true;
}

// A function has no text of its own, so only its presence shows; two states with different filters
// can print alike.
std::string functionText(bool present) { return present ? "Some(<function1>)" : "None"; }

std::string sourceText(const ArtifactSourcePtr& s) { return s ? "ArtifactSource" : "null"; }

// Entries appear in the order in which forEach visits them, without sorting.
template <class Map, class F>
std::string mapText(const Map& m, F&& entry) {
  std::string out = "Map(";
  bool first = true;
  m.forEach([&](const auto& k, const auto& v) {
    if (!first) out += ", ";
    first = false;
    out += entry(k, v);
  });
  return out + ")";
}

// The same form as mapText, for a map that is walked with iterators instead of forEach.
std::string constraintsText(const ModuleConstraints& m) {
  std::string out = "Map(";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ", ";
    first = false;
    out += k->repr() + " -> " + v->toString();
  }
  return out + ")";
}

// Brings a dependency's hash to the 32 bits that the sums in hashCode work with, where overflow
// wraps around.
std::uint32_t depHash(const DependencyPtr& d) { return RecordHash::fold(d->hashCode()); }

// The relocations of a whole project cache, for a cache that comes from outside.
std::shared_ptr<const rules::SameModuleRelocations> relocationsOf(const ProjectCache& cache) {
  std::vector<rules::SameModuleRelocations::Relocation> found;
  cache.forEach([&](const CacheKey& key, const ProjectCacheEntry& entry) {
    // An entry may hold no project, and then there is no relocation to read.
    if (!entry.second) return;
    if (const auto* to = rules::SameModuleRelocations::targetOf(key, *entry.second))
      found.emplace_back(key, *to);
  });
  // Without a base the result is null when nothing was found, so a state with no relocations
  // carries a null table.
  return rules::SameModuleRelocations::with(nullptr, std::move(found));
}

}  // namespace

// Takes over a finished table. members_ holds bare pointers, which stay valid because table_ keeps
// the owning ones; the table is therefore read first and moved into place last. A null member is
// kept as a flag and never enters members_.
ConflictSet::ConflictSet(DependencyHashSet table) : addresses_(table.size()) {
  members_.reserve(table.size());
  for (const auto& d : table) {
    if (!d) {
      hasNull_ = true;
    } else if (addresses_.insert(d.get())) {
      members_.push_back(d.get());
    }
  }
  table_.emplace(std::move(table));
}

// Refers to a list that it does not copy: owner is held so that the list lives as long as this
// set, and the list must not change meanwhile. Only the addresses and the members are worked out
// here; the hash table waits until table() is called.
ConflictSet::ConflictSet(std::shared_ptr<const void> owner, const std::vector<DependencyPtr>& list)
    : owner_(std::move(owner)), list_(&list) {
  // A dependency brought by several parents of one group sits in a run of copies.
  std::size_t runs = 0;
  // For the list A A B A the count is 3 runs, so the address set starts with room for 1 and
  // members_ for 3, and the members come out as A, B.
  const Dependency* previous = nullptr;
  for (const auto& d : list) {
    runs += d.get() != previous;
    previous = d.get();
  }
  // Sized for half the runs, since the table is the largest block a step writes anew: a
  // dependency that groups of several modules bring comes again apart from its run, so that
  // many runs are repeats. The table grows on its own when more members are distinct.
  addresses_ = detail::PointerSet(runs / 2);
  members_.reserve(runs);
  previous = nullptr;
  // Skipping a repeat of the previous address saves a probe of the address set for each copy
  // inside a run; the set itself catches the copies that come back later.
  for (const auto& d : list) {
    if (d.get() == previous) continue;
    previous = d.get();
    if (!d) {
      hasNull_ = true;
    } else if (addresses_.insert(d.get())) {
      members_.push_back(d.get());
    }
  }
}

// Members are matched by address, not by value. Since the members of each set are distinct, equal
// counts and containment one way prove the sets equal, and neither hash table has to be built.
bool ConflictSet::sameMembers(const ConflictSet& o) const {
  if (this == &o) return true;
  if (members_.size() != o.members_.size() || hasNull_ != o.hasNull_) return false;
  for (const Dependency* d : members_)
    if (!o.addresses_.contains(d)) return false;
  return true;
}

const DependencyHashSet& ConflictSet::table() const {
  // Built from the whole list, copies included: the table's size, and with it its order of
  // iteration, follows the list's length.
  tableOnce_.call([this] {
    // A set constructed from a table has it already, and list_ is then not read.
    if (!table_) table_.emplace(list_->begin(), list_->end());
  });
  return *table_;
}

std::string showKey(const CacheKey& key) {
  return "(" + key.first->repr() + "," + key.second->toString() + ")";
}

// The state is split in two: cold_ holds the settings, shared by pointer between states that
// differ only in what a step changes, and h_ holds the part that changes from step to step.
Resolution::Resolution(Private, std::shared_ptr<const Fields> cold, Hot hot)
    : cold_(std::move(cold)), h_(std::move(hot)) {}

Resolution::~Resolution() {
  // A long run of local steps leaves a chain of states, each holding its successor: let go of
  // it link by link rather than through nested destructors.
  std::optional<ResolutionPtr> n = next_.release();
  ResolutionPtr cur = n ? std::move(*n) : nullptr;
  // A use count of 1 means that nobody but this walk holds the state, so it may be taken apart. A
  // state with another holder ends the walk and keeps its own successors.
  while (cur && cur.use_count() == 1) {
    // The successor is taken out before the state is destroyed, so the nested destructor finds
    // nothing left to release. For a chain A, B, C, destroying A takes B, takes C out of B,
    // destroys B and only then goes on to C.
    std::optional<ResolutionPtr> after = cur->next_.release();
    cur.reset();
    cur = after ? std::move(*after) : nullptr;
  }
}

// Splits a full record into the shared settings and the step part. The relocations have to be read
// first, because the project cache is moved out right after.
ResolutionPtr Resolution::fromFields(Fields fields) {
  auto relocations = relocationsOf(fields.projectCache0);
  // The initializers follow the member order of Hot. The memo starts fresh, and the records that a
  // step would hand on from an earlier state start as null, since there is no such state.
  Hot h{std::move(fields.dependencySet),
        std::make_shared<const ConflictSet>(std::move(fields.conflicts)),
        std::move(fields.projectCache0),
        std::move(fields.errorCache),
        std::move(fields.finalDependenciesCache),
        std::make_shared<detail::SharedMemo>(),
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        std::move(relocations)};
  // These five fields live in the step part from here on. Their slots in the settings are set to
  // empty values, so that the shared record neither keeps old caches alive nor holds moved-from
  // objects; fields() fills them in again.
  fields.dependencySet = DependencySet::empty();
  fields.conflicts.clear();
  fields.projectCache0 = {};
  fields.errorCache = {};
  fields.finalDependenciesCache = {};
  return std::make_shared<const Resolution>(
      Private{}, std::make_shared<const Fields>(std::move(fields)), std::move(h));
}

// The reverse of the split in fromFields: a copy of the settings with the five step fields put
// back. Asking for the conflicts as a table builds that table if nobody has needed it before.
Resolution::Fields Resolution::fields() const {
  Fields f = *cold_;
  f.dependencySet = h_.dependencySet;
  f.conflicts = h_.conflicts->table();
  f.projectCache0 = h_.projectCache0;
  f.errorCache = h_.errorCache;
  f.finalDependenciesCache = h_.finalDependenciesCache;
  return f;
}

ResolutionPtr Resolution::apply() { return fromFields(Fields{}); }

// Built on the first call and shared by all callers, which get a reference and not a copy.
const std::set<Type>& Resolution::defaultTypes() {
  static const std::set<Type> types = {
      Type::jar(),          Type::testJar(),        Type::bundle(),
      Type("maven-plugin"), Type("eclipse-plugin"), Type("hk2-jar"),
      Type("orbit"),        Type("scala-jar"),      Type("klib")};
  return types;
}

// Every caller hands over caches that hold at least this state's entries: a record of
// look-ups carried over from this state may be replaced by this state's own, which knows more.
ResolutionPtr Resolution::with(Hot h) const {
  // An unchanged pointer is taken to mean that the caller carried the record over. Null on both
  // sides counts as unchanged too, so a state that was given no record still passes on the one it
  // made itself. A caller that put in a different record keeps it.
  if (h.checked == h_.checked) h.checked = checkedSoFar();
  return std::make_shared<const Resolution>(Private{}, cold_, std::move(h));
}

// checkedHere_ is read only after missing_ reports that it is computed; until then the record this
// state was given is the answer.
std::shared_ptr<const detail::CheckedMembers> Resolution::checkedSoFar() const {
  return missing_.computed() ? checkedHere_ : h_.checked;
}

using UserActivations = std::optional<std::map<std::string, bool>>;
using StringMap = std::map<std::string, std::string>;

// A copier replaces a setting in a copy of the settings, or a field that changes from step
// to step in a copy of those.
#define QUARRY_COPIER(NAME, PART, FIELD, TYPE)   \
  ResolutionPtr Resolution::NAME(TYPE v) const { \
    auto parts = std::make_pair(*cold_, h_);     \
    parts.PART.FIELD = std::move(v);             \
    followNewCaches(parts.second);               \
    return make(std::move(parts));               \
  }
// withFilter, for example, assigns parts.first.filter, and withErrorCache assigns
// parts.second.errorCache. Both halves are copied whichever one changes, and make allocates a new
// settings record, so the result no longer shares cold_ with this state and a comparison of the
// two goes through the settings by value.
QUARRY_COPIER(withRootDependencies, first, rootDependencies, std::vector<DependencyPtr>)
QUARRY_COPIER(withDependencySet, second, dependencySet, DependencySet)
QUARRY_COPIER(withForceVersions0, first, forceVersions0, ModuleConstraints)
QUARRY_COPIER(withProjectCache0, second, projectCache0, ProjectCache)
QUARRY_COPIER(withErrorCache, second, errorCache, ErrorCache)
QUARRY_COPIER(withFilter, first, filter, DependencyFilter)
QUARRY_COPIER(withReconciliation0, first, reconciliation0, ReconciliationChooser)
QUARRY_COPIER(withOsInfo, first, osInfo, Activation::Os)
QUARRY_COPIER(withJdkVersion0, first, jdkVersion0, std::optional<version::Version>)
QUARRY_COPIER(withUserActivations, first, userActivations, UserActivations)
QUARRY_COPIER(withMapDependencies, first, mapDependencies, DependencyMapper)
QUARRY_COPIER(withExtraProperties, first, extraProperties, PropertyList)
QUARRY_COPIER(withForceProperties, first, forceProperties, StringMap)
QUARRY_COPIER(withDefaultConfiguration, first, defaultConfiguration, Configuration)
QUARRY_COPIER(withKeepProvidedDependencies, first, keepProvidedDependencies, bool)
QUARRY_COPIER(withForceDepMgmtVersions, first, forceDepMgmtVersions, bool)
QUARRY_COPIER(withEnableDependencyOverrides, first, enableDependencyOverrides, bool)
QUARRY_COPIER(withBoms, first, boms, std::vector<BomDependency>)
QUARRY_COPIER(withDefaultVariantAttributes, first, defaultVariantAttributes,
              VariantSelector::AttributesBased)
#undef QUARRY_COPIER

// A record of look-ups stands only for caches that hold its entries: caches set from outside
// may hold fewer. The relocations are those of the project cache.
void Resolution::followNewCaches(Hot& h) const {
  // The caches are told apart by their roots and not by their entries: a cache with equal entries
  // under another root counts as new. That costs repeated look-ups but cannot leave a record
  // standing for entries that are gone.
  if (!h.projectCache0.sameRoot(h_.projectCache0) || !h.errorCache.sameRoot(h_.errorCache))
    h.checked = nullptr;
  // This scans the whole project cache, so it is done only when that cache was replaced.
  if (!h.projectCache0.sameRoot(h_.projectCache0)) h.relocations = relocationsOf(h.projectCache0);
}

// Takes both halves by value and moves them into place, so callers hand over copies that they have
// finished editing.
ResolutionPtr Resolution::make(std::pair<Fields, Hot> parts) {
  return std::make_shared<const Resolution>(
      Private{}, std::make_shared<const Fields>(std::move(parts.first)), std::move(parts.second));
}

// The children an earlier step brought stand for the cache they were found in.
ResolutionPtr Resolution::withFinalDependenciesCache(FinalDependenciesCache v) const {
  auto parts = std::make_pair(*cold_, h_);
  parts.second.finalDependenciesCache = std::move(v);
  // The generated copiers have no such step, so a change to them does not reach this method, nor
  // the other way round.
  parts.second.brought = nullptr;
  followNewCaches(parts.second);
  return make(std::move(parts));
}

ResolutionPtr Resolution::withConflicts(DependencyHashSet v) const {
  // Neither cache changes here, so followNewCaches is not needed, and going through with keeps the
  // settings shared. conflictsFrom belongs to the set being replaced and is dropped with it.
  Hot h = h_;
  h.conflicts = std::make_shared<const ConflictSet>(std::move(v));
  h.conflictsFrom = nullptr;
  return with(std::move(h));
}

std::size_t Resolution::memoSize() const { return memo_.size(); }

// The cache this state was given plus the children it has found itself since. With nothing found
// the cache is returned as it is, so no builder runs.
FinalDependenciesCache Resolution::foldedMemo() const {
  if (memo_.empty()) return h_.finalDependenciesCache;
  typename FinalDependenciesCache::Builder b(h_.finalDependenciesCache);
  memo_.forEach([&](const DependencyPtr& d, const Children& c) { b.insert(d, c); });
  return std::move(b).result();
}

// Wraps the plain table as a ConflictSet and leaves the rest to the overload below.
ResolutionPtr Resolution::copyWithCache(std::vector<DependencyPtr> rootDependencies,
                                        DependencySet dependencySet, DependencyHashSet conflicts,
                                        ErrorCache errorCache) const {
  return copyWithCache(std::move(rootDependencies), std::move(dependencySet),
                       std::make_shared<const ConflictSet>(std::move(conflicts)),
                       std::move(errorCache));
}

ResolutionPtr Resolution::copyWithCache(std::vector<DependencyPtr> rootDependencies,
                                        DependencySet dependencySet,
                                        std::shared_ptr<const ConflictSet> conflicts,
                                        ErrorCache errorCache) const {
  // The look-ups made so far stand when the new error cache keeps every key of this one.
  bool keepsErrors = errorCache.sameRoot(h_.errorCache);
  // A cache with fewer entries than the old one cannot hold all of its keys, so the scan is
  // skipped.
  if (!keepsErrors && errorCache.size() >= h_.errorCache.size()) {
    keepsErrors = true;
    // Only the keys matter here; changed messages for a key do not count. forEach runs to the end,
    // but after the first missing key the short circuit skips the remaining look-ups.
    h_.errorCache.forEach([&](const CacheKey& k, const ErrorMessages&) {
      keepsErrors = keepsErrors && errorCache.contains(k);
    });
  }
  // This moves the error cache away, so it has to come after the scan above.
  Hot h = hotWithCache(std::move(dependencySet), std::move(conflicts), std::move(errorCache),
                       keepsErrors);
  // If the roots are equal one by one, the settings record is shared instead of copied, which also
  // lets operator== skip the settings when it compares the two states.
  DependencyPtrEq eq;
  bool sameRoots = rootDependencies.size() == cold_->rootDependencies.size();
  for (std::size_t i = 0; sameRoots && i < rootDependencies.size(); ++i)
    sameRoots = eq(rootDependencies[i], cold_->rootDependencies[i]);
  if (sameRoots) return std::make_shared<const Resolution>(Private{}, cold_, std::move(h));
  Fields f = *cold_;
  f.rootDependencies = std::move(rootDependencies);
  return std::make_shared<const Resolution>(Private{}, std::make_shared<const Fields>(std::move(f)),
                                            std::move(h));
}

Resolution::Hot Resolution::hotWithCache(DependencySet dependencySet,
                                         std::shared_ptr<const ConflictSet> conflicts,
                                         ErrorCache errorCache, bool keepsErrors) const {
  // The addresses stand for this state's set only.
  auto addresses = dependencySet.sameInstance(h_.dependencySet) ? h_.addresses : nullptr;
  // The project cache goes over unchanged, so its relocations do too. The children found by this
  // state are folded into the cache, while the shared memo is passed on by pointer. The brought
  // children come from this state's step sets if those were computed, and otherwise are the ones
  // it received. The addresses were chosen beforehand because dependencySet is moved from here.
  return Hot{std::move(dependencySet),
             std::move(conflicts),
             h_.projectCache0,
             std::move(errorCache),
             foldedMemo(),
             h_.memo,
             keepsErrors ? checkedSoFar() : nullptr,
             nullptr,
             stepSets_.computed() ? stepSets().brought : h_.brought,
             std::move(addresses),
             h_.relocations};
}

// Compares the fields of the record only. The memo, the records of look-ups and the relocations
// are left out, so two states that hold the same fields are equal whatever each has worked out
// since.
bool Resolution::operator==(const Resolution& o) const {
  if (this == &o) return true;
  const Fields& a = *cold_;
  const Fields& b = *o.cold_;
  // States that came from each other by steps often share the settings record, and the same
  // pointer settles all of those fields at once.
  const bool sameCold = cold_ == o.cold_;
  // The projects are compared by value only when their pointers differ.
  auto sameEntry = [](const ProjectCacheEntry& x, const ProjectCacheEntry& y) {
    return x.first == y.first && (x.second == y.second || *x.second == *y.second);
  };
  auto sameMessages = [](const ErrorMessages& x, const ErrorMessages& y) { return x == y; };
  // Lists of children shared by both caches are recognised by pointer before they are compared
  // element by element.
  auto sameChildren = [](const Children& x, const Children& y) {
    return x == y || sameDeps(*x, *y);
  };
  // Order counts here, as it does for the list of bomDependencies: the modules are compared by
  // value and the versions as text.
  auto sameBomVersions = [](const auto& x, const auto& y) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!(*x[i].first == *y[i].first) || x[i].second != y[i].second) return false;
    return true;
  };
  // The fields in their order, the settings shared by both states skipped.
  return (sameCold || sameDeps(a.rootDependencies, b.rootDependencies)) &&
         h_.dependencySet == o.h_.dependencySet &&
         (sameCold || sameConstraints(a.forceVersions0, b.forceVersions0)) &&
         h_.conflicts->sameMembers(*o.h_.conflicts) &&
         h_.projectCache0.equals(o.h_.projectCache0, sameEntry) &&
         h_.errorCache.equals(o.h_.errorCache, sameMessages) &&
         h_.finalDependenciesCache.equals(o.h_.finalDependenciesCache, sameChildren) &&
         (sameCold ||
          (a.filter == b.filter && a.reconciliation0 == b.reconciliation0 && a.osInfo == b.osInfo &&
           a.jdkVersion0 == b.jdkVersion0 && a.userActivations == b.userActivations &&
           a.mapDependencies == b.mapDependencies && a.extraProperties == b.extraProperties &&
           a.forceProperties == b.forceProperties &&
           a.defaultConfiguration == b.defaultConfiguration &&
           a.keepProvidedDependencies == b.keepProvidedDependencies &&
           a.forceDepMgmtVersions == b.forceDepMgmtVersions &&
           a.enableDependencyOverrides == b.enableDependencyOverrides &&
           sameDeps(a.bomDependencies, b.bomDependencies) &&
           sameBomVersions(a.bomModuleVersions, b.bomModuleVersions) && a.boms == b.boms &&
           a.defaultVariantAttributes == b.defaultVariantAttributes));
}

std::size_t Resolution::hashCode() const {
  // Fields are added in record order. Lists fold as 31 * x + h, so their order counts, while maps
  // and sets are summed, so that equal ones hash alike whatever their order of iteration. Hashes 2
  // and 3 give 31 * 2 + 3 = 65 as a list and 31 * 3 + 2 = 95 reversed, but 5 either way as a set.
  return hash_.get(monitor_, [this]() -> std::size_t {
    const Fields& f = *cold_;
    RecordHash h("Resolution");
    std::uint32_t x = 0;
    for (const auto& d : f.rootDependencies) x = 31u * x + depHash(d);
    h.add(x);
    h.add(static_cast<std::uint32_t>(h_.dependencySet.hashCode()));
    x = 0;
    // The hashes of key and value are joined by exclusive or before summing, which ties each
    // constraint to its module.
    for (const auto& [m, c] : f.forceVersions0)
      x += RecordHash::fold(m->hashCode()) ^ RecordHash::fold(c->hash());
    h.add(x);
    x = 0;
    for (const Dependency* d : h_.conflicts->members()) x += RecordHash::fold(d->hashCode());
    // members() leaves the null member out, so it is added separately.
    if (h_.conflicts->count(nullptr)) x += RecordHash::fold(DependencyPtrHash{}(nullptr));
    h.add(x);
    CacheKeyHash kh;
    // For the three caches only the keys are hashed, which avoids walking whole projects, messages
    // and children. States that differ only in cached values therefore get the same hash, and
    // operator== tells them apart.
    x = 0;
    h_.projectCache0.forEach(
        [&](const CacheKey& k, const ProjectCacheEntry&) { x += RecordHash::fold(kh(k)); });
    h.add(x);
    x = 0;
    h_.errorCache.forEach(
        [&](const CacheKey& k, const ErrorMessages&) { x += RecordHash::fold(kh(k)); });
    h.add(x);
    x = 0;
    h_.finalDependenciesCache.forEach(
        [&](const DependencyPtr& k, const Children&) { x += depHash(k); });
    h.add(x);
    // Functions hash by address, so the hash of a state with a filter, chooser or mapper is good
    // within one process only and must not be stored.
    auto fnHash = [](const void* p) { return RecordHash::fold(std::hash<const void*>{}(p)); };
    h.add(fnHash(f.filter.get())).add(fnHash(f.reconciliation0.get()));
    h.add(RecordHash::fold(f.osInfo.hashCode()));
    h.add(f.jdkVersion0 ? RecordHash::fold(f.jdkVersion0->hash()) : 0u);
    x = 0;
    // Absent activations and an empty map both leave x at 0: the same hash, though operator==
    // finds them different.
    if (f.userActivations)
      for (const auto& [k, v] : *f.userActivations)
        x += RecordHash::fold(std::hash<std::string>{}(k)) ^ RecordHash::of(v);
    h.add(x);
    h.add(fnHash(f.mapDependencies.get()));
    x = 0;
    // A list of pairs, in which order and repeated names matter, so it folds like the other lists;
    // forceProperties below is a map and is summed.
    for (const auto& [k, v] : f.extraProperties)
      x = 31u * x + (RecordHash::fold(std::hash<std::string>{}(k)) ^
                     RecordHash::fold(std::hash<std::string>{}(v)));
    h.add(x);
    x = 0;
    for (const auto& [k, v] : f.forceProperties)
      x += RecordHash::fold(std::hash<std::string>{}(k)) ^
           RecordHash::fold(std::hash<std::string>{}(v));
    h.add(x);
    h.add(RecordHash::fold(f.defaultConfiguration.hashCode()));
    h.add(RecordHash::of(f.keepProvidedDependencies))
        .add(RecordHash::of(f.forceDepMgmtVersions))
        .add(RecordHash::of(f.enableDependencyOverrides));
    x = 0;
    for (const auto& d : f.bomDependencies) x = 31u * x + depHash(d);
    h.add(x);
    x = 0;
    for (const auto& [m, v] : f.bomModuleVersions)
      x = 31u * x +
          (RecordHash::fold(m->hashCode()) ^ RecordHash::fold(std::hash<std::string>{}(v)));
    h.add(x);
    x = 0;
    for (const auto& b : f.boms) x = 31u * x + RecordHash::fold(b.hashCode());
    h.add(x);
    h.add(RecordHash::fold(f.defaultVariantAttributes.hashCode()));
    return h.result();
  });
}

// Gives a copy of the field, numbered as in kFieldNames. Whoever unpacks the std::any has to ask
// for the exact field type.
std::any Resolution::productElement(int n) const {
  const Fields& f = *cold_;
  switch (n) {
    case 0:
      return f.rootDependencies;
    case 1:
      return h_.dependencySet;
    case 2:
      return f.forceVersions0;
    case 3:
      // Handed out as the hash table rather than as a ConflictSet, so this may be the call that
      // builds it.
      return h_.conflicts->table();
    case 4:
      return h_.projectCache0;
    case 5:
      return h_.errorCache;
    case 6:
      // The cache as this state received it: children found since are in memo_ and appear only
      // through foldedMemo.
      return h_.finalDependenciesCache;
    case 7:
      return f.filter;
    case 8:
      return f.reconciliation0;
    case 9:
      return f.osInfo;
    case 10:
      return f.jdkVersion0;
    case 11:
      return f.userActivations;
    case 12:
      return f.mapDependencies;
    case 13:
      return f.extraProperties;
    case 14:
      return f.forceProperties;
    case 15:
      return f.defaultConfiguration;
    case 16:
      return f.keepProvidedDependencies;
    case 17:
      return f.forceDepMgmtVersions;
    case 18:
      return f.enableDependencyOverrides;
    case 19:
      return f.bomDependencies;
    case 20:
      return f.bomModuleVersions;
    case 21:
      return f.boms;
    case 22:
      return f.defaultVariantAttributes;
    default:
      throw IndexOutOfBounds(n);
  }
}

std::string_view Resolution::productElementName(int n) {
  // The check comes before the array access, which has no bounds check of its own.
  if (n < 0 || n >= productArity()) throw IndexOutOfBounds(n);
  return kFieldNames[n];
}

std::string Resolution::toString() const {
  // Works on a full copy of the record, so the step fields and the settings can be read from one
  // place; the conflicts are in it as a table.
  const Fields f = fields();
  std::vector<std::string> parts;
  // One part for each of the 23 fields, pushed in the order of kFieldNames.
  parts.reserve(23);
  parts.push_back(showSeq("List", f.rootDependencies));
  parts.push_back(f.dependencySet.toString());
  parts.push_back(constraintsText(f.forceVersions0));
  parts.push_back(showSeq("Set", f.conflicts));
  parts.push_back(mapText(f.projectCache0, [](const CacheKey& k, const ProjectCacheEntry& e) {
    return showKey(k) + " -> (" + sourceText(e.first) + "," + show(e.second) + ")";
  }));
  parts.push_back(mapText(f.errorCache, [](const CacheKey& k, const ErrorMessages& e) {
    return showKey(k) + " -> " + showSeq("List", e);
  }));
  parts.push_back(mapText(f.finalDependenciesCache, [](const DependencyPtr& k, const Children& c) {
    return k->toString() + " -> " + showSeq("List", *c);
  }));
  parts.push_back(functionText(f.filter != nullptr));
  parts.push_back(functionText(f.reconciliation0 != nullptr));
  parts.push_back(f.osInfo.toString());
  parts.push_back(show(f.jdkVersion0));
  parts.push_back(show(f.userActivations));
  parts.push_back(functionText(f.mapDependencies != nullptr));
  parts.push_back(show(f.extraProperties));
  parts.push_back(show(f.forceProperties));
  parts.push_back(f.defaultConfiguration.toString());
  parts.push_back(show(f.keepProvidedDependencies));
  parts.push_back(show(f.forceDepMgmtVersions));
  parts.push_back(show(f.enableDependencyOverrides));
  parts.push_back(showSeq("List", f.bomDependencies));
  // Each pair is turned into text first, since the module is to show through its repr, and showSeq
  // then only has to join strings.
  std::vector<std::string> bomVersions;
  for (const auto& [m, v] : f.bomModuleVersions)
    bomVersions.push_back("(" + m->repr() + "," + v + ")");
  parts.push_back(showSeq("List", bomVersions));
  parts.push_back(showSeq("List", f.boms));
  parts.push_back(f.defaultVariantAttributes.toString());
  std::string out = "Resolution(";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out + ")";
}

}  // namespace quarry::core
