/*
 * Reads and writes local files through raw descriptors, decodes gzip data, and drains streams into
 * a string or a consumer. The input streams share one convention: a positive count is data, -1 is
 * the end, and 0 answers a zero-length request. The draining loops stop only on -1, so a stream
 * must not report its end as 0. GzipInputStream pulls its compressed bytes from another stream,
 * which must outlive it.
 */
#include "resolver/download/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "lib/base/Exception.h"
#include "lib/base/FileIo.h"
#include "lib/paths/Errors.h"
#include "resolver/cache/CacheFileOpen.h"
#include "resolver/cache/CachePath.h"
#include "resolver/download/Errors.h"

namespace quarry::cache::internal {

FileInputStream::FileInputStream(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw dupra::FileNotFoundException(path + " (" + std::strerror(errno) + ")");
}

FileInputStream::~FileInputStream() { close(); }

std::int64_t FileInputStream::read(char* buf, std::size_t n) {
  if (fd_ < 0) throw zarn::base::IoException("Stream Closed");
  // ::read() also gives 0 for a zero-length request, which the code below would report as the end
  // of the file.
  if (n == 0) return 0;
  while (true) {
    ssize_t r = ::read(fd_, buf, n);
    if (r > 0) return r;
    if (r == 0) return -1;
    if (errno == EINTR) continue;
    throw zarn::base::IoException(std::string(std::strerror(errno)));
  }
}

void FileInputStream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

FileOutputStream::FileOutputStream(const std::string& path, bool append) : path_(path) {
  fd_ = openCacheFile(path.c_str(), append ? CacheOpen::Appended : CacheOpen::Replaced);
  if (fd_ >= 0) return;
  // A link where the file should be is no missing file: its message names the path.
  if (errno == ELOOP) dupra::throwErrno(errno, path);
  throw dupra::FileNotFoundException(path + " (" + std::strerror(errno) + ")");
}

FileOutputStream::~FileOutputStream() {
  if (fd_ >= 0) ::close(fd_);
}

void FileOutputStream::write(const char* buf, std::size_t n) {
  if (fd_ < 0) throw zarn::base::IoException("Stream Closed");
  // ::write() may take only part of the buffer: if 3,000 of 8,192 bytes go out, the next turn
  // sends the other 5,192.
  while (n > 0) {
    ssize_t w = ::write(fd_, buf, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw zarn::base::IoException(path_ + ": " + std::strerror(errno));
    }
    buf += w;
    n -= static_cast<std::size_t>(w);
  }
}

void FileOutputStream::setModifiedTime(std::int64_t millis) {
  if (fd_ < 0) throw zarn::base::IoException("Stream Closed");
  struct timespec times[2];
  paths::modificationTimes(millis, times);
  ::futimens(fd_, times);
}

void FileOutputStream::close() {
  if (fd_ < 0) return;
  int fd = fd_;
  // Forgotten before closing, so that after a failure neither a second close() nor the destructor
  // closes the same number again, which another thread may hold by then.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR)
    throw zarn::base::IoException(path_ + ": " + std::strerror(errno));
}

GzipInputStream::GzipInputStream(InputStream& in, std::size_t bufferSize)
    : in_(in), inBuf_(bufferSize > 0 ? bufferSize : 512, '\0') {
  // Adding 16 to the window bits makes zlib accept only the gzip wrapper and check its trailer.
  if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) throw zarn::base::IoException("zlib init failed");
  inited_ = true;
}

GzipInputStream::~GzipInputStream() {
  if (inited_) inflateEnd(&z_);
}

bool GzipInputStream::fill() {
  if (ended_) return false;
  std::int64_t n = in_.read(inBuf_.data(), inBuf_.size());
  if (n < 0) {
    ended_ = true;
    return false;
  }
  z_.next_in = reinterpret_cast<Bytef*>(inBuf_.data());
  z_.avail_in = static_cast<uInt>(n);
  return true;
}

