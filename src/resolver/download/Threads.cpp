/*
 * Runs delayed and periodic work on detached threads that are started on demand. Scheduling puts
 * an entry into a queue ordered by due time; a worker takes the earliest, runs it without the lock
 * and, if it is periodic, puts it back. The queue, the counters and the shutdown flag live in one
 * Shared object guarded by its mutex. Workers hold it by shared_ptr, so it can outlive the pool
 * object. awaitTermination() cannot succeed until shutdown() was called.
 */
#include "resolver/download/Threads.h"

#include <pthread.h>

#include <map>
#include <thread>
#include <utility>

#include "lib/base/Exception.h"
#include "resolver/util/ThreadPool.h"

namespace quarry::cache::internal {

namespace {
// The Shared of the pool this thread works for, null on other threads; the pool's destructor uses
// it to notice that it runs on one of its own workers.
thread_local const void* ownPool = nullptr;

void nameThisThread(const std::string& name) {
  // The kernel keeps at most 15 bytes of a thread name; keep the distinctive tail.
  std::string shortName = name.size() > 15 ? name.substr(name.size() - 15) : name;
  // A longer name would be refused, not shortened. "quarry-progress-bars-thread-1" becomes
  // "s-bars-thread-1", so the number survives.
  pthread_setname_np(pthread_self(), shortName.c_str());
}
}  // namespace

DaemonThreadFactory::DaemonThreadFactory(std::string prefix) : prefix_(std::move(prefix)) {
  if (prefix_.empty()) throw zarn::base::IllegalArgument("a thread name prefix is required");
}

std::string DaemonThreadFactory::nextName() {
  // The atomic increment gives concurrent callers different numbers.
  return prefix_ + "-thread-" + std::to_string(++counter_);
}

// Nothing here catches an exception that leaves task, so one would end the process.
void DaemonThreadFactory::start(std::function<void()> task) {
  std::string name = nextName();
  std::thread t([name, task = std::move(task)] {
    nameThisThread(name);
    task();
  });
  t.detach();
}

struct ScheduledThreadPool::Shared {
  struct Entry {
    std::shared_ptr<ScheduledTask> task;
    std::function<void()> work;
    std::chrono::nanoseconds period{0};  // 0: once
  };
  using Clock = std::chrono::steady_clock;

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable allGone;
  // Keyed by due time; entries due at the same moment can coexist.
  std::multimap<Clock::time_point, Entry> queue;
  std::size_t size = 1;
  // Counted from just before a thread is started until it leaves workerLoop().
  std::size_t live = 0;
  // Threads waiting for an entry or for its due time.
  std::size_t idle = 0;
  bool shutdown = false;
  std::chrono::milliseconds idleTimeout{60000};
  std::shared_ptr<DaemonThreadFactory> factory;
};

namespace {

void workerLoop(const std::shared_ptr<ScheduledThreadPool::Shared>& sh) {
  using Shared = ScheduledThreadPool::Shared;
  std::unique_lock lock(sh->mutex);
  while (true) {
    if (sh->queue.empty()) {
      if (sh->shutdown) break;
      ++sh->idle;
      bool woke = sh->wake.wait_for(lock, sh->idleTimeout,
                                    [&] { return !sh->queue.empty() || sh->shutdown; });
      --sh->idle;
      if (!woke) break;
      continue;
    }
    auto it = sh->queue.begin();
    if (it->second.task->isCancelled()) {
      // A cancelled entry is dropped when a worker finds it at the front, even before its due
      // time.
      it->second.task->markDone();
      sh->queue.erase(it);
      continue;
    }
    auto due = it->first;
    if (due > Shared::Clock::now()) {
      ++sh->idle;
      // Waking early does no harm: the front is looked up again, since an earlier entry may have
      // come or the queue may have been cleared.
      sh->wake.wait_until(lock, due);
      --sh->idle;
      continue;
    }
    // The entry is out of the queue while it runs, so no other worker can start it and periodic
    // runs cannot overlap.
    Shared::Entry e = std::move(it->second);
    sh->queue.erase(it);
    lock.unlock();
    bool failed = false;
    try {
      e.work();
    } catch (...) {
      failed = true;
    }
    lock.lock();
    if (e.period.count() > 0 && !failed && !e.task->isCancelled() && !sh->shutdown) {
      // Counts from the planned time, not from the end of the run: with a period of 100 ms, a run
      // due at 1,000 that ends at 1,250 is queued for 1,100 and starts at once, then for 1,200,
      // until it has caught up.
      sh->queue.emplace(due + e.period, std::move(e));
    } else {
      e.task->markDone();
    }
  }
  --sh->live;
  sh->allGone.notify_all();
}

}  // namespace

ScheduledThreadPool::ScheduledThreadPool(std::size_t size, std::string prefix,
                                         std::chrono::milliseconds idleTimeout)
    : shared_(std::make_shared<Shared>()) {
  if (size == 0) throw zarn::base::IllegalArgument("");
  shared_->size = size;
  shared_->idleTimeout = idleTimeout;
  shared_->factory = std::make_shared<DaemonThreadFactory>(std::move(prefix));
}

ScheduledThreadPool::~ScheduledThreadPool() {
  std::unique_lock lock(shared_->mutex);
  shared_->shutdown = true;
  // Work still queued is discarded, one-shot work included, whereas shutdown() lets that run.
  for (auto& [t, e] : shared_->queue) e.task->markDone();
  shared_->queue.clear();
  shared_->wake.notify_all();
  // Released by its own work: the threads end by themselves.
  if (ownPool == shared_.get()) return;
  // Work in progress finishes first. A worker of this pool would wait here for itself for ever.
  shared_->allGone.wait(lock, [&] { return shared_->live == 0; });
}

std::shared_ptr<ScheduledTask> ScheduledThreadPool::scheduleAtFixedRate(
    std::chrono::nanoseconds initialDelay, std::chrono::nanoseconds period,
    std::function<void()> work) {
  auto task = std::make_shared<ScheduledTask>();
  std::unique_lock lock(shared_->mutex);
  if (shared_->shutdown)
    throw util::RejectedExecution("pool " + shared_->factory->prefix() + " is shut down");
  if (initialDelay.count() < 0) initialDelay = std::chrono::nanoseconds(0);
  shared_->queue.emplace(Shared::Clock::now() + initialDelay,
                         Shared::Entry{task, std::move(work), period});
  // A thread is added only when none is waiting, and counted under the lock so that concurrent
  // callers cannot exceed size.
  bool start = shared_->live < shared_->size && shared_->idle == 0;
  if (start) ++shared_->live;
  lock.unlock();
  shared_->wake.notify_one();
  if (start) {
    auto sh = shared_;
    try {
      sh->factory->start([sh] {
        ownPool = sh.get();
        workerLoop(sh);
      });
    } catch (...) {
      std::lock_guard relock(sh->mutex);
      // Takes back the count of a thread that never started; otherwise live could not reach 0
      // again.
      --sh->live;
      sh->allGone.notify_all();
      throw;
    }
  }
  return task;
}

std::shared_ptr<ScheduledTask> ScheduledThreadPool::schedule(std::chrono::nanoseconds delay,
                                                             std::function<void()> work) {
  return scheduleAtFixedRate(delay, std::chrono::nanoseconds(0), std::move(work));
}

void ScheduledThreadPool::shutdown() {
  std::lock_guard lock(shared_->mutex);
  shared_->shutdown = true;
  for (auto it = shared_->queue.begin(); it != shared_->queue.end();) {
    if (it->second.period.count() > 0) {
      // Reaches only periodic work waiting in the queue; a run in progress is not queued again
      // because its worker checks the shutdown flag.
      it->second.task->cancel();
      it->second.task->markDone();
      it = shared_->queue.erase(it);
    } else {
      ++it;
    }
  }
  shared_->wake.notify_all();
}

bool ScheduledThreadPool::isShutdown() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->shutdown;
}

bool ScheduledThreadPool::awaitTermination(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->allGone.wait_for(lock, timeout,
                                   [&] { return shared_->shutdown && shared_->live == 0; });
}

std::size_t ScheduledThreadPool::liveThreads() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->live;
}

// Needs no lock: the factory is set in the constructor and not replaced afterwards.
const std::string& ScheduledThreadPool::prefix() const { return shared_->factory->prefix(); }

std::shared_ptr<DaemonThreadFactory> DaemonThreads::daemonThreadFactory(const std::string& prefix) {
  return std::make_shared<DaemonThreadFactory>(prefix);
}

std::shared_ptr<ScheduledThreadPool> DaemonThreads::fixedScheduledThreadPool(std::size_t size) {
  return std::make_shared<ScheduledThreadPool>(size, "quarry-progress-bars");
}

}  // namespace quarry::cache::internal
