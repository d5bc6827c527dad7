/*
 * Plans and runs the download of an artifact and its checksum files into the cache, under a policy
 * that decides between the local copy and the server. The constructor reduces the requested policy
 * to an effective one, then download() runs the main URL first and the checksum URLs after it,
 * while downloadUrl() handles a single URL through run(). Both ways end in Blocking::remote
 * followed by keepErrors, which maintains the remembered-error file. Copies of a Downloader share
 * one Impl, including the lazily made reference path and Blocking object. Expected failures travel
 * as the left side of a Result; thrown exceptions fail the task instead.
 */
#include "resolver/download/Downloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "lib/base/Exception.h"
#include "lib/base/FileIo.h"
#include "lib/base/TextForms.h"
#include "lib/base/Utf.h"
#include "lib/paths/Errors.h"
#include "resolver/cache/CacheDefaults.h"
#include "resolver/cache/CacheFileOpen.h"
#include "resolver/cache/CacheLocks.h"
#include "resolver/cache/CachePath.h"
#include "resolver/cache/FileCache.h"
#include "resolver/config/QuarryPaths.h"
#include "resolver/download/ConnectionBuilder.h"
#include "resolver/download/Errors.h"
#include "resolver/download/HttpConnection.h"
#include "resolver/download/detail/DownloaderImpl.h"

