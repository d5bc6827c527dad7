/*
 * A test builds a cache with makeCache, fetches with fetchFile, then compares the outcome, the
 * server's requests and the logger's events with what it expects. The logger treats a URL as under
 * way from a start event to the matching finish event, and notes each report that breaks this
 * order as a violation instead of throwing. One mutex guards its state, so transfers on several
 * pool threads can report to it at once.
 */
#pragma once
// Shared pieces of the download tests: a file cache over a temporary root that downloads
// through the real engine from the test server, and a logger that records every event and
// fails like the progress display when one URL is announced twice at once.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "resolver/cache/FileCache.h"
#include "resolver/download/HttpDownloadEngine.h"
#include "resolver/download/Transport.h"
#include "support/httpd/Httpd.h"

namespace quarry::cache::testing {

using zarn::testing::Httpd;
using zarn::testing::HttpdOptions;

// Every event, in order, and what a display that keeps one entry per URL would object to.
class RecordingLogger final : public CacheLogger {
 public:
  void checkingArtifact(const std::string& url, const util::Artifact&) override {
    record("checkingArtifact " + url);
  }
  // Update checks and downloads share one set of active URLs, so a check must be finished before a
  // download of the same URL starts, or a violation is noted.
  void checkingUpdates(const std::string& url, std::optional<std::int64_t>) override {
    start(url, "checkingUpdates");
  }
  void checkingUpdatesResult(const std::string& url, std::optional<std::int64_t>,
                             std::optional<std::int64_t>) override {
    finish(url, "checkingUpdatesResult");
  }
  void downloadingArtifact(const std::string& url, const util::Artifact&) override {
    start(url, "downloadingArtifact");
  }
  // The result goes before the URL, as in "downloadedArtifact true <url>", so
  // count("downloadedArtifact true") counts the successes alone.
  void downloadedArtifact(const std::string& url, bool success) override {
    finish(url, std::string("downloadedArtifact ") + (success ? "true" : "false"));
  }
  void downloadLength(const std::string& url, std::int64_t total, std::int64_t already,
                      bool watching) override {
    during(url, "downloadLength " + std::to_string(total) + " " + std::to_string(already) +
                    (watching ? " watching" : ""));
  }
  // Progress adds no entry to events(), so comparisons of the event list don't depend on how often
  // a transfer reports; only the latest value is kept.
  void downloadProgress(const std::string& url, std::int64_t n) override {
    std::lock_guard lock(mutex_);
    lastProgress_[url] = n;
    if (!active_.count(url)) violations_.push_back("progress of " + url + " not under way");
  }
  void foundLocally(const std::string& url) override { record("foundLocally " + url); }
  void waitingForLock(const std::string& url, bool waiting) override {
    during(url, std::string("waitingForLock ") + (waiting ? "true" : "false"));
  }

