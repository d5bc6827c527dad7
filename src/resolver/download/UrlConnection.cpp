/*
 * Picks the connection for a URL and implements the one that reads local files. A handler set on
 * the URL comes first, then the built-in protocols; anything else fails. A file connection touches
 * the disk only when a header, length, time or the body is first asked for: each of these goes
 * through connect(), whose results later calls reuse.
 */
#include "resolver/download/UrlConnection.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "lib/base/Utf.h"
#include "lib/paths/Errors.h"
#include "resolver/cache/CachePath.h"
#include "resolver/download/HttpConnection.h"
#include "resolver/util/Artifact.h"

namespace quarry::cache {

void HandlerRegistry::add(const std::string& className, Maker maker) {
  std::lock_guard lock(mutex_);
  makers_[className] = std::move(maker);
}

// Gives a copy of the maker, so the caller can run it after the lock is released, even if the
// entry is replaced meanwhile.
std::optional<HandlerRegistry::Maker> HandlerRegistry::find(const std::string& className) const {
  std::lock_guard lock(mutex_);
  auto it = makers_.find(className);
  if (it == makers_.end()) return std::nullopt;
  return it->second;
}

HandlerRegistry& HandlerRegistry::builtIn() {
  static HandlerRegistry r("HandlerRegistry(built-in)");
  return r;
}

UrlConnectionPtr Url::openConnection() const {
  if (handler) return handler->openConnection(text);
  std::string p = zarn::base::asciiLower(protocol);
  if (p == "http" || p == "https") return std::make_unique<HttpConnection>(text);
  if (p == "file") return std::make_unique<FileUrlConnection>(text);
  throw paths::MalformedUrl("unknown protocol: " + protocol);
}

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string FileUrlConnection::pathOf(const std::string& url) {
  std::size_t colon = url.find(':');
  std::string rest = colon == std::string::npos ? url : url.substr(colon + 1);
  // "file://host/path": an authority; only the empty one and localhost name this machine.
  if (rest.rfind("//", 0) == 0) {
    std::size_t slash = rest.find('/', 2);
    std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    if (!host.empty() && zarn::base::asciiLower(host) != "localhost")
      throw dupra::FileNotFoundException(util::maskUserInfo(url) + " (remote host)");
    rest = slash == std::string::npos ? "/" : rest.substr(slash);
  }
  // Cut before decoding, so that an escaped "%3F" or "%23" stays part of the file name.
  std::size_t end = rest.find_first_of("?#");
  if (end != std::string::npos) rest.resize(end);
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // A "%" without two hexadecimal digits after it is kept as it stands.
    if (rest[i] == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 &&
        hexValue(rest[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
      i += 2;
    } else {
      out += rest[i];
    }
  }
  return out;
}

FileUrlConnection::FileUrlConnection(std::string url) : url_(std::move(url)) {}

void FileUrlConnection::connect() {
  if (connected_) return;
  path_ = pathOf(url_);
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0)
    throw dupra::FileNotFoundException(path_ + " (" + std::strerror(errno) + ")");
  if (S_ISDIR(st.st_mode)) throw dupra::FileNotFoundException(path_ + " (Is a directory)");
  length_ = static_cast<std::int64_t>(st.st_size);
  modified_ = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  // Set last: after a failure the next call looks at the file again.
  connected_ = true;
}

std::optional<std::string> FileUrlConnection::headerField(std::string_view name) {
  connect();
  std::string n = zarn::base::asciiLower(name);
  if (n == "content-length") return std::to_string(length_);
  return std::nullopt;
}

std::int64_t FileUrlConnection::contentLengthLong() {
  connect();
  return length_;
}

std::int64_t FileUrlConnection::lastModified() {
  connect();
  return modified_;
}

internal::InputStream& FileUrlConnection::inputStream() {
  connect();
  // Opened once, so repeated calls go on reading from the same position.
  if (!in_) in_ = std::make_unique<internal::FileInputStream>(path_);
  return *in_;
}

// Ends the stream that inputStream() handed out by reference. The length and time stay known, and
// a later inputStream() opens the file anew from its start.
void FileUrlConnection::close() {
  if (in_) in_->close();
  in_.reset();
}

std::string FileUrlConnection::toString() const {
  return "FileURLConnection:" + util::maskUserInfo(url_);
}

}  // namespace quarry::cache
