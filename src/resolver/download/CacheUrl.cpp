/*
 * Opens a connection for a URL and drives it to a final response. urlConnectionMaybePartial loops
 * over its own copy of the arguments: a round builds the Url through the handler cache, sets the
 * headers, asks for a byte range when some bytes are already held, then starts over, follows a
 * redirection, answers a 4xx with credentials, or returns the connection with a flag saying
 * whether the body continues the held bytes. Headers must be set before the status is read,
 * because reading it sends the request. The handler cache is shared by the whole process and
 * guarded by its mutex.
 */
#include "resolver/download/CacheUrl.h"

#include <cstdio>
#include <mutex>

#include "lib/base/Utf.h"
#include "resolver/cache/CachePath.h"
#include "resolver/download/Errors.h"
#include "resolver/download/HttpConnection.h"
#include "resolver/download/UriResolve.h"
#include "resolver/util/Artifact.h"

namespace quarry::cache {

namespace {

constexpr int kDefaultRedirectionLimit = 20;

// Keyed by the protocol text alone, so the class loaders of the first completed lookup decide for
// later ones. A null entry is a remembered "no handler".
struct HandlerCache {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const UrlStreamHandler>> entries;
};
HandlerCache& handlerCache() {
  static HandlerCache c;
  return c;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Null for a connection that is not HTTP; callers then skip their HTTP step instead of failing.
HttpConnection* asHttp(UrlConnection& c) { return dynamic_cast<HttpConnection*>(&c); }

bool isJavaWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\x0B' || c == '\f' || c == '\r';
}

// Works on UTF-8 bytes: besides \n and \r it finds U+0085 (C2 85), U+2028 (E2 80 A8) and U+2029
// (E2 80 A9).
bool hasLineTerminator(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\n' || c == '\r') return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return true;
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(s[i + 2]) == 0xA9))
      return true;
  }
  return false;
}

void printFailure(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

std::string detailOf(const std::exception_ptr& e) {
  auto m = internal::failureMessage(e);
  return m ? " (" + *m + ")" : std::string();
}

// The credentials may be given to the target of a redirection: the same host, or https to https.
bool mayCarryTo(const std::string& from, const std::string& to) {
  if (startsWith(from, "https://") && startsWith(to, "https://")) return true;
  std::string a = internal::hostOf(from), b = internal::hostOf(to);
  // An empty host matches nothing, so two URLs without a readable host do not count as the same
  // host.
  return !a.empty() && a == b;
}

}  // namespace

// A field left out of this comparison would make two different requests count as equal.
bool CacheUrl::Args::operator==(const Args& o) const {
  return initialUrl == o.initialUrl && url0 == o.url0 && authentication == o.authentication &&
         alreadyDownloaded == o.alreadyDownloaded &&
         followHttpToHttpsRedirections == o.followHttpToHttpsRedirections &&
         followHttpsToHttpRedirections == o.followHttpsToHttpRedirections &&
         autoCredentials == o.autoCredentials && sslSocketFactoryOpt == o.sslSocketFactoryOpt &&
         hostnameVerifierOpt == o.hostnameVerifierOpt && proxyOpt == o.proxyOpt &&
         method == o.method && authRealm == o.authRealm && redirectionCount == o.redirectionCount &&
         maxRedirectionsOpt == o.maxRedirectionsOpt && classLoaders == o.classLoaders &&
         ifRangeOpt == o.ifRangeOpt;
}

// Raises only the first letter: "http" gives "quarry.cache.protocol.HttpHandler". A registry must
// hold its maker under exactly this name to be found.
std::string CacheUrl::handlerClassName(const std::string& protocol) {
  std::string cap = protocol;
  if (!cap.empty()) cap[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cap[0])));
  return "quarry.cache.protocol." + cap + "Handler";
}

