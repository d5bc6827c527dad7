#include "launcher/ZarnLauncherMain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "launcher/ChildRuns.h"
#include "launcher/ClientUtil.h"
#include "launcher/Constants.h"
#include "launcher/LauncherConfig.h"
#include "launcher/ModeFlags.h"
#include "launcher/QuarryClient.h"
#include "launcher/Util.h"
#include "lib/base/Exception.h"
#include "lib/base/ExitCode.h"
#include "lib/base/FatalSignals.h"
#include "lib/base/Secrets.h"
#include "lib/base/StateFile.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/ZarnException.h"

namespace fs = std::filesystem;
using zarn::constants::OutFiles;
using zarn::constants::OutFolderMode;

namespace zarn::launcher {

namespace PL = ZarnProcessLauncher;

namespace {
// The failure and its causes as the launcher log and the last-resort report show them.
std::string traceOf(const std::exception_ptr& e) {
  std::string trace = base::causeChainText(e);
  trace.pop_back();
  return trace;
}
}  // namespace

std::string ZarnLauncherMain::timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  // Formatted by hand: strftime would load the local time zone, which a UTC stamp never needs.
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void LauncherLog::append(const std::string& message) {
  if (fd_) {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0 || st.st_nlink == 0) fd_.reset();
  }
  if (!fd_) {
    // Owner-only, like everything the launcher keeps: its entries name the project's options.
    base::makeOwnerOnlyFolder(fs::path(path_).parent_path().string());
    struct stat st {};
    fd_ = base::openStateFile(path_, O_WRONLY | O_CREAT | O_APPEND, 0600, &st);
    if (!fd_) throw base::IoException(base::stateFileError(path_, errno));
    if ((st.st_mode & 077) != 0 && ::fchmod(fd_.get(), 0600) != 0) {
      int err = errno;
      fd_.reset();
      throw base::IoException("Cannot make " + path_ + " owner-only: " + std::strerror(err));
    }
  }
  // Whatever produced the entry, a secret property's value never reaches the file.
  std::string entry =
      ZarnLauncherMain::timestamp() + " " + base::maskSecretAssignments(message) + "\n";
  // One write per entry, so that concurrent launchers interleave whole entries.
  ssize_t n = ::write(fd_.get(), entry.data(), entry.size());
  if (n != static_cast<ssize_t>(entry.size())) {
    int err = errno;
    fd_.reset();
    throw base::IoException(path_ + ": " + std::strerror(err));
  }
}

void ZarnLauncherMain::appendLog(const std::string& logFile, const std::string& message) {
  LauncherLog(logFile).append(message);
}

void ZarnLauncherMain::logBspInfoMessage(std::FILE* err, const std::string& outFolder,
                                         bool merged) {
  if (merged) {
    base::reportLine(
        err,
        "Zarn is running in BSP mode and 'ZARN_NO_SEPARATE_BSP_OUTPUT_DIR' environment variable "
        "is set, Zarn will use the regular '" +
            outFolder +
            "' as the output directory. Unset this environment variable if you"
            " want to use a separate output directory for BSP. This will increase the CPU usage of "
            "the BSP server but make it more responsive.");
  } else {
    base::reportLine(err, "Zarn is running in BSP mode, using a separate output directory '" +
                              outFolder +
                              "'. If you would like to reuse the regular `out/` directory, set the "
                              "'ZARN_NO_SEPARATE_BSP_OUTPUT_DIR' environment variable. This will "
                              "reduce the CPU usage "
                              "of the BSP server but make it less responsive.");
  }
}

