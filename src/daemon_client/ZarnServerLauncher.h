#pragma once
// The daemon-mode driver: one `run` is one attempt. It makes the daemon folder owner-only,
// takes its lock pair, finds, replaces or starts the daemon (ServerLauncher) and runs one RPC
// exchange on the calling thread, returning the command's exit code (101 asks the caller for
// a restart; the same object may be run again).
//
// Launch and connection failures are thrown (ZarnException "Server died during startup: ...",
// the time-out failure, and ServerCannotStart, whose start error is said on the error stream
// first); failures of the exchange are reported on the error stream and give exit code 1.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon_client/Locks.h"
#include "daemon_client/ServerLauncher.h"
#include "lib/base/SystemProperties.h"
#include "rpc/Messages.h"

namespace zarn::launcher {

using LogFn = std::function<void(const std::string&)>;

// What the launcher entry builds the daemon client from.
struct DaemonLaunchConfig {
  // Where the daemon's output is relayed, and where the client's own failure reports go.
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // The environment the daemon is told about, in name order. The caller keeps it (and what its
  // views show) alive while the attempts run: every warm run would otherwise copy it once more.
  // Null stands for an empty one.
  const base::EnvEntries* env = nullptr;
  std::vector<std::string> args;
  // Starts the daemon for the daemon folder.
  std::function<client::LaunchedServer(const std::string& daemonDir, const client::lock::Locks&)>
      initServerFactory;
  std::string zarnVersion;
  std::vector<std::string> jvmOpts;
  int32_t serverInitWaitMillis = 10000;
  bool useFileLocks = false;
  // What Initialize reports besides the fields above: whether the launcher has a console,
  // and the system properties the user set.
  bool interactive = false;
  base::PropertyEntries userSpecifiedProperties;
};

// One daemon-mode attempt: (daemon folder, Java home, log) -> the command's exit code.
using DaemonAttempt = std::function<int(
    const std::string& daemonDir, const std::optional<std::string>& javaHome, const LogFn& log)>;
// Builds the attempt of one invocation from its configuration.
using DaemonClient = std::function<DaemonAttempt(DaemonLaunchConfig)>;

class ZarnServerLauncher {
 public:
  explicit ZarnServerLauncher(DaemonLaunchConfig config) : config_(std::move(config)) {}

  const DaemonLaunchConfig& config() const { return config_; }

  int run(const std::string& daemonDir, const std::optional<std::string>& javaHome,
          const LogFn& log) const;

 private:
  // `sent` runs once the command request is on its way, before the daemon's answer is read.
  int runRpc(const client::ClientSocket& socket, const std::optional<std::string>& javaHome,
             const std::function<void()>& sent) const;

  DaemonLaunchConfig config_;
};

// The daemon client of the tool: one ZarnServerLauncher per invocation, run once per attempt.
DaemonClient daemonClient();

}  // namespace zarn::launcher