// Looks in the cache, then in the registries among the class loaders in order, then in the
// built-in one. Returns null when none has a maker or the handler could not be made, and that null
// is cached too.
std::shared_ptr<const UrlStreamHandler> CacheUrl::handlerFor(const std::string& text,
                                                             const ClassLoaders& classLoaders) {
  std::string protocol = text.substr(0, text.find(':'));
  HandlerCache& cache = handlerCache();
  {
    // The lock is dropped before the maker and factory run, so their code never executes under the
    // mutex.
    std::lock_guard lock(cache.mutex);
    auto it = cache.entries.find(protocol);
    if (it != cache.entries.end()) return it->second;
  }
  std::string name = handlerClassName(protocol);
  std::optional<HandlerRegistry::Maker> maker;
  for (const auto& loader : classLoaders) {
    if (const auto* registry = dynamic_cast<const HandlerRegistry*>(loader.get()))
      if ((maker = registry->find(name))) break;
  }
  if (!maker) maker = HandlerRegistry::builtIn().find(name);
  std::shared_ptr<const UrlStreamHandler> handler;
  if (maker) {
    // A maker that fails propagates, and nothing is remembered.
    std::shared_ptr<const UrlStreamHandlerFactory> factory = (*maker)();
    if (!factory) {
      printFailure("Cannot instantiate " + name + ": java.lang.InstantiationException: " + name);
    } else {
      try {
        handler = factory->createUrlStreamHandler(protocol);
      } catch (...) {
        auto e = std::current_exception();
        // A fatal failure leaves before the cache is written; any other is printed and ends as a
        // cached null.
        if (internal::isFatal(e)) throw;
        printFailure("Cannot get handler for " + protocol + " from " + name + ": " +
                     internal::failureText(e) + detailOf(e));
        handler = nullptr;
      }
    }
  }
  std::lock_guard lock(cache.mutex);
  // Two threads may have built a handler for the same protocol meanwhile. emplace keeps the first
  // entry, and both callers return that one.
  return cache.entries.emplace(protocol, handler).first->second;
}

Url CacheUrl::url(const std::string& text) { return url(text, {}); }

Url CacheUrl::url(const std::string& text, const ClassLoaders& classLoaders) {
  auto handler = handlerFor(text, classLoaders);
  std::size_t colon = text.find(':');
  if (colon == std::string::npos)
    throw paths::MalformedUrl("no protocol: " + util::maskUserInfo(text));
  std::string protocol = text.substr(0, colon);
  // A found handler wins even for http, https and file; those three are accepted without one, in
  // any letter case.
  if (handler) return Url{text, protocol, handler};
  std::string p = zarn::base::asciiLower(protocol);
  if (p == "http" || p == "https" || p == "file") return Url{text, protocol, nullptr};
  throw paths::MalformedUrl("unknown protocol: " + p);
}

void CacheUrl::initialize(UrlConnection& connection,
                          const std::optional<core::Authentication>& authentication,
                          const std::shared_ptr<const SslSocketFactory>& sslSocketFactory,
                          const std::shared_ptr<const HostnameVerifier>& hostnameVerifier,
                          const std::string& method) {
  HttpConnection* http = asHttp(connection);
  if (!http) return;
  if (method != "GET") http->setRequestMethod(method);
  http->setRequestProperty("User-Agent", "Quarry/2.0");
  http->setRequestProperty("Accept", "*/*");
  if (http->isHttps()) {
    if (sslSocketFactory) http->setSslSocketFactory(sslSocketFactory);
    if (hostnameVerifier) http->setHostnameVerifier(hostnameVerifier);
  }
  if (authentication)
    for (const auto& [name, value] : authentication->allHttpHeaders())
      http->setRequestProperty(name, value);
}

// Tells whether the response continues the held bytes. With 1000 bytes held it sends
// "bytes=1000-": a 206 with "bytes 1000-4999/5000" is a Continuation, a 206 starting elsewhere or
// without Content-Range is StartOver, and a 200 is NoRange, meaning the body is not a
// continuation.
CacheUrl::RangeResult CacheUrl::rangeResOpt(UrlConnection& connection,
                                            std::int64_t alreadyDownloaded,
                                            const std::optional<std::string>& ifRange) {
  HttpConnection* http = asHttp(connection);
  if (alreadyDownloaded <= 0 || !http) return RangeResult::NoRange;
  std::string from = std::to_string(alreadyDownloaded);
  http->setRequestProperty("Range", "bytes=" + from + "-");
  if (ifRange) http->setRequestProperty("If-Range", *ifRange);
  int status = http->responseCode();
  if (status == 206 || status == 416) {
    auto range = http->headerField("Content-Range");
    // The "-" after the number matters: without it, an offset of 100 would also match a range
    // starting at 1000.
    if (range && range->rfind("bytes " + from + "-", 0) == 0) return RangeResult::Continuation;
    return RangeResult::StartOver;
  }
  return RangeResult::NoRange;
}

