/*
 * Writes characters and strings as source-style literals and tells operator names by their first
 * character. All escaping works on UTF-16 code units through escapeChar; the UTF-8 overload
 * converts, escapes and converts back.
 */
#include "lib/prettyprint/Util.h"

#include <cstdio>

#include "lib/base/Utf.h"

namespace glenth::Util {

namespace {
void appendU16(std::u16string& out, const char* ascii) {
  for (; *ascii; ++ascii) out.push_back(static_cast<char16_t>(*ascii));
}
void appendHexEscape(std::u16string& out, char16_t c) {
  // The escape takes six characters and a terminator, as a char16_t never needs more than four hex
  // digits.
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
  appendU16(out, buf);
}
}  // namespace

std::u16string& escapeChar(char16_t c, std::u16string& out, bool unicode) {
  switch (c) {
    case u'\b':
      appendU16(out, "\\b");
      break;
    case u'\t':
      appendU16(out, "\\t");
      break;
    case u'\n':
      appendU16(out, "\\n");
      break;
    case u'\f':
      appendU16(out, "\\f");
      break;
    case u'\r':
      appendU16(out, "\\r");
      break;
    case u'"':
      appendU16(out, "\\\"");
      break;
    case u'\\':
      appendU16(out, "\\\\");
      break;
    default:
      if (c < 0x20 || (c > 0x7e && unicode)) {
        appendHexEscape(out, c);
      } else {
        out.push_back(c);
      }
  }
  return out;
}

std::u16string literalize(std::u16string_view text, bool unicode) {
  std::u16string out;
  out.reserve(16);
  out.push_back(u'"');
  for (char16_t c : text) escapeChar(c, out, unicode);
  out.push_back(u'"');
  return out;
}

std::string literalize(std::string_view utf8, bool unicode) {
  return zarn::base::toUtf8(literalize(zarn::base::toUtf16(utf8), unicode));
}

bool isOperator(std::string_view name) {
  // front() on an empty view is undefined, so this test has to come first.
  if (name.empty()) return false;
  switch (name.front()) {
    case '+':
    case '-':
    case '*':
    case '/':
    case '%':
    case '<':
    case '>':
    case '=':
    case '!':
    case '&':
    case '|':
    case '^':
    case '~':
    case '?':
    case ':':
    case '\\':
    case '@':
    case '#':
      return true;
    default:
      return false;
  }
}

}  // namespace glenth::Util
