#include <unicode/uchar.h>

#include <optional>

#include "lib/base/Utf.h"
#include "resolver/maven/detail/Uri.h"

namespace quarry::maven::detail {

namespace {

struct Parts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

[[noreturn]] void illegal(std::string_view what, std::size_t index, std::string_view input) {
  throw UriSyntaxException(std::string(what) + " at index " + std::to_string(index) + ": " +
                           std::string(input));
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allowedAscii(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':  // unreserved
    case ':':
    case '/':
    case '?':
    case '#':
    case '[':
    case ']':
    case '@':  // gen-delims
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':  // sub-delims
      return true;
    default:
      return false;
  }
}

// Characters a URI may hold: the ASCII ones of the grammar, valid "%XX" escapes, and non-ASCII
// characters other than controls and spaces.
void checkCharacters(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '%') {
        if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))
          illegal("Malformed escape pair", i, s);
        i += 3;
        continue;
      }
      if (!allowedAscii(static_cast<char>(c))) illegal("Illegal character", i, s);
      ++i;
      continue;
    }
    std::size_t at = i;
    char32_t cp = zarn::base::decodeUtf8(s, i);
    if (cp == 0xFFFD || (cp >= 0x80 && cp <= 0x9F) || u_isJavaSpaceChar(static_cast<UChar32>(cp)))
      illegal("Illegal character", at, s);
  }
}

Parts parse(std::string_view s) {
  checkCharacters(s);
  Parts p;
  std::size_t i = 0;
  // scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) before the first ":" that comes
  // ahead of any "/", "?" or "#".
  std::size_t stop = s.find_first_of(":/?#");
  if (stop != std::string_view::npos && s[stop] == ':' && stop > 0) {
    std::string_view scheme = s.substr(0, stop);
    if (!isAlpha(scheme[0])) illegal("Illegal character in scheme name", 0, s);
    for (std::size_t k = 1; k < scheme.size(); ++k) {
      char c = scheme[k];
      if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
        illegal("Illegal character in scheme name", k, s);
    }
    p.scheme = std::string(scheme);
    i = stop + 1;
  } else if (stop == 0 && s[0] == ':') {
    illegal("Expected scheme name", 0, s);
  }
  std::size_t hash = s.find('#', i);
  std::string_view rest =
      s.substr(i, hash == std::string_view::npos ? std::string_view::npos : hash - i);
  if (hash != std::string_view::npos) {
    std::string_view frag = s.substr(hash + 1);
    if (frag.find('#') != std::string_view::npos)
      illegal("Illegal character in fragment", hash + 1 + frag.find('#'), s);
    p.fragment = std::string(frag);
  }
  std::size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    p.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    std::size_t end = rest.find('/', 2);
    p.authority = std::string(
        rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  // Brackets belong to an IP literal in the authority only.
  if (rest.find_first_of("[]") != std::string_view::npos)
    illegal("Illegal character in path", i, s);
  if (p.query && p.query->find_first_of("[]") != std::string::npos)
    illegal("Illegal character in query", i, s);
  p.path = std::string(rest);
  return p;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../" || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      auto slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      std::size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      std::string_view seg = in.substr(0, next);
      out += seg;
      in.remove_prefix(seg.size());
    }
  }
  return out;
}

std::string compose(const Parts& p) {
  std::string out;
  if (p.scheme) out += *p.scheme + ":";
  if (p.authority) out += "//" + *p.authority;
  out += p.path;
  if (p.query) out += "?" + *p.query;
  if (p.fragment) out += "#" + *p.fragment;
  return out;
}

}  // namespace

bool isAbsoluteUri(std::string_view reference) { return parse(reference).scheme.has_value(); }

std::string resolveUri(std::string_view base, std::string_view reference) {
  Parts b = parse(base);
  Parts r = parse(reference);
  Parts t;
  if (r.scheme) {
    t = r;
    t.path = removeDotSegments(r.path);
  } else {
    if (r.authority) {
      t.authority = r.authority;
      t.path = removeDotSegments(r.path);
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        t.path = b.path;
        t.query = r.query ? r.query : b.query;
      } else {
        if (r.path[0] == '/') {
          t.path = removeDotSegments(r.path);
        } else {
          std::string merged;
          if (b.authority && b.path.empty()) {
            merged = "/" + r.path;
          } else {
            auto slash = b.path.rfind('/');
            merged =
                (slash == std::string::npos ? std::string() : b.path.substr(0, slash + 1)) + r.path;
          }
          t.path = removeDotSegments(merged);
        }
        t.query = r.query;
      }
      t.authority = b.authority;
    }
    t.scheme = b.scheme;
  }
  t.fragment = r.fragment;
  return compose(t);
}

std::string toAsciiUri(std::string_view uri) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(uri.size());
  for (char ch : uri) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace quarry::maven::detail
