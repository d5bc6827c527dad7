/*
 * Turns an immutable description of a request into the record that the connection loop of CacheUrl
 * starts from. Each with-method copies the builder and changes one field, so calls can be chained
 * and a builder can be shared as a template. Control leaves through args(), which
 * connectionMaybePartial() hands to CacheUrl, while connection() adds the rule that the answer may
 * not continue a partial body. Equality, the hash and the printed form all work on the same set of
 * fields, so a new field has to be added to each of them and to args().
 */
#include "resolver/download/ConnectionBuilder.h"

#include <functional>

#include "lib/base/TextForms.h"
#include "lib/paths/Errors.h"
#include "resolver/util/Artifact.h"

namespace quarry::cache {

namespace {

// Order matters: mixing 5 into 1 gives 1 * 31 + 5 = 36, while mixing 1 into 5 gives 156. Unsigned
// arithmetic wraps on overflow, which is well defined.
void mix(std::size_t& h, std::size_t v) { h = h * 31 + v; }

template <class T>
std::string showPtr(const std::shared_ptr<const T>& p) {
  return p ? "Some(" + p->toString() + ")" : std::string("None");
}

}  // namespace

ConnectionBuilder::ConnectionBuilder(std::string url) : url_(std::move(url)) {}

// The method is const and works on a copy, so the builder it is called on keeps its value and the
// result must be used. The argument is taken by value and moved into the copy.
#define QUARRY_BUILDER_WITH(Name, field, Type)                    \
  ConnectionBuilder ConnectionBuilder::with##Name(Type v) const { \
    ConnectionBuilder c(*this);                                   \
    c.field = std::move(v);                                       \
    return c;                                                     \
  }
QUARRY_BUILDER_WITH(Authentication, authentication_, std::optional<core::Authentication>)
QUARRY_BUILDER_WITH(AlreadyDownloaded, alreadyDownloaded_, std::int64_t)
QUARRY_BUILDER_WITH(FollowHttpToHttpsRedirections, followHttpToHttps_, bool)
QUARRY_BUILDER_WITH(FollowHttpsToHttpRedirections, followHttpsToHttp_, bool)
QUARRY_BUILDER_WITH(AutoCredentials, autoCredentials_, std::vector<credentials::DirectCredentials>)
QUARRY_BUILDER_WITH(SslSocketFactoryOpt, ssl_, std::shared_ptr<const SslSocketFactory>)
QUARRY_BUILDER_WITH(HostnameVerifierOpt, verifier_, std::shared_ptr<const HostnameVerifier>)
QUARRY_BUILDER_WITH(Method, method_, std::string)
QUARRY_BUILDER_WITH(MaxRedirectionsOpt, maxRedirections_, std::optional<std::int32_t>)
QUARRY_BUILDER_WITH(ClassLoaders, classLoaders_, CacheUrl::ClassLoaders)
QUARRY_BUILDER_WITH(IfRangeOpt, ifRange_, std::optional<std::string>)
#undef QUARRY_BUILDER_WITH

CacheUrl::Args ConnectionBuilder::args() const {
  // Both URLs start out equal and the redirection count and realm start empty, because this record
  // describes an attempt that has followed no redirection and met no challenge yet.
  CacheUrl::Args a;
  a.initialUrl = url_;
  a.url0 = url_;
  a.authentication = authentication_;
  a.alreadyDownloaded = alreadyDownloaded_;
  a.followHttpToHttpsRedirections = followHttpToHttps_;
  a.followHttpsToHttpRedirections = followHttpsToHttp_;
  a.autoCredentials = autoCredentials_;
  a.sslSocketFactoryOpt = ssl_;
  a.hostnameVerifierOpt = verifier_;
  // No with-method sets the proxy, so a builder made from a URL passes on an empty value here.
  a.proxyOpt = proxy_;
  a.method = method_;
  a.authRealm = std::nullopt;
  a.redirectionCount = 0;
  a.maxRedirectionsOpt = maxRedirections_;
  a.classLoaders = classLoaders_;
  a.ifRangeOpt = ifRange_;
  return a;
}

