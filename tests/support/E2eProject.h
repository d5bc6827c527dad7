#pragma once
// A project folder in which tests run the zarn executable against the real test daemon, as a
// user would: the executable in the folder, its output captured in files.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "daemon_client/ProcessTable.h"
#include "launcher/BuildConstants.h"
#include "provision/protocol/ProxySetup.h"
#include "support/E2eSupport.h"

namespace zarn::testing {

// The live processes whose command line holds every one of the words (a zombie is not live).
inline std::vector<pid_t> processesWith(const std::vector<std::string>& words) {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::string cmdline = readFile("/proc/" + std::string(e->d_name) + "/cmdline");
    std::vector<std::string> args;
    std::string cur;
    for (char c : cmdline) {
      if (c == '\0') {
        args.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(c);
      }
    }
    bool all = true;
    for (const auto& w : words) all = all && std::find(args.begin(), args.end(), w) != args.end();
    if (all && zarn::client::lock::isProcessAlive(pid)) out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return out;
}

// Waits until the condition holds, at most `limit`; whether it holds.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// The text of a daemon classpath cache file that names the jar.
inline std::string classpathNaming(const std::string& jar) {
  return "[\"" + std::string(zarn::constants::BuildInfo::zarnVersion) + ":\",[\"" + jar + "\"]]";
}

// Gives an output folder the daemon classpath of the test daemon, as the launcher caches it,
// and the record of a proxy set-up that read and derived nothing, owner-only as the launcher
// writes it: a warm start runs no zarn-provision. The daemon folder is made as zarn makes it,
// whatever the umask of the tests: the user's alone.
inline void seedOutputFolder(const std::string& out) {
  const std::string daemonDir = out + "/zarn-daemon";
  std::filesystem::create_directories(daemonDir + "/cache");
  std::filesystem::permissions(daemonDir, std::filesystem::perms::owner_all);
  writeFile(daemonDir + "/cache/zarn-daemon-classpath", classpathNaming(testDaemonJar()));
  writeFile(daemonDir + "/cache/proxy-settings",
            "[\"" + std::string(zarn::provision::kProxySetupVersion) + "\",[]]");
  std::filesystem::permissions(
      daemonDir + "/cache/proxy-settings",
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The password of the proxy in writeProxySettings' file.
inline constexpr const char* kProxyPassword = "pr0xy-s3cret";

// A Maven settings file in the folder (MAVEN_HOME) with an active proxy and its login, so that
// a cold run writes the record of the proxy set-up, its password in it.
inline void writeProxySettings(const std::filesystem::path& folder) {
  writeFile(folder / "settings.xml",
            "<settings><proxies><proxy><id>office</id><active>true</active><protocol>http"
            "</protocol><host>127.0.0.1</host><port>9</port><username>alice</username><password>" +
                std::string(kProxyPassword) +
                "</password><nonProxyHosts>none.invalid</nonProxyHosts></proxy></proxies>"
                "</settings>");
}

struct Project {
  TempDir dir;
  std::string out = dir.path() + "/out";
  std::string daemonDir = out + "/zarn-daemon";
  std::map<std::string, std::string> env;

  Project() {
    // The daemon classpath as the launcher caches it, and the system JVM.
    seedOutputFolder(out);
    writeFile(dir / ".zarn-jvm-version", "system\n");
    env["ZARN_TEST_DAEMON_STARTUP"] = "";
    env["JAVA_OPTS"] = "";
  }
  ~Project() {
    // Runs a failed test left going (with their groups), before their folder goes.
    for (pid_t run : running_)
      if (::waitpid(run, nullptr, WNOHANG) == 0) killAndReap(run);
    stopDaemon();
    // Whatever a failed test left running for this folder.
    for (pid_t p : daemons()) ::kill(p, SIGKILL);
  }

  // The daemon JVMs of this project's folder that run now.
  std::vector<pid_t> daemons() const {
    return processesWith({"zarn.daemon.ZarnDaemonMain", daemonDir});
  }

  void stopDaemon() {
    std::string pidText = readFile(daemonDir + "/processId");
    ::unlink((daemonDir + "/processId").c_str());
    if (!pidText.empty()) {
      long pid = std::atol(pidText.c_str());
      for (int i = 0; i < 200 && zarn::client::lock::isProcessAlive(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  struct Run {
    int code;
    std::string out, err;
  };

  pid_t start(const std::vector<std::string>& args, int tag, bool ownGroup = false) {
    std::vector<std::string> argv{e2eZarn()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = spawn(argv, env, dir / ("stdout." + std::to_string(tag)),
                      dir / ("stderr." + std::to_string(tag)), dir.path(), -1, ownGroup);
    if (pid > 0) running_.push_back(pid);
    return pid;
  }
  // The run's exit code (128 + n when signal n ended it); a run that does not end within
  // `limit` is killed (with its group when it has one of its own: start's ownGroup) and
  // reported as -2 with a line saying so at the end of its standard error, so that a hang
  // fails the test instead of the suite.
  Run finish(pid_t pid, int tag, std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    auto status = waitOrKill(pid, limit);
    std::erase(running_, pid);
    Run r{status ? exitCode(*status) : -2, readFile(dir / ("stdout." + std::to_string(tag))),
          readFile(dir / ("stderr." + std::to_string(tag)))};
    if (!status)
      r.err += "\n[the test killed this run: it had not ended after " +
               std::to_string(limit.count()) + " ms]\n";
    return r;
  }
  Run zarn(const std::vector<std::string>& args) { return finish(start(args, 0), 0); }
  // zarn with `args` under strace, which injects `fault` into the system call `call` (no other
  // call traced): `strace -e trace=<call> -e inject=<call>:<fault>`. Its output goes to
  // stdout.<tag> and stderr.<tag> of the project's folder. The sanitizers' leak check does not
  // work under a tracer, and is off.
  pid_t startInjected(const std::string& call, const std::string& fault,
                      const std::vector<std::string>& args, const std::string& tag) {
    auto traced = env;
    traced["ASAN_OPTIONS"] = "detect_leaks=0";
    std::vector<std::string> argv = {
        "strace", "-o", "/dev/null", "-e", "trace=" + call, "-e", "inject=" + call + ":" + fault,
        e2eZarn()};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(argv, traced, dir / ("stdout." + tag), dir / ("stderr." + tag), dir.path());
  }
  std::string log() const { return readFile(out + "/zarn-launcher/log"); }

 private:
  std::vector<pid_t> running_;  // started, not yet finished
};

// A project with no daemon classpath cached, whose resolver reads only `repositories`: its
// caches and configuration folder are folders of its own, and no configuration store is there.
struct ColdProject : Project {
  TempDir home;
  explicit ColdProject(const std::string& repositories) {
    std::filesystem::remove(daemonDir + "/cache/zarn-daemon-classpath");
    std::filesystem::remove(daemonDir + "/cache/proxy-settings");
    env["QUARRY_REPOSITORIES"] = repositories;
    env["QUARRY_CACHE"] = home / "cache";
    env["QUARRY_ARCHIVE_CACHE"] = home / "archives";
    env["SHARED_TOOL_CONFIG"] = home / "no-config.json";
    env["QUARRY_CONFIG_DIR"] = home / "config";
  }
};

}  // namespace zarn::testing
