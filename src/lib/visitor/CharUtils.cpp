/*
 * Turns JSON number texts into 64-bit integers and strings into JSON string content.
 * parseIntegralNum has parseLong check each digit run, then moves the decimal point by editing
 * digit strings, so no floating-point rounding enters. Both escape functions run escapeImpl, which
 * copies plain runs whole and stops at bytes marked in kEscapes or, when its flags ask for it, at
 * non-ASCII ones, which decodeWtf8 reads. No state is kept between calls; escaped text is appended
 * to the caller's string, and what was appended stays there if a later character fails.
 */
#include "lib/visitor/CharUtils.h"

#include <cstring>

#include "lib/visitor/Visitor.h"

namespace vostel::core {

std::int64_t parseLong(std::string_view s, int start, int end) {
  if (start < 0 || end < 0 || end - start < 0 || static_cast<int>(s.size()) - end < 0 ||
      end == start) {
    throw zarn::base::IllegalArgument("index out of range");
  }
  std::string_view text =
      s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
  std::size_t i = 0;
  bool neg = false;
  if (text[0] == '-') {
    neg = true;
    i = 1;
  }
  std::size_t digits = text.size() - i;
  // A lone "-" passes the range check above and is refused here, as a number format failure.
  if (digits == 0 || digits > 19) throw NumberFormatException(std::string(text));
  // Accumulate negatively so that the most negative value fits.
  std::int64_t acc = 0;
  bool wrapped = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') throw NumberFormatException(std::string(text));
    std::int64_t d = c - '0';
    // Division truncates toward zero, so this is true exactly when acc * 10 - d would fall below
    // INT64_MIN. For acc = -922337203685477580, d = 8 still fits, while d = 9 gives the limit
    // -922337203685477579 and is refused.
    if (acc < (INT64_MIN + d) / 10) wrapped = true;
    if (!wrapped) acc = acc * 10 - d;
  }
  // INT64_MIN has no positive counterpart: 9223372036854775808 without a sign must fail here,
  // before the negation below could overflow.
  if (wrapped || (!neg && acc == INT64_MIN)) throw NumberFormatException(std::string(text));
  return neg ? acc : -acc;
}

int findDecIndex(std::string_view s) noexcept {
  auto p = s.find('.');
  return p == std::string_view::npos ? -1 : static_cast<int>(p);
}

int findExpIndex(std::string_view s) noexcept {
  auto p = s.find('E');
  if (p == std::string_view::npos) p = s.find('e');
  return p == std::string_view::npos ? -1 : static_cast<int>(p);
}

