#pragma once
// One connection per URL, as the download engine uses it: prepare the request, read the status
// and the response headers (the request goes out the first time one of them is read), then the
// body; close when done. HTTP(S) connections run over libcurl (HttpConnection.h); "file:" URLs
// read the local file. Protocols beyond these come from handler factories registered by name
// in a static registry, never from code loaded by a name taken from a URL.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "resolver/cache/DownloadEngine.h"
#include "resolver/download/Streams.h"

namespace quarry::cache {

class UrlConnection {
 public:
  virtual ~UrlConnection() = default;

  // The URL the connection is for (user information taken off).
  virtual const std::string& url() const = 0;
  virtual bool isHttp() const { return false; }

  // Sends the request and reads the response head, once.
  virtual void connect() = 0;
  // One response header, the last one of that name (names compare without case).
  virtual std::optional<std::string> headerField(std::string_view name) = 0;
  // The body's length as the response gives it; -1 when unknown.
  virtual std::int64_t contentLengthLong() = 0;
  // The modification time of the resource in ms since the epoch; 0 when unknown.
  virtual std::int64_t lastModified() = 0;
  virtual std::optional<std::string> contentEncoding() = 0;
  // The body. Owned by the connection; valid until close().
  virtual internal::InputStream& inputStream() = 0;
  // Releases everything; safe to call twice.
  virtual void close() = 0;
  // The connection's kind and URL, without secrets.
  virtual std::string toString() const = 0;
};

using UrlConnectionPtr = std::unique_ptr<UrlConnection>;

// Opens connections for the URLs of one protocol.
class UrlStreamHandler {
 public:
  virtual ~UrlStreamHandler() = default;
  virtual UrlConnectionPtr openConnection(const std::string& url) const = 0;
};

// Gives the handler of a protocol, or none.
class UrlStreamHandlerFactory {
 public:
  virtual ~UrlStreamHandlerFactory() = default;
  virtual std::shared_ptr<const UrlStreamHandler> createUrlStreamHandler(
      const std::string& protocol) const = 0;
};

// A place to look for protocol-handler factories: a table from a factory's class name
// ("quarry.cache.protocol.S3Handler") to a maker of the factory. A maker that gives nothing
// stands for a class that cannot be instantiated. Usable as one of the cache's class loaders.
class HandlerRegistry final : public ClassLoader {
 public:
  using Maker = std::function<std::shared_ptr<const UrlStreamHandlerFactory>()>;

  explicit HandlerRegistry(std::string name = "HandlerRegistry") : name_(std::move(name)) {}
  void add(const std::string& className, Maker maker);
  // The maker under that name, if any.
  std::optional<Maker> find(const std::string& className) const;
  std::string toString() const override { return name_; }

  // The registry looked in after the given ones (the code's own place); empty unless code
  // registers factories at start-up.
  static HandlerRegistry& builtIn();

 private:
  std::string name_;
  mutable std::mutex mutex_;
  std::map<std::string, Maker> makers_;
};

// A parsed URL and the handler that opens it (none: the built-in handler of its protocol).
struct Url {
  std::string text;
  std::string protocol;
  std::shared_ptr<const UrlStreamHandler> handler;

  UrlConnectionPtr openConnection() const;
};

// A "file:" URL: the local file (its length and modification time), read when the body is
// asked for. A missing file fails with the file-not-found failure.
class FileUrlConnection final : public UrlConnection {
 public:
  explicit FileUrlConnection(std::string url);
  const std::string& url() const override { return url_; }
  void connect() override;
  std::optional<std::string> headerField(std::string_view name) override;
  std::int64_t contentLengthLong() override;
  std::int64_t lastModified() override;
  std::optional<std::string> contentEncoding() override { return std::nullopt; }
  internal::InputStream& inputStream() override;
  void close() override;
  std::string toString() const override;

  // The local path of a "file:" URL (percent escapes decoded).
  static std::string pathOf(const std::string& url);

 private:
  std::string url_;
  std::string path_;
  bool connected_ = false;
  std::int64_t length_ = -1;
  std::int64_t modified_ = 0;
  std::unique_ptr<internal::FileInputStream> in_;
};

}  // namespace quarry::cache
