/*
 * Turns field names into option names and quotes texts for messages. baseNameMapper has two paths,
 * a byte-wise one for ASCII input and a UTF-16 one using ICU character classes; both apply the
 * same separator rules, so a change to one must be made in the other. literalize sends characters
 * without a short escape through appendHexEscape, writing a code point beyond U+FFFF as two units.
 */
#include "lib/argparse/Util.h"

#include <unicode/uchar.h>

#include <cstdio>

#include "lib/base/Utf.h"

namespace pilvane::Util {

namespace {
// Start stands for no previous character, so no separator is put in front of a name.
enum class Cls { Start, Digit, Upper, Lower, Other };

Cls classOf(char16_t c) {
  // Each UTF-16 code unit on its own, so surrogate halves are "other".
  if (u_charType(c) == U_DECIMAL_DIGIT_NUMBER) return Cls::Digit;
  if (u_isUUppercase(c)) return Cls::Upper;
  if (u_isULowercase(c)) return Cls::Lower;
  return Cls::Other;
}

// The mask keeps the number to four digits, so the six characters and the terminator fit in buf.
void appendHexEscape(std::string& out, unsigned code) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", code & 0xFFFFu);
  out += buf;
}
}  // namespace

std::optional<std::string> baseNameMapper(const std::string& name, char16_t sep) {
  // Field names are ASCII almost always; their classes need no Unicode tables.
  bool ascii = sep < 0x80;
  for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out;
    out.reserve(name.size() + 4);
    Cls prev = Cls::Start;
    for (char c : name) {
      Cls cls = c >= '0' && c <= '9'   ? Cls::Digit
                : c >= 'A' && c <= 'Z' ? Cls::Upper
                : c >= 'a' && c <= 'z' ? Cls::Lower
                                       : Cls::Other;
      // A separator goes where a digit follows a letter, or a capital follows a lower-case letter
      // or a digit. With '-', "ab12Cd" becomes "ab-12-cd", while a run of capitals stays whole:
      // "parseURL" becomes "parse-url" and "URLPath" becomes "urlpath".
      if ((cls == Cls::Digit && (prev == Cls::Lower || prev == Cls::Upper)) ||
          (cls == Cls::Upper && (prev == Cls::Lower || prev == Cls::Digit)))
        out += static_cast<char>(sep);
      out += cls == Cls::Upper ? static_cast<char>(c - 'A' + 'a') : c;
      prev = cls;
    }
    return out;
  }
  std::u16string in = zarn::base::toUtf16(name);
  std::u16string out;
  out.reserve(in.size() + 4);
  Cls prev = Cls::Start;
  for (char16_t c : in) {
    Cls cls = classOf(c);
    switch (cls) {
      case Cls::Digit:
        if (prev == Cls::Lower || prev == Cls::Upper) out += sep;
        out += c;
        break;
      case Cls::Upper:
        if (prev == Cls::Lower || prev == Cls::Digit) out += sep;
        out += static_cast<char16_t>(u_tolower(c));
        break;
      default:
        out += c;
        break;
    }
    prev = cls;
  }
  return zarn::base::toUtf8(out);
}

NameMapper defaultNameMapper() {
  return [](const std::string& n) { return baseNameMapper(n, u'-'); };
}

NameMapper nullNameMapper() {
  return [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
}

std::string literalize(std::string_view text, bool unicode) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      switch (b) {
        case 8:
          out += "\\b";
          break;
        case 9:
          out += "\\t";
          break;
        case 10:
          out += "\\n";
          break;
        case 12:
          out += "\\f";
          break;
        case 13:
          out += "\\r";
          break;
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        default:
          // Byte 127 is escaped only in unicode mode; control bytes below 32 without a short form
          // are escaped in both.
          if (b < 32 || (unicode && b == 127))
            appendHexEscape(out, b);
          else
            out += static_cast<char>(b);
      }
      continue;
    }
    if (!unicode) {
      // Non-ASCII bytes are copied as they are, so the text keeps its exact encoding.
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // This branch does not advance i itself; the loop depends on decodeUtf8 moving it past the
    // sequence.
    char32_t cp = zarn::base::decodeUtf8(text, i);
    if (cp >= 0x10000) {
      // U+1F600 leaves v = 0xF600, whose upper bits give D83D and whose lower ten bits give DE00.
      char32_t v = cp - 0x10000;
      appendHexEscape(out, 0xD800 + (v >> 10));
      appendHexEscape(out, 0xDC00 + (v & 0x3FF));
    } else {
      appendHexEscape(out, cp);
    }
  }
  out += '"';
  return out;
}

}  // namespace pilvane::Util
