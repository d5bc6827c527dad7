#pragma once
// Waiting for a lock of the cache that another process holds: a process stopped in a debugger,
// a stuck editor or a `flock` at the shell holds it as long as it likes, so every wait for one
// has an end. A wait that lasts tells the user once which lock it waits for; one that gives up
// fails naming the lock.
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

// Tells the user (on standard error) that the run waits for the lock at lockPath, which another
// process holds; once for each lock in a process.
void noteLockWait(const std::string& lockPath);

// Takes the exclusive lock on the open file fd, waiting at most bound while another holder has
// it: 0 when taken, EWOULDBLOCK when it is still held at the end, or the errno of a failure.
// The lock is given the moment its holder lets go, in turn with the other waiters.
int lockWithin(int fd, std::chrono::milliseconds bound);

}  // namespace quarry::cache
