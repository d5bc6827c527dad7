#include "lib/base/FileLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "lib/base/FileIo.h"
#include "support/TempDir.h"

namespace zarn::base {
namespace {

using namespace std::chrono_literals;

// Another process that holds the lock of a file, of a given kind, until told to let go (its
// pipe closed) or until the object goes.
class KindHolder {
 public:
  KindHolder(const std::string& path, LockKind kind) {
    int held[2], letGo[2];
    if (::pipe(held) != 0 || ::pipe(letGo) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(held[0]);
      ::close(letGo[1]);
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      FileLock lock;
      char ok = fd >= 0 && lock.lock(fd, kind) == 0 ? 'y' : 'n';
      if (::write(held[1], &ok, 1) != 1) ::_exit(2);
      char c;
      while (::read(letGo[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(held[1]);
    ::close(letGo[0]);
    letGo_ = letGo[1];
    char ok = 'n';
    ssize_t n = ::read(held[0], &ok, 1);
    ::close(held[0]);
    if (n != 1 || ok != 'y') throw std::runtime_error("the holder took no lock");
  }
  ~KindHolder() { release(); }
  KindHolder(const KindHolder&) = delete;
  KindHolder& operator=(const KindHolder&) = delete;

  pid_t pid() const { return pid_; }
  void release() {
    if (pid_ <= 0) return;
    ::close(letGo_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int letGo_ = -1;
};

int threadCount() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/task");
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

struct Kind {
  LockKind kind;
  const char* name;
};
const Kind kKinds[] = {{LockKind::Flock, "flock"},
                       {LockKind::OpenFileRecord, "open-file record"},
                       {LockKind::ProcessRecord, "process record"}};

class FileLockKinds : public ::testing::TestWithParam<Kind> {
 protected:
  zarn::testing::TempDir dir;
  std::string path = dir.path() + "/lock";
  UniqueFd fd{::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
};

// Each kind is refused while another process holds it, is free once it lets go, and is let go
// when the object goes: another process then takes it.
TEST_P(FileLockKinds, OtherProcessesSeeItHeldAndFree) {
  LockKind kind = GetParam().kind;
  {
    KindHolder holder(path, kind);
    FileLock lock;
    EXPECT_EQ(lock.tryLock(fd.get(), kind), EWOULDBLOCK);
    EXPECT_FALSE(lock.held());
    if (kind == LockKind::ProcessRecord) {
      EXPECT_EQ(fileLockHolder(fd.get(), kind), holder.pid());
    }
    holder.release();
    EXPECT_EQ(lock.tryLock(fd.get(), kind), 0);
    EXPECT_TRUE(lock.held());
  }
  // Let go as it went: a holder takes it.
  KindHolder after(path, kind);
  FileLock lock;
  EXPECT_EQ(lock.tryLock(fd.get(), kind), EWOULDBLOCK);
}

// A bounded wait gives up while the holder keeps the lock and leaves no thread behind; one
// whose holder lets go meanwhile gets the lock.
TEST_P(FileLockKinds, BoundedWaitGivesUpWithoutAThreadOrGetsTheLock) {
  LockKind kind = GetParam().kind;
  KindHolder holder(path, kind);
  int before = threadCount();
  FileLock lock;
  EXPECT_EQ(lock.lockWithin(fd.get(), kind, 300ms), EWOULDBLOCK);
  EXPECT_EQ(lock.lockWithin(fd.get(), kind, 0ms), EWOULDBLOCK);
  EXPECT_EQ(threadCount(), before);
  std::thread letGo([&] {
    std::this_thread::sleep_for(200ms);
    holder.release();
  });
  // Generous: only a hang fails it.
  int got = lock.lockWithin(fd.get(), kind, 60s);
  letGo.join();
  EXPECT_EQ(got, 0);
  EXPECT_TRUE(lock.held());
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileLockKinds, ::testing::ValuesIn(kKinds), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

// One registry for the process: a lock entered there is seen through any descriptor of its
// file, a second entry of the same file is refused, and the entry goes with the lock.
TEST(FileLockRegistry, OneEntryPerFileWhileHeld) {
  zarn::testing::TempDir dir;
  std::string path = dir.path() + "/lock";
  UniqueFd a(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  UniqueFd b(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  EXPECT_FALSE(FileLock::heldByProcess(b.get()));
  {
    FileLock first;
    ASSERT_EQ(first.tryLock(a.get(), LockKind::ProcessRecord), 0);
    ASSERT_TRUE(first.enterHeld());
    EXPECT_TRUE(FileLock::heldByProcess(b.get()));
    // A process's record lock is granted again silently: only the registry tells.
    FileLock second;
    ASSERT_EQ(second.tryLock(b.get(), LockKind::ProcessRecord), 0);
    EXPECT_FALSE(second.enterHeld());
    second.keepWithDescriptor();
    // Moved, the lock and its entry stay one.
    FileLock moved(std::move(first));
    EXPECT_FALSE(first.held());
    EXPECT_TRUE(FileLock::heldByProcess(b.get()));
  }
  EXPECT_FALSE(FileLock::heldByProcess(b.get()));
  KindHolder other(path, LockKind::ProcessRecord);
}

}  // namespace
}  // namespace zarn::base
