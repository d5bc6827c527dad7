/*
 * Takes, polls for and releases exclusive whole-file locks of three kinds, and keeps a
 * process-wide list of the files whose locks were entered in it. The single attempt and the
 * endless wait go through taken, which records descriptor and kind only on success; the bounded
 * wait repeats the single attempt. Entering the list is a separate step after locking, and letting
 * go undoes both. The list is shared by all threads under its mutex, while a FileLock itself has
 * no guard.
 */
#include "lib/base/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

namespace zarn::base {

namespace {

// Start and length stay zero, which means from the first byte to the end however far the file
// grows. The zeroed l_pid matters too: the F_OFD_ commands fail with EINVAL otherwise.
struct flock wholeFile(short type) noexcept {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  return fl;
}

int recordCommand(LockKind kind, bool wait) noexcept {
  if (kind == LockKind::OpenFileRecord) return wait ? F_OFD_SETLKW : F_OFD_SETLK;
  return wait ? F_SETLKW : F_SETLK;
}

// One call, retried while a signal interrupts it: 0, EWOULDBLOCK or the errno of a failure.
int take(int fd, LockKind kind, bool wait) noexcept {
  int rc;
  if (kind == LockKind::Flock) {
    int how = wait ? LOCK_EX : LOCK_EX | LOCK_NB;
    do rc = ::flock(fd, how);
    while (rc != 0 && errno == EINTR);
  } else {
    struct flock fl = wholeFile(F_WRLCK);
    do rc = ::fcntl(fd, recordCommand(kind, wait), &fl);
    while (rc != 0 && errno == EINTR);
  }
  if (rc == 0) return 0;
  // Record locks say a conflict with EACCES on some systems.
  return errno == EAGAIN || errno == EACCES ? EWOULDBLOCK : errno;
}

void unlock(int fd, LockKind kind) noexcept {
  if (kind == LockKind::Flock) {
    ::flock(fd, LOCK_UN);
  } else {
    struct flock fl = wholeFile(F_UNLCK);
    ::fcntl(fd, recordCommand(kind, false), &fl);
  }
}

// The identities of the files whose locks this process holds: a handful at most, so a vector.
struct Registry {
  std::mutex mutex;
  std::vector<std::pair<dev_t, ino_t>> held;
};
Registry& registry() {
  static Registry r;
  return r;
}

bool identityOf(int fd, dev_t& dev, ino_t& ino) noexcept {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  dev = st.st_dev;
  ino = st.st_ino;
  return true;
}

void sleepFor(std::chrono::milliseconds d) noexcept {
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(d.count() / 1000);
  ts.tv_nsec = static_cast<long>(d.count() % 1000) * 1000000L;
  // nanosleep writes the unslept time back into ts, so an interrupted sleep goes on with the rest
  // instead of starting over.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

pid_t fileLockHolder(int fd, LockKind kind) noexcept {
  if (kind != LockKind::ProcessRecord) return 0;
  struct flock fl = wholeFile(F_WRLCK);
  if (::fcntl(fd, F_GETLK, &fl) != 0) return -1;
  // F_GETLK sets the type to F_UNLCK when nothing conflicts. A process's own record locks never
  // conflict with it, so 0 does not rule out that this process holds the lock.
  return fl.l_type == F_UNLCK ? 0 : fl.l_pid;
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    release();
    fd_ = std::exchange(o.fd_, -1);
    kind_ = o.kind_;
    entered_ = std::exchange(o.entered_, false);
    dev_ = o.dev_;
    ino_ = o.ino_;
  }
  return *this;
}

int FileLock::taken(int fd, LockKind kind, bool wait) noexcept {
  // A lock held before is let go even if the new attempt then fails.
  release();
  int err = take(fd, kind, wait);
  if (err == 0) {
    fd_ = fd;
    kind_ = kind;
  }
  return err;
}

int FileLock::lockWithin(int fd, LockKind kind, std::chrono::milliseconds bound) noexcept {
  auto end = std::chrono::steady_clock::now() + bound;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    int err = tryLock(fd, kind);
    if (err != EWOULDBLOCK) return err;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return EWOULDBLOCK;
    // Pauses run 1, 2, 4, 8, 16, then 20 ms, each cut to the time left, so one more attempt
    // follows the last sleep.
    sleepFor(std::min(pause, left));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

bool FileLock::enterHeld() noexcept {
  // Cleared so that a refusal can be told from a failed fstat, which sets it.
  errno = 0;
  if (fd_ < 0 || entered_ || !identityOf(fd_, dev_, ino_)) return false;
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  auto id = std::make_pair(dev_, ino_);
  // Search and insertion share one hold of the mutex, so two threads cannot both enter the same
  // file.
  if (std::find(r.held.begin(), r.held.end(), id) != r.held.end()) return false;
  r.held.push_back(id);
  entered_ = true;
  return true;
}

bool FileLock::heldByProcess(int fd) noexcept {
  dev_t dev;
  ino_t ino;
  if (!identityOf(fd, dev, ino)) return false;
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  return std::find(r.held.begin(), r.held.end(), std::make_pair(dev, ino)) != r.held.end();
}

void FileLock::letGo() noexcept {
  // Out of the registry first: another thread that takes the lock the moment it goes must find
  // it free there too.
  if (entered_) {
    entered_ = false;
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    auto it = std::find(r.held.begin(), r.held.end(), std::make_pair(dev_, ino_));
    if (it != r.held.end()) r.held.erase(it);
  }
  unlock(std::exchange(fd_, -1), kind_);
}

}  // namespace zarn::base