std::pair<UrlConnectionPtr, bool> ConnectionBuilder::connectionMaybePartial() const {
  return CacheUrl::urlConnectionMaybePartial(args());
}

// The caller receives an open connection and has to close it with CacheUrl::closeConn.
UrlConnectionPtr ConnectionBuilder::connection() const {
  auto [c, partial] = connectionMaybePartial();
  if (partial) {
    // Closed before the throw, since the caller never gets a handle through which it could do so.
    CacheUrl::closeConn(*c);
    throw dupra::AssertionError("assertion failed");
  }
  // The explicit move is needed because c is a structured binding, which a return statement does
  // not move from by itself.
  return std::move(c);
}

bool ConnectionBuilder::operator==(const ConnectionBuilder& o) const {
  return url_ == o.url_ && authentication_ == o.authentication_ &&
         alreadyDownloaded_ == o.alreadyDownloaded_ && followHttpToHttps_ == o.followHttpToHttps_ &&
         followHttpsToHttp_ == o.followHttpsToHttp_ && autoCredentials_ == o.autoCredentials_ &&
         ssl_ == o.ssl_ && verifier_ == o.verifier_ && method_ == o.method_ &&
         maxRedirections_ == o.maxRedirections_ && proxy_ == o.proxy_ &&
         classLoaders_ == o.classLoaders_ && ifRange_ == o.ifRange_;
}

// Pointers are hashed by address, matching the pointer comparison in operator==. An absent
// optional contributes 0, which may collide with a present value; equality still tells the two
// apart.
std::size_t ConnectionBuilder::hashCode() const {
  std::size_t h = std::hash<std::string>()(url_);
  mix(h, authentication_ ? authentication_->hashCode() : 0);
  mix(h, std::hash<std::int64_t>()(alreadyDownloaded_));
  mix(h, followHttpToHttps_ ? 1231 : 1237);
  mix(h, followHttpsToHttp_ ? 1231 : 1237);
  for (const auto& c : autoCredentials_) mix(h, c.hashCode());
  mix(h, std::hash<const void*>()(ssl_.get()));
  mix(h, std::hash<const void*>()(verifier_.get()));
  mix(h, std::hash<std::string>()(method_));
  mix(h, maxRedirections_ ? std::hash<std::int32_t>()(*maxRedirections_) : 0);
  mix(h, proxy_ ? std::hash<std::string>()(*proxy_) : 0);
  for (const auto& l : classLoaders_) mix(h, std::hash<const void*>()(l.get()));
  mix(h, ifRange_ ? std::hash<std::string>()(*ifRange_) : 0);
  return h;
}

std::string ConnectionBuilder::toString() const {
  std::string out = "ConnectionBuilder(";
  // The user part of the URL is masked before it is printed, so this text is not a URL to connect
  // with.
  out += util::maskUserInfo(url_) + ", ";
  out +=
      (authentication_ ? "Some(" + authentication_->toString() + ")" : std::string("None")) + ", ";
  out += std::to_string(alreadyDownloaded_) + ", ";
  out += std::string(followHttpToHttps_ ? "true" : "false") + ", ";
  out += std::string(followHttpsToHttp_ ? "true" : "false") + ", ";
  std::string creds = "List(";
  for (std::size_t i = 0; i < autoCredentials_.size(); ++i)
    creds += (i ? ", " : "") + autoCredentials_[i].toString();
  out += creds + "), ";
  out += showPtr(ssl_) + ", ";
  out += showPtr(verifier_) + ", ";
  out += method_ + ", ";
  out +=
      (maxRedirections_ ? "Some(" + std::to_string(*maxRedirections_) + ")" : std::string("None")) +
      ", ";
  out += (proxy_ ? "Some(" + *proxy_ + ")" : std::string("None")) + ", ";
  std::string loaders = "List(";
  for (std::size_t i = 0; i < classLoaders_.size(); ++i)
    loaders += (i ? ", " : "") + classLoaders_[i]->toString();
  out += loaders + "), ";
  out += ifRange_ ? "Some(" + *ifRange_ + ")" : std::string("None");
  out += ")";
  return out;
}

}  // namespace quarry::cache
