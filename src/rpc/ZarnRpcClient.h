#pragma once
// The client end of the protocol: sends the bare initialisation line when created, then for
// each request one Ask line, and serves the daemon's lines on the calling thread until the
// daemon's Response: console output goes to the two callbacks, log records to the logger,
// subprocess requests to the handler (its answer, or its failure, is written back at once).
#include <functional>
#include <memory>

#include "rpc/Codec.h"
#include "rpc/Messages.h"
#include "rpc/Transport.h"

namespace zarn::rpc {

using ConsoleCallback = std::function<void(const RpcConsole::Message&)>;
using SubprocessHandler = std::function<launcher::DaemonRpc::SubprocessResult(
    const launcher::DaemonRpc::ServerToClient::RunSubprocess&)>;

class ZarnRpcClient {
 public:
  // Writes `init` as the first line; reads nothing.
  static std::unique_ptr<ZarnRpcClient> create(const launcher::DaemonRpc::Initialize& init,
                                               std::unique_ptr<ZarnRpcWireTransport> transport,
                                               std::shared_ptr<api::daemon::Logger::Actions> logger,
                                               ConsoleCallback stdoutCallback,
                                               ConsoleCallback stderrCallback,
                                               SubprocessHandler handler);
  // As above, with the initialisation line already written (writeInitialize).
  static std::unique_ptr<ZarnRpcClient> create(std::string initLine,
                                               std::unique_ptr<ZarnRpcWireTransport> transport,
                                               std::shared_ptr<api::daemon::Logger::Actions> logger,
                                               ConsoleCallback stdoutCallback,
                                               ConsoleCallback stderrCallback,
                                               SubprocessHandler handler);

  // Sends the request and returns the daemon's answer. Throws the daemon's RpcThrowable for a
  // failure answer, an IllegalState "Worker wire broken, worker likely crashed. Connection
  // <name>" at the end of the stream, and the serialization's read failure for a malformed line.
  // `sent`, if given, runs once the request is written and before anything is read.
  launcher::DaemonRpc::RunCommandResult apply(
      const launcher::DaemonRpc::ClientToServer::RunCommand& request,
      const std::function<void()>& sent = nullptr);

  void close() { transport_->close(); }
  ZarnRpcWireTransport& transport() { return *transport_; }

 private:
  ZarnRpcClient() = default;
  void handleServerMessage(const launcher::DaemonRpc::ServerToClient::RunSubprocess& request);
  void handleServerLog(const RpcLogger::Message& message);

  std::unique_ptr<ZarnRpcWireTransport> transport_;
  std::shared_ptr<api::daemon::Logger::Actions> logger_;
  ConsoleCallback stdout_;
  ConsoleCallback stderr_;
  SubprocessHandler handler_;
};

}  // namespace zarn::rpc
