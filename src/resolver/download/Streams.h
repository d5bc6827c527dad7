#pragma once
// The byte streams of the download engine: response bodies, local files, the gzip decoder over
// a body, and the reading routines of the cache (whole streams into memory, or chunk by chunk
// into a consumer such as a message digest).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <zlib.h>

namespace quarry::cache::internal {

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Up to n bytes into buf: the count read (at least 1 when n is), or -1 at the end.
  virtual std::int64_t read(char* buf, std::size_t n) = 0;
  virtual void close() {}
};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual void write(const char* buf, std::size_t n) = 0;
  virtual void close() {}
};

// A local file, read from its start.
class FileInputStream final : public InputStream {
 public:
  // Fails with the file-not-found failure "<path> (<reason>)" when the file cannot be opened.
  explicit FileInputStream(const std::string& path);
  ~FileInputStream() override;
  std::int64_t read(char* buf, std::size_t n) override;
  void close() override;

 private:
  std::string path_;
  int fd_ = -1;
};

// A local file written from its start (a new file in place of whatever stood there) or
// appended to, opened as every file of the cache is (openCacheFile): a link planted at path by
// someone who shares the cache is never followed (appending to one fails).
class FileOutputStream final : public OutputStream {
 public:
  FileOutputStream(const std::string& path, bool append);
  ~FileOutputStream() override;
  void write(const char* buf, std::size_t n) override;
  // Sets the file's modification time (ms since the epoch) after the last write; a refusal is
  // not a failure (the time is a hint).
  void setModifiedTime(std::int64_t millis);
  // Fails when the data could not be written out.
  void close() override;

 private:
  std::string path_;
  int fd_ = -1;
};

// Decodes a gzip stream (one or more members) read from another stream. A stream that ends
// inside a member fails with "Unexpected end of ZLIB input stream"; bytes that are not gzip data
// fail with "Not in GZIP format".
class GzipInputStream final : public InputStream {
 public:
  GzipInputStream(InputStream& in, std::size_t bufferSize);
  ~GzipInputStream() override;
  std::int64_t read(char* buf, std::size_t n) override;
  void close() override;

 private:
  bool fill();

  InputStream& in_;
  std::string inBuf_;
  z_stream z_{};
  bool inited_ = false;
  bool ended_ = false;       // the input has no more bytes
  bool memberDone_ = false;  // the last member ended cleanly
  bool finished_ = false;
};

// A consumer of chunks: the buffer and the number of valid bytes at its start.
class WithContent {
 public:
  virtual ~WithContent() = default;
  virtual void apply(const char* buf, std::size_t length) = 0;
};

// Feeds every chunk into a message digest (owned by the caller).
class UpdateDigest final : public WithContent {
 public:
  explicit UpdateDigest(EVP_MD_CTX* digest) : digest_(digest) {}
  void apply(const char* buf, std::size_t length) override;

 private:
  EVP_MD_CTX* digest_;
};

struct FileUtil {
  // Opens a stream, reads it to its end and closes it, also when reading fails.
  static std::string readFully(const std::function<std::unique_ptr<InputStream>()>& open);
  // Reads to the end in reads of at most 16,384 bytes; does not close the stream.
  static std::string readFullyUnsafe(InputStream& stream);
  // Hands every read of at most bufferSize bytes to the consumer, reusing one buffer; does not
  // close the stream. A size below 1 fails before anything is read.
  static void withContent(InputStream& stream, WithContent& consumer, std::int64_t bufferSize);
};

}  // namespace quarry::cache::internal
