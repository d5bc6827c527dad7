#pragma once
// The download plan of one artifact under one cache policy: which of its URLs (the artifact's
// own, then its checksum files) are used as cached, checked against the server or fetched,
// the remembered "not found" answers and the time-to-live stamps beside the cached files, and
// the per-URL step that runs one transfer under the URL's lock with its retries. Nothing runs
// when a plan is built; its operations give effects, and the blocking work runs on the plan's
// pool (Blocking.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "resolver/cache/ArtifactError.h"
#include "resolver/cache/CacheLogger.h"
#include "resolver/cache/CachePolicy.h"
#include "resolver/cache/DownloadEngine.h"
#include "resolver/cache/Duration.h"
#include "resolver/cache/Retry.h"
#include "resolver/config/Credentials.h"
#include "resolver/core/Authentication.h"
#include "resolver/download/Streams.h"
#include "resolver/util/Artifact.h"
#include "resolver/util/EitherT.h"
#include "resolver/util/Sync.h"
#include "resolver/util/Task.h"
#include "resolver/util/ThreadPool.h"

namespace quarry::cache::internal {

class Blocking;

template <class T>
using Result = util::Either<ArtifactErrorPtr, T>;
template <class T>
using Effect = util::EitherT<ArtifactErrorPtr, T>;

class Downloader {
 public:
  using Credentials = std::vector<credentials::DirectCredentials>;
  using ClassLoaders = std::vector<std::shared_ptr<const ClassLoader>>;

  // The plan's 22 fields, in the order of its construction, equality and text form; fields 7
  // (ttl) to 17 (clock) are the file cache's transfer settings.
  struct Fields {
    util::Artifact artifact;
    CachePolicy cachePolicy = CachePolicy::FetchMissing;
    paths::File location;
    std::vector<std::string> actualChecksums;
    util::Task<Credentials> allCredentials{util::Task<Credentials>::point({})};
    CacheLoggerPtr logger;
    std::shared_ptr<util::FixedThreadPool> pool;
    TransferSettings transfer;
    std::int32_t retryCount = 5;
    Duration retryBackoffInitialDelay = Duration::millis(10);
    double retryBackoffMultiplier = 2.0;
    const util::TaskSync* S = &util::TaskSync::instance();

    bool operator==(const Fields& o) const;
  };

  explicit Downloader(Fields fields);

  // The plan of a file cache's request: fields 0 to 17 and 21 from the arguments, the retry
  // settings from the cache defaults.
  static Downloader apply(util::Artifact artifact, CachePolicy cachePolicy, paths::File location,
                          std::vector<std::string> actualChecksums,
                          util::Task<Credentials> allCredentials, CacheLoggerPtr logger,
                          std::shared_ptr<util::FixedThreadPool> pool, std::optional<Duration> ttl,
                          bool localArtifactsShouldBeCached, bool followHttpToHttpsRedirections,
                          bool followHttpsToHttpRedirections,
                          std::optional<std::int32_t> maxRedirections, std::int32_t sslRetry,
                          std::shared_ptr<const SslSocketFactory> sslSocketFactoryOpt,
                          std::shared_ptr<const HostnameVerifier> hostnameVerifierOpt,
                          std::int32_t bufferSize, ClassLoaders classLoaders,
                          std::shared_ptr<const Clock> clock, const util::TaskSync* S);
  static Downloader apply(const DownloadRequest& request);

  const Fields& fields() const;
  const Retry& retryPolicy() const;
  // The policy the dispatch works by (no-changing policies mapped, some folded for artifacts
  // that are not changing).
  const CachePolicy& effectivePolicy() const;
  bool cacheErrorsDeclared() const;
  // The cache file of the "metadata" side artifact, computed once.
  const std::optional<paths::File>& referenceFileOpt() const;
  Blocking& blocking() const;

  // The plan run: one result per URL, the artifact's own first. checkingArtifact of the main
  // URL is reported at once, when this is called. The blocking steps of one URL run one after
  // the other on one thread of the pool (the calling one, when it is a thread of the pool).
  util::Task<std::vector<DownloadResult>> download() const;
  util::Task<DownloadResult> downloadUrl(const std::string& url, bool saveHeaderChecksums) const;

