#pragma once
// Character classes and case mapping shared by the version algebra and the data model. Every
// test is on one UTF-16 code unit, as the descriptor formats we read were written against a
// platform that counts text that way; a surrogate half is never a letter or a digit.
#include <string>
#include <string_view>

namespace quarry::version::internal::Compatibility {

namespace RichChar {
// Unicode general category Lu, Ll, Lt, Lm or Lo.
bool letter(char16_t c) noexcept;
// letter, or category Nd.
bool letterOrDigit(char16_t c) noexcept;
// Category Nd (a decimal digit of any script).
bool digit(char16_t c) noexcept;
// The decimal value of a digit (0 to 9); -1 for anything else.
int digitValue(char16_t c) noexcept;
}  // namespace RichChar

// Lower-casing by the rules of the English locale, whatever the user's locale.
std::u16string englishLower(std::u16string_view s);
std::string englishLower(std::string_view utf8);

// Simple per-code-unit case mappings (no special casing), used by case-insensitive comparisons.
char16_t toUpperUnit(char16_t c) noexcept;
char16_t toLowerUnit(char16_t c) noexcept;

// Case-insensitive order of two texts, code unit by code unit: two units match when equal, or
// equal once upper-cased, or equal once upper- then lower-cased; the first pair that does not
// match decides by its units upper- then lower-cased; a proper prefix comes first.
int compareIgnoreCase(std::u16string_view a, std::u16string_view b) noexcept;

// Trims as the descriptor platform does: every leading and trailing code at most U+0020.
std::string_view trimControl(std::string_view s) noexcept;

}  // namespace quarry::version::internal::Compatibility
