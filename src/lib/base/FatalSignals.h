#pragma once
// Work to do when SIGINT, SIGTERM or SIGHUP ends the process: removing its secret and
// temporary files, ending children that must not outlive it. From the first registration on,
// those of the three signals that this process does not ignore are caught; a thread of its
// own then runs every registered piece of work and ends the process by the same signal, as it
// would have ended without them. Nothing is installed until something is registered.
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

// For the end of a normal run: when a caught signal is being handled, waits until the
// handling ends the process (so that it ends by the signal, not with an exit code).
void awaitFatalSignalHandling();

}  // namespace zarn::base
