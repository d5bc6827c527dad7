/*
 * Opens a file on construction and serves its bytes through ostrel::InputStream, throwing failed
 * opens and reads as errors with the path.
 */
#pragma once
// A file read as an input stream through its descriptor (closed with the stream).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "lib/paths/Errors.h"
#include "lib/paths/generators/Streams.h"
#include "resolver/cache/CachePath.h"

namespace quarry::cache::detail {

class FdInput final : public ostrel::InputStream {
 public:
  explicit FdInput(const paths::File& p)
      : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)), path_(p.string()) {
    if (fd_ < 0) dupra::throwErrno(errno, path_);
  }
  ~FdInput() override { close(); }
  long read(char* buf, std::size_t n) override {
    while (true) {
      ssize_t r = ::read(fd_, buf, n);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) dupra::throwErrno(errno, path_);
      // ::read gives 0 at end of file, which callers of this stream see as -1.
      return r == 0 ? -1 : static_cast<long>(r);
    }
  }
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    // Lets the destructor run after an explicit close() without closing a reused descriptor
    // number.
    fd_ = -1;
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace quarry::cache::detail
