/*
 * Maps letter case for whole texts and for single UTF-16 units. Whole texts take an ASCII shortcut
 * or go through ICU's full mapping with locale "en", for which UTF-8 input is converted to UTF-16
 * and back. The comparison converts nothing in advance: it maps single units, and only where the
 * two texts differ.
 */
#include "lib/unicode/CaseMapping.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <vector>

#include "lib/base/Utf.h"

namespace zarn::unicode {

std::u16string englishLower(std::u16string_view s) {
  if (s.empty()) return {};
  // ASCII, the common case, needs no case tables.
  bool ascii = true;
  for (char16_t c : s) ascii = ascii && c < 0x80;
  if (ascii) {
    std::u16string out(s);
    for (char16_t& c : out)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
    return out;
  }
  // Lower-casing never more than triples the length; retry once with the size ICU reports.
  std::vector<UChar> buf(s.size() * 3 + 4);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = u_strToLower(buf.data(), static_cast<int32_t>(buf.size()),
                           reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()),
                           "en", &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow ICU returns the full length needed, and the extra unit leaves room for the
    // terminating zero.
    buf.resize(static_cast<std::size_t>(n) + 1);
    // ICU returns at once when the code passed in already holds a failure, so it is cleared before
    // the retry.
    err = U_ZERO_ERROR;
    n = u_strToLower(buf.data(), static_cast<int32_t>(buf.size()),
                     reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()), "en",
                     &err);
  }
  if (U_FAILURE(err)) return std::u16string(s);
  return std::u16string(reinterpret_cast<const char16_t*>(buf.data()), static_cast<std::size_t>(n));
}

std::string englishLower(std::string_view utf8) {
  if (base::isAscii(utf8)) return base::asciiLower(utf8);
  return base::toUtf8(englishLower(base::toUtf16(utf8)));
}

char16_t toUpperUnit(char16_t c) noexcept {
  UChar32 u = u_toupper(static_cast<UChar32>(c));
  // A result beyond 0xFFFF does not fit one unit, so c is kept.
  return u > 0xFFFF ? c : static_cast<char16_t>(u);
}

char16_t toLowerUnit(char16_t c) noexcept {
  UChar32 u = u_tolower(static_cast<UChar32>(c));
  return u > 0xFFFF ? c : static_cast<char16_t>(u);
}

int compareIgnoreCase(std::u16string_view a, std::u16string_view b) noexcept {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    char16_t c1 = a[i], c2 = b[i];
    if (c1 == c2) continue;
    char16_t u1 = toUpperUnit(c1), u2 = toUpperUnit(c2);
    if (u1 == u2) continue;
    // This catches pairs that upper-casing leaves apart: U+0130 and 'i' become U+0130 and 'I',
    // then both 'i'.
    char16_t l1 = toLowerUnit(u1), l2 = toLowerUnit(u2);
    if (l1 == l2) continue;
    // 'a' against 'C' gives 97 - 99 = -2, so only the sign has a meaning.
    return static_cast<int>(l1) - static_cast<int>(l2);
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace zarn::unicode
