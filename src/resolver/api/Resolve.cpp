/*
 * Holds a dependency resolution request and runs it as a chain of tasks. The with methods return
 * changed copies, and the tasks capture a copy of the request, so they can outlive it. A run
 * builds the fetch function from the cache and the mirrored repositories, seeds a Resolution from
 * the parameters, runs the fetch loop and validates the outcome; the rules are then enforced one
 * by one, with a new run after each repair, and checked once more. Resolution errors travel as
 * exceptions of their concrete type inside failed tasks, and ResolveTaskOps::either turns them
 * back into values.
 */
#include "resolver/api/Resolve.h"

#include <mutex>

#include "lib/base/SystemProperties.h"
#include "lib/base/TextForms.h"
#include "resolver/api/Platform.h"
#include "resolver/api/QuarryEnv.h"
#include "resolver/api/detail/Records.h"
#include "resolver/cache/CacheLogger.h"
#include "resolver/engine/LanguageOverrides.h"
#include "resolver/maven/MavenRepository.h"
#include "resolver/params/Typelevel.h"
#include "resolver/util/ConcurrentReferenceHashMap.h"
#include "resolver/version/VersionParse.h"

namespace quarry {

using core::DependencyPtr;
using core::ResolutionPtr;
using error::ResolutionError;
using util::Task;

const cache::FileCache& defaultFileCache() { return cache::PlatformCacheCompanion::defaultCache(); }

Resolve Resolve::apply() { return apply(defaultFileCache()); }

Resolve Resolve::apply(cache::FileCache cache) {
  Platform::ensureInstalled();
  // The values are matched to the members of Fields by position. Several neighbours are plain
  // empty values, so a member added or moved in the declaration can still compile here while
  // landing in the wrong place.
  Fields f{std::move(cache),
           {},
           PlatformResolve::defaultRepositories(),
           {},
           PlatformResolve::defaultMirrors(),
           params::ResolutionParams::apply(),
           nullptr,
           nullptr,
           std::nullopt,
           {},
           true,
           nullptr,
           {},
           {},
           {},
           std::nullopt,
           &util::TaskSync::instance()};
  return Resolve(std::move(f));
}

// Like the other with methods, changes a copy of the fields and leaves this request as it was.
Resolve Resolve::withCache(cache::FileCache cache) const {
  Fields f = f_;
  f.cache = std::move(cache);
  return Resolve(std::move(f));
}

Resolve Resolve::withDependencies(std::vector<DependencyPtr> dependencies) const {
  Fields f = f_;
  f.dependencies = std::move(dependencies);
  return Resolve(std::move(f));
}

Resolve Resolve::withRepositories(std::vector<RepositoryPtr> repositories) const {
  Fields f = f_;
  f.repositories = std::move(repositories);
  return Resolve(std::move(f));
}

Resolve Resolve::withFields(Fields fields) const { return Resolve(std::move(fields)); }

// Lists and values compare by content, but the three hooks and the sync compare by address: two
// hooks made separately are unequal even when they do the same thing. A field compared here must
// also be considered in hashCode.
bool Resolve::operator==(const Resolve& o) const {
  const Fields& a = f_;
  const Fields& b = o.f_;
  auto sameDependency = [](const DependencyPtr& x, const DependencyPtr& y) {
    return detail::sameValue(x, y);
  };
  auto sameBomVersion = [](const auto& x, const auto& y) {
    return detail::sameValue(x.first, y.first) && x.second == y.second;
  };
  // Presence is compared first because the comparison after it dereferences both optionals.
  auto sameInitial = [&] {
    if (a.initialResolution.has_value() != b.initialResolution.has_value()) return false;
    return !a.initialResolution || detail::sameValue(*a.initialResolution, *b.initialResolution);
  };
  return a.cache == b.cache && detail::sameSeq(a.dependencies, b.dependencies, sameDependency) &&
         detail::sameSeq(a.repositories, b.repositories,
                         [](const RepositoryPtr& x, const RepositoryPtr& y) {
                           // The pointer test comes first, so two null entries are equal, and a
                           // null beside a repository is unequal without being dereferenced.
                           return x == y || (x && y && detail::sameRepository(*x, *y));
                         }) &&
         a.mirrorConfFiles == b.mirrorConfFiles &&
         detail::sameSeq(a.mirrors, b.mirrors,
                         [](const params::MirrorPtr& x, const params::MirrorPtr& y) {
                           return detail::sameValue(x, y);
                         }) &&
         a.resolutionParams == b.resolutionParams && a.throughOpt == b.throughOpt &&
         a.transformFetcherOpt == b.transformFetcherOpt && sameInitial() &&
         a.confFiles == b.confFiles &&
         a.preferConfFileDefaultRepositories == b.preferConfFileDefaultRepositories &&
         a.mapDependenciesOpt == b.mapDependenciesOpt &&
         detail::sameSeq(a.bomDependencies, b.bomDependencies, sameDependency) &&
         detail::sameSeq(a.bomModuleVersions, b.bomModuleVersions, sameBomVersion) &&
         a.boms == b.boms && a.gradleModuleSupport == b.gradleModuleSupport && a.sync == b.sync;
}

// Mixes in the same fields that operator== compares. A field hashed here but ignored there would
// give equal requests different hashes.
std::size_t Resolve::hashCode() const {
  using detail::RecordHash;
  const Fields& f = f_;
  auto fold = [](std::size_t h) { return RecordHash::fold(h); };
  auto dependency = [&](const DependencyPtr& d) { return fold(d->hashCode()); };
  // A hook hashes by address, to match its comparison by pointer in operator==; an absent hook
  // hashes as the text "None".
  auto hook = [](const void* p) { return p ? detail::identityHash(p) : core::textHash("None"); };
  return RecordHash("Resolve")
      .add(fold(f.cache.hashCode()))
      .add(detail::seqHash(f.dependencies, dependency))
      .add(detail::seqHash(f.repositories,
                           [](const RepositoryPtr& r) { return detail::repositoryHash(*r); }))
      .add(detail::seqHash(f.mirrorConfFiles,
                           [&](const params::MirrorConfFile& m) { return fold(m.hashCode()); }))
      .add(detail::seqHash(f.mirrors,
                           [&](const params::MirrorPtr& m) { return fold(m->hashCode()); }))
      .add(fold(f.resolutionParams.hashCode()))
      .add(hook(f.throughOpt.get()))
      .add(hook(f.transformFetcherOpt.get()))
      .add(detail::optionHash(f.initialResolution,
                              [&](const ResolutionPtr& r) { return fold(r->hashCode()); }))
      .add(detail::seqHash(f.confFiles, [](const std::string& p) { return core::textHash(p); }))
      .add(RecordHash::of(f.preferConfFileDefaultRepositories))
      .add(hook(f.mapDependenciesOpt.get()))
      .add(detail::seqHash(f.bomDependencies, dependency))
      .add(detail::seqHash(f.bomModuleVersions,
                           [&](const auto& p) {
                             // The factor makes the two parts count differently: hashes 2 and 5
                             // give 31 * 2 + 5 = 67, while 5 and 2 give 157. The arithmetic is
                             // unsigned, so large values wrap instead of overflowing.
                             return 31u * fold(p.first->hashCode()) + core::textHash(p.second);
                           }))
      .add(
          detail::seqHash(f.boms, [&](const core::BomDependency& b) { return fold(b.hashCode()); }))
      .add(detail::boolOptionHash(f.gradleModuleSupport))
      .add(detail::syncHash(f.sync))
      .result();
}

std::string Resolve::toString() const {
  using zarn::base::show;
  using zarn::base::showSeq;
  using zarn::base::showSeqWith;
  const Fields& f = f_;
  // The parts stand in the order in which hashCode mixes the fields. Of a hook only its presence
  // is passed on, since a function has no text of its own.
  std::vector<std::string> parts = {
      f.cache.toString(),
      showSeq("List", f.dependencies),
      showSeqWith("List", f.repositories,
                  [](const RepositoryPtr& r) { return detail::repositoryText(*r); }),
      showSeq("List", f.mirrorConfFiles),
      showSeq("List", f.mirrors),
      f.resolutionParams.toString(),
      detail::hookText(f.throughOpt != nullptr),
      detail::hookText(f.transformFetcherOpt != nullptr),
      show(f.initialResolution),
      showSeq("List", f.confFiles),
      show(f.preferConfFileDefaultRepositories),
      detail::hookText(f.mapDependenciesOpt != nullptr),
      showSeq("List", f.bomDependencies),
      showSeqWith("List", f.bomModuleVersions,
                  [](const auto& p) { return "(" + p.first->toString() + "," + p.second + ")"; }),
      showSeq("List", f.boms),
      show(f.gradleModuleSupport),
      detail::syncText(f.sync),
  };
  return showSeq("Resolve", parts);
}

// Falls back to the identity function, so run can apply the result without testing for a hook. As
// run calls it, the hook wraps the first run and each run that follows a repair.
Resolve::Through Resolve::through() const {
  if (f_.throughOpt) return *f_.throughOpt;
  return [](Task<ResolutionPtr> t) { return t; };
}

// Unlike through, applied once for each task that ioWithConflicts builds its result from: the
// transformed fetch function is then shared by the first run and by those after repairs.
Resolve::TransformFetcher Resolve::transformFetcher() const {
  if (f_.transformFetcherOpt) return *f_.transformFetcherOpt;
  return [](core::FetchFunction f) { return f; };
}

std::vector<RepositoryPtr> Resolve::withGradleModuleSupport(
    const std::vector<RepositoryPtr>& repositories, bool flag) {
  std::vector<RepositoryPtr> out;
  out.reserve(repositories.size());
  for (const auto& r : repositories) {
    // Only Maven repositories take the flag; others are passed on as the same object. The number
    // and order of repositories do not change.
    if (auto m = dynamic_cast<const maven::MavenRepository*>(r.get()))
      out.push_back(m->withCheckModule(flag));
    else
      out.push_back(r);
  }
  return out;
}

// Joins the request's own mirrors, then those of its mirror files, then those of its configuration
// files. Each call reads the files again, and a malformed mirror string in a configuration file
// throws.
std::vector<params::MirrorPtr> Resolve::allMirrors0() const {
  std::vector<params::MirrorPtr> all = f_.mirrors;
  for (const auto& file : f_.mirrorConfFiles) {
    auto more = file.mirrors(QuarryEnv::mirrorFileReader());
    all.insert(all.end(), more.begin(), more.end());
  }
  for (const auto& path : f_.confFiles) {
    auto more = QuarryEnv::confFileMirrors(path);
    all.insert(all.end(), more.begin(), more.end());
  }
  return all;
}

Task<std::vector<RepositoryPtr>> Resolve::finalRepositories() const {
  auto self = *this;
  // The mirror files are read inside the delayed step, when the task runs, and not while the
  // request is being put together.
  return self.f_.sync->delay([self] {
    auto repositories = params::Mirror::replace(self.f_.repositories, self.allMirrors0());
    // After the mirrors, so that a repository a mirror rewrote gets the setting too.
    if (self.f_.gradleModuleSupport)
      repositories = withGradleModuleSupport(repositories, *self.f_.gradleModuleSupport);
    return repositories;
  });
}

Task<core::FetchFunction> Resolve::fetchVia() const {
  auto fetchers = f_.cache.fetchs();
  // This check has to come before front() and begin() + 1 below, which are undefined on an empty
  // vector.
  if (fetchers.empty())
    return Task<core::FetchFunction>::fail(
        zarn::base::IllegalArgument("The cache has no cache policy to fetch with"));
  // The first fetcher is the main one and the rest keep their order as fallbacks: of three, number
  // 0 is main and 1 and 2 are the fallbacks.
  core::Fetch main = fetchers.front();
  std::vector<core::Fetch> fallbacks(fetchers.begin() + 1, fetchers.end());
  return finalRepositories().map([main, fallbacks](const std::vector<RepositoryPtr>& repos) {
    std::vector<std::shared_ptr<const core::Repository>> list(repos.begin(), repos.end());
    return core::ResolutionProcess::fetch0(std::move(list), main, fallbacks);
  });
}

Task<Resolve::RunResult> Resolve::ioWithConflicts() const {
  auto self = *this;
  return fetchVia().flatMap([self](const core::FetchFunction& fetch) {
    return self.ioWithConflicts0(self.transformFetcher()(fetch));
  });
}

// Keeps only the resolution. Violations that rules reported as warnings are dropped here, so a
// caller who wants them must use ioWithConflicts.
Task<ResolutionPtr> Resolve::io() const {
  return ioWithConflicts().map([](const RunResult& r) { return r.first; });
}

std::vector<DependencyPtr> Resolve::finalDependencies() const {
  // The exclusions of the parameters apply to the whole request, so they are used twice below: to
  // drop root dependencies and to restrict what the remaining ones bring in.
  auto exclusions = core::MinimizedExclusions::apply(f_.resolutionParams.exclusions());
  std::vector<DependencyPtr> out;
  for (const auto& d : f_.dependencies) {
    if (!exclusions.apply(d->module()->organization(), d->module()->name())) continue;
    // Joined with the dependency's own exclusions, not put in their place, so both sets hold.
    out.push_back(d->withMinimizedExclusions(d->minimizedExclusions().join(exclusions)));
  }
  return out;
}

// Brings the three ways of naming a BOM into one list: the converted dependencies, then the module
// and version pairs, then the ready imports. The pairs get an empty configuration.
std::vector<core::BomDependency> Resolve::bomImports() const {
  std::vector<core::BomDependency> out;
  for (const auto& d : f_.bomDependencies) out.push_back(d->asBomDependency());
  for (const auto& [module, version] : f_.bomModuleVersions)
    out.emplace_back(module, version::VersionConstraint::lazy(version),
                     core::Configuration::empty(), false);
  out.insert(out.end(), f_.boms.begin(), f_.boms.end());
  return out;
}

Task<Resolve::RunResult> Resolve::ioWithConflicts0(const core::FetchFunction& fetch) const {
  auto self = *this;
  return self.f_.sync
      ->delay([self] {
        // Computed inside the delayed step from the captured copy, so the system properties that
        // initialResolution may consult are read at run time.
        return initialResolution(self.finalDependencies(), self.f_.resolutionParams,
                                 self.f_.initialResolution, self.f_.mapDependenciesOpt,
                                 self.bomImports());
      })
      .flatMap([self, fetch](const ResolutionPtr& first) { return self.run(first, fetch); })
      .flatMap([self](const ResolutionPtr& state) { return self.validate0(state); })
      .flatMap([self, fetch](const ResolutionPtr& state) {
        // Starts at the first rule, and only with a state that validate0 let through.
        return self.recurseOnRules(state, 0, fetch);
      })
      .flatMap([self](const RunResult& result) {
        // Every rule is checked again on the state the rule pass left.
        for (const auto& [rule, how] : self.f_.resolutionParams.actualRules()) {
          (void)how;
          // The rule pass only moves forward, so a repair made for the second rule may break the
          // first one again; this check finds that.
          if (auto violation = rule->check(result.first)) {
            std::exception_ptr e;
            try {
              (*violation)->raise();
            } catch (...) {
              // Throwing and catching the violation captures it with its concrete type and turns
              // it into a failed task, so it does not escape from this callback.
              e = std::current_exception();
            }
            return Task<RunResult>::fail(e);
          }
        }
        return self.f_.sync->point(result);
      });
}

// Shared by the first run and by the runs after repairs. Each of them gets the full iteration
// limit; what an earlier run used is not subtracted.
Task<ResolutionPtr> Resolve::run(const ResolutionPtr& state,
                                 const core::FetchFunction& fetch) const {
  auto task = runProcess(state, fetch, f_.resolutionParams.maxIterations(), f_.cache.logger());
  return through()(task);
}

Task<ResolutionPtr> Resolve::runProcess(const ResolutionPtr& state,
                                        const core::FetchFunction& fetch, int maxIterations,
                                        const std::optional<cache::CacheLoggerPtr>& logger) {
  auto loop = Task<ResolutionPtr>::delay([state] {
                return state;
              }).flatMap([fetch, maxIterations](const ResolutionPtr& s) {
    return core::ResolutionProcess::apply(s)->run0(fetch, maxIterations);
  });
  // Covers both an absent logger and one that is set but null; the loop then runs without the
  // logger's wrapping.
  if (!logger || !*logger) return loop;
  // The loop cannot know how many downloads lie ahead: no size hint.
  return cache::CacheLogger::Using(*logger, false).apply(loop);
}

// Collects the problems instead of stopping at the first. The order matters to validate0, which
// puts the first error at the head: an unfinished run, then failed modules, then conflicts.
std::vector<ResolutionError::Ptr> Resolve::validate(
    const ResolutionPtr& state, const ResolutionError::ModuleVersionRenderer& renderer) {
  std::vector<ResolutionError::Ptr> errors;
  // The run ends either when the resolution is done or when the iteration limit is reached, so a
  // state that is not done is reported as the latter.
  if (!state->isDone())
    errors.push_back(std::make_shared<ResolutionError::MaximumIterationReached>(state));
  for (const auto& [key, messages] : state->errors0())
    errors.push_back(std::make_shared<ResolutionError::CantDownloadModule>(state, key.first,
                                                                           key.second, messages));
  if (!state->conflicts().empty())
    errors.push_back(std::make_shared<ResolutionError::ConflictingDependencies>(
        state, state->conflicts(), renderer));
  return errors;
}

Task<ResolutionPtr> Resolve::validate0(const ResolutionPtr& state) const {
  const auto& custom = f_.resolutionParams.renderModuleVersion();
  // The custom renderer is used only when the setting is present and also not null.
  const auto& renderer = custom && *custom ? **custom : ResolutionError::defaultRenderer();
  auto errors = validate(state, renderer);
  if (errors.empty()) return f_.sync->point(state);
  // With three errors, the first becomes the head and the other two go in here; with one, this
  // list is empty. The range is valid because the empty case has already returned.
  std::vector<ResolutionError::Ptr> more(errors.begin() + 1, errors.end());
  return Task<ResolutionPtr>::fail(toException(ResolutionError::from(errors.front(), more)));
}

// Handles the rule at index from and hands the rest to a call with from + 1. Past the last rule it
// returns the state with no violations, which also covers a request without rules.
Task<Resolve::RunResult> Resolve::recurseOnRules(const ResolutionPtr& state, std::size_t from,
                                                 const core::FetchFunction& fetch) const {
  const auto& rules = f_.resolutionParams.actualRules();
  if (from >= rules.size()) return f_.sync->point(RunResult{state, {}});
  auto self = *this;
  const auto& [rule, how] = rules[from];
  auto outcome = rule->enforce(state, how);
  if (auto* failure = std::get_if<params::rule::Rule::Failure>(&outcome))
    return Task<RunResult>::fail(toException(failure->error));
  if (auto* warning = std::get_if<params::rule::Rule::Warning>(&outcome)) {
    // Copied because the outcome is a local variable, while the callback below may run after this
    // method has returned.
    auto violation = warning->violation;
    return recurseOnRules(state, from + 1, fetch).map([violation](const RunResult& rest) {
      // This rule's violation goes before those of the later rules, so the final list follows rule
      // order: if rules 0 and 2 warn, it holds the violation of 0 and then that of 2.
      RunResult out{rest.first, {violation}};
      out.second.insert(out.second.end(), rest.second.begin(), rest.second.end());
      return out;
    });
  }
  const auto& success = std::get<params::rule::Rule::Success>(outcome);
  // Success without a resolution means the rule had nothing to change, so the next rule gets the
  // same state and no new run is needed.
  if (!success.resolution) return recurseOnRules(state, from + 1, fetch);
  // Emptied as in initialResolution, so the new run does not start from the dependency set
  // gathered before the repair.
  auto repaired = (*success.resolution)->withDependencySet(core::DependencySet::empty());
  // The repaired state is run and validated before the next rule sees it; an error here ends the
  // rule pass. The rule that asked for the repair is not enforced a second time.
  return run(repaired, fetch)
      .flatMap([self](const ResolutionPtr& s) { return self.validate0(s); })
      .flatMap([self, from, fetch](const ResolutionPtr& s) {
        return self.recurseOnRules(s, from + 1, fetch);
      });
}

// Translates the parameters into the settings of a Resolution that has not been run yet. It
// downloads nothing, but may read system properties for the operating system and the JDK version.
core::ResolutionPtr Resolve::initialResolution(
    const std::vector<DependencyPtr>& dependencies, const params::ResolutionParams& params,
    const std::optional<ResolutionPtr>& initial,
    const std::shared_ptr<const MapDependencies>& mapDependencies,
    const std::vector<core::BomDependency>& boms) {
  auto constraint = params.selectedScalaVersionConstraint();
  std::string text = constraint ? constraint->asString() : std::string();
  core::Organization organization(params.typelevel() ? "org.typelevel" : "org.scala-lang");

  core::ModuleConstraints forced;
  // Copied before the Scala modules are added below, so for a module named in both the selected
  // Scala version replaces the caller's forced version.
  for (const auto& [module, version] : params.forceVersion0()) forced[module] = version;
  if (params.doForceScalaVersion()) {
    // Decided by the first character: "3.3.1" selects the two Scala 3 modules, and "2.13.12" the
    // four Scala 2 ones. An empty text also takes the second branch.
    std::vector<std::string> names =
        text.rfind("3", 0) == 0 ? std::vector<std::string>{"scala3-library_3", "scala3-compiler_3"}
                                : std::vector<std::string>{"scala-library", "scala-compiler",
                                                           "scala-reflect", "scalap"};
    for (const auto& n : names)
      forced[core::Module::apply(organization, core::ModuleName(n), {})] = constraint;
  }

  // The order counts, since each function receives the result of the one before: the caller's own
  // mapping, the Typelevel swap, the Scala module override and last the full suffix override.
  std::vector<MapDependencies> mappers;
  if (mapDependencies) mappers.push_back(*mapDependencies);
  if (params.typelevel())
    mappers.push_back([](const DependencyPtr& d) { return internal::Typelevel::swap(d); });
  if (params.doForceScalaVersion())
    mappers.push_back(core::rules::overrideScalaModule(constraint, organization));
  if (params.doOverrideFullSuffix()) mappers.push_back(core::rules::overrideFullSuffix(text));
  // Stays null when there is nothing to map, so no function is installed that would merely return
  // its argument.
  core::DependencyMapper mapper;
  if (!mappers.empty())
    mapper = std::make_shared<const std::function<DependencyPtr(const DependencyPtr&)>>(
        [mappers](const DependencyPtr& d) {
          DependencyPtr out = d;
          for (const auto& m : mappers) out = m(out);
          return out;
        });

  core::ReconciliationChooser chooser;
  auto pairs = params.actualReconciliation();
  if (!pairs.empty()) {
    // Remembers the strategy found for each module, so the matchers need not be tried again. The
    // mutex lets several threads use the chooser at once.
    struct Memo {
      std::mutex mutex;
      std::unordered_map<core::ModulePtr, version::ConstraintReconciliation,
                         core::ValueHash<core::Module>, core::ValueEq<core::Module>>
          map;
    };
    // Shared ownership keeps the memo alive as long as the chooser, which outlives this call
    // inside the Resolution.
    auto memo = std::make_shared<Memo>();
    chooser = std::make_shared<
        const std::function<version::ConstraintReconciliation(const core::Module&)>>(
        [pairs, memo](const core::Module& module) {
          // The map is keyed by shared pointers, while the argument is a plain reference that
          // cannot be kept. Lookup goes by module value, so this new object finds an equal key
          // stored earlier.
          auto key = core::Module::apply(module.organization(), module.name(), module.attributes());
          {
            std::lock_guard<std::mutex> lock(memo->mutex);
            auto it = memo->map.find(key);
            if (it != memo->map.end()) return it->second;
          }
          auto strategy = version::ConstraintReconciliation::Default;
          // The first matching pair wins, so a broad matcher placed early hides the narrower ones
          // after it. A module that matches none keeps Default.
          for (const auto& [matchers, s] : pairs)
            if (matchers.matches(module)) {
              strategy = s;
              break;
            }
          std::lock_guard<std::mutex> lock(memo->mutex);
          // The lock was released while matching, so another thread may have stored the same
          // module meanwhile. In that case emplace leaves its entry alone and that entry is
          // returned.
          return memo->map.emplace(key, strategy).first->second;
        });
  }

  // Information given explicitly wins over the system properties, which are read only if the
  // parameters allow it; otherwise this stays default constructed.
  core::Activation::Os os;
  if (params.osInfoOpt())
    os = *params.osInfoOpt();
  else if (params.useSystemOsInfo())
    os = core::Activation::Os::fromProperties(zarn::base::SystemProperties::all());

  // Follows the same precedence as the operating system, and stays unset when "java.version" has
  // no value.
  std::optional<version::Version> jdk;
  if (params.jdkVersionOpt0())
    jdk = params.jdkVersionOpt0();
  else if (params.useSystemJdkVersion())
    if (auto v = zarn::base::SystemProperties::get("java.version"))
      jdk = version::VersionParse::version(*v);

  // Left unset when no profiles are named, which is distinct from an empty map.
  std::optional<std::map<std::string, bool>> activations;
  if (!params.profiles().empty()) {
    activations.emplace();
    for (const auto& p : params.profiles()) {
      // A leading "!" switches a profile off: "!dev" stores dev as false and "dev" stores it as
      // true. Later entries overwrite earlier ones, so "dev" followed by "!dev" ends as false.
      if (!p.empty() && p[0] == '!')
        (*activations)[p.substr(1)] = false;
      else
        (*activations)[p] = true;
    }
  }

  bool keepOptional = params.keepOptionalDependencies();
  // Captures the flag by value, because the filter stays in the Resolution after the reference to
  // params has gone.
  auto filter = std::make_shared<const std::function<bool(const DependencyPtr&)>>(
      [keepOptional](const DependencyPtr& d) { return keepOptional || !d->optional(); });

  // A given resolution serves as the base, and whatever the calls below do not replace is carried
  // over from it.
  ResolutionPtr seed = initial ? *initial : core::Resolution::apply();
  // Clearing the dependency set and the conflicts removes what an earlier run left in the seed.
  // The unset switches get defaults here: false for keeping provided dependencies and for forcing
  // managed versions, true for dependency overrides.
  return seed->withRootDependencies(dependencies)
      ->withDependencySet(core::DependencySet::empty())
      ->withForceVersions0(std::move(forced))
      ->withConflicts({})
      ->withFilter(filter)
      ->withReconciliation0(chooser)
      ->withOsInfo(os)
      ->withJdkVersion0(jdk)
      ->withUserActivations(activations)
      ->withMapDependencies(mapper)
      ->withExtraProperties(params.properties())
      ->withForceProperties(params.forcedProperties())
      ->withDefaultConfiguration(params.defaultConfiguration())
      ->withDefaultVariantAttributes(params.finalDefaultVariantAttributes())
      ->withKeepProvidedDependencies(params.keepProvidedDependencies().value_or(false))
      ->withForceDepMgmtVersions(params.forceDepMgmtVersions().value_or(false))
      ->withEnableDependencyOverrides(params.enableDependencyOverrides().value_or(true))
      ->withBoms(boms);
}

// make_exception_ptr copies the static type it is given, so passing the base reference would cut a
// derived error down to its ResolutionError part. A new error type needs a branch here, and a type
// must be tested before any of its bases.
std::exception_ptr Resolve::toException(const ResolutionError::Ptr& error) {
  const ResolutionError* e = error.get();
  if (auto* x = dynamic_cast<const ResolutionError::Several*>(e))
    return std::make_exception_ptr(*x);
  if (auto* x = dynamic_cast<const ResolutionError::MaximumIterationReached*>(e))
    return std::make_exception_ptr(*x);
  if (auto* x = dynamic_cast<const ResolutionError::CantDownloadModule*>(e))
    return std::make_exception_ptr(*x);
  if (auto* x = dynamic_cast<const ResolutionError::ConflictingDependencies*>(e))
    return std::make_exception_ptr(*x);
  if (auto* x = dynamic_cast<const error::conflict::StrictRule*>(e))
    return std::make_exception_ptr(*x);
  if (auto* x = dynamic_cast<const ResolutionError::UnsatisfiableRule*>(e))
    return std::make_exception_ptr(*x);
  // Reached for types without a branch above; a handler then sees a plain ResolutionError.
  return std::make_exception_ptr(*e);
}

util::Either<ResolutionError::Ptr, ResolutionPtr> ResolveTaskOps::either(
    const Resolve& request, const util::ExecutionContextPtr& ec) {
  using Out = util::Either<ResolutionError::Ptr, ResolutionPtr>;
  // attempt turns a failed task into a left value, so the failure can be examined here.
  auto outcome = request.io().attempt().unsafeRun(ec);
  if (outcome.isRight()) return Out::right(outcome.rightValue());
  auto holder = std::make_shared<std::exception_ptr>(outcome.leftValue());
  try {
    // Rethrown to recover its type. Only a ResolutionError becomes a left value; other exceptions
    // pass through to the caller.
    std::rethrow_exception(*holder);
  } catch (const ResolutionError& e) {
    // Shares the exception object's life with its holder.
    return Out::left(ResolutionError::Ptr(holder, &e));
  }
}

}  // namespace quarry
