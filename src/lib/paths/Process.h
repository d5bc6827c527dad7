#pragma once
// The platform's side of child processes: a builder that starts a child with its command,
// environment, working folder and stream redirects; the started process (liveness, waiting,
// exit status, end requests, the parent's ends of its pipes); and handles of any process (the
// child's descendants) that can be listed and signalled before they are re-parented.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/paths/Redirect.h"
#include "lib/paths/generators/Streams.h"

namespace dupra {

class Process;

// A process known by a descriptor that keeps naming it after it ended, so signals never reach
// a process that later got the same number.
class ProcessHandle {
 public:
  // A handle of a running process; absent when it does not exist.
  static std::optional<ProcessHandle> of(pid_t pid);

  pid_t pid() const noexcept;
  bool isAlive() const;
  // The gentle end request (SIGTERM); returns whether it was sent.
  bool destroy() const;
  // The forcible end request (SIGKILL); returns whether it was sent.
  bool destroyForcibly() const;
  // Waits at most ms milliseconds (-1: without limit) for the process to end; returns whether
  // it has ended.
  bool waitExit(std::int64_t ms) const;
  // The direct child processes as they are now.
  std::vector<ProcessHandle> children() const;
  // Every process below this one, each before its own children, as they are now.
  std::vector<ProcessHandle> descendants() const;
  bool operator==(const ProcessHandle& o) const noexcept { return pid() == o.pid(); }

 private:
  friend class Process;
  friend class ProcessBuilder;
  struct State;
  explicit ProcessHandle(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// A started child process.
class Process {
 public:
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const noexcept;
  bool isAlive() const;
  // Waits until the child ended; returns its exit value.
  int waitFor() const;
  // Waits at most ms milliseconds (-1: without limit; other negative values: not at all);
  // returns whether the child has ended.
  bool waitFor(std::int64_t ms) const;
  // The exit status: the exit code, or 128 + the signal that ended the child. Fails with
  // IllegalState "process hasn't exited" while it runs.
  int exitValue() const;
  void destroy() const;
  void destroyForcibly() const;
  ProcessHandle toHandle() const;

  // The parent's ends: the child's standard input, output and error. A stream that is not a
  // pipe reads nothing (and refuses writes).
  ostrel::OutputStream& getOutputStream() const { return *stdin_; }
  ostrel::InputStream& getInputStream() const { return *stdout_; }
  ostrel::InputStream& getErrorStream() const { return *stderr_; }

 private:
  friend class ProcessBuilder;
  Process() = default;
  std::shared_ptr<ProcessHandle::State> state_;
  std::unique_ptr<ostrel::OutputStream> stdin_;
  std::unique_ptr<ostrel::InputStream> stdout_;
  std::unique_ptr<ostrel::InputStream> stderr_;
};

// The configuration of a child, started by start().
class ProcessBuilder {
 public:
  // The environment starts as a copy of the launcher's own.
  ProcessBuilder();

  std::vector<std::string> command;
  std::map<std::string, std::string> environment;
  std::optional<std::string> directory;
  PlatformRedirect stdinRedirect;
  PlatformRedirect stdoutRedirect;
  PlatformRedirect stderrRedirect;
  bool redirectErrorStream = false;

  // Starts the child. A program that cannot be run fails with an IoException whose message
  // begins "Cannot run program"; a redirect file that cannot be opened with
  // FileNotFoundException; an environment entry the platform refuses with IllegalArgument.
  std::shared_ptr<Process> start() const;
};

}  // namespace dupra
