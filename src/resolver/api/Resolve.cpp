#include "resolver/api/Resolve.h"

#include <mutex>

#include "lib/base/SystemProperties.h"
#include "resolver/api/Platform.h"
#include "resolver/api/QuarryEnv.h"
#include "resolver/cache/CacheLogger.h"
#include "resolver/params/Typelevel.h"
#include "resolver/util/ConcurrentReferenceHashMap.h"
#include "resolver/version/VersionParse.h"

namespace quarry {

using core::DependencyPtr;
using core::ResolutionPtr;
using error::ResolutionError;
using util::Task;

const cache::FileCache& defaultFileCache() {
  static const auto* c = new cache::FileCache(cache::FileCache::apply());
  return *c;
}

Resolve Resolve::apply() { return apply(defaultFileCache()); }

Resolve Resolve::apply(cache::FileCache cache) {
  Platform::ensureInstalled();
  Fields f{std::move(cache),
           {},
           PlatformResolve::defaultRepositories(),
           {},
           PlatformResolve::defaultMirrors(),
           params::ResolutionParams::apply(),
           std::nullopt,
           std::nullopt,
           std::nullopt,
           {},
           true,
           std::nullopt,
           {},
           {},
           {},
           std::nullopt};
  return Resolve(std::move(f));
}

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
  return Task<std::vector<RepositoryPtr>>::delay(
      [self] { return params::Mirror::replace(self.f_.repositories, self.allMirrors0()); });
}

Task<core::FetchFunction> Resolve::fetchVia() const {
  auto fetchers = f_.cache.fetchs();
  if (fetchers.empty())
    return Task<core::FetchFunction>::fail(
        zarn::base::IllegalArgument("The cache has no cache policy to fetch with"));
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
    core::FetchFunction f =
        self.f_.transformFetcherOpt ? (*self.f_.transformFetcherOpt)(fetch) : fetch;
    return self.ioWithConflicts0(f);
  });
}

Task<ResolutionPtr> Resolve::io() const {
  return ioWithConflicts().map([](const RunResult& r) { return r.first; });
}

std::vector<DependencyPtr> Resolve::finalDependencies() const {
  auto exclusions = core::MinimizedExclusions::apply(f_.resolutionParams.exclusions());
  std::vector<DependencyPtr> out;
  for (const auto& d : f_.dependencies) {
    if (!exclusions.apply(d->module()->organization(), d->module()->name())) continue;
    out.push_back(d->withMinimizedExclusions(d->minimizedExclusions().join(exclusions)));
  }
  return out;
}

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
  return Task<ResolutionPtr>::delay([self] {
           return initialResolution(self.finalDependencies(), self.f_.resolutionParams,
                                    self.f_.initialResolution, self.f_.mapDependenciesOpt,
                                    self.bomImports());
         })
      .flatMap([self, fetch](const ResolutionPtr& first) { return self.run(first, fetch); })
      .flatMap([self](const ResolutionPtr& state) { return self.validate0(state); })
      .flatMap([self, fetch](const ResolutionPtr& state) {
        return self.recurseOnRules(state, 0, fetch);
      })
      .flatMap([self](const RunResult& result) {
        // Every rule is checked again on the state the rule pass left.
        for (const auto& [rule, how] : self.f_.resolutionParams.actualRules()) {
          (void)how;
          if (auto violation = rule->check(result.first)) {
            std::exception_ptr e;
            try {
              (*violation)->raise();
            } catch (...) {
              e = std::current_exception();
            }
            return Task<RunResult>::fail(e);
          }
        }
        return Task<RunResult>::point(result);
      });
}

Task<ResolutionPtr> Resolve::run(const ResolutionPtr& state,
                                 const core::FetchFunction& fetch) const {
  auto task = runProcess(state, fetch, f_.resolutionParams.maxIterations(), f_.cache.logger());
  return f_.throughOpt ? (*f_.throughOpt)(task) : task;
}

Task<ResolutionPtr> Resolve::runProcess(const ResolutionPtr& state,
                                        const core::FetchFunction& fetch, int maxIterations,
                                        const std::optional<cache::CacheLoggerPtr>& logger) {
  auto loop = Task<ResolutionPtr>::delay([state] {
                return state;
              }).flatMap([fetch, maxIterations](const ResolutionPtr& s) {
    return core::ResolutionProcess::apply(s)->run0(fetch, maxIterations);
  });
  if (!logger || !*logger) return loop;
  return cache::CacheLogger::Using(*logger).apply(loop);
}

std::vector<ResolutionError::Ptr> Resolve::validate(
    const ResolutionPtr& state, const ResolutionError::ModuleVersionRenderer& renderer) {
  std::vector<ResolutionError::Ptr> errors;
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
  const auto& renderer = custom && *custom ? **custom : ResolutionError::defaultRenderer();
  auto errors = validate(state, renderer);
  if (errors.empty()) return Task<ResolutionPtr>::point(state);
  std::vector<ResolutionError::Ptr> more(errors.begin() + 1, errors.end());
  return Task<ResolutionPtr>::fail(toException(ResolutionError::from(errors.front(), more)));
}

