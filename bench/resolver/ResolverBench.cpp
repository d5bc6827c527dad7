// A resolution of N modules to its fixed point, through the in-memory repository and loop of
// the test fixture. Each module has three versions and five to ten dependencies on modules
// further down (the last few modules have fewer): up to five down a tree, so that every
// module is reached and the graph is a few levels deep, the others across the graph, with fixed
// versions, ranges, managed versions, a property for a version and a few ranges that cannot meet.
// All modules share one parent, which manages some versions and imports a bill of materials that
// manages others.
//
// The figure to read is the time per module ("per_module"), which should stay flat as N
// grows. The finished resolution is freed outside the timed part, as in the pool benchmark, so
// that the two times compare; "free_ms" says what freeing it took. Measure in a Release build.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "FreeTime.h"
#include "SyntheticGraph.h"
#include "lib/base/LargePages.h"
#include "resolver/engine/fixture/Fixture.h"

namespace quarry::bench {

using namespace quarry::core;
using namespace quarry::core::fixture;

// Built by appending: GCC 12 warns falsely about "m" + std::to_string(i) at -O2.
std::string moduleName(int i) {
  std::string s = "org.bench:m";
  s += std::to_string(i);
  return s;
}

std::shared_ptr<InMemoryRepository> graph(int n) {
  std::mt19937 rng(12345u + static_cast<unsigned>(n));
  auto repo = repository();
  const char* versions[] = {"1.0", "1.1", "2.0"};

  ProjectBuilder bom("org.bench:bom:1");
  bom.packaging("pom");
  ProjectBuilder parent("org.bench:parent:1");
  parent.packaging("pom").property("shared.version", "1.1").importBom("org.bench:bom:1");
  for (int i = 0; i < n; ++i) {
    if (i % 10 == 3) parent.managed(Dep(moduleName(i) + ":1.1"));
    if (i % 10 == 7) bom.managed(Dep(moduleName(i) + ":1.0"));
  }
  repo->add(bom).add(parent);

  for (int i = 0; i < n; ++i) {
    std::vector<DependencyPtr> deps;
    auto pick = [&](int j) {
      std::string m = moduleName(j);
      switch (rng() % 8) {
        case 0:
          deps.push_back(Dep(m + ":[1.0,2.0)"));
          break;
        case 1:
          deps.push_back(Dep(m + ":${shared.version}"));
          break;
        case 2:
          deps.push_back(Dep(m));
          break;  // managed, or any version
        case 3:
          deps.push_back(Dep(m + ":1.1"));
          break;
        case 4:
          deps.push_back(Dep(m + ":[1.0,1.1]"));
          break;
        default:
          deps.push_back(Dep(m + ":1.0"));
          break;
      }
    };
    // Five to ten distinct dependencies, on modules further down, the tree ones first.
    const int wanted = 5 + static_cast<int>(rng() % 6);
    std::vector<int> targets;
    for (int k = 1; k <= 5; ++k)
      if (7 * i + k < n) targets.push_back(7 * i + k);
    const int room = n - i - 1;
    while (static_cast<int>(targets.size()) < std::min(wanted, room)) {
      int j = i + 1 + static_cast<int>(rng() % static_cast<unsigned>(room));
      if (std::find(targets.begin(), targets.end(), j) == targets.end()) targets.push_back(j);
    }
    for (int j : targets) pick(j);
    for (const char* v : versions) {
      ProjectBuilder p(moduleName(i) + ":" + v);
      p.parent("org.bench:parent:1");
      for (const auto& d : deps) p.dependency(d);
      if (std::string(v) == "2.0" && i + 1 < n) p.dependency(Dep(moduleName(i + 1) + ":2.0"));
      repo->add(p);
    }
  }
  return repo;
}

}  // namespace quarry::bench

namespace {

using namespace quarry::core;
using namespace quarry::core::fixture;
using quarry::bench::FreeTime;
using quarry::bench::graph;
using quarry::bench::moduleName;

void BM_ResolveToFixedPoint(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto repo = graph(n);
  ResolutionPtr first = start({Dep(moduleName(0) + ":1.0")});
  std::size_t resolved = 0;
  int iterations = 0;
  // One thread resolves here: nothing is left to settle after the free.
  FreeTime freeing(std::chrono::milliseconds(0));
  for (auto _ : state) {
    RunResult run = resolve(first, *repo, 1000);
    if (!run.done) state.SkipWithError("the resolution did not reach its fixed point");
    resolved = run.resolution->dependencies().size();
    iterations = run.iterations;
    benchmark::DoNotOptimize(run.resolution);
    freeing.release(state, run.resolution);
  }
  freeing.report(state);
  state.counters["modules"] = n;
  state.counters["fetch_iterations"] = iterations;
  state.counters["dependencies"] = static_cast<double>(resolved);
  state.counters["per_module"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_ResolveToFixedPoint)->Arg(500)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

// The resolutions timed here stand for those of zarn-provision, which the launcher starts with
// its heap on large pages (lib/base/LargePages.h): this program starts itself again so, unless
// GLIBC_TUNABLES already says, ZARN_BENCH_SMALL_PAGES is set (to see what the pages give), or it
// runs under valgrind (which would not follow it, and has no pages to count).
int main(int argc, char** argv) {
  const char* preload = ::getenv("LD_PRELOAD");
  if (::getenv("ZARN_BENCH_SMALL_PAGES") == nullptr &&
      (preload == nullptr || std::strstr(preload, "vgpreload") == nullptr)) {
    if (auto tunables = zarn::base::tunablesWithLargeHeapPages()) {
      ::setenv(zarn::base::kTunablesVariable.data(), tunables->c_str(), 1);
      ::execv("/proc/self/exe", argv);  // if that fails, the run goes on as it is
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
