// zarn-provision started for a launcher (--parent=<pid>) ends with that launcher: a request
// that nobody waits for any more is never served.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

const std::string kProvision = std::string(ZARN_BINARY_DIR) + "/src/launcher/zarn-provision";

// Waits for the child at most `limit` (a bound that detects a hang); its wait status, or -1
// when it still ran then (it is killed).
int waitBounded(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) return st;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The exit code of zarn-provision --pipes --parent=<launcher>, whose launcher (a process that
// starts it) has ended before zarn-provision looks at it; -1 when it was still running after
// the bound. Its request pipe stays open and empty: a run that serves it waits for ever.
int runWhoseLauncherIsGone() {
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
        ::dup2(request[0], 3);
        int reply = ::open("/dev/null", O_WRONLY);
        ::dup2(reply, 4);
        std::string parent = "--parent=" + std::to_string(self);
        ::execl(kProvision.c_str(), kProvision.c_str(), "--pipes", parent.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(91);
      }
      ssize_t n = ::write(told[1], &provision, sizeof provision);
      ::_exit(n == sizeof provision ? 0 : 92);
    }
    pid_t provision = -1;
    if (::read(told[0], &provision, sizeof provision) != sizeof provision) ::_exit(93);
    int st = 0;
    ::waitpid(launcher, &st, 0);
    // The launcher has gone: zarn-provision is this process's child now.
    int status = waitBounded(provision, std::chrono::seconds(30));
    if (status == -1) ::_exit(99);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status));
  }
  ::close(request[0]);
  int status = waitBounded(reaper, std::chrono::seconds(60));
  ::close(request[1]);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) == 99) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

// A launcher that is gone before zarn-provision asks the kernel to end it with its parent
// (killed outright just after the start) left a provisioner that waited for its request for
// ever, holding nothing but a process slot, or downloading for nobody once a request came. It
// sees that its parent is not the launcher it was started for and ends at once, with exit 1.
TEST(ProvisionParent, ARunWhoseLauncherIsAlreadyGoneEndsAtOnce) {
  EXPECT_EQ(runWhoseLauncherIsGone(), 1);
}
