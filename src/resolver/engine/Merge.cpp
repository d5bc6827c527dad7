// Merging the wanted versions of each module into one.
#include <algorithm>
#include <functional>

#include "resolver/engine/Merge.h"
#include "resolver/engine/Relocations.h"
#include "resolver/engine/Resolution.h"
#include "resolver/engine/detail/MergeStep.h"
#include "resolver/engine/detail/ScratchLease.h"
#include "resolver/engine/detail/SharedMemo.h"

namespace quarry::core {

using rules::DependencyRange;
using rules::MergeResult;
using version::ConstraintReconciliation;
using version::VersionConstraintPtr;
using NextDependencies = Resolution::NextDependencies;

namespace {

// The dependency with the constraint; the interning factory gives back the dependency itself
// for an equal constraint, so that case needs no new record.
DependencyPtr withConstraint(const DependencyPtr& d, const VersionConstraintPtr& c) {
  if (d->versionConstraint() == c || *d->versionConstraint() == *c) return d;
  return d->withVersionConstraint(c);
}

const VersionConstraintPtr* forcedFor(const Module& m, const ModuleConstraints& forced) {
  if (forced.empty()) return nullptr;
  auto find = [&](const ModulePtr& key) -> const VersionConstraintPtr* {
    auto it = forced.find(key);
    return it == forced.end() ? nullptr : &it->second;
  };
  if (auto* c = find(ModulePtr(ModulePtr(), &m))) return c;
  if (auto* c = find(Module::apply(Exclusions::allOrganizations(), m.name(), m.attributes())))
    return c;
  return find(Module::apply(m.organization(), Exclusions::allNames(), m.attributes()));
}

// The low half of a module's hash, which the merge records keep for each group: equal modules
// have equal halves, and the few modules that share one with another are told apart by value.
std::uint32_t shortHash(const Module& m) noexcept {
  return static_cast<std::uint32_t>(m.hashCode());
}

// Group numbers by module value, for the modules met under an address not seen yet: open
// addressing over the modules' short hashes, so that a merge allocates no node per module.
class ModuleIndex {
 public:
  explicit ModuleIndex(std::size_t expected) : slots_(detail::addresses::capacityFor(expected)) {}

  // The group of a module of short hash h that same(group) accepts, if any.
  template <class Same>
  std::optional<std::uint32_t> find(std::uint32_t h, Same&& same) const {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = spread(h) & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (!s.used) return std::nullopt;
      if (s.hash == h && same(s.group)) return s.group;
    }
  }

  // The group of a module equal to m (same(group) tells), else fresh, recorded for m.
  template <class Same>
  std::uint32_t findOrAdd(const Module& m, std::uint32_t fresh, Same&& same) {
    const std::uint32_t h = shortHash(m);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = spread(h) & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (!s.used) {
        s = Slot{h, fresh, true};
        if (++size_ * 2 > slots_.size()) grow();
        return fresh;
      }
      if (s.hash == h && same(s.group)) return s.group;
    }
  }

 private:
  static std::size_t spread(std::uint32_t h) noexcept {
    return detail::addresses::mix(static_cast<std::uint64_t>(h));
  }
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t group = 0;
    bool used = false;
  };
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (!s.used) continue;
      std::size_t i = spread(s.hash) & mask;
      while (slots_[i].used) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// Where a dependency stands in the input of a merge: its list (0 for the roots) and its place
// in that list.
struct Place {
  std::uint32_t list;
  std::uint32_t offset;
  bool operator<(const Place& o) const {
    return list != o.list ? list < o.list : offset < o.offset;
  }
};

// One module's merge: the dependencies of the group, in input order, give the dependencies
// appended to out.merged, or to out.conflicting when their constraints cannot be reconciled.
class GroupMerge {
 public:
  GroupMerge(const ReconciliationChooser& reconciliation, detail::SharedMemo* memo,
             const rules::SameModuleRelocations* relocations)
      : reconciliation_(reconciliation), memo_(memo), relocations_(relocations) {}

  DependencyPtr rewrite(const DependencyPtr& d, const VersionConstraintPtr& c) const {
    if (!memo_ || d->versionConstraint() == c || *d->versionConstraint() == *c)
      return withConstraint(d, c);
    return memo_->rewritten(d, c, [&] { return withConstraint(d, c); });
  }

