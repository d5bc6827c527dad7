#pragma once
// The character engine of the JSON parser, over a sink that receives the document's
// constructs. The visitor sink (Parser.cpp) drives any visitor; the tree sink (ValueBuilder.cpp)
// builds value trees directly. Both see the same grammar, positions and failures.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/base/Utf.h"
#include "lib/json/Parser.h"
#include "lib/visitor/CharUtils.h"

namespace tarvo::detail {

// A failure positioned at a byte offset; parse entry points rebase it to UTF-16 units.
struct ByteParseFailure {
  std::string message;
  int index;
};

enum ParseState : int {
  ExpectValue = 1,
  ExpectKey = 2,
  ExpectColon = 3,
  AfterArrayItem = 4,
  AfterObjectMember = 5,
  ArrayStart = 6,
  ObjectStart = 7,
};

inline const char* expectation(int state) {
  switch (state) {
    case ExpectValue:
      return "json value";
    case ExpectKey:
      return "json string key";
    case ExpectColon:
      return ":";
    case AfterArrayItem:
      return ", or ]";
    case AfterObjectMember:
      return ", or }";
    case ArrayStart:
      return "json value or ]";
    default:
      return "json value or }";
  }
}

// Sink interface (all positions are byte offsets):
//   void string(std::string_view s, int i);  void key(std::string_view s, int i);
//   void number(const char* chars, int offset, int len, int decIndex, int expIndex, int i);
//   void trueValue(int i); void falseValue(int i); void nullValue(int i);
//   void openArray(int i); void openObject(int i);
//   bool close(int i);        // true when the closed container was the top-level value
//   bool inObject() const;    // kind of the innermost open container
//   void guard(int i);        // the index that an Abort of the next call is placed at
template <class Sink>
class CharParser {
 public:
  CharParser(std::string_view in, Sink& sink)
      : s_(in.data()), n_(static_cast<int>(in.size())), in_(in), sink_(sink) {}

  void parse() {
    int end = parseTopLevel();
    for (int i = end; i < n_; ++i) {
      char c = s_[i];
      if (!(c == ' ' || c == '\t' || c == '\r' || c == '\n')) die(i, "expected whitespace or eof");
    }
  }

 private:
  [[noreturn]] void die(int i, const char* msg) {
    std::string q;
    if (i < n_) {
      std::size_t k = static_cast<std::size_t>(i);
      std::size_t start = k;
      vostel::core::decodeWtf8(in_, k);
      vostel::core::escapeChar(q, in_.substr(start, k - start), false, true);
    } else {
      q = "\"\"";
    }
    throw ByteParseFailure{std::string(msg) + " got " + q, i};
  }
  [[noreturn]] static void exhausted() { throw IncompleteParseException("exhausted input"); }

  char at(int i) {
    if (i >= n_) exhausted();
    return s_[i];
  }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  int parseTopLevel() {
    int i = 0;
    for (;;) {
      char c = at(i);
      switch (c) {
        case ' ':
        case '\t':
        case '\r':
        case '\n':
          ++i;
          continue;
        case '"':
          return parseString(i, false);
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
          int decIndex, expIndex;
          int j = scanNumber(i, decIndex, expIndex, true);
          sink_.number(s_, i, j - i, decIndex, expIndex, i);
          return j;
        }
        case 't':
        case 'f':
        case 'n':
          return literalValue(i, c);
        case '[':
          sink_.openArray(i);
          return parseNested(i + 1, ArrayStart);
        case '{':
          sink_.openObject(i);
          return parseNested(i + 1, ObjectStart);
        default:
          die(i, "expected json value");
      }
    }
  }

  void literal(int i, const char* word, int len) {
    if (i + len - 1 >= n_) exhausted();
    for (int k = 1; k < len; ++k) {
      if (s_[i + k] != word[k]) {
        std::string m = std::string("expected ") + word;
        die(i, m.c_str());
      }
    }
  }

  // The literal true, false or null at i (c its first letter), to the sink; returns the index
  // after it.
  int literalValue(int i, char c) {
    if (c == 't') {
      literal(i, "true", 4);
      sink_.trueValue(i);
      return i + 4;
    }
    if (c == 'f') {
      literal(i, "false", 5);
      sink_.falseValue(i);
      return i + 5;
    }
    literal(i, "null", 4);
    sink_.nullValue(i);
    return i + 4;
  }

  // The end of the run of digits from j.
  int skipDigits(int j) const {
    if constexpr (std::endian::native == std::endian::little) {
      while (j + 8 <= n_) {
        std::uint64_t v;
        std::memcpy(&v, s_ + j, 8);
        // Flags the bytes that are not '0'..'9'; the lowest flag is the first such byte.
        std::uint64_t m =
            ((v + 0x4646464646464646ULL) | (v - 0x3030303030303030ULL)) & 0x8080808080808080ULL;
        if (m != 0) return j + (std::countr_zero(m) >> 3);
        j += 8;
      }
    }
    while (j < n_ && isDigit(s_[j])) ++j;
    return j;
  }

