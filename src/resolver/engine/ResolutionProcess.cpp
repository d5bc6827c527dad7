#include "resolver/engine/ResolutionProcess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "lib/base/Exception.h"
#include "resolver/engine/RepositoryEquality.h"
#include "resolver/engine/detail/PointerSet.h"
#include "resolver/version/Latest.h"

namespace quarry::core {

namespace {

using util::Task;
using Answers = std::vector<FetchAnswer>;
using Successes = ResolutionProcess::Continuation::Successes;

std::string showPairs(const std::vector<CacheKey>& pairs) {
  std::string out = "List(";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += ", ";
    out += showKey(pairs[i]);
  }
  return out + ")";
}

// A task that builds its work only when it runs, so that building it does nothing.
template <class T, class F>
Task<T> deferred(F build) {
  return Task<T>([build = std::move(build)](const util::ExecutionContextPtr& ec) {
    return build().future(ec);
  });
}

}  // namespace

// ---- states ----

ResolutionProcess::Continuation ResolutionProcess::Continuation::apply() {
  return Continuation(nullptr, nullptr);
}

ResolutionProcessPtr ResolutionProcess::Continuation::operator()(
    const ResolutionPtr& resolution) const {
  if (!successes_) return ResolutionProcess::apply(resolution);
  return cont0(resolution, successes_, outer_);
}

ResolutionProcessPtr ResolutionProcess::Continuation::operator()(
    const ResolutionPtr& resolution, const Resolution::ForEach& forEach) const {
  if (!successes_) return ResolutionProcess::apply(resolution);
  return cont0(resolution, successes_, outer_, &forEach);
}

bool ResolutionProcess::Missing::equals(const ResolutionProcess& o) const {
  auto m = dynamic_cast<const Missing*>(&o);
  if (!m || !(m->cont_ == cont_) || m->missing0_.size() != missing0_.size()) return false;
  for (std::size_t i = 0; i < missing0_.size(); ++i)
    if (!CacheKeyEq{}(missing0_[i], m->missing0_[i])) return false;
  return m->current_ == current_ || *m->current_ == *current_;
}
std::string ResolutionProcess::Missing::toString() const {
  return "Missing(" + showPairs(missing0_) + ", " + current_->toString() + ", " + cont_.toString() +
         ")";
}

bool ResolutionProcess::Continue::equals(const ResolutionProcess& o) const {
  auto c = dynamic_cast<const Continue*>(&o);
  return c && c->cont_ == cont_ && (c->current_ == current_ || *c->current_ == *current_);
}
std::string ResolutionProcess::Continue::toString() const {
  return "Continue(" + current_->toString() + ", " + cont_.toString() + ")";
}

bool ResolutionProcess::Done::equals(const ResolutionProcess& o) const {
  auto d = dynamic_cast<const Done*>(&o);
  return d && (d->resolution_ == resolution_ || *d->resolution_ == *resolution_);
}
std::string ResolutionProcess::Done::toString() const {
  return "Done(" + resolution_->toString() + ")";
}

// ---- the loop ----

ResolutionProcessPtr ResolutionProcess::apply(const ResolutionPtr& resolution) {
  ResolutionPtr advanced = resolution->nextIfNoMissing();
  if (advanced->isDone()) return std::make_shared<const Done>(advanced);
  const CacheKeySet& missing = advanced->missingFromCache();
  return std::make_shared<const Missing>(std::vector<CacheKey>(missing.begin(), missing.end()),
                                         advanced, Continuation::apply());
}

ResolutionProcessPtr ResolutionProcess::Missing::next0_(
    const std::vector<FetchAnswer>& results) const {
  return next0_(results, [](std::size_t count, const std::function<void(std::size_t)>& one) {
    for (std::size_t i = 0; i < count; ++i) one(i);
  });
}

