#include "daemon_client/ServerLauncher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <thread>

#include "daemon_client/ProcessTable.h"
#include "lib/base/FileIo.h"
#include "lib/base/ProcStat.h"
#include "lib/base/ScopeGuard.h"
#include "lib/base/StateFile.h"
#include "lib/base/Text.h"

namespace zarn::client {
namespace {

class PidHandle : public ProcessHandle {
 public:
  PidHandle(int64_t pid, std::uint64_t startTicks) : pid_(pid), startTicks_(startTicks) {}
  int64_t pid() const override { return pid_; }
  bool isAlive() const override { return lock::isProcessAlive(pid_); }
  void end(std::chrono::milliseconds grace) const override {
    lock::endProcess(
        pid_,
        [this] {
          auto st = base::readProcStat(pid_);
          return st && st->state != 'Z' && st->startTicks == startTicks_;
        },
        grace);
  }

 private:
  int64_t pid_;
  std::uint64_t startTicks_;
};

// A child of this process: reaped in the background, so that it never lingers as a zombie
// whose lock file would look held to the daemon's own lock taker.
class SpawnedHandle : public ProcessHandle {
 public:
  explicit SpawnedHandle(base::SpawnedProcess child) : child_(std::move(child)) {
    child_.reapInBackground();
  }
  int64_t pid() const override { return child_.pid(); }
  bool isAlive() const override { return child_.isAlive(); }
  void end(std::chrono::milliseconds grace) const override { child_.end(grace); }

 private:
  base::SpawnedProcess child_;
};

bool fileExists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

std::string pathOf(const std::string& daemonDir, const char* name) {
  return daemonDir + "/" + name;
}

// Removes an entry of the daemon folder that is not a regular file, so that the daemon about
// to start can publish its files; what cannot be removed ends the launch with a clear message.
void clearCorruptEntry(const std::string& path) {
  try {
    base::removeIrregularEntry(path);
  } catch (const base::IoException& e) {
    throw CorruptStateFile(e.message());
  }
}

// Java's Long.parseLong / Integer.parseInt: an optional sign and decimal digits only.
template <class T>
T parseDecimal(const std::string& text) {
  if (auto v = base::parseDecimal<T>(text)) return *v;
  throw base::IllegalArgument("For input string: \"" + text + "\"");
}

}  // namespace

void ProcessHandle::end(std::chrono::milliseconds grace) const { ofPid(pid())->end(grace); }

std::shared_ptr<ProcessHandle> ProcessHandle::ofPid(int64_t pid) {
  auto st = base::readProcStat(pid);
  return std::make_shared<PidHandle>(pid, st ? st->startTicks : 0);
}

std::shared_ptr<ProcessHandle> ProcessHandle::ofLivePid(int64_t pid) {
  // One look at the process table gives both the liveness and the start.
  auto st = lock::readProcessEntry(pid);
  if (!st || st->state == 'Z' || st->state == 'X' || st->state == 'x')
    throw base::IllegalState("No process found for PID " + std::to_string(pid));
  return std::make_shared<PidHandle>(pid, st->startTicks);
}

std::shared_ptr<ProcessHandle> ProcessHandle::ofSpawned(const base::SpawnedProcess& child) {
  return std::make_shared<SpawnedHandle>(child);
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
  } catch (const base::UnwritableFile&) {
    // A full disk or a failing file system: the budget would be spent on it in vain.
    return false;
  } catch (...) {
    return true;
  }
}

void recordStartingDaemon(const std::string& daemonDir, int64_t pid) {
  auto start = lock::processStartMillis(pid);
  if (!start) throw base::IllegalState("No start time of the new daemon " + std::to_string(pid));
  std::string record = pathOf(daemonDir, kStartingDaemon);
  clearCorruptEntry(record);
  base::writeFileAtomically(record, std::to_string(pid) + ":" + std::to_string(*start), 0600);
}