// Loops until at least one decoded byte is there, since a turn may consume nothing but a header or
// a trailer.
std::int64_t GzipInputStream::read(char* buf, std::size_t n) {
  if (!inited_) throw zarn::base::IoException("Stream closed");
  if (n == 0) return 0;
  while (!finished_) {
    if (z_.avail_in == 0) {
      if (!fill()) {
        // The end of input is clean only after a complete member. An input with no bytes at all
        // never completed one, so it fails too.
        if (memberDone_) {
          finished_ = true;
          break;
        }
        throw EofException("Unexpected end of ZLIB input stream");
      }
      if (z_.avail_in == 0) continue;
    }
    if (memberDone_) {
      // More bytes after a complete member: another member, or trailing bytes that are not
      // gzip data, which end the stream as the platform's reader does.
      if (z_.next_in[0] != 0x1f) {
        finished_ = true;
        break;
      }
      // The reset keeps next_in and avail_in, so the next member starts at the byte just examined.
      inflateReset(&z_);
      memberDone_ = false;
    }
    z_.next_out = reinterpret_cast<Bytef*>(buf);
    // avail_out is 32 bits wide: without the cap a request of 4 GiB would become 0 and inflate()
    // could produce nothing.
    z_.avail_out = static_cast<uInt>(n > (1u << 30) ? (1u << 30) : n);
    uInt before = z_.avail_out;
    int rc = inflate(&z_, Z_NO_FLUSH);
    std::size_t produced = before - z_.avail_out;
    if (rc == Z_STREAM_END) {
      memberDone_ = true;
    } else if (rc == Z_DATA_ERROR) {
      bool header = z_.msg && std::strcmp(z_.msg, "incorrect header check") == 0;
      throw ZipException(header ? "Not in GZIP format"
                                : std::string(z_.msg ? z_.msg : "invalid gzip data"));
    } else if (rc == Z_MEM_ERROR) {
      throw std::bad_alloc();
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      throw ZipException(std::string(z_.msg ? z_.msg : "invalid gzip data"));
    }
    // Z_BUF_ERROR arrives here too: it only means that no progress was possible with the bytes at
    // hand, so the loop fetches more.
    if (produced > 0) return static_cast<std::int64_t>(produced);
  }
  return -1;
}

void GzipInputStream::close() {
  // Frees the decoder state but leaves the wrapped stream open. Clearing inited_ keeps the
  // destructor from freeing twice and makes later reads fail.
  if (inited_) inflateEnd(&z_);
  inited_ = false;
}

void UpdateDigest::apply(const char* buf, std::size_t length) {
  if (EVP_DigestUpdate(digest_, buf, length) != 1)
    throw zarn::base::IllegalState("digest update failed");
}

std::string FileUtil::readFully(const std::function<std::unique_ptr<InputStream>()>& open) {
  std::unique_ptr<InputStream> in = open();
  std::string out;
  try {
    out = readFullyUnsafe(*in);
  } catch (...) {
    // A failure of close() is dropped here so that the caller sees why the reading failed; after a
    // complete read it does reach the caller.
    try {
      in->close();
    } catch (...) {
    }
    throw;
  }
  in->close();
  return out;
}

std::string FileUtil::readFullyUnsafe(InputStream& stream) {
  std::string out;
  char buf[16384];
  while (true) {
    std::int64_t n = stream.read(buf, sizeof buf);
    if (n < 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void FileUtil::withContent(InputStream& stream, WithContent& consumer, std::int64_t bufferSize) {
  // A zero-size buffer would read nothing for ever.
  if (bufferSize <= 0) throw zarn::base::IllegalArgument(std::to_string(bufferSize));
  const auto size = static_cast<std::size_t>(bufferSize);
  auto buf = std::make_unique_for_overwrite<char[]>(size);  // no zeroing of a large buffer
  while (true) {
    std::int64_t n = stream.read(buf.get(), size);
    if (n < 0) break;
    // The next read overwrites the buffer, so a consumer that needs the bytes later must copy
    // them.
    consumer.apply(buf.get(), static_cast<std::size_t>(n));
  }
}

}  // namespace quarry::cache::internal
