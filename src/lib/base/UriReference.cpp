/*
 * Splits a URI reference into parts, joins them again and resolves one reference against another,
 * purely by slicing strings. Parsing moves one index from left to right, each part starting where
 * the previous one ended. Resolution fills a new reference from this one, takes what is lacking
 * from the base, and passes merged paths through the removal of dot segments.
 */
#include "lib/base/UriReference.h"

namespace zarn::base {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSchemeChar(char c, bool first) {
  if (isAlpha(c)) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Replaces what follows the base's last slash: "/a/b" and "c" give "/a/c". After an authority with
// an empty path the slash is added, or "c" would run into the host name.
std::string merge(const UriReference& base, const std::string& path) {
  if (base.authority && base.path.empty()) return "/" + path;
  std::size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return path;
  return base.path.substr(0, slash + 1) + path;
}

}  // namespace

UriReference UriReference::parse(std::string_view text) {
  UriReference r;
  std::size_t i = 0;
  std::size_t colon = text.find(':');
  std::size_t firstDelim = text.find_first_of("/?#");
  if (colon != std::string_view::npos && colon > 0 &&
      (firstDelim == std::string_view::npos || colon < firstDelim)) {
    bool ok = true;
    for (std::size_t k = 0; k < colon && ok; ++k) ok = isSchemeChar(text[k], k == 0);
    if (ok) {
      r.scheme = std::string(text.substr(0, colon));
      i = colon + 1;
    }
  }
  if (text.substr(i, 2) == "//") {
    std::size_t end = text.find_first_of("/?#", i + 2);
    if (end == std::string_view::npos) end = text.size();
    r.authority = std::string(text.substr(i + 2, end - i - 2));
    i = end;
  }
  std::size_t end = text.find_first_of("?#", i);
  if (end == std::string_view::npos) end = text.size();
  r.path = std::string(text.substr(i, end - i));
  i = end;
  if (i < text.size() && text[i] == '?') {
    // Only "#" ends the query, so "a?b?c#d" has the query "b?c".
    std::size_t e = text.find('#', i + 1);
    if (e == std::string_view::npos) e = text.size();
    r.query = std::string(text.substr(i + 1, e - i - 1));
    i = e;
  }
  if (i < text.size() && text[i] == '#') r.fragment = std::string(text.substr(i + 1));
  return r;
}

std::string UriReference::toString() const {
  std::string out;
  if (scheme) out += *scheme + ":";
  if (authority) out += "//" + *authority;
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

UriReference UriReference::resolvedAgainst(const UriReference& base) const {
  UriReference t;
  if (scheme) {
    t.scheme = scheme;
    t.authority = authority;
    t.path = removeDotSegments(path);
    t.query = query;
  } else {
    if (authority) {
      t.authority = authority;
      t.path = removeDotSegments(path);
      t.query = query;
    } else {
      if (path.empty()) {
        t.path = base.path;
        t.query = query ? query : base.query;
      } else {
        t.path = removeDotSegments(path[0] == '/' ? path : merge(base, path));
        t.query = query;
      }
      t.authority = base.authority;
    }
    t.scheme = base.scheme;
  }
  // The base's fragment is never inherited.
  t.fragment = fragment;
  return t;
}

std::string removeDotSegments(std::string_view path) {
  // The input buffer of the generic algorithm is path[i..); nothing is copied but the output.
  auto popSegment = [](std::string& out) {
    std::size_t last = out.rfind('/');
    // With no slash left the output becomes empty, so ".." cannot climb above the root: "/../a"
    // gives "/a".
    out.erase(last == std::string::npos ? 0 : last);
  };
  std::string out;
  std::size_t i = 0, n = path.size();
  while (i < n) {
    std::string_view rest = path.substr(i);
    if (rest.substr(0, 3) == "../") {
      i += 3;
    } else if (rest.substr(0, 2) == "./") {
      i += 2;
    } else if (rest.substr(0, 3) == "/./") {
      // The second slash stays in the input, as it begins the next segment.
      i += 2;
    } else if (rest == "/.") {
      out += '/';
      i = n;
    } else if (rest.substr(0, 4) == "/../") {
      i += 3;
      popSegment(out);
    } else if (rest == "/..") {
      popSegment(out);
      // A final ".." leaves a folder path: "/a/b/.." gives "/a/".
      out += '/';
      i = n;
    } else if (rest == "." || rest == "..") {
      i = n;
    } else {
      // The search starts past a leading slash; otherwise it would find that same slash and the
      // loop would not advance.
      std::size_t start = path[i] == '/' ? i + 1 : i;
      std::size_t next = path.find('/', start);
      if (next == std::string_view::npos) next = n;
      out.append(path.substr(i, next - i));
      i = next;
    }
  }
  return out;
}

std::string asciiUri(std::string_view uri) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(uri.size());
  for (char ch : uri) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass for ASCII without the
    // cast.
    const auto c = static_cast<unsigned char>(ch);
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

}  // namespace zarn::base
