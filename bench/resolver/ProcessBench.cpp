// The resolution process over the synthetic graph, with a fetch function that answers every
// pair of a batch from memory on a pool of 8 threads, beside the fixture's sequential loop
// over the same graph (BM_ResolveToFixedPoint, the peer: read the ratio of the two times); and
// the views of the finished resolution: the reverse module trees, the version conflicts with
// their rendered blocks, and the conflict message.
//
// Measure in a Release build: bench_resolver --benchmark_filter='Process|Fixed|Reverse|Conflict'.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <unordered_set>

#include "SyntheticGraph.h"
#include "resolver/engine/Conflict.h"
#include "resolver/engine/DependencyTree.h"
#include "resolver/engine/ResolutionProcess.h"
#include "resolver/engine/ResolverErrors.h"
#include "resolver/engine/ReverseModuleTree.h"
#include "resolver/engine/fixture/Fixture.h"
#include "resolver/util/ThreadPool.h"
#include "resolver/util/Tree.h"

namespace {

using namespace quarry::core;
using namespace quarry::core::fixture;
using quarry::bench::graph;
using quarry::bench::moduleName;
using quarry::util::Task;

std::shared_ptr<quarry::util::FixedThreadPool> pool8() {
  static auto p =
      std::make_shared<quarry::util::FixedThreadPool>(8, std::chrono::milliseconds(60000));
  return p;
}

// The batch cut into one slice per thread; each slice answered on a pool thread.
FetchFunction memoryFetch(std::shared_ptr<InMemoryRepository> repo) {
  return [repo](const std::vector<CacheKey>& batch) {
    auto keys = std::make_shared<const std::vector<CacheKey>>(batch);
    const std::size_t slices = std::min<std::size_t>(8, keys->size());
    std::vector<Task<std::vector<FetchAnswer>>> tasks;
    for (std::size_t s = 0; s < slices; ++s) {
      tasks.push_back(Task<std::vector<FetchAnswer>>::schedule(pool8(), [repo, keys, s, slices] {
        std::vector<FetchAnswer> out;
        const std::size_t from = keys->size() * s / slices, to = keys->size() * (s + 1) / slices;
        for (std::size_t i = from; i < to; ++i)
          out.emplace_back((*keys)[i], repo->find((*keys)[i]));
        return out;
      }));
    }
    return quarry::util::gather(std::move(tasks))
        .map([](const std::vector<std::vector<FetchAnswer>>& parts) {
          std::vector<FetchAnswer> all;
          for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
          return all;
        });
  };
}

ResolutionPtr runProcess(const std::shared_ptr<InMemoryRepository>& repo) {
  ResolutionPtr first = start({Dep(moduleName(0) + ":1.0")});
  return ResolutionProcess::apply(first)->run0(memoryFetch(repo), 1000).unsafeRun(pool8());
}

void BM_ProcessOnPool(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto repo = graph(n);
  std::size_t resolved = 0;
  for (auto _ : state) {
    ResolutionPtr r = runProcess(repo);
    if (!r->isDone()) state.SkipWithError("the resolution did not end");
    resolved = r->dependencies().size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["modules"] = n;
  state.counters["dependencies"] = static_cast<double>(resolved);
  state.counters["threads"] = 8;
}
BENCHMARK(BM_ProcessOnPool)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The views of the finished resolution of the synthetic graph (which keeps some modules at
// versions that dependees did not ask for, and has modules whose ranges cannot meet): the
// reverse module trees of every module (the dependency tree walked once per distinct node and
// inverted), the search for version conflicts, and the conflict message of the modules in
// conflict, each of its trees rendered up to its line bound.
ResolutionPtr finished(int n) {
  static std::map<int, ResolutionPtr> done;
  auto& r = done[n];
  if (!r) r = runProcess(graph(n));
  return r;
}

void BM_ReverseTrees(benchmark::State& state) {
  ResolutionPtr r = finished(static_cast<int>(state.range(0)));
  std::size_t tops = 0;
  for (auto _ : state) {
    tops = quarry::graph::ReverseModuleTree::apply(r, std::nullopt, false).size();
    benchmark::DoNotOptimize(tops);
  }
  state.counters["top_nodes"] = static_cast<double>(tops);
}
BENCHMARK(BM_ReverseTrees)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_ConflictSearch(benchmark::State& state) {
  ResolutionPtr r = finished(static_cast<int>(state.range(0)));
  std::size_t found = 0;
  for (auto _ : state) {
    found = quarry::graph::Conflict::conflicted(r, false, false).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["conflicts"] = static_cast<double>(found);
}
BENCHMARK(BM_ConflictSearch)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// Every conflict found, rendered as its text block (the tree of who wants the module).
void BM_ConflictBlocks(benchmark::State& state) {
  ResolutionPtr r = finished(static_cast<int>(state.range(0)));
  auto found = quarry::graph::Conflict::conflicted(r, false, false);
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const auto& c : found) bytes += c.repr(quarry::util::Print::Colors::plain()).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["conflicts"] = static_cast<double>(found.size());
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ConflictBlocks)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_ConflictMessage(benchmark::State& state) {
  ResolutionPtr r = finished(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = quarry::error::ResolutionError::conflictingDependenciesErrorMessage(
                r, quarry::error::ResolutionError::defaultRenderer(),
                quarry::util::Print::Colors::plain())
                .size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["conflicting"] = static_cast<double>(r->conflicts().size());
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ConflictMessage)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// The same loop with every answer given at once on the calling thread: what the local steps
// of the state cost by themselves.
void BM_ProcessInline(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto repo = graph(n);
  auto batches = std::make_shared<std::size_t>(0), pairs = std::make_shared<std::size_t>(0);
  FetchFunction f = [repo, batches, pairs](const std::vector<CacheKey>& batch) {
    ++*batches;
    *pairs += batch.size();
    std::vector<FetchAnswer> out;
    for (const auto& k : batch) out.emplace_back(k, repo->find(k));
    return Task<std::vector<FetchAnswer>>::point(std::move(out));
  };
  for (auto _ : state) {
    ResolutionPtr first = start({Dep(moduleName(0) + ":1.0")});
    auto r = ResolutionProcess::apply(first)->run0(f, 1000).unsafeRun(
        quarry::util::InlineExecutionContext::instance());
    benchmark::DoNotOptimize(r);
  }
  state.counters["batches"] =
      benchmark::Counter(static_cast<double>(*batches), benchmark::Counter::kAvgIterations);
  state.counters["pairs"] =
      benchmark::Counter(static_cast<double>(*pairs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ProcessInline)->Arg(2000)->Unit(benchmark::kMillisecond);
}  // namespace
namespace {
// The dependency tree of the finished resolution rendered as text, each node with its module
// and the version kept for it. The graph shares most of its modules, so, as walkers of such
// trees do, a node met before is printed without its subtree again.
void BM_DependencyTreeRender(benchmark::State& state) {
  ResolutionPtr r = finished(static_cast<int>(state.range(0)));
  using Node = quarry::graph::DependencyTree::Node;
  std::size_t bytes = 0, lines = 0;
  for (auto _ : state) {
    std::unordered_set<Node> seen;
    quarry::util::Tree<Node> tree(quarry::graph::DependencyTree::apply(r, false),
                                  [&seen](const Node& n) {
                                    if (!seen.insert(n).second) return std::vector<Node>{};
                                    return n.children();
                                  });
    std::string text = tree.customRender(true, "", std::nullopt, [](const Node& n) {
      return n.initialDependency()->module()->repr() + ":" + n.retainedVersion0().repr();
    });
    bytes = text.size();
    lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_DependencyTreeRender)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
}  // namespace
