/*
 * Supplies the wait arithmetic of the retry loop and two checks of system properties. The loop
 * sleeps the current delay, then replaces it with nextDelay's result: 10 ms with a factor of 2.0
 * gives waits of 10, 20 and 40 ms.
 */
#include "resolver/cache/Retry.h"

#include <cmath>

#include "lib/base/SystemProperties.h"
#include "lib/base/Utf.h"

namespace quarry::cache::internal {

bool Retry::throwExceptions() {
  static const bool on = zarn::base::asciiLower(zarn::base::SystemProperties::getOr(
                             "quarry.cache.throw-exceptions", "")) == "true";
  return on;
}

void Retry::sleepFor(const Duration& d) {
  // Division drops the fraction: 1,999,999 ns sleeps 1 ms, and less than 1 ms does not sleep.
  std::int64_t ms = d.isFinite() ? d.toNanos() / 1'000'000 : 0;
  if (ms < 0) throw zarn::base::IllegalArgument("timeout value is negative");
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Duration Retry::nextDelay(const Duration& d) const {
  double product = static_cast<double>(d.toNanos()) * delayMultiplier;
  if (!std::isfinite(product)) return d;
  // Must come before the cast, which is undefined for a double outside the 64-bit range.
  if (std::fabs(product) >= 9.223372036854775807e18)
    throw zarn::base::IllegalArgument("Duration is limited to +-(2^63-1)ns (ca. 292 years)");
  return Duration::fromNanos(static_cast<std::int64_t>(std::nearbyint(product)));
}

std::string Retry::toString() const {
  std::string m = std::to_string(delayMultiplier);
  return "Retry(" + std::to_string(count) + "," + initialDelay.toString() + "," + m + ")";
}

bool runsOnWindows() {
  return zarn::base::asciiLower(zarn::base::SystemProperties::getOr("os.name", ""))
             .find("windows") != std::string::npos;
}

}  // namespace quarry::cache::internal
