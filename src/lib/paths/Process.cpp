#include "lib/paths/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "lib/base/Exception.h"
#include "lib/base/ExitCode.h"
#include "lib/base/FileIo.h"
#include "lib/base/Pidfd.h"
#include "lib/base/ProcStat.h"
#include "lib/base/ScopeGuard.h"
#include "lib/base/SystemProperties.h"
#include "lib/paths/Errors.h"
#include "lib/paths/FdStreams.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace dupra {

namespace {

using zarn::base::pidfdOpen;

int pidfdSignal(int pidfd, int sig) { return zarn::base::pidfdSendSignal(pidfd, sig); }

// Waits until fd is readable or ms pass (-1: without limit); returns whether it became readable.
bool pollReadable(int fd, std::int64_t ms) {
  ms = std::min<std::int64_t>(ms, std::int64_t{1} << 40);  // beyond any wait, and no overflow
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  for (;;) {
    int slice = -1;
    if (ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      slice = static_cast<int>(std::clamp<std::int64_t>(left, 0, 1 << 30));
    }
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, slice);
    if (r > 0) return true;
    if (r == 0) {
      if (ms >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
      continue;
    }
    if (errno != EINTR) return false;
  }
}

// A process of the listing, with what its stat line says.
struct Listed {
  pid_t pid;
  zarn::base::ProcStat stat;
};

std::vector<Listed> allProcesses() {
  std::vector<Listed> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
    if (auto s = zarn::base::readProcStat(pid)) out.push_back({pid, *s});
  }
  ::closedir(d);
  return out;
}

}  // namespace

// ---- handles ----

struct ProcessHandle::State {
  pid_t pid = 0;
  int pidfd = -1;
  unsigned long long start = 0;  // start time when known, to tell a re-used number apart
  bool gone = false;             // ended before a descriptor could be had: never signalled
  // Exit bookkeeping of a direct child (reaped by us).
  bool isChild = false;
  mutable std::mutex m;
  mutable bool reaped = false;
  mutable int exitCode = 0;

  ~State() {
    if (pidfd >= 0) ::close(pidfd);
  }

  // A direct child: collects its status once it has ended; returns whether it has.
  bool reap(bool block) const {
    std::lock_guard<std::mutex> lock(m);
    if (reaped) return true;
    siginfo_t info{};
    int rc;
    do {
      if (pidfd >= 0) {
        rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
                      WEXITED | (block ? 0 : WNOHANG));
      } else {
        rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | (block ? 0 : WNOHANG));
      }
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
      // Reaped by someone else: it has ended, its status is lost.
      reaped = true;
      exitCode = 255;
      return true;
    }
    if (info.si_pid == 0) return false;
    reaped = true;
    exitCode =
        info.si_code == CLD_EXITED ? info.si_status : zarn::base::kExitSignalBase + info.si_status;
    return true;
  }

  bool ended() const {
    if (gone) return true;
    if (isChild) {
      {
        std::lock_guard<std::mutex> lock(m);
        if (reaped) return true;
      }
      if (pidfd >= 0 && !pollReadable(pidfd, 0)) return false;
      return reap(false);
    }
    if (pidfd >= 0) return pollReadable(pidfd, 0);
    auto s = zarn::base::readProcStat(pid);
    return !s || s->state == 'Z' || (start != 0 && s->startTicks != start);
  }

  bool waitEnded(std::int64_t ms) const {
    if (ended()) return true;
    if (ms == 0) return false;
    if (pidfd >= 0) {
      if (!pollReadable(pidfd, ms)) return ended();
      return isChild ? reap(false) || ended() : true;
    }
    if (isChild && ms < 0) return reap(true);
    // Without descriptors (old kernels): poll, backing off to 10 ms.
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(std::min<std::int64_t>(ms, std::int64_t{1} << 40));
    auto step = std::chrono::milliseconds(1);
    while (ms < 0 || std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(step);
      if (ended()) return true;
      step = std::min(step * 2, std::chrono::milliseconds(10));
    }
    return ended();
  }

  bool signal(int sig) const {
    if (gone) return false;
    if (pidfd >= 0) return pidfdSignal(pidfd, sig) == 0;
    std::lock_guard<std::mutex> lock(m);
    if (isChild && reaped) return false;
    if (!isChild) {
      // Without a descriptor, make sure the number still names the process it named.
      auto now = zarn::base::readProcStat(pid);
      if (!now || (start != 0 && now->startTicks != start)) return false;
    }
    return ::kill(pid, sig) == 0;
  }
};

