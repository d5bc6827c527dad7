#pragma once
// Waiting for a child process within a bound, so that a hang fails a test instead of running
// into the test runner's limit: the child still running at the bound is killed (its process
// group too, when it leads one of its own) and reaped.
//
//   auto status = zarn::testing::waitOrKill(pid, std::chrono::seconds(20));
//   if (!status) ADD_FAILURE() << "still running after 20 s";
//   else EXPECT_EQ(zarn::testing::exitCode(*status), 0);
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

namespace zarn::testing {

// The exit code of a wait status as a shell gives it: 128 + n when signal n ended the process.
inline int exitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Kills the child (with its group when it leads one) and reaps it.
inline void killAndReap(pid_t pid) {
  if (pid <= 0) return;
  if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The child's wait status once it ends within `limit`; none when it still ran then (it is
// killed and reaped, see above) or was no child of this process.
inline std::optional<int> waitOrKill(pid_t pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      killAndReap(pid);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace zarn::testing
