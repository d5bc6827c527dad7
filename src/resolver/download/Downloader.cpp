#include "resolver/download/Downloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "lib/base/Exception.h"
#include "lib/base/TextForms.h"
#include "lib/base/Utf.h"
#include "lib/paths/Errors.h"
#include "resolver/cache/CacheDefaults.h"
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

R ok() { return R::right(Unit{}); }
R failWith(ArtifactErrorPtr e) { return R::left(std::move(e)); }

bool fileExists(const paths::File& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::optional<std::int64_t> mtimeMillis(const paths::File& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

template <class T, class F>
Effect<T> blockingIOE(const std::shared_ptr<util::FixedThreadPool>& pool, F f) {
  return Effect<T>(Task<Result<T>>::schedule(pool, std::move(f)));
}

template <class T>
Effect<T> pointE(T v) {
  return Effect<T>::point(std::move(v));
}

Effect<Unit> leftE(ArtifactErrorPtr e) { return Effect<Unit>::fromEither(R::left(std::move(e))); }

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

std::string showDouble(double d) {
  std::string s = std::to_string(d);
  return s;
}

void mix(std::size_t& h, std::size_t v) { h = h * 31 + v; }

// The wait after an attempt that found the URL held by another thread never grows past this.
constexpr std::int64_t kMaxLockWaitNanos = 1'000'000'000;

}  // namespace

bool Downloader::Fields::operator==(const Fields& o) const {
  return artifact == o.artifact && cachePolicy == o.cachePolicy && location == o.location &&
         actualChecksums == o.actualChecksums && allCredentials == o.allCredentials &&
         logger == o.logger && pool == o.pool && transfer == o.transfer &&
         retryCount == o.retryCount && retryBackoffInitialDelay == o.retryBackoffInitialDelay &&
         retryBackoffMultiplier == o.retryBackoffMultiplier && S == o.S;
}

Downloader::Downloader(Fields fields) : impl_(std::make_shared<Impl>()) {
  Impl& i = *impl_;
  i.f = std::move(fields);
  if (!i.f.logger) i.f.logger = CacheLogger::nop();
  if (!i.f.transfer.clock) i.f.transfer.clock = Clock::systemDefaultZone();
  if (!i.f.pool) i.f.pool = CacheDefaults::pool();
  i.retry = Retry{i.f.retryCount, i.f.retryBackoffInitialDelay, i.f.retryBackoffMultiplier};
  const util::Artifact& a = i.f.artifact;
  i.cacheErrorsDeclared = a.changing || a.extra.count("cache-errors") > 0;
  CachePolicy p = i.f.cachePolicy.acceptChanging();
  if (p == CachePolicy::UpdateChanging && !a.changing) {
    i.effective = CachePolicy::FetchMissing;
  } else if ((p == CachePolicy::LocalUpdateChanging || p == CachePolicy::LocalOnlyIfValid) &&
             !a.changing && a.extra.count("check") == 0) {
    i.effective = CachePolicy::LocalOnly;
  } else {
    i.effective = p;
  }
}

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
  f.retryCount = CacheDefaults::retryCount();
  f.retryBackoffInitialDelay = CacheDefaults::retryBackoffInitialDelay();
  f.retryBackoffMultiplier = CacheDefaults::retryBackoffMultiplier();
  f.S = S ? S : &util::TaskSync::instance();
  return Downloader(std::move(f));
}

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

Blocking& Downloader::blocking() const {
  std::call_once(impl_->blockingOnce,
                 [this] { impl_->blocking = std::make_unique<Blocking>(*impl_); });
  return *impl_->blocking;
}

paths::File Downloader::ttlFile(const paths::File& file) { return FileCache::ttlFile(file); }
paths::File Downloader::errFile(const paths::File& file) { return FileCache::errFile(file); }

// ---- the plan ----------------------------------------------------------------------------