  // at(k) is the k-th dependency of the group. Whether the group conflicts.
  template <class At>
  bool merge(const ModulePtr& module, std::size_t count, At&& at,
             const VersionConstraintPtr* forced, const std::vector<VersionConstraintPtr>* extra,
             MergeResult& out) {
    if (forced) {
      for (std::size_t k = 0; k < count; ++k) out.merged.push_back(rewrite(at(k), *forced));
      retained_ = out.retained.add(module, *forced);
      return false;
    }
    // A relocated version of the module stands for its target from the start, so that it
    // never wins over it.
    const bool relocated = relocations_ && relocations_->relocates(*module);
    auto standing = [&](const VersionConstraintPtr* c) {
      if (relocated)
        if (const VersionConstraintPtr* to = relocations_->standsFor(*module, **c)) return to;
      return c;
    };
    if (count == 1 && !extra) {
      const DependencyPtr& only = at(0);
      const VersionConstraintPtr* c = standing(&only->versionConstraint());
      out.merged.push_back(c == &only->versionConstraint() ? only : rewrite(only, *c));
      retained_ = out.retained.add(module, *c);
      return false;
    }
    constraints_.clear();
    for (std::size_t k = 0; k < count; ++k) addConstraint(standing(&at(k)->versionConstraint()));
    if (extra)
      for (const auto& c : *extra) addConstraint(standing(&c));
    // One constraint alone is its own reconciliation; met twice, it is reconciled with itself.
    if (constraints_.size() == 1 && count + (extra ? extra->size() : 0) > 1)
      constraints_.push_back(constraints_.front());
    const ConstraintReconciliation& strategy =
        reconciliation_ ? (*reconciliation_)(*module) : ConstraintReconciliation::Default;
    auto reconcile = [&](const std::vector<VersionConstraintPtr>& inputs) {
      return strategy.reconcile(inputs);
    };
    std::optional<VersionConstraintPtr> r;
    if (memo_) {
      r = memo_->reconciled(module, constraints_, reconcile);
    } else {
      r = reconcile(detail::SharedMemo::listOf(constraints_));
    }
    if (!r) {
      for (std::size_t k = 0; k < count; ++k) out.conflicting.push_back(at(k));
      return true;
    }
    // A dependency brought by several parents is met several times: rewrite it once.
    const Dependency* previous = nullptr;
    for (std::size_t k = 0; k < count; ++k) {
      const DependencyPtr& d = at(k);
      if (d.get() == previous) {
        out.merged.push_back(out.merged.back());
        continue;
      }
      previous = d.get();
      out.merged.push_back(rewrite(d, *r));
    }
    retained_ = out.retained.add(module, std::move(*r));
    return false;
  }
  // The place in out.retained of the last group that did not conflict.
  std::uint32_t retained() const { return static_cast<std::uint32_t>(retained_); }

 private:
  // Reconciling folds the constraints' bounds, preferred and latest versions in order, keeping
  // the first of equals, so a constraint met again changes nothing: it is left out. The
  // memo then finds a group that gained members bringing constraints it had already.
  // The constraints are borrowed: each points at the handle its member (or the extra list, or
  // the relocations) holds, and these outlive the merge.
  void addConstraint(const VersionConstraintPtr* c) {
    constexpr std::size_t scan = 16;
    const auto* raw = c->get();
    if (constraints_.size() < scan) {
      for (const auto* k : constraints_)
        if (k->get() == raw) return;
      constraints_.push_back(c);
      if (constraints_.size() == scan) {
        seen_ = detail::PointerSet(2 * scan);
        for (const auto* k : constraints_) seen_.insert(k->get());
      }
      return;
    }
    if (seen_.insert(raw)) constraints_.push_back(c);
  }

  const ReconciliationChooser& reconciliation_;
  detail::SharedMemo* memo_;
  const rules::SameModuleRelocations* relocations_;  // none without relocated versions
  std::vector<const VersionConstraintPtr*> constraints_;
  detail::PointerSet seen_;  // constraints_, once it is long
  std::size_t retained_ = 0;
};

}  // namespace

// What a merge of a state's dependencies leaves for the next one: its input, its groups with
// the places of their members, and its result. The next merge takes over every group whose
// members all come from lists it shares with this one, and merges only the others. Kept only
// for merges without forced versions or global override constraints, whose groups depend on
// their own members alone. A group keeps its module's address; it finds its module and
// constraint by its place in the result when it did not conflict, and its members by their
// places otherwise, all of which the record keeps alive.
struct detail::MergeRecord {
  std::vector<DependencyPtr> roots;
  // The lists of children, from 1 on (0 stands for the roots); they keep every member alive.
  std::vector<Children> lists;
  PointerIndex listIndex;
  struct Group {
    // The module, by address: the next merge matches the modules whose groups change without
    // an index of the groups, and takes a group over without reading its members.
    const Module* address;
    // The module's short hash, kept here so that the next merge finds equal modules under
    // other addresses without reading every group's module.
    std::uint32_t hash;
    std::uint32_t placesBegin, placesEnd;  // in places
    std::uint32_t outBegin, outEnd;        // in the result's merged or conflicting
    // The place in the result's retained, when not conflicting. The records are written whole
    // at every merge and read at the next: four words each.
    std::uint32_t retained : 31;
    std::uint32_t conflicting : 1;
  };
  static_assert(sizeof(Group) == 32);
  std::vector<Group> groups;
  std::vector<Place> places;
  std::shared_ptr<const NextDependencies> result;
  // The relocated versions its groups were merged with: a merge with others, which a new
  // descriptor in the cache brings, merges every group anew.
  std::shared_ptr<const rules::SameModuleRelocations> relocations;
};