ResolutionProcessPtr ResolutionProcess::Missing::next0_(const std::vector<FetchAnswer>& results,
                                                        const Resolution::ForEach& forEach) const {
  std::vector<std::pair<CacheKey, ErrorMessages>> failures;
  auto successes = std::make_shared<Successes>();
  for (const auto& [key, result] : results) {
    if (result.isLeft()) {
      failures.emplace_back(key, result.leftValue());
    } else {
      successes->emplace_back(key, result.rightValue());
    }
  }
  ResolutionPtr res = failures.empty() ? current_ : current_->addToErrorCache0(failures);
  return cont0(res, std::move(successes), std::make_shared<const Continuation>(cont_), &forEach);
}

ResolutionProcessPtr ResolutionProcess::cont0(const ResolutionPtr& resolution,
                                              std::shared_ptr<const Successes> successes,
                                              const std::shared_ptr<const Continuation>& outer,
                                              const Resolution::ForEach* forEach) {
  // A pair can reach the cache in between, fetched as a parent or an imported bill first.
  auto remaining = std::make_shared<Successes>();
  for (const auto& s : *successes)
    if (!resolution->projectCache0().find(s.first)) remaining->push_back(s);
  CacheKeySet missing;
  for (const auto& s : *remaining)
    for (const auto& k : resolution->dependencyManagementMissing0(*s.second.second))
      missing.insert(k);
  if (!missing.empty()) {
    return std::make_shared<const Missing>(std::vector<CacheKey>(missing.begin(), missing.end()),
                                           resolution, Continuation(std::move(remaining), outer));
  }
  // None of them waits for another now, so they are stored together.
  ResolutionPtr stored = remaining->empty() ? resolution
                         : forEach          ? resolution->addToProjectCache0(*remaining, *forEach)
                                            : resolution->addToProjectCache0(*remaining);
  return std::make_shared<const Continue>(std::move(stored), *outer);
}

namespace {

// Work of a local step spread over a pool: one(i) for every i below count, on the calling
// thread and on up to the pool's threads at once. Items are taken one at a time, so a thread
// that starts late finds nothing left and leaves at once.
class Spread {
 public:
  using One = std::function<void(std::size_t)>;

  // perHelper: the items that make one more thread worth waking. With waitForAll, returns
  // once every call has returned and rethrows the first failure of one; without, returns as
  // soon as nothing is left to take, while other threads may still be running one, which
  // must therefore hold what it uses.
  static void forEach(const std::shared_ptr<util::FixedThreadPool>& pool, std::size_t count,
                      One one, std::size_t perHelper, bool waitForAll) {
    if (count == 0) return;
    auto s = std::make_shared<Spread>(count, std::move(one));
    std::size_t helpers = std::min(pool->threadCount(), count / perHelper);
    for (std::size_t i = 0; i < helpers; ++i) {
      try {
        pool->execute([s] { s->work(); });
      } catch (...) {
        break;  // a pool that takes no more work: the calling thread does the rest
      }
    }
    s->work();
    if (!waitForAll) return;
    std::unique_lock g(s->mutex_);
    s->allDone_.wait(g, [&] { return s->finished_ == s->count_; });
    if (s->failure_) std::rethrow_exception(s->failure_);
  }

  Spread(std::size_t count, One one) : count_(count), one_(std::move(one)) {}

