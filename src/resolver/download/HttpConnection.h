#pragma once
// An HTTP(S) connection over libcurl that behaves as the engine's connections do: the request
// is prepared first (method, headers, TLS settings), goes out when the status or a header is
// first read, and the body is then pulled through a stream in the caller's rhythm (the transfer
// waits while the caller does not read, so memory stays bounded). Redirections are never
// followed here, no proxy or certificate setting is taken from the environment by the library
// (they come from Transport), and every transfer has a connect and a read time-out.
//
// Each thread drives its transfers through a multi handle of its own, which also keeps that
// thread's idle connections for reuse. A connection belongs to the thread that opened it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resolver/download/Transport.h"
#include "resolver/download/UrlConnection.h"

namespace quarry::cache {

class HttpConnection final : public UrlConnection {
 public:
  // user information in the URL is taken off: credentials go only as request headers.
  explicit HttpConnection(const std::string& url);
  ~HttpConnection() override;
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  const std::string& url() const override;
  bool isHttp() const override { return true; }
  bool isHttps() const;

  // Before connect().
  void setRequestMethod(const std::string& method);
  const std::string& requestMethod() const;
  // Replaces an earlier value under the same name (names compare without case). Names and
  // values with line breaks are refused.
  void setRequestProperty(const std::string& name, const std::string& value);
  std::optional<std::string> requestProperty(std::string_view name) const;
  // Kinds of Transport.h; other kinds are refused when the request goes out.
  void setSslSocketFactory(std::shared_ptr<const SslSocketFactory> factory);
  void setHostnameVerifier(std::shared_ptr<const HostnameVerifier> verifier);

  void connect() override;
  // The status of the response; -1 when the status line is not valid.
  int responseCode();
  std::optional<std::string> headerField(std::string_view name) override;
  // Every response header in the order received.
  const std::vector<std::pair<std::string, std::string>>& headerFields();
  std::int64_t contentLengthLong() override;
  std::int64_t lastModified() override;
  std::optional<std::string> contentEncoding() override;
  // The body. For a status of 400 or above it fails: the file-not-found failure (the URL) for
  // 404 and 410, else "Server returned HTTP response code: <n> for URL: <url>".
  internal::InputStream& inputStream() override;
  // The body of a status of 400 or above, else nothing.
  internal::InputStream* errorStream();
  void close() override;
  std::string toString() const override;

  // After the body was read to its end: the bytes received as sent (before any decoding), and
  // whether the connection ended before the body did (a shorter body than announced, or a
  // chunked body without its last chunk).
  std::int64_t bodyBytesReceived() const;
  bool bodyCutShort() const;
  // Whether the transfer has ended well and what is left of the body waits in memory, so that
  // reading it needs no network.
  bool bodyInMemory() const;
  // Receives the rest of the body into memory when it is at most limit bytes long (a length
  // the response announced); true when it is all there. Waits as reading would, and tells
  // progress the body bytes received so far after every read of the network that brought some.
  bool receiveBody(std::int64_t limit, const std::function<void(std::int64_t)>& progress);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarry::cache
