#pragma once
// Proxy set-up at start: the active proxies of the user's Maven settings file ("settings.xml"
// under QUARRY_MAVEN_HOME, MAVEN_HOME, quarry.maven.home, maven.home or ~/.m2, the first that is
// set) become the standard proxy system properties ("http.proxyHost", "http.proxyPort",
// "http.nonProxyHosts", "https.proxyHost", "https.proxyPort", the protocol, user and password
// properties), which the download engine reads, and an authenticator answers challenges of the
// configured proxy host and port. The settings file is read with external entities, external
// DTDs and every other outside fetch switched off.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/Exception.h"
#include "provision/protocol/ProxySetup.h"
#include "resolver/config/Password.h"
#include "resolver/config/dirs/ProjectDirectories.h"

namespace quarry::proxy {

using zarn::provision::nameOf;
using zarn::provision::ProxyProperty;

// A settings file that is not well-formed: the parser's reason, line and column.
class SettingsParseException : public zarn::base::Exception {
 public:
  using Exception::Exception;
  std::string_view typeName() const noexcept override { return "org.xml.sax.SAXParseException"; }
};

// One direct child of "proxies": the names of the children of "proxy" to their texts.
using ProxyEntry = std::map<std::string, std::string>;
using Opt = std::optional<std::string>;

struct PasswordAuthentication {
  std::string user;
  credentials::Password password;
  bool operator==(const PasswordAuthentication&) const = default;
};

// Answers a challenge of the configured HTTP or HTTPS proxy (protocol, host and port compared
// exactly) with its user and password.
class ProxyAuthenticator {
 public:
  ProxyAuthenticator(Opt httpProtocol, Opt httpHost, Opt httpPort, Opt httpUser, Opt httpPassword,
                     Opt httpsProtocol, Opt httpsHost, Opt httpsPort, Opt httpsUser,
                     Opt httpsPassword);
  std::optional<PasswordAuthentication> getPasswordAuthentication(const std::string& protocol,
                                                                  const std::string& host,
                                                                  std::int32_t port) const;

 private:
  struct Side {
    Opt protocol, host, port, user;
    std::optional<credentials::Password> password;
  };
  Side http_, https_;
};

// The process-wide authenticator the download engine asks.
struct Authenticator {
  static void setDefault(std::shared_ptr<const ProxyAuthenticator> authenticator);
  static std::shared_ptr<const ProxyAuthenticator> getDefault();
  static std::optional<PasswordAuthentication> requestPasswordAuthentication(
      const std::string& protocol, const std::string& host, std::int32_t port);
};

// What one proxy set-up read and what it set, noted as it happens in its report: every
// environment variable, every system property it read before it set that property itself (with
// the value given explicitly at that moment), every file (with its identity, taken before the
// read), and every property it set. A later set-up that finds all of these as noted sets the
// same properties. The set-up reads its settings through this alone.
class SetupReads {
 public:
  using EnvLookup = std::function<Opt(const std::string&)>;
  // Over the process's environment, or another one (tests).
  SetupReads();
  explicit SetupReads(EnvLookup env);

  Opt env(const std::string& name);
  Opt property(const std::string& name);
  std::string propertyOr(const std::string& name, const std::string& fallback);
  // Notes the file before it is read.
  void file(const std::string& path);
  // Sets the system property and notes it.
  void set(ProxyProperty property, const std::string& value);
  // Reads through this, for the computations that take their settings so (valid while this
  // lives).
  paths::dirs::Settings settings();

  const zarn::provision::ProxySetup& report() const { return report_; }

 private:
  EnvLookup lookup_;
  zarn::provision::ProxySetup report_;
};

struct SetupProxy {
  // The settings file's directory and the debug switch ("quarry.proxy-setup.debug").
  static std::string settingsFile(SetupReads& reads);
  static bool debug();
  static bool debug(SetupReads& reads);
  // Replaces the debug switch and where its lines go (standard error by default); tests only.
  static void overrideDebug(std::optional<bool> on,
                            std::function<void(const std::string&)> sink = {});

  // setupProperties, then setupAuthenticator; whether an authenticator was installed.
  static bool setup(SetupReads& reads);
  // Applies the settings file when it is a regular file.
  static void setupProperties(SetupReads& reads);
  // Reads every entry first (a malformed file writes nothing), then applies each active one
  // that has a host, in document order.
  static void setupPropertiesFrom(const std::string& path, SetupReads& reads);
  // The entries of a settings document.
  static std::vector<ProxyEntry> readProxies(std::string_view document);

  // "scheme://host:port": port 443 for https and 80 otherwise, the empty text as non-proxy
  // hosts. An absent or empty address does nothing; one without a host, or with neither a
  // scheme nor a port, fails before anything is written.
  static void setProxyProperties(const Opt& address, const Opt& user, const Opt& password,
                                 SetupReads& reads);
  static void setProxyProperties(const Opt& protocol, const std::string& host, const Opt& port,
                                 const Opt& user, const Opt& password, const Opt& nonProxyHosts,
                                 SetupReads& reads);
  // Sets the system property; the debug line shows passwords as "****".
  static void setProperty(ProxyProperty property, const std::string& value, SetupReads& reads);
  static void setupTunnelingProp(SetupReads& reads);

  // An authenticator for the proxy properties as they are, when a host of either scheme has a
  // user; whether one was installed.
  static bool setupAuthenticator(SetupReads& reads);

  // The event handler of one settings-file read.
  class Handler {
   public:
    void startDocument();
    void startElement(std::string_view name);
    void characters(std::string_view text);
    void endElement(std::string_view name);
    std::vector<ProxyEntry> getProxies() const { return entries_; }

   private:
    std::string key_, value_;
    std::vector<ProxyEntry> entries_;
    ProxyEntry current_;
    long settingsDepth_ = -1, proxiesDepth_ = -1, proxyDepth_ = -1;
  };
};

}  // namespace quarry::proxy
