#pragma once
// Runs an action when a scope ends, by return or by failure.
#include <utility>

namespace zarn::base {

template <class F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F action) : action_(std::move(action)) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  // A failure of the action at the end of the scope is dropped: the failure that ends the
  // scope, if any, is the one that counts.
  ~ScopeGuard() {
    if (!armed_) return;
    armed_ = false;
    try {
      action_();
    } catch (...) {
    }
  }

  // Runs the action now (once), letting its failure through.
  void run() {
    if (!armed_) return;
    armed_ = false;
    action_();
  }
  // The action will not run.
  void dismiss() noexcept { armed_ = false; }

 private:
  F action_;
  bool armed_ = true;
};

}  // namespace zarn::base