 private:
  void work() {
    std::size_t done = 0;
    std::exception_ptr failure;
    for (std::size_t i = next_++; i < count_; i = next_++) {
      try {
        one_(i);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
      ++done;
    }
    if (done == 0) return;
    std::lock_guard g(mutex_);
    if (failure && !failure_) failure_ = failure;
    finished_ += done;
    if (finished_ == count_) allDone_.notify_all();
  }

  const std::size_t count_;
  const One one_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable allDone_;
  std::size_t finished_ = 0;
  std::exception_ptr failure_;
};

// The children that the next local step of a state derives, derived beforehand by the threads
// of a pool and the calling thread together, into the state's own memo, where the step finds
// them. Only a state the step will advance qualifies (nothing missing), and only the merged
// dependencies the step derives itself (not derived by the state yet, with a cached
// descriptor), so that the memo ends up with the very entries the step would put there. Each
// derivation is a pure function of the state; one that fails is left to the step, which fails
// in its own place.
//
// The calling thread takes its share and goes on to the step without waiting for the pool's
// threads: a derivation one of them still runs is made again by the step (an equal result
// under the same key), so a thread that started late or lost its processor delays nothing.
void deriveAhead(const ResolutionPtr& state, const std::shared_ptr<util::FixedThreadPool>& pool) {
  if (!state->missingFromCache().empty()) return;
  const auto& merged = state->nextDependenciesAndConflicts().merged;
  const auto& derived = state->transitiveDependenciesAndErrors();
  auto todo = std::make_shared<std::vector<DependencyPtr>>();
  detail::PointerSet seen(merged.size());
  for (const auto& d : merged) {
    if (!seen.insert(d.get()) || !d->transitive() || derived.childrenOf(d.get())) continue;
    if (state->finalDependenciesCache().find(d)) continue;
    if (!state->projectCache0().find(CacheKey(d->module(), d->versionConstraint()))) continue;
    todo->push_back(d);
  }
  // A derivation takes some microseconds: a helper for fewer than a few of them costs more
  // than it saves.
  Spread::forEach(
      pool, todo->size(),
      [state, todo](std::size_t i) {
        try {
          (void)state->finalDependencies0((*todo)[i]);
        } catch (...) {
          // Left to the step.
        }
      },
      8, false);
}

// One run of the loop. The local steps of a run read and extend one growing state: on a pool
// they would move from thread to thread with every answer, and the state's memory with them,
// which costs far more than the steps themselves. So the steps of a run on a pool stay on one
// thread of the run's own, while the fetch tasks still run on the pool the run was given, and
// the pool's threads help that thread derive the children of each step's new dependencies. Any
// other context runs the steps itself: a serial one (the front end's) on the thread that waits
// for the run, with no thread of the run's own and no helpers to wake.
struct Runner : std::enable_shared_from_this<Runner> {
  FetchFunction fetch;
  util::ExecutionContextPtr ec;
  util::ExecutionContextPtr steps;
  std::shared_ptr<util::FixedThreadPool> pool;
  std::shared_ptr<util::FixedThreadPool> own;
  util::Promise<ResolutionPtr> result;
  // The states the steps have moved past, with a thread of the run's own: freeing one takes a
  // while (its memoised sets go with it), so they are freed while the run waits for answers
  // rather than between two steps. Touched only by the thread that runs the steps.
  std::vector<ResolutionProcessPtr> retired;

  Runner(FetchFunction f, util::ExecutionContextPtr context)
      : fetch(std::move(f)), ec(std::move(context)) {
    pool = std::dynamic_pointer_cast<util::FixedThreadPool>(ec);
    if (pool) own = std::make_shared<util::FixedThreadPool>(1, std::chrono::seconds(1));
    steps = own ? util::ExecutionContextPtr(own) : ec;
  }