namespace {

using Record = detail::MergeRecord;

const DependencyPtr& memberAt(const Record& r, const Place& p) {
  return p.list == 0 ? r.roots[p.offset] : (*r.lists[p.list - 1])[p.offset];
}

// A group of the input of a merge from a record, with its members' places.
struct NewGroup {
  const ModulePtr* module;  // a member's; none for a group taken over as it was
  std::uint32_t hash;       // the module's short hash
  int base;                 // the record's group it takes over, or -1
  std::uint32_t placesBegin, placesEnd;
};

// What a merge from a record builds on the way and drops: reused by the next merge on the
// thread. The places, groups and results it hands on are its own.
struct FromRecordTables {
  std::vector<std::uint32_t> nowAt, arrived, fresh, arrivalsAt, next, keptAt;
  std::vector<std::uint8_t> changedBase, done, matched;
  std::vector<const ModulePtr*> changed;
  std::vector<std::pair<std::uint32_t, Place>> arrivedMembers;
  std::vector<const Dependency*> row;
  std::vector<const void*> arrivedLists;
  std::vector<Place> arrivals, staying;
  std::vector<NewGroup> remade;
  detail::PointerIndex changedIndex;
};

// mergeRanges, leaving in *record (when given) what a later merge can start from, or none.
MergeResult mergeAll(const std::vector<DependencyRange>& ranges,
                     const ModuleConstraints& forceVersions,
                     const ReconciliationChooser& reconciliation, detail::SharedMemo* memo,
                     std::shared_ptr<detail::MergeRecord>* record,
                     const rules::SameModuleRelocations* relocations);
std::shared_ptr<const NextDependencies> mergeFrom(const Record& base,
                                                  const std::vector<DependencyPtr>& roots,
                                                  const std::vector<Children>& lists,
                                                  const ReconciliationChooser& reconciliation,
                                                  detail::SharedMemo& memo);

}  // namespace

MergeResult rules::merge0(const std::vector<DependencyPtr>& dependencies,
                          const ModuleConstraints& forceVersions,
                          const ReconciliationChooser& reconciliation, bool /*preserveOrder*/,
                          const SameModuleRelocations* relocations) {
  return mergeRanges({DependencyRange{dependencies.data(), dependencies.size()}}, forceVersions,
                     reconciliation, nullptr, relocations);
}

MergeResult rules::mergeRanges(const std::vector<DependencyRange>& ranges,
                               const ModuleConstraints& forceVersions,
                               const ReconciliationChooser& reconciliation,
                               detail::SharedMemo* memo, const SameModuleRelocations* relocations) {
  return mergeAll(ranges, forceVersions, reconciliation, memo, nullptr, relocations);
}

