#pragma once
// A span of time: finite (a signed length in one of seven units, at most 2^63-1 ns in size),
// plus or minus infinity, or undefined. Finite values compare by their length in nanoseconds.
#include <cstdint>
#include <optional>
#include <string>

namespace quarry::cache {

enum class TimeUnit { Days, Hours, Minutes, Seconds, Milliseconds, Microseconds, Nanoseconds };

class Duration {
 public:
  enum class Kind { Finite, PlusInf, MinusInf, Undefined };

  // Fails (invalid argument) when the size exceeds 2^63-1 ns.
  static Duration of(std::int64_t length, TimeUnit unit);
  // The coarsest unit that holds the count exactly ("90 minutes" for 5,400 s).
  static Duration fromNanos(std::int64_t nanos);
  static Duration millis(std::int64_t ms) { return of(ms, TimeUnit::Milliseconds); }
  static Duration Inf() { return Duration(Kind::PlusInf); }
  static Duration MinusInf() { return Duration(Kind::MinusInf); }
  static Duration Undefined() { return Duration(Kind::Undefined); }
  static Duration zero() { return of(0, TimeUnit::Days); }

  Kind kind() const noexcept { return kind_; }
  bool isFinite() const noexcept { return kind_ == Kind::Finite; }
  std::int64_t length() const noexcept { return length_; }
  TimeUnit unit() const noexcept { return unit_; }
  // Finite durations only.
  std::int64_t toNanos() const;
  std::int64_t toMillis() const;

  // Finite times a factor: nothing when the result is not finite or does not fit.
  std::optional<Duration> times(double factor) const;

  bool operator==(const Duration& o) const;
  std::size_t hashCode() const;
  // "24 hours", "1 day", "10 milliseconds", "Duration.Inf", "Duration.MinusInf",
  // "Duration.Undefined".
  std::string toString() const;

  static std::int64_t unitNanos(TimeUnit u);

 private:
  explicit Duration(Kind k) : kind_(k) {}
  Duration(std::int64_t length, TimeUnit unit)
      : kind_(Kind::Finite), length_(length), unit_(unit) {}

  Kind kind_ = Kind::Finite;
  std::int64_t length_ = 0;
  TimeUnit unit_ = TimeUnit::Days;
};

}  // namespace quarry::cache
