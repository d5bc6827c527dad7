#include "lib/base/Spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "lib/base/Exception.h"
#include "lib/base/ExitCode.h"
#include "lib/base/FileIo.h"
#include "lib/base/Pidfd.h"
#include "lib/base/StateFile.h"

namespace zarn::base {

struct SpawnedProcess::State {
  pid_t pid = 0;
  UniqueFd pidfd;  // names the child even after it was reaped; absent on old kernels
  std::mutex m;
  std::condition_variable cv;
  bool reaped = false;
  bool background = false;
  int status = 0;
};

namespace {

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return kExitSignalBase + WTERMSIG(status);
  return kExitFailure;
}

std::string cannotRun(const std::string& prog, const std::optional<std::string>& dir, int err) {
  return "Cannot run program \"" + prog + "\"" +
         (dir ? " (in directory \"" + *dir + "\")" : std::string()) +
         ": error=" + std::to_string(err) + ", " + std::strerror(err);
}

// The file the program name stands for: as given when it holds a "/", else the first
// executable regular file of that name on this process's PATH. Absent with errno set.
std::optional<std::string> resolveProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* pathVar = std::getenv("PATH");
  std::string path = pathVar ? pathVar : "/bin:/usr/bin";
  int err = ENOENT;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    std::string dir = path.substr(start, colon - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      err = EACCES;
    }
    start = colon + 1;
  }
  errno = err;
  return std::nullopt;
}

UniqueFd openOutput(const std::string& file) {
  UniqueFd fd = openStateFile(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!fd) throw IoException(stateFileError(file, errno));
  return fd;
}

// Only async-signal-safe calls from here to the exec: the child of a threaded process.
[[noreturn]] void childFail(int errPipe, int err) {
  ssize_t n = ::write(errPipe, &err, sizeof err);
  (void)n;
  ::_exit(127);
}

void reapNow(SpawnedProcess::State& s) {
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(s.pid, &st, 0);
  } while (r < 0 && errno == EINTR);
  s.status = r == s.pid ? st : (kExitFailure << 8);
  s.reaped = true;
}

}  // namespace

pid_t SpawnedProcess::pid() const noexcept { return s_->pid; }

bool SpawnedProcess::isAlive() const { return !waitFor(0); }