namespace {

MergeResult mergeAll(const std::vector<DependencyRange>& ranges,
                     const ModuleConstraints& forceVersions,
                     const ReconciliationChooser& reconciliation, detail::SharedMemo* memo,
                     std::shared_ptr<detail::MergeRecord>* record,
                     const rules::SameModuleRelocations* relocations) {
  // Whether this merge's groups can be recorded for a later one, as far as is known.
  bool recordable = record != nullptr;
  const bool recording = recordable;
  std::vector<const DependencyPtr*> deps;
  std::vector<Place> placeOf;
  {
    std::size_t total = 0;
    for (const auto& r : ranges) total += r.size;
    deps.reserve(total);
    if (recording) placeOf.reserve(total);
    for (std::size_t l = 0; l < ranges.size(); ++l) {
      const auto& r = ranges[l];
      for (std::size_t i = 0; i < r.size; ++i) {
        deps.push_back(&r.data[i]);
        if (recording)
          placeOf.push_back(Place{static_cast<std::uint32_t>(l), static_cast<std::uint32_t>(i)});
      }
    }
  }

  // Global override constraints, per placeholder module, in encounter order.
  std::unordered_map<ModulePtr, std::vector<VersionConstraintPtr>, ValueHash<Module>,
                     ValueEq<Module>>
      overrideConstraints;
  // Groups by module, in the order of each module's first appearance: a fixed order serves
  // both callers, the one that asks for it and the one that leaves it free. Modules are
  // interned, so one address stands for each module; equal modules met under another
  // address still join the same group.
  std::vector<std::uint32_t> groupOf(deps.size());
  std::vector<const ModulePtr*> modules;
  std::vector<std::uint32_t> counts;
  {
    // Most modules are brought by several parents: sized for fewer modules than dependencies,
    // the indexes grow when there are more.
    detail::PointerIndex byAddress(deps.size() / 4 + 16);
    ModuleIndex byValue(deps.size() / 4 + 16);
    // Siblings mostly carry the very table their parent hands down: one without global
    // entries is looked at once for a run of them.
    const Overrides* noGlobals = nullptr;
    for (std::size_t i = 0; i < deps.size(); ++i) {
      const Dependency& dep = **deps[i];
      const Overrides& table = dep.overridesMap();
      if (!noGlobals || !table.sameInstance(*noGlobals)) {
        const Overrides& global = table.global();
        if (global.size() == 0) {
          noGlobals = &table;
        } else {
          global.forEach([&](const DependencyManagement::Key& key,
                             const DependencyManagement::Values& values) {
            overrideConstraints[key.fakeModule()].push_back(values.versionConstraint);
          });
        }
      }
      const ModulePtr& m = dep.module();
      std::uint32_t g;
      if (const std::uint32_t* known = byAddress.find(m.get())) {
        g = *known;
      } else {
        g = byValue.findOrAdd(*m, static_cast<std::uint32_t>(modules.size()),
                              [&](std::uint32_t known) { return **modules[known] == *m; });
        if (g == modules.size()) {
          modules.push_back(&m);
          counts.push_back(0);
        } else {
          // One module under two addresses: a later merge that groups by address could not
          // take this merge's groups over.
          recordable = false;
        }
        byAddress.add(m.get(), g);
      }
      groupOf[i] = g;
      ++counts[g];
    }
  }
  if (!forceVersions.empty() || !overrideConstraints.empty()) recordable = false;
  // The dependencies grouped, each group in input order.
  std::vector<std::size_t> offsets(modules.size() + 1, 0);
  for (std::size_t g = 0; g < modules.size(); ++g) offsets[g + 1] = offsets[g] + counts[g];
  std::vector<std::uint32_t> grouped(deps.size());
  {
    std::vector<std::size_t> next(offsets.begin(), offsets.end() - 1);
    for (std::size_t i = 0; i < deps.size(); ++i)
      grouped[next[groupOf[i]]++] = static_cast<std::uint32_t>(i);
  }

  MergeResult out;
  out.merged.reserve(deps.size());
  out.retained.reserve(modules.size());
  GroupMerge merger(reconciliation, memo, relocations);
  std::shared_ptr<Record> kept = recordable ? std::make_shared<Record>() : nullptr;
  Record* rec = kept.get();
  if (rec) {
    rec->groups.reserve(modules.size());
    rec->places.reserve(deps.size());
  }
  for (std::size_t g = 0; g < modules.size(); ++g) {
    const ModulePtr& module = *modules[g];
    const std::uint32_t* first = grouped.data() + offsets[g];
    const std::size_t count = offsets[g + 1] - offsets[g];
    const VersionConstraintPtr* forced = forcedFor(*module, forceVersions);
    const std::vector<VersionConstraintPtr>* extra = nullptr;
    if (!forced && !overrideConstraints.empty()) {
      auto it = overrideConstraints.find(module);
      if (it != overrideConstraints.end()) extra = &it->second;
    }
    const std::size_t mergedBefore = out.merged.size();
    const std::size_t conflictingBefore = out.conflicting.size();
    bool conflicting = merger.merge(
        module, count, [&](std::size_t k) -> const DependencyPtr& { return *deps[first[k]]; },
        forced, extra, out);
    if (rec) {
      Record::Group group{
          module.get(),
          shortHash(*module),
          static_cast<std::uint32_t>(rec->places.size()),
          0,
          static_cast<std::uint32_t>(conflicting ? conflictingBefore : mergedBefore),
          static_cast<std::uint32_t>(conflicting ? out.conflicting.size() : out.merged.size()),
          conflicting ? 0 : merger.retained(),
          conflicting};
      for (std::size_t k = 0; k < count; ++k) rec->places.push_back(placeOf[first[k]]);
      group.placesEnd = static_cast<std::uint32_t>(rec->places.size());
      rec->groups.push_back(group);
    }
  }
  if (record) *record = std::move(kept);
  return out;
}

}  // namespace

std::shared_ptr<const NextDependencies> detail::mergeStep(
    const std::vector<DependencyPtr>& roots, const std::vector<Children>& lists,
    const ModuleConstraints& forceVersions, const ReconciliationChooser& reconciliation,
    detail::SharedMemo* memo,
    const std::shared_ptr<const rules::SameModuleRelocations>& relocations) {
  std::shared_ptr<const Record> base =
      memo && forceVersions.empty() ? memo->latestMerge() : nullptr;
  if (base && base->relocations == relocations) {
    if (auto r = mergeFrom(*base, roots, lists, reconciliation, *memo)) return r;
  }
  std::vector<DependencyRange> ranges;
  ranges.reserve(lists.size() + 1);
  ranges.push_back(DependencyRange{roots.data(), roots.size()});
  for (const auto& list : lists) ranges.push_back(DependencyRange{list->data(), list->size()});
  std::shared_ptr<Record> record;
  MergeResult r = mergeAll(ranges, forceVersions, reconciliation, memo, memo ? &record : nullptr,
                           relocations.get());
  auto result = std::make_shared<const NextDependencies>(
      NextDependencies{std::move(r.conflicting), std::move(r.merged), std::move(r.retained)});
  if (record) {
    Record& rec = *record;
    rec.roots = roots;
    rec.lists = lists;
    rec.listIndex = detail::PointerIndex(lists.size());
    for (std::size_t i = 0; i < lists.size(); ++i) {
      if (rec.listIndex.find(lists[i].get())) {
        // A list met twice: its places would be ambiguous for the next merge.
        record.reset();
        break;
      }
      rec.listIndex.add(lists[i].get(), static_cast<std::uint32_t>(i + 1));
    }
  }
  if (record) {
    record->result = result;
    record->relocations = relocations;
    memo->setLatestMerge(std::move(record));
  }
  return result;
}

