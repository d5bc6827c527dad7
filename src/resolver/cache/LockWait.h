#pragma once
// Waiting for a lock of the cache that another process holds: a process stopped in a debugger,
// a stuck editor or a `flock` at the shell holds it as long as it likes, so every wait for one
// has an end. A wait that lasts tells the user once which lock it waits for, and shows on the
// work that waits (a transfer's entry in the progress display); one that gives up fails naming
// the lock, and the run gives that holder no second wait.
#include <sys/types.h>

#include <chrono>
#include <string>

#include "lib/base/Exception.h"

namespace quarry::cache {

// The run gave up waiting for a lock that another process holds.
class LockHeldElsewhere : public zarn::base::IoException {
 public:
  explicit LockHeldElsewhere(const std::string& lockPath)
      : IoException("Gave up waiting for the lock " + lockPath + ", which another process holds"),
        lockPath_(lockPath) {}
  const std::string& lockPath() const noexcept { return lockPath_; }

 private:
  std::string lockPath_;
};

// How long a wait goes on before the user is told of it.
inline constexpr std::chrono::milliseconds kLockWaitNotice{1000};

// Shows the waits of this thread for a lock on the work they hold up, for a scope: told that
// the thread waits once a wait has lasted past the notice, and that it goes on once the wait
// ends. Scopes nest; the innermost one is told.
class LockWaitShown {
 public:
  LockWaitShown();
  ~LockWaitShown();
  LockWaitShown(const LockWaitShown&) = delete;
  LockWaitShown& operator=(const LockWaitShown&) = delete;

 protected:
  // Only on a change: true once the thread waits, false once it goes on.
  virtual void show(bool waiting) = 0;

 private:
  friend void noteLockWait(const std::string&);
  friend void lockWaitEnded();
  LockWaitShown* outer_;
  bool waiting_ = false;
};

// This thread waits for the lock at lockPath, which another process holds, and has for about
// kLockWaitNotice: the user is told on standard error (once for each lock in a process), and
// the thread's LockWaitShown scope shows the wait.
void noteLockWait(const std::string& lockPath);
// The thread's wait has ended (the lock taken, or the file it waited for there): its scope
// shows the work again.
void lockWaitEnded();

// A lock file: its path, and the identity of the file at it. A holder that lets go deletes its
// lock file (or moves it onto another name), so the next holder locks another file; one that
// gets the identity of a file gone is taken for the holder of that file.
struct LockFileId {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};
// Counts a wait for the lock file that ended with another process still holding it, by any
// thread of this process: how many have so far.
int waitedOut(const LockFileId& id);
// How many waits for the lock file ended so: a run that gave up on a holder does not wait for
// it again.
int waitsOut(const LockFileId& id);

// Takes the exclusive lock on the open file fd, waiting at most bound while another holder has
// it: 0 when taken, EWOULDBLOCK when it is still held at the end, or the errno of a failure.
// The lock is given the moment its holder lets go, in turn with the other waiters.
int lockWithin(int fd, std::chrono::milliseconds bound);

}  // namespace quarry::cache
