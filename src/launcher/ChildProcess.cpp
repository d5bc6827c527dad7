#include "launcher/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/base/Exception.h"

extern char** environ;

namespace zarn::launcher {

namespace {
struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

void addRedirect(FileActions& fa, const Redirect& r, int fd, int pipeWriteEnd) {
  switch (r.kind) {
    case Redirect::Kind::Inherit: break;
    case Redirect::Kind::File:
      posix_spawn_file_actions_addopen(&fa.fa, fd, r.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      break;
    case Redirect::Kind::Null:
      posix_spawn_file_actions_addopen(&fa.fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
      break;
    case Redirect::Kind::Pipe:
      if (pipeWriteEnd >= 0) posix_spawn_file_actions_adddup2(&fa.fa, pipeWriteEnd, fd);
      else posix_spawn_file_actions_addopen(&fa.fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
      break;
  }
}
}  // namespace

ChildProcess ChildProcess::spawn(const SpawnSpec& spec) {
  if (spec.command.empty()) throw base::IllegalArgument("empty command");
  std::vector<std::string> envStrings;
  envStrings.reserve(spec.env.size());
  for (const auto& [k, v] : spec.env) envStrings.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (const auto& a : spec.command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  int outPipe[2] = {-1, -1};
  bool pipeOut = spec.out.kind == Redirect::Kind::Pipe;
  if (pipeOut && ::pipe2(outPipe, O_CLOEXEC) != 0)
    throw base::IoException(std::string("Cannot create pipe: ") + std::strerror(errno));

  FileActions fa;
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&fa.fa, spec.cwd->c_str());
  addRedirect(fa, spec.in, 0, -1);
  addRedirect(fa, spec.out, 1, outPipe[1]);
  addRedirect(fa, spec.err, 2, outPipe[1]);  // a piped error stream joins the output

  // The program is looked up on the PATH of the child's environment, as a shell would.
  std::string program = spec.command[0];
  if (program.find('/') == std::string::npos) {
    auto it = spec.env.find("PATH");
    std::string path = it != spec.env.end() ? it->second : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    std::string found;
    while (start <= path.size()) {
      std::size_t colon = path.find(':', start);
      std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
      if (::access(candidate.c_str(), X_OK) == 0) {
        found = candidate;
        break;
      }
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    if (found.empty()) {
      if (pipeOut) { ::close(outPipe[0]); ::close(outPipe[1]); }
      throw base::IoException("Cannot run program \"" + program + "\"" +
                              (spec.cwd ? " (in directory \"" + *spec.cwd + "\")" : std::string()) +
                              ": error=2, No such file or directory");
    }
    program = found;
  }

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa.fa, nullptr, argv.data(), envp.data());
  if (pipeOut) ::close(outPipe[1]);
  if (rc != 0) {
    if (pipeOut) ::close(outPipe[0]);
    throw base::IoException("Cannot run program \"" + spec.command[0] + "\"" +
                            (spec.cwd ? " (in directory \"" + *spec.cwd + "\")" : std::string()) +
                            ": error=" + std::to_string(rc) + ", " + std::strerror(rc));
  }
  return ChildProcess(pid, pipeOut ? outPipe[0] : -1);
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept : pid_(o.pid_), outFd_(o.outFd_), reaped_(o.reaped_) {
  o.pid_ = -1;
  o.outFd_ = -1;
  o.reaped_ = true;
}

ChildProcess::~ChildProcess() {
  if (outFd_ >= 0) ::close(outFd_);
}

std::string ChildProcess::readAllOut() {
  std::string out;
  if (outFd_ < 0) return out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(outFd_, buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  ::close(outFd_);
  outFd_ = -1;
  return out;
}

int ChildProcess::waitFor() {
  if (pid_ < 0) throw base::IllegalState("no child process");
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    throw base::IoException(std::string("waitpid failed: ") + std::strerror(errno));
  }
  reaped_ = true;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

CallResult call(const SpawnSpec& spec) {
  SpawnSpec s = spec;
  s.out = Redirect::pipe();
  auto child = ChildProcess::spawn(s);
  std::string out = child.readAllOut();
  int code = child.waitFor();
  return {code, std::move(out)};
}

std::map<std::string, std::string> processEnvironment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return env;
}

}  // namespace zarn::launcher
