// Starting children: what the program finds in its process (signal state, descriptors, folder,
// environment), how a start that fails is reported, and exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/Exception.h"
#include "lib/base/FileIo.h"
#include "lib/base/Spawn.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace zarn::base;
using zarn::testing::TempDir;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The hexadecimal signal set of a /proc status line ("SigBlk:", "SigIgn:", "SigCgt:").
unsigned long long statusMask(const std::string& status, const std::string& key) {
  auto at = status.find(key);
  if (at == std::string::npos) return ~0ULL;
  return std::stoull(status.substr(at + key.size()), nullptr, 16);
}

bool has(unsigned long long mask, int sig) { return (mask >> (sig - 1)) & 1ULL; }

std::string startError(const SpawnRequest& r) {
  try {
    spawnProcess(r).waitForExitCode();
  } catch (const IoException& e) {
    return e.message();
  }
  return "started";
}

void noop(int) {}

// Starts a program that reports its signal state and descriptors into `dir` ("out", "fds"),
// with a handler, an ignored signal, an ignored broken pipe, a blocked signal and an inheritable
// descriptor in this process meanwhile; the program's exit code, and the descriptor's number.
int startStateReporter(const fs::path& dir, int* leakedFd) {
  struct sigaction usr1 {
  }, oldUsr1{};
  usr1.sa_handler = noop;
  sigaction(SIGUSR1, &usr1, &oldUsr1);
  auto oldUsr2 = ::signal(SIGUSR2, SIG_IGN);
  auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
  sigset_t term, oldMask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &oldMask);
  // No close-on-exec, and a number of its own (ls takes the lowest free one for its folder).
  int opened = ::open("/dev/null", O_RDONLY);
  int leaked = opened < 0 ? -1 : ::fcntl(opened, F_DUPFD, 64);
  if (opened >= 0) ::close(opened);
  *leakedFd = leaked;

  SpawnRequest r;
  r.argv = {"/bin/sh", "-c", "cat /proc/self/status; ls /proc/self/fd > fds; exit 3"};
  r.environment = {{"PATH", "/usr/bin:/bin"}};
  r.cwd = dir.string();
  r.stdoutFile = (dir / "out").string();
  int code = spawnProcess(r).waitForExitCode();

  ::close(leaked);
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::signal(SIGPIPE, oldPipe);
  ::signal(SIGUSR2, oldUsr2);
  sigaction(SIGUSR1, &oldUsr1, nullptr);
  return code;
}

// Makes the kernel refuse clone3 in this process from now on, as an old kernel or a container's
// filter does; whether it could.
bool refuseClone3() {
#ifdef __NR_clone3
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
#else
  return true;
#endif
}

}  // namespace

// The program starts with nothing blocked, no handler of this process, a broken pipe back at its
// default, other ignored signals still ignored, and no descriptor beyond the standard three;
// also where the kernel refuses the direct way to start it.
TEST(Spawn, ChildStartsWithCleanSignalsAndOnlyTheStandardDescriptors) {
  TempDir tmp;
  fs::path direct = fs::path(tmp.path()) / "direct";
  fs::path refused = fs::path(tmp.path()) / "refused";
  fs::create_directories(direct);
  fs::create_directories(refused);
  int leakedHere = -1;
  EXPECT_EQ(startStateReporter(direct, &leakedHere), 3);
  ASSERT_GE(leakedHere, 0);

  // A process of its own, since the refusal cannot be lifted: it passes on the program's exit
  // code, and 100 when it could not refuse or the descriptor could not be opened.
  pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    int leaked = -1;
    int code = refuseClone3() ? startStateReporter(refused, &leaked) : 100;
    ::_exit(leaked < 0 ? 100 : code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);

  for (const fs::path& dir : {direct, refused}) {
    std::string status = slurp(dir / "out");
    EXPECT_EQ(statusMask(status, "SigBlk:"), 0u) << dir << status;
    unsigned long long ignored = statusMask(status, "SigIgn:");
    EXPECT_TRUE(has(ignored, SIGUSR2)) << dir << status;
    EXPECT_FALSE(has(ignored, SIGPIPE)) << dir << status;
    EXPECT_FALSE(has(statusMask(status, "SigCgt:"), SIGUSR1)) << dir << status;
    // ls sees its own directory descriptor besides the three.
    std::istringstream fds(slurp(dir / "fds"));
    std::vector<int> open;
    for (int fd; fds >> fd;) open.push_back(fd);
    EXPECT_LE(open.size(), 4u) << dir << slurp(dir / "fds");
    for (int fd : open) EXPECT_NE(fd, leakedHere) << dir;
  }
}

