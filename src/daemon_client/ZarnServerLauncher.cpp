#include "daemon_client/ZarnServerLauncher.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "daemon_client/BeforeWait.h"
#include "daemon_client/Loopback.h"
#include "lib/base/ExitCode.h"
#include "lib/base/FileIo.h"
#include "lib/base/ScopeGuard.h"
#include "rpc/DaemonRpc.h"
#include "rpc/Streams.h"

namespace zarn::launcher {

namespace {

// The console callback over one of the launcher's streams: a Print is written and flushed at
// once, whether or not it ends a line; an empty text writes and flushes nothing. The stream's
// own descriptor is taken only when the daemon first prints to it: most commands print to one
// of the two streams at most.
rpc::ConsoleCallback consoleOver(std::FILE* stream) {
  auto out = std::make_shared<std::unique_ptr<rpc::FdPrintStream>>();
  return [stream, out](const rpc::RpcConsole::Message& m) {
    auto* p = std::get_if<rpc::RpcConsole::Print>(&m);
    if (!*out) {
      // Nothing written yet, so nothing to flush.
      if (!p) return;
      // What the stream holds goes first: the daemon's output is written past its buffer.
      std::fflush(stream);
      *out = std::make_unique<rpc::FdPrintStream>(
          std::make_shared<rpc::SharedFd>(::dup(::fileno(stream))), true);
    }
    if (p) {
      const std::string text = p->s ? *p->s : std::string("null");
      if (text.empty()) return;
      (*out)->print(text);
      (*out)->flush();
    } else {
      (*out)->flush();
    }
  };
}

// The initialisation line leaves together with the command request, in one write: the daemon
// answers neither before it has both, and one segment crosses the loopback instead of two. The
// lines and their order on the wire stay as they are; a stream closed before the second line
// still sends the first.
class InitWithRequest : public rpc::PrintStream {
 public:
  explicit InitWithRequest(std::unique_ptr<rpc::PrintStream> out) : out_(std::move(out)) {}
  ~InitWithRequest() override { release(); }
  void print(std::string_view text) override {
    if (holding_) {
      held_.append(text);
    } else {
      out_->print(text);
    }
  }
  void flush() override {
    if (holding_ && ++flushes_ < 2) return;
    release();
    out_->flush();
  }
  void close() override {
    release();
    out_->close();
  }
  bool checkError() const override { return out_->checkError(); }

 private:
  void release() {
    if (!holding_) return;
    holding_ = false;
    if (!held_.empty()) out_->print(held_);
    held_.clear();
  }
  std::unique_ptr<rpc::PrintStream> out_;
  bool holding_ = true;
  int flushes_ = 0;
  std::string held_;
};

// Below this much room the file system of the daemon folder is taken for full: a daemon writes
// its few small files there, and its output too.
constexpr unsigned long long kNearlyFull = 64 << 10;

// Why a daemon that died during its start left no word of why, when the likely reason is that
// it could not write it: its folder's file system is (nearly) full. Empty otherwise.
std::string fullDiskNote(const std::string& daemonDir, const client::ServerLaunchOutputs& outputs) {
  if (outputs.stdoutText || outputs.stderrText) return {};
  struct statvfs st {};
  if (::statvfs(daemonDir.c_str(), &st) != 0) return {};
  const unsigned long long room =
      static_cast<unsigned long long>(st.f_bavail) * static_cast<unsigned long long>(st.f_frsize);
  if (room >= kNearlyFull && st.f_favail != 0) return {};
  return "\nThe daemon could not write its files, nor what failed: " + daemonDir + ": " +
         std::strerror(ENOSPC) + " (" + std::to_string(room >> 10) + " KiB free)";
}

std::string hexId(const void* p) {
  // By hand rather than through formatted printing, which the warm road does not load otherwise.
  char buf[16];
  char* end = std::to_chars(buf, buf + sizeof buf,
                            static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) & 0xffffffffu), 16)
                  .ptr;
  return std::string(buf, end);
}

}  // namespace

