#pragma once
// One-shot result cells with continuations, and the execution contexts they run on.
//
// std::future cannot chain, so tasks stand on these: a Future is completed exactly once, with a
// value or with a failure (an exception_ptr that keeps the very exception object), and runs the
// continuations attached to it on the execution context each of them names. Every piece of work
// that completes a future catches everything, so a throwing callback fails the future instead of
// leaving it pending or ending the process.
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/Exception.h"

namespace quarry::util {

// The value of a computation that yields nothing of interest.
struct Unit {
  bool operator==(const Unit&) const = default;
  std::string toString() const { return "()"; }
};

template <class T>
class Future;

// Something that runs submitted work, now or later, on some thread.
class ExecutionContext {
 public:
  virtual ~ExecutionContext() = default;
  // Runs work; may throw when the context no longer accepts work (a shut-down pool).
  virtual void execute(std::function<void()> work) = 0;
  // Where failures go that escape work submitted without a future to carry them.
  virtual void reportFailure(const std::exception_ptr& error) noexcept;
  // The blocking run's wait: start begins a run on this context and gives a future that
  // completes with it; this returns once that future has completed. Here the calling thread
  // only waits; a context whose work the waiting thread may do runs it there in the meantime.
  virtual void runAndWait(const std::function<Future<Unit>()>& start);
};

using ExecutionContextPtr = std::shared_ptr<ExecutionContext>;

// Runs every piece of work at once on the calling thread. Handy for pure chains and tests.
class InlineExecutionContext final : public ExecutionContext {
 public:
  void execute(std::function<void()> work) override { work(); }
  static ExecutionContextPtr instance();
};

template <class T>
class Promise;

template <class T>
class Future {
 public:
  using value_type = T;

  Future() = default;

  static Future successful(T value) {
    Future f(std::make_shared<State>());
    f.state_->complete(Outcome(std::in_place_index<0>, std::move(value)));
    return f;
  }
  static Future failed(std::exception_ptr error) {
    Future f(std::make_shared<State>());
    f.state_->complete(Outcome(std::in_place_index<1>, std::move(error)));
    return f;
  }

  bool valid() const noexcept { return static_cast<bool>(state_); }
  bool isCompleted() const {
    std::lock_guard lock(state_->mutex);
    return state_->outcome.has_value();
  }

  // Calls f(outcome) on ec once the future is complete. The outcome is either the value or the
  // failure. When ec refuses the work, f runs on the completing thread instead, so that what f
  // completes still completes.
  template <class F>
  void onComplete(const ExecutionContextPtr& ec, F&& f) const {
    auto st = state_;
    // Shared, not copied, between the hop to ec and the fallback below.
    auto fn = std::make_shared<std::decay_t<F>>(std::forward<F>(f));
    auto callback = [st, ec, fn]() {
      try {
        ec->execute([st, fn]() { (*fn)(*st->outcome); });
      } catch (...) {
        // Rejected by a shut-down pool: keep the chain complete rather than lose it.
        try {
          (*fn)(*st->outcome);
        } catch (...) {
          ec->reportFailure(std::current_exception());
        }
      }
    };
    st->addCallback(std::move(callback));
  }

  // Blocks until complete.
  void wait() const {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->outcome.has_value(); });
  }

  // Blocks until complete; the value, or the very failure rethrown.
  T get() const {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->outcome.has_value(); });
    auto& o = *state_->outcome;
    if (o.index() == 1) std::rethrow_exception(std::get<1>(o));
    return std::get<0>(o);
  }

  // The failure, when completed with one (nothing while pending or on success).
  std::exception_ptr failure() const {
    std::lock_guard lock(state_->mutex);
    if (state_->outcome && state_->outcome->index() == 1) return std::get<1>(*state_->outcome);
    return nullptr;
  }

  // Futures are equal when they are the same cell.
  bool operator==(const Future& other) const noexcept { return state_ == other.state_; }

  using Outcome = std::variant<T, std::exception_ptr>;

 private:
  friend class Promise<T>;

  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Outcome> outcome;
    std::vector<std::function<void()>> callbacks;

    bool complete(Outcome o) {
      std::vector<std::function<void()>> ready;
      {
        std::lock_guard lock(mutex);
        if (outcome) return false;
        outcome.emplace(std::move(o));
        ready.swap(callbacks);
      }
      cv.notify_all();
      for (auto& cb : ready) cb();
      return true;
    }
    void addCallback(std::function<void()> cb) {
      {
        std::lock_guard lock(mutex);
        if (!outcome) {
          callbacks.push_back(std::move(cb));
          return;
        }
      }
      cb();
    }
  };

  explicit Future(std::shared_ptr<State> st) : state_(std::move(st)) {}
  std::shared_ptr<State> state_;
};

// The writing side of a future. Completing twice is ignored (the first outcome stays).
template <class T>
class Promise {
 public:
  Promise() : state_(std::make_shared<typename Future<T>::State>()) {}

  Future<T> future() const { return Future<T>(state_); }
  bool success(T value) const {
    return state_->complete(typename Future<T>::Outcome(std::in_place_index<0>, std::move(value)));
  }
  bool failure(std::exception_ptr error) const {
    return state_->complete(typename Future<T>::Outcome(std::in_place_index<1>, std::move(error)));
  }
  // Completes with what f returns, or with what it throws.
  template <class F>
  void completeWith(F&& f) const {
    try {
      success(f());
    } catch (...) {
      failure(std::current_exception());
    }
  }

 private:
  std::shared_ptr<typename Future<T>::State> state_;
};

}  // namespace quarry::util
