/*
 * Resolves a redirection target against the URL it came from and takes single parts out of URLs. A
 * target is checked byte by byte before it is parsed, so a bad one fails with the position of its
 * first fault. The functions keep no state and parse their URL afresh on each call.
 */
#include "resolver/download/UriResolve.h"

#include <cctype>

#include "lib/base/Utf.h"
#include "resolver/download/Errors.h"
#include "resolver/util/Artifact.h"

namespace quarry::cache::internal {

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Which part of the reference an index falls in, for the failure's wording.
std::string componentAt(const std::string& ref, std::size_t index) {
  UriReference r = UriReference::parse(ref);
  std::size_t pos = 0;
  if (r.scheme) {
    pos += r.scheme->size() + 1;
    if (index < pos) return "scheme name";
  }
  if (r.authority) {
    pos += 2 + r.authority->size();
    if (index < pos) return "authority";
  }
  pos += r.path.size();
  if (index < pos) return "path";
  if (r.query) {
    pos += 1 + r.query->size();
    if (index < pos) return "query";
  }
  return "fragment";
}

void checkSyntax(const std::string& ref) {
  for (std::size_t i = 0; i < ref.size(); ++i) {
    // Unsigned, because where char is signed the bytes of non-ASCII characters would be negative
    // and fail the test against 0x20.
    unsigned char c = static_cast<unsigned char>(ref[i]);
    bool bad = c <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' ||
               c == '^' || c == '`' || c == '{' || c == '|' || c == '}';
    std::string reason;
    if (bad) {
      reason = "Illegal character in " + componentAt(ref, i);
    } else if (c == '%' && (i + 2 >= ref.size() || !isHex(ref[i + 1]) || !isHex(ref[i + 2]))) {
      reason = "Malformed escape pair";
    }
    if (!reason.empty())
      throw UriSyntaxException(reason + " at index " + std::to_string(i) + ": " +
                               util::maskUserInfo(ref));
  }
}

}  // namespace

std::string resolveReference(const std::string& base, const std::string& ref) {
  checkSyntax(ref);
  return zarn::base::asciiUri(
      UriReference::parse(ref).resolvedAgainst(UriReference::parse(base)).toString());
}

std::string schemeOf(const std::string& url) {
  UriReference r = UriReference::parse(url);
  return r.scheme ? zarn::base::asciiLower(*r.scheme) : std::string();
}

std::string hostOf(const std::string& url) {
  UriReference r = UriReference::parse(url);
  if (!r.authority) return "";
  std::string a = *r.authority;
  // The last "@" ends the user information, so one inside a password does not cut the host short.
  std::size_t at = a.rfind('@');
  if (at != std::string::npos) a = a.substr(at + 1);
  // Colons inside the brackets separate no port: "[::1]:8080" gives "[::1]".
  if (!a.empty() && a[0] == '[') {
    std::size_t close = a.find(']');
    return zarn::base::asciiLower(a.substr(0, close == std::string::npos ? a.size() : close + 1));
  }
  std::size_t colon = a.find(':');
  return zarn::base::asciiLower(a.substr(0, colon));
}

std::string withoutUserInfo(const std::string& url) {
  UriReference r = UriReference::parse(url);
  if (!r.authority) return url;
  std::size_t at = r.authority->rfind('@');
  if (at == std::string::npos) return url;
  r.authority = r.authority->substr(at + 1);
  return r.toString();
}

}  // namespace quarry::cache::internal
