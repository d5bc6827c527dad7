#pragma once
// The process-wide defaults of the cache, each computed on first use and kept. A computation
// that fails keeps nothing and is tried again at the next read. Numeric settings come from
// system properties only; texts that do not parse count as absent.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "resolver/cache/CachePolicy.h"
#include "resolver/cache/Duration.h"
#include "resolver/config/Credentials.h"
#include "resolver/util/ThreadPool.h"

namespace quarry::cache {

struct CacheDefaults {
  static constexpr std::int32_t defaultConcurrentDownloadCount = 6;
  static constexpr std::int32_t defaultMaxRedirections = 20;
  static constexpr std::int32_t defaultRetryCount = 5;
  static constexpr double defaultRetryBackoffMultiplier = 2.0;
  static Duration defaultRetryBackoffInitialDelay() { return Duration::millis(10); }

  // "SHA-1", then the absent entry (accept a file without checksum when none could be had).
  static const std::vector<std::optional<std::string>>& checksums();
  static constexpr std::int32_t bufferSize = 1'048'576;

  static const std::string& location();
  static const std::string& archiveCacheLocation();
  static const std::vector<CachePolicy>& cachePolicies();
  static const std::vector<credentials::CredentialsPtr>& credentials();
  static const std::optional<Duration>& ttl();
  // "quarry.parallel-download-count"; a count below 1 cannot make a pool and gives the default.
  static std::int32_t concurrentDownloadCount();
  static const std::shared_ptr<util::FixedThreadPool>& pool();
  // "quarry.http.maxRedirects", then "http.maxRedirects"; negative values are ignored.
  static const std::optional<std::int32_t>& maxRedirections();
  // "quarry.exception-retry"; negative values are ignored.
  static std::int32_t retryCount();
  // "quarry.exception-retry-backoff-initial-delay", any finite duration.
  static const Duration& retryBackoffInitialDelay();
  // "quarry.exception-retry-backoff-multiplier", above 0.
  static double retryBackoffMultiplier();

  // The parsing rules, for one property text.
  static std::optional<std::int32_t> parseInt(const std::optional<std::string>& text);
  static std::optional<double> parseMultiplier(const std::optional<std::string>& text);
};

}  // namespace quarry::cache