  // Follows the local steps from state until the run ends or waits for answers. The steps
  // that follow answers fail with an error of the linkage family wrapped, as in a chained task.
  void step(ResolutionProcessPtr state, int bound, bool afterAnswers) {
    try {
      while (true) {
        if (bound == 0) {
          finish(state->current());
          return;
        }
        if (bound > 0) --bound;
        if (auto done = dynamic_cast<const ResolutionProcess::Done*>(state.get())) {
          finish(done->resolution());
          return;
        }
        if (auto missing = std::dynamic_pointer_cast<const ResolutionProcess::Missing>(state)) {
          // Taken before the answers can start the next steps on another thread.
          std::vector<ResolutionProcessPtr> leftBehind = std::move(retired);
          retired.clear();
          auto answers = ResolutionProcess::fetchAll(missing->missing0(), fetch).future(ec);
          answers.onComplete(steps, [self = shared_from_this(), missing,
                                     bound](const util::Future<Answers>::Outcome& o) mutable {
            if (o.index() == 1) {
              self->fail(std::get<1>(o));
              return;
            }
            ResolutionProcessPtr next;
            try {
              next = util::wrap([&] {
                return self->pool ? missing->next0_(std::get<0>(o), self->spread())
                                  : missing->next0_(std::get<0>(o));
              });
            } catch (...) {
              self->fail(std::current_exception());
              return;
            }
            self->retire(std::move(missing));
            self->step(std::move(next), bound, true);
          });
          leftBehind.clear();
          return;
        }
        // A chain of Continue states is one step, followed here without nesting calls.
        while (auto c = dynamic_cast<const ResolutionProcess::Continue*>(state.get())) {
          if (pool && c->cont() == ResolutionProcess::Continuation::apply()) {
            try {
              deriveAhead(c->current(), pool);
            } catch (...) {
              // Whatever fails here fails again, in its own place, in the step.
            }
          }
          ResolutionProcessPtr next =
              pool ? c->cont()(c->current(), spread()) : c->cont()(c->current());
          retire(std::exchange(state, std::move(next)));
        }
      }
    } catch (const util::LinkageError&) {
      fail(afterAnswers
               ? std::make_exception_ptr(util::TaskWrappedException(std::current_exception()))
               : std::current_exception());
    } catch (...) {
      fail(std::current_exception());
    }
  }

  // Descriptors prepared on the pool's threads and the run's own together.
  Resolution::ForEach spread() const {
    return [p = pool](std::size_t count, const std::function<void(std::size_t)>& one) {
      Spread::forEach(p, count, one, 4, true);
    };
  }

  // Without a thread of the run's own, a state is freed as soon as it is left behind.
  void retire(ResolutionProcessPtr state) {
    if (own) retired.push_back(std::move(state));
  }

  // What the steps left behind goes once the caller has the outcome.
  void finish(ResolutionPtr r) {
    result.success(std::move(r));
    retired.clear();
    release();
  }
  void fail(std::exception_ptr e) {
    result.failure(std::move(e));
    retired.clear();
    release();
  }
  // The run's own thread ends once the run has.
  void release() {
    if (own) own->shutdown();
  }
};

}  // namespace

util::Task<ResolutionPtr> ResolutionProcess::run0(const FetchFunction& fetch,
                                                  int maxIterations) const {
  ResolutionProcessPtr self = shared_from_this();
  return Task<ResolutionPtr>([fetch, self, maxIterations](const util::ExecutionContextPtr& ec) {
    auto runner = std::make_shared<Runner>(fetch, ec);
    util::Future<ResolutionPtr> out = runner->result.future();
    runner->step(self, maxIterations, false);
    return out;
  });
}

namespace {

// Whether no module occurs twice among the pairs, told by their hash codes alone when those
// differ (the usual case: a round asks for each module once).
bool distinctModules(const std::vector<CacheKey>& pairs) {
  std::vector<std::size_t> hashes;
  hashes.reserve(pairs.size());
  for (const auto& p : pairs) hashes.push_back(p.first->hashCode());
  std::sort(hashes.begin(), hashes.end());
  return std::adjacent_find(hashes.begin(), hashes.end()) == hashes.end();
}

}  // namespace

std::vector<std::vector<CacheKey>> ResolutionProcess::uniqueModules(
    const std::vector<CacheKey>& pairs) {
  std::vector<std::vector<CacheKey>> batches;
  if (distinctModules(pairs)) {
    batches.push_back(pairs);
    return batches;
  }
  std::vector<CacheKey> input = pairs;
  while (true) {
    std::vector<std::vector<CacheKey>> groups;
    std::unordered_map<ModulePtr, std::size_t, ValueHash<Module>, ValueEq<Module>> index;
    for (const auto& p : input) {
      auto [it, added] = index.emplace(p.first, groups.size());
      if (added) groups.emplace_back();
      groups[it->second].push_back(p);
    }
    std::vector<CacheKey> taken, aside;
    for (const auto& group : groups) {
      if (group.empty()) throw zarn::base::Exception("Cannot happen");
      const CacheKey* best = &group.front();
      for (const auto& p : group)
        if (p.second->compare(*best->second) > 0) best = &p;
      taken.push_back(*best);
      for (const auto& p : group)
        if (!CacheKeyEq{}(p, *best)) aside.push_back(p);
    }
    if (aside.empty()) {
      batches.push_back(std::move(input));
      return batches;
    }
    batches.push_back(std::move(taken));
    input = std::move(aside);
  }
}

namespace {

// The batches of one fetchAll run, one after another. The next batch is asked for on the
// thread that completes the answers of the one before, with no hop through the execution
// context in between (each hop is a hand-off to another thread that waits for work); the
// fetch tasks themselves still run on the run's context. A fetch function that throws for a
// later batch fails the run as a chained task would.
class BatchRun : public std::enable_shared_from_this<BatchRun> {
 public:
  BatchRun(std::shared_ptr<const std::vector<std::vector<CacheKey>>> batches, FetchFunction fetch,
           util::ExecutionContextPtr ec)
      : batches_(std::move(batches)), fetch_(std::move(fetch)), ec_(std::move(ec)) {}

