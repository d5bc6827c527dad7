/*
 * Makes the proxies of a settings.xml file take effect in the process. SetupProxy::setup finds the
 * file, has expat drive a Handler that collects each proxy element as a map, and writes the active
 * entries out as system properties. It then reads the proxy properties back and installs a default
 * ProxyAuthenticator when a host and a user are known, so the two steps must run in that order.
 * Every input and output passes through a SetupReads, whose report tells what the result depended
 * on. The debug settings and the default authenticator are process-wide, each behind its own
 * mutex.
 */
#include "resolver/config/SetupProxy.h"

#include <expat.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <utility>

#include "lib/base/FileIo.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/Utf.h"
#include "lib/paths/Files.h"
#include "resolver/config/Credentials.h"
#include "resolver/config/QuarryPaths.h"

namespace quarry::proxy {

namespace {

using zarn::base::SystemProperties;

struct DebugState {
  std::mutex lock;
  std::optional<bool> override;
  std::function<void(const std::string&)> sink;
};
// Allocated once and never destroyed, so debug lines can still be written while other static
// objects are being torn down.
DebugState& debugState() {
  static auto* s = new DebugState();
  return *s;
}

void debugLine(const std::string& line) {
  std::function<void(const std::string&)> sink;
  {
    // The sink is copied under the lock and called outside it; a sink that asks for debug() would
    // otherwise lock the same mutex twice.
    std::lock_guard guard(debugState().lock);
    sink = debugState().sink;
  }
  if (sink)
    sink(line);
  else
    std::fprintf(stderr, "%s\n", line.c_str());
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string readFile(const std::string& path) {
  return dupra::read.bytes(dupra::Path(path, dupra::Path(std::filesystem::current_path())));
}

// The address as it may appear in a message: user information never does.
std::string masked(const std::string& address) {
  std::size_t at = address.rfind('@');
  if (at == std::string::npos) return address;
  std::size_t start = address.find("//");
  // Without a "//" before the "@", everything from the start is masked: "u:p@host" becomes
  // "****@host".
  start = start == std::string::npos || start > at ? 0 : start + 2;
  return address.substr(0, start) + "****" + address.substr(at);
}

// The expat callbacks of one read; the handler never throws (apart from memory exhaustion,
// which ends the process anyway), so no exception crosses the C parser.
void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**) {
  static_cast<SetupProxy::Handler*>(data)->startElement(name);
}
void XMLCALL onEnd(void* data, const XML_Char* name) {
  static_cast<SetupProxy::Handler*>(data)->endElement(name);
}
// The text is not null-terminated, so the length has to go along with the pointer.
void XMLCALL onText(void* data, const XML_Char* s, int len) {
  static_cast<SetupProxy::Handler*>(data)->characters(
      std::string_view(s, static_cast<std::size_t>(len)));
}

}  // namespace

// The http and https values are ten arguments of one type; a swapped pair would still compile, so
// callers must keep the order.
ProxyAuthenticator::ProxyAuthenticator(Opt httpProtocol, Opt httpHost, Opt httpPort, Opt httpUser,
                                       Opt httpPassword, Opt httpsProtocol, Opt httpsHost,
                                       Opt httpsPort, Opt httpsUser, Opt httpsPassword) {
  auto pw = [](const Opt& p) {
    return p ? std::optional<credentials::Password>(credentials::Password(*p)) : std::nullopt;
  };
  http_ = {std::move(httpProtocol), std::move(httpHost), std::move(httpPort), std::move(httpUser),
           pw(httpPassword)};
  https_ = {std::move(httpsProtocol), std::move(httpsHost), std::move(httpsPort),
            std::move(httpsUser), pw(httpsPassword)};
}

// Answers for the first side, http before https, whose protocol, host and port all equal the
// request and which has a user. An absent host never matches. Ports are compared as text, so a
// configured "08080" does not match 8080. A missing password is answered as an empty one.
std::optional<PasswordAuthentication> ProxyAuthenticator::getPasswordAuthentication(
    const std::string& protocol, const std::string& host, std::int32_t port) const {
  if (SetupProxy::debug()) {
    debugLine("quarry-proxy, Authenticator.getPasswordAuthentication:");
    debugLine("  protocol=" + protocol);
    debugLine("  host=" + host);
    debugLine("  port=" + std::to_string(port));
  }
  std::string portText = std::to_string(port);
  for (const Side* s : {&http_, &https_})
    if (s->protocol == protocol && s->user && s->host == host && s->port == portText)
      return PasswordAuthentication{*s->user, s->password.value_or(credentials::Password(""))};
  return std::nullopt;
}

namespace {
std::mutex& authLock() {
  static auto* m = new std::mutex();
  return *m;
}
std::shared_ptr<const ProxyAuthenticator>& authSlot() {
  static auto* a = new std::shared_ptr<const ProxyAuthenticator>();
  return *a;
}
}  // namespace

void Authenticator::setDefault(std::shared_ptr<const ProxyAuthenticator> a) {
  std::lock_guard guard(authLock());
  authSlot() = std::move(a);
}

// Returns a shared owner, so an authenticator that is in use outlives its replacement by
// setDefault.
std::shared_ptr<const ProxyAuthenticator> Authenticator::getDefault() {
  std::lock_guard guard(authLock());
  return authSlot();
}

std::optional<PasswordAuthentication> Authenticator::requestPasswordAuthentication(
    const std::string& protocol, const std::string& host, std::int32_t port) {
  // The lock is already released when the authenticator is asked, so a slow debug sink does not
  // hold up other threads.
  auto a = getDefault();
  if (!a) return std::nullopt;
  return a->getPasswordAuthentication(protocol, host, port);
}

// An override is looked up on each call, but the property is read once per process; changing it
// later has no effect here. The overload taking SetupReads reads it each time and records it.
bool SetupProxy::debug() {
  {
    std::lock_guard guard(debugState().lock);
    if (debugState().override) return *debugState().override;
  }
  static const bool on = [] {
    auto v = SystemProperties::get("quarry.proxy-setup.debug");
    return v && zarn::base::asciiLower(*v) == "true";
  }();
  return on;
}

bool SetupProxy::debug(SetupReads& reads) {
  {
    std::lock_guard guard(debugState().lock);
    if (debugState().override) return *debugState().override;
  }
  auto v = reads.property("quarry.proxy-setup.debug");
  return v && zarn::base::asciiLower(*v) == "true";
}

// An absent value gives the decision back to the property, and an empty sink sends the lines to
// standard error again.
void SetupProxy::overrideDebug(std::optional<bool> on,
                               std::function<void(const std::string&)> sink) {
  std::lock_guard guard(debugState().lock);
  debugState().override = on;
  debugState().sink = std::move(sink);
}

SetupReads::SetupReads() : SetupReads([](const std::string& n) { return zarn::base::getEnv(n); }) {}

SetupReads::SetupReads(EnvLookup env) : lookup_(std::move(env)) {}

Opt SetupReads::env(const std::string& name) {
  Opt value = lookup_(name);
  // try_emplace keeps the first value seen, so the report shows what the set-up started from even
  // if the variable is read again.
  report_.environment.try_emplace(name, value);
  return value;
}

Opt SetupReads::property(const std::string& name) {
  // What the set-up set itself is its output, not an input.
  if (!report_.derived.contains(name))
    report_.properties.try_emplace(name, SystemProperties::explicitValue(name));
  return SystemProperties::get(name);
}

std::string SetupReads::propertyOr(const std::string& name, const std::string& fallback) {
  return property(name).value_or(fallback);
}

void SetupReads::file(const std::string& path) {
  // The identity before the first read counts.
  if (!report_.files.contains(path)) report_.files.emplace(path, zarn::base::fileIdentity(path));
}

void SetupReads::set(ProxyProperty property, const std::string& value) {
  std::string name(nameOf(property));
  SystemProperties::set(name, value);
  // Here the last value wins, the reverse of the inputs, because the report must show what the
  // set-up left behind.
  report_.derived.insert_or_assign(std::move(name), value);
}

paths::dirs::Settings SetupReads::settings() {
  // Both functions hold a pointer to this object, so the returned settings must not outlive it.
  return {[this](const std::string& n) { return env(n); },
          [this](const std::string& n) { return property(n); }};
}

std::string SetupProxy::settingsFile(SetupReads& reads) {
  // The search stops at the first value present, so only the names really consulted enter the
  // report. With none set and user.home at "/home/u", the result is "/home/u/.m2/settings.xml".
  std::optional<std::string> dir = reads.env("QUARRY_MAVEN_HOME");
  if (!dir) dir = reads.env("MAVEN_HOME");
  if (!dir) dir = reads.property("quarry.maven.home");
  if (!dir) dir = reads.property("maven.home");
  if (!dir) dir = reads.propertyOr("user.home", "") + "/.m2";
  return *dir + "/settings.xml";
}

bool SetupProxy::setup(SetupReads& reads) {
  // The properties come first because the authenticator is built from what they hold afterwards.
  setupProperties(reads);
  return setupAuthenticator(reads);
}

void SetupProxy::setupProperties(SetupReads& reads) {
  std::string file = settingsFile(reads);
  // Noted before the look, so that a file that appears after it shows next time.
  reads.file(file);
  bool dbg = debug(reads);
  // A missing file is no error: the properties stay as they are, and setup still goes on to the
  // authenticator.
  if (isRegularFile(file)) {
    if (dbg) debugLine("quarry-proxy, found " + file);
    setupPropertiesFrom(file, reads);
  } else if (dbg) {
    debugLine("quarry-proxy, not found:" + file);
  }
}

std::vector<ProxyEntry> SetupProxy::readProxies(std::string_view document) {
  Handler handler;
  handler.startDocument();
  // No namespace handling is asked for, so element names arrive as written and a default xmlns on
  // the root does not disturb the matching.
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) throw std::bad_alloc();
  // Frees the parser on each way out, including the exception below, whose message is built from
  // the parser before the unwinding reaches this guard.
  struct Free {
    XML_Parser p;
    ~Free() { XML_ParserFree(p); }
  } free{parser};
  // No external DTD subset and no external parameter entity is ever read, and with no handler
  // for external general entities their references are skipped: nothing outside the document
  // is fetched. Entity expansion stays under expat's amplification limits.
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetUserData(parser, &handler);
  XML_SetElementHandler(parser, onStart, onEnd);
  XML_SetCharacterDataHandler(parser, onText);
  std::size_t pos = 0;
  XML_Status status = XML_STATUS_OK;
  // XML_Parse takes an int length, so a large document goes in pieces, and only the last is marked
  // final. The body runs at least once, so an empty document also reaches expat and is reported as
  // an error.
  do {
    std::size_t len = std::min<std::size_t>(document.size() - pos, INT_MAX / 2);
    bool last = pos + len == document.size();
    status = XML_Parse(parser, document.data() + pos, static_cast<int>(len), last);
    pos += len;
  } while (status == XML_STATUS_OK && pos < document.size());
  // Expat counts lines from 1 but columns from 0, hence the one added to the column.
  if (status != XML_STATUS_OK)
    throw SettingsParseException(std::string(XML_ErrorString(XML_GetErrorCode(parser))) +
                                 " at line " + std::to_string(XML_GetCurrentLineNumber(parser)) +
                                 ", column " +
                                 std::to_string(XML_GetCurrentColumnNumber(parser) + 1));
  return handler.getProxies();
}

