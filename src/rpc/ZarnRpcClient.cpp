#include "rpc/ZarnRpcClient.h"

#include <new>

namespace zarn::rpc {

using namespace zarn::launcher::DaemonRpc;

std::unique_ptr<ZarnRpcClient> ZarnRpcClient::create(const Initialize& init,
                                                     std::unique_ptr<ZarnRpcWireTransport> transport,
                                                     std::shared_ptr<api::daemon::Logger::Actions> logger,
                                                     ConsoleCallback stdoutCallback, ConsoleCallback stderrCallback,
                                                     SubprocessHandler handler) {
  std::unique_ptr<ZarnRpcClient> c(new ZarnRpcClient());
  c->transport_ = std::move(transport);
  c->logger_ = logger ? std::move(logger) : std::make_shared<api::daemon::Logger::Actions>();
  c->stdout_ = std::move(stdoutCallback);
  c->stderr_ = std::move(stderrCallback);
  c->handler_ = std::move(handler);
  c->transport_->write(writeInitialize(init));
  return c;
}

RunCommandResult ZarnRpcClient::apply(const ClientToServer::RunCommand& request) {
  transport_->write(writeAsk(request));
  DebugLog log;
  if (logger_->keepsDebug()) {
    std::string prefix = "[RPC:" + transport_->name() + "] ";
    log = [this, prefix](const std::string& text) { logger_->logDebug(prefix + text); };
  }
  const std::string typeName = "zarn.rpc.ZarnRpcServerToClient[tarvo.Value]";
  while (true) {
    auto line = transport_->readAndTryToParse<std::optional<ZarnRpcServerToClient>>(
        log, typeName, [](const std::string& text) { return readServerToClient(text); },
        [](const std::optional<ZarnRpcServerToClient>& e) { return e ? e->toString() : std::string("null"); });
    if (!line) throw base::IllegalState("Worker wire broken, worker likely crashed. Connection " + transport_->name());
    // A line holding JSON null is no envelope; the exchange has no case for it.
    if (!*line) throw base::IllegalState("Unexpected message from the daemon: null");
    const ZarnRpcServerToClient* envelope = &**line;
    switch (envelope->kind) {
      case ZarnRpcServerToClient::Case::Ask:
        handleServerMessage(readRunSubprocess(envelope->data));
        break;
      case ZarnRpcServerToClient::Case::Response:
        if (envelope->failure) throw *envelope->failure;
        return readRunCommandResult(envelope->data);
      case ZarnRpcServerToClient::Case::Log:
        handleServerLog(envelope->log);
        break;
      case ZarnRpcServerToClient::Case::Stdout:
        stdout_(envelope->console);
        break;
      case ZarnRpcServerToClient::Case::Stderr:
        stderr_(envelope->console);
        break;
    }
  }
}

void ZarnRpcClient::handleServerMessage(const ServerToClient::RunSubprocess& request) {
  std::string reply;
  try {
    reply = writeResponse(handler_(request));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    reply = writeResponse(RpcThrowable::apply(std::current_exception()));
  }
  transport_->write(reply);
}

void ZarnRpcClient::handleServerLog(const RpcLogger::Message& message) {
  const std::string text = message.s ? *message.s : std::string("null");
  switch (message.kind) {
    case RpcLogger::Kind::Info: logger_->info(text); break;
    case RpcLogger::Kind::Debug: logger_->debug(text); break;
    case RpcLogger::Kind::Warn: logger_->warn(text); break;
    case RpcLogger::Kind::Error: logger_->error(text); break;
    case RpcLogger::Kind::Ticker: logger_->ticker(text); break;
  }
}

}  // namespace zarn::rpc
