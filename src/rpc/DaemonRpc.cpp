#include "rpc/DaemonRpc.h"

#include <signal.h>

#include <chrono>
#include <mutex>
#include <new>
#include <optional>

#include "lib/base/Exception.h"
#include "lib/base/FatalSignals.h"
#include "lib/base/Spawn.h"
#include "lib/base/SystemProperties.h"
#include "lib/paths/Path.h"
#include "lib/paths/Process.h"
#include "rpc/detail/SubprocessHooks.h"

namespace zarn::launcher::DaemonRpc {

std::unique_ptr<rpc::ZarnRpcClient> createClient(const Initialize& initialize,
                                                 std::unique_ptr<rpc::LineReader> serverToClient,
                                                 std::unique_ptr<rpc::PrintStream> clientToServer,
                                                 rpc::ConsoleCallback stdoutCallback,
                                                 rpc::ConsoleCallback stderrCallback,
                                                 rpc::SubprocessHandler runSubprocess) {
  return createClient(rpc::writeInitialize(initialize), std::move(serverToClient),
                      std::move(clientToServer), std::move(stdoutCallback),
                      std::move(stderrCallback), std::move(runSubprocess));
}

std::unique_ptr<rpc::ZarnRpcClient> createClient(std::string initLine,
                                                 std::unique_ptr<rpc::LineReader> serverToClient,
                                                 std::unique_ptr<rpc::PrintStream> clientToServer,
                                                 rpc::ConsoleCallback stdoutCallback,
                                                 rpc::ConsoleCallback stderrCallback,
                                                 rpc::SubprocessHandler runSubprocess) {
  auto transport = std::make_unique<rpc::ZarnRpcWireTransport>(
      "DaemonRpcClient", std::move(serverToClient), std::move(clientToServer));
  return rpc::ZarnRpcClient::create(
      std::move(initLine), std::move(transport), std::make_shared<api::daemon::Logger::Actions>(),
      std::move(stdoutCallback), std::move(stderrCallback), std::move(runSubprocess));
}

void (*detail::afterSubprocessStart)() = nullptr;
void (*detail::beforeSubprocessStart)() = nullptr;

namespace {

constexpr std::chrono::milliseconds kGrace{100};

// Ends the child and every process below it: a termination request to all of them (the
// descendants are taken first, while the child still holds them), up to the grace period for
// them to end, then a forcible kill of what still runs.
void endTree(const base::SpawnedProcess& child) {
  std::vector<dupra::ProcessHandle> below;
  if (auto root = dupra::ProcessHandle::of(child.pid())) below = root->descendants();
  child.signal(SIGTERM);
  for (const auto& d : below) d.destroy();
  auto deadline = std::chrono::steady_clock::now() + kGrace;
  auto left = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return ms.count() > 0 ? ms.count() : 0;
  };
  child.waitFor(left());
  for (const auto& d : below) d.waitExit(left());
  if (child.isAlive()) child.signal(SIGKILL);
  for (const auto& d : below) {
    if (d.isAlive()) d.destroyForcibly();
  }
}

// The child of the request being served, for the signal clean-up. The start and the record of
// the child happen under the lock, so that the clean-up finds either no child (and none starts
// after it) or the child recorded: a signal at any moment of the start leaves no tree running.
struct Running {
  std::mutex m;
  std::optional<base::SpawnedProcess> child;
  bool ending = false;
};

int runChild(const api::daemon::LauncherSubprocessConfig& c) {
  // One word per text: no shell, no splitting, no globbing.
  if (c.cmd.empty()) throw base::IllegalArgument("empty command");
  dupra::Path cwd(c.cwd);  // an absolute path, else an invalid-argument failure
  base::SpawnRequest request;
  request.argv = c.cmd;
  if (c.propagateEnv) request.environment = base::processEnvironment();
  for (const auto& [k, v] : c.env) {
    if (k.empty() || k.find('=') != std::string::npos || k.find('\0') != std::string::npos ||
        v.find('\0') != std::string::npos)
      throw base::IllegalArgument("Invalid environment variable name: \"" + k + "\"");
    request.environment[k] = v;
  }
  request.cwd = cwd.toString();
  request.errorToOutput = c.mergeErrIntoOut;
  // Should the launcher die outright (kill -9), the kernel asks the child to end.
  request.parentDeathSignal = SIGTERM;

  // A signal that ends the launcher ends the child's tree first; registered before the start,
  // so that no moment exists in which the child runs untied.
  auto running = std::make_shared<Running>();
  base::FatalSignalCleanup onSignal([running] {
    std::lock_guard<std::mutex> g(running->m);
    running->ending = true;
    if (running->child) endTree(*running->child);
  });
  if (detail::beforeSubprocessStart) detail::beforeSubprocessStart();
  base::SpawnedProcess child = [&] {
    std::lock_guard<std::mutex> g(running->m);
    // The launcher is ending by a signal: nothing new starts.
    if (running->ending) throw base::IllegalState("the launcher is ending");
    base::SpawnedProcess started = base::spawnProcess(request);
    if (detail::afterSubprocessStart) detail::afterSubprocessStart();
    running->child = started;
    return started;
  }();
  if (c.timeoutMillis != -1 && !child.waitFor(c.timeoutMillis < 0 ? 0 : c.timeoutMillis))
    endTree(child);
  return child.waitForExitCode();
}

}  // namespace

SubprocessResult defaultRunSubprocess(const ServerToClient::RunSubprocess& request) {
  try {
    return SubprocessResult{runChild(request.config)};
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return SubprocessResult{1};
  }
}

}  // namespace zarn::launcher::DaemonRpc