void SetupProxy::setupPropertiesFrom(const std::string& path, SetupReads& reads) {
  // Callers may come here directly, so the file is noted again; a file already noted keeps its
  // first identity.
  reads.file(path);
  std::vector<ProxyEntry> entries;
  try {
    // The whole document is parsed before any property is set, so malformed XML leaves the proxy
    // properties untouched.
    entries = readProxies(readFile(path));
  } catch (const SettingsParseException& e) {
    throw SettingsParseException(path + ": " + e.message());
  }
  // Entries apply in document order, so when two active ones set the same field the later value
  // stays.
  for (const ProxyEntry& entry : entries) {
    auto get = [&entry](const char* k) -> Opt {
      auto it = entry.find(k);
      if (it == entry.end()) return std::nullopt;
      return it->second;
    };
    Opt active = get("active");
    // An entry without an "active" element counts as active. Otherwise the text must be "true" in
    // any letter case; it is not trimmed.
    bool isActive = !active || zarn::base::asciiLower(*active) == "true";
    if (debug(reads)) {
      debugLine("quarry-proxy, in map:");
      for (const auto& [k, v] : entry) debugLine("  " + k + "=" + (k == "password" ? "****" : v));
    }
    Opt host = get("host");
    if (isActive && host)
      setProxyProperties(get("protocol"), *host, get("port"), get("username"), get("password"),
                         get("nonProxyHosts"), reads);
  }
}

