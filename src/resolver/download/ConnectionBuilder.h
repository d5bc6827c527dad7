#pragma once
// The request description that the download engine fills before it opens a URL; it becomes
// the request record of CacheUrl and runs its connection loop.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "resolver/download/CacheUrl.h"

namespace quarry::cache {

class ConnectionBuilder {
 public:
  // The URL with every default: GET, no credentials, no range, no scheme-changing
  // redirections, at most 20 redirections.
  explicit ConnectionBuilder(std::string url);
  static ConnectionBuilder apply(std::string url) { return ConnectionBuilder(std::move(url)); }

  const std::string& url() const { return url_; }
  const std::optional<core::Authentication>& authentication() const { return authentication_; }
  std::int64_t alreadyDownloaded() const { return alreadyDownloaded_; }
  bool followHttpToHttpsRedirections() const { return followHttpToHttps_; }
  bool followHttpsToHttpRedirections() const { return followHttpsToHttp_; }
  const std::vector<credentials::DirectCredentials>& autoCredentials() const {
    return autoCredentials_;
  }
  const std::shared_ptr<const SslSocketFactory>& sslSocketFactoryOpt() const { return ssl_; }
  const std::shared_ptr<const HostnameVerifier>& hostnameVerifierOpt() const { return verifier_; }
  const std::string& method() const { return method_; }
  const std::optional<std::int32_t>& maxRedirectionsOpt() const { return maxRedirections_; }
  const std::optional<std::string>& proxy() const { return proxy_; }
  const CacheUrl::ClassLoaders& classLoaders() const { return classLoaders_; }
  // The validator that a range request must hold to (the bytes kept came from that version).
  const std::optional<std::string>& ifRangeOpt() const { return ifRange_; }

  ConnectionBuilder withAuthentication(std::optional<core::Authentication> v) const;
  ConnectionBuilder withAlreadyDownloaded(std::int64_t v) const;
  ConnectionBuilder withFollowHttpToHttpsRedirections(bool v) const;
  ConnectionBuilder withFollowHttpsToHttpRedirections(bool v) const;
  ConnectionBuilder withAutoCredentials(std::vector<credentials::DirectCredentials> v) const;
  ConnectionBuilder withSslSocketFactoryOpt(std::shared_ptr<const SslSocketFactory> v) const;
  ConnectionBuilder withHostnameVerifierOpt(std::shared_ptr<const HostnameVerifier> v) const;
  ConnectionBuilder withMethod(std::string v) const;
  ConnectionBuilder withMaxRedirectionsOpt(std::optional<std::int32_t> v) const;
  ConnectionBuilder withClassLoaders(CacheUrl::ClassLoaders v) const;
  ConnectionBuilder withIfRangeOpt(std::optional<std::string> v) const;

  // The request record of the first attempt.
  CacheUrl::Args args() const;
  // The open connection and whether its body continues the bytes already held.
  std::pair<UrlConnectionPtr, bool> connectionMaybePartial() const;
  // For requests without a range; "assertion failed" when the answer continued one.
  UrlConnectionPtr connection() const;

  bool operator==(const ConnectionBuilder& o) const;
  std::size_t hashCode() const;
  // "ConnectionBuilder(" + the fields in order + ")"; credentials print masked.
  std::string toString() const;

 private:
  std::string url_;
  std::optional<core::Authentication> authentication_;
  std::int64_t alreadyDownloaded_ = 0;
  bool followHttpToHttps_ = false;
  bool followHttpsToHttp_ = false;
  std::vector<credentials::DirectCredentials> autoCredentials_;
  std::shared_ptr<const SslSocketFactory> ssl_;
  std::shared_ptr<const HostnameVerifier> verifier_;
  std::string method_ = "GET";
  std::optional<std::int32_t> maxRedirections_ = 20;
  std::optional<std::string> proxy_;
  CacheUrl::ClassLoaders classLoaders_;
  std::optional<std::string> ifRange_;
};

}  // namespace quarry::cache

template <>
struct std::hash<quarry::cache::ConnectionBuilder> {
  std::size_t operator()(const quarry::cache::ConnectionBuilder& b) const { return b.hashCode(); }
};
