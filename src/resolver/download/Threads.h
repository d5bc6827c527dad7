#pragma once
// Named daemon threads and the scheduled pool that runs periodic work (the progress display's
// refresh). The fixed download pool is subsystem 11's (quarry::util::FixedThreadPool, made by
// quarry::cache::internal::ThreadUtil::fixedThreadPool, which numbers the "quarry-pool-N"
// prefixes); this file adds what periodic work needs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quarry::cache::internal {

// Makes threads named prefix + "-thread-" + n, n counted from 1 per factory. Threads are
// detached (they never keep the process alive) and run at the normal priority.
class DaemonThreadFactory {
 public:
  // The prefix must not be empty.
  explicit DaemonThreadFactory(std::string prefix);
  const std::string& prefix() const { return prefix_; }
  // The name the next thread gets.
  std::string nextName();
  // Starts a detached thread running task under the next name.
  void start(std::function<void()> task);

 private:
  std::string prefix_;
  std::atomic<std::int32_t> counter_{0};
};

class ScheduledThreadPool;

// One scheduled piece of work; cancelling it keeps it from starting again.
class ScheduledTask {
 public:
  void cancel() { cancelled_.store(true); }
  bool isCancelled() const { return cancelled_.load(); }
  // Whether the work ended for good: a one-shot run finished, or a periodic one failed.
  bool isDone() const { return done_.load(); }
  // Called by the pool when the work ended for good.
  void markDone() { done_.store(true); }

 private:
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> done_{false};
};

// A pool of at most `size` threads from a factory that runs work after a delay or periodically.
// Idle threads (core ones included) end after the idle time-out and start again on demand.
// shutdown() cancels periodic work, lets due one-shot work run and takes no more.
class ScheduledThreadPool : public std::enable_shared_from_this<ScheduledThreadPool> {
 public:
  ScheduledThreadPool(std::size_t size, std::string prefix,
                      std::chrono::milliseconds idleTimeout = std::chrono::minutes(1));
  ~ScheduledThreadPool();
  ScheduledThreadPool(const ScheduledThreadPool&) = delete;
  ScheduledThreadPool& operator=(const ScheduledThreadPool&) = delete;

  // Runs work once after delay. Fails with a rejected-execution failure after shutdown().
  std::shared_ptr<ScheduledTask> schedule(std::chrono::nanoseconds delay,
                                          std::function<void()> work);
  // Runs work after initialDelay, then every period counted from the previous start; a run
  // that takes longer delays the next one, runs never overlap, and a run that fails ends the
  // repetition (the failure is reported nowhere else).
  std::shared_ptr<ScheduledTask> scheduleAtFixedRate(std::chrono::nanoseconds initialDelay,
                                                     std::chrono::nanoseconds period,
                                                     std::function<void()> work);
  void shutdown();
  bool isShutdown() const;
  // Waits until shut down and every thread ended; false when the time ran out first.
  bool awaitTermination(std::chrono::nanoseconds timeout);
  std::size_t liveThreads() const;
  const std::string& prefix() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

struct DaemonThreads {
  // A factory of daemon threads with the given prefix.
  static std::shared_ptr<DaemonThreadFactory> daemonThreadFactory(const std::string& prefix);
  // The progress display's pool: `size` threads named "quarry-progress-bars-thread-<n>",
  // idle threads ending after one minute.
  static std::shared_ptr<ScheduledThreadPool> fixedScheduledThreadPool(std::size_t size);
};

}  // namespace quarry::cache::internal
