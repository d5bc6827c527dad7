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
    std::vector<Artifacts::Download> fullArtifacts() const { return artifacts_.fullArtifacts(); }
    std::vector<std::pair<util::Artifact, Artifacts::File>> artifacts() const {
      return artifacts_.artifacts();
    }
    std::vector<Artifacts::File> files() const;

   private:
    core::ResolutionPtr resolution_;
    Artifacts::Result artifacts_;
  };

  static Fetch apply(const cache::FileCache& cache);
  Fetch withDependencies(std::vector<core::DependencyPtr> dependencies) const;
  Fetch withRepositories(std::vector<RepositoryPtr> repositories) const;
  const Resolve& resolve() const noexcept { return resolve_; }
  const Artifacts& artifacts() const noexcept { return artifacts_; }

  // The resolution, then the downloads; a failure of either is the task's failure.
  util::Task<Result> ioResult() const;

 private:
  Fetch(Resolve r, Artifacts a) : resolve_(std::move(r)), artifacts_(std::move(a)) {}
  Resolve resolve_;
  Artifacts artifacts_;
};

}  // namespace quarry