std::optional<std::string> CacheUrl::redirectTo(UrlConnection& connection) {
  HttpConnection* http = asHttp(connection);
  if (!http) return std::nullopt;
  switch (http->responseCode()) {
    case 301:
    case 302:
    case 303:
    case 304:
    case 307:
    case 308:
      return http->headerField("Location");
    default:
      return std::nullopt;
  }
}

std::optional<std::string> CacheUrl::redirect(const std::string& url, UrlConnection& connection,
                                              bool followHttpToHttpsRedirections,
                                              bool followHttpsToHttpRedirections) {
  auto target = redirectTo(connection);
  if (!target) return std::nullopt;
  // Location may be relative, so it is resolved against the URL that was just requested.
  std::string v = internal::resolveReference(url, *target);
  bool uHttp = startsWith(url, "http://"), uHttps = startsWith(url, "https://");
  bool vHttp = startsWith(v, "http://"), vHttps = startsWith(v, "https://");
  if ((uHttp && vHttp) || (uHttps && vHttps) ||
      (followHttpToHttpsRedirections && uHttp && vHttps) ||
      (followHttpsToHttpRedirections && uHttps && vHttp))
    return v;
  // A refused change of scheme is not an error here: the caller goes on with the redirect response
  // itself.
  return std::nullopt;
}

// Credentials in use go along only if they allow it, the scheme suits them and mayCarryTo agrees;
// otherwise the automatic credentials are matched against the new URL.
std::optional<core::Authentication> CacheUrl::credentialsForRedirect(const Args& args,
                                                                     const std::string& v) {
  if (const auto& a = args.authentication) {
    bool schemeOk = startsWith(v, "https://") || (startsWith(v, "http://") && !a->httpsOnly);
    if (a->passOnRedirect && schemeOk && mayCarryTo(args.url0, v)) return a;
  }
  for (const auto& c : args.autoCredentials)
    if (c.autoMatches(v, std::nullopt)) return c.authentication();
  return std::nullopt;
}

std::optional<core::Authentication> CacheUrl::credentialsForChallenge(
    const Args& args, const std::optional<std::string>& r) {
  if (args.authentication) {
    core::Authentication a = *args.authentication;
    // Optional credentials are held back at first; clearing the flag makes the next round send
    // them.
    a.optional = false;
    return a;
  }
  for (const auto& c : args.autoCredentials)
    if (c.autoMatches(args.url0, r)) return c.authentication();
  return std::nullopt;
}

std::pair<UrlConnectionPtr, bool> CacheUrl::urlConnectionMaybePartial(const Args& args) {
  Args a = args;
  // Redirections and credential retries share this count. With the default of 20, counts 0 to 19
  // pass and the next hop throws; a limit of 0 refuses the first.
  auto limitCheck = [&] {
    std::int32_t m = a.maxRedirectionsOpt.value_or(kDefaultRedirectionLimit);
    if (m <= a.redirectionCount)
      throw RedirectionLimitException("Too many redirections for " +
                                      util::maskUserInfo(a.initialUrl) + " (more than " +
                                      std::to_string(a.redirectionCount) + " redirections)");
  };
  while (true) {
    Url u = url(a.url0, a.classLoaders);
    UrlConnectionPtr c = u.openConnection();
    try {
      const auto& auth = a.authentication;
      // Credentials bound to a realm wait until a challenge has named that realm in authRealm.
      bool send = auth && !auth->optional && (!auth->realmOpt || auth->realmOpt == a.authRealm);
      initialize(*c, send ? auth : std::nullopt, a.sslSocketFactoryOpt, a.hostnameVerifierOpt,
                 a.method);
      RangeResult range = rangeResOpt(*c, a.alreadyDownloaded, a.ifRangeOpt);
      if (range == RangeResult::StartOver) {
        closeConn(*c);
        // With zero bytes held, rangeResOpt sends no range and cannot answer StartOver again, so
        // this retry ends without being counted.
        a.alreadyDownloaded = 0;
        continue;
      }
      bool partial = range == RangeResult::Continuation;
      // Reading the status sends the request (when the range step did not already).
      if (HttpConnection* http = asHttp(*c)) http->responseCode();
      if (auto v = redirect(a.url0, *c, a.followHttpToHttpsRedirections,
                            a.followHttpsToHttpRedirections)) {
        closeConn(*c);
        limitCheck();
        // Must come before url0 changes: credentialsForRedirect compares the old url0 with the
        // target.
        a.authentication = credentialsForRedirect(a, *v);
        a.url0 = *v;
        a.authRealm = std::nullopt;
        a.redirectionCount += 1;
        continue;
      }
      if (is4xx(*c)) {
        auto r = realm(*c);
        auto next = credentialsForChallenge(a, r);
        // Retrying is pointless when neither the credentials nor the realm would change. A 404
        // without credentials or realm therefore goes straight back to the caller, as does a
        // second refusal of the same credentials for the same realm.
        if (next == a.authentication && (!r || r == a.authRealm)) return {std::move(c), partial};
        closeConn(*c);
        limitCheck();
        a.authentication = next;
        a.authRealm = r;
        a.redirectionCount += 1;
        continue;
      }
      return {std::move(c), partial};
    } catch (...) {
      // limitCheck throws after closeConn, so close can run twice on one connection. A failure of
      // close is swallowed to let the original exception through.
      if (!internal::isFatal(std::current_exception())) {
        try {
          closeConn(*c);
        } catch (...) {
        }
      }
      throw;
    }
  }
}

