/*
 * Computes the cache's process-wide settings at the first request and keeps them. Each setting
 * other than the fixed checksum list sits in a function-local Lazy, filled either from CacheEnv,
 * which turns already read environment values into a result, or from a system property parsed
 * here. All first computations run under one shared lock, while later reads cost a single atomic
 * load. A property or environment change after a setting's first successful read therefore has no
 * effect on it.
 */
#include "resolver/cache/CacheDefaults.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "lib/base/SystemProperties.h"
#include "resolver/cache/CacheEnv.h"

namespace quarry::cache {

namespace {

// One lock for all first computations (re-entrant: the pool reads the count while holding it).
std::recursive_mutex& defaultsLock() {
  static std::recursive_mutex m;
  return m;
}

// Double-checked holder for one value. If compute throws, done_ stays false and the lock is
// released, so the next get runs compute again. The reference handed out points into value_, so
// callers depend on the holder being a static.
template <class T>
class Lazy {
 public:
  template <class F>
  const T& get(F compute) {
    // The acquire load pairs with the release store below: a thread that sees true also sees the
    // finished value_.
    if (done_.load(std::memory_order_acquire)) return *value_;
    std::lock_guard lock(defaultsLock());
    // Another thread may have filled the value while this one waited for the lock. The lock
    // already orders the two, so a relaxed load is enough.
    if (!done_.load(std::memory_order_relaxed)) {
      value_.emplace(compute());
      // Must follow emplace, or the unlocked path could dereference an empty optional.
      done_.store(true, std::memory_order_release);
    }
    return *value_;
  }

 private:
  std::atomic<bool> done_{false};
  std::optional<T> value_;
};

std::optional<std::string> prop(const char* name) {
  return zarn::base::SystemProperties::get(name);
}

}  // namespace

// Accepts an optional sign and ASCII digits only, so "+6" gives 6 while " 6", "-" and "6k" give
// nothing.
std::optional<std::int32_t> CacheDefaults::parseInt(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  const std::string& s = *text;
  std::size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
    // Checking after each digit keeps v far from 64-bit overflow. 2147483648 itself must pass
    // here, because it is the magnitude of the lowest value, -2147483648; without a minus sign it
    // is refused after the loop.
    if (v > 2147483648LL) return std::nullopt;
  }
  if (neg) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

std::optional<double> CacheDefaults::parseMultiplier(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::size_t b = 0, e = text->size();
  while (b < e && static_cast<unsigned char>((*text)[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>((*text)[e - 1]) <= ' ') --e;
  std::string t = text->substr(b, e - b);
  if (t.empty()) return std::nullopt;
  // Keeps out the other forms strtod understands, such as "inf", "nan" and hexadecimal "0x1p3".
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
      return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // strtod stops at the first character it cannot use, so "1.5e" or "1-2" leaves a rest and is
  // refused.
  if (end != t.c_str() + t.size()) return std::nullopt;
  if (std::isnan(v) || v <= 0) return std::nullopt;
  return v;
}

const std::vector<std::optional<std::string>>& CacheDefaults::checksums() {
  static const std::vector<std::optional<std::string>> v{std::string("SHA-1"), std::nullopt};
  return v;
}

const std::string& CacheDefaults::location() {
  static Lazy<std::string> l;
  return l.get([] { return CacheEnv::defaultCacheLocation(CacheEnv::cache.read()); });
}

const std::string& CacheDefaults::archiveCacheLocation() {
  static Lazy<std::string> l;
  return l.get([] { return CacheEnv::defaultArchiveCacheLocation(CacheEnv::archiveCache.read()); });
}

const std::vector<CachePolicy>& CacheDefaults::cachePolicies() {
  static Lazy<std::vector<CachePolicy>> l;
  return l.get([] { return CacheEnv::defaultCachePolicies(CacheEnv::cachePolicy.read()); });
}

const std::vector<credentials::CredentialsPtr>& CacheDefaults::credentials() {
  static Lazy<std::vector<credentials::CredentialsPtr>> l;
  return l.get([] {
    return CacheEnv::defaultCredentials(CacheEnv::credentials.read(),
                                        CacheEnv::sharedToolConfig.read(),
                                        CacheEnv::configDir.read());
  });
}

const std::optional<Duration>& CacheDefaults::ttl() {
  static Lazy<std::optional<Duration>> l;
  return l.get([] { return CacheEnv::defaultTtl(CacheEnv::ttl.read()); });
}

std::int32_t CacheDefaults::concurrentDownloadCount() {
  static Lazy<std::int32_t> l;
  return l.get([] {
    auto v = parseInt(prop("quarry.parallel-download-count"));
    return v && *v >= 1 ? *v : defaultConcurrentDownloadCount;
  });
}

// Building the pool fixes its size. concurrentDownloadCount() returns at least 1, so the cast
// never sees a negative number.
const std::shared_ptr<util::FixedThreadPool>& CacheDefaults::pool() {
  static Lazy<std::shared_ptr<util::FixedThreadPool>> l;
  return l.get([] {
    return quarry::cache::internal::ThreadUtil::fixedThreadPool(
        static_cast<std::size_t>(concurrentDownloadCount()));
  });
}

const std::optional<std::int32_t>& CacheDefaults::maxRedirections() {
  static Lazy<std::optional<std::int32_t>> l;
  // An unusable first property does not end the search: with -1 under the first name and 5 under
  // the second the result is 5. If neither is usable it is 20.
  return l.get([]() -> std::optional<std::int32_t> {
    for (const char* name : {"quarry.http.maxRedirects", "http.maxRedirects"}) {
      auto v = parseInt(prop(name));
      if (v && *v >= 0) return *v;
    }
    return defaultMaxRedirections;
  });
}

std::int32_t CacheDefaults::retryCount() {
  static Lazy<std::int32_t> l;
  return l.get([] {
    auto v = parseInt(prop("quarry.exception-retry"));
    return v && *v >= 0 ? *v : defaultRetryCount;
  });
}

const Duration& CacheDefaults::retryBackoffInitialDelay() {
  static Lazy<Duration> l;
  return l.get([] {
    auto text = prop("quarry.exception-retry-backoff-initial-delay");
    if (text) {
      auto d = CacheEnv::parseDuration(*text);
      // parseDuration also accepts names such as "Inf", hence the separate test for a finite
      // value.
      if (d.isRight() && d.rightValue().isFinite()) return d.rightValue();
    }
    return defaultRetryBackoffInitialDelay();
  });
}

double CacheDefaults::retryBackoffMultiplier() {
  static Lazy<double> l;
  return l.get([] {
    // The 2.0 repeats defaultRetryBackoffMultiplier from the header, so the two have to change
    // together.
    return parseMultiplier(prop("quarry.exception-retry-backoff-multiplier")).value_or(2.0);
  });
}

}  // namespace quarry::cache
