#include "launcher/ChildRuns.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

#include "launcher/JvmCommand.h"
#include "launcher/TerminalSize.h"
#include "launcher/detail/PathText.h"
#include "lib/base/Exception.h"
#include "lib/base/ExitCode.h"
#include "lib/base/FatalSignals.h"
#include "lib/base/FileIo.h"
#include "lib/base/ScopeGuard.h"
#include "lib/base/Spawn.h"
#include "lib/base/StateFile.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/Text.h"

namespace fs = std::filesystem;

namespace zarn::launcher::ZarnProcessLauncher {

namespace {

using constants::OutFiles;
using detail::absoluteAgainst;
using detail::join;

std::string getExecutablePath() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    try {
      throw base::IoException("/proc/self/exe: " + ec.message());
    } catch (...) {
      throw base::Exception("Failed to determine Zarn client executable path",
                            std::current_exception());
    }
  }
  return p.string();
}

ChildProcess configureRunZarnProcess(const std::vector<std::string>& command,
                                     const std::string& runDir, Redirect in, Redirect out,
                                     Redirect err, const std::string& cwd, const Env& env) {
  std::string sandbox = join(runDir, "sandbox");
  fs::create_directories(sandbox);
  SpawnSpec spec;
  spec.command = command;
  spec.cwd = absoluteAgainst(sandbox, cwd);
  spec.env = childEnvironment(cwd, env);
  spec.in = std::move(in);
  spec.out = std::move(out);
  spec.err = std::move(err);
  return ChildProcess::spawn(spec);
}

// The folder as this launcher made it (an empty sandbox, the terminal-size file) goes with three
// calls; anything more in it (what the child left in its sandbox) is for the full walk.
bool removeRunFolderAsMade(const std::string& runDir) {
  if (::rmdir(join(runDir, "sandbox").c_str()) != 0 && errno != ENOENT) return false;
  if (::unlink(join(runDir, "terminfo").c_str()) != 0 && errno != ENOENT) return false;
  return ::rmdir(runDir.c_str()) == 0;
}

}  // namespace

void prepareZarnRunFolder(const std::string& folder) {
  std::string terminfo = join(folder, "terminfo");
  // A file that already holds the size (the daemon folder at every warm start) stays: removing
  // and rewriting it would end with the same content.
  if (keepTerminalDims(folder)) {
    fs::create_directories(join(folder, "sandbox"));
    startPropagator(folder);
    return;
  }
  if (::unlink(terminfo.c_str()) != 0 && errno != ENOENT) {
    if (errno != EISDIR) throw base::IoException(terminfo + ": " + std::strerror(errno));
    base::removeIrregularEntry(terminfo);
  }
  fs::create_directories(join(folder, "sandbox"));
  writeTerminalDims(folder, true);
  startPropagator(folder);
}

Env childEnvironment(const std::string& cwd, const Env& env) {
  Env child = base::processEnvironment();
  child["ZARN_WORKSPACE_ROOT"] = cwd;
  child["ZARN_ENABLE_STATIC_CHECKS"] = "true";
  if (!env.count("ZARN_EXECUTABLE_PATH")) child["ZARN_EXECUTABLE_PATH"] = getExecutablePath();
  std::string merged(base::trimControl(detail::envValue(env, "JDK_JAVA_OPTIONS").value_or("") +
                                       " " + detail::envValue(env, "JAVA_OPTS").value_or("")));
  if (!merged.empty()) child["JDK_JAVA_OPTIONS"] = merged;
  return child;
}

std::string runFolderName(std::uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", value);
  return buf;
}

std::string randomRunFolderName() {
  std::random_device rd;
  return runFolderName(static_cast<std::uint32_t>(rd()));
}

int launchZarnNoDaemon(const std::vector<std::string>& args, constants::OutFolderMode mode,
                       const std::vector<std::string>& classpath, const std::string& mainClass,
                       bool useFileLocks, const std::string& cwd, const Env& env, std::FILE* err) {
  std::string outDir = absoluteAgainst(OutFiles::current().outFor(mode), cwd);
  std::string runDir = join(join(outDir, OutFiles::zarnNoDaemon), randomRunFolderName());
  // A signal that ends the launcher must not leave the folder (nor the secrets in it) behind.
  base::FatalSignalCleanup onSignal([runDir] {
    std::error_code ec;
    fs::remove_all(runDir, ec);
  });
  // Owner-only: the folder may receive the argument file that carries secrets.
  base::makeOwnerOnlyFolder(runDir);
  prepareZarnRunFolder(runDir);
  std::optional<std::string> argFile;
  // The argument file with secrets goes on every path, whether or not the child started.
  base::ScopeGuard removeArgFile([&] {
    if (argFile) ::unlink(argFile->c_str());
  });
  auto cmd = noDaemonCommand(args, classpath, mainClass, runDir, mode, useFileLocks, cwd, argFile);
  auto child = configureRunZarnProcess(cmd, runDir, Redirect::inherit(), Redirect::inherit(),
                                       Redirect::inherit(), cwd, env);
  int code;
  try {
    code = child.waitFor();
  } catch (...) {
    std::error_code ec;
    fs::remove_all(runDir, ec);
    throw;
  }
  // A folder that cannot be removed must not cost the user the command's exit code.
  if (detail::exists(runDir)) {
    std::error_code ec;
    if (!removeRunFolderAsMade(runDir)) fs::remove_all(runDir, ec);
    if (ec) base::reportLine(err, "Failed to remove " + runDir + ": " + ec.message());
  }
  return code;
}

client::LaunchedServer launchZarnDaemon(const std::string& daemonDir, constants::OutFolderMode mode,
                                        const std::vector<std::string>& classpath,
                                        bool useFileLocks, const std::string& cwd, const Env& env) {
  std::string dir = absoluteAgainst(daemonDir, cwd);
  std::string secretFile = join(dir, "jvm-secret-args");
  // One daemon starts at a time (under the launcher lock): a file left here is an earlier
  // start's, whose daemon has read it or never will.
  try {
    base::removeIrregularEntry(secretFile);
  } catch (const base::IoException& e) {
    throw client::CorruptStateFile(e.message());
  }
  ::unlink(secretFile.c_str());
  client::LaunchedServer server;
  std::optional<std::string> argFile;
  auto cmd = daemonCommand(
      classpath, daemonDir, mode, useFileLocks, cwd, argFile, [&](const std::string& file) {
        server.secrets = std::make_shared<client::StartSecrets>(std::vector<std::string>{file});
      });
  try {
    std::string sandbox = join(dir, "sandbox");
    fs::create_directories(sandbox);
    base::SpawnRequest spawn;
    spawn.argv = cmd;
    spawn.environment = childEnvironment(cwd, env);
    spawn.cwd = sandbox;
    spawn.stdoutFile = join(dir, "stdout");
    spawn.stderrFile = join(dir, "stderr");
    spawn.newSession = true;
    // Recorded before its program runs: a launcher killed at any moment of the start leaves
    // either nothing running or a daemon that the next launcher knows about.
    spawn.beforeExec = [&dir](pid_t pid) {
      client::ServerLauncher::recordStartingDaemon(dir, pid);
    };
    server.process = client::ProcessHandle::ofSpawned(base::spawnProcess(spawn));
  } catch (...) {
    if (server.secrets) server.secrets->remove();
    throw;
  }
  return server;
}

}  // namespace zarn::launcher::ZarnProcessLauncher