  // The dispatch of one URL by the working policy.
  Effect<util::Unit> run(const std::string& url, const paths::File& file,
                         bool saveHeaderChecksums) const;
  Effect<util::Unit> checkFileExists(const paths::File& file, const std::string& url) const;
  bool checkFileExistsBlocking(const paths::File& file, const std::string& url) const;
  Effect<util::Unit> checkSideArtifact() const;
  // The same test, run in the calling thread.
  Result<util::Unit> checkSideArtifactBlocking() const;
  Effect<util::Unit> maybeUpdate(const paths::File& file, const std::string& url,
                                 bool saveHeaderChecksums) const;

  // Freshness.
  Effect<bool> shouldDownload(const paths::File& file, const std::string& url,
                              bool checkRemote) const;
  util::Task<bool> checkNeeded(const paths::File& file) const;
  bool checkNeededBlocking(const paths::File& file) const;
  bool shouldDownloadSecondCheckBlocking(const paths::File& file) const;
  Effect<std::optional<std::int64_t>> urlLastModified(const std::string& url,
                                                      std::optional<std::int64_t> localLastModified,
                                                      const CacheLoggerPtr& logger) const;

  // Transfers.
  Effect<util::Unit> remote(const paths::File& file, const std::string& url,
                            bool saveHeaderChecksums, std::function<bool()> stillWanted) const;
  Effect<util::Unit> remoteKeepErrors(const paths::File& file, const std::string& url,
                                      bool saveHeaderChecksums,
                                      std::function<bool()> stillWanted) const;

  // Remembered errors.
  Effect<util::Unit> checkErrFile(const paths::File& file, const std::string& url) const;
  bool cacheErrors0() const;
  void createErrFileBlocking(const paths::File& errorFile) const;
  void deleteErrFileBlocking(const paths::File& errorFile) const;
  // The outcome of a transfer after the error file was kept, written or removed.
  Result<util::Unit> keepErrors(const Result<util::Unit>& outcome, const paths::File& errorFile,
                                const std::string& url) const;

  static paths::File ttlFile(const paths::File& file);
  static paths::File errFile(const paths::File& file);

  // The companion's operations.
  static bool throwExceptions();
  // "MD5", "SHA1", "SHA256": the response headers "X-Checksum-" + name that are kept.
  static const std::vector<std::string>& checksumHeaders();
  // The per-URL step: the transfer action under the URL's lock of this process, or the
  // alternative while another thread holds it, until one gives a result. Server errors (5xx)
  // and broken connections are tried again while fewer than retry.count requests were made;
  // waits for another thread grow to at most 1 s. Failures become download errors (or pass,
  // with the throw setting on, or when fatal).
  static Result<util::Unit> downloading(
      const std::string& url, const Retry& retry, const std::function<Result<util::Unit>()>& action,
      const std::function<std::optional<Result<util::Unit>>()>& alternative);
  // The delays between looks at a URL that another thread of this process downloads: the
  // retry's growth, never past 1 s (so a waiter never oversleeps the end of that transfer by
  // much, and the delay never overflows).
  static Duration lockWait(const Duration& d);
  static Duration nextLockWait(const Retry& retry, const Duration& d);
  // The failure of a transfer as the artifact error of the per-URL step (or thrown).
  static Result<util::Unit> mapFailure(const std::exception_ptr& failure, const std::string& url);
  // The length of a remote file from a HEAD request (unknown when the answer has none).
  static Result<std::optional<std::int64_t>> contentLength(
      const std::string& url, const std::optional<core::Authentication>& authentication,
      bool followHttpToHttpsRedirections, bool followHttpsToHttpRedirections,
      const Credentials& credentials,
      const std::shared_ptr<const SslSocketFactory>& sslSocketFactory,
      const std::shared_ptr<const HostnameVerifier>& hostnameVerifier, CacheLogger& logger,
      const std::optional<std::int32_t>& maxRedirections);
  // Copies in to out through one buffer, reporting the running total (from already).
  static void readFullyTo(InputStream& in, OutputStream& out, CacheLogger& logger,
                          const std::string& url, std::int64_t alreadyDownloaded,
                          std::int32_t bufferSize);
  struct UnknownProtocol {
    // A malformed-URL failure whose message begins with "unknown protocol: ", and that message.
    static std::optional<std::string> unapply(const std::exception_ptr& failure);
  };
  // Where the words about custom protocols point.
  static const std::string& documentationUrl();

  bool operator==(const Downloader& o) const;
  std::size_t hashCode() const;
  std::string toString() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quarry::cache::internal