Task<std::vector<DownloadResult>> Downloader::download() const {
  Downloader self = *this;
  auto checksumRes = [self](const std::string& type) {
    std::vector<Task<DownloadResult>> out;
    const auto& urls = self.impl_->f.artifact.checksumUrls;
    auto it = urls.find(type);
    if (it != urls.end()) out.push_back(self.downloadUrl(it->second, false));
    return out;
  };
  Task<DownloadResult> main = downloadUrl(impl_->f.artifact.url, true);
  return main.flatMap([self, checksumRes](const DownloadResult& res) {
    using List = std::vector<DownloadResult>;
    const Fields& f = self.impl_->f;
    auto prepend = [res](const List& rest) {
      List all;
      all.reserve(rest.size() + 1);
      all.push_back(res);
      all.insert(all.end(), rest.begin(), rest.end());
      return all;
    };
    if (res.errorOpt) {
      std::vector<Task<DownloadResult>> flat;
      for (const auto& c : f.actualChecksums) {
        auto more = checksumRes(c);
        flat.insert(flat.end(), more.begin(), more.end());
      }
      return util::gather(std::move(flat)).map(prepend);
    }
    std::vector<Task<std::vector<Task<DownloadResult>>>> perType;
    for (const auto& c : f.actualChecksums) {
      paths::File aux = FileCache::auxiliaryFile(res.file, c);
      auto it = f.artifact.checksumUrls.find(c);
      std::string u =
          it != f.artifact.checksumUrls.end() ? it->second : f.artifact.url + "." + lowerNoDash(c);
      perType.push_back(
          Task<bool>::schedule(f.pool, [aux] {
            return fileExists(aux);
          }).map([checksumRes, c, aux, u](bool present) -> std::vector<Task<DownloadResult>> {
            if (present) return {Task<DownloadResult>::point(DownloadResult{u, aux, std::nullopt})};
            return checksumRes(c);
          }));
    }
    return util::gather(std::move(perType))
        .flatMap([prepend](const std::vector<std::vector<Task<DownloadResult>>>& lists) {
          std::vector<Task<DownloadResult>> flat;
          for (const auto& l : lists) flat.insert(flat.end(), l.begin(), l.end());
          return util::gather(std::move(flat)).map(prepend);
        });
  });
}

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
  Effect<Unit> outcome = f.artifact.changing && !f.cachePolicy.acceptsChangingArtifacts()
                             ? leftE(makeError<ArtifactError::ForbiddenChangingArtifact>(url))
                             : run(url, file, saveHeaderChecksums);
  return outcome.run.map([url, file](const R& r) {
    return DownloadResult{
        url, file, r.isLeft() ? std::optional<ArtifactErrorPtr>(r.leftValue()) : std::nullopt};
  });
}

