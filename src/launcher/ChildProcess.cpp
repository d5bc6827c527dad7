/*
 * Turns a SpawnSpec into a run of the path and subprocess library, in two ways.
 * ChildProcess::spawn starts the child and returns a handle to wait on later, while call blocks
 * until the end and returns the exit code with the captured output. Both map streams, folder and
 * command through the same helpers, and both pass propagateEnv as false so that spec.env is all
 * the child gets.
 */
#include "launcher/ChildProcess.h"

#include "lib/base/Exception.h"
#include "lib/paths/Path.h"
#include "lib/paths/Proc.h"
#include "lib/paths/Process.h"

namespace zarn::launcher {

namespace {
// Input and output redirections are different types over the same choices.
template <class Target>
Target redirectOf(const Redirect& r) {
  // Null leaves the switch for the /dev/null return at the end; the other kinds return directly.
  switch (r.kind) {
    case Redirect::Kind::Inherit:
      return dupra::Inherit;
    case Redirect::Kind::Pipe:
      return dupra::Pipe;
    case Redirect::Kind::File:
      return dupra::PathRedirect{dupra::Path(r.path)};
    case Redirect::Kind::Null:
      break;
  }
  return dupra::PathRedirect{dupra::Path("/dev/null")};
}

// An unset cwd stays nullopt, so the choice of folder is left to the library.
std::optional<dupra::Path> cwdOf(const SpawnSpec& spec) {
  if (!spec.cwd) return std::nullopt;
  return dupra::Path(*spec.cwd);
}

std::vector<dupra::Shellable> words(const std::vector<std::string>& command) {
  return {command.begin(), command.end()};
}
}  // namespace

ChildProcess ChildProcess::spawn(const SpawnSpec& spec) {
  if (spec.command.empty()) throw base::IllegalArgument("empty command");
  // A piped standard error joins the piped standard output.
  bool merge = spec.err.kind == Redirect::Kind::Pipe;
  // With err as Pipe, Inherit is passed beside merge=true, so no second pipe is requested for
  // standard error.
  auto p =
      dupra::proc(words(spec.command))
          .spawn(cwdOf(spec), dupra::EnvChanges(spec.env), redirectOf<dupra::ProcessInput>(spec.in),
                 redirectOf<dupra::ProcessOutput>(spec.out),
                 merge ? dupra::ProcessOutput(dupra::Inherit)
                       : redirectOf<dupra::ProcessOutput>(spec.err),
                 merge,
                 /*propagateEnv=*/false, /*shutdownGracePeriod=*/100, /*destroyOnExit=*/false);
  return ChildProcess(std::move(p));
}

pid_t ChildProcess::pid() const { return proc_->wrapped().pid(); }

// Blocks first, because the exit value is read only once the child has ended.
int ChildProcess::waitFor() {
  proc_->waitFor(-1);
  return proc_->wrapped().exitValue();
}

// Standard output is piped whatever spec.out says. With check off, a non-zero exit code is
// returned in the result for the caller to judge.
CallResult call(const SpawnSpec& spec) {
  bool merge = spec.err.kind == Redirect::Kind::Pipe;
  auto r = dupra::proc(words(spec.command))
               .call(cwdOf(spec), dupra::EnvChanges(spec.env),
                     redirectOf<dupra::ProcessInput>(spec.in), dupra::Pipe,
                     merge ? dupra::ProcessOutput(dupra::Inherit)
                           : redirectOf<dupra::ProcessOutput>(spec.err),
                     merge, /*timeout=*/-1,
                     /*check=*/false, /*propagateEnv=*/false, /*shutdownGracePeriod=*/100,
                     /*destroyOnExit=*/false);
  return {r.exitCode, r.out.bytes()};
}

}  // namespace zarn::launcher
