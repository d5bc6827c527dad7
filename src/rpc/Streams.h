#pragma once
// The two sides of a connection as the line transport sees them: a buffered line reader and a
// print stream with automatic flushing that records write failures instead of raising them.
// The fd-based implementations share one connection and close it once.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/paths/LineSplitter.h"

namespace zarn::rpc {

// A file descriptor closed once, by whichever side closes first.
class SharedFd {
 public:
  explicit SharedFd(int fd) : fd_(fd) {}
  ~SharedFd();
  SharedFd(const SharedFd&) = delete;
  SharedFd& operator=(const SharedFd&) = delete;
  int fd() const;
  bool isSocket() const { return socket_; }
  void markSocket() { socket_ = true; }
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  int fd_;
  bool socket_ = false;
};

class LineReader {
 public:
  virtual ~LineReader() = default;
  // The next line without its end ("\n", "\r" or "\r\n"); absent at the end of the stream.
  // A read failure (a reset connection) throws an IoException.
  virtual std::optional<std::string> readLine() = 0;
  virtual void close() = 0;
};

class PrintStream {
 public:
  virtual ~PrintStream() = default;
  virtual void print(std::string_view text) = 0;
  virtual void flush() = 0;
  virtual void close() = 0;
  // True once a write has failed; failures are never thrown.
  virtual bool checkError() const = 0;
};

// Reads lines from a descriptor through an 8192-byte buffer.
class FdLineReader : public LineReader {
 public:
  explicit FdLineReader(std::shared_ptr<SharedFd> fd, size_t bufferSize = 8192);
  std::optional<std::string> readLine() override;
  void close() override { in_.fd->close(); }

 private:
  // The descriptor as the splitter reads it: the end of the stream is final, a failed read throws.
  struct Input : ostrel::InputStream {
    explicit Input(std::shared_ptr<SharedFd> f) : fd(std::move(f)) {}
    long read(char* b, std::size_t n) override;
    std::shared_ptr<SharedFd> fd;
    bool eof = false;
  };
  Input in_;
  dupra::LineSplitter lines_;
};

// Writes text to a descriptor; with autoFlush every print is written out at once. Sockets are
// written without raising SIGPIPE.
class FdPrintStream : public PrintStream {
 public:
  FdPrintStream(std::shared_ptr<SharedFd> fd, bool autoFlush);
  ~FdPrintStream() override;
  void print(std::string_view text) override;
  void flush() override;
  void close() override;
  bool checkError() const override { return error_; }

 private:
  void writeOut(std::string_view data);
  std::shared_ptr<SharedFd> fd_;
  bool autoFlush_;
  std::string pending_;
  bool error_ = false;
};

}  // namespace zarn::rpc
