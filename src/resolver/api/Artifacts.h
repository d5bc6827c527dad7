#pragma once
// The artifacts request: the files of finished resolutions, downloaded through the artifact
// cache, each distinct artifact once and never two of one URL at the same time; every
// failed download gathered into one error.
//
//   auto request = quarry::Artifacts::apply(cache).withResolutions({resolution});
//   auto outcome = quarry::ArtifactsTaskOps::eitherResult(request, ec);
//   for (const auto& [artifact, file] : outcome.rightValue().artifacts()) ...
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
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
#include "resolver/util/Sync.h"
#include "resolver/util/Task.h"

namespace quarry {

class Artifacts {
 public:
  using Publication = core::Resolution::ArtifactPublication;
  // (dependency, publication, artifact).
  using Entry = core::Resolution::DependencyArtifact;
  // An entry of a classically published module: a plain publication.
  using ClassicEntry = std::tuple<core::DependencyPtr, core::PublicationPtr, util::Artifact>;
  using File = paths::File;
  using Download = std::pair<util::Artifact, std::optional<File>>;

  // The selection hooks; a hook is shared and compares by identity.
  using TransformClassic =
      std::function<std::vector<ClassicEntry>(const std::vector<ClassicEntry>&)>;
  using Transform = std::function<std::vector<Entry>(const std::vector<Entry>&)>;
  using ExtraClassic = std::function<std::vector<util::Artifact>(const std::vector<ClassicEntry>&)>;
  using Extra = std::function<std::vector<util::Artifact>(const std::vector<Entry>&)>;
  template <class F>
  using Hooks = std::vector<std::shared_ptr<const F>>;

  struct Detailed {
    core::DependencyPtr dependency;
    Publication publication;
    util::Artifact artifact;
    std::optional<File> file;

    bool operator==(const Detailed& o) const;
    // "(dependency,publication,artifact,Some(file))"
    std::string toString() const;
  };

  // A value whose copies share its lists: it travels through the steps of a task by copy.
  class Result {
   public:
    Result(std::vector<Detailed> detailed, std::vector<Download> extra)
        : fullDetailedArtifacts0_(
              std::make_shared<const std::vector<Detailed>>(std::move(detailed))),
          fullExtraArtifacts_(std::make_shared<const std::vector<Download>>(std::move(extra))) {}
    const std::vector<Detailed>& fullDetailedArtifacts0() const noexcept {
      return *fullDetailedArtifacts0_;
    }
    const std::vector<Download>& fullExtraArtifacts() const noexcept {
      return *fullExtraArtifacts_;
    }
    Result withFullDetailedArtifacts0(std::vector<Detailed> detailed) const {
      Result r = *this;
      r.fullDetailedArtifacts0_ =
          std::make_shared<const std::vector<Detailed>>(std::move(detailed));
      return r;
    }
    Result withFullExtraArtifacts(std::vector<Download> extra) const {
      Result r = *this;
      r.fullExtraArtifacts_ = std::make_shared<const std::vector<Download>>(std::move(extra));
      return r;
    }
    // Every (artifact, file) pair, each distinct pair once at its first position.
    std::vector<Download> fullArtifacts() const;
    // The pairs that have a file.
    std::vector<std::pair<util::Artifact, File>> artifacts() const;

    bool operator==(const Result& o) const;
    std::size_t hashCode() const;
    // "Result(List(detailed...), List(extra...))"
    std::string toString() const;

   private:
    std::shared_ptr<const std::vector<Detailed>> fullDetailedArtifacts0_;
    std::shared_ptr<const std::vector<Download>> fullExtraArtifacts_;
  };

  // The thirteen fields in their order.
  struct Fields {
    cache::FileCache cache;
    std::vector<core::ResolutionPtr> resolutions;
    std::set<core::Classifier> classifiers;
    std::optional<bool> mainArtifactsOpt;
    std::optional<std::set<core::Type>> artifactTypesOpt;
    std::vector<cache::FileCache> otherCaches;
    Hooks<ExtraClassic> extraArtifactsSeq;
    bool classpathOrder = true;
    Hooks<TransformClassic> transformArtifacts;
    Hooks<Transform> transformArtifacts0;
    Hooks<Extra> extraArtifactsSeq0;
    std::vector<core::VariantSelector::AttributesBased> attributes;
    const util::TaskSync* sync = &util::TaskSync::instance();
  };

  static Artifacts apply(cache::FileCache cache);
  // Copies with one field replaced; the callers of this system use only withResolutions.
  Artifacts withCache(cache::FileCache cache) const;
  Artifacts withResolutions(std::vector<core::ResolutionPtr> resolutions) const;
  Artifacts withClassifiers(std::set<core::Classifier> classifiers) const;
  Artifacts withMainArtifactsOpt(std::optional<bool> main) const;
  Artifacts withArtifactTypesOpt(std::optional<std::set<core::Type>> types) const;
  Artifacts withOtherCaches(std::vector<cache::FileCache> caches) const;
  Artifacts withExtraArtifactsSeq(Hooks<ExtraClassic> hooks) const;
  Artifacts withClasspathOrder(bool ordered) const;
  Artifacts withTransformArtifacts(Hooks<TransformClassic> hooks) const;
  Artifacts withTransformArtifacts0(Hooks<Transform> hooks) const;
  Artifacts withExtraArtifactsSeq0(Hooks<Extra> hooks) const;
  Artifacts withAttributes(std::vector<core::VariantSelector::AttributesBased> attributes) const;

  const Fields& fields() const noexcept { return f_; }
  const cache::FileCache& cache() const noexcept { return f_.cache; }
  const std::vector<core::ResolutionPtr>& resolutions() const noexcept { return f_.resolutions; }

  // Equality over all thirteen fields, the resolver's record hash over them, and the text form
  // "Artifacts(" + the fields' text forms + ")" (the caches' credentials masked).
  bool operator==(const Artifacts& o) const;
  std::size_t hashCode() const;
  std::string toString() const;

  // Selects, downloads, and fails with a downloading error when a download failed that is
  // not tolerated (an optional artifact that is not found or forbidden).
  util::Task<Result> ioResult() const;

  // The selection entries of every resolution after the transformation hooks: first the
  // classic entries through transformArtifacts (when there are any such hooks: their result,
  // then the variant entries), then everything through transformArtifacts0.
  std::vector<Entry> transformed(const std::vector<Entry>& entries) const;
  // The extra artifacts of the entries: extraArtifactsSeq0 over all of them, then
  // extraArtifactsSeq over the classic ones.
  std::vector<util::Artifact> extraArtifacts(const std::vector<Entry>& entries) const;

  // The selection of one resolution: its main artifacts, then those of the classifiers, then
  // those of each attribute selector; classic entries adjusted to their file and filtered by
  // type.
  static std::vector<Entry> artifacts0(
      const core::ResolutionPtr& resolution, const std::set<core::Classifier>& classifiers,
      const std::vector<core::VariantSelector::AttributesBased>& attributes,
      std::optional<bool> mainArtifacts, const std::optional<std::set<core::Type>>& types,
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
  explicit Artifacts(Fields f) : f_(std::move(f)) {}
  Fields f_;
};

struct ArtifactsTaskOps {
  // Runs the request on ec and waits (every transfer has its own time-outs). A fetch error is
  // the left value; any other failure is thrown.
  static util::Either<std::shared_ptr<const error::FetchError>, Artifacts::Result> eitherResult(
      const Artifacts& request, const util::ExecutionContextPtr& ec);
};

}  // namespace quarry