namespace {

// Whether the roots are the record's, dependency by dependency.
bool sameRoots(const Record& base, const std::vector<DependencyPtr>& roots) {
  if (roots.size() != base.roots.size()) return false;
  for (std::size_t i = 0; i < roots.size(); ++i)
    if (roots[i].get() != base.roots[i].get()) return false;
  return true;
}

// One merge from a record (see mergeFrom), in the steps its members take in turn; the tables
// they hand each other are the thread's, leased for the merge.
class RecordMerge {
 public:
  RecordMerge(const Record& base, const std::vector<DependencyPtr>& roots,
              const std::vector<Children>& lists, const ReconciliationChooser& reconciliation,
              detail::SharedMemo& memo)
      : base_(base),
        roots_(roots),
        lists_(lists),
        reconciliation_(reconciliation),
        memo_(memo),
        n_(static_cast<std::uint32_t>(lists.size())) {}

  std::shared_ptr<const NextDependencies> run() {
    if (!matchLists()) return nullptr;
    // The same lists in the same order: the same merge. A step that only adds dependencies
    // whose descriptors are still to be fetched, which bring no children yet, meets this.
    if (t_->arrived.empty() && n_ == base_.lists.size()) return base_.result;
    if (!readArrivals()) return nullptr;
    findChangedGroups();
    groupArrivals();
    if (!oneAddressPerModule()) return nullptr;
    placeGroups();
    orderRemade();
    return mergeGroups();
  }

 private:
  // The lists of the new input that the record has, in the same order, and where they are now
  // (nowAt), and the lists that arrived; false when a list is met twice.
  bool matchLists() {
    const Record& base = base_;
    const auto& lists = lists_;
    auto& t = t_;
    const std::uint32_t n = n_;
    auto& nowAt = t->nowAt;  // 0: left
    nowAt.assign(base.lists.size() + 1, 0);
    auto& arrived = t->arrived;  // new list numbers, from 1
    arrived.clear();
    const auto had = static_cast<std::uint32_t>(base.lists.size());
    std::uint32_t last = 0;
    // A list met twice is met the second time as one that arrived, since the record's lists
    // are matched in increasing order: only those need looking at, once all are known.
    for (std::uint32_t j = 1; j <= n; ++j) {
      const auto* list = lists[j - 1].get();
      // Mostly the record's next list.
      if (last < had && base.lists[last].get() == list) {
        nowAt[++last] = j;
        continue;
      }
      const std::uint32_t* i = base.listIndex.find(list);
      if (i && *i > last) {
        nowAt[*i] = j;
        last = *i;
        continue;
      }
      if (i && nowAt[*i]) return false;
      arrived.push_back(j);
    }
    // The arrived lists are few and their number is not known ahead: sorted, a list that
    // arrived twice sits next to itself, with no table to grow.
    auto& arrivedLists = t->arrivedLists;
    arrivedLists.clear();
    for (std::uint32_t j : arrived) arrivedLists.push_back(lists[j - 1].get());
    std::sort(arrivedLists.begin(), arrivedLists.end(), std::less<const void*>());
    return std::adjacent_find(arrivedLists.begin(), arrivedLists.end()) == arrivedLists.end();
  }

  // The modules whose groups change: those with a member in a list that left or arrived.
  // Members of arrived lists are collected by module, in input order; false when one of them
  // carries global override constraints.
  bool readArrivals() {
    const Record& base = base_;
    const auto& lists = lists_;
    auto& t = t_;
    const auto& arrived = t->arrived;
    detail::PointerIndex& changedIndex = t->changedIndex;
    auto& changed = t->changed;
    changed.clear();
    // Those of changed that the record has no group for (under their address), found once the
    // arrived members are read.
    auto& fresh = t->fresh;
    fresh.clear();
    // The arrived members as (changed module, place), in input order; grouped further down.
    auto& arrivedMembers = t->arrivedMembers;
    arrivedMembers.clear();
    auto& changedBase = t->changedBase;
    changedBase.assign(base.groups.size(), 0);
    auto changedGroup = [&](const ModulePtr& m) -> std::uint32_t {
      if (const std::uint32_t* k = changedIndex.find(m.get())) return *k;
      const auto k = static_cast<std::uint32_t>(changed.size());
      changedIndex.add(m.get(), k);
      changed.push_back(&m);
      return k;
    };
    // The members lie apart in memory and are read here for the first time in the merge; lists
    // are short, so the members of all of them are put in one row first, and read with the
    // next few fetched ahead.
    constexpr std::size_t ahead = 8;
    auto& row = t->row;
    row.clear();
    {
      std::size_t total = 0;
      for (std::uint32_t j : arrived) total += lists[j - 1]->size();
      row.reserve(total);
      arrivedMembers.reserve(total);
      // The table is written whole. Each arrived member brings one changed module at most, and
      // most changed modules have a group in the record: fewer than both, mostly; the few
      // modules new to the merge past that make it grow.
      changedIndex.reset(std::min(total, base.groups.size() + 16));
    }
    for (std::uint32_t j : arrived) {
      const auto& list = *lists[j - 1];
      for (std::uint32_t o = 0; o < list.size(); ++o) {
        arrivedMembers.emplace_back(0, Place{j, o});
        row.push_back(list[o].get());
      }
    }
    const Overrides* noGlobals = nullptr;
    for (std::size_t k = 0; k < row.size(); ++k) {
      if (k + ahead < row.size()) {
        __builtin_prefetch(&row[k + ahead]->module());
        __builtin_prefetch(&row[k + ahead]->overridesMap());
      }
      const Dependency& dep = *row[k];
      const Overrides& table = dep.overridesMap();
      if (!noGlobals || !table.sameInstance(*noGlobals)) {
        if (table.global().size() != 0) return false;
        noGlobals = &table;
      }
      arrivedMembers[k].first = changedGroup(dep.module());
    }
    return true;
  }

