#pragma once
// Work to do when SIGINT, SIGTERM or SIGHUP ends the process: removing its secret and
// temporary files, ending children that must not outlive it. From the first registration on,
// those of the three signals that this process does not ignore are caught; a thread of its
// own then runs every registered piece of work and ends the process by the same signal, as it
// would have ended without them. Nothing is installed until something is registered.
#include <atomic>
#include <cstdint>
#include <functional>

namespace zarn::base {

class FatalSignalCleanup {
 public:
  explicit FatalSignalCleanup(std::function<void()> action);
  // Unregisters. While a signal is being handled the work runs to its end first.
  ~FatalSignalCleanup();
  FatalSignalCleanup(const FatalSignalCleanup&) = delete;
  FatalSignalCleanup& operator=(const FatalSignalCleanup&) = delete;

 private:
  std::uint64_t id_;
};

// What a signal handler may do: note the first signal it gets (and every one it gets, in
// `noted`) and write a count of one (eight bytes) to the pipe or event counter that wakes
// whoever waits for it. Async-signal-safe; errno is kept.
struct SignalNote {
  std::atomic<int> signal{0};
  std::atomic<std::uint64_t> noted{0};
  std::atomic<int> wakeFd{-1};
  void note(int sig) noexcept;
  // Takes a noted signal back (one that was not the handler's to note): whether it was noted.
  // The first signal becomes another noted one, or none, and the waiter is woken only for
  // those that remain.
  bool forget(int sig) noexcept;
};

// Ends the process by `sig`, as the signal's default action would have: default disposition,
// unblocked in this thread, raised (with an exit code of 128 + sig should it not end it).
[[noreturn]] void endBySignal(int sig);

// For the end of a normal run: when a caught signal is being handled, waits until the
// handling ends the process (so that it ends by the signal, not with an exit code).
void awaitFatalSignalHandling();

}  // namespace zarn::base
