#pragma once
// File locks, of the kind each lock has always been taken with: other processes (older and newer
// runs, the daemon program, `flock` at the shell) take the same files the same way, so a lock's
// kind is part of its file's format. A FileLock holds one lock for a scope: one attempt, a wait
// without end, or a wait within a bound, and the release when it goes.
//
// A bounded wait polls (an attempt that never blocks, then a short sleep, up to 20 ms) rather
// than blocking in the kernel on a thread of its own: the system offers no time limit on a
// blocking lock, and a thread left blocked after the caller gave up would stay for as long as
// the holder keeps the lock. The lock then comes within one poll of its holder letting go,
// not strictly in turn with other waiters; the waits that use it are retried as a whole, so
// their order never mattered.
//
// The process keeps one registry of the locks it holds, by file identity (device and inode): a
// record lock taken twice by one process succeeds silently and one release frees both, and a
// flock taken twice through two descriptors waits for ever, so a site that can meet its own
// lock asks the registry first and fails with OverlappingFileLock.
#include <sys/types.h>

#include <chrono>
#include <string_view>

#include "lib/base/Exception.h"

namespace zarn::base {

enum class LockKind : unsigned char {
  // flock(2): owned by the open file; the cache's lock files, the launcher's log and run folders.
  Flock,
  // A record lock over the whole file owned by the open file (F_OFD_SETLK).
  OpenFileRecord,
  // A POSIX record lock over the whole file (F_SETLK), owned by the process: closing any
  // descriptor of the file drops it. The daemon folder's file locks.
  ProcessRecord,
};

// Asking, in one process, for a file lock that this process already holds.
class OverlappingFileLock : public Exception {
 public:
  OverlappingFileLock() : Exception("") {}
  std::string_view typeName() const noexcept override {
    return "java.nio.channels.OverlappingFileLockException";
  }
};

// The process that holds a process record lock of the file that fd would conflict with: 0 when
// none, -1 with errno set when the system cannot tell. The other kinds belong to open files,
// not processes: 0.
pid_t fileLockHolder(int fd, LockKind kind) noexcept;

class FileLock {
 public:
  FileLock() noexcept = default;
  FileLock(FileLock&& o) noexcept { *this = static_cast<FileLock&&>(o); }
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  // The exclusive lock of the open file fd, which the caller keeps open while it is held. Each
  // gives 0 once it is held, EWOULDBLOCK when another holder keeps it, or the errno of a
  // failure; interrupted calls are retried. One attempt that never waits:
  int tryLock(int fd, LockKind kind) noexcept { return taken(fd, kind, false); }
  // Waits as long as another holder keeps it:
  int lock(int fd, LockKind kind) noexcept { return taken(fd, kind, true); }
  // Waits at most bound (polling, see above); a bound of 0 is one attempt:
  int lockWithin(int fd, LockKind kind, std::chrono::milliseconds bound) noexcept;

  // Enters the held lock in the process's registry under the identity of its file (fstat of
  // the descriptor): false, with nothing entered, when the process holds that file's lock
  // already, or when the file cannot be looked at (errno set then, else 0).
  bool enterHeld() noexcept;
  // Whether this process holds the lock of the file open as fd, by the registry (false when
  // the file cannot be looked at).
  static bool heldByProcess(int fd) noexcept;

  bool held() const noexcept { return fd_ >= 0; }
  int fd() const noexcept { return fd_; }
  // Lets go (and leaves the registry); the descriptor stays the caller's. Nothing when not held.
  void release() noexcept {
    if (fd_ >= 0) letGo();
  }
  // Forgets the lock without letting go: it goes with the descriptor when that is closed.
  void keepWithDescriptor() noexcept { fd_ = -1; }

 private:
  int taken(int fd, LockKind kind, bool wait) noexcept;
  void letGo() noexcept;

  int fd_ = -1;
  LockKind kind_ = LockKind::Flock;
  bool entered_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace zarn::base
