// Freeing a finished resolution outside the timed part of a benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "resolver/engine/Resolution.h"

namespace quarry::bench {

// The finished resolution is freed outside the timed part: freeing its few hundred thousand
// objects is no part of resolving (and the caller of a real resolution goes on using it), but
// it costs about as much as a tenth of the loop. The part of it the benchmark thread does is
// reported as "free_ms".
class FreeTime {
 public:
  // `settle`: how long the run's own threads may take to drop what they still hold.
  explicit FreeTime(std::chrono::milliseconds settle = std::chrono::milliseconds(30))
      : settle_(settle) {}

  void release(benchmark::State& state, quarry::core::ResolutionPtr& r) {
    state.PauseTiming();
    auto from = std::chrono::steady_clock::now();
    r.reset();
    total_ += std::chrono::steady_clock::now() - from;
    // What the run's own threads still hold goes with them a moment later: let them, so that
    // no freeing overlaps the next timed run.
    if (settle_.count() > 0) std::this_thread::sleep_for(settle_);
    state.ResumeTiming();
  }

  void report(benchmark::State& state) const {
    state.counters["free_ms"] =
        benchmark::Counter(std::chrono::duration<double, std::milli>(total_).count(),
                           benchmark::Counter::kAvgIterations);
  }

 private:
  std::chrono::milliseconds settle_;
  std::chrono::steady_clock::duration total_{};
};

}  // namespace quarry::bench
