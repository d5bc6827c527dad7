/*
 * Runs a resolve request, hands its resolution to an artifacts request, and pairs that resolution
 * with the downloads as one result. Requests and results are immutable values: each with-method
 * builds a new object from the replaced part and copies of the others, so one request can serve as
 * the base for several variants. Work starts from ioResult, which only composes a task; equality,
 * hash and text cover the same parts, so a new field has to join all three.
 */
#include "resolver/api/Fetch.h"

#include <set>

#include "lib/base/TextForms.h"
#include "resolver/api/detail/Entries.h"
#include "resolver/api/detail/Records.h"

namespace quarry {

Fetch::Result Fetch::Result::withResolution(core::ResolutionPtr resolution) const {
  return Result(std::move(resolution), fullDetailedArtifacts0(), fullExtraArtifacts());
}
Fetch::Result Fetch::Result::withFullDetailedArtifacts0(
    std::vector<Artifacts::Detailed> detailed) const {
  return Result(resolution_, std::move(detailed), fullExtraArtifacts());
}
Fetch::Result Fetch::Result::withFullExtraArtifacts(std::vector<Artifacts::Download> extra) const {
  return Result(resolution_, fullDetailedArtifacts0(), std::move(extra));
}

std::vector<Artifacts::File> Fetch::Result::files() const {
  std::vector<Artifacts::File> out;
  // Pairs are distinct but their files may not be: (a1, x), (a2, y), (a3, x) gives x, y. The set
  // only tests membership, and the vector keeps the order.
  std::set<Artifacts::File> seen;
  for (auto& [a, f] : artifacts())
    if (seen.insert(f).second) out.push_back(f);
  return out;
}

bool Fetch::Result::operator==(const Result& o) const {
  return detail::sameValue(resolution_, o.resolution_) && artifacts_ == o.artifacts_;
}

// Dereferences the resolution, as toString does, so neither may be called on a result holding a
// null one.
std::size_t Fetch::Result::hashCode() const {
  using detail::RecordHash;
  return RecordHash("Result")
      .add(RecordHash::fold(resolution_->hashCode()))
      .add(detail::seqHash(fullDetailedArtifacts0(), detail::detailedHash))
      .add(detail::seqHash(fullExtraArtifacts(), detail::downloadHash))
      .result();
}

std::string Fetch::Result::toString() const {
  return "Result(" + resolution_->toString() + ", " +
         zarn::base::showSeq("List", fullDetailedArtifacts0()) + ", " +
         zarn::base::showSeqWith("List", fullExtraArtifacts(), detail::downloadText) + ")";
}

Fetch Fetch::apply(const cache::FileCache& cache) {
  return Fetch(Resolve::apply(cache), Artifacts::apply(cache), std::nullopt);
}

Fetch Fetch::withDependencies(std::vector<core::DependencyPtr> dependencies) const {
  return Fetch(resolve_.withDependencies(std::move(dependencies)), artifacts_, fetchCacheOpt_);
}

Fetch Fetch::withRepositories(std::vector<RepositoryPtr> repositories) const {
  return Fetch(resolve_.withRepositories(std::move(repositories)), artifacts_, fetchCacheOpt_);
}

Fetch Fetch::withResolve(Resolve resolve) const {
  return Fetch(std::move(resolve), artifacts_, fetchCacheOpt_);
}

Fetch Fetch::withArtifacts(Artifacts artifacts) const {
  return Fetch(resolve_, std::move(artifacts), fetchCacheOpt_);
}

Fetch Fetch::withFetchCacheOpt(std::optional<paths::File> location) const {
  return Fetch(resolve_, artifacts_, std::move(location));
}

bool Fetch::operator==(const Fetch& o) const {
  return resolve_ == o.resolve_ && artifacts_ == o.artifacts_ && fetchCacheOpt_ == o.fetchCacheOpt_;
}

std::size_t Fetch::hashCode() const {
  using detail::RecordHash;
  return RecordHash("Fetch")
      .add(RecordHash::fold(resolve_.hashCode()))
      .add(RecordHash::fold(artifacts_.hashCode()))
      .add(detail::fileHash(fetchCacheOpt_))
      .result();
}

std::string Fetch::toString() const {
  return "Fetch(" + resolve_.toString() + ", " + artifacts_.toString() + ", " +
         detail::fileText(fetchCacheOpt_) + ")";
}

util::Task<Fetch::Result> Fetch::ioResult() const {
  // The continuation captures this copy instead of the Fetch, so the task stays valid after a
  // temporary request in a call chain is destroyed.
  auto artifacts = artifacts_;
  return resolve_.io().flatMap([artifacts](const core::ResolutionPtr& r) {
    // Replaces any resolutions set earlier on the artifacts request. The inner lambda holds r by
    // value because it runs only once the downloads finish.
    return artifacts.withResolutions({r}).ioResult().map([r](const Artifacts::Result& a) {
      return Result(r, a.fullDetailedArtifacts0(), a.fullExtraArtifacts());
    });
  });
}

}  // namespace quarry