namespace {

void removeStartRecord(const std::string& daemonDir) {
  ::unlink(pathOf(daemonDir, kStartingDaemon).c_str());
}

// The daemon the previous holder of the launcher lock started, if that launcher died before
// the daemon took the daemon lock: ended, so that it does not stay behind beside the daemon
// that this launcher is about to start.
void endAbandonedStart(const lock::Locks& locks, const std::string& daemonDir, const LogFn& log) {
  std::string record = pathOf(daemonDir, kStartingDaemon);
  std::optional<std::string> text;
  try {
    text = base::readStateFile(record, 4096);
  } catch (const base::IoException&) {
    clearCorruptEntry(record);
    return;
  }
  if (!text) return;
  auto info = lock::PidLock::parseLockInfo(*text);
  if (info && lock::PidLock::isValidHolder(*info) && locks.daemonLock->holderPid() != info->pid) {
    log("Ending the daemon " + std::to_string(info->pid) +
        " that a launcher started and left before it took the daemon lock");
    lock::endProcess(
        info->pid, [&] { return lock::PidLock::isValidHolder(*info); }, kEndGrace);
  }
  removeStartRecord(daemonDir);
}

// The daemon folder's entries that a daemon about to start must be able to publish or take.
void clearCorruptEntries(const lock::Locks& locks, const std::string& daemonDir) {
  locks.daemonLock->clearCorruptFile();
  for (const char* name : {kProcessId, kSocketPort, kFingerprint, "stdout", "stderr"})
    clearCorruptEntry(pathOf(daemonDir, name));
}

// The fingerprint of the daemon about to start, unless the file already says the same: a start
// tried again and again within the budget then rewrites nothing.
void writeFingerprint(const std::string& daemonDir, const DaemonConfig& fingerprint) {
  std::string file = pathOf(daemonDir, kFingerprint);
  try {
    if (auto text = base::readStateFile(file, 1 << 20)) {
      auto stored = DaemonConfig::fromJson(*text);
      if (stored && stored->checkMismatchAgainst(fingerprint).empty()) return;
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // Unreadable or no fingerprint: written anew.
  }
  base::writeFileAtomically(file, fingerprint.toJson());
}

// How long a daemon told to stop has to let go of the daemon lock.
constexpr std::chrono::milliseconds kStopWait{5000};

// Tells the daemon to stop (its processId goes) and waits, until `deadline` at most, for it to
// let go of the daemon lock; whether it did. Kept out of the warm road's code, as are the other
// steps below that only a daemon to replace takes.
[[gnu::cold, gnu::noinline]] bool stopDaemon(const lock::Locks& locks, const std::string& daemonDir,
                                             Clock::time_point deadline) {
  ::unlink(pathOf(daemonDir, kProcessId).c_str());
  while (true) {
    if (locks.daemonLock->probe()) return true;
    if (Clock::now() >= deadline) return false;
    beforeWait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void retireIfMismatch(const lock::Locks& locks, const std::string& daemonDir,
                      const DaemonConfig& stored, const DaemonConfig& current, const LogFn& log) {
  auto mismatches = stored.checkMismatchAgainst(current);
  if (mismatches.empty()) return;
  for (const auto& m : mismatches) log(m);
  log("Terminating old daemon due to config mismatch: " + stored.toString() + " -> " +
      current.toString());
  bool freed = stopDaemon(locks, daemonDir, Clock::now() + kStopWait);
  // Say which way the wait ended: a daemon that did not stop is worth knowing about.
  log(freed ? "Old daemon terminated"
            : "Old daemon terminated (it still held the daemon lock after 5000ms)");
}

std::optional<ServerLaunchResult> lookOnce(const lock::Locks& locks, const std::string& daemonDir,
                                           const std::function<LaunchedServer()>& startServer,
                                           const LogFn& log, const DaemonConfig& fingerprint,
                                           const std::optional<StartupBudget>& budget,
                                           StartedServers* started,
                                           const ProcessLookup& processOfPid) {
  try {
    // The probe reads the holder's process entry; when the daemon's process id names that
    // holder, the look-up below takes the same reading instead of a second one.
    lock::ProcessTableLook look;
    if (locks.daemonLock->probe()) {
      look.close();
      // After the budget no daemon is started any more: the caller is about to give up, and
      // could not wait for it.
      if (budget && Clock::now() >= budget->deadline) {
        throw StartupBudgetUsedUp(
            "server launch failed (timeout was " + std::to_string(budget->budgetMs) + "ms)",
            std::make_exception_ptr(
                base::IllegalState("The start-up budget was used up before a daemon could start",
                                   started ? started->lastStartFailure : nullptr)));
      }
      log("The daemon lock is available, starting the server.");
      // Only a start can leave a second daemon beside an abandoned one, or the copies of files
      // that a launcher killed during its start was writing; a running daemon needs no such look.
      endAbandonedStart(locks, daemonDir, log);
      base::removeGoneWritersCopies(daemonDir);
      clearCorruptEntries(locks, daemonDir);
      writeFingerprint(daemonDir, fingerprint);
      beforeWait();
      LaunchedServer server = [&] {
        try {
          return startServer();
        } catch (const base::CannotRunProgram& e) {
          throw ServerCannotStart(e.message(), std::current_exception());
        } catch (...) {
          if (started && isOrdinary(std::current_exception()))
            started->lastStartFailure = std::current_exception();
          throw;
        }
      }();
      if (started) started->servers.push_back(server);
      // Start functions that cannot record the daemon before its program runs are recorded
      // now; the launcher's own records it before.
      auto recorded = base::readStateFile(pathOf(daemonDir, kStartingDaemon), 4096);
      auto info = recorded ? lock::PidLock::parseLockInfo(*recorded) : std::nullopt;
      if (!info || info->pid != server.pid()) recordStartingDaemon(daemonDir, server.pid());
      log("The server has started: " + server.toString());
      log("Waiting for the server to take the daemon lock: " + locks.daemonLock->toString());
      auto outputs = waitUntilDaemonTakesTheLock(*locks.daemonLock, daemonDir, server, budget);
      removeStartRecord(daemonDir);
      if (!outputs) {
        log("The server " + server.toString() +
            " has taken the daemon lock: " + locks.daemonLock->toString());
        return ServerLaunchResult{ServerLaunchResult::Success{server}};
      }
      log("The server " + server.toString() + " failed to start: " + outputs->toString());
      return ServerLaunchResult{ServerLaunchResult::ServerDied{server, *outputs}};
    }
    log("The daemon lock is not available, there is already a server running.");
    std::string pidFile = pathOf(daemonDir, kProcessId);
    log("Trying to read the process ID of a running daemon from " + pidFile);
    int64_t pid;
    try {
      pid = parseDecimal<int64_t>(readOwnedFile(pidFile));
    } catch (const NotARegularFile&) {
      log("Read PID exception");
      // Not a file the daemon wrote: removing it tells the daemon to stop, after which a new
      // one can start and publish a fresh one.
      log(pidFile + " is not a regular file; removing it, which stops the daemon");
      clearCorruptEntry(pidFile);
      return std::nullopt;
    } catch (...) {
      if (!isOrdinary(std::current_exception())) throw;
      log("Read PID exception");
      return std::nullopt;
    }
    log("Read PID: " + std::to_string(pid));
    return ServerLaunchResult{
        ServerLaunchResult::AlreadyRunning{LaunchedServer::osProcess(processOfPid(pid))}};
  } catch (const StartupBudgetUsedUp&) {
    throw;
  } catch (const ServerCannotStart&) {
    throw;
  } catch (const CorruptStateFile&) {
    throw;
  } catch (const api::daemon::ZarnException&) {
    // Ends this look only; kept as the failure the retry reports when its time runs out.
    throw base::Exception("The look at the daemon folder failed", std::current_exception());
  }
  // Any other ordinary failure goes to the retry, which keeps it as its last one and pauses.
}

// Connects as connectToServer does, unless the port file still names a port found to be
// another user's in this launch (`othersPorts`, as the daemon writes them): then nothing is
// connected to, and the attempt fails (the daemon has not published its own port yet).
[[gnu::cold, gnu::noinline]] Launched connectAvoiding(const std::string& daemonDir,
                                                      const LaunchedServer& server, bool openSocket,
                                                      const LogFn& log,
                                                      const std::vector<std::string>& othersPorts) {
  std::string portFile = pathOf(daemonDir, kSocketPort);
  std::string text;
  try {
    text = readOwnedFile(portFile);
  } catch (...) {
    // Said by connectToServer, which reads it again.
    if (!isOrdinary(std::current_exception())) throw;
  }
  if (std::find(othersPorts.begin(), othersPorts.end(), text) != othersPorts.end())
    throw base::IoException(portFile + " still names the port " + text +
                            ", which another user holds");
  return connectToServer(daemonDir, server, openSocket, log);
}

// The daemon's port is another user's (see PortOfAnotherUser), which no attempt can change. A
// daemon this launch started has not published its own port yet: the file still names an
// earlier daemon's, and the attempt fails to be tried again. Any other daemon has let its port
// go: it is told to stop, as a daemon of another fingerprint is, for the next attempt to start a
// fresh one, which listens on a new port. One that does not stop ends the launch at once.
[[gnu::cold, gnu::noinline]] void portOfAnotherUser(
    const lock::Locks& locks, const std::string& daemonDir, const LaunchedServer& server,
    const PortOfAnotherUser& taken, const StartedServers& started, const StartupBudget& budget,
    const LogFn& log, std::vector<std::string>& othersPorts) {
  log(taken.message());
  othersPorts.push_back(taken.portText());
  for (const auto& mine : started.servers)
    if (mine.pid() == server.pid()) throw taken;
  log("The server " + server.toString() + " does not listen on its port " + taken.portText() +
      " any more; stopping it, to start a fresh one");
  if (stopDaemon(locks, daemonDir, std::min(Clock::now() + kStopWait, budget.deadline))) {
    log("The server " + server.toString() + " has stopped");
    return;
  }
  const std::string pid = std::to_string(server.pid());
  throw UnreachableDaemon(
      "The daemon's port " + taken.portText() + " (in " + pathOf(daemonDir, kSocketPort) +
      ") belongs to another user (uid " + std::to_string(taken.owner()) +
      "): zarn sent it nothing. The daemon that published it (process " + pid +
      ") no longer listens there, and did not stop when told to. End it (kill " + pid +
      "), then run zarn again: a fresh daemon starts, on a new port.");
}

}  // namespace

void giveUp(const StartedServers& started, const std::string& daemonDir, const LogFn& log) {
  for (const auto& server : started.servers) {
    if (!server.isAlive()) continue;
    log("Ending the server " + server.toString() + ", which did not come up");
    server.process->end(kEndGrace);
  }
  removeStartRecord(daemonDir);
}

ServerLaunchResult ensureServerIsRunning(const lock::Locks& locks, const std::string& daemonDir,
                                         const std::function<LaunchedServer()>& startServer,
                                         int64_t timeLimitMs, const LogFn& log,
                                         const DaemonConfig& fingerprint,
                                         std::optional<StartupBudget> budget,
                                         StartedServers* started,
                                         const ProcessLookup& processOfPid) {
  std::error_code ec;
  std::filesystem::create_directories(daemonDir, ec);
  log("Checking if the daemon lock is available: " + locks.daemonLock->toString());
  return retryWithTimeout<ServerLaunchResult>(
      timeLimitMs, "Failed to determine server status", [&] {
        return lookOnce(locks, daemonDir, startServer, log, fingerprint, budget, started,
                        processOfPid);
      });
}

std::optional<ServerLaunchOutputs> waitUntilDaemonTakesTheLock(
    lock::Lock& daemonLock, const std::string& daemonDir, const LaunchedServer& server,
    std::optional<StartupBudget> budget) {
  while (true) {
    if (!daemonLock.probe()) return std::nullopt;
    if (!server.isAlive()) return readOutputs(daemonDir);
    if (budget && Clock::now() >= budget->deadline) {
      server.process->end(kEndGrace);
      throw StartupBudgetUsedUp(
          "server launch failed (timeout was " + std::to_string(budget->budgetMs) + "ms)",
          std::make_exception_ptr(base::IllegalState(
              "The server " + server.toString() +
              " did not take the daemon lock within the start-up budget and was ended")));
    }
    beforeWait();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ServerLaunchOutputs readOutputs(const std::string& daemonDir) {
  auto one = [&](const char* name) -> std::optional<std::string> {
    auto text = base::readStateFile(pathOf(daemonDir, name));
    if (!text || text->empty()) return std::nullopt;
    return text;
  };
  return ServerLaunchOutputs{one("stdout"), one("stderr")};
}

Launched connectToServer(const std::string& daemonDir, const LaunchedServer& server,
                         bool openSocket, const LogFn& log) {
  log("Reading server port: " + daemonDir);
  std::string portFile = pathOf(daemonDir, kSocketPort);
  std::string portText;
  try {
    portText = readOwnedFile(portFile);
  } catch (const NotARegularFile&) {
    // Nothing the daemon wrote: no port can be learnt from it. The daemon is told to stop (its
    // processId goes), so that a later attempt starts one that publishes a usable port.
    log(portFile + " is not a regular file; removing it and stopping the daemon");
    clearCorruptEntry(portFile);
    ::unlink(pathOf(daemonDir, kProcessId).c_str());
    throw;
  }
  int port = parseDecimal<int32_t>(portText);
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
    bool openSocket, const DaemonConfig& fingerprint, const ProcessLookup& processOfPid,
    std::unique_ptr<lock::Locked>* keepLauncherLock) {
  log("Acquiring the launcher lock: " + locks.launcherLock->toString());
  auto held = locks.launcherLock->lock();
  base::ScopeGuard release([&] { held->release(); });

  if (fileExists(pathOf(daemonDir, kProcessId))) {
    std::optional<DaemonConfig> stored;
    try {
      if (auto text = base::readStateFile(pathOf(daemonDir, kFingerprint)))
        stored = DaemonConfig::fromJson(*text);
    } catch (...) {
      if (!isOrdinary(std::current_exception())) throw;
      stored.reset();
    }
    if (stored) retireIfMismatch(locks, daemonDir, *stored, fingerprint, log);
  }

  // Whatever this launch started and does not hand over is ended when it fails: a daemon that
  // never took its lock would otherwise poll for it, or hold it unreachable, for ever.
  StartedServers started;
  base::ScopeGuard endStarted([&] { giveUp(started, daemonDir, log); });
  StartupBudget budget{Clock::now() + std::chrono::milliseconds(startupBudgetMs), startupBudgetMs};
  // The ports found to be another user's: none is connected to again.
  std::vector<std::string> othersPorts;
  Launched launched = retryWithTimeout<Launched>(
      startupBudgetMs, "server launch failed", [&]() -> std::optional<Launched> {
        log("launchOrConnectToServer attempt");
        ServerLaunchResult result =
            ensureServerIsRunning(locks, daemonDir, startServer, startupBudgetMs / 3, log,
                                  fingerprint, budget, &started, processOfPid);
        const LaunchedServer* server = nullptr;
        if (auto* s = std::get_if<ServerLaunchResult::Success>(&result.value))
          server = &s->server;
        else if (auto* a = std::get_if<ServerLaunchResult::AlreadyRunning>(&result.value))
          server = &a->server;
        if (server) {
          try {
            if (othersPorts.empty()) return connectToServer(daemonDir, *server, openSocket, log);
            return connectAvoiding(daemonDir, *server, openSocket, log, othersPorts);
          } catch (const PortOfAnotherUser& e) {
            portOfAnotherUser(locks, daemonDir, *server, e, started, budget, log, othersPorts);
            return std::nullopt;
          }
        }
        serverDied(std::get<ServerLaunchResult::ServerDied>(result.value));
        return std::nullopt;
      });
  endStarted.dismiss();
  if (keepLauncherLock) {
    release.dismiss();
    *keepLauncherLock = std::move(held);
  } else {
    release.run();
  }
  return launched;
}

}  // namespace ServerLauncher
}  // namespace zarn::client
