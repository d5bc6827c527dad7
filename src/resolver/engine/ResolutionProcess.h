#pragma once
// The resolution process: drives a resolution state to its end by alternating the state's
// local steps with batched fetches of the descriptors it reports missing, under a bound on
// the number of steps; and the fetch function the resolver uses, which asks repositories in
// order (or, for latest.integration, all of them at once) through a main artifact fetcher
// and fallback fetchers.
//
// The process is a small machine of three immutable states. Missing holds what to fetch, the
// state to record the answers in and what to do next; Continue holds a state and what to do
// with it; Done holds the finished state. Nothing here reads or writes anything: every access
// to a repository goes through the fetch function, and the work is a deferred task that the
// caller runs on an execution context of its choice.
//
// Usage: ResolutionProcess::apply(first)->run0(fetch, maxIterations), then run the task.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "resolver/core/Repository.h"
#include "resolver/engine/Resolution.h"
#include "resolver/util/Either.h"
#include "resolver/util/EitherT.h"
#include "resolver/util/Task.h"

namespace quarry::core {

// A descriptor as fetched for one (module, constraint) pair: its error texts, or its source
// and project.
using FetchResult = util::Either<ErrorMessages, ProjectCacheEntry>;
using FetchAnswer = std::pair<CacheKey, FetchResult>;
// A batch of distinct pairs to one answer per pair; the pairs of a batch may be served at once.
using FetchFunction =
    std::function<util::Task<std::vector<FetchAnswer>>(const std::vector<CacheKey>&)>;

class ResolutionProcess;
using ResolutionProcessPtr = std::shared_ptr<const ResolutionProcess>;

class ResolutionProcess : public std::enable_shared_from_this<ResolutionProcess> {
 public:
  class Missing;
  class Continue;
  class Done;

  // What follows a state: either a fresh look at it (apply), or the storing of fetched
  // descriptors that waited for their parents and bills of materials, then what followed the
  // state that fetched them. Compared by identity of what it holds.
  class Continuation {
   public:
    using Successes = std::vector<std::pair<CacheKey, ProjectCacheEntry>>;
    // ResolutionProcess::apply.
    static Continuation apply();
    ResolutionProcessPtr operator()(const ResolutionPtr& resolution) const;
    // The same, descriptors stored on the way prepared through forEach.
    ResolutionProcessPtr operator()(const ResolutionPtr& resolution,
                                    const Resolution::ForEach& forEach) const;
    bool operator==(const Continuation& o) const {
      return successes_ == o.successes_ && outer_ == o.outer_;
    }
    std::string toString() const { return "<function1>"; }

   private:
    friend class ResolutionProcess;
    Continuation(std::shared_ptr<const Successes> successes,
                 std::shared_ptr<const Continuation> outer)
        : successes_(std::move(successes)), outer_(std::move(outer)) {}
    std::shared_ptr<const Successes> successes_;  // none for apply
    std::shared_ptr<const Continuation> outer_;
  };

  virtual ~ResolutionProcess() = default;
  // The resolution state this process state holds.
  virtual const ResolutionPtr& current() const = 0;
  virtual bool equals(const ResolutionProcess& o) const = 0;
  virtual std::string toString() const = 0;
  bool operator==(const ResolutionProcess& o) const { return equals(o); }

  // The first process state: Done when the locally advanced state is done, else Missing.
  static ResolutionProcessPtr apply(const ResolutionPtr& resolution);

  // The state reached when the process ends: at a Done state, or when maxIterations steps are
  // used up (each fetch step and each chain of Continue states costs one; a negative bound is
  // no bound). Building the task fetches nothing.
  util::Task<ResolutionPtr> run0(const FetchFunction& fetch, int maxIterations) const;

  // The pairs fetched in batches in which no module occurs twice, greatest constraint first;
  // one batch after another, every answer in batch order.
  static util::Task<std::vector<FetchAnswer>> fetchAll(const std::vector<CacheKey>& pairs,
                                                       const FetchFunction& fetch);
  // The batches of fetchAll.
  static std::vector<std::vector<CacheKey>> uniqueModules(const std::vector<CacheKey>& pairs);

  // ---- the fetch function over repositories ----

  using ArtifactFetch = Fetch;
  using FetchOneResult = util::EitherT<ErrorMessages, ProjectCacheEntry>;

  static FetchFunction fetch0(std::vector<std::shared_ptr<const Repository>> repositories,
                              ArtifactFetch fetch, std::vector<ArtifactFetch> fallbacks);
  static FetchOneResult fetchOne(const std::vector<std::shared_ptr<const Repository>>& repositories,
                                 const ModulePtr& module,
                                 const version::VersionConstraintPtr& constraint,
                                 const ArtifactFetch& fetch,
                                 const std::vector<ArtifactFetch>& fallbacks);

 private:
  static ResolutionProcessPtr cont0(const ResolutionPtr& resolution,
                                    std::shared_ptr<const Continuation::Successes> successes,
                                    const std::shared_ptr<const Continuation>& outer,
                                    const Resolution::ForEach* forEach = nullptr);
};

class ResolutionProcess::Missing final : public ResolutionProcess {
 public:
  Missing(std::vector<CacheKey> missing0, ResolutionPtr current, Continuation cont)
      : missing0_(std::move(missing0)), current_(std::move(current)), cont_(std::move(cont)) {}
  const std::vector<CacheKey>& missing0() const noexcept { return missing0_; }
  const ResolutionPtr& current() const override { return current_; }
  const Continuation& cont() const noexcept { return cont_; }

  // The answers of one fetch step recorded: failures in the error cache, descriptors in the
  // project cache once the parents and bills of materials they need are there.
  ResolutionProcessPtr next0_(const std::vector<FetchAnswer>& results) const;
  // The same, descriptors prepared through forEach.
  ResolutionProcessPtr next0_(const std::vector<FetchAnswer>& results,
                              const Resolution::ForEach& forEach) const;

  bool equals(const ResolutionProcess& o) const override;
  std::string toString() const override;

 private:
  std::vector<CacheKey> missing0_;
  ResolutionPtr current_;
  Continuation cont_;
};

class ResolutionProcess::Continue final : public ResolutionProcess {
 public:
  Continue(ResolutionPtr current, Continuation cont)
      : current_(std::move(current)), cont_(std::move(cont)) {}
  const ResolutionPtr& current() const override { return current_; }
  const Continuation& cont() const noexcept { return cont_; }
  bool equals(const ResolutionProcess& o) const override;
  std::string toString() const override;

 private:
  ResolutionPtr current_;
  Continuation cont_;
};

class ResolutionProcess::Done final : public ResolutionProcess {
 public:
  explicit Done(ResolutionPtr resolution) : resolution_(std::move(resolution)) {}
  const ResolutionPtr& resolution() const noexcept { return resolution_; }
  const ResolutionPtr& current() const override { return resolution_; }
  bool equals(const ResolutionProcess& o) const override;
  std::string toString() const override;

 private:
  ResolutionPtr resolution_;
};

}  // namespace quarry::core
