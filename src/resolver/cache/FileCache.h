#pragma once
// The artifact cache as the rest of the resolver sees it: one immutable record of settings
// (root, policies, checksums, credentials, logger, pool, time-to-live, transfer settings) whose
// operations turn an artifact into a local file (`file`) or into its text (`fetchs`). The
// downloading itself is the download engine's (see DownloadEngine.h).
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "resolver/cache/ArtifactError.h"
#include "resolver/cache/CacheLogger.h"
#include "resolver/cache/CachePath.h"
#include "resolver/cache/CachePolicy.h"
#include "resolver/cache/DownloadEngine.h"
#include "resolver/cache/Duration.h"
#include "resolver/cache/Retry.h"
#include "resolver/config/Credentials.h"
#include "resolver/util/Artifact.h"
#include "resolver/util/EitherT.h"
#include "resolver/util/Task.h"
#include "resolver/util/ThreadPool.h"

namespace quarry::cache {

class FileCache {
 public:
  using FileResult = util::EitherT<ArtifactErrorPtr, paths::File>;
  using Fetch = std::function<util::EitherT<std::string, std::string>(const util::Artifact&)>;

  struct Fields {
    paths::File location;
    std::vector<CachePolicy> cachePolicies;
    std::vector<std::optional<std::string>> checksums;
    std::vector<credentials::CredentialsPtr> credentials;
    CacheLoggerPtr logger;
    std::shared_ptr<util::FixedThreadPool> pool;
    // The record's settings from ttl to clock but retry, which its text form puts between
    // hostnameVerifierOpt and bufferSize.
    TransferSettings transfer;
    std::int32_t retry = 5;
    Duration retryBackoffInitialDelay = Duration::millis(10);
    double retryBackoffMultiplier = 2.0;
    const util::TaskSync* sync = &util::TaskSync::instance();
  };

  explicit FileCache(Fields fields);

  // Every default of the cache defaults; a fresh do-nothing logger.
  static FileCache apply();
  static FileCache apply(const paths::File& location);

  const Fields& fields() const;
  const paths::File& location() const;
  const std::vector<CachePolicy>& cachePolicies() const;
  const std::vector<std::optional<std::string>>& checksums() const;
  const std::vector<credentials::CredentialsPtr>& credentials() const;
  const CacheLoggerPtr& logger() const;
  const std::shared_ptr<util::FixedThreadPool>& pool() const;
  const std::optional<Duration>& ttl() const;
  std::int32_t retry() const;

  // Copies that differ in one field; a copy computes its derived values anew.
  FileCache withLocation(paths::File v) const;
  FileCache withCachePolicies(std::vector<CachePolicy> v) const;
  FileCache withChecksums(std::vector<std::optional<std::string>> v) const;
  FileCache withCredentials(std::vector<credentials::CredentialsPtr> v) const;
  FileCache withLogger(CacheLoggerPtr v) const;
  FileCache withPool(std::shared_ptr<util::FixedThreadPool> v) const;
  FileCache withTtl(std::optional<Duration> v) const;
  FileCache withLocalArtifactsShouldBeCached(bool v) const;
  FileCache withRetry(std::int32_t v) const;
  // Not a setting of the record: which engine downloads for it (the installed one otherwise).
  FileCache withDownloadEngine(std::shared_ptr<const DownloadEngine> engine) const;

  // The checksum types to download: checksums without absent entries and repeats.
  const std::vector<std::string>& actualChecksums() const;
  const internal::Retry& retryPolicy() const;
  // The direct credentials of all sources, gathered once (a failure keeps nothing).
  std::vector<credentials::DirectCredentials> allCredentials0() const;
  util::ExecutionContextPtr ec() const;
  std::string readAllBytes(const paths::File& path) const;

  // First step of every request: the logger's checkInitialized.
  util::Task<util::Unit> ensureLoggerIsInitialized() const;
  // The artifact's local file: the policies in order, the first file wins, else the last error.
  FileResult file(const util::Artifact& artifact) const;
  FileResult file(const util::Artifact& artifact, std::int32_t retry) const;
  FileResult filePerPolicy(const util::Artifact& artifact, const CachePolicy& policy,
                           std::int32_t retry) const;
  FileResult filePerPolicy0(const util::Artifact& artifact, const CachePolicy& policy,
                            std::int32_t retry) const;
  util::Task<std::vector<internal::DownloadResult>> download(const util::Artifact& artifact,
                                                             const CachePolicy& policy) const;
  util::EitherT<ArtifactErrorPtr, util::Unit> validateChecksum(const util::Artifact& artifact,
                                                               const std::string& sumType) const;

