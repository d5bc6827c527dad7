#include "launcher/ZarnLauncherMain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>

#include "launcher/ChildProcess.h"
#include "launcher/Constants.h"
#include "launcher/ModeFlags.h"
#include "launcher/QuarryClient.h"
#include "launcher/Util.h"
#include "launcher/ZarnException.h"
#include "launcher/ZarnProcessLauncher.h"
#include "lib/base/Exception.h"
#include "lib/base/SystemProperties.h"

namespace fs = std::filesystem;
using zarn::constants::OutFiles;
using zarn::constants::OutFolderMode;

namespace zarn::launcher {

namespace {
std::mutex factoryMutex;
DaemonClientFactory& factorySlot() {
  static auto* f = new DaemonClientFactory([](const DaemonLaunchConfig&) -> DaemonAttempt {
    return [](const std::string&, const std::optional<std::string>&, const LogFn&) -> int {
      throw api::daemon::ZarnException(
          "Daemon mode is not available in this zarn build; run with --no-daemon (or -i)");
    };
  });
  return *f;
}

void printLine(std::FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

std::string describe(const std::exception_ptr& e, std::exception_ptr& cause) {
  cause = nullptr;
  try {
    std::rethrow_exception(e);
  } catch (const base::Exception& ex) {
    cause = ex.cause();
    return ex.toString();
  } catch (const fs::filesystem_error& ex) {
    return std::string("java.io.IOException: ") + ex.what();
  } catch (const std::exception& ex) {
    return std::string("java.lang.RuntimeException: ") + ex.what();
  } catch (...) {
    return "java.lang.Error: unknown failure";
  }
}
}  // namespace

std::string stackTraceText(const std::exception_ptr& e) {
  std::string out;
  std::exception_ptr cur = e;
  for (int depth = 0; cur && depth < 64; ++depth) {
    std::exception_ptr next;
    std::string line = describe(cur, next);
    out += (depth == 0 ? "" : "Caused by: ") + line + "\n";
    cur = next;
  }
  return out;
}

std::string ZarnLauncherMain::timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  // Formatted by hand: strftime would load the local time zone, which a UTC stamp never needs.
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

LauncherLog::~LauncherLog() {
  if (fd_ >= 0) ::close(fd_);
}

void LauncherLog::append(const std::string& message) {
  if (fd_ >= 0) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_nlink == 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  if (fd_ < 0) {
    fs::create_directories(fs::path(path_).parent_path());
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) throw base::IoException(path_ + ": " + std::strerror(errno));
  }
  std::string entry = ZarnLauncherMain::timestamp() + " " + message + "\n";
  // One write per entry, so that concurrent launchers interleave whole entries.
  ssize_t n = ::write(fd_, entry.data(), entry.size());
  if (n != static_cast<ssize_t>(entry.size())) {
    int err = errno;
    ::close(fd_);
    fd_ = -1;
    throw base::IoException(path_ + ": " + std::strerror(err));
  }
}

void ZarnLauncherMain::appendLog(const std::string& logFile, const std::string& message) {
  LauncherLog(logFile).append(message);
}

void ZarnLauncherMain::setDaemonClientFactory(DaemonClientFactory f) {
  std::lock_guard<std::mutex> lock(factoryMutex);
  factorySlot() = std::move(f);
}

void ZarnLauncherMain::logBspInfoMessage(std::FILE* err, const std::string& outFolder, bool merged) {
  if (merged) {
    printLine(err, "Zarn is running in BSP mode and 'ZARN_NO_SEPARATE_BSP_OUTPUT_DIR' environment variable "
                   "is set, Zarn will use the regular '" + outFolder +
                       "' as the output directory. Unset this environment variable if you"
                       " want to use a separate output directory for BSP. This will increase the CPU usage of "
                       "the BSP server but make it more responsive.");
  } else {
    printLine(err, "Zarn is running in BSP mode, using a separate output directory '" + outFolder +
                       "'. If you would like to reuse the regular `out/` directory, set the "
                       "'ZARN_NO_SEPARATE_BSP_OUTPUT_DIR' environment variable. This will reduce the CPU usage "
                       "of the BSP server but make it less responsive.");
  }
}

int ZarnLauncherMain::main0(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                            const std::map<std::string, std::string>& env, const std::string& cwd) {
  (void)out;
  // Steps before the configured options are read are not guarded: a failure there is the
  // uncaught-failure report of main().
  ModeFlags flags = computeModeFlags(args);
  OutFolderMode mode = flags.bsp ? OutFolderMode::BSP : OutFolderMode::REGULAR;
  if (env.count("ZARN_TEST_EXIT_AFTER_BSP_CHECK")) return 0;

  std::string outText = OutFiles::outFor(mode);
  fs::path outDir = fs::path(outText).is_absolute() ? fs::path(outText) : fs::path(cwd) / outText;
  outDir = outDir.lexically_normal();
  std::string logFile = (outDir / OutFiles::zarnLauncher / "log").string();
  auto launcherLog = std::make_shared<LauncherLog>(logFile);
  LogFn log = [launcherLog](const std::string& m) { launcherLog->append(m); };

  if (flags.bsp) logBspInfoMessage(err, outText, OutFiles::mergeBspOut());
  // Proxy set-up belongs to the resolver, which this build does not carry yet.
  std::vector<std::string> classpath = QuarryClient::resolveZarnDaemon(mode);

  try {
    std::vector<std::string> allArgs = ZarnProcessLauncher::loadZarnConfig("zarn-opts", cwd);
    allArgs.insert(allArgs.end(), args.begin(), args.end());

    if (flags.runInChild()) {
      std::string mainClass = flags.bsp ? "zarn.daemon.ZarnBspMain" : "zarn.daemon.ZarnNoDaemonMain";
      return ZarnProcessLauncher::launchZarnNoDaemon(allArgs, mode, classpath, mainClass, flags.useFileLocks, cwd,
                                                     env);
    }

    DaemonLaunchConfig config;
    config.env = env;
    config.args = allArgs;
    config.zarnVersion = constants::BuildInfo::zarnVersion.value_or("");
    config.jvmOpts = ZarnProcessLauncher::computeJvmOpts(cwd, env);
    config.useFileLocks = flags.useFileLocks;
    bool useFileLocks = flags.useFileLocks;
    // Shared, so that each copy of the callback the daemon client makes does not copy the
    // environment again.
    auto childEnv = std::make_shared<const std::map<std::string, std::string>>(env);
    config.initServerFactory = [mode, classpath, useFileLocks, cwd, childEnv](const std::string& daemonDir) {
      auto child = ZarnProcessLauncher::launchZarnDaemon(daemonDir, mode, classpath, useFileLocks, cwd, *childEnv);
      return child.pid();
    };
    DaemonAttempt attempt;
    {
      std::lock_guard<std::mutex> lock(factoryMutex);
      attempt = factorySlot()(config);
    }
    std::string daemonDir = (outDir / OutFiles::zarnDaemon).string();
    std::optional<std::string> home = ZarnProcessLauncher::javaHome(mode, cwd);
    constants::makeOwnerOnlyFolder(daemonDir);
    ZarnProcessLauncher::prepareZarnRunFolder(daemonDir);

    int code = attempt(daemonDir, home, log);
    int restarts = 0;
    while (code == kRestartExitCode && restarts < kMaxRestarts) {
      ++restarts;
      code = attempt(daemonDir, home, log);
    }
    if (code == kRestartExitCode) {
      printLine(err, "Max launcher retries exceeded (" + std::to_string(kMaxRestarts) + "), exiting");
      return kRestartExitCode;
    }
    return code;
  } catch (const api::daemon::ZarnException& e) {
    printLine(err, e.message().empty() ? "null" : e.message());
    return 1;
  } catch (...) {
    std::string trace = stackTraceText(std::current_exception());
    if (!trace.empty() && trace.back() == '\n') trace.pop_back();
    try {
      launcherLog->append(trace);
    } catch (...) {
    }
    std::string rel = fs::path(logFile).lexically_relative(fs::path(cwd).lexically_normal()).generic_string();
    printLine(err, "Zarn launcher failed. See " + rel + " for details.");
    return 1;
  }
}

int ZarnLauncherMain::main(const std::vector<std::string>& args) {
  try {
    std::error_code ec;
    std::string cwd = fs::current_path(ec).string();
    return main0(args, stdout, stderr, processEnvironment(), cwd);
  } catch (...) {
    std::string trace = stackTraceText(std::current_exception());
    std::fputs(("Exception in thread \"main\" " + trace).c_str(), stderr);
    std::fflush(stderr);
    return 1;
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
    if (a.rfind("-XX:", 0) == 0 || a.rfind("-Dgraal.", 0) == 0 || a.rfind("-Djdk.graal.", 0) == 0) continue;
    if (a.size() > 4 && a[0] == '-' && a[1] == 'X') {
      std::string kind = a.substr(2, 2);
      if ((kind == "ms" || kind == "mx" || kind == "mn" || kind == "ss") && isSize(a.substr(4))) continue;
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