  util::Future<Answers> start() {
    util::Future<Answers> out = promise_.future();
    if (batches_->empty()) {
      promise_.success({});
      return out;
    }
    // The first batch's failures are those of the task's own function.
    util::Future<Answers> first;
    try {
      first = fetch_((*batches_)[0]).future(ec_);
    } catch (...) {
      promise_.failure(std::current_exception());
      return out;
    }
    follow(std::move(first), 0);
    return out;
  }

 private:
  // Takes the answers of batch i as they come, then asks for the next batches; answers that
  // are there already are taken in this loop rather than by nested calls.
  void follow(util::Future<Answers> answers, std::size_t i) {
    while (true) {
      if (!answers.isCompleted()) {
        answers.onComplete(util::InlineExecutionContext::instance(),
                           [self = shared_from_this(), i](const util::Future<Answers>::Outcome& o) {
                             if (self->take(o)) self->next(i + 1);
                           });
        return;
      }
      if (!take(answers)) return;
      std::optional<util::Future<Answers>> more = ask(i + 1);
      if (!more) return;
      answers = std::move(*more);
      ++i;
    }
  }
  void next(std::size_t i) {
    if (auto more = ask(i)) follow(std::move(*more), i);
  }
  // The answers of batch i + 1, or nothing when the run has ended (every batch answered, or
  // a failure).
  std::optional<util::Future<Answers>> ask(std::size_t i) {
    if (i == batches_->size()) {
      promise_.success(std::move(acc_));
      return std::nullopt;
    }
    try {
      return util::wrap([&] { return fetch_((*batches_)[i]); }).future(ec_);
    } catch (...) {
      promise_.failure(std::current_exception());
      return std::nullopt;
    }
  }
  bool take(const util::Future<Answers>::Outcome& o) {
    if (o.index() == 1) {
      promise_.failure(std::get<1>(o));
      return false;
    }
    const Answers& answers = std::get<0>(o);
    acc_.insert(acc_.end(), answers.begin(), answers.end());
    return true;
  }
  bool take(const util::Future<Answers>& completed) {
    if (std::exception_ptr e = completed.failure()) {
      promise_.failure(e);
      return false;
    }
    Answers answers = completed.get();
    acc_.insert(acc_.end(), std::make_move_iterator(answers.begin()),
                std::make_move_iterator(answers.end()));
    return true;
  }

