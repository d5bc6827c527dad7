// The fixed-point step: from one state, the merged next dependencies, what is missing, the
// fixed-point test and the successor.
#include <algorithm>

#include "resolver/engine/Derivation.h"
#include "resolver/engine/Resolution.h"
#include "resolver/engine/Step.h"
#include "resolver/engine/detail/BroughtChildren.h"
#include "resolver/engine/detail/MergeStep.h"
#include "resolver/engine/detail/PointerSet.h"
#include "resolver/engine/detail/ScratchLease.h"

namespace quarry::core {

using version::VersionConstraintPtr;

namespace {
// A walk over independent lookups: `use` takes each item in order, and `ask` is given the item
// a few places ahead to request the memory its lookup reads first, so that the loads overlap.
template <class T, class Ask, class Use>
void walkAhead(const std::vector<T>& items, Ask ask, Use use) {
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i + kAhead < items.size()) ask(items[i + kAhead]);
    use(items[i]);
  }
}

// The same walk over items produced one at a time, without gathering them: a few are held
// back, and each is used once the one that many places later has arrived (or at the end).
template <class T, class Ask, class Use>
class AheadQueue {
 public:
  AheadQueue(Ask ask, Use use) : ask_(std::move(ask)), use_(std::move(use)) {}
  void push(T item) {
    ask_(item);
    if (pushed_ - used_ == kAhead) use_(ring_[used_++ % kAhead]);
    ring_[pushed_++ % kAhead] = item;
  }
  void finish() {
    while (used_ < pushed_) use_(ring_[used_++ % kAhead]);
  }

 private:
  static constexpr std::size_t kAhead = 8;
  Ask ask_;
  Use use_;
  T ring_[kAhead] = {};
  std::size_t pushed_ = 0, used_ = 0;
};

// The number of runs of one dependency in a list: a dependency brought by several parents of
// one group sits in a run of copies, and most of a merged list is such copies. Each run needs
// one look-up only.
std::size_t runsOf(const std::vector<DependencyPtr>& list) {
  std::size_t n = 0;
  const Dependency* previous = nullptr;
  for (const auto& d : list) {
    n += d.get() != previous;
    previous = d.get();
  }
  return n;
}

// What a step reads of the lists of the step before it: which of those lists it keeps, and
// the lists that are new. Both die with the step.
struct BroughtTables {
  std::vector<char> kept;
  std::vector<const std::vector<DependencyPtr>*> added;
};

// The dependencies a state looks up in its caches, and the merged entries that are no members,
// taken once per run: both die with the look-ups.
struct LookupTables {
  std::vector<const Dependency*> todo, others;
};
}  // namespace

const std::vector<DependencyPtr>& Resolution::processedRootDependencies() const {
  return processedRoots_.get(monitor_, [this] {
    std::vector<DependencyPtr> out;
    if (!hasAllBoms()) return out;
    const Overrides& global = bomDepMgmtOverrides();
    out.reserve(cold_->rootDependencies.size());
    for (const auto& root : cold_->rootDependencies) {
      DependencyPtr d = rules::withDefaultConfig(root, cold_->defaultConfiguration);
      if (global.nonEmpty()) {
        d = d->addOverrides(global);
        if (d->versionConstraint()->asString().empty()) {
          if (const auto* managed = global.get(d->depManagementKey()))
            d = d->withVersionConstraint(managed->versionConstraint);
        }
      }
      if (!d->bomDependencies().empty()) {
        const auto& references = d->bomDependencies();
        Overrides entries = bomEntries(references);
        std::vector<BomDependency> forcedReferences;
        for (const auto& b : references)
          if (b.forceOverrideVersions) forcedReferences.push_back(b);
        Overrides forced = bomEntries(forcedReferences);
        d = d->addOverrides(entries);
        if (const auto* managed = forced.get(d->depManagementKey())) {
          d = d->withVersionConstraint(managed->versionConstraint);
        } else if (d->versionConstraint()->asString().empty()) {
          if (const auto* m = entries.get(d->depManagementKey()))
            d = d->withVersionConstraint(m->versionConstraint);
        }
      }
      out.push_back(std::move(d));
    }
    return out;
  });
}