void CacheUrl::closeConn(UrlConnection& connection) { connection.close(); }

std::optional<std::string> CacheUrl::realm(UrlConnection& connection) {
  HttpConnection* http = asHttp(connection);
  if (!http) return std::nullopt;
  auto h = http->headerField("WWW-Authenticate");
  if (!h) return std::nullopt;
  return BasicRealm::unapply(*h);
}

std::optional<std::int32_t> CacheUrl::responseCode(UrlConnection& connection) {
  HttpConnection* http = asHttp(connection);
  if (!http) return std::nullopt;
  return http->responseCode();
}

bool CacheUrl::is4xx(UrlConnection& connection) {
  auto code = responseCode(connection);
  return code && *code / 100 == 4;
}

// Extracts the realm of a Basic challenge, the scheme matched in any letter case. For Basic
// realm="abc", t is realm="abc", the "=" is found at k = 5, the closing quote at q = 10, and the 3
// characters from index 7 are returned.
std::optional<std::string> CacheUrl::BasicRealm::unapply(const std::string& header) {
  if (header.size() < 6 || zarn::base::asciiLower(header.substr(0, 5)) != "basic" ||
      header[5] != ' ')
    return std::nullopt;
  std::size_t start = 5;
  while (start < header.size() && header[start] == ' ') ++start;
  std::string t = header.substr(start);
  if (hasLineTerminator(t)) return std::nullopt;
  // Successive name="value" parameters, each followed by blanks and a comma or the end; a
  // name is a run of non-blank characters (as short as a match allows).
  const std::size_t n = t.size();
  std::size_t cur = 0;
  while (cur < n) {
    std::size_t j = cur;
    while (j < n && isJavaWhitespace(t[j])) ++j;
    if (j >= n) break;
    std::size_t e = j;
    while (e < n && !isJavaWhitespace(t[e])) ++e;
    bool found = false;
    // Starting at j + 1 demands a name of at least one character. The =" must lie inside the
    // non-blank run, while the value may hold blanks, since the closing quote is searched in all
    // of t.
    for (std::size_t k = j + 1; k + 1 < e; ++k) {
      if (t[k] != '=' || t[k + 1] != '"') continue;
      std::size_t q = t.find('"', k + 2);
      if (q == std::string::npos) break;
      std::size_t r = q + 1;
      while (r < n && isJavaWhitespace(t[r])) ++r;
      if (r == n || t[r] == ',') {
        if (zarn::base::asciiLower(t.substr(j, k - j)) == "realm")
          return t.substr(k + 2, q - k - 2);
        // Another parameter, such as charset="UTF-8", is stepped over together with its comma.
        cur = r == n ? n : r + 1;
        found = true;
        break;
      }
    }
    // A run that forms no parameter is skipped whole, which also guarantees progress.
    if (!found) cur = e;
  }
  return std::nullopt;
}

}  // namespace quarry::cache