  std::shared_ptr<const std::vector<std::vector<CacheKey>>> batches_;  // shared by every run
  FetchFunction fetch_;
  util::ExecutionContextPtr ec_;
  util::Promise<Answers> promise_;
  Answers acc_;
};

}  // namespace

util::Task<std::vector<FetchAnswer>> ResolutionProcess::fetchAll(const std::vector<CacheKey>& pairs,
                                                                 const FetchFunction& fetch) {
  auto batches = std::make_shared<const std::vector<std::vector<CacheKey>>>(uniqueModules(pairs));
  return Task<Answers>([batches, fetch](const util::ExecutionContextPtr& ec) {
    return std::make_shared<BatchRun>(batches, fetch, ec)->start();
  });
}

// ---- the fetch function ----

namespace {

using RepositoryPtr = std::shared_ptr<const Repository>;
using Repositories = std::vector<RepositoryPtr>;
using One = util::Either<ErrorMessages, ProjectCacheEntry>;
using OneT = util::EitherT<ErrorMessages, ProjectCacheEntry>;

struct Lookup {
  Repositories repositories;
  ModulePtr module;
  version::VersionConstraintPtr constraint;
};

// The repositories in turn with one fetcher; the first that finds the module wins.
Task<One> get(std::shared_ptr<const Lookup> l, Fetch fetch, std::size_t i, ErrorMessages errors) {
  if (i == l->repositories.size()) return Task<One>::point(One::left(std::move(errors)));
  return l->repositories[i]
      ->findFromVersionConstraint(l->module, l->constraint, fetch, util::Monad::instance())
      .run.flatMap([l, fetch, i, errors](const util::Either<std::string, Repository::Found>& r) {
        if (r.isRight()) return Task<One>::point(One::right(r.rightValue()));
        ErrorMessages more = errors;
        more.push_back(r.leftValue());
        return get(l, fetch, i + 1, std::move(more));
      });
}

// attempt(fetcher) with the main fetcher, then each fallback after a failure; the last
// attempt's errors are the result.
template <class Attempt>
Task<One> withFallbacks(std::shared_ptr<const std::vector<Fetch>> fetchers, std::size_t k,
                        Attempt attempt) {
  return attempt((*fetchers)[k]).flatMap([fetchers, k, attempt](const One& r) {
    if (r.isRight() || k + 1 == fetchers->size()) return Task<One>::point(r);
    return withFallbacks(fetchers, k + 1, attempt);
  });
}

// One fetcher that tries the main fetcher, then each fallback, on the same artifact.
Fetch listingFetcher(std::shared_ptr<const std::vector<Fetch>> fetchers) {
  return [fetchers](const util::Artifact& artifact) {
    using R = util::Either<std::string, std::string>;
    struct Try {
      static Task<R> from(std::shared_ptr<const std::vector<Fetch>> f, util::Artifact a,
                          std::size_t k) {
        return (*f)[k](a).run.flatMap([f, a, k](const R& r) {
          if (r.isRight() || k + 1 == f->size()) return Task<R>::point(r);
          return from(f, a, k + 1);
        });
      }
    };
    return util::EitherT<std::string, std::string>(Try::from(fetchers, artifact, 0));
  };
}

using ListingResult = util::Either<std::string, Repository::Listing>;

const std::string kIntegration = "integration";

// The greatest latest integration version of all listings, with the first repository that
// listed it, or the error of every repository.
util::Either<ErrorMessages, std::pair<version::Version, std::size_t>> versionOrError(
    const std::vector<ListingResult>& listings, const version::VersionConstraint& constraint) {
  using R = util::Either<ErrorMessages, std::pair<version::Version, std::size_t>>;
  std::vector<std::optional<version::Version>> latest(listings.size());
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < listings.size(); ++i) {
    if (listings[i].isLeft()) continue;
    latest[i] = listings[i].rightValue().first.latest(version::Latest::Integration);
    if (latest[i] && (!chosen || latest[i]->compare(*latest[*chosen]) > 0)) chosen = i;
  }
  auto noneIn = [&](std::size_t i) {
    return "No latest " + kIntegration + " version found in " + listings[i].rightValue().second;
  };
  if (!chosen) {
    ErrorMessages errors;
    for (std::size_t i = 0; i < listings.size(); ++i)
      errors.push_back(listings[i].isLeft() ? listings[i].leftValue() : noneIn(i));
    return R::left(std::move(errors));
  }
  const version::Version& v = *latest[*chosen];
  if (constraint.interval().contains(v)) return R::right({v, *chosen});
  ErrorMessages errors;
  for (std::size_t i = 0; i < listings.size(); ++i) {
    if (listings[i].isLeft()) {
      errors.push_back(listings[i].leftValue());
    } else if (!latest[i]) {
      errors.push_back(noneIn(i));
    } else {
      const std::string& origin = listings[i].rightValue().second;
      std::string head = "Latest " + kIntegration + " " + latest[i]->toString() + " from " + origin;
      errors.push_back(latest[i]->repr() == v.repr()
                           ? head + " not in " + constraint.interval().repr()
                           : head + " not retained");
    }
  }
  return R::left(std::move(errors));
}

OneT latestIntegration(std::shared_ptr<const Lookup> l,
                       std::shared_ptr<const std::vector<Fetch>> fetchers) {
  Fetch listing = listingFetcher(fetchers);
  std::vector<Task<ListingResult>> requests;
  for (const auto& repo : l->repositories)
    requests.push_back(repo->versions(l->module, listing, util::Monad::instance()).run);
  auto chosen = util::gather(std::move(requests)).map([l](const std::vector<ListingResult>& r) {
    return versionOrError(r, *l->constraint);
  });
  return OneT(chosen.flatMap(
      [l, fetchers](
          const util::Either<ErrorMessages, std::pair<version::Version, std::size_t>>& choice) {
        if (choice.isLeft()) return Task<One>::point(One::left(choice.leftValue()));
        auto [version, index] = choice.rightValue();
        RepositoryPtr repo = l->repositories[index];
        auto getLatest = [l, repo, version](const Fetch& fetch) {
          return repo->find0(l->module, version, fetch, util::Monad::instance())
              .run.map([l, repo](const util::Either<std::string, Repository::Found>& r) {
                if (r.isRight()) return One::right(r.rightValue());
                ErrorMessages errors;
                for (const auto& other : l->repositories)
                  errors.push_back(sameRepository(*other, *repo) ? r.leftValue() : std::string());
                return One::left(std::move(errors));
              });
        };
        return withFallbacks(fetchers, 0, getLatest);
      }));
}

}  // namespace

