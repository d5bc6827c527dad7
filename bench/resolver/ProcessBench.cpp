// The resolution process over the synthetic graph, with a fetch function that answers every
// pair of a batch from memory on a pool of 8 threads, beside the fixture's sequential loop
// over the same graph (BM_ResolveToFixedPoint, the peer: read the ratio of the two times); and
// the views of the finished resolution: the reverse module trees, the version conflicts with
// their rendered blocks, and the conflict message.
//
// Measure in a Release build: bench_resolver --benchmark_filter='Process|Fixed|Reverse|Conflict'.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <unordered_set>

#include "FreeTime.h"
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
using quarry::bench::FreeTime;
using quarry::bench::graph;
using quarry::bench::moduleName;
using quarry::util::Task;

std::shared_ptr<quarry::util::FixedThreadPool> pool8() {
  static auto p =
      std::make_shared<quarry::util::FixedThreadPool>(8, std::chrono::milliseconds(60000));
  return p;
}

// The batch cut into slices, one per thread (at least a few pairs each), each answered on a
// pool thread; the thread that answers the last slice hands the whole batch on.
FetchFunction memoryFetch(std::shared_ptr<InMemoryRepository> repo) {
  return [repo](const std::vector<CacheKey>& batch) {
    auto keys = std::make_shared<const std::vector<CacheKey>>(batch);
    return Task<std::vector<FetchAnswer>>([repo, keys](const quarry::util::ExecutionContextPtr&) {
      struct Batch {
        std::vector<std::vector<FetchAnswer>> parts;
        std::atomic<std::size_t> remaining;
        quarry::util::Promise<std::vector<FetchAnswer>> answers;
      };
      constexpr std::size_t minSlice = 32;
      const std::size_t slices =
          std::clamp<std::size_t>(keys->size() / minSlice, 1, pool8()->threadCount());
      auto b = std::make_shared<Batch>();
      b->parts.resize(slices);
      b->remaining = slices;
      auto future = b->answers.future();
      for (std::size_t s = 0; s < slices; ++s) {
        pool8()->execute([repo, keys, b, s, slices] {
          try {
            auto& out = b->parts[s];
            const std::size_t from = keys->size() * s / slices,
                              to = keys->size() * (s + 1) / slices;
            for (std::size_t i = from; i < to; ++i)
              out.emplace_back((*keys)[i], repo->find((*keys)[i]));
          } catch (...) {
            b->answers.failure(std::current_exception());
          }
          if (--b->remaining > 0) return;
          std::vector<FetchAnswer> all;
          all.reserve(keys->size());
          for (auto& p : b->parts)
            all.insert(all.end(), std::make_move_iterator(p.begin()),
                       std::make_move_iterator(p.end()));
          b->answers.success(std::move(all));
        });
      }
      return future;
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
  FreeTime freeing;
  for (auto _ : state) {
    ResolutionPtr r = runProcess(repo);
    if (!r->isDone()) state.SkipWithError("the resolution did not end");
    resolved = r->dependencies().size();
    benchmark::DoNotOptimize(r);
    freeing.release(state, r);
  }
  freeing.report(state);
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
  FreeTime freeing;
  for (auto _ : state) {
    ResolutionPtr first = start({Dep(moduleName(0) + ":1.0")});
    auto r = ResolutionProcess::apply(first)->run0(f, 1000).unsafeRun(
        quarry::util::InlineExecutionContext::instance());
    benchmark::DoNotOptimize(r);
    first.reset();
    freeing.release(state, r);
  }
  freeing.report(state);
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