  int scanNumber(int i, int& decIndex, int& expIndex, bool topLevel) {
    decIndex = -1;
    expIndex = -1;
    int j = i;
    char c = at(j);
    if (c == '-') {
      ++j;
      c = at(j);
    }
    if (c == '0') {
      ++j;
    } else if (c >= '1' && c <= '9') {
      j = skipDigits(j + 1);
    } else {
      die(i, "expected digit");
    }
    if (j >= n_) {
      if (topLevel) return j;
      exhausted();
    }
    if (s_[j] == '.') {
      decIndex = j - i;
      ++j;
      if (!isDigit(at(j))) die(i, "expected digit");
      j = skipDigits(j + 1);
      if (j >= n_) {
        if (topLevel) return j;
        exhausted();
      }
    }
    if (s_[j] == 'e' || s_[j] == 'E') {
      expIndex = j - i;
      ++j;
      char e = at(j);
      if (e == '+' || e == '-') {
        ++j;
        e = at(j);
      }
      if (!isDigit(e)) die(i, "expected digit");
      while (j < n_ && isDigit(s_[j])) ++j;
      if (j >= n_ && !topLevel) exhausted();
    }
    return j;
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::uint32_t unitEscape(int b) {
    if (b + 5 >= n_) exhausted();
    std::uint32_t u = 0;
    for (int k = 2; k < 6; ++k) {
      int d = hexDigit(s_[b + k]);
      if (d < 0) die(b + 1, "illegal escape sequence after \\");
      u = u * 16 + static_cast<std::uint32_t>(d);
    }
    return u;
  }

  [[noreturn]] void controlChar(int j, unsigned char c) {
    std::string m = "control char (" + std::to_string(c) + ") in string";
    die(j, m.c_str());
  }

  void deliver(std::string_view s, int i, bool isKey) {
    if (isKey) {
      sink_.key(s, i);
    } else {
      sink_.string(s, i);
    }
  }

  // Skips, eight bytes at a time, the plain bytes of a string from j: returns the index of
  // the first quote, backslash or control char, or one of the last seven bytes of the input.
  int skipPlain(int j) const {
    while (j + 8 <= n_) {
      std::uint64_t w;
      std::memcpy(&w, s_ + j, 8);
      if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
      if (std::uint64_t m = specialMask(w)) return j + (std::countr_zero(m) >> 3);
      j += 8;
    }
    return j;
  }
  // The high bit of each byte of w (first byte lowest) that is '"', '\\' or below 0x20.
  // The lowest flagged byte is always a true one.
  static std::uint64_t specialMask(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    auto zeroByte = [](std::uint64_t x) { return (x - ones) & ~x & high; };
    std::uint64_t quote = zeroByte(w ^ (ones * '"'));
    std::uint64_t slash = zeroByte(w ^ (ones * '\\'));
    // Below 0x20: the high bit clear, and still clear after adding 0x60 to the low seven bits
    // (which cannot carry into the next byte).
    std::uint64_t low = ~(((w & ~high) + ones * 0x60) | w) & high;
    return quote | slash | low;
  }
  // Scans the string whose quote is at i and delivers it; returns the index after it.
  int parseString(int i, bool isKey) {
    int j = i + 1;
    for (;;) {
      j = skipPlain(j);
      if (j >= n_) exhausted();
      unsigned char c = static_cast<unsigned char>(s_[j]);
      if (c == '"') {
        deliver(std::string_view(s_ + i + 1, static_cast<std::size_t>(j - i - 1)), i, isKey);
        return j + 1;
      }
      if (c == '\\') break;
      if (c < 0x20) controlChar(j, c);
      ++j;
    }
    out_.assign(s_ + i + 1, static_cast<std::size_t>(j - i - 1));
    for (;;) {
      if (j >= n_) exhausted();
      unsigned char c = static_cast<unsigned char>(s_[j]);
      if (c == '"') {
        deliver(std::string_view(out_), i, isKey);
        return j + 1;
      }
      if (c == '\\') {
        char e = at(j + 1);
        switch (e) {
          case 'u': {
            std::uint32_t u = unitEscape(j);
            j += 6;
            if (u >= 0xD800 && u <= 0xDBFF && j + 1 < n_ && s_[j] == '\\' && s_[j + 1] == 'u') {
              std::uint32_t lo = unitEscape(j);
              if (lo >= 0xDC00 && lo <= 0xDFFF) {
                vostel::core::appendWtf8(out_, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                j += 6;
                continue;
              }
            }
            vostel::core::appendWtf8(out_, u);
            continue;
          }
          case 'r':
            out_.push_back('\r');
            break;
          case 't':
            out_.push_back('\t');
            break;
          case 'f':
            out_.push_back('\f');
            break;
          case 'n':
            out_.push_back('\n');
            break;
          case '"':
            out_.push_back('"');
            break;
          case '\\':
            out_.push_back('\\');
            break;
          case 'b':
            out_.push_back('\b');
            break;
          case '/':
            out_.push_back('/');
            break;
          default:
            die(j + 1, "illegal escape sequence after \\");
        }
        j += 2;
        continue;
      }
      if (c < 0x20) controlChar(j, c);
      int k = skipPlain(j + 1);
      while (k < n_) {
        unsigned char d = static_cast<unsigned char>(s_[k]);
        if (d == '"' || d == '\\' || d < 0x20) break;
        ++k;
      }
      out_.append(s_ + j, static_cast<std::size_t>(k - j));
      j = k;
    }
  }

  // Indentation comes in runs of blanks, looked at eight bytes at a time.
  int skipWhitespace(int i) const {
    for (;;) {
      if constexpr (std::endian::native == std::endian::little) {
        while (i + 8 <= n_) {
          std::uint64_t w;
          std::memcpy(&w, s_ + i, 8);
          std::uint64_t m = w ^ 0x2020202020202020ULL;
          if (m != 0) {
            i += std::countr_zero(m) >> 3;
            break;
          }
          i += 8;
        }
      }
      if (i >= n_) return i;
      char c = s_[i];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++i;
        continue;
      }
      return i;
    }
  }

  int afterItem() const { return sink_.inObject() ? AfterObjectMember : AfterArrayItem; }

  // The nested part of a document, one loop over the sink's stack of open containers.
  int parseNested(int i, int state) {
    for (;;) {
      char c = at(i);
      switch (c) {
        case ' ':
        case '\t':
        case '\r':
        case '\n':
          i = skipWhitespace(i + 1);
          continue;
        case '"':
          if (state == ExpectKey || state == ObjectStart) {
            sink_.guard(i);
            i = parseString(i, true);
            state = ExpectColon;
            continue;
          }
          if (state == ExpectValue || state == ArrayStart) {
            sink_.guard(i);
            i = parseString(i, false);
            state = afterItem();
            continue;
          }
          break;
        case ':':
          if (state == ExpectColon) {
            ++i;
            state = ExpectValue;
            continue;
          }
          break;
        case ',':
          if (state == AfterArrayItem) {
            ++i;
            state = ExpectValue;
            continue;
          }
          if (state == AfterObjectMember) {
            ++i;
            state = ExpectKey;
            continue;
          }
          break;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
          if (state == ExpectValue || state == ArrayStart) {
            int decIndex, expIndex;
            int j = scanNumber(i, decIndex, expIndex, false);
            sink_.guard(i);
            sink_.number(s_, i, j - i, decIndex, expIndex, i);
            i = j;
            state = afterItem();
            continue;
          }
          break;
        case 't':
        case 'f':
        case 'n':
          if (state == ExpectValue || state == ArrayStart) {
            sink_.guard(i);
            i = literalValue(i, c);
            state = afterItem();
            continue;
          }
          break;
        case '[':
          if (state == ExpectValue || state == ArrayStart) {
            sink_.guard(i);
            sink_.openArray(i);
            state = ArrayStart;
            ++i;
            continue;
          }
          break;
        case '{':
          if (state == ExpectValue || state == ArrayStart) {
            sink_.guard(i);
            sink_.openObject(i);
            state = ObjectStart;
            ++i;
            continue;
          }
          break;
        case ']':
          if (state == AfterArrayItem || state == ArrayStart) {
            sink_.guard(i);
            if (sink_.close(i)) return i + 1;
            state = afterItem();
            ++i;
            continue;
          }
          break;
        case '}':
          if (state == AfterObjectMember || state == ObjectStart) {
            sink_.guard(i);
            if (sink_.close(i)) return i + 1;
            state = afterItem();
            ++i;
            continue;
          }
          break;
        default:
          break;
      }
      std::string m = std::string("expected ") + expectation(state);
      die(i, m.c_str());
    }
  }

  const char* s_;
  int n_;
  std::string_view in_;
  Sink& sink_;
  std::string out_;
};

// Runs the engine over text with the sink, rebasing failures to UTF-16 positions.
template <class Sink>
void runParser(std::string_view text, Sink& sink) {
  if (text.size() > 0x7FFFFFFFu) throw zarn::base::IllegalArgument("JSON text too long");
  CharParser<Sink> p(text, sink);
  try {
    p.parse();
  } catch (const ByteParseFailure& f) {
    int idx =
        zarn::base::isAscii(text) ? f.index : zarn::base::utf16IndexOfUtf8Offset(text, f.index);
    throw ParseException(f.message, idx);
  } catch (const vostel::core::AbortException& e) {
    if (e.index() <= 0 || zarn::base::isAscii(text)) throw;
    throw vostel::core::AbortException(e.clue(),
                                       zarn::base::utf16IndexOfUtf8Offset(text, e.index()),
                                       e.line(), e.col(), e.cause());
  }
}

}  // namespace tarvo::detail
