/*
 * Converts time spans between units and exact nanosecond counts, which comparison, hashing and
 * scaling all work on. Finite values are built through the range check in of(), so toNanos() can
 * multiply without overflow. Infinite and undefined values carry only their kind, so code here
 * tests isFinite() before asking for nanoseconds.
 */
#include "resolver/cache/Duration.h"

#include <cmath>
#include <limits>

#include "lib/base/Exception.h"

namespace quarry::cache {

namespace {
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
const char* unitName(TimeUnit u) {
  switch (u) {
    case TimeUnit::Days:
      return "day";
    case TimeUnit::Hours:
      return "hour";
    case TimeUnit::Minutes:
      return "minute";
    case TimeUnit::Seconds:
      return "second";
    case TimeUnit::Milliseconds:
      return "millisecond";
    case TimeUnit::Microseconds:
      return "microsecond";
    default:
      return "nanosecond";
  }
}
}  // namespace

std::int64_t Duration::unitNanos(TimeUnit u) {
  switch (u) {
    case TimeUnit::Days:
      return 86'400'000'000'000LL;
    case TimeUnit::Hours:
      return 3'600'000'000'000LL;
    case TimeUnit::Minutes:
      return 60'000'000'000LL;
    case TimeUnit::Seconds:
      return 1'000'000'000LL;
    case TimeUnit::Milliseconds:
      return 1'000'000LL;
    case TimeUnit::Microseconds:
      return 1'000LL;
    default:
      return 1;
  }
}

Duration Duration::of(std::int64_t length, TimeUnit unit) {
  std::int64_t per = unitNanos(unit);
  // |length| * per must stay within 2^63-1 (the minimum is excluded as well).
  if (length == std::numeric_limits<std::int64_t>::min() ||
      (length < 0 ? -length : length) > kMax / per)
    throw zarn::base::IllegalArgument("Duration is limited to +-(2^63-1)ns (ca. 292 years)");
  return Duration(length, unit);
}

Duration Duration::fromNanos(std::int64_t nanos) {
  // Coarsest first, so the first exact divisor wins: 1,500,000,000 ns becomes 1500 milliseconds,
  // and 0 becomes 0 days.
  for (TimeUnit u : {TimeUnit::Days, TimeUnit::Hours, TimeUnit::Minutes, TimeUnit::Seconds,
                     TimeUnit::Milliseconds, TimeUnit::Microseconds}) {
    std::int64_t per = unitNanos(u);
    if (nanos % per == 0) return of(nanos / per, u);
  }
  return of(nanos, TimeUnit::Nanoseconds);
}

std::int64_t Duration::toNanos() const {
  if (!isFinite()) throw zarn::base::IllegalArgument("toNanos not allowed on infinite Durations");
  return length_ * unitNanos(unit_);
}

// Division truncates toward zero: -1,500,000 ns gives -1.
std::int64_t Duration::toMillis() const { return toNanos() / 1'000'000; }

std::optional<Duration> Duration::times(double factor) const {
  if (!isFinite()) return std::nullopt;
  double product = static_cast<double>(toNanos()) * factor;
  if (!std::isfinite(product)) return std::nullopt;
  double rounded = std::nearbyint(product);
  // As a double this bound is 2^63, so the cast below cannot overflow.
  if (std::fabs(rounded) >= 9.223372036854775807e18) return std::nullopt;
  return fromNanos(static_cast<std::int64_t>(rounded));
}

bool Duration::operator==(const Duration& o) const {
  if (kind_ != o.kind_) return false;
  // 24 hours equals 1 day; two Undefined values are equal as well.
  return !isFinite() || toNanos() == o.toNanos();
}

std::size_t Duration::hashCode() const {
  // Hashes nanoseconds, not length and unit, so that equal durations hash alike.
  return isFinite() ? std::hash<std::int64_t>()(toNanos()) : static_cast<std::size_t>(kind_) * 7919;
}

std::string Duration::toString() const {
  switch (kind_) {
    case Kind::PlusInf:
      return "Duration.Inf";
    case Kind::MinusInf:
      return "Duration.MinusInf";
    case Kind::Undefined:
      return "Duration.Undefined";
    default:
      break;
  }
  // Only a length of exactly 1 is singular; -1 gives "-1 days".
  return std::to_string(length_) + " " + unitName(unit_) + (length_ == 1 ? "" : "s");
}

}  // namespace quarry::cache