namespace quarry::cache::internal {

using util::Task;
using util::Unit;
using R = Result<Unit>;

namespace {

// Right is success and left is an artifact error throughout; Unit stands for a success that
// carries no value.
R ok() { return R::right(Unit{}); }
R failWith(ArtifactErrorPtr e) { return R::left(std::move(e)); }

// Follows links, so a dangling link counts as absent, as does a path that cannot be examined for
// some other reason. A directory counts as present.
bool fileExists(const paths::File& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::optional<std::int64_t> mtimeMillis(const paths::File& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  // Whole seconds and the nanosecond rest are joined: 5 s and 250,000,000 ns give 5000 + 250 =
  // 5250. Anything below a millisecond is cut off.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// The function returns a Result itself, so it can report an artifact error as a left value without
// throwing on the pool thread.
template <class T, class F>
Effect<T> blockingIOE(const std::shared_ptr<util::FixedThreadPool>& pool, F f) {
  return Effect<T>(Task<Result<T>>::schedule(pool, std::move(f)));
}

template <class T>
Effect<T> pointE(T v) {
  return Effect<T>::point(std::move(v));
}

Effect<Unit> leftE(ArtifactErrorPtr e) { return Effect<Unit>::fromEither(R::left(std::move(e))); }

// Makes a URL suffix from a checksum type: "SHA-256" becomes "sha256".
std::string lowerNoDash(const std::string& s) {
  std::string out;
  for (char c : zarn::base::asciiLower(s))
    if (c != '-') out += c;
  return out;
}

std::string address(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

// std::to_string prints six decimals, so 2.0 shows as "2.000000".
std::string showDouble(double d) {
  std::string s = std::to_string(d);
  return s;
}

void mix(std::size_t& h, std::size_t v) { h = h * 31 + v; }

// The wait after an attempt that found the URL held by another thread never grows past this.
constexpr std::int64_t kMaxLockWaitNanos = 1'000'000'000;

}  // namespace

// The logger, the pool and S are compared by identity, so two requests with separate but
// equivalent loggers differ.
bool Downloader::Fields::operator==(const Fields& o) const {
  return artifact == o.artifact && cachePolicy == o.cachePolicy && location == o.location &&
         actualChecksums == o.actualChecksums && allCredentials == o.allCredentials &&
         logger == o.logger && pool == o.pool && transfer == o.transfer &&
         retryCount == o.retryCount && retryBackoffInitialDelay == o.retryBackoffInitialDelay &&
         retryBackoffMultiplier == o.retryBackoffMultiplier && S == o.S;
}

// A null logger, clock or pool is replaced here, before anything else uses the fields, so the
// later code can dereference them without a check.
Downloader::Downloader(Fields fields) : impl_(std::make_shared<Impl>()) {
  Impl& i = *impl_;
  i.f = std::move(fields);
  if (!i.f.logger) i.f.logger = CacheLogger::nop();
  if (!i.f.transfer.clock) i.f.transfer.clock = Clock::systemDefaultZone();
  if (!i.f.pool) i.f.pool = CacheDefaults::pool();
  i.retry = Retry{i.f.retryCount, i.f.retryBackoffInitialDelay, i.f.retryBackoffMultiplier};
  const util::Artifact& a = i.f.artifact;
  // Either mark on the artifact turns on the remembering of errors by itself, without a reference
  // file having to exist.
  i.cacheErrorsDeclared = a.changing || a.extra.count("cache-errors") > 0;
  // Only the effective policy is widened to accept changing artifacts. The refusal of such
  // artifacts in runUrl and downloadUrl reads the original f.cachePolicy, so that one must stay as
  // it was given.
  CachePolicy p = i.f.cachePolicy.acceptChanging();
  if (p == CachePolicy::UpdateChanging && !a.changing) {
    // An artifact that does not change has nothing to update, so a copy that is present is enough
    // and the server is asked only when it is missing.
    i.effective = CachePolicy::FetchMissing;
  } else if ((p == CachePolicy::LocalUpdateChanging || p == CachePolicy::LocalOnlyIfValid) &&
             !a.changing && a.extra.count("check") == 0) {
    // Same reasoning for the local policies: without changes the local copy is final. An artifact
    // with a "check" entry keeps its policy, because shouldDownload has to look at that side
    // artifact.
    i.effective = CachePolicy::LocalOnly;
  } else {
    i.effective = p;
  }
}

// The flat form of the constructor: it sorts its arguments into Fields. A null logger, pool or
// clock may be passed, since the constructor fills them in.
Downloader Downloader::apply(util::Artifact artifact, CachePolicy cachePolicy, paths::File location,
                             std::vector<std::string> actualChecksums,
                             util::Task<Credentials> allCredentials, CacheLoggerPtr logger,
                             std::shared_ptr<util::FixedThreadPool> pool,
                             std::optional<Duration> ttl, bool localArtifactsShouldBeCached,
                             bool followHttpToHttpsRedirections, bool followHttpsToHttpRedirections,
                             std::optional<std::int32_t> maxRedirections, std::int32_t sslRetry,
                             std::shared_ptr<const SslSocketFactory> sslSocketFactoryOpt,
                             std::shared_ptr<const HostnameVerifier> hostnameVerifierOpt,
                             std::int32_t bufferSize, ClassLoaders classLoaders,
                             std::shared_ptr<const Clock> clock, const util::TaskSync* S) {
  Fields f;
  f.artifact = std::move(artifact);
  f.cachePolicy = cachePolicy;
  f.location = std::move(location);
  f.actualChecksums = std::move(actualChecksums);
  f.allCredentials = std::move(allCredentials);
  f.logger = std::move(logger);
  f.pool = std::move(pool);
  // Designated initialisers must follow the declaration order of TransferSettings, so moving a
  // member there means moving its line here.
  f.transfer = TransferSettings{.ttl = std::move(ttl),
                                .localArtifactsShouldBeCached = localArtifactsShouldBeCached,
                                .followHttpToHttpsRedirections = followHttpToHttpsRedirections,
                                .followHttpsToHttpRedirections = followHttpsToHttpRedirections,
                                .maxRedirections = maxRedirections,
                                .sslRetry = sslRetry,
                                .sslSocketFactoryOpt = std::move(sslSocketFactoryOpt),
                                .hostnameVerifierOpt = std::move(hostnameVerifierOpt),
                                .bufferSize = bufferSize,
                                .classLoaders = std::move(classLoaders),
                                .clock = std::move(clock)};
  // The retry settings are not parameters; they are read from the defaults at each call. A caller
  // that wants others has to build Fields itself.
  f.retryCount = CacheDefaults::retryCount();
  f.retryBackoffInitialDelay = CacheDefaults::retryBackoffInitialDelay();
  f.retryBackoffMultiplier = CacheDefaults::retryBackoffMultiplier();
  // S ends up as a pointer to a shared instance when none is given; the Downloader does not own
  // it.
  f.S = S ? S : &util::TaskSync::instance();
  return Downloader(std::move(f));
}

// Passes the request on by position. Several neighbouring arguments are booleans, so a swapped
// pair would still compile.
Downloader Downloader::apply(const DownloadRequest& r) {
  const TransferSettings& t = r.transfer;
  return apply(r.artifact, r.cachePolicy, r.location, r.actualChecksums, r.allCredentials, r.logger,
               r.pool, t.ttl, t.localArtifactsShouldBeCached, t.followHttpToHttpsRedirections,
               t.followHttpsToHttpRedirections, t.maxRedirections, t.sslRetry,
               t.sslSocketFactoryOpt, t.hostnameVerifierOpt, t.bufferSize, t.classLoaders, t.clock,
               r.S);
}

const Downloader::Fields& Downloader::fields() const { return impl_->f; }
const Retry& Downloader::retryPolicy() const { return impl_->retry; }
const CachePolicy& Downloader::effectivePolicy() const { return impl_->effective; }
bool Downloader::cacheErrorsDeclared() const { return impl_->cacheErrorsDeclared; }

// The local path of the "metadata" artifact, worked out once for all copies of this Downloader.
// Only the path is kept, so callers test for the file each time. Without a "metadata" entry the
// result stays empty, and if the mapping throws, call_once lets the next call try again.
const std::optional<paths::File>& Downloader::referenceFileOpt() const {
  std::call_once(impl_->referenceOnce, [this] {
    const Fields& f = impl_->f;
    auto it = f.artifact.extra.find("metadata");
    if (it != f.artifact.extra.end())
      impl_->referenceFile =
          FileCache::localFile0(it->second.url, f.location, FileCache::userOf(it->second),
                                f.transfer.localArtifactsShouldBeCached);
  });
  return impl_->referenceFile;
}

// Made on first use and shared by every copy, since the copies hold the same Impl. call_once keeps
// two pool threads from each making one.
Blocking& Downloader::blocking() const {
  std::call_once(impl_->blockingOnce,
                 [this] { impl_->blocking = std::make_unique<Blocking>(*impl_); });
  return *impl_->blocking;
}

paths::File Downloader::ttlFile(const paths::File& file) { return FileCache::ttlFile(file); }
paths::File Downloader::errFile(const paths::File& file) { return FileCache::errFile(file); }

// ---- the plan ----------------------------------------------------------------------------

namespace {

using Results = std::vector<DownloadResult>;

// An empty errorOpt means success. The file path is filled in for failures too, so it does not
// prove that the file exists.
DownloadResult resultOf(const std::string& url, const paths::File& file, const R& r) {
  return DownloadResult{url, file,
                        r.isLeft() ? std::optional<ArtifactErrorPtr>(r.leftValue()) : std::nullopt};
}

// One run of a plan (download()). Every URL's dispatch under a policy made of blocking steps
// only (the checks of the cached file, the transfer, the remembered-error bookkeeping) runs as
// one piece of work on a thread of the pool, step after step, where the effects of run() would
// hand every step to the pool again; the update policies, whose steps ask the server in
// between, run their effects. The order of the steps and of the logger's events is the same.
// Failures of a step fail the run; the first one wins.
struct PlanRun : std::enable_shared_from_this<PlanRun> {
  PlanRun(Downloader p, util::ExecutionContextPtr e) : plan(std::move(p)), ec(std::move(e)) {}

  using Then = std::function<void(const R&)>;

  // A copy, which keeps the shared Impl alive until the run has finished.
  Downloader plan;
  // Used only for the policies that runUrl hands to Downloader::run; the other steps run on the
  // pool or inline.
  util::ExecutionContextPtr ec;
  util::Promise<Results> done;

  // The checksum results, in the order of the checksum types: ready, or awaited.
  std::vector<std::optional<DownloadResult>> slots;
  // Set by afterMain before the first checksum request starts, and read by finish.
  std::optional<DownloadResult> main;
  // Guards slots, main and remaining, because the checksum fetches finish on different threads.
  std::mutex mutex;
  // Checksum fetches that have not reported yet; the one that brings it to zero completes the run.
  std::size_t remaining = 0;

  const Downloader::Fields& f() const { return plan.fields(); }

  // Must be called from inside a catch block, because std::current_exception is null elsewhere.
  void fail() { done.failure(std::current_exception()); }

  // Runs step, failing the run with what it throws.
  template <class Step>
  void guarded(Step&& step) {
    try {
      step();
    } catch (...) {
      fail();
    }
  }

  // On this thread when it is one of the pool's, else handed to the pool.
  template <class Step>
  void onPool(Step step) {
    // Running inline avoids waiting in the queue of a pool whose threads may all be busy, perhaps
    // with the very work that waits for this step.
    if (f().pool->ownsCurrentThread()) return guarded(step);
    auto self = shared_from_this();
    try {
      // The shared pointer in the closure keeps the run alive while the task sits in the queue.
      f().pool->execute([self, step]() mutable { self->guarded(step); });
    } catch (...) {
      // The pool may refuse the task by throwing. Without this the promise would stay open and
      // whoever waits for it would wait for ever.
      fail();
    }
  }

  // The main URL is run with save set to true, unlike the checksum URLs, which pass false.
  void start(const paths::File& file) {
    auto self = shared_from_this();
    runUrl(f().artifact.url, file, true, [self, file](const R& r) {
      // Guarded again, because this callback may be called from a future's completion, where no
      // outer guard catches what afterMain throws.
      self->guarded([&] { self->afterMain(resultOf(self->f().artifact.url, file, r)); });
    });
  }

  // The dispatch of one URL (Downloader::run), then => with its outcome.
  void runUrl(const std::string& url, const paths::File& file, bool save, Then then) {
    const Downloader::Fields& fs = f();
    // Checked first, so a forbidden changing artifact is refused even when its file is already in
    // the cache.
    if (fs.artifact.changing && !fs.cachePolicy.acceptsChangingArtifacts())
      return then(R::left(makeError<ArtifactError::ForbiddenChangingArtifact>(url)));
    const CachePolicy& p = plan.effectivePolicy();
    bool inPlace = url.rfind("file:/", 0) == 0 && !fs.transfer.localArtifactsShouldBeCached;
    // A local file used in place is its own cache entry, so whatever the policy, the only question
    // is whether it is there.
    if (inPlace || p == CachePolicy::LocalOnly) {
      if (plan.checkFileExistsBlocking(file, url)) return then(ok());
      return then(failWith(makeError<ArtifactError::NotFound>(file.string())));
    }
    if (p == CachePolicy::FetchMissing) {
      // The side artifact comes before the file itself: when it is missing, the URL fails even
      // though its own file may be present.
      R side = plan.checkSideArtifactBlocking();
      if (side.isLeft()) return then(side);
      if (plan.checkFileExistsBlocking(file, url)) return then(ok());
      Downloader d = plan;
      // The closure looks for the file again at the time it is called, as another thread or
      // process may have fetched it since the look above.
      return transfer(
          url, file, save, [d, file, url] { return !d.checkFileExistsBlocking(file, url); }, true,
          std::move(then));
    }
    if (p == CachePolicy::ForceDownload)
      return transfer(
          url, file, save, [] { return true; }, false, std::move(then));
    // What remains are the update policies and LocalOnlyIfValid, which go through the effects of
    // Downloader::run.
    auto self = shared_from_this();
    plan.run(url, file, save)
        .run.future(ec)
        .onComplete(util::InlineExecutionContext::instance(),
                    [self, then](const util::Future<R>::Outcome& o) {
                      // Index 1 of the outcome holds an exception. It fails the whole run, whereas
                      // a left Result is an ordinary outcome and goes to then.
                      if (o.index() == 1) return self->done.failure(std::get<1>(o)), void();
                      then(std::get<0>(o));
                    });
  }

  // Downloader::remoteKeepErrors as one step: the credentials, the transfer, the error file.
  void transfer(const std::string& url, const paths::File& file, bool save,
                std::function<bool()> stillWanted, bool absentIfWanted, Then then) {
    auto self = shared_from_this();
    // Evaluated inline on this thread; a task that needs other threads may return a future that is
    // not complete yet.
    auto credentials = f().allCredentials.future(util::InlineExecutionContext::instance());
    // Credentials known at once (as the file cache's are) keep the transfer on this thread.
    util::ExecutionContextPtr where = credentials.isCompleted()
                                          ? util::InlineExecutionContext::instance()
                                          : util::ExecutionContextPtr(f().pool);
    // When the credentials arrive later, the continuation is sent to the pool, so that the
    // blocking transfer does not occupy the thread that delivered them.
    credentials.onComplete(where, [self, url, file, save, stillWanted, absentIfWanted,
                                   then](const util::Future<Downloader::Credentials>::Outcome& o) {
      if (o.index() == 1) return self->done.failure(std::get<1>(o)), void();
      // Held outside the try block so that then runs after it; an exception thrown by then is not
      // caught by this handler.
      std::optional<R> outcome;
      try {
        paths::File errorFile = Downloader::errFile(file);
        // The transfer and the error-file step run back to back on one thread, with no other task
        // of the pool queued between them.
        R r = self->plan.blocking().remote(file, url, save, std::get<0>(o), stillWanted,
                                           absentIfWanted);
        outcome = self->plan.keepErrors(r, errorFile, url);
      } catch (...) {
        return self->fail();
      }
      then(*outcome);
    });
  }

  // The checksum URLs once the artifact's own result is known.
  void afterMain(DownloadResult res) {
    // A failed main result does not stop the checksums: the kept files are skipped then, but the
    // types that have a URL are still requested.
    const Downloader::Fields& fs = f();
    struct Fetch {
      std::size_t slot;
      std::string url;
      paths::File file;
    };
    // Two lists are built side by side: ready has one entry per reported checksum in order, and
    // fetches names the entries that are still empty.
    std::vector<Fetch> fetches;
    std::vector<std::optional<DownloadResult>> ready;
    for (const auto& c : fs.actualChecksums) {
      auto it = fs.artifact.checksumUrls.find(c);
      if (!res.errorOpt) {
        // A checksum kept beside the file (from a response header) answers without a request.
        paths::File aux = FileCache::auxiliaryFile(res.file, c);
        if (fileExists(aux)) {
          std::string u = it != fs.artifact.checksumUrls.end()
                              ? it->second
                              : fs.artifact.url + "." + lowerNoDash(c);
          ready.emplace_back(DownloadResult{u, aux, std::nullopt});
          continue;
        }
      }
      // A type with neither a kept checksum nor a URL gives no result.
      if (it == fs.artifact.checksumUrls.end()) continue;
      // The slot is the index that the next line creates, so the two lines belong in this order.
      // With MD5 kept and SHA-1 to be fetched, ready already has one entry and SHA-1 gets slot 1.
      fetches.push_back({ready.size(), it->second, {}});
      ready.emplace_back();
    }
    // Each checksum URL is announced and mapped to its file when the main result is known.
    for (auto& fetch : fetches) {
      fs.logger->checkingArtifact(util::maskUserInfo(fetch.url), fs.artifact);
      fetch.file = FileCache::localFile0(fetch.url, fs.location, FileCache::userOf(fs.artifact),
                                         fs.transfer.localArtifactsShouldBeCached);
    }
    {
      // The state must be complete before the first fetch starts, since a fast one could otherwise
      // count down a value that is not set yet.
      std::lock_guard lock(mutex);
      main = std::move(res);
      slots = std::move(ready);
      remaining = fetches.size();
    }
    // With nothing to fetch no slotDone call will come, so the run is finished here.
    if (fetches.empty()) return finish();
    auto self = shared_from_this();
    auto fetchOne = [self](const Fetch& fetch) {
      // The false keeps a checksum file from having checksums of its own saved from the response
      // headers.
      self->runUrl(fetch.url, fetch.file, false, [self, fetch](const R& r) {
        self->slotDone(fetch.slot, resultOf(fetch.url, fetch.file, r));
      });
    };
    // All at once: every one but the first on other threads of the pool, the first here.
    for (std::size_t i = 1; i < fetches.size(); ++i) {
      // Starts at the second fetch; the first is run below, after the others are queued, because
      // running it here would hold them back.
      try {
        f().pool->execute(
            [self, fetchOne, fetch = fetches[i]] { self->guarded([&] { fetchOne(fetch); }); });
      } catch (...) {
        // The refused fetch never reports, so remaining cannot reach zero and finish is not called
        // after the failure. Fetches already queued still run.
        return fail();
      }
    }
    fetchOne(fetches.front());
  }

  // Each fetch writes only its own slot, so the results keep the order of the checksum types no
  // matter which one ends first.
  void slotDone(std::size_t slot, DownloadResult r) {
    bool last;
    {
      std::lock_guard lock(mutex);
      slots[slot] = std::move(r);
      // Decrement and test happen under the lock, so exactly one caller sees zero.
      last = --remaining == 0;
    }
    // Called after the lock is released, because finish takes the same mutex and std::mutex is not
    // recursive.
    if (last) finish();
  }

  // Requires main to be set and every slot to be filled, as both are dereferenced unchecked. That
  // holds when remaining is zero: the other slots were filled when they were made.
  void finish() {
    Results all;
    {
      std::lock_guard lock(mutex);
      all.reserve(slots.size() + 1);
      // The artifact's own result comes first and the checksums follow, so callers can rely on
      // index 0.
      all.push_back(std::move(*main));
      for (auto& s : slots) all.push_back(std::move(*s));
    }
    // What waits for the results runs outside the lock.
    done.success(std::move(all));
  }
};

}  // namespace

// Part of the work happens at the call and part when the task is run. The logger hears of the URL
// even if the returned task is never started.
Task<std::vector<DownloadResult>> Downloader::download() const {
  const Fields& f = impl_->f;
  // The artifact's own URL is announced and mapped to its file now, when the plan is asked.
  f.logger->checkingArtifact(util::maskUserInfo(f.artifact.url), f.artifact);
  paths::File file;
  try {
    file = FileCache::localFile0(f.artifact.url, f.location, FileCache::userOf(f.artifact),
                                 f.transfer.localArtifactsShouldBeCached);
  } catch (...) {
    // A failed mapping is returned as a failed task, so callers have one place to handle errors
    // instead of a throw from this call as well.
    return Task<Results>::fail(std::current_exception());
  }
  Downloader self = *this;
  return Task<Results>([self, file](const util::ExecutionContextPtr& ec) {
    // A new PlanRun for each run of the task, since its promise and counters serve one run only.
    auto run = std::make_shared<PlanRun>(self, ec);
    run->onPool([run, file] { run->start(file); });
    return run->done.future();
  });
}

// One URL without the checksum files of the plan. As in download(), logging and mapping happen at
// the call.
Task<DownloadResult> Downloader::downloadUrl(const std::string& url,
                                             bool saveHeaderChecksums) const {
  const Fields& f = impl_->f;
  f.logger->checkingArtifact(util::maskUserInfo(url), f.artifact);
  paths::File file;
  try {
    file = FileCache::localFile0(url, f.location, FileCache::userOf(f.artifact),
                                 f.transfer.localArtifactsShouldBeCached);
  } catch (...) {
    return Task<DownloadResult>::fail(std::current_exception());
  }
  // The refusal stands here because run() does not test for it; a new caller of run() has to make
  // the same check.
  Effect<Unit> outcome = f.artifact.changing && !f.cachePolicy.acceptsChangingArtifacts()
                             ? leftE(makeError<ArtifactError::ForbiddenChangingArtifact>(url))
                             : run(url, file, saveHeaderChecksums);
  return outcome.run.map([url, file](const R& r) {
    return DownloadResult{
        url, file, r.isLeft() ? std::optional<ArtifactErrorPtr>(r.leftValue()) : std::nullopt};
  });
}

// The effect form of the policy dispatch; PlanRun::runUrl takes the same decisions for the
// blocking policies. A change to one has to be made in the other, or download() and downloadUrl()
// will behave differently.
Effect<Unit> Downloader::run(const std::string& url, const paths::File& file,
                             bool saveHeaderChecksums) const {
  const Fields& f = impl_->f;
  if (url.rfind("file:/", 0) == 0 && !f.transfer.localArtifactsShouldBeCached)
    return checkFileExists(file, url);
  // The closures below hold this copy rather than the this pointer, because they may run after the
  // caller's object is gone.
  Downloader self = *this;
  const CachePolicy& p = impl_->effective;
  if (p == CachePolicy::LocalOnly) return checkFileExists(file, url);
  if (p == CachePolicy::LocalUpdateChanging || p == CachePolicy::LocalUpdate)
    return checkFileExists(file, url).flatMap([self, file, url, saveHeaderChecksums](const Unit&) {
      return self.maybeUpdate(file, url, saveHeaderChecksums);
    });
  if (p == CachePolicy::LocalOnlyIfValid)
    return checkFileExists(file, url).flatMap([self, file, url](const Unit&) {
      // With checkRemote false, age alone decides: an expired file gives FileTooOldOrNotFound and
      // nothing is downloaded.
      return self.shouldDownload(file, url, false).flatMap([file](const bool& needed) {
        return needed ? leftE(makeError<ArtifactError::FileTooOldOrNotFound>(file.string()))
                      : pointE(Unit{});
      });
    });
  if (p == CachePolicy::UpdateChanging || p == CachePolicy::Update)
    return maybeUpdate(file, url, saveHeaderChecksums);
  if (p == CachePolicy::FetchMissing)
    return checkSideArtifact().flatMap([self, file, url, saveHeaderChecksums](const Unit&) {
      // The transfer hangs on the left side, so a file that is found ends the chain at once.
      return self.checkFileExists(file, url).leftFlatMap(
          [self, file, url, saveHeaderChecksums](const ArtifactErrorPtr& e) {
            // Only absence is a reason to download; any other error is passed on unchanged.
            if (!e->isNotFound()) return leftE(e);
            return self.remoteKeepErrors(file, url, saveHeaderChecksums, [self, file, url] {
              return !self.checkFileExistsBlocking(file, url);
            });
          });
    });
  // The policy that is left downloads unconditionally, so the transfer is always wanted, even over
  // a file that exists.
  return remoteKeepErrors(file, url, saveHeaderChecksums, [] { return true; });
}

// Reports to the logger as a side effect, but only when the file is there. Use fileExists where no
// event should appear.
bool Downloader::checkFileExistsBlocking(const paths::File& file, const std::string& url) const {
  if (!fileExists(file)) return false;
  impl_->f.logger->foundLocally(util::maskUserInfo(url));
  return true;
}

Effect<Unit> Downloader::checkFileExists(const paths::File& file, const std::string& url) const {
  Downloader self = *this;
  return blockingIOE<Unit>(impl_->f.pool, [self, file, url]() -> R {
    if (self.checkFileExistsBlocking(file, url)) return ok();
    return failWith(makeError<ArtifactError::NotFound>(file.string()));
  });
}

Effect<Unit> Downloader::checkSideArtifact() const {
  const Fields& f = impl_->f;
  // Tested before scheduling, so the common artifact without a "check" entry costs no trip through
  // the pool.
  if (f.artifact.extra.find("check") == f.artifact.extra.end()) return pointE(Unit{});
  Downloader self = *this;
  return blockingIOE<Unit>(f.pool, [self]() -> R { return self.checkSideArtifactBlocking(); });
}

R Downloader::checkSideArtifactBlocking() const {
  const Fields& f = impl_->f;
  auto it = f.artifact.extra.find("check");
  if (it == f.artifact.extra.end()) return ok();
  const util::Artifact& side = it->second;
  paths::File sf = FileCache::localFile0(side.url, f.location, FileCache::userOf(side),
                                         f.transfer.localArtifactsShouldBeCached);
  // Either trace of the side artifact is enough: the file itself, or the error file that
  // keepErrors leaves when the server said definitively that it does not exist.
  if (fileExists(sf) || fileExists(errFile(sf))) return ok();
  return failWith(makeError<ArtifactError::MissingOtherArtifactCheck>(f.artifact, side));
}

Effect<Unit> Downloader::maybeUpdate(const paths::File& file, const std::string& url,
                                     bool saveHeaderChecksums) const {
  // Two checks in a row: shouldDownload may ask the server, and the closure given to the transfer
  // later repeats only the local part. If another thread has refreshed the file meanwhile, the
  // second check can find it fresh and drop the transfer.
  Downloader self = *this;
  return shouldDownload(file, url, true)
      .flatMap([self, file, url, saveHeaderChecksums](const bool& needed) {
        if (!needed) return pointE(Unit{});
        return self.remoteKeepErrors(file, url, saveHeaderChecksums, [self, file] {
          return !fileExists(file) || self.checkNeededBlocking(file);
        });
      });
}

// ---- freshness ----------------------------------------------------------------------------

Effect<bool> Downloader::shouldDownload(const paths::File& file, const std::string& url,
                                        bool checkRemote) const {
  // Answers whether a transfer is needed, from the cheapest question to the dearest: the
  // remembered error, the side artifact, the file, its age, and last the server. Each answer that
  // settles the matter ends the chain, so the server is asked only about a file that is present
  // and expired.
  Downloader self = *this;
  auto pool = impl_->f.pool;
  auto checkShouldDownload = [self, file, url, checkRemote, pool]() {
    return blockingIOE<bool>(pool, [file] { return Result<bool>::right(fileExists(file)); })
        .flatMap([self, file, url, checkRemote, pool](const bool& present) {
          // A missing file needs no question about its age or the server's version.
          if (!present) return pointE(true);
          return Effect<bool>(self.checkNeeded(file).map(
                                  [](const bool& b) { return Result<bool>::right(b); }))
              .flatMap([self, file, url, checkRemote, pool](const bool& needed) {
                if (!needed) return pointE(false);
                // Without permission to ask the server, an expired file counts as needing a
                // download.
                if (!checkRemote) return pointE(true);
                return blockingIOE<std::optional<std::int64_t>>(
                           pool, [self, file] { return self.blocking().fileLastModified(file); })
                    .flatMap([self, file, url, pool](const std::optional<std::int64_t>& local) {
                      return self.urlLastModified(url, local, self.impl_->f.logger)
                          .flatMap([self, file, url, pool,
                                    local](const std::optional<std::int64_t>& remoteTime) {
                            // Only a strictly later server time counts as newer: local 1000
                            // against remote 1000 gives false, against 2000 true. If either time
                            // is unknown the answer is true, so doubt leads to a download.
                            bool newer = local && remoteTime ? *remoteTime > *local : true;
                            if (newer) return pointE(true);
                            return blockingIOE<bool>(pool, [self, file, url] {
                              // The file proved current, so the check itself is recorded;
                              // otherwise the next request would find it expired again and ask the
                              // server once more.
                              self.blocking().doTouchCheckFile(file, url, false);
                              return Result<bool>::right(false);
                            });
                          });
                    });
              });
        });
  };
  // The remembered error comes first, so a URL known to be absent fails here as NotFound before
  // any other step.
  return checkErrFile(file, url)
      .flatMap([self](const Unit&) { return self.checkSideArtifact(); })
      .flatMap([checkShouldDownload](const Unit&) { return checkShouldDownload(); });
}

// True when the last check is older than the time-to-live. Reads local state only and never asks
// the server.
bool Downloader::checkNeededBlocking(const paths::File& file) const {
  const auto& ttl = impl_->f.transfer.ttl;
  // No time-to-live means that a check is due each time; an infinite one, tested next, means that
  // a file once present is never checked again.
  if (!ttl) return true;
  if (ttl->kind() == Duration::Kind::PlusInf) return false;
  if (!ttl->isFinite()) return true;
  auto ts = blocking().lastCheck(file);
  // No recorded check counts as expired.
  if (!ts) return true;
  // Strictly greater: with a last check at 1000 and a time-to-live of 500 ms, 1500 is still fresh
  // and 1501 is not.
  return impl_->f.transfer.clock->millis() > *ts + ttl->toMillis();
}

// The same rules as checkNeededBlocking. The two answers that need no file are given at once, and
// only the rest is scheduled on the pool.
Task<bool> Downloader::checkNeeded(const paths::File& file) const {
  const auto& ttl = impl_->f.transfer.ttl;
  if (!ttl) return Task<bool>::point(true);
  if (ttl->kind() == Duration::Kind::PlusInf) return Task<bool>::point(false);
  Downloader self = *this;
  return Task<bool>::schedule(impl_->f.pool,
                              [self, file] { return self.checkNeededBlocking(file); });
}

bool Downloader::shouldDownloadSecondCheckBlocking(const paths::File& file) const {
  return !fileExists(file) || checkNeededBlocking(file);
}

// The credentials are resolved first, since that may itself be an asynchronous task; the request
// then blocks a pool thread and not the one that delivered them.
Effect<std::optional<std::int64_t>> Downloader::urlLastModified(
    const std::string& url, std::optional<std::int64_t> localLastModified,
    const CacheLoggerPtr& logger) const {
  Downloader self = *this;
  auto pool = impl_->f.pool;
  // A null logger falls back to the one of this Downloader, so the dereference below has a target.
  CacheLoggerPtr log = logger ? logger : impl_->f.logger;
  return Effect<std::optional<std::int64_t>>(impl_->f.allCredentials.flatMap(
      [self, pool, url, localLastModified, log](const Credentials& c) {
        return Task<Result<std::optional<std::int64_t>>>::schedule(
            pool, [self, url, localLastModified, log, c] {
              return self.blocking().urlLastModified(url, localLastModified, *log, c);
            });
      }));
}

// ---- transfers ----------------------------------------------------------------------------

Effect<Unit> Downloader::remote(const paths::File& file, const std::string& url,
                                bool saveHeaderChecksums, std::function<bool()> stillWanted) const {
  Downloader self = *this;
  auto pool = impl_->f.pool;
  return Effect<Unit>(impl_->f.allCredentials.flatMap(
      [self, pool, file, url, saveHeaderChecksums, stillWanted](const Credentials& c) {
        return Task<R>::schedule(pool, [self, file, url, saveHeaderChecksums, stillWanted, c] {
          return self.blocking().remote(file, url, saveHeaderChecksums, c, stillWanted);
        });
      }));
}

Effect<Unit> Downloader::remoteKeepErrors(const paths::File& file, const std::string& url,
                                          bool saveHeaderChecksums,
                                          std::function<bool()> stillWanted) const {
  // The effect form of PlanRun::transfer. The error file belongs to the target file, so its path
  // is worked out once, before the credentials are known.
  Downloader self = *this;
  paths::File errorFile = errFile(file);
  auto pool = impl_->f.pool;
  // The remembered-error file is kept by the pool task that ran the transfer, right after it:
  // the same steps in the same order, without a second trip through the pool's queue.
  return Effect<Unit>(impl_->f.allCredentials.flatMap([self, pool, file, url, saveHeaderChecksums,
                                                       stillWanted = std::move(stillWanted),
                                                       errorFile](const Credentials& c) {
    return Task<R>::schedule(
        pool, [self, file, url, saveHeaderChecksums, stillWanted, c, errorFile] {
          R outcome = self.blocking().remote(file, url, saveHeaderChecksums, c, stillWanted);
          return self.keepErrors(outcome, errorFile, url);
        });
  }));
}

// ---- remembered errors --------------------------------------------------------------------

bool Downloader::cacheErrors0() const {
  // Decides whether a definitive absence is written down. Existence of the reference file is
  // tested at each call, because it may have been downloaded since the last one.
  if (impl_->cacheErrorsDeclared) return true;
  const auto& ref = referenceFileOpt();
  return ref && fileExists(*ref);
}

// Right means that no remembered error stands in the way; a left NotFound answers the request
// without contacting the server.
Effect<Unit> Downloader::checkErrFile(const paths::File& file, const std::string& url) const {
  Downloader self = *this;
  return blockingIOE<Unit>(impl_->f.pool, [self, file, url]() -> R {
    paths::File ef = errFile(file);
    const auto& ref = self.referenceFileOpt();
    // With the reference file present the error file counts whatever its age, so this test stands
    // before those of the time-to-live.
    if (ref && fileExists(*ref) && fileExists(ef))
      return failWith(makeError<ArtifactError::NotFound>(url, true));
    // From here on errors expire by age, which applies only to artifacts that declare the caching
    // of errors.
    if (!self.impl_->cacheErrorsDeclared) return ok();
    auto ts = mtimeMillis(ef);
    // An error file that is missing, or whose time is not a positive number of milliseconds, is
    // treated as no remembered error.
    if (!ts || *ts < 1) return ok();
    const auto& ttl = self.impl_->f.transfer.ttl;
    // Without a time-to-live a remembered error has expired at once.
    if (!ttl) return ok();
    if (ttl->kind() == Duration::Kind::PlusInf)
      return failWith(makeError<ArtifactError::NotFound>(url));
    if (!ttl->isFinite()) return ok();
    // An error made at 1000 with a time-to-live of 500 ms still holds at 1499 and has expired at
    // 1500.
    if (*ts + ttl->toMillis() > self.impl_->f.transfer.clock->millis())
      return failWith(makeError<ArtifactError::NotFound>(url));
    return ok();
  });
}

void Downloader::createErrFileBlocking(const paths::File& errorFile) const {
  // Does nothing unless errors are to be remembered, so callers need not test for it.
  if (!cacheErrors0()) return;
  // A new error file is made without opening it (its time is the time of its making); its
  // folder is nearly always there already.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // mknodat does not replace an existing name; it fails with EEXIST, which leaves the loop for
    // the replacement below.
    if (::mknodat(AT_FDCWD, errorFile.c_str(), S_IFREG | 0644, 0) == 0) return;
    // Only a missing folder on the first attempt leads to a second one. Any other error, or a
    // second failure, goes on to the general way of making the file.
    if (errno != ENOENT || attempt > 0) break;
    paths::Util::createDirectories(errorFile.parent_path().string());
  }
  paths::Util::createDirectories(errorFile.parent_path().string());
  // A new file in place of what is there, so its time is now; a link there is replaced, never
  // followed.
  int fd = openCacheFile(errorFile.c_str(), CacheOpen::Replaced);
  // A marker that cannot be written is reported as an exception carrying the path, not passed over
  // in silence.
  if (fd < 0) dupra::throwErrno(errno, errorFile.string());
  ::close(fd);
}

void Downloader::deleteErrFileBlocking(const paths::File& errorFile) const {
  // Nearly always absent: a look up of the name is cheaper than an unlink, which locks the
  // folder against every other change in it even when there is nothing to delete.
  struct stat st {};
  // lstat looks at the link itself, so a dangling link is still found and removed. The result of
  // the unlink is ignored, as another thread may have deleted the file first.
  if (::lstat(errorFile.c_str(), &st) != 0 && errno == ENOENT) return;
  ::unlink(errorFile.c_str());
}

// Brings the error file in line with the outcome of a transfer and returns that outcome, changed
// in one case only. Three ways are possible: a definitive absence writes the file, a connection
// failure may fall back on an earlier absence, and everything else deletes it.
Result<Unit> Downloader::keepErrors(const Result<Unit>& outcome, const paths::File& errorFile,
                                    const std::string& url) const {
  if (outcome.isLeft()) {
    const ArtifactErrorPtr& e = outcome.leftValue();
    if (e->isNotFound()) {
      const auto& nf = static_cast<const ArtifactError::NotFound&>(*e);
      // An absence that is unmarked, or marked as not definitive, is not remembered; it goes on to
      // the deletion at the end.
      if (nf.definitive() && *nf.definitive()) {
        createErrFileBlocking(errorFile);
        return outcome;
      }
    }
    // The server could not be reached properly, so the answer remembered earlier still stands. It
    // is given as NotFound with the real failure as its cause, and the error file is kept.
    if (e->isDownloadError() && e->cause() && isIoFailure(e->cause())) {
      const auto& ref = referenceFileOpt();
      if (ref && fileExists(*ref) && fileExists(errorFile)) {
        auto cause = std::make_exception_ptr(static_cast<const ArtifactError::DownloadError&>(*e));
        return failWith(makeError<ArtifactError::NotFound>(url, true, cause));
      }
    }
  }
  // Reached after a success as well, so that a file which has appeared on the server is no longer
  // hidden by an old error.
  deleteErrFileBlocking(errorFile);
  return outcome;
}

// ---- the companion ------------------------------------------------------------------------

bool Downloader::throwExceptions() { return Retry::throwExceptions(); }

// A function-local static is built on first use, and its initialisation is thread-safe, so the
// reference stays valid for all callers.
const std::vector<std::string>& Downloader::checksumHeaders() {
  static const std::vector<std::string> names{"MD5", "SHA1", "SHA256"};
  return names;
}

const std::string& Downloader::documentationUrl() {
  static const std::string url = "https://zarn.dev/quarry/custom-protocols";
  return url;
}

// An exception pointer can be examined only by throwing it again, hence the catch blocks. The
// whole message is returned for "unknown protocol: s3"; "no protocol: abc" and other failures give
// nothing.
std::optional<std::string> Downloader::UnknownProtocol::unapply(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const paths::MalformedUrl& e) {
    if (e.message().rfind("unknown protocol: ", 0) == 0) return e.message();
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

// Turns an exception into a left DownloadError with a readable reason. Two kinds still leave as
// exceptions: fatal ones unchanged, and all others, wrapped, when throwExceptions() is on.
Result<Unit> Downloader::mapFailure(const std::exception_ptr& failure, const std::string& url) {
  if (isFatal(failure)) std::rethrow_exception(failure);
  // Masked before it enters any message, because these texts reach logs and users.
  std::string u = util::maskUserInfo(url);
  auto message = failureMessage(failure);
  std::string reasonA = "Caught " + failureTypeName(failure) +
                        (message ? " (" + *message + ")" : std::string()) + " while downloading " +
                        u;
  if (throwExceptions()) throw ArtifactError::DownloadError(reasonA, failure);
  // Tested after the general message is ready, since this case only adds the hint about custom
  // protocols.
  if (auto m = UnknownProtocol::unapply(failure))
    return failWith(makeError<ArtifactError::DownloadError>(
        "Caught " + failureTypeName(failure) + " (" + *m + ") while downloading " + u + ". Visit " +
            documentationUrl() + " to learn how to handle custom protocols.",
        failure));
  return failWith(makeError<ArtifactError::DownloadError>(reasonA, failure));
}

// Limits a wait to one second: 200 ms stays as it is, 3 s and an infinite duration both become 1
// s.
Duration Downloader::lockWait(const Duration& d) {
  if (!d.isFinite() || d.toNanos() > kMaxLockWaitNanos)
    return Duration::fromNanos(kMaxLockWaitNanos);
  return d;
}

// The wait after d, still limited to one second. With a factor of 2, 400 ms gives 800 ms, and 800
// ms would give 1600 ms and so becomes 1 s.
Duration Downloader::nextLockWait(const Retry& retry, const Duration& d) {
  Duration capped = lockWait(d);
  // At most 1 s times the factor: far from the largest duration, so the product is safe.
  double product = static_cast<double>(capped.toNanos()) * retry.delayMultiplier;
  // Written as a negated comparison so that a NaN product also takes the limit; a plain >= would
  // let it through to nextDelay.
  if (!(product < static_cast<double>(kMaxLockWaitNanos))) return lockWait(Duration::Inf());
  return lockWait(retry.nextDelay(capped));
}

// Runs the action under the lock of the URL until there is an outcome. An empty optional from
// withUrlLock means that another thread holds the URL; alternative may then supply the answer, or
// nothing, in which case the loop waits and tries again.
Result<Unit> Downloader::downloading(const std::string& url, const Retry& retry,
                                     const std::function<Result<Unit>()>& action,
                                     const std::function<std::optional<R>()>& alternative) {
  // n counts the requests that ended in a server error or a broken connection; waits for
  // another thread of this process do not use up attempts.
  std::int32_t n = 1;
  // One wait serves both reasons to pause, so time spent on a held lock also changes the length of
  // a later retry pause.
  Duration d = retry.initialDelay;
  while (true) {
    // Reset on each turn, as the handler and the waiting code below use it to tell the two kinds
    // of turn apart.
    bool heldElsewhere = false;
    std::optional<R> outcome;
    try {
      outcome = CacheLocks::withUrlLock<R>(url, [&]() -> R {
        try {
          return action();
        } catch (...) {
          auto e = std::current_exception();
          // A missing file is an answer and not a broken transfer, so it becomes NotFound here and
          // is not retried. Without a message to name it, the exception goes on to the outer
          // handler.
          if (isFileNotFound(e))
            if (auto m = failureMessage(e)) return failWith(makeError<ArtifactError::NotFound>(*m));
          throw;
        }
      });
      if (!outcome) {
        heldElsewhere = true;
        outcome = alternative();
      } else if (outcome->isLeft() && outcome->leftValue()->isRetryableServerError() &&
                 n < retry.count) {
        // An empty outcome is the sign to go round again. With a count of 3 the server errors of
        // requests 1 and 2 are dropped, and that of request 3 is returned.
        outcome.reset();
      }
    } catch (...) {
      auto e = std::current_exception();
      // With heldElsewhere set the exception came from alternative and not from a request, so it
      // is not retried. Otherwise only passing transport failures are, while attempts remain.
      if (heldElsewhere || n >= retry.count || throwExceptions() || isFatal(e) ||
          !isTransientTransportFailure(e))
        return mapFailure(e, url);
      outcome.reset();
    }
    if (outcome) return *outcome;
    if (heldElsewhere) {
      // Limited before sleeping too, because the initial delay or an earlier retry pause may be
      // longer than a second.
      d = lockWait(d);
      Retry::sleepFor(d);
      d = nextLockWait(retry, d);
    } else {
      // The sleep happens outside the URL lock, so another thread may take the URL during the
      // pause.
      Retry::sleepFor(d);
      d = retry.nextDelay(d);
      ++n;
    }
  }
}

Result<std::optional<std::int64_t>> Downloader::contentLength(
    const std::string& url, const std::optional<core::Authentication>& authentication,
    bool followHttpToHttpsRedirections, bool followHttpsToHttpRedirections,
    const Credentials& credentials, const std::shared_ptr<const SslSocketFactory>& sslSocketFactory,
    const std::shared_ptr<const HostnameVerifier>& hostnameVerifier, CacheLogger& logger,
    const std::optional<std::int32_t>& maxRedirections) {
  using L = Result<std::optional<std::int64_t>>;
  // HEAD brings the headers without the body. No range is requested, so connection() can be used,
  // which throws if the answer continues one.
  UrlConnectionPtr c = ConnectionBuilder(url)
                           .withAuthentication(authentication)
                           .withFollowHttpToHttpsRedirections(followHttpToHttpsRedirections)
                           .withFollowHttpsToHttpRedirections(followHttpsToHttpRedirections)
                           .withAutoCredentials(credentials)
                           .withSslSocketFactoryOpt(sslSocketFactory)
                           .withHostnameVerifierOpt(hostnameVerifier)
                           .withMethod("HEAD")
                           .withMaxRedirectionsOpt(maxRedirections)
                           .connection();
  // Closes the connection on every way out, including the early return and an exception. Errors of
  // closing are swallowed, since a throw from a destructor would end the program. It is declared
  // after c, so it runs before c is destroyed.
  struct Close {
    UrlConnection& c;
    ~Close() {
      try {
        CacheUrl::closeConn(c);
      } catch (...) {
      }
    }
  } close{*c};
  // A handler for another protocol has no notion of HEAD, so this is an error and not an unknown
  // length.
  if (!c->isHttp())
    return L::left(makeError<ArtifactError::DownloadError>(
        "Cannot do HEAD request with connection " + c->toString() + " (" + util::maskUserInfo(url) +
        ")"));
  std::string shown = util::maskUserInfo(url);
  logger.gettingLength(shown);
  std::int64_t len = c->contentLengthLong();
  // A negative number means that the length is not known. Zero is a real length and is kept.
  std::optional<std::int64_t> length = len >= 0 ? std::optional<std::int64_t>(len) : std::nullopt;
  logger.gettingLengthResult(shown, length);
  return L::right(length);
}

// Copies the stream to its end and reports the running total after each block. Neither stream is
// closed here; that is left to the caller.
void Downloader::readFullyTo(InputStream& in, OutputStream& out, CacheLogger& logger,
                             const std::string& url, std::int64_t alreadyDownloaded,
                             std::int32_t bufferSize) {
  // Refused at the start, as an empty buffer could make each read return 0 and the loop below
  // would not end.
  if (bufferSize < 1)
    throw zarn::base::IllegalArgument("buffer size " + std::to_string(bufferSize));
  // Left uninitialised: zeroing a buffer of the default megabyte for every small file costs
  // more than the transfer (every page is touched, and faulted in again once it is returned).
  const auto size = static_cast<std::size_t>(bufferSize);
  auto buf = std::make_unique_for_overwrite<char[]>(size);
  // Starts with the bytes already held, so that progress refers to the whole file: 1000 held and
  // reads of 300 and 200 report 1300 and 1500.
  std::int64_t total = alreadyDownloaded;
  while (true) {
    std::int64_t n = in.read(buf.get(), size);
    if (n < 0) break;
    // Only a negative count ends the stream; an empty read is tried again without a progress
    // event.
    if (n == 0) continue;
    out.write(buf.get(), static_cast<std::size_t>(n));
    total += n;
    logger.downloadProgress(url, total);
  }
}

// ---- record -------------------------------------------------------------------------------

bool Downloader::operator==(const Downloader& o) const {
  // Copies share one Impl and are equal at once. The lazily made members are left out, so using a
  // Downloader does not change what it equals.
  return impl_ == o.impl_ || impl_->f == o.impl_->f;
}

// Covers the fields that equality compares, with pointers taken by address. An absent time-to-live
// or redirection limit counts as 0, so an absent limit and a limit of 0 share a hash and are told
// apart by operator==.
std::size_t Downloader::hashCode() const {
  const Fields& f = impl_->f;
  std::size_t h = f.artifact.hashCode();
  mix(h, std::hash<CachePolicy>()(f.cachePolicy));
  mix(h, std::hash<std::string>()(f.location.string()));
  for (const auto& c : f.actualChecksums) mix(h, std::hash<std::string>()(c));
  mix(h, f.allCredentials.hashCode());
  mix(h, std::hash<const void*>()(f.logger.get()));
  mix(h, std::hash<const void*>()(f.pool.get()));
  mix(h, f.transfer.ttl ? f.transfer.ttl->hashCode() : 0);
  mix(h, f.transfer.localArtifactsShouldBeCached);
  mix(h, f.transfer.followHttpToHttpsRedirections);
  mix(h, f.transfer.followHttpsToHttpRedirections);
  mix(h, f.transfer.maxRedirections ? static_cast<std::size_t>(*f.transfer.maxRedirections) : 0);
  mix(h, static_cast<std::size_t>(f.transfer.sslRetry));
  mix(h, std::hash<const void*>()(f.transfer.sslSocketFactoryOpt.get()));
  mix(h, std::hash<const void*>()(f.transfer.hostnameVerifierOpt.get()));
  mix(h, static_cast<std::size_t>(f.transfer.bufferSize));
  for (const auto& l : f.transfer.classLoaders) mix(h, std::hash<const void*>()(l.get()));
  mix(h, std::hash<const void*>()(f.transfer.clock.get()));
  mix(h, static_cast<std::size_t>(f.retryCount));
  mix(h, f.retryBackoffInitialDelay.hashCode());
  mix(h, std::hash<double>()(f.retryBackoffMultiplier));
  mix(h, std::hash<const void*>()(f.S));
  return h;
}

// For logs and debugging: the logger shows as an address, so the text differs from one run of the
// program to the next and is no key to store.
std::string Downloader::toString() const {
  const Fields& f = impl_->f;
  std::string out = "Downloader(" + f.artifact.toString() + ", " + f.cachePolicy.toString() + ", " +
                    f.location.string() + ", List(";
  for (std::size_t i = 0; i < f.actualChecksums.size(); ++i)
    out += (i ? ", " : "") + f.actualChecksums[i];
  out += "), " + f.allCredentials.toString() + ", CacheLogger@" + address(f.logger.get()) + ", " +
         (f.pool ? f.pool->namePrefix() : std::string("null")) + ", ";
  for (const auto& t : f.transfer.fieldTexts()) out += t + ", ";
  return out + std::to_string(f.retryCount) + ", " + f.retryBackoffInitialDelay.toString() + ", " +
         showDouble(f.retryBackoffMultiplier) + ", TaskSync)";
}

}  // namespace quarry::cache::internal
