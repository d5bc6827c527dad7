#pragma once
// Child processes that need what a plain spawn cannot give: a session of their own (a daemon
// that Ctrl-C on the terminal must not reach), a signal from the kernel when the parent dies
// (a child that must not outlive the launcher), and a moment between the child's creation and
// its program's start in which the parent records the child (a crash of the parent at any
// point then leaves either no program started or a recorded one).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/Exception.h"

namespace zarn::base {

// The program itself cannot be started: it is missing, not executable, or no program of this
// platform (also a working folder that does not exist, or an empty command). Trying again
// cannot help, unlike a start that failed for want of resources.
class CannotRunProgram : public IoException {
 public:
  using IoException::IoException;
};

struct SpawnRequest {
  // The program and its arguments; a program name without "/" is looked up on this process's
  // PATH.
  std::vector<std::string> argv;
  // The child's whole environment.
  std::map<std::string, std::string> environment;
  // Or, when set, the child's whole environment as a null-terminated array of the "NAME=value"
  // entries it gets, in this order, which must stay as they are until spawnProcess returns
  // (`environment` is then not read).
  const char* const* environmentBlock = nullptr;
  // The child's working folder; named so in the messages also when `cwdFd` gives it.
  std::optional<std::string> cwd;
  // Or, when not negative, the working folder as an open descriptor of it: what was opened is
  // where the child works, whatever was renamed on the way to it meanwhile.
  int cwdFd = -1;
  // Descriptors of this process that the program gets, at the same numbers (an argument file
  // it reads as /dev/fd/<n>, say); no other one reaches it.
  std::vector<int> keepFds;
  // Files for the child's standard output and error, made anew (absent: this process's own
  // streams): whatever stands in the place is removed first, so that no link is followed and
  // no file with other names is emptied. Standard input is always this process's.
  std::optional<std::string> stdoutFile;
  std::optional<std::string> stderrFile;
  // The child's standard error joins its standard output.
  bool errorToOutput = false;
  // The child leads a new session and process group, without a controlling terminal.
  bool newSession = false;
  // The signal the kernel sends the child when this process's spawning thread ends (0: none).
  int parentDeathSignal = 0;
  // Runs in this process once the child exists and before its program starts; a failure ends
  // the child (its program never runs) and propagates.
  std::function<void(pid_t)> beforeExec;
};

// A child started by spawnProcess. Its process id stays valid for the handle: the child is
// reaped only through the handle, and a handle that reaps in the background marks the child
// ended before the id is given back to the system.
class SpawnedProcess {
 public:
  pid_t pid() const noexcept;
  // Whether the child still runs (an ended child that is not yet reaped has ended).
  bool isAlive() const;
  // Waits at most `ms` milliseconds (-1: without limit) for the end; whether it ended.
  bool waitFor(std::int64_t ms) const;
  // Waits for the end and reaps the child: its exit code, or 128 + the signal that ended it.
  int waitForExitCode() const;
  // The same, unless the descriptor `wake` becomes readable first: then absent, and the child
  // is left as it is.
  std::optional<int> waitForExitCodeOr(int wake) const;
  // Sends a signal while the child runs; whether it was sent.
  bool signal(int sig) const;
  // A termination request, at most `grace` for the end, then a forcible kill; returns once
  // the child has ended.
  void end(std::chrono::milliseconds grace) const;
  // From now on a background thread reaps the child as soon as it ends, so that it never
  // stays a zombie while this process runs (a child that outlives this process is not waited
  // for).
  void reapInBackground() const;

  struct State;
  explicit SpawnedProcess(std::shared_ptr<State> s) : s_(std::move(s)) {}

 private:
  std::shared_ptr<State> s_;
};

// Starts the child. Unless `beforeExec` is given, the child shares this process's memory until
// its program starts (nothing is copied; the calling thread waits meanwhile). A program that cannot
// be found or started fails with a CannotRunProgram "Cannot run program "<name>" (in directory
// "<cwd>"): error=<n>, <reason>" (a fork that fails, with an IoException of the same text); a
// file for a stream that cannot be made with an UnwritableFile "Cannot write <file>: <reason>",
// which trying again does not mend.
SpawnedProcess spawnProcess(const SpawnRequest& request);

}  // namespace zarn::base
