#pragma once
// Finds, replaces or starts the daemon of one daemon folder and connects to it, all under the
// folder's launcher lock: a daemon whose launch fingerprint differs is told to stop (its
// processId file is deleted), a new daemon is started when nobody holds the daemon lock, and
// the port it publishes is connected to on the loopback address. Starting, waiting and
// connecting share one start-up budget and are retried inside it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "daemon_client/DaemonConfig.h"
#include "daemon_client/Locks.h"
#include "daemon_client/Loopback.h"
#include "lib/base/Exception.h"
#include "lib/base/ZarnException.h"

namespace zarn::client {

// An operating-system process known by its id.
class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;
  virtual int64_t pid() const = 0;
  virtual bool isAlive() const = 0;
  // "OsProcess(4711)".
  virtual std::string toString() const { return "OsProcess(" + std::to_string(pid()) + ")"; }
  // A handle that tests liveness through the process table (a zombie counts as ended).
  static std::shared_ptr<ProcessHandle> ofPid(int64_t pid);
  // The handle of a running process with that id; fails with an IllegalState "No process
  // found for PID <n>" when none runs (a negative id names none).
  static std::shared_ptr<ProcessHandle> ofLivePid(int64_t pid);
};

// How the process id a running daemon published becomes its handle.
using ProcessLookup = std::function<std::shared_ptr<ProcessHandle>(int64_t pid)>;

// A started daemon: its process.
struct LaunchedServer {
  std::shared_ptr<ProcessHandle> process;

  static LaunchedServer osProcess(std::shared_ptr<ProcessHandle> p) { return {std::move(p)}; }
  static LaunchedServer osProcessOfPid(int64_t pid) { return osProcess(ProcessHandle::ofPid(pid)); }
  bool operator==(const LaunchedServer& o) const { return process->pid() == o.process->pid(); }
  int64_t pid() const { return process->pid(); }
  // "OsProcess(4711)".
  std::string toString() const { return process->toString(); }
  bool isAlive() const { return process->isAlive(); }
};

struct ServerLaunchOutputs {
  std::optional<std::string> stdoutText;
  std::optional<std::string> stderrText;
  bool operator==(const ServerLaunchOutputs&) const = default;
  std::string debugString() const;
  std::string toString() const { return "ServerLaunchOutputs{" + debugString() + "}"; }
};

struct ServerLaunchResult {
  struct Success {
    LaunchedServer server;
    bool operator==(const Success&) const = default;
  };
  struct AlreadyRunning {
    LaunchedServer server;
    bool operator==(const AlreadyRunning&) const = default;
  };
  struct ServerDied {
    LaunchedServer server;
    ServerLaunchOutputs outputs;
    bool operator==(const ServerDied&) const = default;
    std::string toString() const {
      return "ServerDied(" + server.toString() + "," + outputs.toString() + ")";
    }
  };
  std::variant<Success, AlreadyRunning, ServerDied> value;
  std::string toString() const;
};

// A daemon to talk to; owns the socket.
struct Launched {
  int port = 0;
  std::optional<ClientSocket> socket;
  LaunchedServer launchedServer;
  // Closes the socket if there is one, ignoring failures.
  void close();
  std::string toString() const;
};

using LogFn = std::function<void(const std::string&)>;

// The failure of a used-up retry budget: "<message> (timeout was <n>ms)", with the last
// failure of an attempt as its cause.
class RetryTimeout : public base::Exception {
 public:
  using Exception::Exception;
};

namespace ServerLauncher {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kProcessId = "processId";
inline constexpr const char* kSocketPort = "socketPort";
inline constexpr const char* kFingerprint = "daemonLaunchFingerprint.json";

// `processOfPid` turns the id a running daemon published into its handle.
Launched launchOrConnectToServer(
    const lock::Locks& locks, const std::string& daemonDir, int32_t startupBudgetMs,
    const std::function<LaunchedServer()>& startServer,
    const std::function<void(const ServerLaunchResult::ServerDied&)>& serverDied, const LogFn& log,
    bool openSocket, const DaemonConfig& fingerprint,
    const ProcessLookup& processOfPid = ProcessHandle::ofLivePid);

// `deadline` bounds the wait for a freshly started daemon to take the daemon lock (the rest of
// the caller's start-up budget); without it the wait ends only when the lock is taken or the
// daemon ends.
ServerLaunchResult ensureServerIsRunning(
    const lock::Locks& locks, const std::string& daemonDir,
    const std::function<LaunchedServer()>& startServer, int64_t timeLimitMs, const LogFn& log,
    const DaemonConfig& fingerprint, std::optional<Clock::time_point> deadline = std::nullopt,
    const ProcessLookup& processOfPid = ProcessHandle::ofLivePid);

Launched connectToServer(const std::string& daemonDir, const LaunchedServer& server,
                         bool openSocket, const LogFn& log);

// Absent when the daemon took the lock, else what the ended daemon wrote. Past `deadline`
// it throws an ordinary failure.
std::optional<ServerLaunchOutputs> waitUntilDaemonTakesTheLock(
    lock::Lock& daemonLock, const std::string& daemonDir, const LaunchedServer& server,
    std::optional<Clock::time_point> deadline = std::nullopt);

ServerLaunchOutputs readOutputs(const std::string& daemonDir);

// Whether a failure is one the retries handle: everything but grave conditions (memory).
bool isOrdinary(const std::exception_ptr& e);

template <class T>
T retryWithTimeout(int64_t timeLimitMs, const std::string& failureMessage,
                   const std::function<std::optional<T>()>& attempt) {
  auto start = Clock::now();
  std::exception_ptr last;
  std::optional<T> result;
  auto limit = std::chrono::milliseconds(timeLimitMs);
  while (!result && Clock::now() - start < limit) {
    try {
      result = attempt();
    } catch (const api::daemon::ZarnException&) {
      throw;
    } catch (...) {
      auto e = std::current_exception();
      if (!isOrdinary(e)) throw;
      last = e;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (result) return std::move(*result);
  throw RetryTimeout(failureMessage + " (timeout was " + std::to_string(timeLimitMs) + "ms)", last);
}

}  // namespace ServerLauncher

}  // namespace zarn::client
