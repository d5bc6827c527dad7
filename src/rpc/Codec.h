#pragma once
// The JSON forms of the protocol's messages, one compact document per line. Reading names
// the JSON path of the offending element in its failure (a vostel::core::TraceException
// whose cause is the reader's failure).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/SystemProperties.h"
#include "lib/json/Value.h"
#include "rpc/Messages.h"

namespace zarn::rpc {

// A generic JSON value: the data of a daemon's Ask and the success value of its Response
// are kept as such until the exchange knows which type to decode them as.
using GenericPtr = std::shared_ptr<const tarvo::Value>;

// One line of the daemon, read as zarn.rpc.ZarnRpcServerToClient over generic data.
struct ZarnRpcServerToClient {
  enum class Case { Response, Ask, Log, Stdout, Stderr };
  Case kind = Case::Response;
  std::optional<RpcThrowable> failure;  // Response with the failure side
  GenericPtr data;                      // Ask data, or the success side of a Response
  RpcLogger::Message log{RpcLogger::Kind::Info, std::nullopt};
  RpcConsole::Message console = RpcConsole::Flush{};
  std::string toString() const;
};

// Absent for a line that holds JSON null.
std::optional<ZarnRpcServerToClient> readServerToClient(const std::string& line);

launcher::DaemonRpc::ServerToClient::RunSubprocess readRunSubprocess(const GenericPtr& data);
launcher::DaemonRpc::RunCommandResult readRunCommandResult(const GenericPtr& data);
// The daemon's usual answer to a command, {"$type":"Response","data":[1,{"exitCode":N}]} to the
// byte, read without the generic binding; absent for any other line, which then takes the
// general road (readServerToClient, readRunCommandResult) and gets its checks and failures.
std::optional<launcher::DaemonRpc::RunCommandResult> readPlainRunCommandResult(
    std::string_view line);

std::string writeInitialize(const launcher::DaemonRpc::Initialize& init);
// The same line from fields the caller keeps, so that nothing (the environment above all) is
// copied into a record first.
std::string writeInitialize(bool interactive, std::string_view clientZarnVersion,
                            std::string_view clientJavaVersion,
                            const std::vector<std::string>& clientJvmOpts,
                            const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env,
                            const std::map<std::string, std::string>& userSpecifiedProperties);
// The same, with the environment as views in name order (one entry per name), so that a run
// need not build a map of its own environment to send it.
std::string writeInitialize(bool interactive, std::string_view clientZarnVersion,
                            std::string_view clientJavaVersion,
                            const std::vector<std::string>& clientJvmOpts,
                            const std::vector<std::string>& args, const base::EnvEntries& env,
                            const base::PropertyEntries& userSpecifiedProperties);
std::string writeAsk(const launcher::DaemonRpc::ClientToServer::RunCommand&);
std::string writeResponse(const launcher::DaemonRpc::SubprocessResult& result);
std::string writeResponse(const RpcThrowable& failure);

// Single message forms, for the daemon side and for tests.
// The initialisation line through the generic binding: the form the direct writer above must
// match byte for byte.
std::string writeInitializeGeneric(const launcher::DaemonRpc::Initialize& init);
std::string writeAskGeneric(const launcher::DaemonRpc::ClientToServer::RunCommand& request);
std::string writeRpcThrowable(const RpcThrowable& t);
std::string writeConsole(const RpcConsole::Message& m);
std::string writeLog(const RpcLogger::Message& m);
std::string writeConfig(const api::daemon::LauncherSubprocessConfig& c);
std::string writeRunCommandResult(const launcher::DaemonRpc::RunCommandResult& r);
api::daemon::LauncherSubprocessConfig readConfig(const std::string& text);
launcher::DaemonRpc::RunCommandResult readRunCommandResultText(const std::string& text);
RpcThrowable readRpcThrowable(const std::string& text);

}  // namespace zarn::rpc
