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
#include "lib/base/FileIo.h"
#include "lib/base/ScopeGuard.h"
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

}  // namespace

void prepareZarnRunFolder(const std::string& folder) {
  std::string terminfo = join(folder, "terminfo");
  if (::unlink(terminfo.c_str()) != 0 && errno != ENOENT)
    throw base::IoException(terminfo + ": " + std::strerror(errno));
  fs::create_directories(join(folder, "sandbox"));
  writeTerminalDims(folder);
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
    fs::remove_all(runDir, ec);
    if (ec) base::reportLine(err, "Failed to remove " + runDir + ": " + ec.message());
  }
  return code;
}

ChildProcess launchZarnDaemon(const std::string& daemonDir, constants::OutFolderMode mode,
                              const std::vector<std::string>& classpath, bool useFileLocks,
                              const std::string& cwd, const Env& env) {
  auto cmd = daemonCommand(classpath, daemonDir, mode, useFileLocks, cwd);
  std::string dir = absoluteAgainst(daemonDir, cwd);
  return configureRunZarnProcess(cmd, dir, Redirect::inherit(), Redirect::file(join(dir, "stdout")),
                                 Redirect::file(join(dir, "stderr")), cwd, env);
}

}  // namespace zarn::launcher::ZarnProcessLauncher
