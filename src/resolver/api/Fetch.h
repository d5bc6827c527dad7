#pragma once
// The fetch request: a resolve request, then an artifacts request on its resolution.
//
//   auto files = quarry::Fetch::apply(cache).withDependencies({d}).withRepositories(repos)
//                    .ioResult().unsafeRun(ec).files();
#include <optional>
#include <string>
#include <vector>

#include "resolver/api/Artifacts.h"
#include "resolver/api/Resolve.h"

namespace quarry {

class Fetch {
 public:
  class Result {
   public:
    Result(core::ResolutionPtr resolution, std::vector<Artifacts::Detailed> detailed,
           std::vector<Artifacts::Download> extra)
        : resolution_(std::move(resolution)), artifacts_(std::move(detailed), std::move(extra)) {}
    const core::ResolutionPtr& resolution() const noexcept { return resolution_; }
    const std::vector<Artifacts::Detailed>& fullDetailedArtifacts0() const noexcept {
      return artifacts_.fullDetailedArtifacts0();
    }
    const std::vector<Artifacts::Download>& fullExtraArtifacts() const noexcept {
      return artifacts_.fullExtraArtifacts();
    }
    Result withResolution(core::ResolutionPtr resolution) const;
    Result withFullDetailedArtifacts0(std::vector<Artifacts::Detailed> detailed) const;
    Result withFullExtraArtifacts(std::vector<Artifacts::Download> extra) const;

    // Every (artifact, file) pair, each distinct pair once at its first position.
    std::vector<Artifacts::Download> fullArtifacts() const { return artifacts_.fullArtifacts(); }
    // The pairs that have a file.
    std::vector<std::pair<util::Artifact, Artifacts::File>> artifacts() const {
      return artifacts_.artifacts();
    }
    // The files of those pairs, each file once at its first position.
    std::vector<Artifacts::File> files() const;

    bool operator==(const Result& o) const;
    std::size_t hashCode() const;
    // "Result(resolution, List(detailed...), List(extra...))"
    std::string toString() const;

   private:
    core::ResolutionPtr resolution_;
    Artifacts::Result artifacts_;
  };

  // Resolve::apply and Artifacts::apply on cache; no fetch-result cache.
  static Fetch apply(const cache::FileCache& cache);
  Fetch withDependencies(std::vector<core::DependencyPtr> dependencies) const;
  Fetch withRepositories(std::vector<RepositoryPtr> repositories) const;
  Fetch withResolve(Resolve resolve) const;
  // The artifacts request's own resolutions are ignored: the run puts its one resolution there.
  Fetch withArtifacts(Artifacts artifacts) const;
  Fetch withFetchCacheOpt(std::optional<paths::File> location) const;
  const Resolve& resolve() const noexcept { return resolve_; }
  const Artifacts& artifacts() const noexcept { return artifacts_; }
  // Where fetch results could be cached; nothing in a run consults it.
  const std::optional<paths::File>& fetchCacheOpt() const noexcept { return fetchCacheOpt_; }

  bool operator==(const Fetch& o) const;
  std::size_t hashCode() const;
  // "Fetch(Resolve(...), Artifacts(...), None)"
  std::string toString() const;

  // The resolution, then the downloads; a failure of either is the task's failure.
  util::Task<Result> ioResult() const;

 private:
  Fetch(Resolve r, Artifacts a, std::optional<paths::File> location)
      : resolve_(std::move(r)), artifacts_(std::move(a)), fetchCacheOpt_(std::move(location)) {}
  Resolve resolve_;
  Artifacts artifacts_;
  std::optional<paths::File> fetchCacheOpt_;
};

}  // namespace quarry