ResolutionProcess::FetchOneResult ResolutionProcess::fetchOne(
    const std::vector<std::shared_ptr<const Repository>>& repositories, const ModulePtr& module,
    const version::VersionConstraintPtr& constraint, const ArtifactFetch& fetch,
    const std::vector<ArtifactFetch>& fallbacks) {
  auto lookup = std::make_shared<const Lookup>(Lookup{repositories, module, constraint});
  auto fetchers = std::make_shared<std::vector<Fetch>>();
  fetchers->push_back(fetch);
  fetchers->insert(fetchers->end(), fallbacks.begin(), fallbacks.end());
  if (constraint->latest() == version::Latest::Integration)
    return latestIntegration(lookup, std::move(fetchers));
  return OneT(deferred<One>([lookup, fetchers] {
    return withFallbacks(fetchers, 0, [lookup](const Fetch& f) { return get(lookup, f, 0, {}); });
  }));
}

FetchFunction ResolutionProcess::fetch0(std::vector<std::shared_ptr<const Repository>> repositories,
                                        ArtifactFetch fetch, std::vector<ArtifactFetch> fallbacks) {
  auto repos = std::make_shared<const Repositories>(std::move(repositories));
  auto main = std::make_shared<const Fetch>(std::move(fetch));
  auto more = std::make_shared<const std::vector<Fetch>>(std::move(fallbacks));
  return [repos, main, more](const std::vector<CacheKey>& batch) {
    std::vector<Task<FetchAnswer>> tasks;
    tasks.reserve(batch.size());
    for (const auto& key : batch) {
      tasks.push_back(
          fetchOne(*repos, key.first, key.second, *main, *more).run.map([key](const One& r) {
            return FetchAnswer(key, r);
          }));
    }
    return util::gather(std::move(tasks));
  };
}

}  // namespace quarry::core
