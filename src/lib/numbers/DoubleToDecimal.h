#pragma once
// Shortest decimal text of a finite, non-zero double or float: the fewest significant digits
// that read back as exactly the value (ties to the closest, then to an even last digit),
// laid out plainly from 1e-3 up to below 1e7 ("0.001", "100.0") and otherwise with an
// upper-case exponent ("1.0E7", "4.9E-324"). The digits come from the Schubfach method
// over the table in MathUtilsTable.inc (integer arithmetic only).
//
// Not from std::to_chars, although its shortest digits are the same but in one case: where
// one digit would do, the texts take the closest two digits (4.9E-324, 9.9E-324 and 1.4E-45
// where to_chars has 5e-324, 1e-323 and 1e-45; a few subnormals only, as a check of every
// float and of millions of doubles showed). That would be a small correction; speed decides.
// libstdc++'s to_chars takes longer the fewer digits a value has: with the layout added, it
// is about 1.45 times slower than this code on decimals of up to nine digits (2.5, 0.125,
// 154320.875), a fifth faster on doubles of 16 or 17 digits, and on floats within a few
// percent either way (bench/numbers). The texts people write are short.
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
