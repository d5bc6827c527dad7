#pragma once
// A real process that holds an exclusive flock on a file, as a stuck editor or a launcher
// stopped in a debugger would: `flock FILE sleep 100`, killed when the object goes (or by
// release(), to let go of the lock while a waiter waits).
//
//   zarn::testing::FlockHolder holder(cache / ".structure.lock");
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace zarn::testing {

class FlockHolder {
 public:
  explicit FlockHolder(const std::filesystem::path& file) : file_(file) {
    std::filesystem::create_directories(file.parent_path());
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // A group of its own: flock's command inherits the locked file, and goes with it.
      ::setpgid(0, 0);
      ::execlp("flock", "flock", file.c_str(), "sleep", "100", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Held once a lock of our own on the file is refused.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        if (!free) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    release();
    throw std::runtime_error("flock never took " + file.string());
  }
  ~FlockHolder() { release(); }
  FlockHolder(const FlockHolder&) = delete;
  FlockHolder& operator=(const FlockHolder&) = delete;

  // Ends the holder (its lock goes with it) and waits for it.
  void release() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  std::filesystem::path file_;
  pid_t pid_ = -1;
};

}  // namespace zarn::testing
