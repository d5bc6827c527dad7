#include <benchmark/benchmark.h>

#include "launcher/ParseArgs.h"
#include "launcher/ZarnCliConfig.h"

namespace {

using zarn::internal::ZarnCliConfig;

// What one launch pays for its own options: the parse of a typical command line. The parser is
// built on first use and kept, so the loop measures the parse after that build.
void BM_ParseTypicalCommandLine(benchmark::State& state) {
  const std::vector<std::string> args = {"--no-daemon", "-j4",     "-Dfoo=bar",
                                         "__.compile",  "--watch", "x"};
  for (auto _ : state) benchmark::DoNotOptimize(ZarnCliConfig::parse(args));
}
BENCHMARK(BM_ParseTypicalCommandLine);

void BM_ParseFailureWithHelpText(benchmark::State& state) {
  const std::vector<std::string> args = {"--jobs"};
  for (auto _ : state) benchmark::DoNotOptimize(ZarnCliConfig::parse(args));
}
BENCHMARK(BM_ParseFailureWithHelpText);

void BM_ParseEmptyCommandLine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ZarnCliConfig::parse({}));
}
BENCHMARK(BM_ParseEmptyCommandLine);

void BM_SplitJavaOpts(benchmark::State& state) {
  const std::string opts =
      "-Xmx2g -Xss4m -Dfile.encoding=UTF-8 '-Dmsg=hello world' \"-Dq=a\\\"b\" -XX:+UseG1GC";
  for (auto _ : state)
    benchmark::DoNotOptimize(zarn::api::internal::ParseArgs::parseShellArgs(opts));
}
BENCHMARK(BM_SplitJavaOpts);

}  // namespace

BENCHMARK_MAIN();
