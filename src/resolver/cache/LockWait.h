#pragma once
// Waiting for a lock of the cache that another process holds: a process stopped in a debugger,
// a stuck editor or a `flock` at the shell holds it as long as it likes, so every wait for one
// has an end. A wait that lasts tells the user once which lock it waits for, and shows on the
// work that waits (a transfer's entry in the progress display); one that gives up fails naming
// the lock, and the run gives that holder no second wait.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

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
// kLockWaitNotice: the user is told (once for each lock in a process: "Waiting for the lock
// <path>, which another process holds"), and the thread's LockWaitShown scope shows the wait.
void noteLockWait(const std::string& lockPath);
// The thread's wait has ended (the lock taken, or the file it waited for there): its scope
// shows the work again.
void lockWaitEnded();

// Where the lines of noteLockWait go while a progress display runs: on standard error they
// would land on the display's own lines. One at a time; without one they go to standard error.
class LockWaitLines {
 public:
  // The line without its line feed; on any thread, never two at once.
  virtual void lockWaitLine(const std::string& line) = 0;

 protected:
  ~LockWaitLines() = default;
};
// Sends the lines to `lines` from now on, unless another is set already (false then).
bool showLockWaitLinesOn(LockWaitLines& lines);
// Stops sending them to `lines` (when it is the one set); no line reaches it once this returns.
void stopLockWaitLinesOn(LockWaitLines& lines);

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

// The wait for the lock of a cached file while another process holds it and shows that it works
// (CacheLocks::withLockOr's alternative calls look() each time it finds the lock held): after
// about kLockWaitNotice the user is told, as noteLockWait says; once the holder has shown no sign
// of work for `silence`, or at the first look when the run gave up on that holder before, the
// wait ends with LockHeldElsewhere naming the lock, and the run gives that holder no second wait.
class HolderWait {
 public:
  HolderWait(std::string lockPath, std::chrono::milliseconds silence)
      : lockPath_(std::move(lockPath)), silence_(silence) {}
  // One look; `sign` is anything that changes while the holder works (the size of what it
  // writes, say).
  void look(std::uint64_t sign);
  // The wait ended with the lock taken: a notice given is taken back from the work's display.
  void ended();

 private:
  std::string lockPath_;
  std::chrono::milliseconds silence_;
  bool started_ = false;
  bool noted_ = false;
  LockFileId id_;
  std::uint64_t sign_ = 0;
  std::chrono::steady_clock::time_point first_, since_;
};

}  // namespace quarry::cache
