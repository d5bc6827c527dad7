#include "lib/base/Spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "lib/base/Exception.h"
#include "lib/base/ExitCode.h"
#include "lib/base/FileIo.h"
#include "lib/base/Pidfd.h"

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

// A file that cannot be made (a full disk, a read-only file system, an entry in the place that
// cannot be removed) cannot be made by trying again either: said at once, as the sibling state
// files are.
UniqueFd openOutput(const std::string& file) {
  UniqueFd fd(createReplacing(file, 0600));
  if (!fd) throw UnwritableFile("Cannot write", file, errno);
  return fd;
}

// What the child does between its creation and its program, prepared in full beforehand: the
// child may not allocate.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;
  int cwdFd = -1;                // the working folder as a descriptor, or -1
  const int* keepFds = nullptr;  // descriptors the program gets
  std::size_t keepCount = 0;
  int out = -1, err = -1;  // descriptors for standard output and error, or -1
  bool errorToOutput = false;
  bool newSession = false;
  int parentDeathSignal = 0;
  pid_t parent = 0;
  int goRead = -1, goWrite = -1;  // the parent's go-ahead (a forked child only), or -1
};

// The kernel's form of a signal action (the C library's differs).
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};

// Nothing in the child is instrumented: a sanitizer's bookkeeping of the borrowed stack would
// outlive the child in its parent.
#define ZARN_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined")))

// System calls made directly: the child shares the memory of its parent (or is a fork of a
// threaded process), so nothing of the C library that keeps state or that a sanitizer hooks may
// run in it.
ZARN_CHILD_CODE long sys(long nr, long a = 0, long b = 0, long c = 0, long d = 0) {
  return ::syscall(nr, a, b, c, d);
}
ZARN_CHILD_CODE long lastError() { return errno; }

// Reports the failure to the parent (through the pipe of a forked child, the shared word of one
// that borrows the parent's memory) and ends the child; the program never runs.
[[noreturn]] ZARN_CHILD_CODE void childFail(int errPipe, volatile int* errWord, int err) {
  if (errWord) *errWord = err;
  if (errPipe >= 0) {
    long n = sys(SYS_write, errPipe, reinterpret_cast<long>(&err), sizeof err);
    (void)n;
  }
  sys(SYS_exit_group, 127);
  __builtin_unreachable();
}

// `handlersCleared`: the kernel made the child with every caught signal back at its default
// and ignored ones still ignored, as the loop below would leave them.
[[noreturn]] ZARN_CHILD_CODE void runChild(const ChildPlan& plan, int errPipe,
                                           volatile int* errWord, bool handlersCleared) {
#define ZARN_CHILD_FAIL() childFail(errPipe, errWord, static_cast<int>(lastError()))
  // No handler of the parent may run in the child: caught signals go back to their default
  // (the exec would do so too, but the mask is emptied before it), ignored ones stay ignored,
  // and a broken pipe ends the program as it expects.
  for (int sig = 1; !handlersCleared && sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP || sig == SIGPIPE) continue;
    KernelSigaction sa{};
    if (sys(SYS_rt_sigaction, sig, 0, reinterpret_cast<long>(&sa), sizeof sa.mask) != 0) continue;
    const auto h = reinterpret_cast<std::uintptr_t>(sa.handler);
    if (h != reinterpret_cast<std::uintptr_t>(SIG_DFL) &&
        h != reinterpret_cast<std::uintptr_t>(SIG_IGN)) {
      KernelSigaction dfl{};
      sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(&dfl), 0, sizeof dfl.mask);
    }
  }
  KernelSigaction dfl{};
  sys(SYS_rt_sigaction, SIGPIPE, reinterpret_cast<long>(&dfl), 0, sizeof dfl.mask);
  if (plan.newSession && sys(SYS_setsid) < 0) ZARN_CHILD_FAIL();
  if (plan.parentDeathSignal != 0) {
    if (sys(SYS_prctl, PR_SET_PDEATHSIG, plan.parentDeathSignal) != 0) ZARN_CHILD_FAIL();
    // The parent may have gone before the request was made.
    if (sys(SYS_getppid) != plan.parent) sys(SYS_exit_group, 127);
  }
  if (plan.goRead >= 0) {
    sys(SYS_close, plan.goWrite);
    char c = 0;
    long n;
    do {
      n = sys(SYS_read, plan.goRead, reinterpret_cast<long>(&c), 1);
    } while (n < 0 && lastError() == EINTR);
    // The parent went away or gave the child up: the program never runs.
    if (n != 1 || c != 'g') sys(SYS_exit_group, 127);
  }
  if (plan.out >= 0 && sys(SYS_dup2, plan.out, 1) < 0) ZARN_CHILD_FAIL();
  if (plan.err >= 0 && sys(SYS_dup2, plan.err, 2) < 0) ZARN_CHILD_FAIL();
  if (plan.errorToOutput && sys(SYS_dup2, 1, 2) < 0) ZARN_CHILD_FAIL();
  // Nothing else of this process (lock files, sockets) reaches the program.
  sys(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC);
  for (std::size_t i = 0; i < plan.keepCount; ++i)
    if (sys(SYS_fcntl, plan.keepFds[i], F_SETFD, 0) != 0) ZARN_CHILD_FAIL();
  if (plan.cwdFd >= 0) {
    if (sys(SYS_fchdir, plan.cwdFd) != 0) ZARN_CHILD_FAIL();
  } else if (plan.cwd && sys(SYS_chdir, reinterpret_cast<long>(plan.cwd)) != 0) {
    ZARN_CHILD_FAIL();
  }
  unsigned long none = 0;
  sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, sizeof none);
  sys(SYS_execve, reinterpret_cast<long>(plan.program), reinterpret_cast<long>(plan.argv),
      reinterpret_cast<long>(plan.envp));
  ZARN_CHILD_FAIL();
