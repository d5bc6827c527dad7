#pragma once
// The records of the launcher-daemon protocol: remote exceptions, console and log messages,
// the envelopes of both directions, and the launcher's message set (initialisation, the
// run-command request and its result, the daemon's subprocess request and its result).
// Their JSON forms live in Codec.h.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/Exception.h"

namespace zarn::rpc {

struct RpcStackTraceElement {
  std::optional<std::string> classLoaderName;
  std::optional<std::string> moduleName;
  std::optional<std::string> moduleVersion;
  std::optional<std::string> declaringClass;
  std::optional<std::string> methodName;
  std::optional<std::string> fileName;
  int32_t lineNumber = 0;
  bool operator==(const RpcStackTraceElement&) const = default;
  // RpcStackTraceElement(app,null,null,a.B,m,B.java,3)
  std::string toString() const;
};

// A failure as a record that is also throwable: the peer's type name, message, frames and
// cause chain. Its frames are the remote ones, never the local call stack.
class RpcThrowable : public base::Exception {
 public:
  RpcThrowable(std::optional<std::string> className, std::optional<std::string> message,
               std::vector<RpcStackTraceElement> stacktrace,
               std::shared_ptr<const RpcThrowable> cause);

  const std::optional<std::string>& className() const { return className_; }
  const std::optional<std::string>& rpcMessage() const { return rpcMessage_; }
  const std::vector<RpcStackTraceElement>& stacktrace() const { return stacktrace_; }
  const std::shared_ptr<const RpcThrowable>& rpcCause() const { return rpcCause_; }

  std::string_view typeName() const noexcept override { return "zarn.rpc.RpcThrowable"; }
  // zarn.rpc.RpcThrowable(<className>[: <message>])
  std::string toString() const;
  // The text form, then one "\tat <class>.<method>(<file>:<line>)" line per remote frame.
  std::string traceText() const override;
  bool operator==(const RpcThrowable& o) const;

  // Converts a local failure, following its cause chain (a chain that comes back to a
  // failure already converted ends there).
  static RpcThrowable apply(const std::exception_ptr& failure);

 private:
  std::optional<std::string> className_;
  std::optional<std::string> rpcMessage_;
  std::vector<RpcStackTraceElement> stacktrace_;
  std::shared_ptr<const RpcThrowable> rpcCause_;
};

namespace RpcConsole {
struct Print {
  std::optional<std::string> s;
  bool operator==(const Print&) const = default;
};
struct Flush {
  bool operator==(const Flush&) const = default;
};
using Message = std::variant<Print, Flush>;
std::string toString(const Message& m);
}  // namespace RpcConsole

namespace RpcLogger {
enum class Kind { Info, Debug, Warn, Error, Ticker };
struct Message {
  Kind kind;
  std::optional<std::string> s;
  bool operator==(const Message&) const = default;
  // Info(abc)
  std::string toString() const;
};
const char* kindName(Kind k);
}  // namespace RpcLogger

}  // namespace zarn::rpc

namespace zarn::api::daemon {

// The daemon's description of a child process to run in the launcher's terminal.
struct LauncherSubprocessConfig {
  std::vector<std::string> cmd;
  std::map<std::string, std::string> env;
  std::string cwd;
  int64_t timeoutMillis = -1;
  bool mergeErrIntoOut = false;
  bool propagateEnv = true;
  bool operator==(const LauncherSubprocessConfig&) const = default;
  // Config(List(a, b),Map(k -> v),/cwd,-1,false,true)
  std::string toString() const;
};

namespace LauncherSubprocess {
using Config = LauncherSubprocessConfig;
}

}  // namespace zarn::api::daemon

namespace zarn::launcher::DaemonRpc {

struct Initialize {
  bool interactive = false;
  std::string clientZarnVersion;
  std::string clientJavaVersion;
  std::vector<std::string> clientJvmOpts;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> userSpecifiedProperties;
  bool operator==(const Initialize&) const = default;
};

namespace ClientToServer {
struct RunCommand {
  bool operator==(const RunCommand&) const = default;
};
}  // namespace ClientToServer

struct RunCommandResult {
  int32_t exitCode = 0;
  std::string metadata;
  bool operator==(const RunCommandResult&) const = default;
  std::string toString() const {
    return "RunCommandResult(" + std::to_string(exitCode) + "," + metadata + ")";
  }
};

namespace ServerToClient {
struct RunSubprocess {
  api::daemon::LauncherSubprocessConfig config;
  bool operator==(const RunSubprocess&) const = default;
  std::string toString() const { return "RunSubprocess(" + config.toString() + ")"; }
};
}  // namespace ServerToClient

struct SubprocessResult {
  int32_t exitCode = 0;
  bool operator==(const SubprocessResult&) const = default;
  std::string toString() const { return "SubprocessResult(" + std::to_string(exitCode) + ")"; }
};

}  // namespace zarn::launcher::DaemonRpc
