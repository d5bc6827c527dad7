#pragma once
// A process of another program that holds a lock of a file (a flock, a record lock) as a stuck
// process would, for the launcher log's tests: `sh -c COMMAND READY`, where COMMAND takes the
// lock, touches "$0" (READY) once it holds it, then waits on its standard input. That input is
// a pipe that only this test process writes to, so the holder ends when release() closes it or
// however the test process ends (a kill at a time-out included), and nothing it started (the
// command that flock runs, say) stays behind.
//
//   LockHolder holder("exec flock -x \"$LOG\" sh -c ': > \"$0\"; read _' \"$0\"", ready);
//   ASSERT_TRUE(holder.holding());
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace zarn::testing {

class LockHolder {
 public:
  LockHolder(const std::string& command, const std::filesystem::path& ready,
             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // A group of its own, so that whatever it starts ends with it.
      ::setpgid(0, 0);
      ::dup2(fds[0], 0);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), ready.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[0]);
    input_ = fds[1];
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(ready) && alive() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    holding_ = std::filesystem::exists(ready) && alive();
  }
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Whether it took the lock (and touched READY) within the limit.
  bool holding() const { return holding_; }
  bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  // Lets the lock go: its input closed, the holder and its group end (killed after a second).
  void release() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (pid_ <= 0) return;
    for (int i = 0; i < 100 && alive(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool holding_ = false;
};

}  // namespace zarn::testing
