// What the launcher adds to starting the tool: `zarn -i` in a project with a cached daemon
// classpath, where `java` is a program that exits at once, against spawning that same program
// directly with the command line zarn would give it. The difference is the launcher's own cost.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/Constants.h"
#include "launcher/QuarryClient.h"

namespace fs = std::filesystem;
extern char** environ;

namespace {

struct Fixture {
  fs::path root;
  fs::path project;
  std::string path;  // PATH with the instant `java` first
  std::vector<std::string> directArgs;

  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "zarn-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    project = root / "proj";
    fs::create_directories(root / "bin");
    fs::create_directories(project / "out" / "zarn-daemon" / "cache");
    // The launcher takes no daemon folder that others may write to.
    fs::permissions(project / "out" / "zarn-daemon", fs::perms::owner_all,
                    fs::perm_options::replace);
    fs::create_symlink("/bin/true", root / "bin" / "java");
    std::ofstream(root / "daemon.jar") << "";
    std::ofstream(project / ".zarn-jvm-version") << "system\n";
    std::ofstream(project / "out" / "zarn-daemon" / "cache" / "zarn-daemon-classpath")
        << zarn::launcher::renderCacheFile(
               std::string(zarn::constants::BuildInfo::zarnVersion) + ":",
               std::vector<std::string>{(root / "daemon.jar").string()});
    path = (root / "bin").string() + ":/usr/bin:/bin";
    directArgs = {(root / "bin" / "java").string(),
                  "-Dfile.encoding=UTF-8",
                  "-Dsun.stdout.encoding=UTF-8",
                  "-Dsun.stderr.encoding=UTF-8",
                  "-cp",
                  (root / "daemon.jar").string(),
                  "zarn.daemon.ZarnNoDaemonMain",
                  (project / "out" / "zarn-no-daemon" / "00000000").string(),
                  "regular",
                  "false",
                  "-i",
                  "version"};
    ::setenv("PATH", path.c_str(), 1);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void runToEnd(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  int status;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

void BM_DirectJavaCommand(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) runToEnd(f.directArgs, f.project.string());
}
BENCHMARK(BM_DirectJavaCommand)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ZarnNoDaemonCachedClasspath(benchmark::State& state) {
  auto& f = fixture();
  std::vector<std::string> args{ZARN_EXE, "-i", "version"};
  for (auto _ : state) runToEnd(args, f.project.string());
}
BENCHMARK(BM_ZarnNoDaemonCachedClasspath)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
