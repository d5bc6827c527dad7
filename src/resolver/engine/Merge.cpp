// Merging the wanted versions of each module into one.
#include "resolver/engine/Resolution.h"

namespace quarry::core {

using version::ConstraintReconciliation;
using version::VersionConstraintPtr;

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

// Group numbers by module value, for the modules met under an address not seen yet: open
// addressing over the modules' hashes, so that a merge allocates no node per module.
class ModuleIndex {
 public:
  explicit ModuleIndex(std::size_t expected) : slots_(detail::addresses::capacityFor(expected)) {}

  // The group of a module equal to m (same(group) tells), else fresh, recorded for m.
  template <class Same>
  std::uint32_t findOrAdd(const Module& m, std::uint32_t fresh, Same&& same) {
    const std::size_t h = m.hashCode();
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
  static std::size_t spread(std::size_t h) noexcept {
    std::uint64_t x = h;
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
  }
  struct Slot {
    std::size_t hash = 0;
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

}  // namespace

Resolution::MergeResult Resolution::merge0(const std::vector<DependencyPtr>& dependencies,
                                           const ModuleConstraints& forceVersions,
                                           const ReconciliationChooser& reconciliation,
                                           bool /*preserveOrder*/) {
  return mergeRanges({DependencyRange{dependencies.data(), dependencies.size()}}, forceVersions,
                     reconciliation);
}

Resolution::MergeResult Resolution::mergeRanges(const std::vector<DependencyRange>& ranges,
                                                const ModuleConstraints& forceVersions,
                                                const ReconciliationChooser& reconciliation,
                                                detail::SharedMemo* memo) {
  auto rewrite = [memo](const DependencyPtr& d, const VersionConstraintPtr& c) {
    if (!memo || d->versionConstraint() == c || *d->versionConstraint() == *c)
      return withConstraint(d, c);
    return memo->rewritten(d, c, [&] { return withConstraint(d, c); });
  };
  std::vector<const DependencyPtr*> deps;
  {
    std::size_t total = 0;
    for (const auto& r : ranges) total += r.size;
    deps.reserve(total);
    for (const auto& r : ranges)
      for (std::size_t i = 0; i < r.size; ++i) deps.push_back(&r.data[i]);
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
        }
        byAddress.add(m.get(), g);
      }
      groupOf[i] = g;
      ++counts[g];
    }
  }
  // The dependencies grouped, each group in input order.
  std::vector<std::size_t> offsets(modules.size() + 1, 0);
  for (std::size_t g = 0; g < modules.size(); ++g) offsets[g + 1] = offsets[g] + counts[g];
  std::vector<const DependencyPtr*> grouped(deps.size());
  {
    std::vector<std::size_t> next(offsets.begin(), offsets.end() - 1);
    for (std::size_t i = 0; i < deps.size(); ++i) grouped[next[groupOf[i]]++] = deps[i];
  }

  MergeResult out;
  out.merged.reserve(deps.size());
  out.retained.reserve(modules.size());
  std::vector<VersionConstraintPtr> constraints;
  for (std::size_t g = 0; g < modules.size(); ++g) {
    const ModulePtr& module = *modules[g];
    const DependencyPtr* const* first = grouped.data() + offsets[g];
    const DependencyPtr* const* last = grouped.data() + offsets[g + 1];
    if (const VersionConstraintPtr* forced = forcedFor(*module, forceVersions)) {
      for (auto p = first; p != last; ++p) out.merged.push_back(rewrite(**p, *forced));
      out.retained.emplace(module, *forced);
      continue;
    }
    const std::vector<VersionConstraintPtr>* extra = nullptr;
    if (!overrideConstraints.empty()) {
      auto it = overrideConstraints.find(module);
      if (it != overrideConstraints.end()) extra = &it->second;
    }
    if (last - first == 1 && !extra) {
      out.merged.push_back(**first);
      out.retained.emplace(module, (**first)->versionConstraint());
      continue;
    }
    constraints.clear();
    for (auto p = first; p != last; ++p) constraints.push_back((**p)->versionConstraint());
    if (extra) constraints.insert(constraints.end(), extra->begin(), extra->end());
    const ConstraintReconciliation& strategy =
        reconciliation ? (*reconciliation)(*module) : ConstraintReconciliation::Default;
    std::optional<VersionConstraintPtr> r =
        memo
            ? memo->reconciled(module, constraints, [&] { return strategy.reconcile(constraints); })
            : strategy.reconcile(constraints);
    if (!r) {
      for (auto p = first; p != last; ++p) out.conflicting.push_back(**p);
      continue;
    }
    // A dependency brought by several parents is met several times: rewrite it once.
    const Dependency* previous = nullptr;
    for (auto p = first; p != last; ++p) {
      if ((**p).get() == previous) {
        out.merged.push_back(out.merged.back());
        continue;
      }
      previous = (**p).get();
      out.merged.push_back(rewrite(**p, *r));
    }
    out.retained.emplace(module, *r);
  }
  return out;
}

}  // namespace quarry::core
