#pragma once
// The fixed pool of daemon threads on which blocking work (downloads) runs.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "lib/base/Exception.h"
#include "resolver/util/Future.h"

namespace quarry::util {

// Work offered to a pool that no longer takes any.
class RejectedExecution : public zarn::base::Exception {
 public:
  using Exception::Exception;
  std::string_view typeName() const noexcept override {
    return "java.util.concurrent.RejectedExecutionException";
  }
};

// An executor service with exactly n threads, an unbounded queue and the abort policy for work
// it can no longer take. Threads start on demand, carry the names "quarry-pool-P-thread-T" and end
// after idleTimeout without work (the whole pool included), starting again when work arrives.
// Destroying the pool lets queued work finish and waits for its threads.
class FixedThreadPool final : public ExecutionContext,
                              public std::enable_shared_from_this<FixedThreadPool> {
 public:
  FixedThreadPool(std::size_t threads, std::chrono::milliseconds idleTimeout);
  ~FixedThreadPool() override;
  FixedThreadPool(const FixedThreadPool&) = delete;
  FixedThreadPool& operator=(const FixedThreadPool&) = delete;

  void execute(std::function<void()> work) override;
  // Stops taking work; queued work still runs.
  void shutdown();
  bool isShutdown() const;

  std::size_t threadCount() const { return threads_; }
  // Threads alive right now (they end when idle).
  std::size_t liveThreads() const;
  // "quarry-pool-P": the prefix of this pool's thread names.
  const std::string& namePrefix() const { return prefix_; }
  // Whether the calling thread is one of this pool's.
  bool ownsCurrentThread() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::size_t threads_;
  std::string prefix_;
};

// Runs submitted work one piece at a time, in the order it came, for work that never waits
// (continuations, parsing, the resolution's steps): more threads would only hand such work to
// each other. A thread blocked in a run on this context (Task::unsafeRun) does the work itself
// while it waits, so a run's pure work stays on the thread that asked for it, and work that
// running work submits is taken by the same thread next, with no thread to wake. Work that
// arrives while nobody waits runs on a thread of the context's own, "quarry-pool-P-thread-T",
// started on demand and ended after idleTimeout without work. A piece of work must not wait
// for another piece of the same context (nested runs on one thread are fine). Destroying the
// context lets queued work finish and waits for its thread.
class SerialExecutionContext final : public ExecutionContext {
 public:
  explicit SerialExecutionContext(std::chrono::milliseconds idleTimeout);
  ~SerialExecutionContext() override;
  SerialExecutionContext(const SerialExecutionContext&) = delete;
  SerialExecutionContext& operator=(const SerialExecutionContext&) = delete;

  void execute(std::function<void()> work) override;
  void runAndWait(const std::function<Future<Unit>()>& start) override;
  // Stops taking work; queued work still runs.
  void shutdown();
  // Whether the context's own thread is alive right now.
  bool ownThreadLive() const;
  // "quarry-pool-P": the prefix of the name of the context's own thread.
  const std::string& namePrefix() const { return prefix_; }

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::string prefix_;
};

// The name of the calling thread as its pool gave it ("" on threads no pool made).
const std::string& currentThreadName();

}  // namespace quarry::util

namespace quarry::cache::internal {

struct ThreadUtil {
  // A new fixed pool of n daemon threads that end after one minute without work.
  static std::shared_ptr<quarry::util::FixedThreadPool> fixedThreadPool(std::size_t n);
};

}  // namespace quarry::cache::internal
