#include "resolver/api/Fetch.h"

namespace quarry {

std::vector<Artifacts::File> Fetch::Result::files() const {
  std::vector<Artifacts::File> out;
  for (auto& [a, f] : artifacts()) out.push_back(f);
  return out;
}

Fetch Fetch::apply(const cache::FileCache& cache) {
  return Fetch(Resolve::apply(cache), Artifacts::apply(cache));
}

Fetch Fetch::withDependencies(std::vector<core::DependencyPtr> dependencies) const {
  return Fetch(resolve_.withDependencies(std::move(dependencies)), artifacts_);
}

Fetch Fetch::withRepositories(std::vector<RepositoryPtr> repositories) const {
  return Fetch(resolve_.withRepositories(std::move(repositories)), artifacts_);
}

util::Task<Fetch::Result> Fetch::ioResult() const {
  auto artifacts = artifacts_;
  return resolve_.io().flatMap([artifacts](const core::ResolutionPtr& r) {
    return artifacts.withResolutions({r}).ioResult().map([r](const Artifacts::Result& a) {
      return Result(r, a.fullDetailedArtifacts0(), a.fullExtraArtifacts());
    });
  });
}

}  // namespace quarry
