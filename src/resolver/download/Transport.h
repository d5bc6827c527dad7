#pragma once
// What every HTTP(S) transfer takes from outside its request: the TLS kinds a file cache can
// carry (a CA file that replaces the platform's trust store, a host-name verifier), the proxy
// of the standard proxy system properties, and the time-outs that make every transfer end.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "resolver/cache/DownloadEngine.h"
#include "resolver/config/Password.h"

namespace quarry::cache {

// Trusts the CA certificates of one PEM file instead of the platform's trust store.
class TlsSocketFactory final : public SslSocketFactory {
 public:
  explicit TlsSocketFactory(std::string caFile) : caFile_(std::move(caFile)) {}
  static std::shared_ptr<const TlsSocketFactory> withCaFile(std::string caFile) {
    return std::make_shared<const TlsSocketFactory>(std::move(caFile));
  }
  const std::string& caFile() const { return caFile_; }
  std::string toString() const override { return "TlsSocketFactory(" + caFile_ + ")"; }

 private:
  std::string caFile_;
};

// Accepts a server certificate whose names do not include the host asked for when the check
// says so; the certificate chain is verified as always. Connections it accepted are never
// reused for other requests.
class TlsHostnameVerifier final : public HostnameVerifier {
 public:
  // host asked for, DNS names and IP addresses of the certificate.
  using Check = std::function<bool(const std::string& host, const std::vector<std::string>& names)>;
  TlsHostnameVerifier(std::string name, Check check)
      : name_(std::move(name)), check_(std::move(check)) {}
  bool verify(const std::string& host, const std::vector<std::string>& names) const {
    return check_ && check_(host, names);
  }
  std::string toString() const override { return name_; }

 private:
  std::string name_;
  Check check_;
};

struct ProxyChoice {
  std::string url;  // "http://host:port"
  std::optional<std::string> user;
  std::optional<credentials::Password> password;
};

struct Transport {
  // The proxy for a request to host by scheme ("http" or "https"), from the system properties
  // "<scheme>.proxyHost", "<scheme>.proxyPort" (80 or 443 by default), "<scheme>.proxyUser",
  // "<scheme>.proxyPassword" and "http.nonProxyHosts" (hosts that go direct, "|"-separated, "*"
  // as a wildcard, no case; by default localhost and the loopback addresses). Nothing: direct.
  static std::optional<ProxyChoice> proxyFor(const std::string& scheme, const std::string& host);
  static bool isNonProxyHost(const std::string& patterns, const std::string& host);

  // "quarry.http.connect-timeout": the longest wait for a connection (TCP and TLS), 30 s by
  // default.
  static std::chrono::milliseconds connectTimeout();
  // "quarry.http.read-timeout": a transfer that waits this long for the server and receives
  // less than 1 KiB for each second of it (nothing, or a trickle) ends with a time-out, 60 s
  // by default (whole seconds, at least 1). The rate counts from the response's first byte: a
  // server may take up to this long before it.
  static std::chrono::seconds readTimeout();
  // "javax.net.ssl.trustStore": a PEM file of CA certificates that replaces the platform's
  // trust store for every connection without a TLS socket factory of its own.
  static std::optional<std::string> defaultCaFile();
};

}  // namespace quarry::cache