const std::shared_ptr<const Resolution::NextDependencies>& Resolution::nextShared() const {
  return nextDeps_.get(monitor_, [this] {
    return detail::mergeStep(processedRootDependencies(), transitiveDependenciesAndErrors().lists,
                             cold_->forceVersions0, cold_->reconciliation0, h_.memo.get(),
                             h_.relocations);
  });
}

const Resolution::NextDependencies& Resolution::nextDependenciesAndConflicts() const {
  return *nextShared();
}

const Resolution::ReverseDependencies& Resolution::reverseDependencies() const {
  return reverse_.get(monitor_, [this] {
    const auto& next = nextDependenciesAndConflicts();
    DependencyHashSet known;
    for (const auto& d : next.merged) known.insert(d->clearVersion());
    for (const auto& d : next.conflicting) known.insert(d->clearVersion());
    ReverseDependencies out;
    for (const auto& p : next.merged) {
      DerivedChildren kids = finalDependencies0(p);
      if (kids.isLeft()) continue;
      DependencyPtr parent = p->clearVersion();
      for (const auto& c : *kids.rightValue()) {
        DependencyPtr child = c->clearVersion();
        if (known.count(child)) out[child].push_back(parent);
      }
    }
    return out;
  });
}

namespace {

// Each child of each distinct merged dependency, in order, to use(child): the children this
// state derived already, else derived here. Each child is asked for a few ahead, as the
// children are read one after the other.
template <class Use>
void forEachMergedChild(const Resolution& r, std::size_t mergedRuns, Use&& use) {
  const auto& next = r.nextDependenciesAndConflicts();
  const auto& derived = r.transitiveDependenciesAndErrors();
  auto ask = [](const Dependency* d) { __builtin_prefetch(d); };
  auto take = [&](const Dependency* d) { use(d); };
  AheadQueue<const Dependency*, decltype(ask), decltype(take)> kids(ask, take);
  detail::PointerSet parents(mergedRuns);
  // Children derived here are held until the walk has read them.
  std::vector<Children> derivedHere;
  const Dependency* previous = nullptr;
  for (const auto& p : next.merged) {
    if (p.get() == previous) continue;
    previous = p.get();
    if (!parents.insert(p.get())) continue;
    if (const Children* children = derived.childrenSlot(p.get())) {
      for (const auto& c : **children) kids.push(c.get());
      continue;
    }
    DerivedChildren fresh = r.finalDependencies0(p);
    if (fresh.isLeft()) continue;
    for (const auto& c : *fresh.rightValue()) kids.push(c.get());
    derivedHere.push_back(fresh.rightValue());
  }
  kids.finish();
}

}  // namespace

