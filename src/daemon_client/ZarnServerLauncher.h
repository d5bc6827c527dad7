#pragma once
// The daemon-mode driver: one `run` is one attempt. It makes the daemon folder owner-only,
// takes its lock pair, finds, replaces or starts the daemon (ServerLauncher) and runs one RPC
// exchange on the calling thread, returning the command's exit code (101 asks the caller for
// a restart; the same object may be run again).
//
// The launcher's entry builds it through `daemonClientFactory` and calls
//   int ZarnServerLauncher::run(const std::string& daemonDir,
//                               const std::optional<std::string>& javaHome,
//                               const std::function<void(const std::string&)>& log);
// Launch and connection failures are thrown (ZarnException "Server died during startup: ..."
// and the time-out failure); failures of the exchange are printed on `stderr` and give 1.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon_client/Locks.h"
#include "daemon_client/ServerLauncher.h"
#include "launcher/ZarnLauncherMain.h"
#include "rpc/Messages.h"

namespace zarn::launcher {

struct ZarnServerLauncher {
  // Where the daemon's output is relayed, and where the launcher's own failure reports go.
  int stdoutFd = 1;
  int stderrFd = 2;
  std::map<std::string, std::string> env;
  std::vector<std::string> args;
  // Starts the daemon for the daemon folder.
  std::function<client::LaunchedServer(const std::string& daemonDir, const client::lock::Locks&)> initServerFactory;
  std::string zarnVersion;
  std::vector<std::string> jvmOpts;
  int32_t forceFailureForTestingMillisDelay = -1;
  int32_t serverInitWaitMillis = 10000;
  bool useFileLocks = false;
  // What Initialize reports besides the fields above: whether the launcher has a console,
  // and the system properties the user set.
  bool interactive = false;
  std::map<std::string, std::string> userSpecifiedProperties;

  int run(const std::string& daemonDir, const std::optional<std::string>& javaHome,
          const std::function<void(const std::string&)>& log) const;

  int runRpc(client::ClientSocket socket, const std::optional<std::string>& javaHome, const std::string& daemonDir,
             const std::function<void(const std::string&)>& log) const;

  DaemonRpc::Initialize initialize(const std::optional<std::string>& javaHome) const;
};

// The daemon client for the launcher's entry (ZarnLauncherMain::setDaemonClientFactory):
// builds a ZarnServerLauncher from the entry's configuration; `hasConsole` and
// `userSetProperties` give the two facts of Initialize that the entry owns.
DaemonClientFactory daemonClientFactory(std::function<bool()> hasConsole,
                                        std::function<std::map<std::string, std::string>()> userSetProperties);

// "type: message" of a failure and its causes, one "Caused by: " line each.
std::string failureText(const std::exception_ptr& e);

}  // namespace zarn::launcher
