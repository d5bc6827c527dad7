#include "resolver/cache/CacheChecksum.h"

#include "lib/base/Utf.h"
#include "lib/unicode/CharClass.h"

namespace quarry::cache {

namespace {

bool isWs(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Lower-cases ASCII letters only: no other character lower-cases into a hexadecimal digit, and
// a non-hexadecimal character makes a text no candidate whatever its case.
std::string lower(std::string_view s) { return zarn::base::asciiLower(s); }

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isWs(line[i])) ++i;
    std::size_t j = i;
    while (j < line.size() && !isWs(line[j])) ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  // A line that starts with whitespace yields an empty first word, as a regex split does.
  if (!line.empty() && isWs(line[0])) out.insert(out.begin(), std::string());
  return out;
}

// Value of one code point as a hexadecimal digit (decimal digits of any script count), or -1.
int hexValue(char32_t c) {
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c > 0xFFFF) return -1;  // one code unit at a time: supplementary digits are two units
  return zarn::unicode::digitValue(static_cast<char16_t>(c));
}

std::string trimZeros(std::string hex) {
  std::size_t nz = hex.find_first_not_of('0');
  if (nz == std::string::npos) return "0";
  return hex.substr(nz);
}

}  // namespace

bool CacheChecksum::ifHexString(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (hexValue(zarn::base::decodeUtf8(s, i)) < 0) return false;
  return true;
}

std::optional<std::string> CacheChecksum::findChecksum(const std::vector<std::string>& candidates) {
  static const char* digits = "0123456789abcdef";
  for (const std::string& c : candidates) {
    if (!ifHexString(c)) continue;
    std::size_t len = zarn::base::utf16Length(c);
    if (len != 32 && len != 40 && len != 64 && len != 128) continue;
    std::string hex;
    for (std::size_t i = 0; i < c.size();) hex += digits[hexValue(zarn::base::decodeUtf8(c, i))];
    return trimZeros(hex);
  }
  return std::nullopt;
}

std::optional<std::string> CacheChecksum::parseChecksumLine(const std::vector<std::string>& lines) {
  std::vector<std::string> candidates;
  for (const std::string& l : lines) {
    std::string t;
    for (char c : lower(l))
      if (!isWs(c)) t += c;
    candidates.push_back(std::move(t));
  }
  return findChecksum(candidates);
}

std::optional<std::string> CacheChecksum::parseChecksumAlternative(
    const std::vector<std::string>& lines) {
  std::vector<std::string> all;
  for (const std::string& l : lines)
    for (std::string& w : words(lower(l))) all.push_back(std::move(w));
  if (auto v = findChecksum(all)) return v;
  std::vector<std::string> joined;
  for (const std::string& l : lines) {
    std::string j;
    for (const std::string& w : words(lower(l)))
      if (ifHexString(w)) j += w;
    joined.push_back(std::move(j));
  }
  return findChecksum(joined);
}

std::string CacheChecksum::bytesToNumber(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return trimZeros(hex);
}

namespace {

// parseChecksumLine for ASCII text, without copies: the first line whose letters and digits,
// lower-cased and without whitespace, make a hexadecimal digest of a known length. Nothing when
// no line does (the other readings are then tried on the full path).
std::optional<std::string> asciiChecksumLine(std::string_view text) {
  for (std::size_t i = 0; i <= text.size();) {
    std::size_t end = i;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    std::size_t len = 0;
    bool hex = true;
    for (std::size_t k = i; k < end && hex; ++k) {
      char c = text[k];
      if (isWs(c)) continue;
      char l = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      hex = (l >= '0' && l <= '9') || (l >= 'a' && l <= 'f');
      ++len;
    }
    if (hex && (len == 32 || len == 40 || len == 64 || len == 128)) {
      std::string out;
      out.reserve(len);
      for (std::size_t k = i; k < end; ++k) {
        char c = text[k];
        if (isWs(c)) continue;
        if (out.empty() && c == '0') continue;
        out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      }
      if (out.empty()) out = "0";
      return out;
    }
    if (end == text.size()) break;
    if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    i = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> CacheChecksum::parseRawChecksum(std::string_view content) {
  if (content.size() == 16 || content.size() == 20) return bytesToNumber(content);
  bool ascii = true;
  for (char c : content) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii)
    if (auto v = asciiChecksumLine(content)) return v;
  std::string text = zarn::base::lenientUtf8(content);
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    lines.push_back(text.substr(i, end - i));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
      ++end;
    i = end + 1;
  }
  if (auto v = parseChecksumLine(lines)) return v;
  return parseChecksumAlternative(lines);
}

}  // namespace quarry::cache
