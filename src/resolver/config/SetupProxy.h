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
#include "resolver/config/Password.h"

namespace quarry::proxy {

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

struct SetupProxy {
  using EnvLookup = std::function<Opt(const std::string&)>;

  // The settings file's directory and the debug switch ("quarry.proxy-setup.debug").
  static std::string settingsFile(const EnvLookup& env);
  static bool debug();
  // Replaces the debug switch and where its lines go (standard error by default); tests only.
  static void overrideDebug(std::optional<bool> on,
                            std::function<void(const std::string&)> sink = {});

  // What the whole set-up (this one's settings file, then the configuration store's proxy)
  // reads besides the files' contents: the environment variables and system properties that
  // choose the files or decide which properties it sets, and the files themselves. A run whose
  // variables, properties and files are all as before sets the same properties (the passwords
  // given already are none of these: they decide nothing).
  struct Inputs {
    std::vector<std::string> environment;
    std::vector<std::string> properties;
    std::vector<std::string> files;
  };
  static Inputs inputs();
  // The properties the set-up set (setProperty, setupTunnelingProp) since the last call, with
  // the values they were given.
  static std::map<std::string, std::string> takePropertiesSet();

  // setupProperties, then setupAuthenticator; whether an authenticator was installed.
  static bool setup();
  // Applies the settings file when it is a regular file.
  static void setupProperties();
  static void setupProperties(const EnvLookup& env);
  // Reads every entry first (a malformed file writes nothing), then applies each active one
  // that has a host, in document order.
  static void setupPropertiesFrom(const std::string& path);
  // The entries of a settings document.
  static std::vector<ProxyEntry> readProxies(std::string_view document);

  // "scheme://host:port": port 443 for https and 80 otherwise, the empty text as non-proxy
  // hosts. An absent or empty address does nothing; one without a host, or with neither a
  // scheme nor a port, fails before anything is written.
  static void setProxyProperties(const Opt& address, const Opt& user, const Opt& password);
  static void setProxyProperties(const Opt& protocol, const std::string& host, const Opt& port,
                                 const Opt& user, const Opt& password, const Opt& nonProxyHosts);
  // Sets the system property; the debug line shows passwords as "****".
  static void setProperty(const std::string& key, const std::string& value);
  static void setupTunnelingProp();

  static bool setupAuthenticator();
  static bool setupAuthenticator(Opt httpProtocol, Opt httpHost, Opt httpPort, Opt httpUser,
                                 Opt httpPassword, Opt httpsProtocol, Opt httpsHost, Opt httpsPort,
                                 Opt httpsUser, Opt httpsPassword);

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
