#pragma once
// The launcher's process operations: configuration keys, child-JVM command lines, run
// folders, child runs and the terminal-size file.
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/ChildProcess.h"
#include "launcher/Constants.h"

namespace zarn::launcher {

using Env = std::map<std::string, std::string>;

struct ZarnProcessLauncher {
  // Configuration keys.
  static std::vector<std::string> loadZarnConfig(const std::string& key, const std::string& workspace);
  static std::vector<std::string> parseConfigFromHeader(const std::string& header, const std::string& key,
                                                        const Env& env);
  static Env interpolationEnv(const std::string& workspace);

  // JVM options, Java home and command lines.
  static std::vector<std::string> computeJvmOpts(const std::string& cwd, const Env& env);
  static std::optional<std::string> javaHome(constants::OutFolderMode mode, const std::string& cwd);
  static std::string javaExe(constants::OutFolderMode mode, const std::string& cwd);
  static bool isWin();
  static std::optional<std::string> zarnServerTimeout();
  static std::vector<std::string> zarnLaunchJvmCommand(const std::vector<std::string>& classpath,
                                                       constants::OutFolderMode mode, const std::string& cwd);
  static std::vector<std::string> daemonCommand(const std::vector<std::string>& classpath,
                                                const std::string& daemonDir, constants::OutFolderMode mode,
                                                bool useFileLocks, const std::string& cwd);
  // The no-daemon command line. Secret properties go into an owner-only argument file in the
  // run folder (its path is returned in argFile) and the command carries "@<file>" instead.
  static std::vector<std::string> noDaemonCommand(const std::vector<std::string>& args,
                                                  const std::vector<std::string>& classpath,
                                                  const std::string& mainClass, const std::string& runDir,
                                                  constants::OutFolderMode mode, bool useFileLocks,
                                                  const std::string& cwd, std::optional<std::string>& argFile);
  // Whether a user-set property holds a secret that must stay off command lines.
  static bool isSecretProperty(const std::string& name);

  // Run folders and children.
  static void prepareZarnRunFolder(const std::string& folder);
  static Env childEnvironment(const std::string& cwd, const Env& env);
  static ChildProcess configureRunZarnProcess(const std::vector<std::string>& command, const std::string& runDir,
                                              Redirect in, Redirect out, Redirect err, const std::string& cwd,
                                              const Env& env);
  static std::string getExecutablePath();
  static std::string randomRunFolderName();
  static std::string runFolderName(std::uint32_t value);
  static int launchZarnNoDaemon(const std::vector<std::string>& args, constants::OutFolderMode mode,
                                const std::vector<std::string>& classpath, const std::string& mainClass,
                                bool useFileLocks, const std::string& cwd, const Env& env);
  static ChildProcess launchZarnDaemon(const std::string& daemonDir, constants::OutFolderMode mode,
                                       const std::vector<std::string>& classpath, bool useFileLocks,
                                       const std::string& cwd, const Env& env);

  // Terminal-size file.
  static void writeTerminalDims(const std::string& folder);
  static std::optional<std::pair<int, int>> getNativeTerminalSize();
  static int getTerminalDim(const std::string& name, bool showErrors);
  static bool tputExists();
  static void startPropagator(const std::string& folder);
  // The text the terminal-size file gets now.
  static std::string terminalDimsText();
};

}  // namespace zarn::launcher