std::int64_t parseIntegralNum(std::string_view s, int decIndex, int expIndex) {
  int len = static_cast<int>(s.size());
  int intEnd = decIndex != -1 ? decIndex : (expIndex != -1 ? expIndex : len);
  // Each run is read strictly first, so that malformed runs fail with their own text.
  std::int64_t intPart = parseLong(s, 0, intEnd);
  bool neg = !s.empty() && s[0] == '-';
  int fracStart = decIndex + 1;
  int fracEnd = expIndex != -1 ? expIndex : len;
  // Called for its checks alone. The value is dropped because the digits are used as text below,
  // where leading zeros count: the "05" of "1.05" is not 5.
  if (decIndex != -1) parseLong(s, fracStart, fracEnd);
  std::int64_t e = 0;
  if (expIndex != -1) {
    int expStart = expIndex + 1;
    // parseLong accepts no "+", so an explicit plus is stepped over.
    if (expStart < len && s[static_cast<std::size_t>(expStart)] == '+') ++expStart;
    e = parseLong(s, expStart, len);
  }
  if (decIndex == -1 && e == 0) return intPart;

  // Exact value of the digits shifted by e, truncated toward zero. The digit string is at
  // most 38 digits; an exponent beyond it either overflows or leaves nothing.
  std::string digits(s.substr(neg ? 1 : 0, static_cast<std::size_t>(intEnd - (neg ? 1 : 0))));
  std::string frac = decIndex != -1
                         ? std::string(s.substr(static_cast<std::size_t>(fracStart),
                                                static_cast<std::size_t>(fracEnd - fracStart)))
                         : std::string();
  std::string whole;
  if (e >= 0) {
    bool anyNonZero = false;
    for (char c : digits) anyNonZero |= c != '0';
    for (char c : frac) anyNonZero |= c != '0';
    // With at most 19 fraction digits, a nonzero digit moved more than 64 places is far out of
    // range, while zeros stay zero: "0e99" is 0. This also bounds the zero padding below.
    if (e > 64) {
      if (anyNonZero) throw NumberFormatException(std::string(s));
      return 0;
    }
    std::size_t take = static_cast<std::size_t>(e);
    // Fraction digits move in front of the point and zeros fill the remaining places: "1.5e3"
    // gives "1", "5" and "00", so 1500.
    whole = digits + frac.substr(0, std::min(take, frac.size()));
    if (take > frac.size()) whole.append(take - frac.size(), '0');
  } else {
    // Clamping before the negation keeps an exponent of INT64_MIN from overflowing, and changes no
    // result since there are at most 19 integer digits to drop. "15e-1" drops one digit and leaves
    // "1".
    std::size_t drop = static_cast<std::size_t>(-std::max<std::int64_t>(e, -64));
    whole = drop >= digits.size() ? std::string() : digits.substr(0, digits.size() - drop);
  }
  std::size_t first = whole.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  // Leading zeros would count toward parseLong's 19-digit limit; "0.001e3" arrives here as "0001"
  // and becomes "1".
  whole.erase(0, first);
  if (neg) whole.insert(whole.begin(), '-');
  try {
    return parseLong(whole, 0, static_cast<int>(whole.size()));
  } catch (const NumberFormatException&) {
    // Rethrown so that the message is the whole number text and not the shifted digits.
    throw NumberFormatException(std::string(s));
  }
  (void)intPart;
}

