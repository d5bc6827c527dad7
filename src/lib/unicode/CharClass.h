#pragma once
// Unicode character classes of one UTF-16 code unit, as the version algebra, the data model and
// the JVM manager judge letters and digits. The descriptor formats we read were written against
// a platform that counts text in UTF-16 units, so a surrogate half is never a letter or a digit.
namespace zarn::unicode {

// Unicode general category Lu, Ll, Lt, Lm or Lo.
bool isLetter(char16_t c) noexcept;
// isLetter, or category Nd.
bool isLetterOrDigit(char16_t c) noexcept;
// Category Nd (a decimal digit of any script).
bool isDigit(char16_t c) noexcept;
// The decimal value of a digit (0 to 9); -1 for anything else.
int digitValue(char16_t c) noexcept;

}  // namespace zarn::unicode