int ZarnLauncherMain::main0(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                            const std::map<std::string, std::string>& env, const std::string& cwd,
                            const DaemonClient& client) {
  // Steps before the configured options are read are not guarded: a failure there is the
  // uncaught-failure report of main().
  ModeFlags flags = computeModeFlags(args);
  OutFolderMode mode = flags.bsp ? OutFolderMode::BSP : OutFolderMode::REGULAR;
  if (env.count("ZARN_TEST_EXIT_AFTER_BSP_CHECK")) return base::kExitSuccess;

  const OutFiles& outFiles = OutFiles::current();
  std::string outText = outFiles.outFor(mode);
  fs::path outDir = fs::path(outText).is_absolute() ? fs::path(outText) : fs::path(cwd) / outText;
  outDir = outDir.lexically_normal();
  std::string logFile = (outDir / OutFiles::zarnLauncher / "log").string();
  auto launcherLog = std::make_shared<LauncherLog>(logFile);
  LogFn log = [launcherLog](const std::string& m) { launcherLog->append(m); };

  if (flags.bsp) logBspInfoMessage(err, outText, outFiles.mergeBspOut);
  // Proxy set-up belongs to the resolver, which this build does not carry yet.
  std::vector<std::string> classpath = QuarryClient::resolveZarnDaemon(mode);

  try {
    std::vector<std::string> allArgs = PL::loadZarnConfig("zarn-opts", cwd);
    allArgs.insert(allArgs.end(), args.begin(), args.end());

    if (flags.runInChild()) {
      std::string mainClass =
          flags.bsp ? "zarn.daemon.ZarnBspMain" : "zarn.daemon.ZarnNoDaemonMain";
      return PL::launchZarnNoDaemon(allArgs, mode, classpath, mainClass, flags.useFileLocks, cwd,
                                    env, err);
    }

    DaemonLaunchConfig config;
    config.out = out;
    config.err = err;
    config.env = env;
    config.args = allArgs;
    config.zarnVersion = std::string(constants::BuildInfo::zarnVersion);
    config.jvmOpts = PL::computeJvmOpts(cwd, env);
    config.useFileLocks = flags.useFileLocks;
    config.interactive = constants::Util::hasConsole();
    config.userSpecifiedProperties = client::ClientUtil::getUserSetProperties();
    bool useFileLocks = flags.useFileLocks;
    // Shared, so that each copy of the callback does not copy the environment again.
    auto childEnv = std::make_shared<const std::map<std::string, std::string>>(env);
    config.initServerFactory = [mode, classpath, useFileLocks, cwd, childEnv](
                                   const std::string& daemonDir, const client::lock::Locks&) {
      return PL::launchZarnDaemon(daemonDir, mode, classpath, useFileLocks, cwd, *childEnv);
    };
    DaemonAttempt attempt = client(std::move(config));
    std::string daemonDir = (outDir / OutFiles::zarnDaemon).string();
    std::optional<std::string> home = PL::javaHome(mode, cwd);
    base::makeOwnerOnlyFolder(daemonDir);
    PL::prepareZarnRunFolder(daemonDir);

    int code = attempt(daemonDir, home, log);
    int restarts = 0;
    while (code == base::kExitRestart && restarts < kMaxRestarts) {
      ++restarts;
      code = attempt(daemonDir, home, log);
    }
    if (code == base::kExitRestart) {
      base::reportLine(
          err, "Max launcher retries exceeded (" + std::to_string(kMaxRestarts) + "), exiting");
      return base::kExitRestart;
    }
    return code;
  } catch (const api::daemon::ZarnException& e) {
    base::reportLine(err, e.message().empty() ? "null" : e.message());
    return base::kExitFailure;
  } catch (...) {
    std::string trace = traceOf(std::current_exception());
    try {
      launcherLog->append(trace);
    } catch (...) {
    }
    std::string rel =
        fs::path(logFile).lexically_relative(fs::path(cwd).lexically_normal()).generic_string();
    base::reportLine(err, "Zarn launcher failed. See " + rel + " for details.");
    return base::kExitFailure;
  }
}

int ZarnLauncherMain::main(const std::vector<std::string>& args) {
  try {
    std::error_code ec;
    std::string cwd = fs::current_path(ec).string();
    return main0(args, stdout, stderr, base::processEnvironment(), cwd);
  } catch (...) {
    base::reportLine(stderr, "Exception in thread \"main\" " + traceOf(std::current_exception()));
    return base::kExitFailure;
  }
}

std::vector<std::string> consumeRuntimeArgs(const std::vector<std::string>& argv) {
  std::vector<std::string> rest;
  auto isSize = [](const std::string& s) {
    if (s.empty()) return false;
    std::size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == 0) return false;
    if (i == s.size()) return true;
    return i + 1 == s.size() && std::strchr("kKmMgGtT", s[i]) != nullptr;
  };
  for (const auto& a : argv) {
    if (a.rfind("-XX:", 0) == 0 || a.rfind("-Dgraal.", 0) == 0 || a.rfind("-Djdk.graal.", 0) == 0)
      continue;
    if (a.size() > 4 && a[0] == '-' && a[1] == 'X') {
      std::string kind = a.substr(2, 2);
      if ((kind == "ms" || kind == "mx" || kind == "mn" || kind == "ss") && isSize(a.substr(4)))
        continue;
    }
    if (a.rfind("-D", 0) == 0 && a.size() > 2) {
      auto eq = a.find('=');
      std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      std::string value = eq == std::string::npos ? "" : a.substr(eq + 1);
      base::SystemProperties::setByUser(name, value);
      continue;
    }
    rest.push_back(a);
  }
  return rest;
}

}  // namespace zarn::launcher
