#pragma once
// The retry policy of the cache's local file operations and of every download: a count of
// guarded attempts, a first delay and a growth factor, with the loop that applies them. The loop
// belongs with the cache because the cache's own file operations and locks run inside it; the
// download engine uses the same loop for its transfers.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "lib/base/Exception.h"
#include "resolver/cache/Duration.h"

namespace quarry::cache::internal {

// Which failures an attempt may absorb, and what to do with one before waiting.
struct RetryHandler {
  std::function<bool(const std::exception_ptr&)> accepts;
  std::function<void(const std::exception_ptr&)> action;

  // Absorbs nothing.
  static RetryHandler none() {
    return {[](const std::exception_ptr&) { return false; }, nullptr};
  }
};

struct Retry {
  std::int32_t count = 5;
  Duration initialDelay = Duration::millis(10);
  double delayMultiplier = 2.0;

  // "quarry.cache.throw-exceptions" equal to "true" in any letter case, read once: while on,
  // no attempt is guarded.
  static bool throwExceptions();

  // Runs op until it yields a value. Attempts numbered below count absorb the failures the
  // handler accepts (as no result); later attempts, and all attempts with the throw setting on,
  // let every failure through. No result waits the current delay (whole ms), grows it and tries
  // again, without bound.
  template <class T, class Op>
  T retryOpt(Op op, const RetryHandler& handler, std::int32_t startAttempt,
             Duration startDelay) const {
    std::int32_t n = startAttempt;
    Duration d = startDelay;
    while (true) {
      std::optional<T> result;
      if (n < count && !throwExceptions()) {
        std::exception_ptr absorbed;
        try {
          result = op();
        } catch (...) {
          auto e = std::current_exception();
          if (!handler.accepts || !handler.accepts(e)) throw;
          absorbed = e;
        }
        if (absorbed && handler.action) handler.action(absorbed);
      } else {
        result = op();
      }
      if (result) return std::move(*result);
      sleepFor(d);
      d = nextDelay(d);
      ++n;
    }
  }
  template <class T, class Op>
  T retryOpt(Op op, const RetryHandler& handler) const {
    return retryOpt<T>(std::move(op), handler, 1, initialDelay);
  }
  // The same for an operation that always yields a value when it does not fail.
  template <class T, class Op>
  T retry(Op op, const RetryHandler& handler) const {
    return retryOpt<T>([&]() -> std::optional<T> { return std::optional<T>(op()); }, handler);
  }

  // Sleeps d in whole ms; a negative wait is an invalid-argument failure.
  static void sleepFor(const Duration& d);
  // d times the multiplier; kept when the product is not finite, refused beyond 2^63-1 ns.
  Duration nextDelay(const Duration& d) const;

  bool operator==(const Retry& o) const {
    return count == o.count && initialDelay == o.initialDelay &&
           delayMultiplier == o.delayMultiplier;
  }
  std::string toString() const;
};

// Whether the program runs on Windows (the os.name system property), where some local file
// operations retry on access-denied failures.
bool runsOnWindows();

// The handler of a local file operation that absorbs failures of the kind Failure on Windows
// only, where another process (a virus scanner, an indexer) may hold a file for a moment.
template <class Failure>
RetryHandler onWindows() {
  return {[](const std::exception_ptr& e) {
            if (!runsOnWindows()) return false;
            try {
              std::rethrow_exception(e);
            } catch (const Failure&) {
              return true;
            } catch (...) {
              return false;
            }
          },
          nullptr};
}

}  // namespace quarry::cache::internal
