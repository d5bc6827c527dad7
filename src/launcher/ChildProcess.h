#pragma once
// Starting and waiting for child processes: the few operations the launcher needs, over the
// path and subprocess library. Children get exactly the environment they are given.
#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dupra {
class SubProcess;
}

namespace zarn::launcher {

struct Redirect {
  enum class Kind { Inherit, File, Pipe, Null };
  Kind kind = Kind::Inherit;
  std::string path;  // for File: created or truncated
  static Redirect inherit() { return {}; }
  static Redirect file(std::string p) { return {Kind::File, std::move(p)}; }
  static Redirect pipe() { return {Kind::Pipe, {}}; }
  static Redirect null() { return {Kind::Null, {}}; }
};

struct SpawnSpec {
  std::vector<std::string> command;
  std::optional<std::string> cwd;
  std::map<std::string, std::string> env;  // the whole environment of the child
  // err as Pipe joins standard error into the piped standard output.
  Redirect in, out, err;
};

class ChildProcess {
 public:
  // Throws base::IoException when the child cannot be started.
  static ChildProcess spawn(const SpawnSpec& spec);
  pid_t pid() const;
  // Waits for the end; the exit code, or 128 + signal for a child ended by a signal.
  int waitFor();

 private:
  explicit ChildProcess(std::shared_ptr<dupra::SubProcess> p) : proc_(std::move(p)) {}
  std::shared_ptr<dupra::SubProcess> proc_;
};

struct CallResult {
  int exitCode;
  std::string out;
};
// Runs a command to its end with standard output captured.
CallResult call(const SpawnSpec& spec);

}  // namespace zarn::launcher