Task<Resolve::RunResult> Resolve::recurseOnRules(const ResolutionPtr& state, std::size_t from,
                                                 const core::FetchFunction& fetch) const {
  const auto& rules = f_.resolutionParams.actualRules();
  if (from >= rules.size()) return Task<RunResult>::point(RunResult{state, {}});
  auto self = *this;
  const auto& [rule, how] = rules[from];
  auto outcome = rule->enforce(state, how);
  if (auto* failure = std::get_if<params::rule::Rule::Failure>(&outcome))
    return Task<RunResult>::fail(toException(failure->error));
  if (auto* warning = std::get_if<params::rule::Rule::Warning>(&outcome)) {
    auto violation = warning->violation;
    return recurseOnRules(state, from + 1, fetch).map([violation](const RunResult& rest) {
      RunResult out{rest.first, {violation}};
      out.second.insert(out.second.end(), rest.second.begin(), rest.second.end());
      return out;
    });
  }
  const auto& success = std::get<params::rule::Rule::Success>(outcome);
  if (!success.resolution) return recurseOnRules(state, from + 1, fetch);
  auto repaired = (*success.resolution)->withDependencySet(core::DependencySet::empty());
  return run(repaired, fetch)
      .flatMap([self](const ResolutionPtr& s) { return self.validate0(s); })
      .flatMap([self, from, fetch](const ResolutionPtr& s) {
        return self.recurseOnRules(s, from + 1, fetch);
      });
}

core::ResolutionPtr Resolve::initialResolution(
    const std::vector<DependencyPtr>& dependencies, const params::ResolutionParams& params,
    const std::optional<ResolutionPtr>& initial,
    const std::optional<MapDependencies>& mapDependencies,
    const std::vector<core::BomDependency>& boms) {
  auto constraint = params.selectedScalaVersionConstraint();
  std::string text = constraint ? constraint->asString() : std::string();
  core::Organization organization(params.typelevel() ? "org.typelevel" : "org.scala-lang");

  core::ModuleConstraints forced;
  for (const auto& [module, version] : params.forceVersion0()) forced[module] = version;
  if (params.doForceScalaVersion()) {
    std::vector<std::string> names =
        text.rfind("3", 0) == 0 ? std::vector<std::string>{"scala3-library_3", "scala3-compiler_3"}
                                : std::vector<std::string>{"scala-library", "scala-compiler",
                                                           "scala-reflect", "scalap"};
    for (const auto& n : names)
      forced[core::Module::apply(organization, core::ModuleName(n), {})] = constraint;
  }

  std::vector<MapDependencies> mappers;
  if (mapDependencies) mappers.push_back(*mapDependencies);
  if (params.typelevel())
    mappers.push_back([](const DependencyPtr& d) { return internal::Typelevel::swap(d); });
  if (params.doForceScalaVersion())
    mappers.push_back(core::Resolution::overrideScalaModule(constraint, organization));
  if (params.doOverrideFullSuffix()) mappers.push_back(core::Resolution::overrideFullSuffix(text));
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
    struct Memo {
      std::mutex mutex;
      std::unordered_map<core::ModulePtr, version::ConstraintReconciliation,
                         core::ValueHash<core::Module>, core::ValueEq<core::Module>>
          map;
    };
    auto memo = std::make_shared<Memo>();
    chooser = std::make_shared<
        const std::function<version::ConstraintReconciliation(const core::Module&)>>(
        [pairs, memo](const core::Module& module) {
          auto key = core::Module::apply(module.organization(), module.name(), module.attributes());
          {
            std::lock_guard<std::mutex> lock(memo->mutex);
            auto it = memo->map.find(key);
            if (it != memo->map.end()) return it->second;
          }
          auto strategy = version::ConstraintReconciliation::Default;
          for (const auto& [matchers, s] : pairs)
            if (matchers.matches(module)) {
              strategy = s;
              break;
            }
          std::lock_guard<std::mutex> lock(memo->mutex);
          return memo->map.emplace(key, strategy).first->second;
        });
  }

  core::Activation::Os os;
  if (params.osInfoOpt())
    os = *params.osInfoOpt();
  else if (params.useSystemOsInfo())
    os = core::Activation::Os::fromProperties(zarn::base::SystemProperties::all());

  std::optional<version::Version> jdk;
  if (params.jdkVersionOpt0())
    jdk = params.jdkVersionOpt0();
  else if (params.useSystemJdkVersion())
    if (auto v = zarn::base::SystemProperties::get("java.version"))
      jdk = version::VersionParse::version(*v);

  std::optional<std::map<std::string, bool>> activations;
  if (!params.profiles().empty()) {
    activations.emplace();
    for (const auto& p : params.profiles()) {
      if (!p.empty() && p[0] == '!')
        (*activations)[p.substr(1)] = false;
      else
        (*activations)[p] = true;
    }
  }

  bool keepOptional = params.keepOptionalDependencies();
  auto filter = std::make_shared<const std::function<bool(const DependencyPtr&)>>(
      [keepOptional](const DependencyPtr& d) { return keepOptional || !d->optional(); });

  ResolutionPtr seed = initial ? *initial : core::Resolution::apply();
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
  return std::make_exception_ptr(*e);
}

util::Either<ResolutionError::Ptr, ResolutionPtr> ResolveTaskOps::either(
    const Resolve& request, const util::ExecutionContextPtr& ec) {
  using Out = util::Either<ResolutionError::Ptr, ResolutionPtr>;
  auto outcome = request.io().attempt().unsafeRun(ec);
  if (outcome.isRight()) return Out::right(outcome.rightValue());
  auto holder = std::make_shared<std::exception_ptr>(outcome.leftValue());
  try {
    std::rethrow_exception(*holder);
  } catch (const ResolutionError& e) {
    // Shares the exception object's life with its holder.
    return Out::left(ResolutionError::Ptr(holder, &e));
  }
}

}  // namespace quarry
