#pragma once
// The seam between the file cache and the download engine.
//
// The file cache decides what it wants (an artifact under one cache policy, with the checksum
// files of its checksum types) and checks what it gets; the download engine fetches. The engine
// lives in resolver/download and builds on this folder (layout, locks, errors, logger, policies,
// retry loop, defaults), so the cache cannot name it: instead it hands a DownloadRequest to a
// DownloadEngine and reads back one DownloadResult per URL.
//
// For the engine's developer:
// - Implement DownloadEngine::download as "Downloader.apply(request fields...).download()": the
//   request carries exactly the arguments of the download plan's factory, in its field order;
//   the plan takes its own retry count and back-off from CacheDefaults (retryCount,
//   retryBackoffInitialDelay, retryBackoffMultiplier).
// - The first result must be the artifact's own URL; then one result per URL of
//   request.actualChecksums that the plan handled (the artifact's checksum URL of that type, or
//   the artifact's URL + "." + the type lower-cased without "-"). Artifact errors go into the
//   results; only a broken environment fails the task.
// - Files: paths::CachePath::localFile (with the artifact's user name), CachePath::lockFile /
//   temporaryFile, FileCache::auxiliaryFile / clearAuxiliaryFiles; ".checked" and ".error" are
//   "." + name + ".checked" / ".error" (FileCache::ttlFile / errFile give them). Write through the
//   partial file, take CacheLocks::withUrlLock, then CacheLocks::withLockOr on request.location,
//   open and move under CachePath::withStructureLock: readers must never see a partial file.
// - Messages built from URLs mask user information (util::maskUserInfo).
// - Install the engine once at start-up: DownloadEngine::install(std::make_shared<...>()). A
//   FileCache may also be given one of its own (FileCache::withDownloadEngine), as the tests do
//   with a fake engine over a local directory.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "resolver/cache/ArtifactError.h"
#include "resolver/cache/CacheLogger.h"
#include "resolver/cache/CachePath.h"
#include "resolver/cache/CachePolicy.h"
#include "resolver/cache/Duration.h"
#include "resolver/config/Credentials.h"
#include "resolver/util/Artifact.h"
#include "resolver/util/Sync.h"
#include "resolver/util/Task.h"
#include "resolver/util/ThreadPool.h"

namespace quarry::cache {

// TLS settings and protocol-handler registries the cache carries for the engine; the engine
// defines their kinds. The cache only compares them by identity and prints them.
class SslSocketFactory {
 public:
  virtual ~SslSocketFactory() = default;
  virtual std::string toString() const = 0;
};
class HostnameVerifier {
 public:
  virtual ~HostnameVerifier() = default;
  virtual std::string toString() const = 0;
};
// Where protocol handlers for unusual URL schemes are looked up: a static registry of handler
// factories, never code loaded by a name taken from a URL.
class ClassLoader {
 public:
  virtual ~ClassLoader() = default;
  virtual std::string toString() const = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // ms since the epoch.
  virtual std::int64_t millis() const = 0;
  virtual std::string toString() const = 0;
  // The system clock (one shared instance).
  static const std::shared_ptr<const Clock>& systemDefaultZone();
};

// The eleven settings the file cache hands to the download plan as they are (its own
// `sslRetry` aside: the plan's carries the cache's `retry`), in the order both records list
// them. One struct, so that the cache, the request and the plan cannot disagree on a default.
struct TransferSettings {
  std::optional<Duration> ttl;
  bool localArtifactsShouldBeCached = false;
  bool followHttpToHttpsRedirections = true;
  bool followHttpsToHttpRedirections = false;
  std::optional<std::int32_t> maxRedirections;
  std::int32_t sslRetry = 5;
  std::shared_ptr<const SslSocketFactory> sslSocketFactoryOpt;
  std::shared_ptr<const HostnameVerifier> hostnameVerifierOpt;
  std::int32_t bufferSize = 1'048'576;
  std::vector<std::shared_ptr<const ClassLoader>> classLoaders;
  std::shared_ptr<const Clock> clock;

  // Settings held by pointer compare by identity.
  bool operator==(const TransferSettings&) const = default;
  // The text form of each setting, in order, as the records that hold them print them:
  // "Some(1 day)", "true", "None", "5", ..., "List(a, b)", the clock's text or "null".
  std::vector<std::string> fieldTexts() const;
};

namespace internal {

struct DownloadResult {
  std::string url;
  paths::File file;
  std::optional<ArtifactErrorPtr> errorOpt;

  bool operator==(const DownloadResult& o) const;
  // "DownloadResult(url, file, None|Some(message))".
  std::string toString() const;
};

// The arguments of the download plan's factory, in its field order.
struct DownloadRequest {
  util::Artifact artifact;
  CachePolicy cachePolicy = CachePolicy::FetchMissing;
  paths::File location;
  std::vector<std::string> actualChecksums;
  // Gathers the file cache's credentials when run (only when the plan needs them).
  util::Task<std::vector<credentials::DirectCredentials>> allCredentials{
      util::Task<std::vector<credentials::DirectCredentials>>::point({})};
  CacheLoggerPtr logger;
  std::shared_ptr<util::FixedThreadPool> pool;
  TransferSettings transfer;
  const util::TaskSync* S = &util::TaskSync::instance();
};

}  // namespace internal

class DownloadEngine {
 public:
  virtual ~DownloadEngine() = default;
  // The plan of one artifact under one policy, run: one result per URL, the artifact's first.
  virtual util::Task<std::vector<internal::DownloadResult>> download(
      const internal::DownloadRequest& request) const = 0;

  // The process-wide engine file caches use when they were given none.
  static void install(std::shared_ptr<const DownloadEngine> engine);
  static std::shared_ptr<const DownloadEngine> installed();
};

}  // namespace quarry::cache
