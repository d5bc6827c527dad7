#include "lib/json/Parser.h"

#include <memory>
#include <vector>

#include "lib/base/Utf.h"
#include "lib/serialization/CharUtils.h"

namespace tarvo {

using vostel::core::Abort;
using vostel::core::AbortException;
using vostel::core::ArrVisitorPtr;
using vostel::core::Box;
using vostel::core::ObjArrVisitor;
using vostel::core::ObjVisitor;
using vostel::core::Visitor;

namespace {

enum State : int {
  ExpectValue = 1,
  ExpectKey = 2,
  ExpectColon = 3,
  AfterArrayItem = 4,
  AfterObjectMember = 5,
  ArrayStart = 6,
  ObjectStart = 7,
};

const char* expectation(int state) {
  switch (state) {
    case ExpectValue: return "json value";
    case ExpectKey: return "json string key";
    case ExpectColon: return ":";
    case AfterArrayItem: return ", or ]";
    case AfterObjectMember: return ", or }";
    case ArrayStart: return "json value or ]";
    default: return "json value or }";
  }
}

// Failures thrown while parsing carry byte offsets; they are rebased to UTF-16 indices
// when they leave parseJson.
struct ByteParseFailure {
  std::string message;
  int index;
};

class CharParser {
 public:
  explicit CharParser(std::string_view in) : s_(in.data()), n_(static_cast<int>(in.size())), in_(in) {}

  Box parse(Visitor& v) {
    int end = 0;
    Box r = parseTopLevel(v, end);
    int i = end;
    while (i < n_) {
      char c = s_[i];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++i;
      } else {
        die(i, "expected whitespace or eof");
      }
    }
    return r;
  }

