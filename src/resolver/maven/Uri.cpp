#include <unicode/uchar.h>

#include <optional>

#include "lib/base/UriReference.h"
#include "lib/base/Utf.h"
#include "resolver/maven/detail/Uri.h"

namespace quarry::maven::detail {

namespace {

using zarn::base::UriReference;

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

// The reference split into its parts, or the syntax failure: characters outside the grammar, a
// malformed scheme, a second "#", brackets outside the authority.
UriReference parse(std::string_view s) {
  checkCharacters(s);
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
    i = stop + 1;
  } else if (stop == 0 && s[0] == ':') {
    illegal("Expected scheme name", 0, s);
  }
  UriReference p = UriReference::parse(s);
  if (p.fragment) {
    if (std::size_t second = p.fragment->find('#'); second != std::string::npos)
      illegal("Illegal character in fragment", s.size() - p.fragment->size() + second, s);
  }
  // Brackets belong to an IP literal in the authority only.
  if (p.path.find_first_of("[]") != std::string::npos) illegal("Illegal character in path", i, s);
  if (p.query && p.query->find_first_of("[]") != std::string::npos)
    illegal("Illegal character in query", i, s);
  return p;
}

}  // namespace

bool isAbsoluteUri(std::string_view reference) { return parse(reference).scheme.has_value(); }

std::string resolveUri(std::string_view base, std::string_view reference) {
  UriReference b = parse(base);
  return parse(reference).resolvedAgainst(b).toString();
}

std::string toAsciiUri(std::string_view uri) { return zarn::base::asciiUri(uri); }

}  // namespace quarry::maven::detail
