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
#include <thread>

#include "TestSupport.h"
#include "resolver/cache/CachePath.h"
#include "resolver/cache/FileCache.h"
#include "support/LockHolder.h"

namespace quarry::cache {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Runs a program as a process of its own: its exit status.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
    testing::writeFile(file, "damaged");
    testing::writeFile(sha1, "old sha-1");
    testing::writeFile(md5, "old md5");
    // The look: what the caller found wrong.
    struct stat seen {};
    ASSERT_EQ(::stat(file.c_str(), &seen), 0);

    // Another process holds the file's lock, as a download of the file does.
    fs::path lock = paths::CachePath::lockFile(file);
    zarn::testing::FlockHolder other(lock);

    auto removal = std::async(std::launch::async,
                              [&] { return FileCache::removeUnlessReplaced(root, file, seen); });
    // The remover waits for the lock the other process holds.
    fs::path held = fs::canonical(lock);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!openHere(held) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!openHere(held)) {
      other.release();
      FAIL() << "the remover never reached the lock";
    }
    EXPECT_NE(removal.wait_for(std::chrono::seconds(0)), std::future_status::ready);

    // Meanwhile a new copy and its checksum file, made beside (as a download makes its partial
    // files), are moved in by a process of their own; then the lock goes.
    if (c.replaced) {
      fs::path folder = file.parent_path();
      testing::writeFile(folder / ".x-1.0.jar.part", "new copy");
      testing::writeFile(folder / ".sha1.part", "new sha-1");
      EXPECT_EQ(run({"mv", "-f", "--", folder / ".x-1.0.jar.part", file}), 0);
      EXPECT_EQ(run({"mv", "-f", "--", folder / ".sha1.part", sha1}), 0);
    }
    other.release();
    EXPECT_EQ(removal.get(), !c.replaced);
    if (c.replaced) {
      EXPECT_EQ(testing::readFile(file), "new copy");
      EXPECT_EQ(testing::readFile(sha1), "new sha-1");
      EXPECT_EQ(testing::readFile(md5), "old md5");
    } else {
      EXPECT_FALSE(fs::exists(file));
      EXPECT_FALSE(fs::exists(sha1));
      EXPECT_FALSE(fs::exists(md5));
    }
  }
}

}  // namespace
}  // namespace quarry::cache