  // The record's groups of the changed modules, by the addresses the groups keep; the groups
  // with a member in a list that left are found as their places are walked, in placeGroups.
  void findChangedGroups() {
    const Record& base = base_;
    auto& t = t_;
    const auto& changed = t->changed;
    const detail::PointerIndex& changedIndex = t->changedIndex;
    auto& changedBase = t->changedBase;
    auto& matched = t->matched;
    matched.assign(changed.size(), 0);
    if (!changed.empty()) {
      for (std::size_t g = 0; g < base.groups.size(); ++g) {
        if (const std::uint32_t* k = changedIndex.find(base.groups[g].address)) {
          changedBase[g] = 1;
          matched[*k] = 1;
        }
      }
    }
    auto& fresh = t->fresh;
    for (std::uint32_t k = 0; k < changed.size(); ++k)
      if (!matched[k]) fresh.push_back(k);
  }

  // The arrived members by changed module, each module's in input order.
  void groupArrivals() {
    auto& t = t_;
    const auto& changed = t->changed;
    const auto& arrivedMembers = t->arrivedMembers;
    auto& arrivalsAt = t->arrivalsAt;
    arrivalsAt.assign(changed.size() + 1, 0);
    for (const auto& [k, p] : arrivedMembers) ++arrivalsAt[k + 1];
    for (std::size_t k = 0; k < changed.size(); ++k) arrivalsAt[k + 1] += arrivalsAt[k];
    auto& arrivals = t->arrivals;
    arrivals.resize(arrivedMembers.size());
    auto& next = t->next;
    next.assign(arrivalsAt.begin(), arrivalsAt.end() - 1);
    for (const auto& [k, p] : arrivedMembers) arrivals[next[k]++] = p;
  }
  // Equal modules under two addresses (among the arrived ones the record has no group for, or
  // one of those and a group's) make the merge unfit.
  bool oneAddressPerModule() const {
    const Record& base = base_;
    const auto& changed = t_->changed;
    const auto& fresh = t_->fresh;
    if (fresh.empty()) return true;
    ModuleIndex byValue(fresh.size());
    for (std::uint32_t k : fresh) {
      const Module& m = **changed[k];
      if (byValue.findOrAdd(m, k, [&](std::uint32_t other) { return **changed[other] == m; }) != k)
        return false;
    }
    for (const auto& group : base.groups)
      if (byValue.find(group.hash, [&](std::uint32_t k) { return **changed[k] == *group.address; }))
        return false;
    return true;
  }

