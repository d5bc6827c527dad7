#pragma once
// The artifacts request: the files of finished resolutions, downloaded through the artifact
// cache, each distinct artifact once and never two of one URL at the same time; every
// failed download gathered into one error.
//
//   auto request = quarry::Artifacts::apply(cache).withResolutions({resolution});
//   auto outcome = quarry::ArtifactsTaskOps::eitherResult(request, ec);
//   for (const auto& [artifact, file] : outcome.rightValue().artifacts()) ...
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "resolver/cache/CachePath.h"
#include "resolver/cache/FileCache.h"
#include "resolver/core/Coordinates.h"
#include "resolver/engine/Resolution.h"
#include "resolver/engine/ResolverErrors.h"
#include "resolver/util/Artifact.h"
#include "resolver/util/Either.h"
#include "resolver/util/Future.h"
#include "resolver/util/Task.h"

namespace quarry {

class Artifacts {
 public:
  using Publication = core::Resolution::ArtifactPublication;
  // (dependency, publication, artifact).
  using Entry = core::Resolution::DependencyArtifact;
  using File = paths::File;
  using Download = std::pair<util::Artifact, std::optional<File>>;

  struct Detailed {
    core::DependencyPtr dependency;
    Publication publication;
    util::Artifact artifact;
    std::optional<File> file;
  };

  class Result {
   public:
    Result(std::vector<Detailed> detailed, std::vector<Download> extra)
        : fullDetailedArtifacts0_(std::move(detailed)), fullExtraArtifacts_(std::move(extra)) {}
    const std::vector<Detailed>& fullDetailedArtifacts0() const noexcept {
      return fullDetailedArtifacts0_;
    }
    const std::vector<Download>& fullExtraArtifacts() const noexcept { return fullExtraArtifacts_; }
    // Every (artifact, file) pair, each distinct pair once at its first position.
    std::vector<Download> fullArtifacts() const;
    // The pairs that have a file.
    std::vector<std::pair<util::Artifact, File>> artifacts() const;

   private:
    std::vector<Detailed> fullDetailedArtifacts0_;
    std::vector<Download> fullExtraArtifacts_;
  };

  static Artifacts apply(cache::FileCache cache);
  Artifacts withResolutions(std::vector<core::ResolutionPtr> resolutions) const;
  Artifacts withClassifiers(std::set<core::Classifier> classifiers) const;
  Artifacts withMainArtifactsOpt(std::optional<bool> main) const;
  Artifacts withArtifactTypesOpt(std::optional<std::set<core::Type>> types) const;
  Artifacts withOtherCaches(std::vector<cache::FileCache> caches) const;
  Artifacts withClasspathOrder(bool ordered) const;

  const cache::FileCache& cache() const noexcept { return cache_; }
  const std::vector<core::ResolutionPtr>& resolutions() const noexcept { return resolutions_; }

  // Selects, downloads, and fails with a downloading error when a download failed that is
  // not tolerated (an optional artifact that is not found or forbidden).
  util::Task<Result> ioResult() const;

  // The selection of one resolution.
  static std::vector<Entry> artifacts0(const core::ResolutionPtr& resolution,
                                       const std::set<core::Classifier>& classifiers,
                                       std::optional<bool> mainArtifacts,
                                       const std::optional<std::set<core::Type>>& types,
                                       bool classpathOrder);
  static std::set<core::Type> defaultTypes(const std::set<core::Classifier>& classifiers,
                                           std::optional<bool> mainArtifacts);
  // One pair per given artifact, in the given order.
  static util::Task<std::vector<Download>> fetchArtifacts(
      const std::vector<util::Artifact>& artifacts, const cache::FileCache& cache,
      const std::vector<cache::FileCache>& otherCaches);
  // Batch k holds the k-th artifact of every URL that has more than k.
  static std::vector<std::vector<util::Artifact>> groupArtifacts(
      const std::vector<util::Artifact>& artifacts);

 private:
  explicit Artifacts(cache::FileCache cache) : cache_(std::move(cache)) {}
  cache::FileCache cache_;
  std::vector<core::ResolutionPtr> resolutions_;
  std::set<core::Classifier> classifiers_;
  std::optional<bool> mainArtifactsOpt_;
  std::optional<std::set<core::Type>> artifactTypesOpt_;
  std::vector<cache::FileCache> otherCaches_;
  bool classpathOrder_ = true;
};

struct ArtifactsTaskOps {
  // Runs the request on ec and waits (every transfer has its own time-outs). A fetch error is
  // the left value; any other failure is thrown.
  static util::Either<std::shared_ptr<const error::FetchError>, Artifacts::Result> eitherResult(
      const Artifacts& request, const util::ExecutionContextPtr& ec);
};

}  // namespace quarry
