/*
 * Converts between UTF-8, UTF-16 and code points by way of one decoder and one encoder. The
 * decoder moves the caller's byte index forward by at least one byte per call, so the loops built
 * on it also finish on malformed input. Validation, counting, index mapping and conversion are
 * such loops, and nothing is kept between calls.
 */
#include "lib/base/Utf.h"

#include <algorithm>

namespace zarn::base {

// The index must be below s.size(), since the first byte is read without a check.
char32_t decodeUtf8(std::string_view s, std::size_t& i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  char32_t cp;
  // The smallest code point that needs len bytes; a smaller result is an overlong form. C0 80
  // decodes to 0, which is below 0x80, so it is refused.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  // Checked before the loop reads s[i + k], so a sequence cut off at the end gives a replacement
  // instead of a read past the text.
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isValidUtf8(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const char32_t cp = decodeUtf8(s, i);
    // A real U+FFFD in the input is three bytes long; a replacement is one.
    if (cp == 0xFFFD && i - start != 3) return false;
  }
  return true;
}

std::string lenientUtf8(std::string_view s) {
  if (isValidUtf8(s)) return std::string(s);
  std::string text;
  text.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) appendUtf8(text, decodeUtf8(s, i));
  return text;
}

std::size_t utf16Length(std::string_view s) noexcept {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < s.size()) n += decodeUtf8(s, i) >= 0x10000 ? 2 : 1;
  return n;
}

std::u16string toUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const char32_t cp = decodeUtf8(s, i);
    if (cp >= 0x10000) {
      // For U+1F600 the difference is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower
      // ten, 0x200, give 0xDE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string toUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate joins with a low one right after it. Without such a partner c stays a
    // surrogate, which appendUtf8 then replaces.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    appendUtf8(out, c);
  }
  return out;
}

// An index between the two halves of a pair gives the offset after the whole character: with one
// four-byte character and idx 1 the result is 4.
std::size_t utf8OffsetOfUtf16Index(std::string_view s, std::size_t idx) noexcept {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < s.size() && units < idx) units += decodeUtf8(s, i) >= 0x10000 ? 2 : 1;
  return i;
}

int utf16IndexOfUtf8Offset(std::string_view s, int offset) noexcept {
  if (offset <= 0) return offset;
  // For a three-byte text of 2 units and offset 5, b is 3, and the 2 bytes beyond the end add 2,
  // giving 4.
  const std::size_t b = std::min(static_cast<std::size_t>(offset), s.size());
  return static_cast<int>(utf16Length(s.substr(0, b))) + (offset - static_cast<int>(b));
}

bool isAscii(std::string_view s) noexcept {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace zarn::base
