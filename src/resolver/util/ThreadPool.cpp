#include "resolver/util/ThreadPool.h"

#include <pthread.h>

#include <atomic>
#include <thread>

namespace quarry::util {

namespace {
std::atomic<int> poolCounter{0};
thread_local std::string threadName;
}  // namespace

const std::string& currentThreadName() { return threadName; }

namespace {

// "quarry-pool-P" with the next pool number.
std::string nextPoolPrefix() { return "quarry-pool-" + std::to_string(++poolCounter); }

// Names the calling thread, for currentThreadName and for the kernel.
void nameThisThread(const std::string& name) {
  threadName = name;
  // The kernel keeps at most 15 bytes of a thread name; keep the distinctive tail.
  std::string shortName = name.size() > 15 ? name.substr(name.size() - 15) : name;
  pthread_setname_np(pthread_self(), shortName.c_str());
}

}  // namespace

struct FixedThreadPool::Shared {
  std::mutex mutex;
  std::condition_variable workReady;
  std::condition_variable allGone;
  std::deque<std::function<void()>> queue;
  std::size_t live = 0;
  std::size_t idle = 0;
  bool shutdown = false;
  std::chrono::milliseconds idleTimeout;
  std::string prefix;
  int nextThread = 0;
};

namespace {

void reportUncaught(const std::exception_ptr& e) noexcept;

void workerLoop(std::shared_ptr<FixedThreadPool::Shared> sh, std::function<void()> first);

}  // namespace

FixedThreadPool::FixedThreadPool(std::size_t threads, std::chrono::milliseconds idleTimeout)
    : shared_(std::make_shared<Shared>()), threads_(threads) {
  if (threads == 0) throw zarn::base::IllegalArgument("");
  prefix_ = nextPoolPrefix();
  shared_->idleTimeout = idleTimeout;
  shared_->prefix = prefix_;
}

FixedThreadPool::~FixedThreadPool() {
  std::unique_lock lock(shared_->mutex);
  shared_->shutdown = true;
  shared_->workReady.notify_all();
  // Released by one of its own tasks: the threads drain the queue and end by themselves.
  if (ownsCurrentThread()) return;
  shared_->allGone.wait(lock, [&] { return shared_->live == 0; });
}

bool FixedThreadPool::ownsCurrentThread() const {
  return threadName.compare(0, prefix_.size(), prefix_) == 0 &&
         threadName.compare(prefix_.size(), 8, "-thread-") == 0;
}

void FixedThreadPool::execute(std::function<void()> work) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->shutdown) throw RejectedExecution("pool " + prefix_ + " is shut down");
  if (shared_->live < threads_ && shared_->queue.size() >= shared_->idle) {
    // A new thread takes this work directly, as a pool below its core size does.
    ++shared_->live;
    std::string name = shared_->prefix + "-thread-" + std::to_string(++shared_->nextThread);
    lock.unlock();
    try {
      std::thread t([sh = shared_, w = std::move(work), name]() mutable {
        nameThisThread(name);
        workerLoop(std::move(sh), std::move(w));
      });
      t.detach();
    } catch (...) {
      std::lock_guard relock(shared_->mutex);
      --shared_->live;
      shared_->allGone.notify_all();
      throw;
    }
    return;
  }
  shared_->queue.push_back(std::move(work));
  lock.unlock();
  shared_->workReady.notify_one();
}

void FixedThreadPool::shutdown() {
  std::lock_guard lock(shared_->mutex);
  shared_->shutdown = true;
  shared_->workReady.notify_all();
}

bool FixedThreadPool::isShutdown() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->shutdown;
}

std::size_t FixedThreadPool::liveThreads() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->live;
}

namespace {

void reportUncaught(const std::exception_ptr& e) noexcept {
  InlineExecutionContext ctx;
  ctx.reportFailure(e);
}

void workerLoop(std::shared_ptr<FixedThreadPool::Shared> sh, std::function<void()> first) {
  std::function<void()> work = std::move(first);
  for (;;) {
    if (work) {
      try {
        work();
      } catch (...) {
        reportUncaught(std::current_exception());
      }
      work = nullptr;
    }
    std::unique_lock lock(sh->mutex);
    ++sh->idle;
    bool timedOut = !sh->workReady.wait_for(lock, sh->idleTimeout,
                                            [&] { return !sh->queue.empty() || sh->shutdown; });
    --sh->idle;
    if (!sh->queue.empty()) {
      work = std::move(sh->queue.front());
      sh->queue.pop_front();
      continue;
    }
    if (timedOut || sh->shutdown) {
      --sh->live;
      sh->allGone.notify_all();
      return;
    }
  }
}

}  // namespace

// ---- the serial context ----

struct SerialExecutionContext::Shared {
  std::mutex mutex;
  std::condition_variable waiters;  // the threads in runAndWait
  std::condition_variable own;      // the context's own thread
  std::condition_variable allGone;
  std::deque<std::function<void()>> queue;
  std::thread::id runner;  // the thread running a piece now; none when nobody is
  std::size_t waiting = 0;
  bool ownLive = false;
  bool shutdown = false;
  std::chrono::milliseconds idleTimeout;
  std::string prefix;
  int nextThread = 0;

