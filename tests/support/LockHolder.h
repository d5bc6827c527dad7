#pragma once
// A process of another program that holds a lock of a file (a flock, a record lock) as a stuck
// process would: `sh -c COMMAND ARG0 ARGS...`, where COMMAND takes the lock and then waits on
// its standard input. That input is a pipe that only this test process writes to, so the holder
// ends when release() closes it or however the test process ends (a kill at a time-out
// included), and nothing it started (the command that flock runs, say) stays behind: it runs
// in a process group of its own, which release() ends.
//
//   // COMMAND touches "$0" (READY) once it holds the lock.
//   LockHolder holder("exec flock -x \"$LOG\" sh -c ': > \"$0\"; read _' \"$0\"", ready);
//   ASSERT_TRUE(holder.holding());
//
//   FlockHolder holder(cache / ".structure.lock");  // an exclusive flock, or it throws
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/WaitOrKill.h"

namespace zarn::testing {

class LockHolder {
 public:
  // Held once COMMAND has touched READY (given as "$0").
  LockHolder(const std::string& command, const std::filesystem::path& ready,
             std::chrono::milliseconds limit = std::chrono::seconds(20))
      : LockHolder(
            command, {ready.string()}, [ready] { return std::filesystem::exists(ready); }, limit) {}
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Whether it took the lock within the limit.
  bool holding() const { return holding_; }
  bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  // Lets the lock go: its input closed, the holder and its group end (killed after a second).
  void release() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (pid_ <= 0) return;
    waitOrKill(pid_, std::chrono::seconds(1));
    ::kill(-pid_, SIGKILL);  // what it started, should it have ended before them
    pid_ = -1;
  }

 protected:
  // `sh -c COMMAND ARGS...` (the first of ARGS is "$0"), held once `held` says so.
  LockHolder(const std::string& command, const std::vector<std::string>& args,
             const std::function<bool()>& held, std::chrono::milliseconds limit) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<const char*> argv{"sh", "-c", command.c_str()};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::dup2(fds[0], 0);
      ::execv("/bin/sh", const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    // Both sides, so that the group exists whichever runs first.
    if (pid_ > 0) ::setpgid(pid_, pid_);
    ::close(fds[0]);
    input_ = fds[1];
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!held() && alive() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    holding_ = held() && alive();
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool holding_ = false;
};

// An exclusive flock on the file (made with its folder when missing), held by `flock FILE`
// until released: held once a lock of our own on the file is refused.
class FlockHolder : public LockHolder {
 public:
  explicit FlockHolder(const std::filesystem::path& file)
      : LockHolder(
            "exec flock -x \"$0\" sh -c 'read _'", {made(file)}, [file] { return refused(file); },
            std::chrono::seconds(30)) {
    if (!holding()) throw std::runtime_error("flock never took " + file.string());
  }

 private:
  static std::string made(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    return file.string();
  }
  static bool refused(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return !free;
  }
};

}  // namespace zarn::testing
