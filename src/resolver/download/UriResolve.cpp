#include "resolver/download/UriResolve.h"

#include <cctype>

#include "lib/base/Utf.h"
#include "resolver/download/Errors.h"
#include "resolver/util/Artifact.h"

namespace quarry::cache::internal {

namespace {

bool isSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  if (first) return false;
  return std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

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

std::string asciiForm(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c >= 0x80) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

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
  // Scheme: letters first, up to a ":" that comes before any "/", "?" or "#".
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

std::string removeDotSegments(std::string_view path) {
  // The input buffer of the generic algorithm is path[i..); nothing is copied but the output.
  auto popSegment = [](std::string& out) {
    std::size_t last = out.rfind('/');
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
      i += 2;
    } else if (rest == "/.") {
      out += '/';
      i = n;
    } else if (rest.substr(0, 4) == "/../") {
      i += 3;
      popSegment(out);
    } else if (rest == "/..") {
      popSegment(out);
      out += '/';
      i = n;
    } else if (rest == "." || rest == "..") {
      i = n;
    } else {
      std::size_t start = path[i] == '/' ? i + 1 : i;
      std::size_t next = path.find('/', start);
      if (next == std::string_view::npos) next = n;
      out.append(path.substr(i, next - i));
      i = next;
    }
  }
  return out;
}

std::string resolveReference(const std::string& base, const std::string& ref) {
  checkSyntax(ref);
  UriReference b = UriReference::parse(base);
  UriReference r = UriReference::parse(ref);
  UriReference t;
  if (r.scheme) {
    t.scheme = r.scheme;
    t.authority = r.authority;
    t.path = removeDotSegments(r.path);
    t.query = r.query;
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
        t.path = removeDotSegments(r.path[0] == '/' ? r.path : merge(b, r.path));
        t.query = r.query;
      }
      t.authority = b.authority;
    }
    t.scheme = b.scheme;
  }
  t.fragment = r.fragment;
  return asciiForm(t.toString());
}

std::string schemeOf(const std::string& url) {
  UriReference r = UriReference::parse(url);
  return r.scheme ? zarn::base::asciiLower(*r.scheme) : std::string();
}

std::string hostOf(const std::string& url) {
  UriReference r = UriReference::parse(url);
  if (!r.authority) return "";
  std::string a = *r.authority;
  std::size_t at = a.rfind('@');
  if (at != std::string::npos) a = a.substr(at + 1);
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