Effect<Unit> Downloader::run(const std::string& url, const paths::File& file,
                             bool saveHeaderChecksums) const {
  const Fields& f = impl_->f;
  if (url.rfind("file:/", 0) == 0 && !f.transfer.localArtifactsShouldBeCached)
    return checkFileExists(file, url);
  Downloader self = *this;
  const CachePolicy& p = impl_->effective;
  if (p == CachePolicy::LocalOnly) return checkFileExists(file, url);
  if (p == CachePolicy::LocalUpdateChanging || p == CachePolicy::LocalUpdate)
    return checkFileExists(file, url).flatMap([self, file, url, saveHeaderChecksums](const Unit&) {
      return self.maybeUpdate(file, url, saveHeaderChecksums);
    });
  if (p == CachePolicy::LocalOnlyIfValid)
    return checkFileExists(file, url).flatMap([self, file, url](const Unit&) {
      return self.shouldDownload(file, url, false).flatMap([file](const bool& needed) {
        return needed ? leftE(makeError<ArtifactError::FileTooOldOrNotFound>(file.string()))
                      : pointE(Unit{});
      });
    });
  if (p == CachePolicy::UpdateChanging || p == CachePolicy::Update)
    return maybeUpdate(file, url, saveHeaderChecksums);
  if (p == CachePolicy::FetchMissing)
    return checkSideArtifact().flatMap([self, file, url, saveHeaderChecksums](const Unit&) {
      return self.checkFileExists(file, url).leftFlatMap(
          [self, file, url, saveHeaderChecksums](const ArtifactErrorPtr& e) {
            if (!e->isNotFound()) return leftE(e);
            return self.remoteKeepErrors(file, url, saveHeaderChecksums, [self, file, url] {
              return !self.checkFileExistsBlocking(file, url);
            });
          });
    });
  return remoteKeepErrors(file, url, saveHeaderChecksums, [] { return true; });
}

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
  auto it = f.artifact.extra.find("check");
  if (it == f.artifact.extra.end()) return pointE(Unit{});
  util::Artifact side = it->second;
  util::Artifact artifact = f.artifact;
  paths::File location = f.location;
  bool cacheLocal = f.transfer.localArtifactsShouldBeCached;
  return blockingIOE<Unit>(f.pool, [side, artifact, location, cacheLocal]() -> R {
    paths::File sf = FileCache::localFile0(side.url, location, FileCache::userOf(side), cacheLocal);
    if (fileExists(sf) || fileExists(errFile(sf))) return ok();
    return failWith(makeError<ArtifactError::MissingOtherArtifactCheck>(artifact, side));
  });
}

Effect<Unit> Downloader::maybeUpdate(const paths::File& file, const std::string& url,
                                     bool saveHeaderChecksums) const {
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
  Downloader self = *this;
  auto pool = impl_->f.pool;
  auto checkShouldDownload = [self, file, url, checkRemote, pool]() {
    return blockingIOE<bool>(pool, [file] { return Result<bool>::right(fileExists(file)); })
        .flatMap([self, file, url, checkRemote, pool](const bool& present) {
          if (!present) return pointE(true);
          return Effect<bool>(self.checkNeeded(file).map(
                                  [](const bool& b) { return Result<bool>::right(b); }))
              .flatMap([self, file, url, checkRemote, pool](const bool& needed) {
                if (!needed) return pointE(false);
                if (!checkRemote) return pointE(true);
                return blockingIOE<std::optional<std::int64_t>>(
                           pool, [self, file] { return self.blocking().fileLastModified(file); })
                    .flatMap([self, file, url, pool](const std::optional<std::int64_t>& local) {
                      return self.urlLastModified(url, local, self.impl_->f.logger)
                          .flatMap([self, file, url, pool,
                                    local](const std::optional<std::int64_t>& remoteTime) {
                            bool newer = local && remoteTime ? *remoteTime > *local : true;
                            if (newer) return pointE(true);
                            return blockingIOE<bool>(pool, [self, file, url] {
                              self.blocking().doTouchCheckFile(file, url, false);
                              return Result<bool>::right(false);
                            });
                          });
                    });
              });
        });
  };
  return checkErrFile(file, url)
      .flatMap([self](const Unit&) { return self.checkSideArtifact(); })
      .flatMap([checkShouldDownload](const Unit&) { return checkShouldDownload(); });
}

bool Downloader::checkNeededBlocking(const paths::File& file) const {
  const auto& ttl = impl_->f.transfer.ttl;
  if (!ttl) return true;
  if (ttl->kind() == Duration::Kind::PlusInf) return false;
  if (!ttl->isFinite()) return true;
  auto ts = blocking().lastCheck(file);
  if (!ts) return true;
  return impl_->f.transfer.clock->millis() > *ts + ttl->toMillis();
}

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

Effect<std::optional<std::int64_t>> Downloader::urlLastModified(
    const std::string& url, std::optional<std::int64_t> localLastModified,
    const CacheLoggerPtr& logger) const {
  Downloader self = *this;
  auto pool = impl_->f.pool;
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
  if (impl_->cacheErrorsDeclared) return true;
  const auto& ref = referenceFileOpt();
  return ref && fileExists(*ref);
}

