#pragma once
// Correctly rounded (nearest, ties to even) conversion of a JSON number text to a double,
// without floating-point library calls on the common path: exact products for short
// significands, else one 128-bit multiplication by a power of five (table in
// Pow5Table.inc); significands of more than 19 digits go to the library conversion.
#include <string_view>

namespace tarvo {

// The text must be a valid JSON number (as the parser delivers it). Values beyond the
// double range give an infinity, values below it zero.
double parseJsonDouble(std::string_view s);

// The same for a number the parser found at doc + offset, with its '.' and exponent letter
// at decIndex and expIndex from its start (-1 when absent). The bytes of doc before the
// number may be read: digit runs are taken eight bytes at a time, the last ones by a word
// that ends where the run ends.
double parseJsonDoubleAt(const char* doc, int offset, int len, int decIndex, int expIndex);

// Whether s is a number by the JSON grammar.
bool isJsonNumber(std::string_view s) noexcept;

}  // namespace tarvo