bool SpawnedProcess::waitFor(std::int64_t ms) const {
  {
    std::lock_guard<std::mutex> g(s_->m);
    if (s_->reaped) return true;
  }
  if (s_->pidfd) {
    // Readable once the process has ended, reaped or not.
    pollfd p{s_->pidfd.get(), POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
      int timeout = -1;
      if (ms >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        timeout = left > 0 ? static_cast<int>(left) : 0;
      }
      int rc = ::poll(&p, 1, timeout);
      if (rc > 0) return true;
      if (rc == 0) return false;
      if (errno != EINTR) return false;
    }
  }
  // Without process descriptors: look without reaping, every millisecond.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    {
      std::lock_guard<std::mutex> g(s_->m);
      if (s_->reaped) return true;
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(s_->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD;
      if (info.si_pid != 0) return true;
    }
    if (ms >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int SpawnedProcess::waitForExitCode() const {
  {
    std::unique_lock<std::mutex> g(s_->m);
    if (s_->background) s_->cv.wait(g, [&] { return s_->reaped; });
    if (s_->reaped) return exitCodeOf(s_->status);
  }
  // Waited for without the lock, so that the child can be signalled meanwhile; reaped under it.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(s_->pid), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  std::lock_guard<std::mutex> g(s_->m);
  if (!s_->reaped) reapNow(*s_);
  return exitCodeOf(s_->status);
}

bool SpawnedProcess::signal(int sig) const {
  std::lock_guard<std::mutex> g(s_->m);
  if (s_->reaped) return false;
  if (s_->pidfd) return pidfdSendSignal(s_->pidfd.get(), sig) == 0;
  // Not reaped: the id cannot belong to another process yet.
  return ::kill(s_->pid, sig) == 0;
}

void SpawnedProcess::end(std::chrono::milliseconds grace) const {
  if (waitFor(0)) return;
  signal(SIGTERM);
  if (waitFor(grace.count())) return;
  signal(SIGKILL);
  waitFor(-1);
}

void SpawnedProcess::reapInBackground() const {
  {
    std::lock_guard<std::mutex> g(s_->m);
    if (s_->background || s_->reaped) return;
    s_->background = true;
  }
  std::thread([s = s_] {
    // Wait without reaping, then reap under the lock: nobody signals an id that the system
    // has already handed back.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(s->pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    std::lock_guard<std::mutex> g(s->m);
    reapNow(*s);
    s->cv.notify_all();
  }).detach();
}

SpawnedProcess spawnProcess(const SpawnRequest& request) {
  if (request.argv.empty())
    throw IoException(cannotRun("", request.cwd, ENOENT) + " (the command is empty)");
  for (const auto& w : request.argv) {
    if (w.find('\0') != std::string::npos) throw IoException("invalid null character in command");
  }
  const std::string& name = request.argv.front();
  std::optional<std::string> program = resolveProgram(name);
  if (!program) throw IoException(cannotRun(name, request.cwd, errno));

  UniqueFd out, err;
  if (request.stdoutFile) out = openOutput(*request.stdoutFile);
  if (request.stderrFile) err = openOutput(*request.stderrFile);

  // Everything the child needs is built before the fork: it may not allocate.
  std::vector<std::string> args = request.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  envStrings.reserve(request.environment.size());
  for (const auto& [k, v] : request.environment) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* cwd = request.cwd ? request.cwd->c_str() : nullptr;
  const pid_t parent = ::getpid();

  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0)
    throw IoException(std::string("pipe: ") + std::strerror(errno));
  UniqueFd errRead(errPipe[0]), errWrite(errPipe[1]);
  UniqueFd goRead, goWrite;
  if (request.beforeExec) {
    int go[2];
    if (::pipe2(go, O_CLOEXEC) != 0)
      throw IoException(std::string("pipe: ") + std::strerror(errno));
    goRead.reset(go[0]);
    goWrite.reset(go[1]);
  }

  // No handler of this process may run in the child before its own are reset.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction sa {};
      if (::sigaction(sig, nullptr, &sa) != 0) continue;
      if (sig == SIGPIPE || (sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN)) {
        sa.sa_handler = SIG_DFL;
        sa.sa_flags = 0;
        ::sigaction(sig, &sa, nullptr);
      }
    }
    if (request.newSession && ::setsid() < 0) childFail(errWrite.get(), errno);
    if (request.parentDeathSignal != 0) {
      if (::prctl(PR_SET_PDEATHSIG, request.parentDeathSignal) != 0)
        childFail(errWrite.get(), errno);
      // The parent may have gone before the request was made.
      if (::getppid() != parent) ::_exit(127);
    }
    if (goRead) {
      ::close(goWrite.get());
      char c = 0;
      ssize_t n;
      do {
        n = ::read(goRead.get(), &c, 1);
      } while (n < 0 && errno == EINTR);
      // The parent went away or gave the child up: the program never runs.
      if (n != 1 || c != 'g') ::_exit(127);
    }
    if (out && ::dup2(out.get(), 1) < 0) childFail(errWrite.get(), errno);
    if (err && ::dup2(err.get(), 2) < 0) childFail(errWrite.get(), errno);
    if (request.errorToOutput && ::dup2(1, 2) < 0) childFail(errWrite.get(), errno);
    // Nothing else of this process (lock files, sockets) reaches the program.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (cwd && ::chdir(cwd) != 0) childFail(errWrite.get(), errno);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program->c_str(), argv.data(), envp.data());
    childFail(errWrite.get(), errno);
  }
  int forkErr = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) throw IoException(cannotRun(name, request.cwd, forkErr));
  errWrite.reset();
  goRead.reset();
  out.reset();
  err.reset();

  auto state = std::make_shared<SpawnedProcess::State>();
  state->pid = pid;
  state->pidfd.reset(pidfdOpen(pid));
  SpawnedProcess child(state);

  if (request.beforeExec) {
    try {
      request.beforeExec(pid);
    } catch (...) {
      goWrite.reset();  // the child ends without running the program
      child.waitForExitCode();
      throw;
    }
    char go = 'g';
    ssize_t n;
    do {
      n = ::write(goWrite.get(), &go, 1);
    } while (n < 0 && errno == EINTR);
    goWrite.reset();
  }

  int childErr = 0;
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<char*>(&childErr);
  while (got < sizeof childErr) {
    ssize_t n = ::read(errRead.get(), bytes + got, sizeof childErr - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == sizeof childErr) {
    child.waitForExitCode();
    throw IoException(cannotRun(name, request.cwd, childErr));
  }
  return child;
}

}  // namespace zarn::base
