#pragma once
// Character-level routines shared by the JSON renderers, the value model and the number
// readers: JSON string escaping and the integer reading of number texts.
#include <cstdint>
#include <string>
#include <string_view>

namespace vostel::core {

// Strict 64-bit reading of s[start, end): an optional "-" and 1 to 19 ASCII digits. Anything
// else, or a value outside the signed 64-bit range, fails with NumberFormatException whose
// message is the text; a range outside s fails with IllegalArgument.
std::int64_t parseLong(std::string_view s, int start, int end);

// The integral value of a JSON number text (sign, digits, optional fraction, optional
// exponent with an optional sign), the fraction truncated toward zero: "1.5" is 1, "1e+2" is
// 100, "15e-1" is 1, "-1.25e1" is -12. decIndex/expIndex are the positions of "." and of the
// exponent letter (-1 when absent). Each digit run holds at most 19 digits; a result outside
// the signed 64-bit range fails with NumberFormatException (message: the number text).
std::int64_t parseIntegralNum(std::string_view s, int decIndex, int expIndex);

// Positions of the first "." and of the first "E" (else "e") in a number text.
int findDecIndex(std::string_view s) noexcept;
int findExpIndex(std::string_view s) noexcept;

// Appends text as JSON string content: the seven two-character escapes, \u00XX for other
// controls, and with escapeUnicode every UTF-16 unit of U+0080 and above as \uXXXX. With
// quote the double quotes are added around it. Invalid bytes are copied unchanged.
void escapeChar(std::string& out, std::string_view text, bool escapeUnicode, bool quote);

// Bytes of w that need care in a JSON string: quote, backslash, control characters, and
// with asciiOnly every byte from 0x80 up. Nonzero when there is any.
inline std::uint64_t specialBytes(std::uint64_t w, bool asciiOnly) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t high = 0x8080808080808080ULL;
  auto zeroByte = [](std::uint64_t x) { return (x - ones) & ~x & high; };
  std::uint64_t f = zeroByte(w ^ (ones * '"')) | zeroByte(w ^ (ones * '\\'));
  f |= ~(((w & ~high) + ones * 0x60) | w) & high;
  if (asciiOnly) f |= w & high;
  return f;
}

// Whether escapeChar would copy text unchanged: no quote, backslash or control character, and
// with escapeUnicode no byte from 0x80 up. Looks at eight bytes at a time.
bool needsNoEscape(std::string_view text, bool escapeUnicode) noexcept;

// As escapeChar, for output that must be well-formed UTF-8: with escapeUnicode off an
// unpaired surrogate (carried in the text in its three-byte form) fails with "malformed",
// or with "overflow" when a high surrogate is the last unit and no closing quote follows.
void escapeByte(std::string& out, std::string_view text, bool escapeUnicode, bool quote);

// Decodes the code point at s[i] (advancing i), keeping lone surrogates in their three-byte
// form as surrogate values; a byte that starts no sequence is returned as 0xFFFFFFFF.
std::uint32_t decodeWtf8(std::string_view s, std::size_t& i) noexcept;
// Appends cp (a surrogate included, in its three-byte form) as UTF-8.
void appendWtf8(std::string& out, std::uint32_t cp);

}  // namespace vostel::core
