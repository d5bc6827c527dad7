#pragma once
// The threads that belong to a child process (pumpers, the destroy-on-exit hook and its
// monitor), and the registry of hooks run when the launcher exits.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace dupra {

// A named thread that is created first and started later. It starts with its creator's
// per-thread settings of this library. A failure that ends its task is reported on standard
// error as an uncaught failure of the thread; it never ends the process. Joining is allowed from
// any number of threads; a thread that is never joined runs on detached.
class Thread {
 public:
  Thread(std::string name, std::function<void()> task);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  const std::string& name() const noexcept { return name_; }
  void start();
  bool started() const;
  bool isAlive() const;
  void join() const;
  // Waits at most ms milliseconds; returns whether the thread has ended.
  bool join(long ms) const;

 private:
  struct State;
  std::string name_;
  std::shared_ptr<State> state_;
};

// Threads run once when the process exits (std::exit or a return from main), each on its own
// thread, all concurrently; exit waits for them. The launcher may also run them itself, for
// example when it is asked to stop by a signal.
class ShutdownHooks {
 public:
  // Fails with IllegalArgument "Hook already registered" or IllegalState "Shutdown in progress".
  static void add(const std::shared_ptr<Thread>& hook);
  // Returns whether the hook was registered; fails with IllegalState "Shutdown in progress".
  static bool remove(const std::shared_ptr<Thread>& hook);
  static bool isRegistered(const std::shared_ptr<Thread>& hook);
  static std::size_t count();
  // Starts every registered hook and waits for all of them; later calls do nothing.
  static void runAll();
};

}  // namespace dupra
