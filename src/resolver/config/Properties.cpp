/*
 * Parses properties text into a list of key and value pairs that keeps file order. The text is
 * first cut into logical lines, each line is then split into key and value, and only then are the
 * escapes in both halves resolved. That order matters: an escaped separator must still carry its
 * backslash when the split is made. Later duplicates overwrite the value at the key's first
 * position.
 */
#include "resolver/config/Properties.h"

#include <unordered_map>

#include "lib/base/Exception.h"
#include "lib/base/Utf.h"

namespace quarry::credentials {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// The logical lines of the text: comments and blank lines dropped, continuations joined (the
// continued line's leading blanks skipped), escapes still in place.
std::vector<std::string> logicalLines(std::string_view text) {
  // Physical lines first: a line feed, a carriage return or both end one.
  std::vector<std::string_view> physical;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    physical.push_back(text.substr(i, end - i));
    // A carriage return followed by a line feed is one line end; counted as two, it would add an
    // empty line and cut a continuation short.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
      ++end;
    i = end + 1;
  }
  std::vector<std::string> out;
  std::string current;
  bool continuing = false;
  for (std::string_view line : physical) {
    std::size_t s = 0;
    while (s < line.size() && isBlank(line[s])) ++s;
    line.remove_prefix(s);
    // Only the start of a logical line can be a comment or blank. After a continuation, a line
    // beginning with "#" is data, and an empty one ends the logical line.
    if (!continuing && (line.empty() || line[0] == '#' || line[0] == '!')) continue;
    std::size_t slashes = 0;
    while (slashes < line.size() && line[line.size() - 1 - slashes] == '\\') ++slashes;
    // Backslashes pair up from the left, so an even run at the end is escaped backslashes and the
    // line is complete. With three, the first two are a pair and the last one continues the line.
    if (slashes % 2 == 1) {
      current.append(line.substr(0, line.size() - 1));
      continuing = true;
      continue;
    }
    current.append(line);
    out.push_back(std::move(current));
    // A moved-from string has an unspecified value, so it is emptied before the next line is
    // collected.
    current.clear();
    continuing = false;
  }
  // The text ended right after a continuation; what was gathered still counts as a line.
  if (continuing) out.push_back(std::move(current));
  return out;
}

std::string unescape(std::string_view s) {
  std::string out;
  // "\\uD83D\\uDE00": two escapes that form one surrogate pair are one character.
  char32_t high = 0;
  // A high surrogate is held back until the next character is known, so every path that writes
  // something else must flush it first to keep the output in order.
  auto flushHigh = [&] {
    if (high) zarn::base::appendUtf8(out, 0xFFFD);  // a lone high surrogate
    high = 0;
  };
  auto put = [&](char32_t c) {
    if (high) {
      if (c >= 0xDC00 && c <= 0xDFFF) {
        // For D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        zarn::base::appendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00));
        high = 0;
        return;
      }
      zarn::base::appendUtf8(out, 0xFFFD);
      high = 0;
    }
    if (c >= 0xD800 && c <= 0xDBFF)
      high = c;
    else
      zarn::base::appendUtf8(out, c);
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\' || i + 1 >= s.size()) {
      if (c == '\\') continue;
      flushHigh();
      out += c;
      continue;
    }
    char e = s[++i];
    switch (e) {
      case 't':
        put('\t');
        break;
      case 'n':
        put('\n');
        break;
      case 'r':
        put('\r');
        break;
      case 'f':
        put('\f');
        break;
      case 'u': {
        // Here i is at the "u", so the last digit sits at i + 4 and must lie inside the text.
        if (i + 4 >= s.size()) throw zarn::base::IllegalArgument("Malformed \\uxxxx encoding.");
        char32_t v = 0;
        for (int k = 1; k <= 4; ++k) {
          char h = s[i + k];
          v <<= 4;
          if (h >= '0' && h <= '9')
            v |= h - '0';
          else if (h >= 'a' && h <= 'f')
            v |= h - 'a' + 10;
          else if (h >= 'A' && h <= 'F')
            v |= h - 'A' + 10;
          else
            throw zarn::base::IllegalArgument("Malformed \\uxxxx encoding.");
        }
        // Leaves i on the last digit; the loop's own increment steps past it.
        i += 4;
        put(v);
        break;
      }
      default:
        // The backslash is dropped and the character kept, so "\=" gives "=" and "\q" gives "q".
        flushHigh();
        out += e;
    }
  }
  flushHigh();
  return out;
}

}  // namespace

Properties Properties::parse(std::string_view text) {
  Properties p;
  std::unordered_map<std::string, std::size_t> index;
  // For "a\=b = c" the scan passes the escaped "=", stops at the blank after "b", and yields key
  // "a=b" and value "c".
  for (const std::string& line : logicalLines(text)) {
    std::size_t k = 0;
    bool escaped = false;
    for (; k < line.size(); ++k) {
      char c = line[k];
      if (escaped) {
        escaped = false;
        continue;
      }
      if (c == '\\') {
        escaped = true;
        continue;
      }
      if (c == '=' || c == ':' || isBlank(c)) break;
    }
    std::string key = unescape(std::string_view(line).substr(0, k));
    std::size_t v = k;
    while (v < line.size() && isBlank(line[v])) ++v;
    // One separator at most is consumed, so "a==b" has the value "=b".
    if (v < line.size() && (line[v] == '=' || line[v] == ':')) ++v;
    while (v < line.size() && isBlank(line[v])) ++v;
    std::string value = unescape(std::string_view(line).substr(v));
    auto it = index.find(key);
    if (it != index.end()) {
      p.entries_[it->second].second = std::move(value);
    } else {
      // The index copies the key before the next line moves it away; the other order would index a
      // moved-from string.
      index.emplace(key, p.entries_.size());
      p.entries_.emplace_back(std::move(key), std::move(value));
    }
  }
  return p;
}

Properties Properties::parseLatin1(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  // ISO 8859-1 byte values equal their code points, so byte 0xE9 becomes U+00E9, written as two
  // UTF-8 bytes.
  for (unsigned char b : bytes) zarn::base::appendUtf8(text, b);
  return parse(text);
}

std::optional<std::string> Properties::get(const std::string& key) const {
  for (const auto& [k, v] : entries_)
    if (k == key) return v;
  return std::nullopt;
}

}  // namespace quarry::credentials
