// The removal of a damaged cached file under the file's lock: a copy another process put in
// place between the caller's look at the file and the removal stays, with its checksum files;
// the copy that was looked at goes with its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "TestSupport.h"
#include "resolver/cache/CachePath.h"
#include "resolver/cache/FileCache.h"

namespace quarry::cache {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;
namespace fs = std::filesystem;

// A real process that takes a file's lock as a download does (flock on the lock file) and, once
// told, moves each (from, to) pair of files in, lets go of the lock file's name and ends, its
// lock going with it.
class LockedMover {
 public:
  LockedMover(const fs::path& lock, const std::vector<std::pair<fs::path, fs::path>>& moves) {
    int tell[2];
    if (::pipe2(tell, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {
        "flock",
        lock.string(),
        "sh",
        "-c",
        "read _ || exit 1; lock=$1; shift; "
        "while [ $# -ge 2 ]; do mv -f -- \"$1\" \"$2\" || exit 1; shift 2; done; "
        "rm -f -- \"$lock\"",
        "sh",
        lock.string()};
    for (const auto& [from, to] : moves) {
      args.push_back(from.string());
      args.push_back(to.string());
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(tell[0], 0);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(tell[0]);
    tell_ = tell[1];
    // Held once a lock of our own on the file is refused.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        if (!free) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    throw std::runtime_error("flock never took " + lock.string());
  }
  ~LockedMover() { stop(); }
  LockedMover(const LockedMover&) = delete;
  LockedMover& operator=(const LockedMover&) = delete;

  // Lets it move the files and end: its exit status.
  int finish() {
    if (::write(tell_, "\n", 1) != 1) return -1;
    ::close(tell_);
    tell_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void stop() {
    if (tell_ >= 0) ::close(tell_);
    tell_ = -1;
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int tell_ = -1;
};

// Whether this process has the file open: the remover opens the lock file before it tries the
// lock, and keeps it open while it waits.
bool openHere(const fs::path& file) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code lec;
    fs::path target = fs::read_symlink(fd.path(), lec);
    if (!lec && target == file) return true;
  }
  return false;
}

TEST(RemoveUnlessReplaced, ACopyPutInPlaceWhileTheRemoverWaitsForTheLockStays) {
  struct Case {
    const char* name;
    bool replaced;
  };
  for (const Case& c : {Case{"another process put a new copy in place", true},
                        Case{"the copy looked at is still there", false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path root = dir / "cache";
    fs::path file = root / "https/repo.example/org/x/x/1.0/x-1.0.jar";
    fs::path sha1 = FileCache::auxiliaryFile(file, "SHA-1");
    fs::path md5 = FileCache::auxiliaryFile(file, "MD5");
    writeFile(file, "damaged");
    writeFile(sha1, "old sha-1");
    writeFile(md5, "old md5");
    // The look: what the caller found wrong.
    struct stat seen {};
    ASSERT_EQ(::stat(file.c_str(), &seen), 0);

    // The other process's new copy and its checksum file, made beside (as a download makes its
    // partial files) and moved in while it holds the file's lock.
    std::vector<std::pair<fs::path, fs::path>> moves;
    if (c.replaced) {
      fs::path folder = file.parent_path();
      writeFile(folder / ".x-1.0.jar.part", "new copy");
      writeFile(folder / ".sha1.part", "new sha-1");
      moves = {{folder / ".x-1.0.jar.part", file}, {folder / ".sha1.part", sha1}};
    }
    fs::path lock = paths::CachePath::lockFile(file);
    LockedMover other(lock, moves);

    auto removal = std::async(std::launch::async,
                              [&] { return FileCache::removeUnlessReplaced(root, file, seen); });
    // The remover waits for the lock the other process holds.
    fs::path held = fs::canonical(lock);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!openHere(held) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!openHere(held)) {
      other.stop();
      FAIL() << "the remover never reached the lock";
    }
    EXPECT_NE(removal.wait_for(std::chrono::seconds(0)), std::future_status::ready);

    EXPECT_EQ(other.finish(), 0);
    // A lost lock or a wait that never ends fails here instead of hanging.
    ASSERT_EQ(removal.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    bool removed = removal.get();

    EXPECT_EQ(removed, !c.replaced);
    if (c.replaced) {
      EXPECT_EQ(readFile(file), "new copy");
      EXPECT_EQ(readFile(sha1), "new sha-1");
      EXPECT_EQ(readFile(md5), "old md5");
    } else {
      EXPECT_FALSE(fs::exists(file));
      EXPECT_FALSE(fs::exists(sha1));
      EXPECT_FALSE(fs::exists(md5));
    }
  }
}

}  // namespace
}  // namespace quarry::cache