  // Runs the piece at the head of the queue on the calling thread, which holds the lock and
  // may already be the runner (a run nested in a piece). The piece is destroyed before the
  // lock is taken again: what it holds may submit work on its way out.
  void runOne(std::unique_lock<std::mutex>& lock) {
    std::function<void()> work = std::move(queue.front());
    queue.pop_front();
    std::thread::id outer = runner;
    runner = std::this_thread::get_id();
    lock.unlock();
    try {
      work();
    } catch (...) {
      reportUncaught(std::current_exception());
    }
    work = nullptr;
    lock.lock();
    runner = outer;
  }

  // Someone to take queued work nobody runs: a waiting thread, else the own thread, started
  // when it is not alive. False when that thread cannot be started.
  bool dispatch(const std::shared_ptr<Shared>& self) {
    if (queue.empty() || runner != std::thread::id()) return true;
    if (waiting > 0) {
      waiters.notify_all();
      return true;
    }
    if (ownLive) {
      own.notify_one();
      return true;
    }
    try {
      std::string name = prefix + "-thread-" + std::to_string(++nextThread);
      std::thread([sh = self, name] {
        nameThisThread(name);
        ownLoop(sh);
      }).detach();
    } catch (...) {
      return false;
    }
    ownLive = true;
    return true;
  }

  // Called by a thread that stops taking work: what is left (elements of a gather that
  // failed early, say) goes on without it; when no thread can take it, this one finishes it.
  void handOver(const std::shared_ptr<Shared>& self, std::unique_lock<std::mutex>& lock) {
    while (!dispatch(self) && runner == std::thread::id()) runOne(lock);
  }

  static void ownLoop(const std::shared_ptr<Shared>& sh) {
    std::unique_lock lock(sh->mutex);
    auto mine = [&] {
      return !sh->queue.empty() && sh->runner == std::thread::id() && sh->waiting == 0;
    };
    while (true) {
      if (mine()) {
        sh->runOne(lock);
        continue;
      }
      // Queued work a waiting thread has arrived for is its to run (this thread being live,
      // dispatch never needs to start one).
      sh->dispatch(sh);
      if (sh->shutdown && sh->queue.empty()) break;
      if (!sh->own.wait_for(lock, sh->idleTimeout,
                            [&] { return mine() || (sh->shutdown && sh->queue.empty()); }))
        break;
    }
    sh->ownLive = false;
    sh->allGone.notify_all();
  }
};

SerialExecutionContext::SerialExecutionContext(std::chrono::milliseconds idleTimeout)
    : shared_(std::make_shared<Shared>()) {
  prefix_ = nextPoolPrefix();
  shared_->idleTimeout = idleTimeout;
  shared_->prefix = prefix_;
}

SerialExecutionContext::~SerialExecutionContext() {
  std::unique_lock lock(shared_->mutex);
  shared_->shutdown = true;
  shared_->own.notify_all();
  // Released by one of its own pieces: the thread drains the queue and ends by itself.
  if (shared_->runner == std::this_thread::get_id()) return;
  shared_->handOver(shared_, lock);
  shared_->allGone.wait(lock, [&] { return !shared_->ownLive && shared_->queue.empty(); });
}

void SerialExecutionContext::execute(std::function<void()> work) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->shutdown) throw RejectedExecution("context " + prefix_ + " is shut down");
  shared_->queue.push_back(std::move(work));
  // While a piece runs, its thread takes this one next.
  if (shared_->dispatch(shared_)) return;
  work = std::move(shared_->queue.back());
  shared_->queue.pop_back();
  lock.unlock();
  throw RejectedExecution("context " + prefix_ + " cannot start its thread");
}

void SerialExecutionContext::runAndWait(const std::function<Future<Unit>()>& start) {
  auto sh = shared_;
  {
    // Counted before the run starts, so that its first piece waits for this thread rather
    // than waking the own one.
    std::lock_guard lock(sh->mutex);
    ++sh->waiting;
  }
  auto finished = std::make_shared<bool>(false);
  try {
    start().onComplete(InlineExecutionContext::instance(), [sh, finished](const auto&) {
      std::lock_guard lock(sh->mutex);
      *finished = true;
      sh->waiters.notify_all();
    });
  } catch (...) {
    std::unique_lock lock(sh->mutex);
    --sh->waiting;
    sh->handOver(sh, lock);
    throw;
  }
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock lock(sh->mutex);
  while (!*finished) {
    if (!sh->queue.empty() && (sh->runner == std::thread::id() || sh->runner == me)) {
      sh->runOne(lock);
      continue;
    }
    sh->waiters.wait(lock);
  }
  --sh->waiting;
  sh->handOver(sh, lock);
}

void SerialExecutionContext::shutdown() {
  std::lock_guard lock(shared_->mutex);
  shared_->shutdown = true;
  shared_->own.notify_all();
}

bool SerialExecutionContext::ownThreadLive() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->ownLive;
}

}  // namespace quarry::util

namespace quarry::cache::internal {

std::shared_ptr<quarry::util::FixedThreadPool> ThreadUtil::fixedThreadPool(std::size_t n) {
  return std::make_shared<quarry::util::FixedThreadPool>(n, std::chrono::minutes(1));
}

}  // namespace quarry::cache::internal
