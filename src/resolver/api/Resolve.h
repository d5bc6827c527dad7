#pragma once
// The resolve request: which dependencies to resolve, through which cache, repositories,
// mirrors and parameters. A value; running it yields a task of the finished resolution or
// fails with a resolution error.
//
//   auto request = quarry::Resolve::apply(cache)
//                      .withDependencies({dependency})
//                      .withRepositories(repositories);
//   auto outcome = quarry::ResolveTaskOps::either(request,
//   quarry::Platform::globalExecutionContext()); if (outcome.isLeft()) std::cerr <<
//   outcome.leftValue()->toString();
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "resolver/cache/FileCache.h"
#include "resolver/core/Dependency.h"
#include "resolver/core/Repository.h"
#include "resolver/engine/Resolution.h"
#include "resolver/engine/ResolutionProcess.h"
#include "resolver/engine/ResolverErrors.h"
#include "resolver/params/Mirror.h"
#include "resolver/params/MirrorConfFile.h"
#include "resolver/params/ResolutionParams.h"
#include "resolver/util/Either.h"
#include "resolver/util/Future.h"
#include "resolver/util/Task.h"
#include "resolver/util/Validation.h"

namespace quarry {

class Resolve {
 public:
  using Through = std::function<util::Task<core::ResolutionPtr>(util::Task<core::ResolutionPtr>)>;
  using TransformFetcher = std::function<core::FetchFunction(core::FetchFunction)>;
  using MapDependencies = std::function<core::DependencyPtr(const core::DependencyPtr&)>;
  using Violations = std::vector<error::ViolationPtr>;
  using RunResult = std::pair<core::ResolutionPtr, Violations>;

  // The seventeen fields in their order. A hook (a function field) that is null is absent;
  // hooks compare by identity.
  struct Fields {
    cache::FileCache cache;
    std::vector<core::DependencyPtr> dependencies;
    std::vector<RepositoryPtr> repositories;
    std::vector<params::MirrorConfFile> mirrorConfFiles;
    std::vector<params::MirrorPtr> mirrors;
    params::ResolutionParams resolutionParams;
    std::shared_ptr<const Through> throughOpt;
    std::shared_ptr<const TransformFetcher> transformFetcherOpt;
    std::optional<core::ResolutionPtr> initialResolution;
    std::vector<std::string> confFiles;
    bool preferConfFileDefaultRepositories = true;
    std::shared_ptr<const MapDependencies> mapDependenciesOpt;
    std::vector<core::DependencyPtr> bomDependencies;
    std::vector<std::pair<core::ModulePtr, std::string>> bomModuleVersions;
    std::vector<core::BomDependency> boms;
    // Present: every Maven repository of the run consults (or not) its Gradle module files.
    std::optional<bool> gradleModuleSupport;
    const util::TaskSync* sync = &util::TaskSync::instance();
  };

  // The process-wide default cache (made on first use), the default repositories and mirrors
  // of the resolver's environment; throws when computing those fails.
  static Resolve apply();
  static Resolve apply(cache::FileCache cache);

  Resolve withCache(cache::FileCache cache) const;
  Resolve withDependencies(std::vector<core::DependencyPtr> dependencies) const;
  Resolve withRepositories(std::vector<RepositoryPtr> repositories) const;
  // The record's copy with every field as given. The launcher and the JVM manager use only
  // the three copies above, so every request they run holds the other defaults.
  Resolve withFields(Fields fields) const;

  const Fields& fields() const noexcept { return f_; }
  const cache::FileCache& cache() const noexcept { return f_.cache; }
  const std::vector<core::DependencyPtr>& dependencies() const noexcept { return f_.dependencies; }
  const std::vector<RepositoryPtr>& repositories() const noexcept { return f_.repositories; }
  const std::vector<params::MirrorPtr>& mirrors() const noexcept { return f_.mirrors; }
  const params::ResolutionParams& resolutionParams() const noexcept { return f_.resolutionParams; }

  // Equality over all seventeen fields; the hash of the resolver's records over them; the
  // text form "Resolve(" + the fields' text forms + ")", where credentials of the cache, the
  // repositories and the mirrors show masked.
  bool operator==(const Resolve& o) const;
  std::size_t hashCode() const;
  std::string toString() const;

  // throughOpt's function, or the identity; transformFetcherOpt's, or the identity.
  Through through() const;
  TransformFetcher transformFetcher() const;

  // The final resolution state.
  util::Task<core::ResolutionPtr> io() const;
  // The final state and the rule violations that were let pass, in rule order.
  util::Task<RunResult> ioWithConflicts() const;

  // The request's mirrors, then those of each mirror file, then those of each store.
  std::vector<params::MirrorPtr> allMirrors0() const;
  // The repositories with mirrors applied (mirror files are read when the task runs), then,
  // when gradleModuleSupport is present, its value given to every Maven repository.
  util::Task<std::vector<RepositoryPtr>> finalRepositories() const;
  // Every Maven repository with checkModule set to flag; other repositories as they are.
  static std::vector<RepositoryPtr> withGradleModuleSupport(
      const std::vector<RepositoryPtr>& repositories, bool flag);
  // The loop's fetch function over the final repositories and the cache's fetchers.
  util::Task<core::FetchFunction> fetchVia() const;
  util::Task<RunResult> ioWithConflicts0(const core::FetchFunction& fetch) const;

  // The roots kept by the parameters' exclusions, each joined with them.
  std::vector<core::DependencyPtr> finalDependencies() const;
  std::vector<core::BomDependency> bomImports() const;

  // ---- companion operations ----

  // The loop from state, inside the logger's active period when one is given.
  static util::Task<core::ResolutionPtr> runProcess(
      const core::ResolutionPtr& state, const core::FetchFunction& fetch, int maxIterations,
      const std::optional<cache::CacheLoggerPtr>& logger);
  // Completion, descriptor errors, conflicts: every error, in that order.
  static std::vector<error::ResolutionError::Ptr> validate(
      const core::ResolutionPtr& state,
      const error::ResolutionError::ModuleVersionRenderer& renderer);
  static core::ResolutionPtr initialResolution(
      const std::vector<core::DependencyPtr>& dependencies, const params::ResolutionParams& params,
      const std::optional<core::ResolutionPtr>& initial,
      const std::shared_ptr<const MapDependencies>& mapDependencies,
      const std::vector<core::BomDependency>& boms);

  // A resolution error as an exception that keeps its dynamic type.
  static std::exception_ptr toException(const error::ResolutionError::Ptr& error);

 private:
  explicit Resolve(Fields f) : f_(std::move(f)) {}
  util::Task<core::ResolutionPtr> run(const core::ResolutionPtr& state,
                                      const core::FetchFunction& fetch) const;
  util::Task<core::ResolutionPtr> validate0(const core::ResolutionPtr& state) const;
  util::Task<RunResult> recurseOnRules(const core::ResolutionPtr& state, std::size_t from,
                                       const core::FetchFunction& fetch) const;
  Fields f_;
};

struct ResolveTaskOps {
  // Runs the request on ec and waits. A resolution error is the left value; any other failure
  // is thrown. The wait has no limit of its own: every transfer of the download engine has
  // its connect and read time-outs, so every run ends.
  static util::Either<error::ResolutionError::Ptr, core::ResolutionPtr> either(
      const Resolve& request, const util::ExecutionContextPtr& ec);
};

// The process-wide default cache (the cache's companion default): made once, on first use.
const cache::FileCache& defaultFileCache();

}  // namespace quarry
