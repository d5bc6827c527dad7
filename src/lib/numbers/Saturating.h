#pragma once
// Narrowing of a double or float to a 32-bit or 64-bit integer as the peer's platform does
// it: toward zero, NaN to 0, values beyond the range to its nearest end. Number texts compare
// the result with the value in the value's own precision, so the float 2^31 shows as
// 2147483647 and the double 2^63 as 9223372036854775807: both read back as the same number.
#include <cmath>
#include <cstdint>
#include <limits>

namespace tarvo {

template <class F>
std::int32_t saturatingToInt32(F f) noexcept {
  if (std::isnan(f)) return 0;
  if (f >= static_cast<F>(2147483647.0)) return std::numeric_limits<std::int32_t>::max();
  if (f <= static_cast<F>(-2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(f);
}

template <class F>
std::int64_t saturatingToInt64(F f) noexcept {
  if (std::isnan(f)) return 0;
  // 2^63 is the first value above the range; every value below it converts exactly.
  if (f >= static_cast<F>(9223372036854775808.0)) return std::numeric_limits<std::int64_t>::max();
  if (f <= static_cast<F>(-9223372036854775808.0)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

}  // namespace tarvo