  // Every group of the new input with its members' places: the record's unchanged groups in
  // their order, then the changed ones, each merged from its remaining and arrived members.
  // An unchanged group is the record's but for where its places now start: that alone is
  // kept, by the record's group, and the rest read from the record when the groups are taken
  // in order, which makes no copy of the groups.
  void placeGroups() {
    const Record& base = base_;
    auto& t = t_;
    const auto& nowAt = t->nowAt;
    const auto& changed = t->changed;
    const detail::PointerIndex& changedIndex = t->changedIndex;
    auto& changedBase = t->changedBase;
    auto& places = places_;
    places.reserve(base.places.size() + t->arrivals.size());
    auto& keptAt = t->keptAt;
    keptAt.resize(base.groups.size());
    std::size_t keptCount = 0;
    auto& remade = t->remade;
    remade.clear();
    auto& done = t->done;
    done.assign(changed.size(), 0);
    const auto& arrivals = t->arrivals;
    const auto& arrivalsAt = t->arrivalsAt;
    auto arrivalsOf = [&](std::size_t k) {
      return std::make_pair(arrivals.begin() + arrivalsAt[k], arrivals.begin() + arrivalsAt[k + 1]);
    };
    auto moved = [&](const Place& p) { return Place{p.list == 0 ? 0 : nowAt[p.list], p.offset}; };
    // The member of the new input at a place.
    const auto& roots = roots_;
    const auto& lists = lists_;
    auto member = [&](const Place& p) -> const Dependency* {
      return p.list == 0 ? roots[p.offset].get() : (*lists[p.list - 1])[p.offset].get();
    };
    for (std::size_t g = 0; g < base.groups.size(); ++g) {
      const auto& group = base.groups[g];
      const auto b = static_cast<std::uint32_t>(places.size());
      // A group none of whose members arrived changes still when one of them was in a list
      // that left.
      bool kept = !changedBase[g];
      for (std::uint32_t p = group.placesBegin; kept && p < group.placesEnd; ++p) {
        const Place& old = base.places[p];
        kept = old.list == 0 || nowAt[old.list];
      }
      if (kept) {
        for (std::uint32_t p = group.placesBegin; p < group.placesEnd; ++p)
          places.push_back(moved(base.places[p]));
        keptAt[g] = b;
        ++keptCount;
        continue;
      }
      changedBase[g] = 1;
      // The members that stay and those that arrived, in input order.
      auto& staying = t->staying;
      staying.clear();
      for (std::uint32_t p = group.placesBegin; p < group.placesEnd; ++p) {
        const Place& old = base.places[p];
        if (old.list == 0 || nowAt[old.list]) staying.push_back(moved(old));
      }
      if (const std::uint32_t* k = changedIndex.find(group.address)) {
        auto [from, to] = arrivalsOf(*k);
        std::merge(staying.begin(), staying.end(), from, to, std::back_inserter(places));
        done[*k] = 1;
      } else {
        places.insert(places.end(), staying.begin(), staying.end());
      }
      if (places.size() == b) continue;
      // The module is borrowed from a member that is still there. A group whose members are
      // the very ones it had, in the same order, merges to what it did: a dependency that moved
      // from a list that left to one that arrived, as when a parent changes version but not
      // children.
      const ModulePtr& module = member(places[b])->module();
      bool same = places.size() - b == group.placesEnd - group.placesBegin;
      for (std::uint32_t k = 0; same && b + k < places.size(); ++k)
        same = member(places[b + k]) == memberAt(base, base.places[group.placesBegin + k]).get();
      remade.push_back(NewGroup{&module, group.hash, same ? static_cast<int>(g) : -1, b,
                                static_cast<std::uint32_t>(places.size())});
    }
    for (std::size_t k = 0; k < changed.size(); ++k) {
      if (done[k]) continue;
      const auto b = static_cast<std::uint32_t>(places.size());
      auto [from, to] = arrivalsOf(k);
      places.insert(places.end(), from, to);
      remade.push_back(NewGroup{changed[k], shortHash(**changed[k]), -1, b,
                                static_cast<std::uint32_t>(places.size())});
    }
    keptCount_ = keptCount;
  }

  // The kept groups are in the order of their first members already; the remade ones are
  // sorted so, and the two sequences merged as they are walked.
  bool before(const NewGroup& a, const NewGroup& b) const {
    return places_[a.placesBegin] < places_[b.placesBegin];
  }
  void orderRemade() {
    auto& remade = t_->remade;
    std::sort(remade.begin(), remade.end(),
              [this](const NewGroup& a, const NewGroup& b) { return before(a, b); });
  }
  // Where a walk over the groups of the new input stands: the next of the record's groups to
  // look at, and the next remade group.
  struct Walk {
    std::size_t kept = 0, remade = 0;
  };
  // The next group of the new input, in the order of their first members; false at the end.
  bool nextGroup(Walk& w, NewGroup& out) const {
    const Record& base = base_;
    const auto& changedBase = t_->changedBase;
    const auto& remade = t_->remade;
    while (w.kept < base.groups.size() && changedBase[w.kept]) ++w.kept;
    if (w.kept < base.groups.size()) {
      const auto& group = base.groups[w.kept];
      const std::uint32_t begin = t_->keptAt[w.kept];
      const NewGroup k{nullptr, group.hash, static_cast<int>(w.kept), begin,
                       begin + (group.placesEnd - group.placesBegin)};
      if (w.remade < remade.size() && before(remade[w.remade], k)) {
        out = remade[w.remade++];
      } else {
        out = k;
        ++w.kept;
      }
      return true;
    }
    if (w.remade == remade.size()) return false;
    out = remade[w.remade++];
    return true;
  }

