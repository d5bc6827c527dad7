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

void SharedFd::close() {
  std::lock_guard<std::mutex> g(mutex_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FdLineReader::FdLineReader(std::shared_ptr<SharedFd> fd, size_t bufferSize)
    : fd_(std::move(fd)), buf_(bufferSize, '\0') {}

bool FdLineReader::fill() {
  if (eof_) return false;
  int fd = fd_->fd();
  if (fd < 0) throw base::IoException("Stream closed");
  while (true) {
    ssize_t n = ::read(fd, buf_.data(), buf_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw base::IoException(std::strerror(errno));
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    return true;
  }
}

std::optional<std::string> FdLineReader::readLine() {
  std::string line;
  bool any = false;
  while (true) {
    if (pos_ >= len_ && !fill()) {
      if (any) return line;
      return std::nullopt;
    }
    if (skipLf_) {
      skipLf_ = false;
      if (buf_[pos_] == '\n') {
        ++pos_;
        continue;
      }
    }
    size_t start = pos_;
    while (pos_ < len_ && buf_[pos_] != '\n' && buf_[pos_] != '\r') ++pos_;
    line.append(buf_, start, pos_ - start);
    any = true;
    if (pos_ < len_) {
      if (buf_[pos_] == '\r') skipLf_ = true;
      ++pos_;
      return line;
    }
  }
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
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) {
      struct timespec zero = {0, 0};
      sigtimedwait(&pipe, nullptr, &zero);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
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
  data.swap(pending_);
  writeOut(data);
}

void FdPrintStream::close() {
  flush();
  fd_->close();
}

}  // namespace zarn::rpc