TEST(Spawn, ExactEnvironmentFolderStreamsAndExitCodes) {
  TempDir tmp;
  SpawnRequest r;
  r.argv = {"sh", "-c", "pwd; env | sort; echo err >&2"};  // sh found on this process's PATH
  r.environment = {{"A", "1"}, {"B", "two words"}};
  r.cwd = fs::path(tmp.path()).string();
  r.stdoutFile = (fs::path(tmp.path()) / "out").string();
  r.errorToOutput = true;
  EXPECT_EQ(spawnProcess(r).waitForExitCode(), 0);
  std::string out = slurp(fs::path(tmp.path()) / "out");
  // sh adds PWD (and may add OLDPWD or SHLVL) of its own; nothing of this process's comes along.
  EXPECT_EQ(out.rfind(fs::canonical(fs::path(tmp.path())).string() + "\nA=1\nB=two words\n", 0), 0u)
      << out;
  EXPECT_NE(out.find("err\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("HOME="), std::string::npos) << out;

  // Entries given as a block of pointers go out exactly, in their order, and the map is not
  // read.
  SpawnRequest given;
  given.argv = {"env"};
  given.environment = {{"HOME", "/nowhere"}};
  const char* entries[] = {"Z=1", "A=x=y", "B=", "PATH=/usr/bin:/bin", nullptr};
  given.environmentBlock = entries;
  given.stdoutFile = (fs::path(tmp.path()) / "env").string();
  EXPECT_EQ(spawnProcess(given).waitForExitCode(), 0);
  EXPECT_EQ(slurp(fs::path(tmp.path()) / "env"), "Z=1\nA=x=y\nB=\nPATH=/usr/bin:/bin\n");
  const char* block[] = {"Y=2", "PATH=/usr/bin:/bin", "C=c=d", nullptr};
  given.environmentBlock = block;
  EXPECT_EQ(spawnProcess(given).waitForExitCode(), 0);
  EXPECT_EQ(slurp(fs::path(tmp.path()) / "env"), "Y=2\nPATH=/usr/bin:/bin\nC=c=d\n");

  struct Case {
    const char* script;
    int code;
  } cases[] = {{"exit 0", 0},
               {"exit 101", 101},
               {"kill -TERM $$", 128 + SIGTERM},
               {"kill -KILL $$", 128 + SIGKILL}};
  for (const auto& c : cases) {
    SpawnRequest e;
    e.argv = {"/bin/sh", "-c", c.script};
    auto child = spawnProcess(e);
    EXPECT_GT(child.pid(), 0);
    EXPECT_EQ(child.waitForExitCode(), c.code) << c.script;
    EXPECT_FALSE(child.isAlive());
  }
}

// A start that fails after the child exists (no such folder, a file that cannot be run) reports
// the child's own error number, and leaves no child behind.
TEST(Spawn, FailedStartsReportTheErrorAndLeaveNoChild) {
  TempDir tmp;
  fs::path plain = fs::path(tmp.path()) / "plain";
  std::ofstream(plain) << "not a program\n";
  fs::permissions(plain, fs::perms::owner_all);
  fs::path noExec = fs::path(tmp.path()) / "noexec";
  std::ofstream(noExec) << "#!/bin/sh\n";
  std::string missingDir = (fs::path(tmp.path()) / "missing").string();
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::string> cwd;
    std::string message;
  } cases[] = {
      {{"/bin/true"},
       missingDir,
       "Cannot run program \"/bin/true\" (in directory \"" + missingDir +
           "\"): error=2, No such file or directory"},
      {{plain.string()},
       std::nullopt,
       "Cannot run program \"" + plain.string() + "\": error=8, Exec format error"},
      {{noExec.string()},
       std::nullopt,
       "Cannot run program \"" + noExec.string() + "\": error=13, Permission denied"},
      {{"zarn-no-such-program"},
       std::nullopt,
       "Cannot run program \"zarn-no-such-program\": error=2, No such file or directory"},
  };
  for (const auto& c : cases) {
    SpawnRequest r;
    r.argv = c.argv;
    r.cwd = c.cwd;
    EXPECT_EQ(startError(r), c.message);
    // Every failed child was reaped before the failure came back.
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << c.message;
    EXPECT_EQ(errno, ECHILD);
  }
}

// An output file that cannot be made is an UnwritableFile naming it with the error, which the
// daemon's start passes on at once rather than spending its start-up budget on it: no inode left
// on the disk, a read-only file system (with or without an old file in the place), a folder in
// the place that cannot be removed. Before, it was a plain IoException, which every retry took
// for a passing failure. No child is started.
TEST(Spawn, AnOutputFileThatCannotBeMadeIsAnUnwritableFileNamingIt) {
  TempDir mountPoint;
  const fs::path dir = mountPoint.path();
  // A file system of a dozen inodes, all but the root's taken.
  if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1M,nr_inodes=12") != 0)
    GTEST_SKIP() << "a small file system cannot be mounted here: " << std::strerror(errno);
  struct Unmount {
    const fs::path& at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{dir};
  fs::create_directories(dir / "full");
  fs::create_directories(dir / "busy/inside");
  std::ofstream(dir / "old") << "old output";
  for (int i = 0;; ++i) {
    UniqueFd taken(::open((dir / ("inode" + std::to_string(i))).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!taken) break;
  }
  ASSERT_EQ(errno, ENOSPC);
  auto remount = [&](unsigned long flags) {
    return ::mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV | flags,
                   "size=1M,nr_inodes=12") == 0;
  };
  struct Case {
    const char* name;
    bool readOnly;
    bool toStderr;
    std::string file;
    std::string reason;
  } cases[] = {
      {"no inode left", false, false, (dir / "full/stdout").string(), "No space left on device"},
      {"no inode left, the error stream", false, true, (dir / "full/stderr").string(),
       "No space left on device"},
      {"a folder with entries in the place", false, false, (dir / "busy").string(),
       "Is a directory"},
      {"read-only, nothing in the place", true, false, (dir / "new").string(),
       "Read-only file system"},
      {"read-only, an old file in the place", true, true, (dir / "old").string(),
       "Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(remount(c.readOnly ? MS_RDONLY : 0)) << std::strerror(errno);
    SpawnRequest r;
    r.argv = {"/bin/true"};
    (c.toStderr ? r.stderrFile : r.stdoutFile) = c.file;
    bool started = false;
    try {
      spawnProcess(r).waitForExitCode();
      started = true;
    } catch (const UnwritableFile& e) {
      EXPECT_EQ(e.message(), "Cannot write " + c.file + ": " + c.reason);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not an UnwritableFile: " << e.what();
    }
    EXPECT_FALSE(started);
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
  ASSERT_TRUE(remount(0));
  EXPECT_EQ(slurp(dir / "old"), "old output");
}

// The child works in the folder it was given by descriptor, whatever took that folder's name
// since; it gets the descriptors it is to keep at their numbers and no other; and the files of
// its output are made anew: a link in the place is not followed, a file with another name is
// not emptied. Before, the output's open followed nothing but truncated a hard link's file.
TEST(Spawn, AFolderByDescriptorKeptDescriptorsAndOutputFilesMadeAnew) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  fs::create_directories(dir / "work");
  UniqueFd work(::open((dir / "work").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(work);
  fs::rename(dir / "work", dir / "moved");
  fs::create_directories(dir / "work");
  int kept[2];
  ASSERT_EQ(::pipe2(kept, O_CLOEXEC), 0);
  UniqueFd keptRead(kept[0]), keptWrite(kept[1]);
  ASSERT_EQ(::write(keptWrite.get(), "kept\n", 5), 5);
  keptWrite.reset();
  UniqueFd notKept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // What stands where the output goes: a link to a file elsewhere, and a file with two names.
  std::ofstream(dir / "elsewhere") << "elsewhere";
  fs::create_symlink(dir / "elsewhere", dir / "out");
  std::ofstream(dir / "linked") << "linked";
  fs::create_hard_link(dir / "linked", dir / "err");

  SpawnRequest r;
  r.argv = {"/bin/sh", "-c",
            "pwd -P; cat /dev/fd/" + std::to_string(keptRead.get()) + "; ls /dev/fd/" +
                std::to_string(notKept.get()) + " 2>/dev/null || echo not-kept; echo err >&2"};
  r.cwd = (dir / "work").string();
  r.cwdFd = work.get();
  r.keepFds = {keptRead.get()};
  r.stdoutFile = (dir / "out").string();
  r.stderrFile = (dir / "err").string();
  EXPECT_EQ(spawnProcess(r).waitForExitCode(), 0);
  EXPECT_EQ(slurp(dir / "out"), fs::canonical(dir / "moved").string() + "\nkept\nnot-kept\n");
  EXPECT_FALSE(fs::is_symlink(dir / "out"));
  EXPECT_EQ(slurp(dir / "elsewhere"), "elsewhere");
  EXPECT_EQ(slurp(dir / "err"), "err\n");
  EXPECT_EQ(slurp(dir / "linked"), "linked");
  // The descriptors stay as they were in this process.
  EXPECT_NE(::fcntl(keptRead.get(), F_GETFD) & FD_CLOEXEC, 0);

  // A folder given by descriptor is still named by its text in a failure.
  SpawnRequest missing;
  missing.argv = {(dir / "no-such-program").string()};
  missing.cwd = (dir / "work").string();
  missing.cwdFd = work.get();
  EXPECT_EQ(startError(missing), "Cannot run program \"" + (dir / "no-such-program").string() +
                                     "\" (in directory \"" + (dir / "work").string() +
                                     "\"): error=2, No such file or directory");
}

// Threads that start children at the same time each get their own, started and waited for.
TEST(Spawn, ConcurrentStartsFromManyThreads) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 15; ++i) {
        SpawnRequest r;
        r.argv = {"/bin/sh", "-c", "exit $0", std::to_string(t * 16 + i)};
        if (spawnProcess(r).waitForExitCode() != t * 16 + i) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Waiting can be cut short by a descriptor (a signal's wake-up) and taken up again.
TEST(Spawn, WaitingEndsAtTheWakeDescriptorOrTheChildsEnd) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  SpawnRequest r;
  r.argv = {"/bin/sh", "-c", "read x; exit 5"};
  // The child's standard input is this process's: give it the pipe's read end for the run.
  int savedIn = ::dup(0);
  ::dup2(p[0], 0);
  auto child = spawnProcess(r);
  ::dup2(savedIn, 0);
  ::close(savedIn);

  int wake[2];
  ASSERT_EQ(::pipe(wake), 0);
  ASSERT_EQ(::write(wake[1], "x", 1), 1);
  EXPECT_EQ(child.waitForExitCodeOr(wake[0]), std::nullopt);
  EXPECT_TRUE(child.isAlive());
  char c;
  ASSERT_EQ(::read(wake[0], &c, 1), 1);
  ASSERT_EQ(::write(p[1], "\n", 1), 1);
  EXPECT_EQ(child.waitForExitCodeOr(wake[0]), 5);
  EXPECT_EQ(child.waitForExitCode(), 5);
  for (int fd : {p[0], p[1], wake[0], wake[1]}) ::close(fd);
}

// A child that the parent records before its program runs: the program starts only after the
// record, in a session of its own; a record that fails keeps the program from running at all.
TEST(Spawn, BeforeExecRunsFirstAndAFailureStopsTheProgram) {
  TempDir tmp;
  fs::path mark = fs::path(tmp.path()) / "mark";
  SpawnRequest r;
  r.argv = {"/bin/sh", "-c", "cat mark; ps -o sid= -p $$ | tr -d ' '; echo $$"};
  r.cwd = fs::path(tmp.path()).string();
  r.stdoutFile = (fs::path(tmp.path()) / "out").string();
  r.newSession = true;
  pid_t seen = 0;
  r.beforeExec = [&](pid_t pid) {
    seen = pid;
    std::ofstream(mark) << "recorded\n";
  };
  auto child = spawnProcess(r);
  EXPECT_EQ(child.waitForExitCode(), 0);
  EXPECT_EQ(seen, child.pid());
  std::string pid = std::to_string(child.pid());
  EXPECT_EQ(slurp(fs::path(tmp.path()) / "out"), "recorded\n" + pid + "\n" + pid + "\n");

  fs::path ran = fs::path(tmp.path()) / "ran";
  SpawnRequest f;
  f.argv = {"/bin/sh", "-c", "touch " + ran.string()};
  f.beforeExec = [](pid_t) { throw IoException("no record"); };
  EXPECT_THROW(spawnProcess(f), IoException);
  EXPECT_FALSE(fs::exists(ran));
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
}