// Requires i < s.size(). A rejected sequence advances i by one byte only, so the bytes after it
// are decoded afresh.
std::uint32_t decodeWtf8(std::string_view s, std::size_t& i) noexcept {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  std::size_t n = s.size();
  // Lead bytes 0xC0 and 0xC1 could only encode values below 0x80, which have a one-byte form.
  if ((c & 0xE0) == 0xC0 && c >= 0xC2 && i + 1 < n && (b(i + 1) & 0xC0) == 0x80) {
    std::uint32_t cp = (static_cast<std::uint32_t>(c & 0x1F) << 6) | (b(i + 1) & 0x3F);
    i += 2;
    return cp;
  }
  if ((c & 0xF0) == 0xE0 && i + 2 < n && (b(i + 1) & 0xC0) == 0x80 && (b(i + 2) & 0xC0) == 0x80) {
    std::uint32_t cp = (static_cast<std::uint32_t>(c & 0x0F) << 12) |
                       (static_cast<std::uint32_t>(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    // Overlong forms are refused, but 0xD800 to 0xDFFF pass, because escapeImpl needs to see
    // surrogates.
    if (cp >= 0x800) {
      i += 3;
      return cp;
    }
  }
  if ((c & 0xF8) == 0xF0 && c <= 0xF4 && i + 3 < n && (b(i + 1) & 0xC0) == 0x80 &&
      (b(i + 2) & 0xC0) == 0x80 && (b(i + 3) & 0xC0) == 0x80) {
    std::uint32_t cp = (static_cast<std::uint32_t>(c & 0x07) << 18) |
                       (static_cast<std::uint32_t>(b(i + 1) & 0x3F) << 12) |
                       (static_cast<std::uint32_t>(b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      i += 4;
      return cp;
    }
  }
  ++i;
  return 0xFFFFFFFFu;
}

// cp is not range-checked, so the caller must keep it at or below 0x10FFFF. U+00E9 becomes 0xC3
// 0xA9.
void appendWtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// 0: plain; otherwise the escape letter, or 'u' for a six-character escape.
struct EscapeTable {
  char t[256] = {};
  constexpr EscapeTable() {
    // Must come before the letters below, which overwrite five of these entries with their short
    // escapes.
    for (int i = 0; i < 0x20; ++i) t[i] = 'u';
    t[0x08] = 'b';
    t[0x09] = 't';
    t[0x0A] = 'n';
    t[0x0C] = 'f';
    t[0x0D] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
  }
};
constexpr EscapeTable kEscapes;

inline void appendUnitEscape(std::string& out, std::uint32_t u) {
  char buf[6] = {
      '\\', 'u', kHex[(u >> 12) & 0xF], kHex[(u >> 8) & 0xF], kHex[(u >> 4) & 0xF], kHex[u & 0xF]};
  out.append(buf, 6);
}

void escapeImpl(std::string& out, std::string_view text, bool escapeUnicode, bool quote,
                bool checkSurrogates) {
  if (quote) out.push_back('"');
  const char* p = text.data();
  std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // A plain run: copied in one piece.
    std::size_t j = i;
    while (j < n) {
      unsigned char c = static_cast<unsigned char>(p[j]);
      // With both flags off, non-ASCII bytes are part of the plain run and go out undecoded, lone
      // surrogates included.
      if (kEscapes.t[c] != 0 || (c >= 0x80 && (escapeUnicode || checkSurrogates))) break;
      ++j;
    }
    if (j > i) out.append(p + i, j - i);
    i = j;
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(p[i]);
    char esc = kEscapes.t[c];
    if (esc == 'u') {
      appendUnitEscape(out, c);
      ++i;
      continue;
    }
    if (esc != 0) {
      out.push_back('\\');
      out.push_back(esc);
      ++i;
      continue;
    }
    // Non-ASCII.
    std::size_t start = i;
    std::uint32_t cp = decodeWtf8(text, i);
    if (cp == 0xFFFFFFFFu) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (escapeUnicode) {
      if (cp >= 0x10000) {
        std::uint32_t v = cp - 0x10000;
        appendUnitEscape(out, 0xD800 + (v >> 10));
        appendUnitEscape(out, 0xDC00 + (v & 0x3FF));
      } else {
        appendUnitEscape(out, cp);
      }
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::size_t k = i;
      // Decoded through a copy of the position, so i moves past the second half only when the two
      // really form a pair.
      std::uint32_t next = k < n ? decodeWtf8(text, k) : 0xFFFFFFFFu;
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // Two three-byte halves become one four-byte sequence: 0xD83D and 0xDE00 give U+1F600.
        appendWtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00));
        i = k;
        continue;
      }
      if (i >= n && !quote) throw zarn::base::Exception("overflow");
      throw zarn::base::Exception("malformed");
    }
    if (cp >= 0xDC00 && cp <= 0xDFFF) throw zarn::base::Exception("malformed");
    out.append(p + start, i - start);
  }
  if (quote) out.push_back('"');
}

}  // namespace

bool needsNoEscape(std::string_view s, bool asciiOnly) noexcept {
  const char* p = s.data();
  std::size_t n = s.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    // Copied with memcpy because p + i need not be aligned for a 64-bit read. Byte order does not
    // matter, as the result is only tested for zero.
    std::memcpy(&w, p + i, 8);
    if (specialBytes(w, asciiOnly)) return false;
  }
  for (; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20 || (asciiOnly && c >= 0x80)) return false;
  }
  return true;
}

void escapeChar(std::string& out, std::string_view text, bool escapeUnicode, bool quote) {
  escapeImpl(out, text, escapeUnicode, quote, false);
}

void escapeByte(std::string& out, std::string_view text, bool escapeUnicode, bool quote) {
  // With escapeUnicode on, surrogates are written as ASCII escapes, so the check is needed only
  // when it is off.
  escapeImpl(out, text, escapeUnicode, quote, !escapeUnicode);
}

}  // namespace vostel::core