int ZarnServerLauncher::run(const std::string& daemonDir,
                            const std::optional<std::string>& javaHome, const LogFn& log) const {
  // Owner-only: the daemon runs commands and gets the environment of whoever talks to it.
  base::makeOwnerOnlyFolder(daemonDir);
  client::lock::Locks locks = client::lock::Locks::forDirectory(daemonDir, config_.useFileLocks);
  log("launchOrConnectToServer: Locks@" + hexId(&locks));
  client::DaemonConfig fingerprint(config_.zarnVersion, javaHome.value_or(""), config_.jvmOpts);
  std::unique_ptr<client::lock::Locked> launcherLock;
  client::Launched launched = [&] {
    try {
      return client::ServerLauncher::launchOrConnectToServer(
          locks, daemonDir, config_.serverInitWaitMillis,
          [&] { return config_.initServerFactory(daemonDir, locks); },
          [&](const client::ServerLaunchResult::ServerDied& died) {
            throw api::daemon::ZarnException("Server died during startup: " + died.toString() +
                                             fullDiskNote(daemonDir, died.outputs));
          },
          log, true, fingerprint, client::ProcessHandle::ofLivePid, &launcherLock);
    } catch (const client::ServerCannotStart& e) {
      // What is wrong, at once and in the platform's words (the program and the error); the
      // failure itself goes on to the launcher log.
      base::reportLine(config_.err, "Cannot start the daemon's JVM: " + e.startError());
      throw;
    }
  }();
  // Released at the latest when this attempt ends, whatever happens on the way.
  base::ScopeGuard unlock([&] {
    if (launcherLock) launcherLock->release();
  });
  // The daemon is up: an argument file of secrets that an older launcher, killed while it
  // started a daemon, left in the folder is of no more use to anyone (still under the lock, so
  // that no start of such a launcher loses its file).
  ::unlink((daemonDir + "/" + client::ServerLauncher::kSecretArgs).c_str());
  base::ScopeGuard closer([&] { launched.close(); });
  log("runWithConnection (RPC): " + launched.toString());
  // The launcher lock goes, and what was logged so far is written, while the daemon reads the
  // request rather than before it is sent: both then overlap the daemon's work instead of
  // adding to the run. The lock is held a little longer, never shorter; the command may run
  // for long, and both are done before its answer is awaited.
  int code = runRpc(*launched.socket, javaHome, [&] {
    launcherLock->release();
    launcherLock.reset();
    client::beforeWait();
  });
  log("runWithConnection exit code: " + std::to_string(code));
  return code;
}

int ZarnServerLauncher::runRpc(const client::ClientSocket& socket,
                               const std::optional<std::string>& javaHome,
                               const std::function<void()>& sent) const {
  std::optional<int> code;
  try {
    auto reader = std::make_unique<rpc::FdLineReader>(socket.fd, 8192);
    auto writer =
        std::make_unique<InitWithRequest>(std::make_unique<rpc::FdPrintStream>(socket.fd, true));
    // Written from the configuration in place: no record holds a copy of the environment.
    static const base::EnvEntries kNoEnv;
    std::string initLine = rpc::writeInitialize(
        config_.interactive, config_.zarnVersion, javaHome ? *javaHome : std::string_view(),
        config_.jvmOpts, config_.args, config_.env ? *config_.env : kNoEnv,
        config_.userSpecifiedProperties);
    auto client = DaemonRpc::createClient(std::move(initLine), std::move(reader), std::move(writer),
                                          consoleOver(config_.out), consoleOver(config_.err),
                                          DaemonRpc::defaultRunSubprocess);
    DaemonRpc::RunCommandResult result =
        client->apply(DaemonRpc::ClientToServer::RunCommand{}, sent);
    code = result.exitCode;
    client->close();
    return *code;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // The command's own exit code stands when only the closing failed.
    if (code) return *code;
    base::reportLine(config_.err, base::causeChainLines(std::current_exception()));
    return base::kExitFailure;
  }
}

DaemonClient daemonClient() {
  return [](DaemonLaunchConfig config) -> DaemonAttempt {
    auto launcher = std::make_shared<const ZarnServerLauncher>(std::move(config));
    return [launcher](const std::string& daemonDir, const std::optional<std::string>& javaHome,
                      const LogFn& log) { return launcher->run(daemonDir, javaHome, log); };
  };
}

}  // namespace zarn::launcher
