/*
 * Drives the launcher's end of the exchange. create() stores the collaborators and sends the
 * initialisation line; apply() then sends one request and hands incoming lines to the callbacks,
 * the logger or the subprocess handler until a Response ends the loop by a return or a throw. All
 * of this runs on the calling thread, so a slow handler or callback delays the reading of later
 * lines. The pretty() overloads serve the debug texts alone.
 */
#include "rpc/ZarnRpcClient.h"

#include <new>

#include "lib/prettyprint/DebugLines.h"
#include "lib/prettyprint/Str.h"

namespace zarn::rpc {

using namespace zarn::launcher::DaemonRpc;

namespace {

glenth::Value pretty(const std::optional<std::string>& s) {
  return s ? glenth::Value(*s) : glenth::Value(nullptr);
}

glenth::Value pretty(const RpcConsole::Message& m) {
  if (auto* p = std::get_if<RpcConsole::Print>(&m))
    return glenth::Value::record("Print", {{"s", pretty(p->s)}});
  return glenth::Value::symbol("Flush");
}

// The envelope as the pretty printer shows it in the "Parsed: " debug line.
glenth::Value pretty(const ZarnRpcServerToClient& e) {
  auto generic = [&] {
    return e.data ? glenth::Value::symbol(e.data->toString()) : glenth::Value(nullptr);
  };
  switch (e.kind) {
    case ZarnRpcServerToClient::Case::Response:
      // A failure is shown as Left; without one the payload is shown as Right, even when it is
      // absent and prints as null.
      if (e.failure)
        return glenth::Value::record(
            "Response",
            {{"data", glenth::Value::record(
                          "Left", {{"value", glenth::Value::symbol(e.failure->toString())}})}});
      return glenth::Value::record(
          "Response", {{"data", glenth::Value::record("Right", {{"value", generic()}})}});
    case ZarnRpcServerToClient::Case::Ask:
      return glenth::Value::record("Ask", {{"data", generic()}});
    case ZarnRpcServerToClient::Case::Log:
      return glenth::Value::record(
          "Log", {{"message", glenth::Value::record(RpcLogger::kindName(e.log.kind),
                                                    {{"s", pretty(e.log.s)}})}});
    case ZarnRpcServerToClient::Case::Stdout:
      return glenth::Value::record("Stdout", {{"msg", pretty(e.console)}});
    case ZarnRpcServerToClient::Case::Stderr:
      return glenth::Value::record("Stderr", {{"msg", pretty(e.console)}});
  }
  // Reached only if kind holds a value outside the listed cases.
  return glenth::Value(nullptr);
}

}  // namespace

std::unique_ptr<ZarnRpcClient> ZarnRpcClient::create(
    const Initialize& init, std::unique_ptr<ZarnRpcWireTransport> transport,
    std::shared_ptr<api::daemon::Logger::Actions> logger, ConsoleCallback stdoutCallback,
    ConsoleCallback stderrCallback, SubprocessHandler handler) {
  return create(writeInitialize(init), std::move(transport), std::move(logger),
                std::move(stdoutCallback), std::move(stderrCallback), std::move(handler));
}

std::unique_ptr<ZarnRpcClient> ZarnRpcClient::create(
    std::string initLine, std::unique_ptr<ZarnRpcWireTransport> transport,
    std::shared_ptr<api::daemon::Logger::Actions> logger, ConsoleCallback stdoutCallback,
    ConsoleCallback stderrCallback, SubprocessHandler handler) {
  std::unique_ptr<ZarnRpcClient> c(new ZarnRpcClient());
  c->transport_ = std::move(transport);
  // A null logger is replaced by the base Actions, whose operations do nothing, so the other
  // methods use logger_ without a check.
  c->logger_ = logger ? std::move(logger) : std::make_shared<api::daemon::Logger::Actions>();
  c->stdout_ = std::move(stdoutCallback);
  c->stderr_ = std::move(stderrCallback);
  c->handler_ = std::move(handler);
  // Written here so that it precedes the Ask line of any apply() call.
  c->transport_->write(initLine);
  return c;
}

RunCommandResult ZarnRpcClient::apply(const ClientToServer::RunCommand& request,
                                      const std::function<void()>& sent) {
  transport_->write(writeAsk(request));
  if (sent) sent();
  // Debug texts cost a rendering each: they are made only for a logger that keeps them.
  DebugLog log;
  std::string typeName;
  if (logger_->keepsDebug()) {
    std::string prefix = "[RPC:" + transport_->name() + "] ";
    log = [this, prefix](const std::string& text) { logger_->logDebug(prefix + text); };
    // The type name appears only in debug lines, so it stays empty when log is null.
    typeName =
        glenth::TPrint::recolor(
            krovi::Str::apply(
                "\x1b[32mzarn.rpc.ZarnRpcServerToClient\x1b[39m[\x1b[32mtarvo.Value\x1b[39m]"))
            .render(glenth::TPrintColors::Colors())
            .render();
  }
  // Without debug texts, the usual answer is read directly; its debug text would show the
  // generic envelope, so with them every line takes the general road.
  std::optional<RunCommandResult> plain;
  bool direct = !log;
  while (true) {
    // The result has two layers: the outer optional is absent at the end of the stream, the inner
    // one when a line parsed to no envelope.
    auto line = transport_->readAndTryToParse<std::optional<ZarnRpcServerToClient>>(
        log, typeName,
        [&plain, direct](const std::string& text) -> std::optional<ZarnRpcServerToClient> {
          // In direct mode plain is assigned anew for each line, so no earlier result lingers.
          // When it is set, the envelope returned beside it is default-constructed and carries no
          // answer, which is why the Response case tests plain before the envelope's fields.
          if (direct && (plain = readPlainRunCommandResult(text))) return ZarnRpcServerToClient{};
          return readServerToClient(text);
        },
        [](const std::optional<ZarnRpcServerToClient>& e) {
          return glenth::defaultPrinter().apply(e ? pretty(*e) : glenth::Value(nullptr)).render();
        });
    if (!line)
      throw base::IllegalState("Worker wire broken, worker likely crashed. Connection " +
                               transport_->name());
    // A line holding JSON null is no envelope; the exchange has no case for it.
    if (!*line) throw base::IllegalState("Unexpected message from the daemon: null");
    const ZarnRpcServerToClient* envelope = &**line;
    switch (envelope->kind) {
      case ZarnRpcServerToClient::Case::Ask:
        // The handler finishes and its reply is written before the next line is read; the loop
        // then goes on waiting for the Response.
        handleServerMessage(readRunSubprocess(envelope->data));
        break;
      case ZarnRpcServerToClient::Case::Response:
        if (plain) return *plain;
        if (envelope->failure) throw *envelope->failure;
        return readRunCommandResult(envelope->data);
      case ZarnRpcServerToClient::Case::Log:
        handleServerLog(envelope->log);
        break;
      case ZarnRpcServerToClient::Case::Stdout:
        // Both console callbacks must be set: calling an empty std::function throws
        // std::bad_function_call out of apply().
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
    // writeResponse() is inside the try as well, so a result that fails to serialise is also
    // answered as a failure.
    reply = writeResponse(handler_(request));
  } catch (const std::bad_alloc&) {
    // Running out of memory passes to the caller of apply() with no reply written; any other
    // failure becomes the reply, and apply() keeps reading.
    throw;
  } catch (...) {
    reply = writeResponse(RpcThrowable::apply(std::current_exception()));
  }
  transport_->write(reply);
}

// Debug records go to debug() whatever keepsDebug() says, as that switch governs only the
// exchange's own logDebug() texts. An absent text is passed on as the word null.
void ZarnRpcClient::handleServerLog(const RpcLogger::Message& message) {
  const std::string text = message.s ? *message.s : std::string("null");
  switch (message.kind) {
    case RpcLogger::Kind::Info:
      logger_->info(text);
      break;
    case RpcLogger::Kind::Debug:
      logger_->debug(text);
      break;
    case RpcLogger::Kind::Warn:
      logger_->warn(text);
      break;
    case RpcLogger::Kind::Error:
      logger_->error(text);
      break;
    case RpcLogger::Kind::Ticker:
      logger_->ticker(text);
      break;
  }
}

}  // namespace zarn::rpc
