#pragma once
// Runs a computation once per object, for the members that records compute on first use.
// Like std::call_once, but without a system call when nobody waits: the platform's once
// primitive wakes waiters unconditionally, which would cost a system call for every version
// and every interned record the resolver makes.
#include <atomic>

namespace zarn::base {

class OnceFlag {
 public:
  OnceFlag() = default;
  OnceFlag(const OnceFlag&) = delete;
  OnceFlag& operator=(const OnceFlag&) = delete;

  // Runs f unless it has completed before; concurrent callers wait for the running one. When f
  // throws, nothing is marked done and the exception goes to its caller.
  template <class F>
  void call(F&& f) {
    if (state_.load(std::memory_order_acquire) == kDone) return;
    for (;;) {
      int s = kIdle;
      if (state_.compare_exchange_strong(s, kRunning, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
        try {
          f();
        } catch (...) {
          state_.store(kIdle, std::memory_order_release);
          state_.notify_all();
          throw;
        }
        state_.store(kDone, std::memory_order_release);
        state_.notify_all();
        return;
      }
      if (s == kDone) return;
      state_.wait(kRunning, std::memory_order_acquire);
    }
  }

  bool done() const noexcept { return state_.load(std::memory_order_acquire) == kDone; }

 private:
  static constexpr int kIdle = 0, kRunning = 1, kDone = 2;
  std::atomic<int> state_{kIdle};
};

}  // namespace zarn::base