// Dependencies are interned: equal live dependencies are one object, so the sets of one step
// hold addresses. The version-cleared form of a dependency is kept by the dependency, so its
// address stays valid as long as the dependency does.
const Resolution::StepSets& Resolution::stepSets() const {
  return stepSets_.get(monitor_, [this] {
    const auto& next = nextDependenciesAndConflicts();
    // The merged and conflicting lists repeat each dependency brought by several parents of a
    // group in a run, and each run is looked at once. The sets start from the runs, which
    // bound their distinct members: small tables are read faster, and the few that need more
    // room grow.
    const std::size_t mergedRuns = runsOf(next.merged);
    const auto& roots = processedRootDependencies();
    const TransitiveDependencies& derived = transitiveDependenciesAndErrors();
    // A merged dependency stays when its version-cleared form is a root's or a child's of a
    // merged dependency. The children are counted by cleared form from the counts of an
    // earlier step: only the lists that are not that step's are read.
    const detail::BroughtChildren* base = h_.brought.get();
    auto brought = std::make_shared<detail::BroughtChildren>(
        detail::BroughtChildren{detail::PointerIndex(mergedRuns),
                                {},
                                base ? base->counts : detail::PointerCounts(2 * mergedRuns)});
    brought->lists.reserve(mergedRuns);
    detail::ScratchLease<BroughtTables> t;
    std::vector<char>& kept = t->kept;
    kept.assign(base ? base->lists.size() : 0, 0);
    auto& added = t->added;
    added.clear();
    const Dependency* previous = nullptr;
    for (const auto& p : next.merged) {
      if (p.get() == previous) continue;
      previous = p.get();
      if (brought->parents.find(p.get())) continue;
      // The children of a current member are those this state derived already.
      Children list;
      if (const Children* children = derived.childrenSlot(p.get())) {
        list = *children;
      } else {
        DerivedChildren fresh = finalDependencies0(p);
        if (fresh.isRight()) list = std::move(fresh.rightValue());
      }
      const std::uint32_t* was = base ? base->parents.find(p.get()) : nullptr;
      if (was && !kept[*was] && base->lists[*was] == list) {
        kept[*was] = 1;
      } else if (list) {
        added.push_back(list.get());
      }
      brought->parents.add(p.get(), static_cast<std::uint32_t>(brought->lists.size()));
      brought->lists.push_back(std::move(list));
    }
    // The lists of the earlier step that are gone, then the new ones; each child is asked for
    // a few ahead, as the children are read one after the other.
    detail::PointerCounts& counts = brought->counts;
    auto ask = [](const Dependency* d) { __builtin_prefetch(d); };
    if (base) {
      auto drop = [&](const Dependency* c) { counts.remove(&c->clearedVersion()); };
      AheadQueue<const Dependency*, decltype(ask), decltype(drop)> gone(ask, drop);
      for (std::size_t i = 0; i < base->lists.size(); ++i)
        if (!kept[i] && base->lists[i])
          for (const auto& c : *base->lists[i]) gone.push(c.get());
      gone.finish();
    }
    auto count = [&](const Dependency* c) { counts.add(&c->clearedVersion()); };
    AheadQueue<const Dependency*, decltype(ask), decltype(count)> fresh(ask, count);
    for (const auto* list : added)
      for (const auto& c : *list) fresh.push(c.get());
    fresh.finish();
    detail::PointerSet rootForms(roots.size());
    for (const auto& r : roots) rootForms.insert(&r->clearedVersion());
    // The merged dependencies that stay, then the conflicting ones, each once. The members of
    // a conflicting group stay in input order, where a few dependencies alternate, so the runs
    // of that list count most of them several times; the set, which the state keeps, is sized
    // for the conflicts of this state instead, which the next mostly has. It grows when there
    // are more.
    const std::size_t conflictingRuns = runsOf(next.conflicting);
    const std::size_t bound = mergedRuns + conflictingRuns;
    auto nextSet = std::make_shared<detail::PointerSet>(
        mergedRuns + std::min(conflictingRuns, h_.conflicts->size()));
    StepSets out{{}, nextSet, 0, nullptr};
    out.next.reserve(bound);
    previous = nullptr;
    walkAhead(
        next.merged, [](const DependencyPtr& d) { __builtin_prefetch(d.get()); },
        [&](const DependencyPtr& d) {
          if (d.get() == previous) return;
          previous = d.get();
          const Dependency* cleared = &d->clearedVersion();
          if ((counts.positive(cleared) || rootForms.contains(cleared)) && nextSet->insert(d.get()))
            out.next.push_back(d.get());
        });
    out.newCount = out.next.size();
    previous = nullptr;
    for (const auto& d : next.conflicting) {
      if (d.get() == previous) continue;
      previous = d.get();
      if (nextSet->insert(d.get())) out.next.push_back(d.get());
    }
    out.brought = std::move(brought);
    return out;
  });
}

