#include "resolver/core/Repository.h"

#include <deque>

namespace quarry::core {

using version::Version;
using version::VersionInterval;

namespace {

using Found = Repository::Found;
using Result = util::Either<std::string, Found>;
using ResultT = util::EitherT<std::string, Found>;

ResultT failure(std::string message, const util::Monad& F) {
  return ResultT::fromEither(Result::left(std::move(message)), F);
}

struct Lookup {
  std::shared_ptr<const Repository>
      keepAlive;  // when the repository is shared, the effect holds it
  const Repository* repo;
  ModulePtr module;
  Fetch fetch;
  const util::Monad* F;
  VersionInterval interval;  // the constraint's, held here so that the steps share one copy
};

// Whether a found descriptor relocates the module to a version outside the interval, such
// as a numbered stub that stands for Debian's "debian" version: taken, it would put a version
// the range does not allow on the classpath.
bool relocatesOutside(const Lookup& l, const Project& project) {
  const DependencyPtr* to = project.relocation();
  if (!to || !(*(*to)->module() == *l.module)) return false;
  const version::VersionConstraint& c = *(*to)->versionConstraint();
  if (c.asString().find('$') != std::string::npos) return false;
  const auto& preferred = c.preferred();
  return preferred && !l.interval.contains(*preferred);
}

// Candidates strictly one after another; the first project found ends the chain, unless it
// relocates outside the interval: then the next ones are tried, and it is the result only
// when none of them is found (`stub` holds the first such).
util::Task<Result> tryCandidates(std::shared_ptr<const Lookup> l,
                                 std::shared_ptr<const std::vector<Version>> candidates,
                                 std::size_t index,
                                 std::shared_ptr<const std::deque<std::string>> errors,
                                 std::shared_ptr<const Result> stub = nullptr) {
  if (index >= candidates->size()) {
    if (stub) return l->F->point(*stub);
    std::string joined;
    for (std::size_t i = 0; i < errors->size(); ++i) {
      if (i) joined += "\n";
      joined += (*errors)[i];
    }
    return l->F->point(Result::left(std::move(joined)));
  }
  return l->repo->find0(l->module, (*candidates)[index], l->fetch, *l->F)
      .run.flatMap([l, candidates, index, errors, stub](const Result& r) -> util::Task<Result> {
        if (r.isRight()) {
          if (!relocatesOutside(*l, *r.rightValue().second)) return l->F->point(r);
          return tryCandidates(l, candidates, index + 1, errors,
                               stub ? stub : std::make_shared<const Result>(r));
        }
        auto more = std::make_shared<std::deque<std::string>>(*errors);
        more->push_front(r.leftValue());
        return tryCandidates(l, candidates, index + 1, std::move(more), stub);
      });
}

}  // namespace

ResultT Repository::findFromVersionConstraint(const ModulePtr& module,
                                              const version::VersionConstraintPtr& constraint,
                                              const Fetch& fetch, const util::Monad& F) const {
  auto l = std::make_shared<const Lookup>(
      Lookup{weak_from_this().lock(), this, module, fetch, &F, constraint->interval()});
  if (const auto& latest = constraint->latest()) {
    version::Latest kind = *latest;
    return versions(module, fetch, F)
        .flatMap(
            [l, kind](const Listing& listing) -> ResultT {
              auto v = listing.first.latest(kind);
              if (v && l->interval.contains(*v))
                return l->repo->find0(l->module, *v, l->fetch, *l->F);
              return failure(
                  "No version for " + kind.asString() + " available in " + l->interval.repr(),
                  *l->F);
            },
            F);
  }
  if (const auto& preferred = constraint->preferred()) return find0(module, *preferred, fetch, F);
  return versions(module, fetch, F)
      .flatMap(
          [l](const Listing& listing) -> ResultT {
            auto seq = listing.first.candidatesInInterval(l->interval);
            auto candidates = std::make_shared<const std::vector<Version>>(seq.toVector());
            if (candidates->empty())
              return failure("No version available in " + l->interval.repr(), *l->F);
            return ResultT(
                tryCandidates(l, candidates, 0, std::make_shared<const std::deque<std::string>>()));
          },
          F);
}

util::Artifact Repository::ArtifactExtensions::withDefaultChecksums(
    const util::Artifact& artifact) {
  auto sums = artifact.checksumUrls;
  sums.insert_or_assign("MD5", artifact.url + ".md5");
  sums.insert_or_assign("SHA-1", artifact.url + ".sha1");
  sums.insert_or_assign("SHA-256", artifact.url + ".sha256");
  return artifact.withChecksumUrls(std::move(sums));
}

util::Artifact Repository::ArtifactExtensions::withDefaultSignature(
    const util::Artifact& artifact) {
  util::Artifact sig(artifact.url + ".asc", {}, {}, artifact.changing, true,
                     artifact.authentication);
  auto extra = artifact.extra;
  extra.insert_or_assign("sig", withDefaultChecksums(sig));
  return artifact.withExtra(std::move(extra));
}

}  // namespace quarry::core
