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
  prefix_ = "quarry-pool-" + std::to_string(++poolCounter);
  shared_->idleTimeout = idleTimeout;
  shared_->prefix = prefix_;
}

FixedThreadPool::~FixedThreadPool() {
  std::unique_lock lock(shared_->mutex);
  shared_->shutdown = true;
  shared_->workReady.notify_all();
  // Released by one of its own tasks: the threads drain the queue and end by themselves.
  if (threadName.rfind(prefix_ + "-thread-", 0) == 0) return;
  shared_->allGone.wait(lock, [&] { return shared_->live == 0; });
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
        threadName = name;
        // The kernel keeps at most 15 bytes of a thread name; keep the distinctive tail.
        std::string shortName = name.size() > 15 ? name.substr(name.size() - 15) : name;
        pthread_setname_np(pthread_self(), shortName.c_str());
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

}  // namespace quarry::util

namespace quarry::cache::internal {

std::shared_ptr<quarry::util::FixedThreadPool> ThreadUtil::fixedThreadPool(std::size_t n) {
  return std::make_shared<quarry::util::FixedThreadPool>(n, std::chrono::minutes(1));
}

}  // namespace quarry::cache::internal