std::optional<ProcessHandle> ProcessHandle::of(pid_t pid) { return ofStarted(pid, 0); }

std::optional<ProcessHandle> ProcessHandle::ofStarted(pid_t pid, unsigned long long start) {
  auto st = zarn::base::readProcStat(pid);
  if (!st || st->state == 'Z' || (start != 0 && st->startTicks != start)) return std::nullopt;
  return fromState(pid, st->startTicks);
}

ProcessHandle ProcessHandle::fromState(pid_t pid, unsigned long long start) {
  auto s = std::make_shared<State>();
  s->pid = pid;
  s->pidfd = pidfdOpen(pid);
  s->start = start;
  if (s->pidfd >= 0) {
    // The number may have been taken by a new process between the two reads: then the
    // descriptor names that one, and the handle stands for an ended process.
    auto again = zarn::base::readProcStat(pid);
    if (!again || again->startTicks != start) {
      ::close(s->pidfd);
      s->pidfd = -1;
      s->gone = true;
    }
  } else if (errno == ESRCH) {
    s->gone = true;
  }
  return ProcessHandle(std::move(s));
}

pid_t ProcessHandle::pid() const noexcept { return s_->pid; }
bool ProcessHandle::isAlive() const { return !s_->ended(); }
bool ProcessHandle::destroy() const { return s_->signal(SIGTERM); }
bool ProcessHandle::destroyForcibly() const { return s_->signal(SIGKILL); }
bool ProcessHandle::waitExit(std::int64_t ms) const { return s_->waitEnded(ms); }

std::vector<ProcessHandle> ProcessHandle::children() const {
  std::vector<ProcessHandle> out;
  const auto all = allProcesses();
  // The listing names this process's children only while its number is still its own.
  if (!isAlive()) return out;
  for (const auto& p : all) {
    if (p.stat.parent != s_->pid || p.stat.state == 'Z') continue;
    if (auto h = ofStarted(p.pid, p.stat.startTicks)) out.push_back(*h);
  }
  return out;
}

std::vector<ProcessHandle> ProcessHandle::descendants() const {
  std::vector<ProcessHandle> out;
  const auto all = allProcesses();
  if (!isAlive()) return out;
  std::multimap<pid_t, const Listed*> kids;
  for (const auto& p : all) {
    if (p.stat.state != 'Z') kids.emplace(static_cast<pid_t>(p.stat.parent), &p);
  }
  // Depth first, each process before its children, without recursion.
  std::vector<const Listed*> stack;
  std::set<pid_t> seen{s_->pid};
  auto pushKids = [&](pid_t parent) {
    auto [b, e] = kids.equal_range(parent);
    std::vector<const Listed*> list;
    for (auto it = b; it != e; ++it) list.push_back(it->second);
    std::sort(list.begin(), list.end(),
              [](const Listed* a, const Listed* b2) { return a->pid < b2->pid; });
    for (auto it = list.rbegin(); it != list.rend(); ++it) stack.push_back(*it);
  };
  pushKids(s_->pid);
  while (!stack.empty()) {
    const Listed* p = stack.back();
    stack.pop_back();
    if (!seen.insert(p->pid).second) continue;
    if (auto h = ofStarted(p->pid, p->stat.startTicks)) out.push_back(*h);
    pushKids(p->pid);
  }
  return out;
}

// ---- processes ----

Process::~Process() = default;
pid_t Process::pid() const noexcept { return state_->pid; }
bool Process::isAlive() const { return !state_->ended(); }
int Process::waitFor() const {
  state_->waitEnded(-1);
  return exitValue();
}
bool Process::waitFor(std::int64_t ms) const { return state_->waitEnded(ms < -1 ? 0 : ms); }
int Process::exitValue() const {
  if (!state_->ended()) throw zarn::base::IllegalState("process hasn't exited");
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->exitCode;
}
void Process::destroy() const { state_->signal(SIGTERM); }
void Process::destroyForcibly() const { state_->signal(SIGKILL); }
ProcessHandle Process::toHandle() const { return ProcessHandle(state_); }

// ---- starting ----

ProcessBuilder::ProcessBuilder() : environment(zarn::base::processEnvironment()) {}

