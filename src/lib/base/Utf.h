#pragma once
// UTF-8 at every interface; UTF-16 code units wherever a count, an index, a column or a
// width is shown, because that is how the formats we share with JVM programs count.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarn::base {

// Decodes one code point at s[i], advancing i. Malformed input yields U+FFFD and advances
// by one byte, as a lenient platform decoder would.
char32_t decodeUtf8(std::string_view s, std::size_t& i) noexcept;

// Appends the UTF-8 form of cp (surrogates and values past U+10FFFF become U+FFFD).
void appendUtf8(std::string& out, char32_t cp);

// Whether s is well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool isValidUtf8(std::string_view s) noexcept;

// s with every malformed sequence read as decodeUtf8 reads it (U+FFFD, one byte at a time):
// bytes from files and pages that are decoded leniently rather than refused. Well-formed text
// comes back unchanged.
std::string lenientUtf8(std::string_view s);

// Number of UTF-16 code units the text needs.
std::size_t utf16Length(std::string_view s) noexcept;

std::u16string toUtf16(std::string_view s);
// Unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view s);

// Byte offset in s of the UTF-16 index idx (clamped to s.size()).
std::size_t utf8OffsetOfUtf16Index(std::string_view s, std::size_t idx) noexcept;

// The UTF-16 index of the byte offset in s: the units of the text before it. An offset past
// the end counts the bytes beyond as one unit each; an offset of 0 or less is returned as it is.
int utf16IndexOfUtf8Offset(std::string_view s, int offset) noexcept;

// Whether every byte of s is ASCII, where byte offsets and UTF-16 indices agree.
bool isAscii(std::string_view s) noexcept;

// ASCII-only, locale-independent case mapping.
std::string asciiLower(std::string_view s);
std::string asciiUpper(std::string_view s);

}  // namespace zarn::base