// The roots and every child of a merged dependency that the merge knows, with cleared
// versions, in the order met.
const DependencyHashSet& Resolution::remainingDependencies() const {
  return remaining_.get(monitor_, [this] {
    const auto& next = nextDependenciesAndConflicts();
    const std::size_t mergedRuns = runsOf(next.merged);
    detail::PointerSet known(mergedRuns);
    for (const auto& d : next.merged) known.insert(&d->clearedVersion());
    for (const auto& d : next.conflicting) known.insert(&d->clearedVersion());
    const auto& roots = processedRootDependencies();
    detail::PointerSet seen(known.size() + roots.size());
    std::vector<const Dependency*> order;
    for (const auto& r : roots)
      if (seen.insert(&r->clearedVersion())) order.push_back(&r->clearedVersion());
    forEachMergedChild(*this, mergedRuns, [&](const Dependency* d) {
      const Dependency* c = &d->clearedVersion();
      if (known.contains(c) && seen.insert(c)) order.push_back(c);
    });
    DependencyHashSet out;
    for (const Dependency* d : order) out.insert(d->shared_from_this());
    return out;
  });
}

const DependencyHashSet& Resolution::newDependencies() const {
  return newDeps_.get(monitor_, [this] {
    const auto& s = stepSets();
    std::vector<DependencyPtr> fresh;
    fresh.reserve(s.newCount);
    for (std::size_t i = 0; i < s.newCount; ++i) fresh.push_back(s.next[i]->shared_from_this());
    return DependencyHashSet(fresh.begin(), fresh.end());
  });
}

// The conflicts of the successor: this state's own set when the step found the same ones, as
// it mostly does, so that the states of a resolution share one set.
std::shared_ptr<const ConflictSet> Resolution::sameConflicts(
    const std::shared_ptr<const NextDependencies>& next) const {
  if (sameEntriesAsConflicts(next->conflicting)) return h_.conflicts;
  auto found = std::make_shared<const ConflictSet>(next, next->conflicting);
  if (found->sameMembers(*h_.conflicts)) return h_.conflicts;
  return found;
}

// A list holding the very entries of one whose members are known to be the conflicts has the
// same members. The entries keep their objects alive, so equal addresses mean the same
// dependencies.
bool Resolution::sameEntriesAsConflicts(const std::vector<DependencyPtr>& conflicting) const {
  const auto& from = h_.conflictsFrom;
  if (!from) return false;
  const auto& known = from->conflicting;
  if (&known == &conflicting) return true;
  return known.size() == conflicting.size() &&
         std::equal(
             known.begin(), known.end(), conflicting.begin(),
             [](const DependencyPtr& a, const DependencyPtr& b) { return a.get() == b.get(); });
}

bool Resolution::conflictsAre(const std::vector<DependencyPtr>& conflicting) const {
  if (sameEntriesAsConflicts(conflicting)) return true;
  const ConflictSet& current = *h_.conflicts;
  // Each member counted is one of the conflicts, or the answer is no.
  detail::PointerSet distinct(std::min(runsOf(conflicting), current.members().size()));
  bool null = false;
  const Dependency* previous = nullptr;
  for (const auto& d : conflicting) {
    if (d.get() == previous) continue;
    previous = d.get();
    if (!d) {
      null = true;
      continue;
    }
    if (!distinct.insert(d.get())) continue;
    if (!current.contains(d.get())) return false;
  }
  return distinct.size() == current.members().size() && null == (current.count(nullptr) != 0);
}

bool Resolution::isFixPoint() const {
  const StepSets& s = stepSets();
  const auto& current = dependencies();
  if (s.next.size() != current.size()) return false;
  // A handle lent for the look-up only.
  for (const Dependency* d : s.next)
    if (!current.contains(DependencyPtr(DependencyPtr(), d))) return false;
  return conflictsAre(nextDependenciesAndConflicts().conflicting);
}

