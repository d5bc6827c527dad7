#include "launcher/ZarnLauncherMain.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "daemon_client/BeforeWait.h"
#include "launcher/ChildRuns.h"
#include "launcher/ClientUtil.h"
#include "launcher/Constants.h"
#include "launcher/LauncherConfig.h"
#include "launcher/LauncherLog.h"
#include "launcher/ModeFlags.h"
#include "launcher/QuarryClient.h"
#include "launcher/StateFolder.h"
#include "launcher/Util.h"
#include "launcher/detail/PathText.h"
#include "lib/base/Exception.h"
#include "lib/base/ExitCode.h"
#include "lib/base/FatalSignals.h"
#include "lib/base/FileIo.h"
#include "lib/base/HeldFolder.h"
#include "lib/base/ScopeGuard.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/ZarnException.h"

namespace fs = std::filesystem;
using zarn::constants::OutFiles;
using zarn::constants::OutFolderMode;

namespace zarn::launcher {

namespace PL = ZarnProcessLauncher;

namespace {

// Where the user is told to look for the details of a failure: the log (`shown()` names it),
// unless entries of this run could not be written there; then why not. Functions rather than
// lambdas of main0, whose warm road is laid out by the names of its lambdas.
template <class Shown>
void seeTheLog(std::FILE* err, const LauncherLog& log, const Shown& shown) {
  if (const auto& why = log.unwritten())
    base::reportLine(err, *why);
  else
    base::reportLine(err, "See " + shown() + " for details.");
}

// A file or folder the run needs that cannot be written (a full disk, say): said at once, as the
// file system told it; the log keeps it too where it can.
int unwritable(std::FILE* err, LauncherLog& log, const base::UnwritableFile& e) {
  try {
    log.append(e.message());
    log.flush();
  } catch (...) {
  }
  base::reportLine(err, e.message());
  return base::kExitFailure;
}

}  // namespace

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
                            const Environment& env, const std::string& cwd,
                            const DaemonClient& client) {
  // Steps before the configured options are read are not guarded: a failure there is the
  // uncaught-failure report of main().
  ModeFlags flags = computeModeFlags(args);
  OutFolderMode mode = flags.bsp ? OutFolderMode::BSP : OutFolderMode::REGULAR;
  if (env.contains("ZARN_TEST_EXIT_AFTER_BSP_CHECK")) return base::kExitSuccess;

  const OutFiles& outFiles = OutFiles::current();
  std::string outText = outFiles.outFor(mode);
  // As texts: the path objects' splitting and normalising cost every run more than the rest of
  // this set-up.
  std::string outDir = detail::absoluteAgainst(outText, cwd);
  // Nothing in the output folder is read or written, on any road, before it is held as the
  // user's alone; from then on it is reached through that descriptor. Nothing of the daemon
  // folder is read before it is known to be the user's alone too.
  std::string refusal;
  const base::HeldFolder* held = holdOutputFolder(outDir, refusal);
  if (!held) {
    base::reportLine(err, refusal);
    return base::kExitFailure;
  }
  const std::string& outAccess = held->access();
  if (auto refused = refusedDaemonFolder(outAccess)) {
    base::reportLine(err, *refused);
    return base::kExitFailure;
  }
  std::string logFile = detail::join(detail::join(outAccess, OutFiles::zarnLauncher), "log");
  auto launcherLog = std::make_shared<LauncherLog>(logFile);
  LogFn log = [launcherLog](const std::string& m) { launcherLog->append(m); };

  if (flags.bsp) logBspInfoMessage(err, outText, outFiles.mergeBspOut);
  // The log file as the user is told about it: relative to the working directory.
  auto logFileShown = [&] {
    return fs::path(base::shownPaths(logFile))
        .lexically_relative(fs::path(cwd).lexically_normal())
        .generic_string();
  };
  // An expected provisioning failure (no such JDK, an unreachable repository): the resolver's
  // text is what the user reads; the log keeps it too, and the user is told where.
  auto provisioningFailed = [&](const ProvisioningError& e) {
    base::reportLine(err, e.message());
    try {
      launcherLog->append(e.message());
      launcherLog->flush();
    } catch (const LogRefused& refused) {
      base::reportLine(err, refused.message());
      return base::kExitFailure;
    } catch (...) {
      return base::kExitFailure;
    }
    seeTheLog(err, *launcherLog, logFileShown);
    return base::kExitFailure;
  };
  // The proxy set-up is the resolver's: its properties come from the record of an earlier
  // run when nothing they were derived from changed, else from zarn-provision, which sets
  // proxies up before it downloads anything (a resolution of the classpath included).
  const std::string cacheFolder = QuarryClient::cacheFolderOf(outAccess);
  DaemonAndProxies resolved;
  try {
    resolved = QuarryClient::resolveZarnDaemonAndProxies(cacheFolder, err);
  } catch (const ProvisioningError& e) {
    return provisioningFailed(e);
  } catch (const base::UnwritableFile& e) {
    return unwritable(err, *launcherLog, e);
  }
  const std::vector<std::string>& classpath = resolved.classpath;

  try {
    std::vector<std::string> allArgs = PL::loadZarnConfig("zarn-opts", cwd);
    allArgs.insert(allArgs.end(), args.begin(), args.end());

    // The daemon is told them, the one-shot JVM gets them as options.
    base::PropertyEntries userSet =
        client::ClientUtil::getUserSetProperties(std::move(resolved.proxyProperties));
    if (flags.runInChild()) {
      std::string mainClass =
          flags.bsp ? "zarn.daemon.ZarnBspMain" : "zarn.daemon.ZarnNoDaemonMain";
      return PL::launchZarnNoDaemon(allArgs, mode, classpath, userSet, mainClass,
                                    flags.useFileLocks, cwd, env, err);
    }

    // The daemon client's dozen progress lines of a warm run go out in one write, before it
    // waits for anything and at the end of the run.
    launcherLog->gather();
    client::setBeforeWait([](void* l) { static_cast<LauncherLog*>(l)->flush(); },
                          launcherLog.get());
    base::ScopeGuard unhook([] { client::setBeforeWait(nullptr, nullptr); });
    DaemonLaunchConfig config;
    config.out = out;
    config.err = err;
    config.env = &env.entries();
    config.args = allArgs;
    config.zarnVersion = std::string(constants::BuildInfo::zarnVersion);
    config.jvmOpts = PL::computeJvmOpts(cwd, env);
    config.useFileLocks = flags.useFileLocks;
    config.interactive = constants::Util::hasConsole();
    config.userSpecifiedProperties = std::move(userSet);
    bool useFileLocks = flags.useFileLocks;
    // Only a daemon start reads the whole environment: a given map is borrowed (its owner
    // keeps it alive), the process's own is read then, and neither is copied at every run.
    const std::map<std::string, std::string>* givenEnv = env.given();
    config.initServerFactory = [mode, classpath, useFileLocks, cwd, givenEnv](
                                   const std::string& daemonDir, const client::lock::Locks&) {
      if (givenEnv)
        return PL::launchZarnDaemon(daemonDir, mode, classpath, useFileLocks, cwd, *givenEnv);
      return PL::launchZarnDaemon(daemonDir, mode, classpath, useFileLocks, cwd,
                                  Environment::ofProcess());
    };
    DaemonAttempt attempt = client(std::move(config));
    std::string daemonDir = detail::join(outAccess, OutFiles::zarnDaemon);
    std::optional<std::string> home = PL::javaHome(cacheFolder, cwd);
    base::makeOwnerOnlyFolder(daemonDir);
    PL::prepareZarnRunFolder(daemonDir);

    int code = attempt(daemonDir, home, log);
    int restarts = 0;
    while (code == base::kExitRestart && restarts < kMaxRestarts) {
      ++restarts;
      code = attempt(daemonDir, home, log);
    }
    launcherLog->flush();
    if (code == base::kExitRestart) {
      base::reportLine(
          err, "Max launcher retries exceeded (" + std::to_string(kMaxRestarts) + "), exiting");
      return base::kExitRestart;
    }
    return code;
  } catch (const api::daemon::ZarnException& e) {
    try {
      launcherLog->flush();
    } catch (...) {
    }
    base::reportLine(err, e.message().empty() ? "null" : e.message());
    return base::kExitFailure;
  } catch (const ProvisioningError& e) {
    return provisioningFailed(e);
  } catch (const base::UnwritableFile& e) {
    return unwritable(err, *launcherLog, e);
  } catch (...) {
    std::string trace = base::causeChainLines(std::current_exception());
    try {
      launcherLog->append(trace);
      launcherLog->flush();
    } catch (const LogRefused& refused) {
      // No log holds the failure: what keeps the log away, and the failure, are said here.
      base::reportLine(err, refused.message());
      base::reportLine(err, "Zarn launcher failed: " + trace);
      return base::kExitFailure;
    } catch (...) {
    }
    if (const auto& why = launcherLog->unwritten()) {
      // The log lacks what explains the failure: the failure in full, then why.
      base::reportLine(err, "Zarn launcher failed: " + trace);
      base::reportLine(err, *why);
      return base::kExitFailure;
    }
    base::reportLine(err, "Zarn launcher failed. See " + logFileShown() + " for details.");
    return base::kExitFailure;
  }
}

int ZarnLauncherMain::main(const std::vector<std::string>& args) {
  try {
    // The C library's own call: a path object would split the text into its parts first.
    char buf[4096];
    std::string cwd;
    if (::getcwd(buf, sizeof buf)) {
      cwd = buf;
    } else {
      std::error_code ec;
      cwd = fs::current_path(ec).string();
    }
    return main0(args, stdout, stderr, Environment::ofProcess(), cwd);
  } catch (const ProvisioningError& e) {
    // The resolver's own text (a missing artifact, an unreachable repository), not a trace.
    base::reportLine(stderr, e.message());
    return base::kExitFailure;
  } catch (...) {
    base::reportLine(
        stderr, "Exception in thread \"main\" " + base::causeChainLines(std::current_exception()));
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