#undef ZARN_CHILD_FAIL
}

// Kept apart, so that nothing of the caller's frame lives across the second return.
[[gnu::noinline]] pid_t forkChild(const ChildPlan& plan, int errPipe) {
  const pid_t pid = ::fork();
  if (pid == 0) runChild(plan, errPipe, nullptr, false);
  return pid;
}

// The kernel's arguments of a clone3 call, as far as they are used here.
struct KernelCloneArgs {
  std::uint64_t flags, pidfd, childTid, parentTid, exitSignal, stack, stackSize, tls;
};
constexpr std::uint64_t kClonePidfd = 0x1000;
constexpr std::uint64_t kCloneClearSighand = 0x100000000ULL;

// A child that borrows this process's memory, like vfork, made by clone3 where the kernel has
// it: the kernel resets the caught signals (one call instead of a query per signal in the
// child) and hands over the process descriptor. The call is made inline, so that the child
// never returns through a frame the parent still needs. Else -1 with `errno` set, and no child.
[[gnu::noinline]] ZARN_CHILD_CODE pid_t cleanBorrowingChild(const ChildPlan& plan,
                                                            volatile int* errWord, int* pidfd) {
#if defined(__x86_64__) && defined(SYS_clone3)
  KernelCloneArgs args{};
  args.flags = CLONE_VM | CLONE_VFORK | kClonePidfd | kCloneClearSighand;
  args.pidfd = reinterpret_cast<std::uintptr_t>(pidfd);
  args.exitSignal = SIGCHLD;
  long ret;
  asm volatile("syscall"
               : "=a"(ret)
               : "0"(static_cast<long>(SYS_clone3)), "D"(&args), "S"(sizeof args)
               : "rcx", "r11", "memory");
  if (ret == 0) runChild(plan, -1, errWord, true);
  if (ret < 0) {
    errno = static_cast<int>(-ret);
    return -1;
  }
  return static_cast<pid_t>(ret);
#else
  (void)plan;
  (void)errWord;
  (void)pidfd;
  errno = ENOSYS;
  return -1;
#endif
}

