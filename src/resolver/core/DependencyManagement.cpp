/*
 * Turns declared dependencies into management entries and an entry back into a dependency. Both
 * bulk builders take their values from valuesOf: addDependencies hands them to add in declaration
 * order, while entriesByHash sorts references to the keys and folds each run of equal keys in one
 * pass. The merge rule thus lives in two places, and a change to add must be repeated in
 * entriesByHash.
 */
#include "resolver/core/DependencyManagement.h"

#include <algorithm>

#include "resolver/core/Dependency.h"

namespace quarry::core {

DependencyPtr DependencyManagement::Values::fakeDependency(const Key& key) const {
  // The global mark is not passed on, so values differing only in it give the same dependency.
  return Dependency::apply(key.fakeModule(), versionConstraint,
                           VariantSelector::configuration(config), minimizedExclusions,
                           Publication::apply("", key.type, Extension::empty(), key.classifier),
                           optional, true);
}

namespace {

// What a management entry holds for a declared dependency, beside its key.
DependencyManagement::Values valuesOf(const Configuration& config, const Dependency& dependency) {
  return {config, dependency.versionConstraint(), dependency.minimizedExclusions(),
          dependency.optional(), false};
}

}  // namespace

DependencyManagement::Entry DependencyManagement::entry(const Configuration& config,
                                                        const Dependency& dependency) {
  return {dependency.depManagementKey(), valuesOf(config, dependency)};
}

DependencyManagement::Table DependencyManagement::addDependencies(
    const Table& table, const std::vector<std::pair<Configuration, DependencyPtr>>& deps,
    bool completeEntries) {
  std::vector<Entry> entries;
  entries.reserve(deps.size());
  for (const auto& [config, dep] : deps) entries.push_back(entry(config, *dep));
  return add(table, entries, completeEntries);
}

std::vector<DependencyManagement::Entry> DependencyManagement::entriesByHash(
    const std::vector<std::pair<Configuration, DependencyPtr>>& deps, bool completeEntries) {
  // Entries of one key end up side by side in declaration order, so the first of each run is
  // the one a tree keeps, completed by the others as add completes it.
  struct Item {
    // Borrowed from the dependency, so deps must outlive the items.
    const Key* key;
    std::size_t at;
  };
  std::vector<Item> items;
  items.reserve(deps.size());
  for (std::size_t i = 0; i < deps.size(); ++i)
    items.push_back({&deps[i].second->depManagementKey(), i});
  // Keys are compared only when hashes tie. The index settles equal keys because std::sort is not
  // stable: with key A at 0 and 2, the run is A0, A2, and A0 wins.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.key->hashCode() != b.key->hashCode()) return a.key->hashCode() < b.key->hashCode();
    if (a.key != b.key) {
      if (auto c = *a.key <=> *b.key; c != 0) return c < 0;
    }
    return a.at < b.at;
  });
  std::vector<Entry> out;
  out.reserve(items.size());
  auto valuesAt = [&](std::size_t i) { return valuesOf(deps[i].first, *deps[i].second); };
  for (std::size_t i = 0; i < items.size();) {
    const Key& key = *items[i].key;
    Values values = valuesAt(items[i].at);
    std::size_t j = i + 1;
    // Without completeEntries the run is still walked, which drops the later duplicates.
    for (; j < items.size() && (items[j].key == &key || *items[j].key == key); ++j)
      if (completeEntries) values = values.orElse(valuesAt(items[j].at));
    out.emplace_back(key, std::move(values));
    i = j;
  }
  return out;
}

}  // namespace quarry::core