  // The groups taken over or merged anew, in order, with the record a later merge starts from,
  // which goes to the memo.
  std::shared_ptr<const NextDependencies> mergeGroups() {
    const Record& base = base_;
    const auto& lists = lists_;
    const std::uint32_t n = n_;
    const auto& changedBase = t_->changedBase;
    const auto& remade = t_->remade;
    auto& places = places_;
    const std::size_t groupCount = keptCount_ + remade.size();

    auto rec = std::make_shared<Record>();
    rec->relocations = base.relocations;
    rec->roots = roots_;
    rec->lists = lists;
    rec->listIndex = detail::PointerIndex(lists.size());
    for (std::uint32_t j = 1; j <= n; ++j) rec->listIndex.add(lists[j - 1].get(), j);
    auto at = [&](const Place& p) -> const DependencyPtr& { return memberAt(*rec, p); };

    const NextDependencies& old = *base.result;
    MergeResult out;
    {
      // Room for what the groups taken over bring and for every member of the others.
      std::size_t merged = 0, conflicting = 0;
      for (std::size_t g = 0; g < base.groups.size(); ++g) {
        if (changedBase[g]) continue;
        const auto& was = base.groups[g];
        (was.conflicting ? conflicting : merged) += was.outEnd - was.outBegin;
      }
      for (const NewGroup& group : remade) {
        if (group.base < 0) {
          merged += group.placesEnd - group.placesBegin;
          conflicting += group.placesEnd - group.placesBegin;
          continue;
        }
        const auto& was = base.groups[static_cast<std::size_t>(group.base)];
        (was.conflicting ? conflicting : merged) += was.outEnd - was.outBegin;
      }
      out.merged.reserve(merged);
      out.conflicting.reserve(conflicting);
    }
    out.retained.reserve(groupCount);
    rec->groups.reserve(groupCount);
    GroupMerge merger(reconciliation_, &memo_, base.relocations.get());
    Walk walk;
    for (NewGroup group{}; nextGroup(walk, group);) {
      const std::size_t mergedBefore = out.merged.size();
      const std::size_t conflictingBefore = out.conflicting.size();
      bool conflicting;
      std::uint32_t retained = 0;
      // The module's address: a group taken over has it, and a merged one reads the module.
      const Module* address;
      if (group.base >= 0) {
        const auto& was = base.groups[static_cast<std::size_t>(group.base)];
        address = was.address;
        conflicting = was.conflicting;
        const auto& from = conflicting ? old.conflicting : old.merged;
        auto& to = conflicting ? out.conflicting : out.merged;
        to.insert(to.end(), from.begin() + was.outBegin, from.begin() + was.outEnd);
        // The module and constraint of the group's retained entry, which the result holds.
        if (!conflicting) {
          const auto& entry = old.retained.entries()[was.retained];
          retained = static_cast<std::uint32_t>(out.retained.add(entry.first, entry.second));
        }
      } else {
        const ModulePtr& module = *group.module;
        address = module.get();
        const Place* first = places.data() + group.placesBegin;
        conflicting = merger.merge(
            module, group.placesEnd - group.placesBegin,
            [&](std::size_t k) -> const DependencyPtr& { return at(first[k]); }, nullptr, nullptr,
            out);
        if (!conflicting) retained = merger.retained();
      }
      Record::Group r{
          address,
          group.hash,
          group.placesBegin,
          group.placesEnd,
          static_cast<std::uint32_t>(conflicting ? conflictingBefore : mergedBefore),
          static_cast<std::uint32_t>(conflicting ? out.conflicting.size() : out.merged.size()),
          retained,
          conflicting};
      rec->groups.push_back(r);
    }
    auto result = std::make_shared<const NextDependencies>(NextDependencies{
        std::move(out.conflicting), std::move(out.merged), std::move(out.retained)});
    rec->result = result;
    // The groups point into the places as they were built, in any order.
    rec->places = std::move(places);
    memo_.setLatestMerge(std::move(rec));
    return result;
  }

  const Record& base_;
  const std::vector<DependencyPtr>& roots_;
  const std::vector<Children>& lists_;
  const ReconciliationChooser& reconciliation_;
  detail::SharedMemo& memo_;
  const std::uint32_t n_;  // lists_.size()
  detail::ScratchLease<FromRecordTables> t_;
  // The members' places of every group of the new input, which the new record keeps.
  std::vector<Place> places_;
  // How many of the record's groups are taken over as they were.
  std::size_t keptCount_ = 0;
};

// The merge of roots and lists from the record of an earlier merge: the lists both share, in
// the same order, bring the same members to the same groups, so a group none of whose members
// comes from a list that left or arrived is the record's own group, with its result. The others
// are merged anew. The groups come in the order of their first member, as in a full merge.
// None when the input does not fit the record (other roots, a list met twice, a global override
// constraint, one module under two addresses): a full merge follows.
std::shared_ptr<const NextDependencies> mergeFrom(const Record& base,
                                                  const std::vector<DependencyPtr>& roots,
                                                  const std::vector<Children>& lists,
                                                  const ReconciliationChooser& reconciliation,
                                                  detail::SharedMemo& memo) {
  if (!sameRoots(base, roots)) return nullptr;
  return RecordMerge(base, roots, lists, reconciliation, memo).run();
}

}  // namespace

const ModuleConstraints& ReconciledConstraints::map() const {
  if (!built_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!built_.load(std::memory_order_relaxed)) {
      ModuleConstraints m;
      if (groups_) m.reserve(*groups_);
      for (const auto& [module, constraint] : entries_) m.emplace(module, constraint);
      map_.emplace(std::move(m));
      built_.store(true, std::memory_order_release);
    }
  }
  return *map_;
}

}  // namespace quarry::core