void SetupProxy::setProxyProperties(const Opt& address, const Opt& user, const Opt& password,
                                    SetupReads& reads) {
  if (!address || address->empty()) return;
  credentials::UriParts uri = credentials::UriParts::parse(*address);
  if (!uri.host || (!uri.scheme && !uri.port))
    throw zarn::base::IllegalArgument("Invalid proxy address: " + masked(*address));
  // An explicit port wins; without one, "https" means 443 and other schemes mean 80.
  std::int32_t port = uri.port ? *uri.port : (uri.scheme == "https" ? 443 : 80);
  setProxyProperties(uri.scheme, *uri.host, std::to_string(port), user, password, std::string(),
                     reads);
}

// Gives the http and https sides the same proxy. An absent port, user, password or host exception
// list leaves the existing property alone, while an absent protocol is written as "https".
void SetupProxy::setProxyProperties(const Opt& protocol, const std::string& host, const Opt& port,
                                    const Opt& user, const Opt& password, const Opt& nonProxyHosts,
                                    SetupReads& reads) {
  using P = ProxyProperty;
  setupTunnelingProp(reads);
  std::string proto = protocol.value_or("https");
  setProperty(P::HttpProtocol, proto, reads);
  setProperty(P::HttpsProtocol, proto, reads);
  setProperty(P::HttpHost, host, reads);
  setProperty(P::HttpsHost, host, reads);
  if (port) {
    setProperty(P::HttpPort, *port, reads);
    setProperty(P::HttpsPort, *port, reads);
  }
  if (user) {
    setProperty(P::HttpUser, *user, reads);
    setProperty(P::HttpsUser, *user, reads);
  }
  if (password) {
    setProperty(P::HttpPassword, *password, reads);
    setProperty(P::HttpsPassword, *password, reads);
  }
  if (nonProxyHosts) setProperty(P::NonProxyHosts, *nonProxyHosts, reads);
}

