// One daemon-mode attempt against a warm test daemon, without process start-up: the launcher
// lock, the fingerprint check, the port, the connection with its owner check and the exchange.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "daemon_client/ZarnServerLauncher.h"

namespace {

std::string jar() { return std::string(ZARN_BINARY_DIR) + "/tests/tools/zarn-test-daemon.jar"; }

void BM_RunAttempt(benchmark::State& state) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "zarn-bench-XXXXXX").string();
  std::string dir = std::string(::mkdtemp(tmpl.data())) + "/out/zarn-daemon";
  fs::create_directories(dir);
  // The launcher takes no daemon folder that others may write to.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  zarn::launcher::DaemonLaunchConfig config;
  config.zarnVersion = "0.1.0";
  config.initServerFactory = [&](const std::string& d, const zarn::client::lock::Locks&) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      std::freopen((d + "/stdout").c_str(), "w", stdout);
      std::freopen((d + "/stderr").c_str(), "w", stderr);
      ::execlp("java", "java", "-cp", jar().c_str(), "zarn.daemon.ZarnDaemonMain", d.c_str(),
               "regular", "false", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return zarn::client::LaunchedServer::osProcessOfPid(pid);
  };
  zarn::launcher::ZarnServerLauncher l(std::move(config));
  auto log = [](const std::string&) {};
  if (l.run(dir, std::nullopt, log) != 0) state.SkipWithError("no daemon");
  for (auto _ : state) benchmark::DoNotOptimize(l.run(dir, std::nullopt, log));
  fs::remove(dir + "/processId");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  fs::remove_all(fs::path(dir).parent_path().parent_path());
}
BENCHMARK(BM_RunAttempt)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
