// The fixed-point step: from one state, the merged next dependencies, what is missing, the
// fixed-point test and the successor.
#include <algorithm>

#include "resolver/engine/Resolution.h"

namespace quarry::core {

using version::VersionConstraintPtr;

const std::vector<DependencyPtr>& Resolution::processedRootDependencies() const {
  return processedRoots_.get(monitor_, [this] {
    std::vector<DependencyPtr> out;
    if (!hasAllBoms()) return out;
    const Overrides& global = bomDepMgmtOverrides();
    out.reserve(f_.rootDependencies.size());
    for (const auto& root : f_.rootDependencies) {
      DependencyPtr d = withDefaultConfig(root, f_.defaultConfiguration);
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

const Resolution::NextDependencies& Resolution::nextDependenciesAndConflicts() const {
  return nextDeps_.get(monitor_, [this] {
    const auto& roots = processedRootDependencies();
    const auto& transitive = transitiveDependencies();
    std::vector<DependencyPtr> input;
    input.reserve(roots.size() + transitive.size());
    input.insert(input.end(), roots.begin(), roots.end());
    input.insert(input.end(), transitive.begin(), transitive.end());
    MergeResult r = merge0(input, f_.forceVersions0, f_.reconciliation0, false);
    return NextDependencies{std::move(r.conflicting), std::move(r.merged), std::move(r.retained)};
  });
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

const DependencyHashSet& Resolution::remainingDependencies() const {
  // The roots and the keys of the reverse dependencies, found without building the parent
  // lists: a merged dependency listed several times brings the same children each time.
  return remaining_.get(monitor_, [this] {
    const auto& next = nextDependenciesAndConflicts();
    DependencyHashSet known;
    known.reserve(next.merged.size() + next.conflicting.size());
    for (const auto& d : next.merged) known.insert(d->clearVersion());
    for (const auto& d : next.conflicting) known.insert(d->clearVersion());
    DependencyHashSet out;
    for (const auto& r : processedRootDependencies()) out.insert(r->clearVersion());
    std::unordered_set<const Dependency*> parents;
    for (const auto& p : next.merged) {
      if (!parents.insert(p.get()).second) continue;
      DerivedChildren kids = finalDependencies0(p);
      if (kids.isLeft()) continue;
      for (const auto& c : *kids.rightValue()) {
        DependencyPtr child = c->clearVersion();
        if (known.count(child)) out.insert(std::move(child));
      }
    }
    return out;
  });
}

const DependencyHashSet& Resolution::newDependencies() const {
  return newDeps_.get(monitor_, [this] {
    const auto& remaining = remainingDependencies();
    DependencyHashSet out;
    for (const auto& d : nextDependenciesAndConflicts().merged)
      if (remaining.count(d->clearVersion())) out.insert(d);
    return out;
  });
}

const DependencyHashSet& Resolution::nextDependencySet() const {
  return nextSet_.get(monitor_, [this] {
    DependencyHashSet out = newDependencies();
    for (const auto& d : nextDependenciesAndConflicts().conflicting) out.insert(d);
    return out;
  });
}

bool Resolution::isFixPoint() const {
  const auto& target = nextDependencySet();
  const auto& current = dependencies();
  if (target.size() != current.size()) return false;
  for (const auto& d : target)
    if (!current.contains(d)) return false;
  DependencyHashSet conflicting(nextDependenciesAndConflicts().conflicting.begin(),
                                nextDependenciesAndConflicts().conflicting.end());
  if (conflicting.size() != f_.conflicts.size()) return false;
  for (const auto& d : conflicting)
    if (!f_.conflicts.count(d)) return false;
  return true;
}

const CacheKeySet& Resolution::missingFromCache() const {
  return missing_.get(monitor_, [this] {
    CacheKeySet out;
    auto consider = [&](CacheKey key) {
      if (f_.projectCache0.contains(key) || f_.errorCache.contains(key)) return;
      out.insert(std::move(key));
    };
    for (const auto& b : allBomModuleVersions()) consider(b.moduleVersionConstraint());
    dependencies().forEach([&](const DependencyPtr& d) { consider(d->moduleVersionConstraint()); });
    for (const auto& d : nextDependenciesAndConflicts().merged)
      consider(d->moduleVersionConstraint());
    return out;
  });
}

bool Resolution::isDone() const {
  return done_.get(monitor_, [this] { return missingFromCache().empty() && isFixPoint(); });
}

const ResolutionPtr& Resolution::nextNoMissingUnsafe() const {
  return next_.get(monitor_, [this] {
    const auto& conflicting = nextDependenciesAndConflicts().conflicting;
    return copyWithCache(f_.rootDependencies, f_.dependencySet.setValues(nextDependencySet()),
                         DependencyHashSet(conflicting.begin(), conflicting.end()), f_.errorCache);
  });
}

std::string Resolution::cycleMessage(const std::vector<std::string>& modules,
                                     const std::string& kept) {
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
  if (a.conflicts().size() != b.conflicts().size()) return false;
  for (const auto& d : a.conflicts())
    if (!b.conflicts().count(d)) return false;
  return a.dependencySet().groups().equals(
      b.dependencySet().groups(), [](const auto& x, const auto& y) { return x == y || *x == *y; });
}

std::size_t stepInputHash(const Resolution& r) {
  std::size_t h = r.dependencySet().hashCode();
  for (const auto& d : r.conflicts()) h += d->hashCode() * 31;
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
        if (!changes || current->f_.forceVersions0.count(m)) continue;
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
      ErrorCache errors = current->f_.errorCache;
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
        std::string msg =
            cycleMessage(names, d->module()->repr() + ":" + d->versionConstraint()->asString());
        if (std::find(msgs.begin(), msgs.end(), msg) == msgs.end()) msgs.push_back(msg);
        errors = errors.insert(key, std::move(msgs));
      }
      Fields f = current->f_;
      f.errorCache = std::move(errors);
      f.finalDependenciesCache = current->foldedMemo();
      return with(std::move(f));
    }
    std::vector<std::string> names;
    for (const auto& m : modules) names.push_back(m->repr());
    std::sort(names.begin(), names.end());
    Fields f = current->f_;
    for (const auto& m : modules) {
      const VersionConstraintPtr& c = chosen.at(m);
      f.forceVersions0.insert_or_assign(m, c);
      CacheKey key(m, c);
      ErrorMessages msgs = f.errorCache.find(key) ? *f.errorCache.find(key) : ErrorMessages{};
      msgs.push_back(cycleMessage(names, m->repr() + ":" + c->asString()));
      f.errorCache = f.errorCache.insert(key, std::move(msgs));
    }
    f.finalDependenciesCache = current->foldedMemo();
    current = with(std::move(f));
    run.clear();
    byHash.clear();
  }
}

}  // namespace quarry::core