void SetupProxy::setProperty(ProxyProperty property, const std::string& value, SetupReads& reads) {
  if (debug(reads)) {
    // Only the debug line hides the password; the property itself gets the real value.
    bool secret =
        property == ProxyProperty::HttpPassword || property == ProxyProperty::HttpsPassword;
    debugLine("quarry-proxy: setProperty(" + std::string(nameOf(property)) + ", " +
              (secret ? "****" : value) + ")");
  }
  reads.set(property, value);
}

void SetupProxy::setupTunnelingProp(SetupReads& reads) {
  // A value that is already there is kept, so an explicit choice survives and repeated calls do no
  // harm.
  if (!reads.property(std::string(nameOf(ProxyProperty::TunnelingDisabledSchemes))))
    reads.set(ProxyProperty::TunnelingDisabledSchemes, "");
}

bool SetupProxy::setupAuthenticator(SetupReads& reads) {
  auto g = [&reads](const char* k) { return reads.property(k); };
  // Protocol and port fall back to the usual defaults, while host, user and password stay absent
  // when unset, which the test below relies on.
  auto gd = [&reads](const char* k, const char* d) -> Opt { return reads.propertyOr(k, d); };
  Opt httpProtocol = gd("http.proxyProtocol", "http"), httpHost = g("http.proxyHost"),
      httpPort = gd("http.proxyPort", "80"), httpUser = g("http.proxyUser"),
      httpPassword = g("http.proxyPassword");
  Opt httpsProtocol = gd("https.proxyProtocol", "https"), httpsHost = g("https.proxyHost"),
      httpsPort = gd("https.proxyPort", "443"), httpsUser = g("https.proxyUser"),
      httpsPassword = g("https.proxyPassword");
  // One side with both a host and a user is enough. Otherwise the result is false and an
  // authenticator installed earlier stays in place.
  if (!(httpHost && httpUser) && !(httpsHost && httpsUser)) return false;
  setupTunnelingProp(reads);
  Authenticator::setDefault(std::make_shared<const ProxyAuthenticator>(
      std::move(httpProtocol), std::move(httpHost), std::move(httpPort), std::move(httpUser),
      std::move(httpPassword), std::move(httpsProtocol), std::move(httpsHost), std::move(httpsPort),
      std::move(httpsUser), std::move(httpsPassword)));
  return true;
}

