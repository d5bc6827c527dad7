#pragma once
// The launcher's half of the message set: creating the RPC client over a connected socket
// and serving the daemon's subprocess requests in the user's terminal.
#include <memory>

#include "rpc/Messages.h"
#include "rpc/Streams.h"
#include "rpc/ZarnRpcClient.h"

namespace zarn::launcher::DaemonRpc {

// Builds the transport "DaemonRpcClient" over the reader and writer, writes `initialize` as
// the first line and returns the client. The daemon's log records go to a logger that keeps
// nothing.
std::unique_ptr<rpc::ZarnRpcClient> createClient(const Initialize& initialize,
                                                 std::unique_ptr<rpc::LineReader> serverToClient,
                                                 std::unique_ptr<rpc::PrintStream> clientToServer,
                                                 rpc::ConsoleCallback stdoutCallback,
                                                 rpc::ConsoleCallback stderrCallback,
                                                 rpc::SubprocessHandler runSubprocess);
// As above, with the initialisation line already written (rpc::writeInitialize).
std::unique_ptr<rpc::ZarnRpcClient> createClient(std::string initLine,
                                                 std::unique_ptr<rpc::LineReader> serverToClient,
                                                 std::unique_ptr<rpc::PrintStream> clientToServer,
                                                 rpc::ConsoleCallback stdoutCallback,
                                                 rpc::ConsoleCallback stderrCallback,
                                                 rpc::SubprocessHandler runSubprocess);

// Runs the requested command to its end with the launcher's standard streams: the words as
// given (no shell), the working folder `cwd` (an absolute path), the environment per
// `propagateEnv`, a time-out after which the child and its descendants are stopped (a
// termination request, 100 ms of grace, then a kill). Every ordinary failure answers 1.
// SIGINT, SIGTERM or SIGHUP to the launcher meanwhile stop the child and its descendants the
// same way before the launcher ends by that signal; should the launcher be killed outright,
// the kernel sends the child SIGTERM.
SubprocessResult defaultRunSubprocess(const ServerToClient::RunSubprocess& request);

}  // namespace zarn::launcher::DaemonRpc
