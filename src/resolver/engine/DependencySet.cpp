/*
 * Keeps three linked structures in step: the flat set, the groups keyed by a dependency without
 * its exclusions, and the keys of groups that hold anything besides that key. The public add,
 * remove and set operations work out which dependencies differ and hand them to update, which
 * edits builders and wraps the results in a new value through make. Queries then read the finished
 * data. The module set and the list of roots are derived from the groups on first request and kept
 * with that data.
 */
#include "resolver/engine/DependencySet.h"

#include "resolver/core/Records.h"

namespace quarry::core {

namespace {

// A sum of these wraps modulo 2^32, so it doesn't depend on order and a removal can subtract
// exactly what the insertion added.
std::uint32_t elementHash(const DependencyPtr& d) { return RecordHash::fold(d->hashCode()); }

}  // namespace

const DependencySet& DependencySet::empty() {
  static const DependencySet e(std::make_shared<const Data>());
  return e;
}

DependencySet DependencySet::make(FlatSet set, Groups groups, FlatSet complex, std::uint32_t hash) {
  auto d = std::make_shared<Data>();
  d->set = std::move(set);
  d->groups = std::move(groups);
  d->complex = std::move(complex);
  d->hash = hash;
  return DependencySet(std::move(d));
}

std::vector<DependencyPtr> DependencySet::toVector() const {
  std::vector<DependencyPtr> out;
  out.reserve(d_->set.size());
  d_->set.forEach([&](const DependencyPtr& d) { out.push_back(d); });
  return out;
}

DependencySet DependencySet::add(const std::vector<DependencyPtr>& deps) const {
  std::vector<DependencyPtr> fresh;
  for (const auto& d : deps)
    if (!d_->set.contains(d)) fresh.push_back(d);
  if (fresh.empty()) return *this;
  return addNoCheck(fresh);
}

DependencySet DependencySet::addNoCheck(const std::vector<DependencyPtr>& deps) const {
  return update(deps, {});
}

DependencySet DependencySet::removeNoCheck(const std::vector<DependencyPtr>& deps) const {
  return update({}, deps);
}

// One batch: the nodes copied for the first changes are changed in place for the others.
// The additions come first, then the removals, each in the order given.
DependencySet DependencySet::update(const std::vector<DependencyPtr>& toAdd,
                                    const std::vector<DependencyPtr>& toRemove) const {
  // Returning this very value keeps its computed caches and lets sameInstance hold.
  if (toAdd.empty() && toRemove.empty()) return *this;
  Groups::Builder groups(d_->groups);
  FlatSet::Builder set(d_->set);
  FlatSet::Builder complex(d_->complex);
  std::uint32_t hash = d_->hash;
  // Each addition founds at most one group, so this room suffices for all of them in a single
  // block.
  Group::Singles singles(toAdd.size());
  for (const auto& d : toAdd) {
    DependencyPtr key = d->clearExclusions();
    if (const Group::Ptr* g = groups.find(key)) {
      Group::Ptr g2 = Group::add(*g, d, &sizeOf, &coversDependency);
      if (g2 != *g) {
        // The key must be recorded here before the next line moves it away.
        complex.insert(key);
        groups.insert(std::move(key), std::move(g2));
      }
    } else {
      // A lone member with exclusions differs from its key, so the group counts as complex even at
      // size one; otherwise minimizedSet would report the key in its place.
      if (key != d) complex.insert(key);
      groups.insert(std::move(key), singles.make(d, sizeOf(d)));
    }
    // The hash follows the flat set's own answer, so a duplicate isn't counted twice.
    if (set.insert(d)) hash += elementHash(d);
  }
  for (const auto& d : toRemove) {
    DependencyPtr key = d->clearExclusions();
    if (key == d && !complex.contains(key)) {
      // A group that is its key alone holds d exactly when d is that key: its record is not
      // read.
      groups.erase(key);
    } else if (const Group::Ptr* g = groups.find(key); g && (*g)->contains(d)) {
      if ((*g)->size() >= 2) {
        Group::Ptr g2 = Group::remove(*g, d, &sizeOf, &coversDependency);
        // With key K and variant X, {K, X} without X leaves {K} and stops being complex, while {K,
        // X} without K leaves {X} and stays so.
        if (g2->isOnly(key.get())) complex.erase(key);
        groups.insert(std::move(key), std::move(g2));
      } else {
        // The last member takes its group along: containsModule and groupCount rely on no empty
        // group remaining.
        complex.erase(key);
        groups.erase(key);
      }
    }
    if (set.erase(d)) hash -= elementHash(d);
  }
  return make(std::move(set).result(), std::move(groups).result(), std::move(complex).result(),
              hash);
}

DependencySet DependencySet::setValues(const DependencyHashSet& target) const {
  std::vector<DependencyPtr> toAdd, toRemove;
  // From {a, b} to target {b, c}, c is added and a removed; b's group is touched only if it is
  // also that of a or c.
  for (const auto& d : target)
    if (!d_->set.contains(d)) toAdd.push_back(d);
  d_->set.forEach([&](const DependencyPtr& d) {
    if (!target.count(d)) toRemove.push_back(d);
  });
  return update(toAdd, toRemove);
}

DependencySet DependencySet::setValues(const std::vector<const Dependency*>& target,
                                       const detail::PointerSet& addresses,
                                       const detail::PointerSet* members) const {
  // Members are interned too: one walk over the members finds both those that leave and,
  // through their addresses, those of the target that are new.
  std::vector<DependencyPtr> toAdd, toRemove;
  std::optional<detail::PointerSet> present;
  if (!members) members = &present.emplace(d_->set.size());
  std::size_t kept = 0;
  d_->set.forEach([&](const DependencyPtr& d) {
    if (present) present->insert(d.get());
    if (addresses.contains(d.get())) {
      ++kept;
    } else {
      toRemove.push_back(d);
    }
  });
  // When as many members were kept as the target has, nothing is new and the second walk is
  // skipped. From {a, b, c} to {b, d}, kept is 1 against 2, so d is looked for and added.
  if (kept != target.size())
    for (const Dependency* d : target)
      if (!members->contains(d)) toAdd.push_back(d->shared_from_this());
  return update(toAdd, toRemove);
}

bool DependencySet::covers(const DependencyPtr& dep) const {
  // Only dependencies with the same key can cover one another, so one group decides.
  const Group::Ptr* g = d_->groups.find(dep->clearExclusions());
  if (!g) return false;
  return (*g)->covers(dep, &sizeOf, &coversDependency);
}

bool DependencySet::containsModule(const Module& m) const {
  d_->modulesOnce.call([this] {
    d_->groups.forEach(
        [&](const DependencyPtr& key, const Group::Ptr&) { d_->modules.insert(key->module()); });
  });
  // A non-owning handle, for the lookup only.
  return d_->modules.count(ModulePtr(ModulePtr(), &m)) > 0;
}

const std::vector<DependencyPtr>& DependencySet::minimizedSet() const {
  d_->minimizedOnce.call([this] {
    std::vector<DependencyPtr> out;
    out.reserve(d_->groups.size());
    // A group whose one member is its key has that member as its root: its record is read
    // only when the group is another kind.
    const FlatSet* complex = d_->complex.empty() ? nullptr : &d_->complex;
    d_->groups.forEach([&](const DependencyPtr& key, const Group::Ptr& g) {
      // A complex group may have several roots, or one that isn't its key, so its record must be
      // read.
      if (complex && complex->contains(key)) {
        g->forEachRoot([&](const DependencyPtr& root) { out.push_back(root); });
      } else {
        out.push_back(key);
      }
    });
    d_->minimized = std::move(out);
  });
  return d_->minimized;
}

std::string DependencySet::toString() const {
  return "DependencySet(" + zarn::base::showSeq("Set", toVector()) + ", " +
         std::to_string(d_->groups.size()) + " groups)";
}

const DependencySet::FlatSet& DependencySet::productElement(int n) const {
  if (n != 0) throw NoSuchElement("Element at index " + std::to_string(n) + " in DependencySet");
  return d_->set;
}

std::string_view DependencySet::productElementName(int n) {
  if (n != 0) throw IndexOutOfBounds(n);
  return "";
}

}  // namespace quarry::core
