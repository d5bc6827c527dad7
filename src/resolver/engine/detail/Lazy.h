#pragma once
// A member an immutable object computes at most once, on first request, under the object's
// own reentrant monitor: a "computed" flag is read without the lock first and again under it,
// and is set only after the value is stored. A computation that throws stores nothing, leaves
// the object usable and runs again on the next request. (The platform's once primitive cannot
// serve here: under the thread checker it never lets a later caller in after a failure.)
#include <atomic>
#include <mutex>
#include <optional>

namespace quarry::core::detail {

template <class T>
class Lazy {
 public:
  Lazy() = default;
  Lazy(const Lazy&) = delete;
  Lazy& operator=(const Lazy&) = delete;

  template <class F>
  const T& get(std::recursive_mutex& monitor, F&& compute) const {
    if (done_.load(std::memory_order_acquire)) return *value_;
    std::lock_guard<std::recursive_mutex> guard(monitor);
    if (!done_.load(std::memory_order_relaxed)) {
      value_.emplace(compute());
      done_.store(true, std::memory_order_seq_cst);
    }
    return *value_;
  }
  bool computed() const noexcept { return done_.load(std::memory_order_acquire); }

  // Hands the value over to a caller that is the last one to hold the owner.
  std::optional<T> release() noexcept {
    done_.store(false, std::memory_order_relaxed);
    std::optional<T> out = std::move(value_);
    value_.reset();
    return out;
  }

 private:
  mutable std::atomic<bool> done_{false};
  mutable std::optional<T> value_;
};

}  // namespace quarry::core::detail
