/*
 * Holds logins for hosts, reads them from property files and decides which URLs they fit.
 * FileCredentials::get loads a file and hands its text to parse, which builds one
 * DirectCredentials for each key ending in .username. matches and autoMatches split a URL with
 * UriParts::parse and compare scheme and host, the first for a known user, the second for a realm.
 * authentication() then turns the entry into a core::Authentication.
 */
#include "resolver/config/Credentials.h"

#include <sys/stat.h>

#include <filesystem>

#include "lib/base/Exception.h"
#include "lib/base/TextForms.h"
#include "lib/base/Utf.h"
#include "lib/paths/Files.h"
#include "resolver/config/Properties.h"

namespace quarry::credentials {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }

// Characters that may not stand anywhere in a URI, unescaped.
bool illegalInUri(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

// Letters, digits and inner hyphens are allowed. The last label must also start with a letter, so
// "10.0.0" is no host name: its top label is "0".
bool validLabel(std::string_view l, bool top) {
  if (l.empty() || l.front() == '-' || l.back() == '-') return false;
  if (top && !isAlpha(l.front())) return false;
  for (char c : l)
    if (!isAlnum(c) && c != '-') return false;
  return true;
}

// hostname = *(domainlabel ".") toplabel ["."] | IPv4address | "[" IPv6 "]".
bool validServerHost(std::string_view h) {
  if (h.empty()) return false;
  if (h.front() == '[') return h.back() == ']' && h.size() > 2;
  bool ipv4 = true;
  int dots = 0;
  for (char c : h) {
    if (c == '.')
      ++dots;
    else if (!isDigit(c))
      ipv4 = false;
  }
  if (ipv4 && dots == 3) return true;
  std::string_view body = h;
  // A closing dot, as in "example.org.", is allowed; left in place it would give an empty last
  // label, which validLabel refuses.
  if (body.back() == '.') body.remove_suffix(1);
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = body.find('.', start);
    labels.push_back(
        body.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (!validLabel(labels[i], i + 1 == labels.size())) return false;
  return true;
}

std::string showOpt(const std::optional<std::string>& o) { return o ? "Some(" + *o + ")" : "None"; }
const char* showBool(bool b) { return b ? "true" : "false"; }

// Takes true and false in any letter case; other text, such as "yes" or an empty value, throws
// rather than counting as false.
bool readBool(const std::string& v) {
  std::string l = zarn::base::asciiLower(v);
  if (l == "true") return true;
  if (l == "false") return false;
  throw zarn::base::IllegalArgument("For input string: \"" + v + "\"");
}

}  // namespace

UriParts UriParts::parse(const std::string& url) {
  UriParts out;
  for (unsigned char c : url)
    if (illegalInUri(c)) return out;
  std::string_view rest = url;
  std::size_t colon = url.find(':');
  // A scheme starts with a letter, followed by letters, digits, '+', '-' or '.'. Otherwise the
  // colon is left in rest, so "//example.org:80/" has no scheme but still yields a host.
  bool schemed = colon != std::string::npos && colon > 0 && isAlpha(url[0]);
  for (std::size_t i = 1; schemed && i < colon; ++i) {
    char c = url[i];
    if (!isAlnum(c) && c != '+' && c != '-' && c != '.') schemed = false;
  }
  out.parsed = !url.empty() || schemed;
  if (schemed) {
    out.scheme = url.substr(0, colon);
    rest.remove_prefix(colon + 1);
  }
  if (rest.substr(0, 2) != "//") return out;
  rest.remove_prefix(2);
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::size_t at = authority.rfind('@');
  std::string_view hostPort = authority;
  std::optional<std::string> user;
  if (at != std::string_view::npos) {
    user = std::string(authority.substr(0, at));
    hostPort = authority.substr(at + 1);
  }
  std::string_view host = hostPort;
  std::string_view portText;
  // An IPv6 address has colons of its own, so the port is looked for only after the bracket; the
  // rfind below would cut "[::1]" into "[:" and "1]".
  if (!hostPort.empty() && hostPort.front() == '[') {
    std::size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return UriParts{};
    host = hostPort.substr(0, close + 1);
    std::string_view after = hostPort.substr(close + 1);
    if (!after.empty() && after.front() != ':') return UriParts{};
    if (!after.empty()) portText = after.substr(1);
  } else {
    std::size_t pc = hostPort.rfind(':');
    if (pc != std::string_view::npos) {
      host = hostPort.substr(0, pc);
      portText = hostPort.substr(pc + 1);
    }
  }
  std::int64_t port = 0;
  for (char c : portText) {
    if (!isDigit(c)) return out;  // registry-based authority: no host
    port = port * 10 + (c - '0');
    // Checked after each digit, so port stays far below the std::int64_t limit however long the
    // text is. A port too large gives up the host and user info as well.
    if (port > 2147483647) return out;
  }
  // User info and port are set only along with a valid host. "example.org:" is accepted and leaves
  // the port unset.
  if (validServerHost(host)) {
    out.host = std::string(host);
    out.userInfo = user;
    if (!portText.empty()) out.port = static_cast<std::int32_t>(port);
  }
  return out;
}

DirectCredentials::DirectCredentials(std::string host, std::optional<std::string> usernameOpt,
                                     std::optional<Password> passwordOpt,
                                     std::optional<std::string> realm, bool optional,
                                     bool matchHost, bool httpsOnly, bool passOnRedirect)
    : host(std::move(host)),
      usernameOpt(std::move(usernameOpt)),
      passwordOpt(std::move(passwordOpt)),
      realm(std::move(realm)),
      optional(optional),
      matchHost(matchHost),
      httpsOnly(httpsOnly),
      passOnRedirect(passOnRedirect) {}

// Starts with no realm, optional and matchHost on, httpsOnly and passOnRedirect off.
// FileCredentials::parse builds on this and overrides all of these but optional.
DirectCredentials DirectCredentials::apply(std::string host, std::string username,
                                           std::string password) {
  return DirectCredentials(std::move(host), std::move(username), Password(std::move(password)),
                           std::nullopt, true, true, false, false);
}

DirectCredentials DirectCredentials::withRealm(std::optional<std::string> v) const {
  DirectCredentials c = *this;
  c.realm = std::move(v);
  return c;
}
DirectCredentials DirectCredentials::withMatchHost(bool v) const {
  DirectCredentials c = *this;
  c.matchHost = v;
  return c;
}
DirectCredentials DirectCredentials::withHttpsOnly(bool v) const {
  DirectCredentials c = *this;
  c.httpsOnly = v;
  return c;
}
DirectCredentials DirectCredentials::withPassOnRedirect(bool v) const {
  DirectCredentials c = *this;
  c.passOnRedirect = v;
  return c;
}

// Neither matchHost nor realm plays a part here, but a URL that carries user info of its own is
// refused. An entry without a username matches no user, since an empty optional never equals a
// string.
bool DirectCredentials::matches(const std::string& url, const std::string& user) const {
  if (!nonEmpty()) return false;
  UriParts u = UriParts::parse(url);
  if (u.userInfo) return false;
  if (!(u.scheme == "https" || (u.scheme == "http" && !httpsOnly))) return false;
  if (u.host != host) return false;
  return usernameOpt == user;
}

// Works without a user name, so matchHost must be on. An entry with no realm fits whatever realm
// is passed; one with realm "A" fails against both "B" and an absent realm.
bool DirectCredentials::autoMatches(const std::string& url,
                                    const std::optional<std::string>& realmOpt) const {
  if (!nonEmpty() || !matchHost) return false;
  UriParts u = UriParts::parse(url);
  if (!(u.scheme == "https" || (u.scheme == "http" && !httpsOnly))) return false;
  if (u.host != host) return false;
  return !realm || realm == realmOpt;
}

core::Authentication DirectCredentials::authentication() const {
  core::Authentication a;
  a.userOpt = usernameOpt.value_or("");
  if (passwordOpt) a.passwordOpt = passwordOpt->value;
  a.optional = optional;
  a.realmOpt = realm;
  a.httpsOnly = httpsOnly;
  a.passOnRedirect = passOnRedirect;
  return a;
}

bool DirectCredentials::operator==(const DirectCredentials& o) const {
  return host == o.host && usernameOpt == o.usernameOpt && passwordOpt == o.passwordOpt &&
         realm == o.realm && optional == o.optional && matchHost == o.matchHost &&
         httpsOnly == o.httpsOnly && passOnRedirect == o.passOnRedirect;
}

bool DirectCredentials::equals(const Credentials& other) const {
  auto* o = dynamic_cast<const DirectCredentials*>(&other);
  return o && *this == *o;
}

// Mixes the same fields that operator== compares, with 0 for an absent one. A field hashed here
// but left out of operator== would let equal entries hash apart.
std::size_t DirectCredentials::hashCode() const {
  std::size_t h = std::hash<std::string>()(host);
  auto mix = [&h](std::size_t v) { h = h * 31 + v; };
  mix(usernameOpt ? std::hash<std::string>()(*usernameOpt) : 0);
  mix(passwordOpt ? passwordOpt->hashCode() : 0);
  mix(realm ? std::hash<std::string>()(*realm) : 0);
  mix(optional);
  mix(matchHost);
  mix(httpsOnly);
  mix(passOnRedirect);
  return h;
}

std::string DirectCredentials::toString() const {
  return "DirectCredentials(" + host + ", " + showOpt(usernameOpt) + ", " +
         (passwordOpt ? "Some(" + passwordOpt->toString() + ")" : std::string("None")) + ", " +
         showOpt(realm) + ", " + showBool(optional) + ", " + showBool(matchHost) + ", " +
         showBool(httpsOnly) + ", " + showBool(passOnRedirect) + ")";
}

// The file is read anew on each call. When optional is set, a path that is missing or not a
// regular file gives an empty list instead of throwing; errors in the content still throw.
std::vector<DirectCredentials> FileCredentials::get() const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (optional) return {};
    throw zarn::base::Exception("Credential file " + path + " not found");
  }
  // Malformed UTF-8 becomes replacement characters; a file that cannot be read fails with the
  // file system's error.
  return parse(dupra::read(dupra::Path(path, dupra::Path(std::filesystem::current_path()))), path);
}

