// zarn-provision started for a launcher (--parent=<pid>) ends with that launcher: a request
// that nobody waits for any more is never served, nor one whose --parent names another
// process, and standard error says which of the two it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/TempDir.h"
#include "support/WaitOrKill.h"

namespace {

const std::string kProvision = std::string(ZARN_BINARY_DIR) + "/src/launcher/zarn-provision";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// In a child: becomes zarn-provision --pipes --parent=<parent>, the request read from `request`,
// the reply thrown away, standard error written to the file `err`.
[[noreturn]] void execProvision(int request, pid_t parent, const std::string& err) {
  ::dup2(request, 3);
  int reply = ::open("/dev/null", O_WRONLY);
  ::dup2(reply, 4);
  int stderrFile = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(stderrFile, STDERR_FILENO);
  std::string option = "--parent=" + std::to_string(parent);
  ::execl(kProvision.c_str(), kProvision.c_str(), "--pipes", option.c_str(),
          static_cast<char*>(nullptr));
  ::_exit(91);
}

// The exit code of zarn-provision --pipes --parent=<launcher>, whose launcher (a process that
// starts it) has ended before zarn-provision looks at it, its standard error in `err`; -1 when
// it was still running after the bound. Its request pipe stays open and empty: a run that
// serves it waits for ever.
int runWhoseLauncherIsGone(const std::string& err) {
  int request[2];
  if (::pipe(request) != 0) return -1;
  pid_t reaper = ::fork();
  if (reaper == 0) {
    // This process takes in what the launcher leaves, so that its exit can be waited for.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) ::_exit(90);
    int told[2];
    if (::pipe(told) != 0) ::_exit(90);
    pid_t launcher = ::fork();
    if (launcher == 0) {
      pid_t self = ::getpid();
      pid_t provision = ::fork();
      if (provision == 0) {
        // Only once the launcher has gone does the program start.
        while (::getppid() == self) ::usleep(1000);
        execProvision(request[0], self, err);
      }
      ssize_t n = ::write(told[1], &provision, sizeof provision);
      ::_exit(n == sizeof provision ? 0 : 92);
    }
    pid_t provision = -1;
    if (::read(told[0], &provision, sizeof provision) != sizeof provision) ::_exit(93);
    int st = 0;
    ::waitpid(launcher, &st, 0);
    // The launcher has gone: zarn-provision is this process's child now.
    int status = zarn::testing::waitOrKill(provision, std::chrono::seconds(30)).value_or(-1);
    if (status == -1) ::_exit(99);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status));
  }
  ::close(request[0]);
  int status = zarn::testing::waitOrKill(reaper, std::chrono::seconds(60)).value_or(-1);
  ::close(request[1]);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) == 99) return -1;
  return WEXITSTATUS(status);
}

// The exit code of zarn-provision --pipes --parent=<pid>, started by this process, its standard
// error in `err`; -1 when it was still running after the bound. Its request pipe stays open and
// empty, as above.
int runWithParent(pid_t pid, const std::string& err) {
  int request[2];
  if (::pipe(request) != 0) return -1;
  pid_t provision = ::fork();
  if (provision == 0) {
    execProvision(request[0], pid, err);
  }
  ::close(request[0]);
  int status = zarn::testing::waitOrKill(provision, std::chrono::seconds(30)).value_or(-1);
  ::close(request[1]);
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The state letter of /proc/<pid>/stat ('?' when it cannot be read).
char stateOf(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

}  // namespace

// A launcher that is gone before zarn-provision asks the kernel to end it with its parent
// (killed outright just after the start) left a provisioner that waited for its request for
// ever, holding nothing but a process slot, or downloading for nobody once a request came. It
// sees that its parent is not the launcher it was started for and ends at once, with exit 1.
TEST(ProvisionParent, ARunWhoseLauncherIsAlreadyGoneEndsAtOnce) {
  zarn::testing::TempDir dir;
  EXPECT_EQ(runWhoseLauncherIsGone(dir / "err"), 1);
  std::string err = readFile(dir / "err");
  EXPECT_NE(err.find(" (--parent) is not the one that started this run"), std::string::npos) << err;
  EXPECT_NE(err.find("it has ended, and nobody waits for the reply."), std::string::npos) << err;
}

// A --parent that names a process other than the parent ends the run as well, and says what is
// true of that process: one that runs (a live process said to have ended misled whoever gave
// the number) cannot get the reply; one that has ended, reaped or not, waits for none.
TEST(ProvisionParent, ARunForAnotherProcessEndsAtOnceSayingWhetherThatOneRuns) {
  struct Case {
    const char* name;
    bool ends;    // the other process ends before the run
    bool reaped;  // and is reaped
    std::string said;
  };
  const Case cases[] = {
      {"a process that runs", false, false, "it runs, but the reply of this run cannot reach it."},
      {"a process that has ended, not reaped", true, false,
       "it has ended, and nobody waits for the reply."},
      {"a process that has ended and gone", true, true,
       "it has ended, and nobody waits for the reply."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t other = ::fork();
    if (other == 0) {
      if (c.ends) ::_exit(0);
      ::pause();
      ::_exit(0);
    }
    ASSERT_GT(other, 0);
    if (c.reaped) {
      ASSERT_EQ(::waitpid(other, nullptr, 0), other);
    } else if (c.ends) {
      // Bounded: it ends at once.
      for (int i = 0; i < 3000 && stateOf(other) != 'Z'; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_EQ(stateOf(other), 'Z');
    }
    zarn::testing::TempDir dir;
    EXPECT_EQ(runWithParent(other, dir / "err"), 1);
    std::string err = readFile(dir / "err");
    EXPECT_EQ(err, "zarn-provision: process " + std::to_string(other) +
                       " (--parent) is not the one that started this run (its parent is " +
                       std::to_string(::getpid()) + "): " + c.said + "\n");
    if (!c.reaped) {
      if (!c.ends) ::kill(other, SIGKILL);
      ::waitpid(other, nullptr, 0);
    }
  }
}
