/*
 * Carries text over a file descriptor: FdLineReader splits the input into lines, and FdPrintStream
 * writes text and notes failures in error_. Both work through a SharedFd, whose -1 after close()
 * tells them the connection is gone: a read then throws unless the end was already reached, and a
 * write sets the error flag.
 */
#include "rpc/Streams.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/base/Exception.h"

namespace zarn::rpc {

SharedFd::~SharedFd() { close(); }

int SharedFd::fd() const {
  std::lock_guard<std::mutex> g(mutex_);
  return fd_;
}

bool SharedFd::closed() const {
  std::lock_guard<std::mutex> g(mutex_);
  return fd_ < 0;
}

// Setting fd_ to -1 under the lock makes a second close(), the destructor's included, do nothing;
// it could otherwise close a number since reused for another file.
void SharedFd::close() {
  std::lock_guard<std::mutex> g(mutex_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FdLineReader::FdLineReader(std::shared_ptr<SharedFd> fd, size_t bufferSize)
    : in_(std::move(fd)), lines_(bufferSize) {}

long FdLineReader::Input::read(char* b, std::size_t n) {
  // Once the end is seen, later reads report it without touching the descriptor.
  if (eof) return -1;
  const int f = fd->fd();
  if (f < 0) throw base::IoException("Stream closed");
  while (true) {
    const ssize_t r = ::read(f, b, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw base::IoException(std::strerror(errno));
    }
    if (r == 0) {
      eof = true;
      return -1;
    }
    return static_cast<long>(r);
  }
}

std::optional<std::string> FdLineReader::readLine() {
  std::string line;
  if (!lines_.next(in_, line)) return std::nullopt;
  return line;
}

namespace {
// A write that reports a closed pipe as EPIPE instead of ending the process with SIGPIPE.
ssize_t writeNoSigpipe(int fd, const char* data, size_t len) {
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  ssize_t n = ::write(fd, data, len);
  int err = errno;
  if (n < 0 && err == EPIPE) {
    // With SIGPIPE blocked, the failed write leaves it pending. It is consumed with a zero timeout
    // before the old mask returns, or it could be delivered then.
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) {
      struct timespec zero = {0, 0};
      sigtimedwait(&pipe, nullptr, &zero);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The signal calls may change errno, which writeOut() tests for EINTR.
  errno = err;
  return n;
}
}  // namespace

FdPrintStream::FdPrintStream(std::shared_ptr<SharedFd> fd, bool autoFlush)
    : fd_(std::move(fd)), autoFlush_(autoFlush) {}

FdPrintStream::~FdPrintStream() {
  try {
    flush();
  } catch (...) {
  }
}

void FdPrintStream::writeOut(std::string_view data) {
  int fd = fd_->fd();
  if (fd < 0) {
    error_ = true;
    return;
  }
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = fd_->isSocket() ? ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL)
                                : writeNoSigpipe(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = true;
      return;
    }
    // A write may be partial: with 10 bytes and n = 4, the next round offers the remaining 6.
    off += static_cast<size_t>(n);
  }
}

void FdPrintStream::print(std::string_view text) {
  if (autoFlush_) {
    if (!pending_.empty()) flush();
    writeOut(text);
  } else {
    pending_.append(text);
  }
}

void FdPrintStream::flush() {
  if (pending_.empty()) return;
  std::string data;
  // Emptied before the write, so text that fails to go out is dropped, not repeated by a later
  // flush.
  data.swap(pending_);
  writeOut(data);
}

void FdPrintStream::close() {
  flush();
  fd_->close();
}

}  // namespace zarn::rpc