  // One text fetch per policy, in order; listing requests end in "/.links".
  std::vector<Fetch> fetchs() const;
  Fetch fetchPerPolicy(const CachePolicy& policy) const;

  // Companion operations shared with the download engine and the archive cache.
  static paths::File localFile0(const std::string& url, const paths::File& location,
                                const std::optional<std::string>& user,
                                bool localArtifactsShouldBeCached);
  static std::string auxiliaryFilePrefix(const paths::File& file);
  static paths::File auxiliaryFile(const paths::File& file, const std::string& key);
  // Deletes every auxiliary file of file, listing its folder.
  static void clearAuxiliaryFiles(const paths::File& file);
  // The same for a download put in place afresh: under the file's lock, where neither the file
  // nor its partial file was when the download started. The folder is listed only when this
  // process neither made nor listed it before, or when it wrote auxiliary files of that name
  // there since (detail/AuxiliaryIndex.h).
  static void clearAuxiliaryFilesOfNewFile(const paths::File& file);
  // Every writer of an auxiliary file of file tells it here, after writing.
  static void auxiliaryFileWritten(const paths::File& file);
  // Whether file lies in the cache at location, whatever links lead there. Only such a file
  // may be removed: one used in place (a file: URL's, a local repository's) is the user's own.
  static bool holds(const paths::File& location, const paths::File& file);
  // Deletes file and its auxiliary files under its lock, as a download with a wrong checksum
  // is, unless the file there is no longer the one seen (another process put a new copy in
  // place meanwhile) or the cache does not hold it: whether it was deleted.
  static bool removeUnlessReplaced(const paths::File& location, const paths::File& file,
                                   const struct stat& seen);
  // "." + name + ".checked" and "." + name + ".error" beside file.
  static paths::File ttlFile(const paths::File& file);
  static paths::File errFile(const paths::File& file);
  // Raw digest bytes of the file under the named algorithm ("SHA-1", "SHA-256", "MD5").
  static std::string computeDigest(const std::string& sumType, const paths::File& file,
                                   const internal::Retry& retry);
  // The digest as a number (lower-case hexadecimal), kept in the file's ".computed" auxiliary
  // file when the file lies inside location.
  static std::string persistedDigest(const paths::File& location, const std::string& sumType,
                                     const paths::File& file, const internal::Retry& retry);
  // The user name of the artifact's credentials, if any.
  static std::optional<std::string> userOf(const util::Artifact& artifact);

  bool operator==(const FileCache& o) const;
  std::size_t hashCode() const;
  std::string toString() const;

 private:
  // The settings and what is derived from them, shared by plain copies (a record and its copy
  // hold equal fields); every with-copy makes its own.
  struct Impl;
  // The steps of one request after its download (FileCache.cpp).
  struct Request;
  // checkLogger: the step begins with the logger's checkInitialized.
  FileResult filePerPolicy(std::shared_ptr<const util::Artifact> artifact,
                           const CachePolicy& policy, std::int32_t retry, bool checkLogger) const;
  // Checks the cached file (the artifact's local file) against the checksum of sumType.
  util::Either<ArtifactErrorPtr, util::Unit> validateNow(const util::Artifact& artifact,
                                                         const std::string& sumType,
                                                         const paths::File& cached) const;
  // allCredentials0 without the copy: gathered once, then never changed.
  const std::vector<credentials::DirectCredentials>& credentialsOnce() const;
  bool onPoolThread() const;
  // The canonical form of location with one "/" after it, computed once.
  const std::string& rootPrefix() const;

  std::shared_ptr<Impl> impl_;
  std::shared_ptr<const DownloadEngine> engine_;
};

// The default cache of the process: apply() with an empty credentials list. Built once.
struct PlatformCacheCompanion {
  static const FileCache& defaultCache();
};

// The digest algorithm name the platform does not know.
class NoSuchAlgorithm : public zarn::base::Exception {
 public:
  using Exception::Exception;
  std::string_view typeName() const noexcept override {
    return "java.security.NoSuchAlgorithmException";
  }
};

}  // namespace quarry::cache
