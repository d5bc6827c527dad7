/*
 * Judges one UTF-16 unit at a time, with plain range checks below 0x80 and ICU's general category
 * from there on.
 */
#include "lib/unicode/CharClass.h"

#include <unicode/uchar.h>

namespace zarn::unicode {

bool isLetter(char16_t c) noexcept {
  if (c < 0x80) return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  // A surrogate half has category Cs and so ends in the default branch.
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      return false;
  }
}

bool isDigit(char16_t c) noexcept {
  if (c < 0x80) return c >= u'0' && c <= u'9';
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool isLetterOrDigit(char16_t c) noexcept { return isLetter(c) || isDigit(c); }

int digitValue(char16_t c) noexcept {
  if (c < 0x80) return c >= u'0' && c <= u'9' ? c - u'0' : -1;
  if (!isDigit(c)) return -1;
  // The full-width seven, U+FF17, gives 7 just as '7' does.
  return u_charDigitValue(static_cast<UChar32>(c));
}

}  // namespace zarn::unicode
