#include "daemon_client/ZarnServerLauncher.h"

#include <unistd.h>

#include <cstdio>
#include <new>
#include <type_traits>
#include <typeinfo>

#include "daemon_client/Loopback.h"
#include "rpc/DaemonRpc.h"
#include "rpc/Streams.h"

namespace zarn::launcher {

namespace {

// The console callback over one of the launcher's streams: a Print is written and flushed at
// once, whether or not it ends a line; an empty text writes and flushes nothing.
rpc::ConsoleCallback consoleOver(int fd) {
  auto stream = std::make_shared<rpc::FdPrintStream>(std::make_shared<rpc::SharedFd>(::dup(fd)), true);
  return [stream](const rpc::RpcConsole::Message& m) {
    if (auto* p = std::get_if<rpc::RpcConsole::Print>(&m)) {
      const std::string text = p->s ? *p->s : std::string("null");
      if (text.empty()) return;
      stream->print(text);
      stream->flush();
    } else {
      stream->flush();
    }
  };
}

void writeAllFd(int fd, const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    off += static_cast<size_t>(n);
  }
}

// The entry's launch callback gives the launched-server record, or (older entries) the
// process id of the started daemon.
template <class F>
client::LaunchedServer callStart(const F& start, const std::string& dir, const client::lock::Locks& locks) {
  if constexpr (std::is_invocable_r_v<client::LaunchedServer, const F&, const std::string&, const client::lock::Locks&>) {
    return start(dir, locks);
  } else {
    return client::LaunchedServer::osProcessOfPid(start(dir));
  }
}

std::string hexId(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) & 0xffffffffu));
  return buf;
}

}  // namespace

std::string failureText(const std::exception_ptr& e) {
  std::string out;
  std::exception_ptr cur = e;
  int depth = 0;
  while (cur && depth++ < 64) {
    std::exception_ptr next;
    std::string line;
    try {
      std::rethrow_exception(cur);
    } catch (const rpc::RpcThrowable& r) {
      line = r.toString();
      for (const auto& f : r.stacktrace())
        line += "\n\tat " + f.declaringClass.value_or("") + "." + f.methodName.value_or("") + "(" +
                f.fileName.value_or("Unknown Source") + (f.lineNumber >= 0 ? ":" + std::to_string(f.lineNumber) : "") + ")";
      next = r.cause();
    } catch (const base::Exception& x) {
      line = x.toString();
      next = x.cause();
    } catch (const std::exception& x) {
      line = std::string("java.lang.RuntimeException: ") + x.what();
    } catch (...) {
      line = "java.lang.RuntimeException";
    }
    out += (out.empty() ? "" : "\nCaused by: ") + line;
    cur = next;
  }
  return out;
}

DaemonRpc::Initialize ZarnServerLauncher::initialize(const std::optional<std::string>& javaHome) const {
  DaemonRpc::Initialize init;
  init.interactive = interactive;
  init.clientZarnVersion = zarnVersion;
  init.clientJavaVersion = javaHome.value_or("");
  init.clientJvmOpts = jvmOpts;
  init.args = args;
  init.env = env;
  init.userSpecifiedProperties = userSpecifiedProperties;
  return init;
}

int ZarnServerLauncher::run(const std::string& daemonDir, const std::optional<std::string>& javaHome,
                            const std::function<void(const std::string&)>& log) const {
  // Owner-only: the daemon runs commands and gets the environment of whoever talks to it.
  client::makeOwnerOnlyDir(daemonDir);
  client::lock::Locks locks = client::lock::Locks::forDirectory(daemonDir, useFileLocks);
  log("launchOrConnectToServer: Locks@" + hexId(&locks));
  client::DaemonConfig fingerprint(zarnVersion, javaHome.value_or(""), jvmOpts);
  client::Launched launched = client::ServerLauncher::launchOrConnectToServer(
      locks, daemonDir, serverInitWaitMillis, [&] { return initServerFactory(daemonDir, locks); },
      [](const client::ServerLaunchResult::ServerDied& died) {
        throw api::daemon::ZarnException("Server died during startup: " + died.toString());
      },
      log, true, fingerprint);
  struct CloseAtEnd {
    client::Launched& l;
    ~CloseAtEnd() { l.close(); }
  } closer{launched};
  log("runWithConnection (RPC): " + launched.toString());
  int code = runRpc(*launched.socket, javaHome, daemonDir, log);
  log("runWithConnection exit code: " + std::to_string(code));
  return code;
}

int ZarnServerLauncher::runRpc(client::ClientSocket socket, const std::optional<std::string>& javaHome,
                               const std::string& /*daemonDir*/, const std::function<void(const std::string&)>& /*log*/) const {
  std::optional<int> code;
  std::unique_ptr<rpc::ZarnRpcClient> client;
  try {
    auto reader = std::make_unique<rpc::FdLineReader>(socket.fd, 8192);
    auto writer = std::make_unique<rpc::FdPrintStream>(socket.fd, true);
    client = DaemonRpc::createClient(initialize(javaHome), std::move(reader), std::move(writer), consoleOver(stdoutFd),
                                     consoleOver(stderrFd), DaemonRpc::defaultRunSubprocess);
    DaemonRpc::RunCommandResult result = client->apply(DaemonRpc::ClientToServer::RunCommand{});
    code = result.exitCode;
    client->close();
    return *code;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // The command's own exit code stands when only the closing failed.
    if (code) return *code;
    writeAllFd(stderrFd, failureText(std::current_exception()) + "\n");
    return 1;
  }
}

DaemonClientFactory daemonClientFactory(std::function<bool()> hasConsole,
                                        std::function<std::map<std::string, std::string>()> userSetProperties) {
  return [hasConsole, userSetProperties](const DaemonLaunchConfig& config) -> DaemonAttempt {
    auto launcher = std::make_shared<ZarnServerLauncher>();
    launcher->env = config.env;
    launcher->args = config.args;
    auto start = config.initServerFactory;
    launcher->initServerFactory = [start](const std::string& dir, const client::lock::Locks& locks) {
      return callStart(start, dir, locks);
    };
    launcher->zarnVersion = config.zarnVersion;
    launcher->jvmOpts = config.jvmOpts;
    launcher->forceFailureForTestingMillisDelay = config.forceFailureForTestingMillisDelay;
    launcher->serverInitWaitMillis = config.serverInitWaitMillis;
    launcher->useFileLocks = config.useFileLocks;
    launcher->interactive = hasConsole ? hasConsole() : false;
    if (userSetProperties) launcher->userSpecifiedProperties = userSetProperties();
    return [launcher](const std::string& daemonDir, const std::optional<std::string>& javaHome, const LogFn& log) {
      return launcher->run(daemonDir, javaHome, log);
    };
  };
}

}  // namespace zarn::launcher
