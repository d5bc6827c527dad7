/*
 * Moves bytes through raw file descriptors with blocking calls and turns failed reads and writes
 * into IoException. In both descriptor streams fd_ is -1 once closed, which makes close
 * repeatable, lets the destructor follow an explicit close, and makes later reads and writes fail
 * with "Stream closed".
 */
#include "lib/paths/FdStreams.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/base/Exception.h"
#include "lib/base/FileIo.h"

namespace dupra {

namespace {
// With a name the text is like "Broken pipe (out)"; an empty name leaves the bare errno text.
[[noreturn]] void fail(const std::string& what, int err) {
  throw zarn::base::IoException(std::string(std::strerror(err)) +
                                (what.empty() ? "" : " (" + what + ")"));
}
}  // namespace

FdInputStream::FdInputStream(int fd, std::string what) : fd_(fd), what_(std::move(what)) {}
FdInputStream::~FdInputStream() { close(); }

long FdInputStream::read(char* buf, std::size_t n) {
  if (fd_ < 0) throw zarn::base::IoException("Stream closed");
  if (n == 0) return 0;
  for (;;) {
    const ssize_t r = ::read(fd_, buf, n);
    if (r > 0) return static_cast<long>(r);
    // The system's 0 at end of file becomes -1, since 0 here answers a request for no bytes.
    if (r == 0) return -1;
    if (errno == EINTR) continue;
    fail(what_, errno);
  }
}

std::size_t FdInputStream::available() {
  int n = 0;
  if (fd_ >= 0 && ::ioctl(fd_, FIONREAD, &n) == 0 && n > 0) return static_cast<std::size_t>(n);
  return 0;
}

void FdInputStream::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FdOutputStream::FdOutputStream(int fd, std::string what) : fd_(fd), what_(std::move(what)) {}
FdOutputStream::~FdOutputStream() { close(); }

void FdOutputStream::write(const char* buf, std::size_t n) {
  if (fd_ < 0) throw zarn::base::IoException("Stream closed");
  // A child that closed its end of the pipe must give a "Broken pipe" failure here, not a
  // SIGPIPE that ends the launcher: block it on this thread while writing and swallow the one
  // the write raised.
  sigset_t pipeSet, old, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  sigpending(&pending);
  // Pending SIGPIPEs merge into one, so a signal that was waiting before the write must be left
  // for its owner.
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  const int err = zarn::base::writeAll(fd_, std::string_view(buf, n));
  if (err == EPIPE && !wasPending) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // Thrown after the mask is restored, so a failed write does not leave SIGPIPE blocked on the
  // thread.
  if (err != 0) fail(what_, err);
}

void FdOutputStream::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void NullOutputStream::write(const char*, std::size_t) {
  throw zarn::base::IoException("Stream closed");
}

}  // namespace dupra
