/*
 * Splits URL text into its parts and converts between URLs and file paths. parseUrl reads from
 * left to right, cutting off scheme, fragment and authority in turn, and reports bad input as a
 * left value with a message. Messages that quote the whole input go through maskedUrl first, so
 * that user information is masked in them.
 */
#include "resolver/params/detail/Url.h"

#include <filesystem>

#include "lib/base/Utf.h"
#include "resolver/util/Artifact.h"

namespace quarry::params::detail {

namespace {

using Result = util::Either<std::string, UrlParts>;

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The scheme: a letter, then letters, digits, "+", "-" or "." up to the first ":", which must
// come before any "/".
std::optional<std::size_t> schemeEnd(std::string_view text) {
  // A "/" is not a permitted scheme character, so "a/b:c" has no scheme. A single letter is
  // enough: "C:/x" gives the scheme text "C", which parseUrl then rejects as unknown.
  if (text.empty() || !isAlpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return i;
    if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

util::Either<std::string, UrlParts> parseUrl(std::string_view text) {
  auto end = schemeEnd(text);
  if (!end) return Result::left("no protocol: " + maskedUrl(text));
  UrlParts url;
  url.scheme = zarn::base::asciiLower(text.substr(0, *end));
  if (url.scheme != "http" && url.scheme != "https" && url.scheme != "file")
    return Result::left("unknown protocol: " + url.scheme);
  std::string_view rest = text.substr(*end + 1);
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (rest.rfind("//", 0) == 0) {
    url.hasAuthority = true;
    rest.remove_prefix(2);
    std::size_t stop = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, stop);
    url.file = stop == std::string_view::npos ? "" : std::string(rest.substr(stop));
    // The last "@" ends the user information: a host never holds one.
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      url.userInfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    std::string_view hostPort = authority;
    std::size_t portStart = std::string_view::npos;
    // A bracketed host holds colons of its own, so the port is looked for only right after the
    // "]". For "[::1]:80" the host keeps its brackets and the port is "80".
    if (!hostPort.empty() && hostPort[0] == '[') {
      std::size_t close = hostPort.find(']');
      if (close == std::string_view::npos)
        return Result::left("Invalid host: " + std::string(hostPort));
      if (close + 1 < hostPort.size()) {
        if (hostPort[close + 1] != ':')
          return Result::left("Invalid host: " + std::string(hostPort));
        portStart = close + 1;
      }
    } else {
      portStart = hostPort.rfind(':');
    }
    if (portStart != std::string_view::npos) {
      std::string_view port = hostPort.substr(portStart + 1);
      for (char c : port)
        if (!isDigit(c)) return Result::left("Invalid port number: " + std::string(port));
      // A colon with nothing after it, as in "host:", is accepted and leaves the port unset.
      if (!port.empty()) url.port = std::string(port);
      hostPort = hostPort.substr(0, portStart);
    }
    url.host = std::string(hostPort);
  } else {
    url.file = std::string(rest);
  }
  if ((url.scheme == "http" || url.scheme == "https") && url.host.empty())
    return Result::left("no host: " + maskedUrl(text));
  return Result::right(std::move(url));
}

// The "x:" put in front is two characters long, which is what substr(2) takes off again after
// masking.
std::string maskedUrl(std::string_view text) {
  // A scheme-relative text ("//user:secret@host") has no scheme for the masker to key on.
  if (text.rfind("//", 0) == 0) return util::maskUserInfo("x:" + std::string(text)).substr(2);
  return util::maskUserInfo(std::string(text));
}

std::string withoutUserInfo(const UrlParts& url) {
  std::string out = url.scheme + ":";
  if (!url.host.empty()) {
    out += "//" + url.host;
    if (url.port) out += ":" + *url.port;
  }
  out += url.file;
  return out;
}

// A "%" without two hex digits after it is copied as it stands, and "+" is not turned into a
// space. Decoding is a single pass: "%2541" becomes "%41", not "A".
std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// For "/tmp//a b/" the result is "file:/tmp/a%20b", with a "/" added for a directory. The path is
// made absolute, but "." and ".." elements are not resolved here.
std::string fileUrl(std::string_view path, bool directory) {
  std::string absolute = std::filesystem::absolute(std::filesystem::path(path)).string();
  // One "/" between elements and none at the end, as a file name is written.
  std::string normal;
  for (char c : absolute) {
    if (c == '/' && !normal.empty() && normal.back() == '/') continue;
    normal += c;
  }
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  static constexpr std::string_view kKept = "-_.!~*'();:@&=+$,/";
  std::string out = "file:";
  // The unsigned type makes the 0x80 test work and keeps the kHex indexes in range; bytes from
  // 0x80 up pass unescaped. "%", "?" and "#" are not in kKept, so in a path they are escaped and
  // parseUrl cannot take a "#" there for a fragment.
  for (unsigned char c : normal) {
    if (isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c)) || c >= 0x80 ||
        kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // The root path already ends in "/", so no second one is added.
  if (directory && out.back() != '/') out += '/';
  return out;
}

}  // namespace quarry::params::detail