Effect<Unit> Downloader::checkErrFile(const paths::File& file, const std::string& url) const {
  Downloader self = *this;
  return blockingIOE<Unit>(impl_->f.pool, [self, file, url]() -> R {
    paths::File ef = errFile(file);
    const auto& ref = self.referenceFileOpt();
    if (ref && fileExists(*ref) && fileExists(ef))
      return failWith(makeError<ArtifactError::NotFound>(url, true));
    if (!self.impl_->cacheErrorsDeclared) return ok();
    auto ts = mtimeMillis(ef);
    if (!ts || *ts < 1) return ok();
    const auto& ttl = self.impl_->f.transfer.ttl;
    // Without a time-to-live a remembered error has expired at once.
    if (!ttl) return ok();
    if (ttl->kind() == Duration::Kind::PlusInf)
      return failWith(makeError<ArtifactError::NotFound>(url));
    if (!ttl->isFinite()) return ok();
    if (*ts + ttl->toMillis() > self.impl_->f.transfer.clock->millis())
      return failWith(makeError<ArtifactError::NotFound>(url));
    return ok();
  });
}

void Downloader::createErrFileBlocking(const paths::File& errorFile) const {
  if (!cacheErrors0()) return;
  paths::Util::createDirectories(errorFile.parent_path().string());
  int fd = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) dupra::throwErrno(errno, errorFile.string());
  ::close(fd);
  // A rewrite renews the time even where truncating an empty file would not.
  ::utimensat(AT_FDCWD, errorFile.c_str(), nullptr, 0);
}

void Downloader::deleteErrFileBlocking(const paths::File& errorFile) const {
  ::unlink(errorFile.c_str());
}

Result<Unit> Downloader::keepErrors(const Result<Unit>& outcome, const paths::File& errorFile,
                                    const std::string& url) const {
  if (outcome.isLeft()) {
    const ArtifactErrorPtr& e = outcome.leftValue();
    if (e->isNotFound()) {
      const auto& nf = static_cast<const ArtifactError::NotFound&>(*e);
      if (nf.definitive() && *nf.definitive()) {
        createErrFileBlocking(errorFile);
        return outcome;
      }
    }
    if (e->isDownloadError() && e->cause() && isIoFailure(e->cause())) {
      const auto& ref = referenceFileOpt();
      if (ref && fileExists(*ref) && fileExists(errorFile)) {
        auto cause = std::make_exception_ptr(static_cast<const ArtifactError::DownloadError&>(*e));
        return failWith(makeError<ArtifactError::NotFound>(url, true, cause));
      }
    }
  }
  deleteErrFileBlocking(errorFile);
  return outcome;
}

// ---- the companion ------------------------------------------------------------------------

bool Downloader::throwExceptions() { return Retry::throwExceptions(); }

const std::vector<std::string>& Downloader::checksumHeaders() {
  static const std::vector<std::string> names{"MD5", "SHA1", "SHA256"};
  return names;
}

const std::string& Downloader::documentationUrl() {
  static const std::string url = "https://zarn.dev/quarry/custom-protocols";
  return url;
}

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

Result<Unit> Downloader::mapFailure(const std::exception_ptr& failure, const std::string& url) {
  if (isFatal(failure)) std::rethrow_exception(failure);
  std::string u = util::maskUserInfo(url);
  auto message = failureMessage(failure);
  std::string reasonA = "Caught " + failureTypeName(failure) +
                        (message ? " (" + *message + ")" : std::string()) + " while downloading " +
                        u;
  if (throwExceptions()) throw ArtifactError::DownloadError(reasonA, failure);
  if (auto m = UnknownProtocol::unapply(failure))
    return failWith(makeError<ArtifactError::DownloadError>(
        "Caught " + failureTypeName(failure) + " (" + *m + ") while downloading " + u + ". Visit " +
            documentationUrl() + " to learn how to handle custom protocols.",
        failure));
  return failWith(makeError<ArtifactError::DownloadError>(reasonA, failure));
}