[[gnu::noinline]] ZARN_CHILD_CODE pid_t borrowingChild(const ChildPlan& plan,
                                                       volatile int* errWord) {
  const pid_t pid = ::vfork();
  if (pid == 0) runChild(plan, -1, errWord, false);
  return pid;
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

std::optional<int> SpawnedProcess::waitForExitCodeOr(int wake) const {
  while (true) {
    {
      std::lock_guard<std::mutex> g(s_->m);
      if (s_->reaped) return exitCodeOf(s_->status);
    }
    // Without process descriptors the child is looked at every 10 ms.
    pollfd p[2] = {{wake, POLLIN, 0}, {s_->pidfd ? s_->pidfd.get() : -1, POLLIN, 0}};
    int rc = ::poll(p, 2, s_->pidfd ? -1 : 10);
    if (rc < 0 && errno != EINTR) return waitForExitCode();
    if (rc > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) return std::nullopt;
    if (rc > 0 && p[1].revents != 0) {
      // Ended: reaped here unless the background reaper owns that.
      std::lock_guard<std::mutex> g(s_->m);
      if (!s_->background && !s_->reaped) reapNow(*s_);
      if (s_->reaped) return exitCodeOf(s_->status);
    }
    if (waitFor(0)) return waitForExitCode();
  }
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
    throw CannotRunProgram(cannotRun("", request.cwd, ENOENT) + " (the command is empty)");
  for (const auto& w : request.argv) {
    if (w.find('\0') != std::string::npos) throw IoException("invalid null character in command");
  }
  const std::string& name = request.argv.front();
  std::optional<std::string> program = resolveProgram(name);
  if (!program) throw CannotRunProgram(cannotRun(name, request.cwd, errno));

  UniqueFd out, err;
  if (request.stdoutFile) out = openOutput(*request.stdoutFile);
  if (request.stderrFile) err = openOutput(*request.stderrFile);

  // Everything the child needs is built before the fork: it may not allocate.
  // The child only reads the words (execve takes them as char* for old reasons).
  std::vector<char*> argv;
  argv.reserve(request.argv.size() + 1);
  for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  std::vector<const char*> envp;
  if (!request.environmentBlock) {
    envStrings.reserve(request.environment.size());
    for (const auto& [k, v] : request.environment) envStrings.push_back(k + "=" + v);
    envp.reserve(envStrings.size() + 1);
    for (const auto& e : envStrings) envp.push_back(e.c_str());
    envp.push_back(nullptr);
  }

  ChildPlan plan;
  plan.program = program->c_str();
  plan.argv = argv.data();
  plan.envp =
      const_cast<char* const*>(request.environmentBlock ? request.environmentBlock : envp.data());
  plan.cwd = request.cwd ? request.cwd->c_str() : nullptr;
  plan.cwdFd = request.cwdFd;
  plan.keepFds = request.keepFds.data();
  plan.keepCount = request.keepFds.size();
  plan.out = out ? out.get() : -1;
  plan.err = err ? err.get() : -1;
  plan.errorToOutput = request.errorToOutput;
  plan.newSession = request.newSession;
  plan.parentDeathSignal = request.parentDeathSignal;
  if (request.parentDeathSignal != 0) plan.parent = ::getpid();

  // A child that needs the parent to act before its program runs is a fork, and reports a failed
  // start through a pipe; any other borrows this process's memory until its exec (nothing is
  // copied, and this thread waits meanwhile), and reports through a shared word.
  UniqueFd errRead, errWrite, goRead, goWrite;
  if (request.beforeExec) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
      throw IoException(std::string("pipe: ") + std::strerror(errno));
    errRead.reset(fds[0]);
    errWrite.reset(fds[1]);
    if (::pipe2(fds, O_CLOEXEC) != 0)
      throw IoException(std::string("pipe: ") + std::strerror(errno));
    goRead.reset(fds[0]);
    goWrite.reset(fds[1]);
    plan.goRead = goRead.get();
    plan.goWrite = goWrite.get();
  }

  // No handler of this process may run in the child before its own are reset.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  volatile int startErr = 0;
  int pidfd = -1;
  pid_t pid;
  if (request.beforeExec) {
    pid = forkChild(plan, errWrite.get());
  } else {
    pid = cleanBorrowingChild(plan, &startErr, &pidfd);
    // A kernel without clone3 or the flags (or a filter that refuses it) made no child.
    if (pid < 0 && (errno == ENOSYS || errno == EINVAL || errno == EPERM))
      pid = borrowingChild(plan, &startErr);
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
  state->pidfd.reset(pidfd >= 0 ? pidfd : pidfdOpen(pid));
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

  // The borrowing child has exec'd or ended by now; a forked one is waited for through its pipe.
  int childErr = startErr;
  if (errRead) {
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&childErr);
    while (got < sizeof childErr) {
      ssize_t n = ::read(errRead.get(), bytes + got, sizeof childErr - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != sizeof childErr) childErr = 0;
  }
  if (childErr != 0) {
    child.waitForExitCode();
    throw CannotRunProgram(cannotRun(name, request.cwd, childErr));
  }
  return child;
}

}  // namespace zarn::base