  // Returns a copy made under the lock, so a test can read it while transfers still report.
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> violations() const {
    std::lock_guard lock(mutex_);
    return violations_;
  }
  // -1 means that no progress was reported, which a reported 0 doesn't.
  std::int64_t lastProgress(const std::string& url) const {
    std::lock_guard lock(mutex_);
    auto it = lastProgress_.find(url);
    return it == lastProgress_.end() ? -1 : it->second;
  }
  // Matches at the start of the event only. "checkingUpdates" also counts the
  // "checkingUpdatesResult" events; a trailing space keeps them apart.
  int count(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::count_if(events_.begin(), events_.end(),
                      [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
  }

 private:
  void record(const std::string& e) {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
  }
  // A second start leaves the set unchanged, so after two starts the first finish removes the URL
  // and the second finish notes another violation.
  void start(const std::string& url, const std::string& what) {
    std::lock_guard lock(mutex_);
    events_.push_back(what + " " + url);
    if (!active_.insert(url).second)
      violations_.push_back("Attempts to download " + url + " twice in parallel");
  }
  void finish(const std::string& url, const std::string& what) {
    std::lock_guard lock(mutex_);
    events_.push_back(what + " " + url);
    if (!active_.erase(url)) violations_.push_back(url + " was not being downloaded");
  }
  void during(const std::string& url, const std::string& what) {
    std::lock_guard lock(mutex_);
    events_.push_back(what + " " + url);
    if (!active_.count(url)) violations_.push_back("Incoherent state (" + url + ")");
  }

  // Not recursive: a method that holds it must not call another that locks it. Mutable so that the
  // const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::string> violations_;
  // URLs started and not yet finished. One that is never finished is not noted as a violation by
  // itself.
  std::set<std::string> active_;
  std::map<std::string, std::int64_t> lastProgress_;
};

// Stays an aggregate, since tests name just the fields they change, in declaration order.
struct CacheSetup {
  std::vector<CachePolicy> policies{CachePolicy::FetchMissing};
  // A nullopt entry accepts a file without a checksum; {"SHA-1", nullopt} checks one where the
  // server has it.
  std::vector<std::optional<std::string>> checksums{std::nullopt};
  std::optional<Duration> ttl = Duration::of(24, TimeUnit::Hours);
  std::vector<credentials::CredentialsPtr> credentials = {};
  std::shared_ptr<const SslSocketFactory> ssl = {};
  std::int32_t retry = 5;
  std::size_t threads = 4;
};

// A file cache over root downloading through the real engine, with its own pool and logger.
inline FileCache makeCache(const fs::path& root, const std::shared_ptr<CacheLogger>& logger,
                           const CacheSetup& s = {}) {
  FileCache::Fields f;
  f.location = root;
  f.cachePolicies = s.policies;
  f.checksums = s.checksums;
  f.credentials = s.credentials;
  f.logger = logger;
  f.pool = internal::ThreadUtil::fixedThreadPool(s.threads);
  f.transfer.ttl = s.ttl;
  f.transfer.maxRedirections = 20;
  f.transfer.sslRetry = s.retry;
  // One setting drives both retry counts.
  f.retry = s.retry;
  f.transfer.sslSocketFactoryOpt = s.ssl;
  return FileCache(std::move(f)).withDownloadEngine(HttpDownloadEngine::instance());
}

using FileOutcome = util::Either<ArtifactErrorPtr, paths::File>;

inline FileOutcome fetchFile(const FileCache& cache, const util::Artifact& artifact) {
  return cache.file(artifact).run.unsafeRun(cache.ec());
}
inline FileOutcome fetchFile(const FileCache& cache, const std::string& url) {
  return fetchFile(cache, util::Artifact::apply(url));
}

inline std::string errorOf(const FileOutcome& o) {
  return o.isLeft() ? o.leftValue()->message() : std::string("no error");
}

// The requests of a path with the given method.
inline int countMethod(const zarn::testing::HttpdClient& s, const std::string& path,
                       const std::string& method) {
  int n = 0;
  for (const auto& r : s.requests(path))
    if (r.method == method) ++n;
  return n;
}

// The SHA-1 of bytes in lower-case hexadecimal, as a ".sha1" file holds it.
inline std::string sha1Hex(const std::string& bytes) {
  // Unsigned bytes keep the shift below from giving a negative index. SHA-1 sets n to 20, so the
  // result has 40 characters.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha1(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// Repeatable filler: the same n and seed give the same bytes.
inline std::string bytesOf(std::size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, as the low bits of such a generator repeat quickly. With seed 7, x
    // becomes 3429651764 after wrapping at 32 bits, and the first byte is 0x6c.
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// Short time-outs, so that stalled transfers end within the test.
struct ShortTimeouts {
  PropGuard connect{"quarry.http.connect-timeout", std::string("5s")};
  PropGuard read{"quarry.http.read-timeout", std::string("1s")};
};

}  // namespace quarry::cache::testing
