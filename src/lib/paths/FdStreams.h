#pragma once
// Byte streams over file descriptors: files opened by the read operations and the parent's ends
// of a child's pipes. The descriptor is owned and closed by the stream.
#include <string>

#include "lib/paths/generators/Streams.h"

namespace dupra {

class FdInputStream : public ostrel::InputStream {
 public:
  // `what` names the stream in failures (a path, or a description).
  FdInputStream(int fd, std::string what);
  ~FdInputStream() override;
  FdInputStream(const FdInputStream&) = delete;
  FdInputStream& operator=(const FdInputStream&) = delete;

  long read(char* buf, std::size_t n) override;
  std::size_t available() override;
  void close() override;
  int fd() const noexcept { return fd_; }

 private:
  int fd_;
  std::string what_;
};

class FdOutputStream : public ostrel::OutputStream {
 public:
  FdOutputStream(int fd, std::string what);
  ~FdOutputStream() override;
  FdOutputStream(const FdOutputStream&) = delete;
  FdOutputStream& operator=(const FdOutputStream&) = delete;

  void write(const char* buf, std::size_t n) override;
  using ostrel::OutputStream::write;
  void close() override;
  int fd() const noexcept { return fd_; }

 private:
  int fd_;
  std::string what_;
};

// A stream of a child's standard stream that is not a pipe: nothing to read, nothing to write.
class NullInputStream : public ostrel::InputStream {
 public:
  long read(char*, std::size_t) override { return -1; }
};
class NullOutputStream : public ostrel::OutputStream {
 public:
  // Fails with "Stream closed".
  void write(const char* buf, std::size_t n) override;
  using ostrel::OutputStream::write;
};

}  // namespace dupra
