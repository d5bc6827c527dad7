#pragma once
// Where a URL text becomes an open connection: the protocol handler, the request headers and
// credentials, byte-range resumption, the redirections that are followed, and the second
// request that answers an authentication challenge.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "resolver/cache/DownloadEngine.h"
#include "resolver/config/Credentials.h"
#include "resolver/core/Authentication.h"
#include "resolver/download/UrlConnection.h"

namespace quarry::cache {

struct CacheUrl {
  using ClassLoaders = std::vector<std::shared_ptr<const ClassLoader>>;

  // The state of one connection request; it changes only by copy between attempts.
  struct Args {
    std::string initialUrl;
    std::string url0;
    std::optional<core::Authentication> authentication;
    std::int64_t alreadyDownloaded = 0;
    bool followHttpToHttpsRedirections = false;
    bool followHttpsToHttpRedirections = false;
    std::vector<credentials::DirectCredentials> autoCredentials;
    std::shared_ptr<const SslSocketFactory> sslSocketFactoryOpt;
    std::shared_ptr<const HostnameVerifier> hostnameVerifierOpt;
    // Never set: the proxy comes from the proxy system properties (Transport).
    std::optional<std::string> proxyOpt;
    std::string method = "GET";
    std::optional<std::string> authRealm;
    std::int32_t redirectionCount = 0;
    std::optional<std::int32_t> maxRedirectionsOpt;
    ClassLoaders classLoaders;
    // The validator a range request must hold to ("If-Range"): the bytes kept locally came
    // from the version it names. A range is asked for only with one.
    std::optional<std::string> ifRangeOpt;

    bool operator==(const Args& o) const;
  };

  enum class RangeResult { NoRange, Continuation, StartOver };

  // The parsed URL, opened later through its handler. A text whose protocol has no handler
  // fails with the malformed-URL failure ("unknown protocol: s3", "no protocol: abc").
  static Url url(const std::string& text);
  static Url url(const std::string& text, const ClassLoaders& classLoaders);

  // The final connection, open (its status read when it is HTTP), and whether its body
  // continues the locally held bytes. The caller closes it with closeConn.
  static std::pair<UrlConnectionPtr, bool> urlConnectionMaybePartial(const Args& args);
  static void closeConn(UrlConnection& connection);
  // The realm of the answer's Basic challenge.
  static std::optional<std::string> realm(UrlConnection& connection);
  static std::optional<std::int32_t> responseCode(UrlConnection& connection);
  static bool is4xx(UrlConnection& connection);

  struct BasicRealm {
    // The realm of a "WWW-Authenticate" value: "Basic" (any case), blanks, then parameters of
    // the form name="value" separated by commas; the value of the first one named "realm".
    static std::optional<std::string> unapply(const std::string& header);
  };

  // Steps of the loop, for tests.
  // The handler of the text's protocol (the part before the first ":"): a registered factory
  // under "quarry.cache.protocol.<Protocol>Handler" in the given registries, then the
  // built-in one; the outcome, with or without a handler, is kept per protocol.
  static std::shared_ptr<const UrlStreamHandler> handlerFor(const std::string& text,
                                                            const ClassLoaders& classLoaders);
  static std::string handlerClassName(const std::string& protocol);
  static void initialize(UrlConnection& connection,
                         const std::optional<core::Authentication>& authentication,
                         const std::shared_ptr<const SslSocketFactory>& sslSocketFactory,
                         const std::shared_ptr<const HostnameVerifier>& hostnameVerifier,
                         const std::string& method);
  static RangeResult rangeResOpt(UrlConnection& connection, std::int64_t alreadyDownloaded,
                                 const std::optional<std::string>& ifRange);
  static std::optional<std::string> redirectTo(UrlConnection& connection);
  static std::optional<std::string> redirect(const std::string& url, UrlConnection& connection,
                                             bool followHttpToHttpsRedirections,
                                             bool followHttpsToHttpRedirections);
  // The credentials carried to the redirection target v of an attempt on url0: the attempt's
  // own when they may be passed on, go to the same host (or from https to https) and their
  // scheme rule allows v; else the first automatic entry for v; else none.
  static std::optional<core::Authentication> credentialsForRedirect(const Args& args,
                                                                    const std::string& v);
  // The credentials of the retry after a 4xx answer with realm r.
  static std::optional<core::Authentication> credentialsForChallenge(
      const Args& args, const std::optional<std::string>& r);
};

}  // namespace quarry::cache