bool Resolution::cachedOrFailed(const Dependency& d) const {
  // A key borrowing the dependency's parts, for the lookup only.
  CacheKey key(
      ModulePtr(ModulePtr(), d.module().get()),
      version::VersionConstraintPtr(version::VersionConstraintPtr(), d.versionConstraint().get()));
  const std::uint64_t h = ProjectCache::hashOf(key);
  return h_.projectCache0.findHashed(key, h) || h_.errorCache.findHashed(key, h);
}

// The addresses of the members of one dependency set, which the record keeps alive.
struct detail::MemberAddresses {
  DependencySet dependencies;
  std::shared_ptr<const detail::PointerSet> addresses;
};

const std::shared_ptr<const detail::PointerSet>* Resolution::knownAddresses() const {
  const detail::MemberAddresses* a = h_.addresses.get();
  return a && a->dependencies.sameInstance(h_.dependencySet) ? &a->addresses : nullptr;
}

// The dependencies one state looked up and found, by address, for a later state whose caches
// hold at least this state's entries: there each of them is found again. The record keeps the
// members alive, so that no address in it can stand for another object.
struct detail::CheckedMembers {
  DependencySet dependencies;
  std::shared_ptr<const Resolution::NextDependencies> next;
  // The members of the dependency set, shared by the records of states holding the same set.
  std::shared_ptr<const detail::PointerSet> members;
  detail::PointerSet merged;  // the merged entries that are no members
  // The members not found, in the order of the set.
  std::vector<const Dependency*> membersMissing;
  detail::PointerSet missing;  // the members and merged entries not found
  bool found(const Dependency* d) const {
    return (members->contains(d) || merged.contains(d)) &&
           (missing.size() == 0 || !missing.contains(d));
  }
};

const CacheKeySet& Resolution::missingFromCache() const {
  return missing_.get(monitor_, [this] {
    CacheKeySet out;
    for (const auto& b : allBomModuleVersions()) {
      const CacheKey& key = b.moduleVersionConstraint();
      if (!h_.projectCache0.contains(key) && !h_.errorCache.contains(key)) out.insert(key);
    }
    // Caches only gain entries from one state to the next (a state whose caches were
    // replaced holds no record), so what an earlier state found is found here.
    const detail::CheckedMembers* vouched = h_.checked.get();
    // Most merged dependencies are current ones too: each is looked up once, and not at all
    // when an earlier state found it.
    const auto& next = nextShared();
    const auto& merged = next->merged;
    detail::ScratchLease<LookupTables> t;
    std::vector<const Dependency*>& todo = t->todo;
    todo.clear();
    std::vector<const Dependency*> notFound;
    std::shared_ptr<const detail::PointerSet> members;
    if (vouched && vouched->dependencies.sameInstance(h_.dependencySet)) {
      // The same members, in the same order: those not found then are the ones to look up.
      members = vouched->members;
      todo.assign(vouched->membersMissing.begin(), vouched->membersMissing.end());
    } else {
      // The step that made the set knows the addresses of its members; else they are taken
      // on the way.
      const auto* known = knownAddresses();
      std::shared_ptr<detail::PointerSet> fresh;
      if (!known) fresh = std::make_shared<detail::PointerSet>(dependencies().size());
      todo.reserve(dependencies().size());
      dependencies().forEach([&](const DependencyPtr& d) {
        if (fresh) fresh->insert(d.get());
        if (!vouched || !vouched->found(d.get())) todo.push_back(d.get());
      });
      if (known)
        members = *known;
      else
        members = std::move(fresh);
    }
    const std::size_t memberCount = todo.size();
    // The set of the others is made once their runs are known, at its size.
    std::vector<const Dependency*>& runs = t->others;
    runs.clear();
    const Dependency* previous = nullptr;
    for (const auto& d : merged) {
      if (d.get() == previous) continue;
      previous = d.get();
      if (!members->contains(d.get())) runs.push_back(d.get());
    }
    detail::PointerSet others(runs.size());
    for (const Dependency* d : runs)
      if (others.insert(d) && (!vouched || !vouched->found(d))) todo.push_back(d);
    // A lookup reads the module and the constraint first.
    std::size_t looked = 0, membersNotFound = 0;
    walkAhead(
        todo,
        [](const Dependency* later) {
          __builtin_prefetch(later->module().get());
          __builtin_prefetch(later->versionConstraint().get());
        },
        [&](const Dependency* d) {
          const bool member = looked++ < memberCount;
          if (cachedOrFailed(*d)) return;
          out.insert(d->moduleVersionConstraint());
          notFound.push_back(d);
          membersNotFound += member;
        });
    detail::PointerSet missing(notFound.size());
    for (const Dependency* d : notFound) missing.insert(d);
    notFound.resize(membersNotFound);
    checkedHere_ = std::make_shared<const detail::CheckedMembers>(
        detail::CheckedMembers{h_.dependencySet, next, std::move(members), std::move(others),
                               std::move(notFound), std::move(missing)});
    return out;
  });
}

