// Filling the project and error caches, and preparing a fetched descriptor: its parent's and
// active profiles' properties and dependencies folded in, all its dependency management in
// one override table.
#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>

#include "resolver/core/Validation.h"
#include "resolver/engine/DependencyManagementRules.h"
#include "resolver/engine/Derivation.h"
#include "resolver/engine/Profiles.h"
#include "resolver/engine/ProjectCache.h"
#include "resolver/engine/Properties.h"
#include "resolver/engine/Relocations.h"
#include "resolver/engine/Resolution.h"
#include "resolver/engine/detail/PointerSet.h"

namespace quarry::core {

using version::VersionConstraint;

namespace {

CacheKey parentKey(const Project& p) {
  return CacheKey(p.parent0()->first, VersionConstraint::fromVersion(p.parent0()->second));
}

// A key for the lookup of a descriptor's parent, borrowing the module and the constraint the
// descriptor keeps for it, so that no reference count changes; it lives no longer than the
// descriptor.
CacheKey parentProbe(const Project& project) {
  return CacheKey(ModulePtr(ModulePtr(), project.parent0()->first.get()),
                  version::VersionConstraintPtr(version::VersionConstraintPtr(),
                                                project.parentConstraint().get()));
}

// The dependency-management keys (group, artifact, type, classifier) of a descriptor's
// dependencies, by their hashes, which the records hold: a dependency the descriptor declares
// replaces its parent's of the same key, whatever scope, version or flags either gives.
class DeclaredKeys {
 public:
  explicit DeclaredKeys(const VariantDependencies& own) {
    keys_.reserve(own.size());
    for (const auto& [variant, dep] : own)
      keys_.emplace_back(dep->depManagementKeyHash(), &dep->depManagementKey());
    std::sort(keys_.begin(), keys_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // The keys borrow from the descriptor's records: they live no longer than its list.
  bool has(const Dependency& d) const {
    const std::size_t h = d.depManagementKeyHash();
    auto it = std::lower_bound(keys_.begin(), keys_.end(), h,
                               [](const auto& k, std::size_t v) { return k.first < v; });
    for (; it != keys_.end() && it->first == h; ++it)
      if (*it->second == d.depManagementKey()) return true;
    return false;
  }

 private:
  std::vector<std::pair<std::size_t, const DependencyManagement::Key*>> keys_;
};

// Whether the parents of a descriptor lead back to a key walked before: the walk parentChain
// makes, keeping nothing, so that only a chain with a loop is walked again to name it.
// `walked` is scratch space.
bool parentsLoop(const Project& project, const CacheKey& key, const ProjectCache& cache,
                 std::vector<std::pair<const Module*, const std::string*>>& walked) {
  walked.clear();
  walked.emplace_back(project.module().get(), &project.version0().repr());
  walked.emplace_back(key.first.get(), &key.second->asString());
  const Project* current = &project;
  while (current->parent0()) {
    const auto& [module, version] = *current->parent0();
    const ProjectCacheEntry* found = cache.find(parentProbe(*current));
    if (!found || !found->second) return false;
    for (const auto& [m, v] : walked)
      if ((m == module.get() || (m->hashCode() == module->hashCode() && *m == *module)) &&
          *v == version.repr())
        return true;
    walked.emplace_back(module.get(), &version.repr());
    current = found->second.get();
  }
  return false;
}

std::string loopText(const std::vector<CacheKey>& keys) {
  std::string out;
  for (const auto& k : keys) {
    if (!out.empty()) out += " -> ";
    out += k.first->repr() + ":" + k.second->asString();
  }
  return out;
}

// The override table of a management section: the table of
// DependencyManagement::addDependencies({}, source, completeEntries), filled in an order that
// gives the same table without building the ordered map first.
Overrides managementTable(const std::vector<std::pair<Configuration, DependencyPtr>>& source,
                          bool completeEntries) {
  if (source.empty()) return Overrides::empty();
  std::vector<DependencyManagement::Entry> entries =
      DependencyManagement::entriesByHash(source, completeEntries);
  // Entries managing nothing are left out, as the table of an ordered map leaves them.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const auto& e) { return e.second.isEmpty(); }),
                entries.end());
  return Overrides::empty().updated(entries, {});
}

VariantDependencies asVariants(
    const std::vector<std::pair<Configuration, DependencyPtr>>& entries) {
  VariantDependencies out;
  out.reserve(entries.size());
  for (const auto& [c, d] : entries) out.emplace_back(Variant::configuration(c), d);
  return out;
}

// The descriptors one round prepares, side by side in one block whose one count all their
// handles share: the cache's nodes, copied from round to round, then write to that count
// rather than to a count beside each descriptor. The block lives as long as one of them.
// Each slot is made by one task at most, so tasks running at once never share a slot.
class PreparedBlock {
 public:
  explicit PreparedBlock(std::size_t n)
      : slots_(std::make_unique_for_overwrite<Slot[]>(n)),
        made_(std::make_unique<bool[]>(n)),
        size_(n) {}
  ~PreparedBlock() {
    for (std::size_t i = 0; i < size_; ++i)
      if (made_[i]) slots_[i].project()->~Project();
  }
  PreparedBlock(const PreparedBlock&) = delete;
  PreparedBlock& operator=(const PreparedBlock&) = delete;

