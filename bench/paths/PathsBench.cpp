// What the launcher pays on its start road for paths, small state files and child processes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "lib/paths/Files.h"
#include "lib/paths/Path.h"
#include "lib/paths/Proc.h"

namespace {

// A folder for the file benchmarks, removed when the program ends.
struct Scratch {
  // mkdtemp writes the final name over the six X's in place, so the template has to be a writable
  // string and not a literal.
  dupra::Path dir{[] {
    std::string tmpl = "/tmp/zarn-paths-bench-XXXXXX";
    return std::string(::mkdtemp(tmpl.data()));
  }()};
  ~Scratch() { dupra::remove.all(dir, true); }
};

// The folder is made on the first call, so a run filtered to the other benchmarks makes none; the
// static's destructor removes it at exit.
const dupra::Path& scratch() {
  static Scratch s;
  return s.dir;
}

void BM_PathFromText(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(dupra::Path("/home/user/projects/app/out/zarn-daemon/../processId"));
}
BENCHMARK(BM_PathFromText);

void BM_PathJoinSegments(benchmark::State& state) {
  const dupra::Path base("/home/user/projects/app");
  for (auto _ : state) benchmark::DoNotOptimize(base / "out" / "zarn-daemon" / "processId");
}
BENCHMARK(BM_PathJoinSegments);

void BM_WriteOverAndReadSmallFile(benchmark::State& state) {
  const dupra::Path f = scratch() / "state";
  for (auto _ : state) {
    // Only the first pass can find the file missing; later ones replace the same six bytes. The
    // time is one write plus one read.
    dupra::write.over(f, "12345\n", 0, false, true);
    benchmark::DoNotOptimize(dupra::read(f));
  }
}
BENCHMARK(BM_WriteOverAndReadSmallFile);

// Apart from the last argument, true here and false in BM_CallTrueCapturedNoExitHook, both calls
// are the same, so their difference is what it costs.
void BM_CallTrueCaptured(benchmark::State& state) {
  const dupra::proc p("true");
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.call(std::nullopt, std::nullopt, dupra::Inherit, dupra::Pipe,
                                    dupra::Pipe, false, -1, false, true, 100, true));
  }
}
BENCHMARK(BM_CallTrueCaptured)->Unit(benchmark::kMicrosecond);

void BM_CallTrueCapturedNoExitHook(benchmark::State& state) {
  const dupra::proc p("true");
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.call(std::nullopt, std::nullopt, dupra::Inherit, dupra::Pipe,
                                    dupra::Pipe, false, -1, false, true, 100, false));
  }
}
BENCHMARK(BM_CallTrueCapturedNoExitHook)->Unit(benchmark::kMicrosecond);

void BM_SpawnAndWaitInherited(benchmark::State& state) {
  const dupra::proc p("true");
  for (auto _ : state) {
    auto child = p.spawn(std::nullopt, std::nullopt, dupra::Inherit, dupra::Inherit, dupra::Inherit,
                         false, true, 100, false);
    // The wait belongs to the timed work, and it keeps children from piling up over the
    // iterations.
    child->waitFor(-1);
  }
}
BENCHMARK(BM_SpawnAndWaitInherited)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
