/*
 * Bounds and reports the waits for cache locks that another process holds. A HolderWait is polled
 * through look(): the first look asks the process-wide table of waits that ran out, later ones
 * measure how long the holder's sign has stayed the same, and running out is recorded there before
 * the throw. Notices go to the one registered sink or standard error, and to the calling thread's
 * innermost LockWaitShown. Table, sink and told paths each have their own mutex; the scope chain
 * is thread-local and needs none.
 */
#include "resolver/cache/LockWait.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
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

// Scopes must end in reverse order on the thread that made them, or the chain would point at a
// destroyed one.
LockWaitShown::~LockWaitShown() { innermostShown = outer_; }

namespace {
struct LinesSink {
  std::mutex mutex;
  LockWaitLines* lines = nullptr;
};
LinesSink& linesSink() {
  static LinesSink s;
  return s;
}
}  // namespace

bool showLockWaitLinesOn(LockWaitLines& lines) {
  LinesSink& s = linesSink();
  std::lock_guard guard(s.mutex);
  if (s.lines) return false;
  s.lines = &lines;
  return true;
}

void stopLockWaitLinesOn(LockWaitLines& lines) {
  LinesSink& s = linesSink();
  std::lock_guard guard(s.mutex);
  if (s.lines == &lines) s.lines = nullptr;
}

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
    std::string line = "Waiting for the lock " + lockPath + ", which another process holds";
    LinesSink& s = linesSink();
    // Held through lockWaitLine, so stopLockWaitLinesOn blocks until a line under way is
    // delivered; the sink must not call it from there.
    std::lock_guard guard(s.mutex);
    if (s.lines) {
      s.lines->lockWaitLine(line);
    } else {
      line += '\n';
      zarn::base::writeAll(STDERR_FILENO, line);
    }
  }
  // Outside the test of first: a thread whose lock was already told of still shows its own wait.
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

void HolderWait::look(std::uint64_t sign) {
  auto now = std::chrono::steady_clock::now();
  if (!started_) {
    struct stat st {};
    // If stat fails, id_ keeps an empty path, and this wait is neither refused early nor counted.
    if (::stat(lockPath_.c_str(), &st) == 0) id_ = LockFileId{lockPath_, st.st_dev, st.st_ino};
    if (!id_.path.empty() && waitsOut(id_) > 0) throw LockHeldElsewhere(lockPath_);
    started_ = true;
    first_ = since_ = now;
    sign_ = sign;
  } else if (sign != sign_) {
    // Only since_ restarts. With a silence of 5000 ms and a last change seen at 4000 ms, the wait
    // gives up at about 9000 ms, while the notice still counts from first_.
    sign_ = sign;
    since_ = now;
  }
  if (!noted_ && now - first_ >= kLockWaitNotice) {
    noted_ = true;
    noteLockWait(lockPath_);
  }
  if (now - since_ >= silence_) {
    if (!id_.path.empty()) waitedOut(id_);
    throw LockHeldElsewhere(lockPath_);
  }
}

void HolderWait::ended() {
  if (noted_) lockWaitEnded();
}

}  // namespace quarry::cache