// The text before .username names the entry: "repo.username" requires "repo.password" and
// "repo.host", while "repo.realm" and the three flags may be left out. Properties with no matching
// .username are ignored. One bad entry throws, so no partial list is returned.
std::vector<DirectCredentials> FileCredentials::parse(const std::string& content,
                                                      const std::string& origin) {
  Properties props = Properties::parse(content);
  static const std::string suffix = ".username";
  std::vector<DirectCredentials> out;
  for (const auto& [key, user] : props.entries()) {
    // The size check comes first because a key shorter than the suffix would make the subtraction
    // wrap around.
    if (key.size() < suffix.size() ||
        key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::string prefix = key.substr(0, key.size() - suffix.size());
    auto password = props.get(prefix + ".password");
    if (!password)
      throw zarn::base::Exception("Property " + prefix + ".password not found in " + origin);
    auto host = props.get(prefix + ".host");
    if (!host) throw zarn::base::Exception("Property " + prefix + ".host not found in " + origin);
    auto realm = props.get(prefix + ".realm");
    auto flag = [&](const char* ending, bool dflt) {
      auto v = props.get(prefix + ending);
      return v ? readBool(*v) : dflt;
    };
    bool matchHost = flag(".auto", true);
    bool httpsOnly = flag(".https-only", false);
    bool passOnRedirect = flag(".pass-on-redirect", false);
    out.push_back(DirectCredentials::apply(*host, user, *password)
                      .withRealm(realm)
                      .withMatchHost(matchHost)
                      .withHttpsOnly(httpsOnly)
                      .withPassOnRedirect(passOnRedirect));
  }
  return out;
}

bool FileCredentials::equals(const Credentials& other) const {
  auto* o = dynamic_cast<const FileCredentials*>(&other);
  return o && *this == *o;
}

std::size_t FileCredentials::hashCode() const {
  return std::hash<std::string>()(path) * 31 + optional;
}

std::string FileCredentials::toString() const {
  return "FileCredentials(" + path + ", " + showBool(optional) + ")";
}

}  // namespace quarry::credentials