bool Resolution::isDone() const {
  return done_.get(monitor_, [this] { return missingFromCache().empty() && isFixPoint(); });
}

const ResolutionPtr& Resolution::nextNoMissingUnsafe() const {
  return next_.get(monitor_, [this] {
    const StepSets& s = stepSets();
    const auto& next = nextShared();
    // The look-ups made here hold the addresses of every member.
    const detail::PointerSet* members = nullptr;
    if (missing_.computed() && checkedHere_->dependencies.sameInstance(h_.dependencySet))
      members = checkedHere_->members.get();
    else if (const auto* known = knownAddresses())
      members = known->get();
    DependencySet successor = h_.dependencySet.setValues(s.next, *s.nextSet, members);
    // The successor's members are the addresses the step found, exactly.
    auto addresses = std::make_shared<const detail::MemberAddresses>(
        detail::MemberAddresses{successor, s.nextSet});
    Hot h{std::move(successor),
          sameConflicts(next),
          h_.projectCache0,
          h_.errorCache,
          foldedMemo(),
          h_.memo,
          checkedSoFar(),
          next,
          s.brought,
          std::move(addresses),
          h_.relocations};
    return with(std::move(h));
  });
}

std::string rules::cycleMessage(const std::vector<std::string>& modules, const std::string& kept) {
  std::string joined;
  for (const auto& m : modules) {
    if (!joined.empty()) joined += ", ";
    joined += m;
  }
  return "Versions of " + joined + " keep changing each other; " + kept + " kept";
}

namespace {

// What one local step reads of a state that can change from step to step: the dependency
// set with its grouping, and the conflicts.
bool sameStepInput(const Resolution& a, const Resolution& b) {
  if (!(a.dependencySet() == b.dependencySet())) return false;
  if (!a.conflictSet().sameMembers(b.conflictSet())) return false;
  return a.dependencySet().groups().equals(
      b.dependencySet().groups(), [](const auto& x, const auto& y) { return x == y || *x == *y; });
}

std::size_t stepInputHash(const Resolution& r) {
  std::size_t h = r.dependencySet().hashCode();
  for (const Dependency* d : r.conflictSet().members()) h += d->hashCode() * 31;
  return h;
}

}  // namespace

