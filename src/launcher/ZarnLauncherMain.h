#pragma once
// The launcher's entry and main road: mode decision, output folder and log, daemon classpath,
// configured options, then one child run (no-daemon, BSP) or daemon attempts with restarts.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "daemon_client/ZarnServerLauncher.h"
#include "launcher/Environment.h"

namespace zarn::launcher {

struct ZarnLauncherMain {
  static constexpr int kMaxRestarts = 10;

  // The process entry after the runtime flags and -D properties are taken out of argv.
  static int main(const std::vector<std::string>& args);
  // The body: its result is the process exit code. Daemon mode runs through `client`.
  static int main0(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                   const Environment& env, const std::string& cwd,
                   const DaemonClient& client = daemonClient());

  static void logBspInfoMessage(std::FILE* err, const std::string& outFolder, bool merged);

  // Appends "<UTC time> <message>\n" to the log file, creating its folders.
  static void appendLog(const std::string& logFile, const std::string& message);
};

// Takes the runtime's own options out of argv: -XX:..., -Dgraal...., -Djdk.graal...., heap and
// stack sizes are dropped; other -Dname=value become system properties set by the user.
std::vector<std::string> consumeRuntimeArgs(const std::vector<std::string>& argv);

}  // namespace zarn::launcher
