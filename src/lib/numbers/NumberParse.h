#pragma once
// Correctly rounded (nearest, ties to even) conversion of a JSON number text to a double.
#include <string_view>

namespace tarvo {

// The text must be a valid JSON number (as the parser delivers it). Values beyond the
// double range give an infinity, values below it zero. std::from_chars reads it.
double parseJsonDouble(std::string_view s);

// The same for a number the parser found at doc + offset, with its '.' and exponent letter
// at decIndex and expIndex from its start (-1 when absent). The bytes of doc before the
// number may be read: digit runs are taken eight bytes at a time, the last ones by a word
// that ends where the run ends.
//
// This one reads the digits itself, with the same results as std::from_chars, because it is
// faster on a document's numbers (bench/numbers: a quarter on texts of 16 or 17 digits, near
// twice on short ones): it knows where the point and the exponent are and takes eight digits
// at a time. Significands of at most 19 digits are exact products for short ones, else one
// 128-bit multiplication by a power of five (table in Pow5Table.inc); longer ones go to
// std::from_chars.
double parseJsonDoubleAt(const char* doc, int offset, int len, int decIndex, int expIndex);

// Whether s is a number by the JSON grammar. Callers check this before reading: the readers
// take more ("1.", ".5", "inf" and the like) and say nothing of it.
bool isJsonNumber(std::string_view s) noexcept;

}  // namespace tarvo