Duration Downloader::lockWait(const Duration& d) {
  if (!d.isFinite() || d.toNanos() > kMaxLockWaitNanos)
    return Duration::fromNanos(kMaxLockWaitNanos);
  return d;
}

Duration Downloader::nextLockWait(const Retry& retry, const Duration& d) {
  Duration capped = lockWait(d);
  // At most 1 s times the factor: far from the largest duration, so the product is safe.
  double product = static_cast<double>(capped.toNanos()) * retry.delayMultiplier;
  if (!(product < static_cast<double>(kMaxLockWaitNanos))) return lockWait(Duration::Inf());
  return lockWait(retry.nextDelay(capped));
}

Result<Unit> Downloader::downloading(const std::string& url, const Retry& retry,
                                     const std::function<Result<Unit>()>& action,
                                     const std::function<std::optional<R>()>& alternative) {
  // n counts the requests that ended in a server error or a broken connection; waits for
  // another thread of this process do not use up attempts.
  std::int32_t n = 1;
  Duration d = retry.initialDelay;
  while (true) {
    bool heldElsewhere = false;
    std::optional<R> outcome;
    try {
      outcome = CacheLocks::withUrlLock<R>(url, [&]() -> R {
        try {
          return action();
        } catch (...) {
          auto e = std::current_exception();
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
        outcome.reset();
      }
    } catch (...) {
      auto e = std::current_exception();
      if (heldElsewhere || n >= retry.count || throwExceptions() || isFatal(e) ||
          !isTransientTransportFailure(e))
        return mapFailure(e, url);
      outcome.reset();
    }
    if (outcome) return *outcome;
    if (heldElsewhere) {
      d = lockWait(d);
      Retry::sleepFor(d);
      d = nextLockWait(retry, d);
    } else {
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
  struct Close {
    UrlConnection& c;
    ~Close() {
      try {
        CacheUrl::closeConn(c);
      } catch (...) {
      }
    }
  } close{*c};
  if (!c->isHttp())
    return L::left(makeError<ArtifactError::DownloadError>(
        "Cannot do HEAD request with connection " + c->toString() + " (" + util::maskUserInfo(url) +
        ")"));
  std::string shown = util::maskUserInfo(url);
  logger.gettingLength(shown);
  std::int64_t len = c->contentLengthLong();
  std::optional<std::int64_t> length = len >= 0 ? std::optional<std::int64_t>(len) : std::nullopt;
  logger.gettingLengthResult(shown, length);
  return L::right(length);
}

void Downloader::readFullyTo(InputStream& in, OutputStream& out, CacheLogger& logger,
                             const std::string& url, std::int64_t alreadyDownloaded,
                             std::int32_t bufferSize) {
  if (bufferSize < 1)
    throw zarn::base::IllegalArgument("buffer size " + std::to_string(bufferSize));
  // Left uninitialised: zeroing a buffer of the default megabyte for every small file costs
  // more than the transfer (every page is touched, and faulted in again once it is returned).
  const auto size = static_cast<std::size_t>(bufferSize);
  auto buf = std::make_unique_for_overwrite<char[]>(size);
  std::int64_t total = alreadyDownloaded;
  while (true) {
    std::int64_t n = in.read(buf.get(), size);
    if (n < 0) break;
    if (n == 0) continue;
    out.write(buf.get(), static_cast<std::size_t>(n));
    total += n;
    logger.downloadProgress(url, total);
  }
}

// ---- record -------------------------------------------------------------------------------

bool Downloader::operator==(const Downloader& o) const {
  return impl_ == o.impl_ || impl_->f == o.impl_->f;
}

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