ResolutionPtr Resolution::nextIfNoMissing() const {
  ResolutionPtr current = shared_from_this();
  // The states of this run of steps, to notice one that comes back.
  std::vector<ResolutionPtr> run;
  std::unordered_multimap<std::size_t, std::size_t> byHash;
  for (;;) {
    if (!current->missingFromCache().empty()) return current;
    ResolutionPtr next = current->nextNoMissingUnsafe();
    if (*next == *current) return current;
    byHash.emplace(stepInputHash(*current), run.size());
    run.push_back(current);
    std::optional<std::size_t> back;
    auto [lo, hi] = byHash.equal_range(stepInputHash(*next));
    for (auto it = lo; it != hi; ++it) {
      if (sameStepInput(*run[it->second], *next)) {
        back = it->second;
        break;
      }
    }
    // A successor that repeats its own state's input differs from it only by the children
    // derived on the way; its own successor will be equal to it.
    if (!back || *back + 1 == run.size()) {
      current = std::move(next);
      continue;
    }

    // The states from run[*back] on repeat for ever. Pin each module whose version changes
    // among them to the greatest version it takes, and record why.
    std::vector<const Resolution*> cycle;
    for (std::size_t i = *back; i < run.size(); ++i) cycle.push_back(run[i].get());
    std::vector<ModulePtr> modules;
    ModuleConstraints chosen;
    for (const Resolution* s : cycle) {
      for (const auto& [m, c] : s->reconciledVersions()) {
        bool changes = false;
        for (const Resolution* o : cycle) {
          auto it = o->reconciledVersions().find(m);
          if (it == o->reconciledVersions().end() || !(*it->second == *c)) changes = true;
        }
        if (!changes || current->cold_->forceVersions0.count(m)) continue;
        auto it = chosen.find(m);
        if (it == chosen.end()) {
          modules.push_back(m);
          chosen.emplace(m, c);
        } else if (c->compare(*it->second) > 0) {
          it->second = c;
        }
      }
    }
    if (modules.empty()) {
      // Nothing left to pin: the run only changes which dependencies are present. Record
      // the modules involved and stop here.
      DependencyHashSet seen;
      for (const Resolution* s : cycle)
        s->dependencies().forEach([&](const DependencyPtr& d) { seen.insert(d); });
      std::vector<std::string> names;
      ErrorCache errors = current->h_.errorCache;
      for (const auto& d : seen) {
        bool everywhere = true;
        for (const Resolution* s : cycle) everywhere = everywhere && s->dependencies().contains(d);
        if (everywhere) continue;
        std::string name = d->module()->repr();
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      }
      std::sort(names.begin(), names.end());
      for (const auto& d : seen) {
        bool everywhere = true;
        for (const Resolution* s : cycle) everywhere = everywhere && s->dependencies().contains(d);
        if (everywhere) continue;
        CacheKey key = d->moduleVersionConstraint();
        ErrorMessages msgs = errors.find(key) ? *errors.find(key) : ErrorMessages{};
        std::string msg = rules::cycleMessage(
            names, d->module()->repr() + ":" + d->versionConstraint()->asString());
        if (std::find(msgs.begin(), msgs.end(), msg) == msgs.end()) msgs.push_back(msg);
        errors = errors.insert(key, std::move(msgs));
      }
      Hot h = current->h_;
      h.errorCache = std::move(errors);
      h.finalDependenciesCache = current->foldedMemo();
      return current->with(std::move(h));
    }
    std::vector<std::string> names;
    for (const auto& m : modules) names.push_back(m->repr());
    std::sort(names.begin(), names.end());
    Fields f = *current->cold_;
    Hot h = current->h_;
    for (const auto& m : modules) {
      const VersionConstraintPtr& c = chosen.at(m);
      f.forceVersions0.insert_or_assign(m, c);
      CacheKey key(m, c);
      ErrorMessages msgs = h.errorCache.find(key) ? *h.errorCache.find(key) : ErrorMessages{};
      msgs.push_back(rules::cycleMessage(names, m->repr() + ":" + c->asString()));
      h.errorCache = h.errorCache.insert(key, std::move(msgs));
    }
    h.finalDependenciesCache = current->foldedMemo();
    current = std::make_shared<const Resolution>(
        Private{}, std::make_shared<const Fields>(std::move(f)), std::move(h));
    run.clear();
    byHash.clear();
  }
}

}  // namespace quarry::core
