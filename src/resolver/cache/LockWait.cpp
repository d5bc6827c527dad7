#include "resolver/cache/LockWait.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_set>

#include "lib/base/FileIo.h"

namespace quarry::cache {

namespace {

thread_local LockWaitShown* innermostShown = nullptr;

struct WaitsOut {
  std::mutex mutex;
  std::map<std::tuple<std::string, dev_t, ino_t>, int> counts;
};
WaitsOut& waitsOutTable() {
  static WaitsOut t;
  return t;
}

}  // namespace

LockWaitShown::LockWaitShown() : outer_(innermostShown) { innermostShown = this; }

LockWaitShown::~LockWaitShown() { innermostShown = outer_; }

void noteLockWait(const std::string& lockPath) {
  // Once for each lock: the many transfers of a run that meet the same holder say it once.
  static std::mutex mutex;
  static std::unordered_set<std::string> told;
  bool first;
  {
    std::lock_guard guard(mutex);
    first = told.insert(lockPath).second;
  }
  if (first) {
    std::string line = "Waiting for the lock " + lockPath + ", which another process holds\n";
    zarn::base::writeAll(STDERR_FILENO, line);
  }
  if (LockWaitShown* s = innermostShown; s && !s->waiting_) {
    s->waiting_ = true;
    s->show(true);
  }
}

void lockWaitEnded() {
  if (LockWaitShown* s = innermostShown; s && s->waiting_) {
    s->waiting_ = false;
    s->show(false);
  }
}

int waitedOut(const LockFileId& id) {
  WaitsOut& t = waitsOutTable();
  std::lock_guard guard(t.mutex);
  return ++t.counts[{id.path, id.dev, id.ino}];
}

int waitsOut(const LockFileId& id) {
  WaitsOut& t = waitsOutTable();
  std::lock_guard guard(t.mutex);
  auto it = t.counts.find({id.path, id.dev, id.ino});
  return it == t.counts.end() ? 0 : it->second;
}

namespace {

// One blocking wait, shared by the caller and the thread that waits in the kernel: flock(2)
// has no time limit of its own.
struct Wait {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool abandoned = false;
  int result = 0;
  int fd = -1;  // the waiter's own descriptor of the caller's open file
};

}  // namespace

int lockWithin(int fd, std::chrono::milliseconds bound) {
  if (zarn::base::lockRetrying(fd, LOCK_EX | LOCK_NB)) return 0;
  if (errno != EWOULDBLOCK) return errno;
  if (bound.count() <= 0) return EWOULDBLOCK;
  auto wait = std::make_shared<Wait>();
  // A duplicate shares the open file, and so the lock it takes, with fd; the caller can give
  // up without waiting for the waiter, which then lets go of what it got and closes its own.
  wait->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (wait->fd < 0) return errno;
  try {
    std::thread([wait] {
      int result = zarn::base::lockRetrying(wait->fd, LOCK_EX) ? 0 : errno;
      std::lock_guard guard(wait->mutex);
      if (wait->abandoned) {
        if (result == 0) ::flock(wait->fd, LOCK_UN);
      } else {
        wait->finished = true;
        wait->result = result;
        wait->done.notify_all();
      }
      ::close(wait->fd);
    }).detach();
  } catch (const std::system_error& e) {
    ::close(wait->fd);
    return e.code().value();
  }
  std::unique_lock guard(wait->mutex);
  if (wait->done.wait_for(guard, bound, [&] { return wait->finished; })) return wait->result;
  wait->abandoned = true;
  return EWOULDBLOCK;
}

}  // namespace quarry::cache