  // The descriptor made in slot i from the arguments of a constructor.
  template <class... A>
  static ProjectPtr make(const std::shared_ptr<PreparedBlock>& self, std::size_t i, A&&... args) {
    Project* p = new (self->slots_[i].room) Project(std::forward<A>(args)...);
    self->made_[i] = true;
    return ProjectPtr(self, p);
  }

 private:
  struct Slot {
    alignas(Project) unsigned char room[sizeof(Project)];
    Project* project() noexcept { return std::launder(reinterpret_cast<Project*>(room)); }
  };
  std::unique_ptr<Slot[]> slots_;
  std::unique_ptr<bool[]> made_;
  std::size_t size_;
};

}  // namespace

bool rules::isImport(const Variant& variant, const Dependency& dependency) {
  if (const auto* c = variant.asConfigurationVariant()) return c->configuration.value() == "import";
  const auto* attrs = dependency.variantSelector().asAttributesBased();
  if (!attrs) return false;
  auto c = attrs->equivalentConfiguration();
  return c && c->value() == "import";
}

ResolutionPtr Resolution::addToErrorCache0(
    const std::vector<std::pair<CacheKey, ErrorMessages>>& entries) const {
  // One builder copies each shared node once, not once per entry.
  ErrorCache::Builder errors(h_.errorCache);
  for (const auto& [k, msgs] : entries) errors.insert(k, msgs);
  // What copyWithCache gives for this state's roots, set and conflicts, without its walk over
  // the old keys: a builder that only inserts keeps every one of them. The roots, the settings
  // and the conflicts are shared rather than copied.
  Hot h = hotWithCache(h_.dependencySet, h_.conflicts, std::move(errors).result(), true);
  return std::make_shared<const Resolution>(Private{}, cold_, std::move(h));
}

ResolutionPtr Resolution::addToProjectCache0(
    const std::vector<std::pair<CacheKey, ProjectCacheEntry>>& projects) const {
  return addToProjectCache0(projects,
                            [](std::size_t count, const std::function<void(std::size_t)>& one) {
                              for (std::size_t i = 0; i < count; ++i) one(i);
                            });
}

ResolutionPtr Resolution::addToProjectCache0(
    const std::vector<std::pair<CacheKey, ProjectCacheEntry>>& projects,
    const ForEach& forEach) const {
  // Keys cached already are refused, all of them named, before anything else is reported.
  // Storing a key tells whether it was there, so the whole check runs only once one was, or
  // before a failure is reported.
  auto refuseCachedKeys = [&] {
    std::vector<std::string> duplicates;
    for (const auto& [k, e] : projects)
      if (h_.projectCache0.contains(k)) duplicates.push_back(showKey(k));
    if (!duplicates.empty()) {
      std::string msg = "assertion failed: Projects already added in resolution: ";
      for (std::size_t i = 0; i < duplicates.size(); ++i) msg += (i ? ", " : "") + duplicates[i];
      throw AssertionError(msg);
    }
  };
  // Each preparation reads this state only, so they are independent; their outcomes are then
  // taken in order, as if made one after the other.
  // Four words, one per key of the round: the refusals, nearly never made, are held apart.
  struct Prepared {
    ProjectPtr project;
    std::unique_ptr<const std::string> refused;
    std::exception_ptr failure;
  };
  Hot h = h_;
  h.finalDependenciesCache = foldedMemo();
  // Keys that reach one fetched descriptor (such as "1.1" and "[1.0,1.1]") share its prepared
  // form: the preparation reads the descriptor and this state only. `firstOf` names the key
  // each one takes it from; `distinct` lists the keys prepared.
  std::vector<std::size_t> firstOf(projects.size()), distinct;
  distinct.reserve(projects.size());
  {
    detail::PointerSet seen(projects.size());
    for (std::size_t i = 0; i < projects.size(); ++i) {
      const Project* fetched = projects[i].second.second.get();
      firstOf[i] = i;
      if (seen.insert(fetched)) {
        distinct.push_back(i);
        continue;
      }
      // Rare: the nearest key before that reaches it knows the first.
      std::size_t j = i;
      while (projects[--j].second.second.get() != fetched) {
      }
      firstOf[i] = firstOf[j];
    }
  }
  std::vector<Prepared> prepared(projects.size());
  const auto block = distinct.empty() ? nullptr : std::make_shared<PreparedBlock>(distinct.size());
  forEach(distinct.size(), [&](std::size_t d) {
    const std::size_t i = distinct[d];
    const Project& fetched = *projects[i].second.second;
    try {
      // Built from the prepared fields in place: a project is copied, never moved.
      if (cold_->extraProperties.empty() && cold_->forceProperties.empty()) {
        prepared[i].project = PreparedBlock::make(block, d, std::in_place, fetched,
                                                  [&] { return preparedFields(fetched); });
      } else {
        PropertyList props = cold_->extraProperties;
        for (const auto& p : fetched.properties())
          if (!cold_->forceProperties.count(p.first)) props.push_back(p);
        props.insert(props.end(), cold_->forceProperties.begin(), cold_->forceProperties.end());
        Project extended = fetched.withProperties(std::move(props));
        prepared[i].project = PreparedBlock::make(block, d, std::in_place, fetched,
                                                  [&] { return preparedFields(extended); });
      }
    } catch (const AssertionError& e) {
      prepared[i].refused = std::make_unique<const std::string>(e.message());
    } catch (...) {
      prepared[i].failure = std::current_exception();
    }
  });
  // The round's descriptors go into one builder, which copies each shared node once.
  ProjectCache::Builder built(h_.projectCache0);
  ErrorCache errors = h_.errorCache;
  // Borrowed from the round and its outcomes, which outlive the walk below.
  std::vector<std::pair<const CacheKey*, const Project*>> added;
  added.reserve(projects.size());
  for (std::size_t i = 0; i < projects.size(); ++i) {
    const auto& [key, entry] = projects[i];
    const Prepared& outcome = prepared[firstOf[i]];
    if (outcome.failure) {
      refuseCachedKeys();
      std::rethrow_exception(outcome.failure);
    }
    if (outcome.refused) {
      if (h_.projectCache0.contains(key)) refuseCachedKeys();
      // Coordinates the data model refuses after substitution: the descriptor counts as one
      // that could not be fetched.
      errors = errors.insert(key, ErrorMessages{*outcome.refused});
      continue;
    }
    // A key stored twice in this round replaces its first entry, as before; one cached
    // already is refused.
    if (!built.insert(key, ProjectCacheEntry(entry.first, outcome.project)) &&
        h_.projectCache0.contains(key))
      refuseCachedKeys();
    added.emplace_back(&key, outcome.project.get());
  }
  ProjectCache cache = std::move(built).result();
  // A descriptor whose parents lead back to itself is kept, its chain cut at the repeated
  // key, and reported.
  std::vector<std::pair<const Module*, const std::string*>> walked;
  for (const auto& [keyAt, project] : added) {
    const CacheKey& key = *keyAt;
    if (!project->parent0() || !parentsLoop(*project, key, cache, walked)) continue;
    auto lookup = [&cache](const CacheKey& k) -> ProjectPtr {
      const ProjectCacheEntry* e = cache.find(k);
      return e ? e->second : nullptr;
    };
    rules::ParentChain chain = rules::parentChain(*project, lookup, key);
    if (!chain.loop) continue;
    ErrorMessages msgs = errors.find(key) ? *errors.find(key) : ErrorMessages{};
    msgs.push_back("Parent chain of " + project->module()->repr() + ":" +
                   project->version0().repr() + " leads back to itself: " + loopText(*chain.loop));
    errors = errors.insert(key, std::move(msgs));
  }
  // Descriptors relocating their module to another version of it join the relocations.
  std::vector<rules::SameModuleRelocations::Relocation> relocated;
  for (const auto& [keyAt, project] : added)
    if (const auto* to = rules::SameModuleRelocations::targetOf(*keyAt, *project))
      relocated.emplace_back(*keyAt, *to);
  h.relocations = rules::SameModuleRelocations::with(h_.relocations, std::move(relocated));
  h.projectCache0 = std::move(cache);
  h.errorCache = std::move(errors);
  return with(std::move(h));
}

Resolution::ProjectContext Resolution::projectContext(const Project& project) const {
  ProjectContext ctx(project);
  ctx.lookup = projectLookup();
  if (!project.profiles().empty()) {
    PropertyMap approximate = rules::toMap(ctx.parentProperties());
    for (auto& [k, v] : rules::projectProperties(project)) approximate.insert_or_assign(k, v);
    ctx.activeProfiles = rules::profiles0(project, approximate, cold_->osInfo, cold_->jdkVersion0,
                                          cold_->userActivations);
  }
  if (!ctx.activeProfiles.empty()) {
    PropertyList extended = project.properties();
    for (const Profile* p : ctx.activeProfiles)
      extended.insert(extended.end(), p->properties.begin(), p->properties.end());
    ctx.withProfiles = project.withProperties(std::move(extended));
  }
  return ctx;
}

const PropertyList& Resolution::ProjectContext::parentProperties() const {
  if (!parentProperties_) {
    // Most preparations need no property, so the parents are not walked before one does.
    PropertyList out;
    for (const auto& p : rules::parents(*project, lookup))
      out.insert(out.end(), p->properties().begin(), p->properties().end());
    parentProperties_ = std::move(out);
  }
  return *parentProperties_;
}

const PropertyMap& Resolution::ProjectContext::finalProperties() const {
  if (!final_) {
    final_ = rules::finalPropertyMap({&parentProperties(), &extended().properties()}, extended());
  }
  return *final_;
}

CacheKeySet Resolution::dependencyManagementRequirements0(const Project& project) const {
  if (project.parent0()) {
    const CacheKey parent = parentProbe(project);
    if (!h_.projectCache0.contains(parent) && !h_.errorCache.contains(parent))
      return CacheKeySet{parentKey(project)};
  }
  // Nearly always so: nothing to import, and no profile that could add an import.
  if (project.profiles().empty() && !project.mayImport(rules::mayBeImport)) return {};
  ProjectContext ctx = projectContext(project);
  const Project& p1 = ctx.extended();
  CacheKeySet out;
  // The project's lists, then its active profiles', each read in place.
  auto look = [&](const VariantDependencies& entries) {
    for (const auto& e : entries) {
      if (!rules::mayBeImport(e)) continue;
      try {
        auto substituted = rules::withProperties(e, ctx.finalProperties());
        if (rules::isImport(substituted.first, *substituted.second))
          out.insert(
              CacheKey(substituted.second->module(), substituted.second->versionConstraint()));
      } catch (const AssertionError&) {
        // Refused coordinates name nothing to fetch; adding the descriptor reports them.
      }
    }
  };
  // The profiles change properties only: the read lists are the project's.
  if (project.mayImport(rules::mayBeImport)) {
    look(p1.dependencies0());
    look(p1.dependencyManagement0());
  }
  for (const Profile* profile : ctx.activeProfiles) {
    look(asVariants(profile->dependencies));
    look(asVariants(profile->dependencyManagement));
  }
  return out;
}

CacheKeySet Resolution::dependencyManagementMissing0(const Project& project) const {
  CacheKeySet check = dependencyManagementRequirements0(project);
  // Nearly always so: the parent and the imports are cached already.
  if (check.empty()) return check;
  CacheKeySet done{CacheKey(project.module(), VersionConstraint::fromVersion(project.version0()))};
  CacheKeySet missing;
  auto removeAll = [](CacheKeySet& from, const CacheKeySet& what) {
    for (auto it = from.begin(); it != from.end();)
      it = what.count(*it) ? from.erase(it) : std::next(it);
  };
  auto any = [](const CacheKeySet& s, auto&& pred) {
    for (const auto& k : s)
      if (pred(k)) return true;
    return false;
  };
  for (;;) {
    if (check.empty()) return missing;
    if (any(check, [&](const CacheKey& k) { return done.count(k) > 0; })) {
      removeAll(check, done);
      continue;
    }
    if (any(check, [&](const CacheKey& k) { return missing.count(k) > 0; })) {
      removeAll(check, missing);
      continue;
    }
    if (any(check, [&](const CacheKey& k) { return h_.projectCache0.contains(k); })) {
      CacheKeySet rest, next;
      for (const auto& k : check) {
        const ProjectCacheEntry* e = h_.projectCache0.find(k);
        if (!e) {
          rest.insert(k);
          continue;
        }
        done.insert(k);
        for (auto& r : dependencyManagementRequirements0(*e->second)) next.insert(std::move(r));
      }
      for (auto& k : next) rest.insert(std::move(k));
      check = std::move(rest);
      continue;
    }
    if (any(check, [&](const CacheKey& k) { return h_.errorCache.contains(k); })) {
      CacheKeySet rest;
      for (const auto& k : check) {
        if (h_.errorCache.contains(k)) {
          done.insert(k);
        } else {
          rest.insert(k);
        }
      }
      check = std::move(rest);
      continue;
    }
    for (auto& k : check) missing.insert(std::move(k));
    check.clear();
  }
}

Project Resolution::withDependencyManagement(const Project& project) const {
  return Project(std::in_place, project, [&] { return preparedFields(project); });
}

Project::Common Resolution::preparedFields(const Project& project) const {
  ProjectContext ctx = projectContext(project);
  const Project& p1 = ctx.extended();
  auto props = [&ctx]() -> const PropertyMap& { return ctx.finalProperties(); };
  auto substitute = [&](const std::string& s) {
    return s.find('$') == std::string::npos ? s : rules::substituteProps(s, props(), false);
  };

  // A project's list with its active profiles' entries, a profile's entry winning over the
  // project's for one key; none without active profiles, whose lists are read in place.
  using ProfileList = decltype(Profile::dependencies) Profile::*;
  auto withActiveProfiles = [&ctx](const VariantDependencies& own,
                                   ProfileList list) -> std::optional<VariantDependencies> {
    if (ctx.activeProfiles.empty()) return std::nullopt;
    std::vector<VariantDependencies> lists{own};
    for (const Profile* profile : ctx.activeProfiles) lists.push_back(asVariants(profile->*list));
    return rules::addDependencies(lists);
  };

  // The dependencies, split into imports (substituted) and the others (as read). A
  // relocated POM leads to its relocation alone, which stays its first: its active profiles
  // add nothing (a profile's entries would come first).
  std::optional<VariantDependencies> combined =
      project.relocation() ? std::nullopt
                           : withActiveProfiles(p1.dependencies0(), &Profile::dependencies);
  // The others are listed only once an import was taken out; until then they are the read
  // list itself.
  const VariantDependencies& entries = combined ? *combined : p1.dependencies0();
  VariantDependencies imports, standard;
  bool split = false;
  // The read lists are walked only when an entry may be an import; the profiles change
  // properties only, so they are the project's.
  const bool readMayImport = project.mayImport(rules::mayBeImport);
  const std::size_t walked = combined || readMayImport ? entries.size() : 0;
  for (std::size_t i = 0; i < walked; ++i) {
    const auto& entry = entries[i];
    bool imported = false;
    if (rules::mayBeImport(entry)) {
      auto substituted = rules::withProperties(entry, props());
      if (rules::isImport(substituted.first, *substituted.second)) {
        imported = true;
        imports.push_back(std::move(substituted));
      }
    }
    if (imported && !split) {
      split = true;
      standard.reserve(entries.size() - 1);
      standard.assign(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (!imported && split) {
      standard.push_back(entry);
    }
  }
  // The imports of the dependency-management sections (the project's and its active
  // profiles'), substituted, join those of the dependencies.
  std::optional<VariantDependencies> combinedManagement =
      withActiveProfiles(p1.dependencyManagement0(), &Profile::dependencyManagement);
  static const VariantDependencies none;
  const VariantDependencies& management = combinedManagement ? *combinedManagement
                                          : readMayImport    ? p1.dependencyManagement0()
                                                             : none;
  for (const auto& entry : management) {
    if (!rules::mayBeImport(entry)) continue;
    auto substituted = rules::withProperties(entry, props());
    if (rules::isImport(substituted.first, *substituted.second))
      imports.push_back(std::move(substituted));
  }

  // The direct parent; its own ancestors reach the project through its prepared fields.
  ProjectPtr parent;
  // The profiles change properties only: the parent is the project's.
  if (project.parent0()) parent = cachedProject(parentProbe(project));

  // The override tables: the project's own management, its active profiles', the
  // imported bills of materials', the parent's.
  // Empty tables add nothing; the first is held apart, so that a single table needs no list.
  std::optional<Overrides> firstTable;
  std::vector<Overrides> tables;
  auto addTable = [&](const Overrides& t) {
    if (t.isEmpty()) return;
    if (!firstTable) {
      firstTable = t;
    } else {
      if (tables.empty()) tables.push_back(*firstTable);
      tables.push_back(t);
    }
  };
  const bool complete = cold_->enableDependencyOverrides;
  // The own section's table depends on the descriptor's lists alone (the profiles change
  // properties only), so each descriptor makes it once.
  if (!project.dependencyManagement0().empty())
    addTable(project.ownManagement(complete, [&] {
      std::vector<std::pair<Configuration, DependencyPtr>> own;
      own.reserve(project.dependencyManagement0().size());
      for (const auto& [variant, dep] : project.dependencyManagement0()) {
        if (rules::isImport(variant, *dep)) continue;
        if (const auto* c = variant.asConfigurationVariant()) {
          own.emplace_back(c->configuration, dep);
        } else {
          const auto& equivalent = project.depMgmtEquivalentConfigurations();
          auto it = equivalent.find(*variant.asAttributes());
          own.emplace_back(it != equivalent.end() ? it->second : Configuration::empty(), dep);
        }
      }
      return managementTable(own, complete);
    }));
  for (const Profile* profile : ctx.activeProfiles) {
    std::vector<std::pair<Configuration, DependencyPtr>> source;
    for (const auto& e : profile->dependencyManagement)
      if (e.first.value() != "import") source.push_back(e);
    addTable(managementTable(source, complete));
  }
  for (const auto& [variant, dep] : imports) {
    ProjectPtr bom = cachedProject(CacheKey(dep->module(), dep->versionConstraint()));
    if (!bom) continue;
    // The substituted tables of a bill of materials and of a parent depend on them alone, so
    // each is made once for all the descriptors that take it.
    const Overrides& table = bom->overrides();
    const Overrides& t =
        table.hasProperties()
            ? bom->derivedOverrides(Project::DerivedOverrides::allProperties,
                                    [&] {
                                      return rules::withProperties(
                                          table, rules::toMap(rules::projectProperties(*bom)));
                                    })
            : table;
    addTable(dep->endorseStrictVersions() ? t.enforceGlobalStrictVersions() : t);
  }
  if (parent) {
    const Overrides& table = parent->overrides();
    addTable(table.hasProperties()
                 ? parent->derivedOverrides(
                       Project::DerivedOverrides::staticProperties,
                       [&] {
                         return rules::withProperties(
                             table, rules::toMap(rules::staticProjectProperties(*parent)));
                       })
                 : table);
  }

  // The prepared project: the extended project's fields with the lists and tables made
  // above. The lists it sets itself are not copied first.
  const Project::Common& f = p1.common();
  Project::Common out{f.module,
                      f.version0,
                      {},
                      f.configurations,
                      f.parent0,
                      {},
                      {},
                      f.profiles,
                      f.packagingOpt,
                      f.relocated,
                      f.actualVersionOpt0,
                      f.publications0,
                      f.overrides,
                      f.variants,
                      f.variantPublications};
  if (out.packagingOpt && out.packagingOpt->value().find('$') != std::string::npos)
    out.packagingOpt = Type(substitute(out.packagingOpt->value()));
  if (p1.version0().repr().find('$') != std::string::npos)
    out.version0 = version::Version(substitute(p1.version0().repr()));
  const bool parentDependencies = parent && !parent->dependencies0().empty();
  if (!combined && !split && !parentDependencies) {
    // Nothing taken out or added: the fetched list is shared, not copied.
    out.dependencies0 = f.dependencies0;
  } else {
    // The project's keys, read before its list is moved; its active profiles' entries count
    // as its own.
    std::optional<DeclaredKeys> declared;
    if (parentDependencies) declared.emplace(entries);
    if (!split) standard = combined ? std::move(*combined) : entries;
    if (parentDependencies) {
      standard.reserve(standard.size() + parent->dependencies0().size());
      for (const auto& entry : parent->dependencies0())
        if (!declared->has(*entry.second)) standard.push_back(entry);
    }
    out.dependencies0 = std::move(standard);
  }
  if (!tables.empty()) {
    out.overrides = Overrides::add(tables);
  } else {
    out.overrides = firstTable ? *firstTable : Overrides::empty();
  }
  // The parent's properties, then the project's; a list that adds nothing is shared.
  if (parent && !parent->properties().empty() && !p1.properties().empty()) {
    PropertyList withParent = parent->properties();
    withParent.insert(withParent.end(), p1.properties().begin(), p1.properties().end());
    out.properties = std::move(withParent);
  } else if (parent && !parent->properties().empty()) {
    out.properties = parent->common().properties;
  } else {
    out.properties = f.properties;
  }
  return out;
}

}  // namespace quarry::core
