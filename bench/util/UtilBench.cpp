// Costs on the resolver's hot paths: interning (hit and miss) and running task chains.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "resolver/util/Cache.h"
#include "resolver/util/Sync.h"
#include "resolver/util/Task.h"

namespace {

struct Coordinates {
  std::string organization, name;
  bool operator==(const Coordinates&) const = default;
  std::size_t hashCode() const {
    // The factor 31 makes the order count: swapping organization and name generally gives another
    // hash.
    return std::hash<std::string>()(organization) * 31 + std::hash<std::string>()(name);
  }
};

// Built by appending: GCC 12 warns falsely about "m" + std::to_string(i) at -O2.
std::string name(int i) {
  std::string s = "m";
  s += std::to_string(i);
  return s;
}

void BM_InternHit(benchmark::State& state) {
  auto table = quarry::util::Cache::createCache<Coordinates>();
  // Keeps the 1000 returned pointers alive through the timed loop, so m500 stays referenced
  // whatever the table itself retains.
  std::vector<std::shared_ptr<const Coordinates>> held;
  for (int i = 0; i < 1000; ++i) {
    held.push_back(quarry::util::Cache::cacheMethod(
        table, std::make_shared<const Coordinates>(Coordinates{"org.example", name(i)})));
  }
  // Equal in content to the entry made at i = 500 but a separate object, so comparing addresses
  // alone could not find it.
  auto probe = std::make_shared<const Coordinates>(Coordinates{"org.example", "m500"});
  for (auto _ : state) benchmark::DoNotOptimize(quarry::util::Cache::cacheMethod(table, probe));
}
BENCHMARK(BM_InternHit);

void BM_InternMissThenRelease(benchmark::State& state) {
  auto table = quarry::util::Cache::createCache<Coordinates>();
  int i = 0;
  for (auto _ : state) {
    // Names cycle from m0 to m4095, then m0 again. v dies at the end of each iteration, so this
    // loop holds no earlier value when its name returns. Building the key is timed too, unlike in
    // BM_InternHit.
    auto v = quarry::util::Cache::cacheMethod(
        table, std::make_shared<const Coordinates>(Coordinates{"org.example", name(i++ % 4096)}));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_InternMissThenRelease);

void BM_TaskChain(benchmark::State& state, quarry::util::ExecutionContextPtr ec) {
  using quarry::util::Task;
  auto t = Task<int>::point(0);
  // Each round adds a flatMap and a map, 20 steps in all, turning 0 into 10. The chain is built
  // before the timed loop, which measures only unsafeRun.
  for (int i = 0; i < 10; ++i)
    t = t.flatMap([](int v) { return Task<int>::point(v + 1); }).map([](int v) { return v * 1; });
  for (auto _ : state) benchmark::DoNotOptimize(t.unsafeRun(ec));
}
BENCHMARK_CAPTURE(BM_TaskChain, inline, quarry::util::InlineExecutionContext::instance());
BENCHMARK_CAPTURE(BM_TaskChain, pool,
                  quarry::util::ExecutionContextPtr(quarry::util::Sync::fixedThreadPool(4)));

}  // namespace

BENCHMARK_MAIN();
