/*
 * Turns system properties into transport settings: the proxy for a host, the two time-outs and the
 * CA file. The properties are asked for again at each call and nothing is kept here. Unusable
 * ports and durations fall back to defaults instead of failing.
 */
#include "resolver/download/Transport.h"

#include <charconv>

#include "lib/base/SystemProperties.h"
#include "lib/base/Text.h"
#include "lib/base/Utf.h"
#include "resolver/cache/CacheEnv.h"

namespace quarry::cache {

namespace {

using zarn::base::SystemProperties;

std::optional<std::string> nonEmptyProp(const std::string& key) {
  auto v = SystemProperties::get(key);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::string trim(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  std::size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Gives nothing for a value that does not parse, is infinite, or is not above zero; the callers
// then use their defaults.
std::optional<std::chrono::nanoseconds> durationProp(const std::string& key) {
  auto v = nonEmptyProp(key);
  if (!v) return std::nullopt;
  auto d = CacheEnv::parseDuration(*v);
  if (d.isLeft() || !d.rightValue().isFinite() || d.rightValue().toNanos() <= 0)
    return std::nullopt;
  return std::chrono::nanoseconds(d.rightValue().toNanos());
}

}  // namespace

bool Transport::isNonProxyHost(const std::string& patterns, const std::string& host) {
  std::string h = zarn::base::asciiLower(host);
  std::size_t start = 0;
  // "localhost| 127.*" gives the pieces "localhost" and "127.*"; an empty piece, as after a final
  // bar, matches nothing.
  while (start <= patterns.size()) {
    std::size_t bar = patterns.find('|', start);
    std::string p = zarn::base::asciiLower(
        trim(patterns.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
    if (!p.empty() && zarn::base::globMatch(p, h)) return true;
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return false;
}

std::optional<ProxyChoice> Transport::proxyFor(const std::string& scheme, const std::string& host) {
  std::string s = zarn::base::asciiLower(scheme);
  if (s != "http" && s != "https") return std::nullopt;
  auto proxyHost = nonEmptyProp(s + ".proxyHost");
  if (!proxyHost) return std::nullopt;
  // Both schemes share this list. The defaults apply only when the property is unset; an empty
  // value exempts no host.
  std::string patterns =
      SystemProperties::get("http.nonProxyHosts").value_or("localhost|127.*|[::1]|0.0.0.0|[::0]");
  // A bracketed IPv6 host is tried both with and without its brackets.
  std::string bare = host;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  if (isNonProxyHost(patterns, host) || isNonProxyHost(patterns, bare)) return std::nullopt;
  int port = s == "https" ? 443 : 80;
  if (auto p = nonEmptyProp(s + ".proxyPort")) {
    int v = 0;
    auto r = std::from_chars(p->data(), p->data() + p->size(), v);
    // The whole text must be a number from 1 to 65535: "8080x" or "70000" leaves the scheme's
    // default port.
    if (r.ec == std::errc() && r.ptr == p->data() + p->size() && v > 0 && v < 65536) port = v;
  }
  std::string h = *proxyHost;
  // Without brackets the colons of an IPv6 address would run into the port, so "::1" becomes
  // "[::1]".
  if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
  ProxyChoice c;
  c.url = "http://" + h + ":" + std::to_string(port);
  c.user = nonEmptyProp(s + ".proxyUser");
  // Unlike an empty user, an empty password is kept.
  if (auto pw = SystemProperties::get(s + ".proxyPassword"))
    c.password = credentials::Password(*pw);
  return c;
}

std::chrono::milliseconds Transport::connectTimeout() {
  auto d = durationProp("quarry.http.connect-timeout");
  if (!d) return std::chrono::seconds(30);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*d);
  // The cast truncates, so 500 microseconds would otherwise become 0.
  return ms.count() < 1 ? std::chrono::milliseconds(1) : ms;
}

std::chrono::seconds Transport::readTimeout() {
  auto d = durationProp("quarry.http.read-timeout");
  if (!d) return std::chrono::seconds(60);
  // Rounds up to whole seconds: 1,500 ms gives 2 s, and 200 ms gives 1 s.
  auto s = std::chrono::ceil<std::chrono::seconds>(*d);
  return s.count() < 1 ? std::chrono::seconds(1) : s;
}

std::optional<std::string> Transport::defaultCaFile() {
  return nonEmptyProp("javax.net.ssl.trustStore");
}

}  // namespace quarry::cache