void SetupProxy::Handler::startDocument() {
  // Each counter is -1 outside its element, 0 directly inside it, and n when n further elements
  // are open within it.
  settingsDepth_ = proxiesDepth_ = proxyDepth_ = -1;
  key_.clear();
  value_.clear();
  entries_.clear();
  current_.clear();
}

// Tracks the nesting settings, proxies, proxy. After those three tags the depths are 2, 1 and 0; a
// "host" element inside makes them 3, 2 and 1 and becomes the current key. A "proxies" element
// deeper than directly under settings is not recognised, because settingsDepth_ is then no longer
// 0.
void SetupProxy::Handler::startElement(std::string_view name) {
  if (settingsDepth_ == -1) {
    if (name == "settings") settingsDepth_ = 0;
  } else if (settingsDepth_ == 0 && proxiesDepth_ == -1) {
    if (name == "proxies") proxiesDepth_ = 0;
    settingsDepth_ = 1;
  } else if (proxiesDepth_ == 0 && proxyDepth_ == -1) {
    if (name == "proxy") proxyDepth_ = 0;
    proxiesDepth_ = 1;
    ++settingsDepth_;
  } else {
    if (proxyDepth_ == 0) {
      key_ = std::string(name);
      value_.clear();
    }
    // Counters of elements that are not open stay at -1; the open ones go one level deeper.
    for (long* c : {&settingsDepth_, &proxiesDepth_, &proxyDepth_})
      if (*c != -1) ++*c;
  }
}

void SetupProxy::Handler::characters(std::string_view text) {
  // Expat may deliver one text in several calls, so the pieces are appended. Text of elements
  // nested inside a field is left out, since the depth is then 2 or more.
  if (proxyDepth_ == 1) value_.append(text);
}

void SetupProxy::Handler::endElement(std::string_view name) {
  // The depths still count the element being closed, so 1 here means a field of a proxy is ending.
  // These tests must come before the counters go down.
  if (proxyDepth_ == 1) {
    current_[key_] = value_;
    key_.clear();
    value_.clear();
  }
  // A direct child of proxies is ending. One that is not a proxy adds an empty entry, which
  // setupPropertiesFrom passes over because it has no host.
  if (proxiesDepth_ == 1) {
    entries_.push_back(current_);
    current_.clear();
  }
  // Undoes one level: 0 becomes -1 when the element itself ends, a larger depth drops by one, and
  // -1 stays. At the end of a proxy the depths 2, 1, 0 become 1, 0, -1, ready for the next one.
  auto close = [&name](long& counter, std::string_view element) {
    if (counter == 0 && name == element)
      counter = -1;
    else if (counter >= 1)
      --counter;
  };
  close(proxyDepth_, "proxy");
  close(proxiesDepth_, "proxies");
  close(settingsDepth_, "settings");
}

}  // namespace quarry::proxy
