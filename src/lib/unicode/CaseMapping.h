#pragma once
// Case mapping of the version algebra, the data model and the JVM manager: English lower-casing
// whatever the user's locale, and the simple mapping of one UTF-16 code unit, which the
// case-insensitive order is built on.
#include <string>
#include <string_view>

namespace zarn::unicode {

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

}  // namespace zarn::unicode