namespace {

using Fd = zarn::base::UniqueFd;

// Keeps a descriptor clear of 0, 1 and 2, so that placing the child's streams never overwrites
// another of them.
int aboveStd(int fd) {
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

std::string cannotRun(const std::string& prog, const std::optional<std::string>& dir,
                      const std::string& why) {
  return "Cannot run program \"" + prog + "\"" +
         (dir ? " (in directory \"" + *dir + "\")" : std::string()) + ": " + why;
}

}  // namespace

std::shared_ptr<Process> ProcessBuilder::start() const {
  if (command.empty())
    throw zarn::base::IoException(cannotRun("", directory, "the command is empty"));
  for (const auto& w : command) {
    if (w.find('\0') != std::string::npos)
      throw zarn::base::IoException("invalid null character in command");
  }
  // The child's ends and the parent's ends of each stream.
  Fd childFd[3];
  Fd parentFd[3];
  const PlatformRedirect* redirects[3] = {&stdinRedirect, &stdoutRedirect, &stderrRedirect};
  for (int i = 0; i < 3; ++i) {
    const PlatformRedirect& r = *redirects[i];
    if (i == 2 && redirectErrorStream) continue;
    switch (r.kind) {
      case PlatformRedirect::Kind::Inherit:
        break;
      case PlatformRedirect::Kind::Pipe: {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
          throw zarn::base::IoException(std::string("pipe: ") + std::strerror(errno));
        Fd readEnd(aboveStd(fds[0]));
        Fd writeEnd(aboveStd(fds[1]));
        if (i == 0) {
          childFd[i] = std::move(readEnd);
          parentFd[i] = std::move(writeEnd);
        } else {
          childFd[i] = std::move(writeEnd);
          parentFd[i] = std::move(readEnd);
        }
        break;
      }
      case PlatformRedirect::Kind::ReadFile:
      case PlatformRedirect::Kind::WriteFile: {
        const bool reading = r.kind == PlatformRedirect::Kind::ReadFile;
        int fd;
        fd = reading ? zarn::base::openRetrying(r.file.c_str(), O_RDONLY | O_CLOEXEC)
                     : zarn::base::openRetrying(r.file.c_str(),
                                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) throw FileNotFoundException(r.file + " (" + std::strerror(errno) + ")");
        childFd[i] = Fd(aboveStd(fd));
        break;
      }
    }
  }

  std::vector<std::string> envStrings;
  envStrings.reserve(environment.size());
  for (const auto& [k, v] : environment) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = command;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  zarn::base::ScopeGuard cleanup([&] {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  });
  for (int i = 0; i < 3; ++i) {
    if (childFd[i]) posix_spawn_file_actions_adddup2(&fa, childFd[i].get(), i);
  }
  if (redirectErrorStream) posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // Nothing else of the launcher (lock files, sockets) leaks into the child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (directory) posix_spawn_file_actions_addchdir_np(&fa, directory->c_str());
  // The child starts with no blocked signals and the default action for a broken pipe, whatever
  // this process does with them.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0].c_str(), &fa, &attr, argv.data(), envp.data());
  if (rc != 0) {
    throw zarn::base::IoException(
        cannotRun(command[0], directory, "error=" + std::to_string(rc) + ", " + std::strerror(rc)));
  }
  for (auto& f : childFd) f.reset();

  auto proc = std::shared_ptr<Process>(new Process());
  auto st = std::make_shared<ProcessHandle::State>();
  st->pid = pid;
  st->isChild = true;
  st->pidfd = pidfdOpen(pid);
  proc->state_ = std::move(st);
  const std::string name = command[0];
  if (parentFd[0]) {
    proc->stdin_ = std::make_unique<FdOutputStream>(parentFd[0].release(), name + " stdin");
  } else {
    proc->stdin_ = std::make_unique<NullOutputStream>();
  }
  if (parentFd[1]) {
    proc->stdout_ = std::make_unique<FdInputStream>(parentFd[1].release(), name + " stdout");
  } else {
    proc->stdout_ = std::make_unique<NullInputStream>();
  }
  if (parentFd[2]) {
    proc->stderr_ = std::make_unique<FdInputStream>(parentFd[2].release(), name + " stderr");
  } else {
    proc->stderr_ = std::make_unique<NullInputStream>();
  }
  return proc;
}

}  // namespace dupra
