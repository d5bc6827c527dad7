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
#include <vector>

#include "daemon_client/BeforeWait.h"
#include "daemon_client/DaemonConfig.h"
#include "daemon_client/Locks.h"
#include "daemon_client/Loopback.h"
#include "lib/base/Exception.h"
#include "lib/base/Spawn.h"
#include "lib/base/ZarnException.h"

namespace zarn::client {

// An operating-system process known by its id.
class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;
  virtual int64_t pid() const = 0;
  virtual bool isAlive() const = 0;
  // Ends the process: a termination request, at most `grace` for it to end, then a forcible
  // kill. Returns once it has ended; a process that ended already is left alone.
  virtual void end(std::chrono::milliseconds grace) const;
  // "OsProcess(4711)".
  virtual std::string toString() const { return "OsProcess(" + std::to_string(pid()) + ")"; }
  // A handle that tests liveness through the process table (a zombie counts as ended). It
  // remembers the process's start, so that ending it never reaches a later process that got
  // the same id.
  static std::shared_ptr<ProcessHandle> ofPid(int64_t pid);
  // The handle of a running process with that id; fails with an IllegalState "No process
  // found for PID <n>" when none runs (a negative id names none).
  static std::shared_ptr<ProcessHandle> ofLivePid(int64_t pid);
  // The handle of a child this process started; it is reaped as soon as it ends.
  static std::shared_ptr<ProcessHandle> ofSpawned(const base::SpawnedProcess& child);
};

// How the process id a running daemon published becomes its handle.
using ProcessLookup = std::function<std::shared_ptr<ProcessHandle>(int64_t pid)>;

// A started daemon: its process.
struct LaunchedServer {
  std::shared_ptr<ProcessHandle> process;

  static LaunchedServer osProcess(std::shared_ptr<ProcessHandle> p) {
    LaunchedServer s;
    s.process = std::move(p);
    return s;
  }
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

// The start-up budget ran out while a daemon this launcher started had not taken the daemon
// lock: the whole launch fails at once, without a further attempt (which could only start
// another daemon after the budget).
class StartupBudgetUsedUp : public RetryTimeout {
 public:
  using RetryTimeout::RetryTimeout;
};

// The daemon's program cannot be started at all (base::CannotRunProgram: no such program, not
// executable, not a program of this platform): "server launch failed" with the start error as
// its cause, at the first try, since no further try could start it.
class ServerCannotStart : public base::Exception {
 public:
  ServerCannotStart(std::string startError, std::exception_ptr cause)
      : Exception("server launch failed", std::move(cause)), startError_(std::move(startError)) {}
  // The start error's message ("Cannot run program ...").
  const std::string& startError() const noexcept { return startError_; }

 private:
  std::string startError_;
};

// A file of the daemon folder is neither a regular file nor something the launcher may
// remove (a folder that holds entries): the user is told which.
class CorruptStateFile : public api::daemon::ZarnException {
 public:
  using ZarnException::ZarnException;
};

// The daemon that holds the daemon lock publishes a port that another user holds (it let its
// port go, and that user took it), and it did not stop when told to: no run can reach it, so
// the launch ends at once, saying which port and process, and what to do.
class UnreachableDaemon : public api::daemon::ZarnException {
 public:
  using ZarnException::ZarnException;
};

namespace ServerLauncher {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kProcessId = "processId";
inline constexpr const char* kSocketPort = "socketPort";
inline constexpr const char* kFingerprint = "daemonLaunchFingerprint.json";
// The argument file of secrets that older launchers wrote for a JVM's start into the daemon
// folder (left there when such a launcher was killed during the start) and into run folders.
inline constexpr const char* kSecretArgs = "jvm-secret-args";
// The daemon a launcher started and that has not taken the daemon lock yet, as "<pid>:<start
// time in ms>" (the lock files' form). It is written before the daemon's program runs and
// removed once the daemon took the lock, ended or was ended; one found by the next holder of
// the launcher lock belongs to a launcher that died during a start, and its daemon is ended
// unless it took the lock after all.
inline constexpr const char* kStartingDaemon = "startingDaemon";
// How long a daemon that is given up on has to end after the termination request.
inline constexpr std::chrono::milliseconds kEndGrace{1000};

// Records a daemon this launcher has just started (see kStartingDaemon).
void recordStartingDaemon(const std::string& daemonDir, int64_t pid);

// What one launch has started, for the give-up on failure, and why its last start failed.
struct StartedServers {
  std::vector<LaunchedServer> servers;
  std::exception_ptr lastStartFailure;
};

// Ends every daemon of `started` that still runs, and removes the start record.
void giveUp(const StartedServers& started, const std::string& daemonDir, const LogFn& log);

// `processOfPid` turns the id a running daemon published into its handle. With
// `keepLauncherLock`, a successful launch hands the still-held launcher lock over instead of
// releasing it, for the caller to release once its first request is on its way.
Launched launchOrConnectToServer(
    const lock::Locks& locks, const std::string& daemonDir, int32_t startupBudgetMs,
    const std::function<LaunchedServer()>& startServer,
    const std::function<void(const ServerLaunchResult::ServerDied&)>& serverDied, const LogFn& log,
    bool openSocket, const DaemonConfig& fingerprint,
    const ProcessLookup& processOfPid = ProcessHandle::ofLivePid,
    std::unique_ptr<lock::Locked>* keepLauncherLock = nullptr);

// The start-up budget of one launch: no daemon is started once it has passed, and the wait
// for a started daemon to take the daemon lock ends with it (the daemon is then ended and
// the launch fails with StartupBudgetUsedUp).
struct StartupBudget {
  Clock::time_point deadline;
  int32_t budgetMs;
};

ServerLaunchResult ensureServerIsRunning(
    const lock::Locks& locks, const std::string& daemonDir,
    const std::function<LaunchedServer()>& startServer, int64_t timeLimitMs, const LogFn& log,
    const DaemonConfig& fingerprint, std::optional<StartupBudget> budget = std::nullopt,
    StartedServers* started = nullptr,
    const ProcessLookup& processOfPid = ProcessHandle::ofLivePid);

Launched connectToServer(const std::string& daemonDir, const LaunchedServer& server,
                         bool openSocket, const LogFn& log);

// Absent when the daemon took the lock, else what the ended daemon wrote. Past the budget's
// deadline the daemon is ended and StartupBudgetUsedUp thrown.
std::optional<ServerLaunchOutputs> waitUntilDaemonTakesTheLock(
    lock::Lock& daemonLock, const std::string& daemonDir, const LaunchedServer& server,
    std::optional<StartupBudget> budget = std::nullopt);

ServerLaunchOutputs readOutputs(const std::string& daemonDir);

// Whether a failure is one the retries handle: everything but grave conditions (memory, a file
// of the daemon folder that cannot be written: base::UnwritableFile).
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
    } catch (const StartupBudgetUsedUp&) {
      throw;
    } catch (const ServerCannotStart&) {
      throw;
    } catch (...) {
      auto e = std::current_exception();
      if (!isOrdinary(e)) throw;
      last = e;
    }
    // A round that found nothing yet (a daemon that has not published its files, say) waits
    // like a failed one: the next look comes a millisecond later, without burning a processor.
    if (!result) {
      beforeWait();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (result) return std::move(*result);
  throw RetryTimeout(failureMessage + " (timeout was " + std::to_string(timeLimitMs) + "ms)", last);
}

}  // namespace ServerLauncher

}  // namespace zarn::client
