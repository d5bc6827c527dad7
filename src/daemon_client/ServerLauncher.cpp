#include "daemon_client/ServerLauncher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <new>
#include <thread>

#include "daemon_client/ProcessTable.h"
#include "lib/base/FileIo.h"
#include "lib/base/ScopeGuard.h"
#include "lib/base/Text.h"

namespace zarn::client {
namespace {

class PidHandle : public ProcessHandle {
 public:
  explicit PidHandle(int64_t pid) : pid_(pid) {}
  int64_t pid() const override { return pid_; }
  bool isAlive() const override { return lock::isProcessAlive(pid_); }

 private:
  int64_t pid_;
};

bool fileExists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Java's Long.parseLong / Integer.parseInt: an optional sign and decimal digits only.
template <class T>
T parseDecimal(const std::string& text) {
  if (auto v = base::parseDecimal<T>(text)) return *v;
  throw base::IllegalArgument("For input string: \"" + text + "\"");
}

}  // namespace

std::shared_ptr<ProcessHandle> ProcessHandle::ofPid(int64_t pid) {
  return std::make_shared<PidHandle>(pid);
}

std::shared_ptr<ProcessHandle> ProcessHandle::ofLivePid(int64_t pid) {
  if (!lock::isProcessAlive(pid))
    throw base::IllegalState("No process found for PID " + std::to_string(pid));
  return ofPid(pid);
}

std::string ServerLaunchOutputs::debugString() const {
  std::string out;
  out += stdoutText ? "Daemon stdout:\n\n" + *stdoutText + "\n\n"
                    : std::string("No daemon stdout\n\n");
  out += stderrText ? "Daemon stderr:\n\n" + *stderrText + "\n\n"
                    : std::string("No daemon stderr\n\n");
  return out;
}

std::string ServerLaunchResult::toString() const {
  if (auto* s = std::get_if<Success>(&value)) return "Success(" + s->server.toString() + ")";
  if (auto* a = std::get_if<AlreadyRunning>(&value))
    return "AlreadyRunning(" + a->server.toString() + ")";
  return std::get<ServerDied>(value).toString();
}

void Launched::close() {
  if (socket && socket->fd) socket->fd->close();
}

std::string Launched::toString() const {
  return "Launched(" + std::to_string(port) + "," +
         (socket ? "Some(" + socket->toString() + ")" : std::string("None")) + "," +
         launchedServer.toString() + ")";
}

namespace ServerLauncher {

bool isOrdinary(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (...) {
    return true;
  }
}

namespace {

void retireIfMismatch(const lock::Locks& locks, const std::string& daemonDir,
                      const DaemonConfig& stored, const DaemonConfig& current, const LogFn& log) {
  auto mismatches = stored.checkMismatchAgainst(current);
  if (mismatches.empty()) return;
  for (const auto& m : mismatches) log(m);
  log("Terminating old daemon due to config mismatch: " + stored.toString() + " -> " +
      current.toString());
  ::unlink((daemonDir + "/" + kProcessId).c_str());
  auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(5000);
  bool freed = false;
  while (true) {
    if (locks.daemonLock->probe()) {
      freed = true;
      break;
    }
    if (std::chrono::system_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Say which way the wait ended: a daemon that did not stop is worth knowing about.
  log(freed ? "Old daemon terminated"
            : "Old daemon terminated (it still held the daemon lock after 5000ms)");
}

std::optional<ServerLaunchResult> lookOnce(const lock::Locks& locks, const std::string& daemonDir,
                                           const std::function<LaunchedServer()>& startServer,
                                           const LogFn& log, const DaemonConfig& fingerprint,
                                           std::optional<Clock::time_point> deadline,
                                           const ProcessLookup& processOfPid) {
  try {
    if (locks.daemonLock->probe()) {
      log("The daemon lock is available, starting the server.");
      base::writeFileAtomically(daemonDir + "/" + kFingerprint, fingerprint.toJson());
      LaunchedServer server = startServer();
      log("The server has started: " + server.toString());
      log("Waiting for the server to take the daemon lock: " + locks.daemonLock->toString());
      auto outputs = waitUntilDaemonTakesTheLock(*locks.daemonLock, daemonDir, server, deadline);
      if (!outputs) {
        log("The server " + server.toString() +
            " has taken the daemon lock: " + locks.daemonLock->toString());
        return ServerLaunchResult{ServerLaunchResult::Success{server}};
      }
      log("The server " + server.toString() + " failed to start: " + outputs->toString());
      return ServerLaunchResult{ServerLaunchResult::ServerDied{server, *outputs}};
    }
    log("The daemon lock is not available, there is already a server running.");
    std::string pidFile = daemonDir + "/" + kProcessId;
    log("Trying to read the process ID of a running daemon from " + pidFile);
    int64_t pid;
    try {
      pid = parseDecimal<int64_t>(readOwnedFile(pidFile));
    } catch (...) {
      if (!isOrdinary(std::current_exception())) throw;
      log("Read PID exception");
      return std::nullopt;
    }
    log("Read PID: " + std::to_string(pid));
    return ServerLaunchResult{
        ServerLaunchResult::AlreadyRunning{LaunchedServer{processOfPid(pid)}}};
  } catch (...) {
    if (!isOrdinary(std::current_exception())) throw;
    return std::nullopt;
  }
}

}  // namespace

ServerLaunchResult ensureServerIsRunning(const lock::Locks& locks, const std::string& daemonDir,
                                         const std::function<LaunchedServer()>& startServer,
                                         int64_t timeLimitMs, const LogFn& log,
                                         const DaemonConfig& fingerprint,
                                         std::optional<Clock::time_point> deadline,
                                         const ProcessLookup& processOfPid) {
  std::error_code ec;
  std::filesystem::create_directories(daemonDir, ec);
  log("Checking if the daemon lock is available: " + locks.daemonLock->toString());
  return retryWithTimeout<ServerLaunchResult>(
      timeLimitMs, "Failed to determine server status", [&] {
        return lookOnce(locks, daemonDir, startServer, log, fingerprint, deadline, processOfPid);
      });
}

std::optional<ServerLaunchOutputs> waitUntilDaemonTakesTheLock(
    lock::Lock& daemonLock, const std::string& daemonDir, const LaunchedServer& server,
    std::optional<Clock::time_point> deadline) {
  while (true) {
    if (!daemonLock.probe()) return std::nullopt;
    if (!server.isAlive()) return readOutputs(daemonDir);
    if (deadline && Clock::now() >= *deadline) {
      throw base::IllegalState("The server " + server.toString() +
                               " did not take the daemon lock in time");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ServerLaunchOutputs readOutputs(const std::string& daemonDir) {
  auto one = [&](const char* name) -> std::optional<std::string> {
    std::string p = daemonDir + "/" + name;
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || st.st_size < 1) return std::nullopt;
    return base::readFile(p);
  };
  return ServerLaunchOutputs{one("stdout"), one("stderr")};
}

Launched connectToServer(const std::string& daemonDir, const LaunchedServer& server,
                         bool openSocket, const LogFn& log) {
  log("Reading server port: " + daemonDir);
  int port = parseDecimal<int32_t>(readOwnedFile(daemonDir + "/" + kSocketPort));
  log("Read server port");
  Launched out;
  out.port = port;
  out.launchedServer = server;
  if (openSocket) {
    log("Connecting: " + std::to_string(port));
    out.socket = connectLoopback(port);
    try {
      requireListenerOwnedByCurrentUser(port, out.socket->localPort);
    } catch (...) {
      out.close();
      throw;
    }
  }
  return out;
}

Launched launchOrConnectToServer(
    const lock::Locks& locks, const std::string& daemonDir, int32_t startupBudgetMs,
    const std::function<LaunchedServer()>& startServer,
    const std::function<void(const ServerLaunchResult::ServerDied&)>& serverDied, const LogFn& log,
    bool openSocket, const DaemonConfig& fingerprint, const ProcessLookup& processOfPid) {
  log("Acquiring the launcher lock: " + locks.launcherLock->toString());
  auto held = locks.launcherLock->lock();
  base::ScopeGuard release([&] { held->release(); });

  if (fileExists(daemonDir + "/" + kProcessId)) {
    std::optional<DaemonConfig> stored;
    std::string fp = daemonDir + "/" + kFingerprint;
    if (fileExists(fp)) {
      try {
        stored = DaemonConfig::fromJson(base::readFile(fp));
      } catch (...) {
        if (!isOrdinary(std::current_exception())) throw;
        stored.reset();
      }
    }
    if (stored) retireIfMismatch(locks, daemonDir, *stored, fingerprint, log);
  }

  // The wait for a new daemon to take its lock is bounded by what is left of the budget.
  auto deadline = Clock::now() + std::chrono::milliseconds(startupBudgetMs);
  Launched launched = retryWithTimeout<Launched>(
      startupBudgetMs, "server launch failed", [&]() -> std::optional<Launched> {
        log("launchOrConnectToServer attempt");
        ServerLaunchResult result =
            ensureServerIsRunning(locks, daemonDir, startServer, startupBudgetMs / 3, log,
                                  fingerprint, deadline, processOfPid);
        if (auto* s = std::get_if<ServerLaunchResult::Success>(&result.value))
          return connectToServer(daemonDir, s->server, openSocket, log);
        if (auto* a = std::get_if<ServerLaunchResult::AlreadyRunning>(&result.value))
          return connectToServer(daemonDir, a->server, openSocket, log);
        serverDied(std::get<ServerLaunchResult::ServerDied>(result.value));
        return std::nullopt;
      });
  release.run();
  return launched;
}

}  // namespace ServerLauncher
}  // namespace zarn::client
