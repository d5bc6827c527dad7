#pragma once
// Shortest decimal text of a finite, non-zero double or float: the fewest significant digits
// that read back as exactly the value (ties to the closest, then to an even last digit),
// laid out plainly from 1e-3 up to below 1e7 ("0.001", "100.0") and otherwise with an
// upper-case exponent ("1.0E7", "4.9E-324"). The digits come from the Schubfach method
// over the table in MathUtilsTable.inc (integer arithmetic only).
#include <cstdint>

namespace tarvo {

inline constexpr int kDoubleTextRoom = 24;  // longest double text
inline constexpr int kFloatTextRoom = 15;   // longest float text

// Writes the text of v at out (which must have room for kDoubleTextRoom characters) and
// returns its length. v must be finite and non-zero.
int doubleToDecimal(double v, char* out) noexcept;
// As above for floats; room kFloatTextRoom.
int floatToDecimal(float v, char* out) noexcept;

namespace math_utils {
// Entry of the table for decimal exponent k (-324..292): g = g1 * 2^63 + g0.
std::uint64_t g1(int k) noexcept;
std::uint64_t g0(int k) noexcept;
}  // namespace math_utils

}  // namespace tarvo
