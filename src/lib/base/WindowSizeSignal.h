#pragma once
// The one place in the process that handles the terminal's window-size signal (SIGWINCH). Any
// number of listeners register here; the signal handler itself only wakes a dispatcher thread,
// which then calls every listener as an ordinary function on that thread, never inside the
// signal context, so listeners may take locks. Several signals that arrive before the
// dispatcher runs are delivered as one call. A handler that was installed before ours is kept
// and still called from the signal context.
#include <cstdint>
#include <functional>

namespace zarn::base {

class WindowSizeSignal {
 public:
  using Listener = std::function<void()>;

  // Registers a listener and returns its id; the first registration installs the handler and
  // starts the dispatcher. Throws IllegalArgument when the platform refuses the handler.
  static std::uint64_t addListener(Listener listener);
  // Unregisters; a dispatch that had already begun may still call it once. Unknown ids are
  // ignored.
  static void removeListener(std::uint64_t id);
};

}  // namespace zarn::base
