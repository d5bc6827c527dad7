#pragma once
// The launcher's entry and main road: mode decision, output folder and log, daemon classpath,
// configured options, then one child run (no-daemon, BSP) or daemon attempts with restarts.
#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zarn::launcher {

using LogFn = std::function<void(const std::string&)>;

// What the daemon client is built from, by role.
struct DaemonLaunchConfig {
  std::map<std::string, std::string> env;
  std::vector<std::string> args;
  // Starts the daemon for a daemon folder; returns its process id (the daemon client wraps it
  // into its launched-server record).
  std::function<pid_t(const std::string& daemonDir)> initServerFactory;
  std::string zarnVersion;
  std::vector<std::string> jvmOpts;
  int forceFailureForTestingMillisDelay = -1;
  int serverInitWaitMillis = 10000;
  bool useFileLocks = false;
};

// One daemon-mode attempt: (daemon folder, Java home, log) -> the command's exit code.
using DaemonAttempt =
    std::function<int(const std::string& daemonDir, const std::optional<std::string>& javaHome, const LogFn& log)>;
using DaemonClientFactory = std::function<DaemonAttempt(const DaemonLaunchConfig&)>;

struct ZarnLauncherMain {
  static constexpr int kRestartExitCode = 101;
  static constexpr int kMaxRestarts = 10;

  // The process entry after the runtime flags and -D properties are taken out of argv.
  static int main(const std::vector<std::string>& args);
  static int main0(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                   const std::map<std::string, std::string>& env, const std::string& cwd);

  static void logBspInfoMessage(std::FILE* err, const std::string& outFolder, bool merged);
  // The daemon client used in daemon mode; replaceable (tests, and the real client).
  static void setDaemonClientFactory(DaemonClientFactory f);

  // Appends "<UTC time> <message>\n" to the log file, creating its folders.
  static void appendLog(const std::string& logFile, const std::string& message);
  static std::string timestamp();
};

// The launcher log of one run: "<UTC time> <message>\n" entries appended to one file. The file is
// opened (and its folders created) at the first entry and kept open, since a run writes a dozen
// entries; it is opened again when it was removed meanwhile, so entries never go to a lost file.
class LauncherLog {
 public:
  explicit LauncherLog(std::string path) : path_(std::move(path)) {}
  ~LauncherLog();
  LauncherLog(const LauncherLog&) = delete;
  LauncherLog& operator=(const LauncherLog&) = delete;

  void append(const std::string& message);

 private:
  std::string path_;
  int fd_ = -1;
};

// Takes the runtime's own options out of argv: -XX:..., -Dgraal...., -Djdk.graal...., heap and
// stack sizes are dropped; other -Dname=value become system properties set by the user.
std::vector<std::string> consumeRuntimeArgs(const std::vector<std::string>& argv);

// The text of a failure: "type: message" and its causes, one per line.
std::string stackTraceText(const std::exception_ptr& e);

}  // namespace zarn::launcher