 private:
  [[noreturn]] void die(int i, const char* msg) {
    // The offending character as a one-character JSON string.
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

  static bool isWs(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  Box parseTopLevel(Visitor& v, int& end) {
    int i = 0;
    for (;;) {
      char c = at(i);
      switch (c) {
        case ' ': case '\t': case '\r': case '\n':
          ++i;
          continue;
        case '"': {
          Box r;
          end = parseString(i, [&](std::string_view s) { r = v.visitString(s, i); });
          return r;
        }
        case '-': case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': {
          int decIndex, expIndex;
          int j = scanNumber(i, decIndex, expIndex, true);
          end = j;
          return v.visitFloat64CharParts(s_, i, j - i, decIndex, expIndex, i);
        }
        case 't':
          literal(i, "true", 4);
          end = i + 4;
          return v.visitTrue(i);
        case 'f':
          literal(i, "false", 5);
          end = i + 5;
          return v.visitFalse(i);
        case 'n':
          literal(i, "null", 4);
          end = i + 4;
          return v.visitNull(i);
        case '[': {
          ArrVisitorPtr a = v.visitArray(-1, i);
          return parseNested(std::move(a), i + 1, ArrayStart, end);
        }
        case '{': {
          auto o = v.visitObject(-1, true, i);
          return parseNested(std::move(o), i + 1, ObjectStart, end);
        }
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

  // Scans a number at i; returns the index after it. At top level the end of the input
  // after a digit ends the number.
  int scanNumber(int i, int& decIndex, int& expIndex, bool topLevel) {
    decIndex = -1;
    expIndex = -1;
    int j = i;
    auto peek = [&](int k) -> int {
      if (k < n_) return static_cast<unsigned char>(s_[k]);
      if (topLevel) return -1;
      exhausted();
    };
    auto need = [&](int k) -> char { return at(k); };
    char c = need(j);
    if (c == '-') {
      ++j;
      c = need(j);
    }
    if (c == '0') {
      ++j;
    } else if (c >= '1' && c <= '9') {
      ++j;
      while (j < n_ && isDigit(s_[j])) ++j;
    } else {
      die(i, "expected digit");
    }
    int p = peek(j);
    if (p == '.') {
      decIndex = j - i;
      ++j;
      if (!isDigit(need(j))) die(i, "expected digit");
      while (j < n_ && isDigit(s_[j])) ++j;
      p = peek(j);
    }
    if (p == 'e' || p == 'E') {
      expIndex = j - i;
      ++j;
      char e = need(j);
      if (e == '+' || e == '-') {
        ++j;
        e = need(j);
      }
      if (!isDigit(e)) die(i, "expected digit");
      while (j < n_ && isDigit(s_[j])) ++j;
      p = peek(j);
    }
    (void)p;
    return j;
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads one \uXXXX unit whose backslash is at b.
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

  // Scans the string whose opening quote is at i and hands its text to f; returns the index
  // after the closing quote.
  template <class F>
  int parseString(int i, F&& f) {
    int j = i + 1;
    for (;;) {
      if (j >= n_) exhausted();
      unsigned char c = static_cast<unsigned char>(s_[j]);
      if (c == '"') {
        f(std::string_view(s_ + i + 1, static_cast<std::size_t>(j - i - 1)));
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
        f(std::string_view(out_));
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
          case 'r': out_.push_back('\r'); break;
          case 't': out_.push_back('\t'); break;
          case 'f': out_.push_back('\f'); break;
          case 'n': out_.push_back('\n'); break;
          case '"': out_.push_back('"'); break;
          case '\\': out_.push_back('\\'); break;
          case 'b': out_.push_back('\b'); break;
          case '/': out_.push_back('/'); break;
          default: die(j + 1, "illegal escape sequence after \\");
        }
        j += 2;
        continue;
      }
      if (c < 0x20) controlChar(j, c);
      int k = j + 1;
      while (k < n_) {
        unsigned char d = static_cast<unsigned char>(s_[k]);
        if (d == '"' || d == '\\' || d < 0x20) break;
        ++k;
      }
      out_.append(s_ + j, static_cast<std::size_t>(k - j));
      j = k;
    }
  }

  [[noreturn]] void controlChar(int j, unsigned char c) {
    std::string m = "control char (" + std::to_string(c) + ") in string";
    die(j, m.c_str());
  }

  static int afterItem(const ObjArrVisitor& ctx) {
    return ctx.isObj() ? AfterObjectMember : AfterArrayItem;
  }

  // Drives the nested part of a document; `ctx` is the visitor of the container opened just
  // before i. Returns the top-level container's result and sets end past its close.
  template <class P>
  Box parseNested(P&& first, int i, int state, int& end) {
    std::vector<std::unique_ptr<ObjArrVisitor>> stack;
    std::unique_ptr<ObjArrVisitor> ctx(first.release());
    int guard = i;
    try {
      for (;;) {
        char c = at(i);
        switch (c) {
          case ' ': case '\t': case '\r': case '\n':
            ++i;
            continue;
          case '"':
            if (state == ExpectKey || state == ObjectStart) {
              guard = i;
              auto& obj = static_cast<ObjVisitor&>(*ctx);
              Visitor& kv = obj.visitKey(i);
              int at0 = i;
              i = parseString(i, [&](std::string_view s) { obj.visitKeyValue(kv.visitString(s, at0)); });
              state = ExpectColon;
              continue;
            }
            if (state == ExpectValue || state == ArrayStart) {
              guard = i;
              Visitor& sub = ctx->subVisitor();
              int at0 = i;
              i = parseString(i, [&](std::string_view s) { ctx->visitValue(sub.visitString(s, at0), at0); });
              state = afterItem(*ctx);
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
          case '-': case '0': case '1': case '2': case '3': case '4':
          case '5': case '6': case '7': case '8': case '9':
            if (state == ExpectValue || state == ArrayStart) {
              int decIndex, expIndex;
              int j = scanNumber(i, decIndex, expIndex, false);
              guard = i;
              Visitor& sub = ctx->subVisitor();
              ctx->visitValue(sub.visitFloat64CharParts(s_, i, j - i, decIndex, expIndex, i), i);
              i = j;
              state = afterItem(*ctx);
              continue;
            }
            break;
          case 't': case 'f': case 'n':
            if (state == ExpectValue || state == ArrayStart) {
              int len = c == 'f' ? 5 : 4;
              literal(i, c == 't' ? "true" : c == 'f' ? "false" : "null", len);
              guard = i;
              Visitor& sub = ctx->subVisitor();
              Box r = c == 't' ? sub.visitTrue(i) : c == 'f' ? sub.visitFalse(i) : sub.visitNull(i);
              ctx->visitValue(std::move(r), i);
              i += len;
              state = afterItem(*ctx);
              continue;
            }
            break;
          case '[':
          case '{':
            if (state == ExpectValue || state == ArrayStart) {
              guard = i;
              Visitor& sub = ctx->subVisitor();
              std::unique_ptr<ObjArrVisitor> next;
              if (c == '[') {
                next.reset(sub.visitArray(-1, i).release());
              } else {
                next.reset(sub.visitObject(-1, true, i).release());
              }
              stack.push_back(std::move(ctx));
              ctx = std::move(next);
              state = c == '[' ? ArrayStart : ObjectStart;
              ++i;
              continue;
            }
            break;
          case ']':
          case '}': {
            bool ok = c == ']' ? (state == AfterArrayItem || state == ArrayStart)
                               : (state == AfterObjectMember || state == ObjectStart);
            if (!ok) break;
            guard = i;
            Box r = ctx->visitEnd(i);
            if (stack.empty()) {
              end = i + 1;
              return r;
            }
            ctx = std::move(stack.back());
            stack.pop_back();
            ctx->visitValue(std::move(r), i);
            state = afterItem(*ctx);
            ++i;
            continue;
          }
          default:
            break;
        }
        std::string m = std::string("expected ") + expectation(state);
        die(i, m.c_str());
      }
    } catch (const Abort& a) {
      throw AbortException(a.msg(), guard, -1, -1, std::current_exception());
    }
  }

  const char* s_;
  int n_;
  std::string_view in_;
  std::string out_;
};

int utf16Index(std::string_view text, int byteIndex) {
  if (byteIndex <= 0) return byteIndex;
  std::size_t b = std::min(static_cast<std::size_t>(byteIndex), text.size());
  return static_cast<int>(zarn::base::utf16Length(text.substr(0, b))) +
         (byteIndex - static_cast<int>(b));
}

bool isAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

Box parseJson(std::string_view text, Visitor& visitor) {
  if (text.size() > 0x7FFFFFFFu) throw zarn::base::IllegalArgument("JSON text too long");
  CharParser p(text);
  try {
    return p.parse(visitor);
  } catch (const ByteParseFailure& f) {
    int idx = isAscii(text) ? f.index : utf16Index(text, f.index);
    throw ParseException(f.message, idx);
  } catch (const AbortException& e) {
    if (e.index() <= 0 || isAscii(text)) throw;
    throw AbortException(e.clue(), utf16Index(text, e.index()), e.line(), e.col(), e.cause());
  }
}

const StringParser& StringParser::instance() {
  static const StringParser p;
  return p;
}

}  // namespace tarvo
