#include "rpc/DaemonRpc.h"

#include <new>

#include "lib/base/Exception.h"
#include "lib/paths/Path.h"
#include "lib/paths/Proc.h"

namespace zarn::launcher::DaemonRpc {

std::unique_ptr<rpc::ZarnRpcClient> createClient(const Initialize& initialize,
                                                 std::unique_ptr<rpc::LineReader> serverToClient,
                                                 std::unique_ptr<rpc::PrintStream> clientToServer,
                                                 rpc::ConsoleCallback stdoutCallback,
                                                 rpc::ConsoleCallback stderrCallback,
                                                 rpc::SubprocessHandler runSubprocess) {
  auto transport = std::make_unique<rpc::ZarnRpcWireTransport>(
      "DaemonRpcClient", std::move(serverToClient), std::move(clientToServer));
  return rpc::ZarnRpcClient::create(
      initialize, std::move(transport), std::make_shared<api::daemon::Logger::Actions>(),
      std::move(stdoutCallback), std::move(stderrCallback), std::move(runSubprocess));
}

namespace {

int runChild(const api::daemon::LauncherSubprocessConfig& c) {
  // One word per text: no shell, no splitting, no globbing.
  std::vector<dupra::Shellable> words;
  for (const auto& w : c.cmd) words.emplace_back(w);
  dupra::Path cwd(c.cwd);  // an absolute path, else an invalid-argument failure
  auto result =
      dupra::proc(std::move(words))
          .call(cwd, dupra::EnvChanges(c.env), dupra::Inherit, dupra::Inherit, dupra::Inherit,
                c.mergeErrIntoOut, c.timeoutMillis, /*check=*/false, c.propagateEnv,
                /*shutdownGracePeriod=*/100, /*destroyOnExit=*/true);
  return result.exitCode;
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
