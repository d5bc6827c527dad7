#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "daemon_client/Locks.h"
#include "daemon_client/ProcessTable.h"
#include "lib/base/ZarnException.h"
#include "support/E2eSupport.h"

using namespace zarn::client::lock;
using zarn::testing::TempDir;

namespace {

std::string contentOf(int64_t pid) {
  return std::to_string(pid) + ":" + std::to_string(*processStartMillis(pid));
}

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

TEST(ProcessTable, StartTimeOfThisProcessIsStableAndMatchesTheProcFormula) {
  auto a = currentProcessStartMillis();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a, processStartMillis(currentPid()));
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  EXPECT_LE(*a, now);
  EXPECT_GT(*a, now - 24LL * 3600 * 1000 * 365);
  EXPECT_TRUE(isProcessAlive(currentPid()));
  EXPECT_FALSE(isProcessAlive(0));
  EXPECT_FALSE(processStartMillis(-5).has_value());
}

// Lock files name their holder's start time, which other processes (and the daemon, which reads
// the kernel's boot time from /proc/stat) recompute: the boot time taken from the clocks must be
// the file's to the second, every time it is given.
TEST(ProcessTable, BootTimeFromTheClocksIsTheKernelsBootTime) {
  auto fromFile = bootTimeFromProcStat();
  ASSERT_TRUE(fromFile.has_value());
  EXPECT_EQ(bootTimeSeconds(), fromFile);
  int given = 0;
  for (int i = 0; i < 2000; ++i) {
    auto fromClocks = bootTimeFromClocks();
    if (!fromClocks) continue;
    ++given;
    ASSERT_EQ(*fromClocks, *fromFile) << "reading " << i;
  }
  EXPECT_GT(given, 0);
}

TEST(ProcessTable, ZombieCountsAsEnded) {
  pid_t child = zarn::testing::spawn({"true"});
  ASSERT_GT(child, 0);
  // Not reaped yet: the process table still lists it as a zombie.
  for (int i = 0; i < 2000 && isProcessAlive(child); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(isProcessAlive(child));
  zarn::testing::waitExit(child);
}

// A look reads each process's entry once: a process that ends after the first reading still
// reads as it was until the look closes, and a look closed early (or a second one around it)
// leaves later readings fresh.
TEST(ProcessTable, ALookAnswersFromItsFirstReadingUntilItCloses) {
  pid_t child = zarn::testing::spawn({"sleep", "30"});
  ASSERT_GT(child, 0);
  auto started = liveProcessStartMillis(child);
  ASSERT_TRUE(started.has_value());
  {
    ProcessTableLook look;
    EXPECT_EQ(liveProcessStartMillis(child), started);
    ::kill(child, SIGKILL);
    zarn::testing::waitExit(child);
    EXPECT_EQ(liveProcessStartMillis(child), started);
    EXPECT_TRUE(isProcessAlive(child));
    EXPECT_TRUE(readProcessEntry(child).has_value());
    {
      // An inner look closed early hands back to the outer one, not to no look at all.
      ProcessTableLook inner;
      inner.close();
      EXPECT_TRUE(isProcessAlive(child));
    }
    {
      // The outer look closed while an inner one is open: the inner one still answers from
      // its own first reading, and once it closes, readings are fresh.
      ProcessTableLook inner;
      look.close();
      EXPECT_FALSE(isProcessAlive(child));
      EXPECT_FALSE(liveProcessStartMillis(child).has_value());
      EXPECT_TRUE(isProcessAlive(currentPid()));
      inner.close();
      EXPECT_FALSE(readProcessEntry(child).has_value());
    }
    look.close();
  }
  EXPECT_FALSE(readProcessEntry(child).has_value());
  // Without a look every reading is fresh, and a look only holds the readings made in it.
  ProcessTableLook fresh;
  EXPECT_FALSE(isProcessAlive(child));
  EXPECT_TRUE(isProcessAlive(currentPid()));
}

TEST(PidLock, ParsesLockContent) {
  struct Case {
    const char* text;
    std::optional<PidLock::LockInfo> info;
  } cases[] = {
      {"42:987", PidLock::LockInfo{42, 987}},
      {"  42:987\n", PidLock::LockInfo{42, 987}},
      {"42:987:x", PidLock::LockInfo{42, 987}},
      {"+42:-987", PidLock::LockInfo{42, -987}},
      {"42:", std::nullopt},
      {"", std::nullopt},
      {"42", std::nullopt},
      {":987", std::nullopt},
      {"42 :987", std::nullopt},
      {"a:1", std::nullopt},
      {"42::987", std::nullopt},
      {"99999999999999999999:1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PidLock::parseLockInfo(c.text), c.info) << c.text;
}

TEST(PidLock, TakesReleasesAndNeverTouchesTheFileWhenProbing) {
  TempDir dir;
  PidLock lock(dir / "launcherLock");
  EXPECT_TRUE(lock.probe());
  EXPECT_FALSE(exists(dir / "launcherLock"));
  auto t = lock.tryLock();
  ASSERT_TRUE(t->isLocked());
  EXPECT_EQ(zarn::testing::readFile(dir / "launcherLock"), contentOf(currentPid()));
  EXPECT_FALSE(lock.probe());
  // Held by this very process: not re-entrant.
  EXPECT_FALSE(lock.tryLock()->isLocked());
  t->release();
  EXPECT_FALSE(exists(dir / "launcherLock"));
  t->release();  // a second release finds nothing and does nothing
  lock.tryLock().reset();
  // Only the lock file remains: no temporary or aside files are left behind.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(PidLock, LiveHolderBlocksAndStaleContentIsTakenOver) {
  TempDir dir;
  std::string file = dir / "daemonLock";
  pid_t holder = zarn::testing::spawn({"sleep", "30"});
  ASSERT_GT(holder, 0);
  zarn::testing::writeFile(file, contentOf(holder) + "\n");
  PidLock lock(file);
  EXPECT_FALSE(lock.probe());
  EXPECT_FALSE(lock.tryLock()->isLocked());
  EXPECT_EQ(zarn::testing::readFile(file), contentOf(holder) + "\n");

  // Same id, other start time: the id was reused, so the file is stale.
  zarn::testing::writeFile(file, std::to_string(holder) + ":1");
  EXPECT_TRUE(lock.probe());
  zarn::testing::killAndReap(holder);

  for (const char* stale : {"", "garbage", "42:", "1:1"}) {
    zarn::testing::writeFile(file, stale);
    EXPECT_TRUE(lock.probe()) << stale;
    EXPECT_EQ(zarn::testing::readFile(file), stale);
    auto t = lock.tryLock();
    ASSERT_TRUE(t->isLocked()) << stale;
    EXPECT_EQ(zarn::testing::readFile(file), contentOf(currentPid()));
    t->release();
  }
}

// What is no lock file at all in the place names no holder: probing never blocks on it, and a
// taker moves it out of the way (a folder that holds entries stays under another name) instead
// of polling for ever; the holder is told apart from everybody else.
TEST(PidLock, EntriesThatAreNoLockFileAreTakenOver) {
  TempDir dir;
  std::string file = dir / "launcherLock";
  for (const char* kind : {"fifo", "folder", "full folder", "dangling link", "unreadable"}) {
    SCOPED_TRACE(kind);
    std::string k = kind;
    int rc = 0;
    if (k == "fifo") rc = ::mkfifo(file.c_str(), 0600);
    if (k == "folder" || k == "full folder") rc = ::mkdir(file.c_str(), 0700);
    if (k == "full folder") zarn::testing::writeFile(file + "/x", "");
    if (k == "dangling link") rc = ::symlink("/nonexistent/x", file.c_str());
    if (k == "unreadable") {
      zarn::testing::writeFile(file, "x");
      rc = ::chmod(file.c_str(), 0);
    }
    ASSERT_EQ(rc, 0);
    PidLock lock(file);
    EXPECT_TRUE(lock.probe());
    EXPECT_EQ(lock.holderPid(), std::nullopt);
    auto held = lock.lock();
    EXPECT_EQ(zarn::testing::readFile(file), contentOf(currentPid()));
    EXPECT_EQ(lock.holderPid(), currentPid());
    held->release();
    EXPECT_FALSE(exists(file));
  }
  // Only the full folder is left, aside, with its content.
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename().string().rfind("launcherLock.stale.", 0), 0u) << e.path();
    EXPECT_TRUE(exists(e.path().string() + "/x"));
    ++aside;
  }
  EXPECT_EQ(aside, 1);

  // The daemon lock's place is cleared for the daemon's own taker, which knows only files.
  std::string daemonLock = dir / "daemonLock";
  ASSERT_EQ(::mkdir(daemonLock.c_str(), 0700), 0);
  PidLock(daemonLock).clearCorruptFile();
  EXPECT_FALSE(exists(daemonLock));
  zarn::testing::writeFile(daemonLock, "not a holder");
  PidLock(daemonLock).clearCorruptFile();
  EXPECT_EQ(zarn::testing::readFile(daemonLock), "not a holder");
}

TEST(PidLock, MissingFolderFailsTheAttempt) {
  TempDir dir;
  PidLock lock(dir / "missing/launcherLock");
  EXPECT_TRUE(lock.probe());
  EXPECT_THROW(lock.tryLock(), zarn::base::IoException);
}

// Many takers polling one lock whose holders come and go: never two holders at once. A plain
// delete of a file judged stale would let a taker remove a lock created after its look.
TEST(PidLock, ConcurrentTakersNeverHoldTogether) {
  TempDir dir;
  std::string file = dir / "launcherLock";
  constexpr int kProcs = 6;
  constexpr int kRounds = 30;
  std::string counter = dir / "inside";
  // Known in the parent before the fork: each child must still write its own start time.
  ASSERT_TRUE(currentProcessStartMillis().has_value());
  std::vector<pid_t> kids;
  for (int i = 0; i < kProcs; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int bad = 0;
      PidLock lock(file);
      for (int r = 0; r < kRounds; ++r) {
        auto held = lock.lock();
        // Enter: create the marker exclusively; if it exists, someone else holds the lock too.
        int fd = ::open(counter.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd < 0)
          bad = 1;
        else
          ::close(fd);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ::unlink(counter.c_str());
        held->release();
      }
      ::_exit(bad);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) EXPECT_EQ(zarn::testing::waitExit(k), 0);
}

// Takers that each hold the lock once and end: a taker often reads the entry of a holder that
// has let go and ended since, while another taker's fresh lock is already in the place. Taking
// the stale entry aside then must not move the fresh lock away (a third taker would find the
// place free while its holder still holds it).
TEST(PidLock, HoldersThatEndAsTheyLetGoLeaveNoTwoHoldersTogether) {
  TempDir dir;
  std::string file = dir / "launcherLock";
  std::string counter = dir / "inside";
  constexpr int kWorkers = 8;
  constexpr int kTakers = 25;
  std::vector<pid_t> workers;
  for (int w = 0; w < kWorkers; ++w) {
    pid_t worker = ::fork();
    if (worker == 0) {
      int bad = 0;
      for (int t = 0; t < kTakers && !bad; ++t) {
        pid_t taker = ::fork();
        if (taker == 0) {
          PidLock lock(file);
          auto held = lock.lock();
          int fd = ::open(counter.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
          if (fd >= 0) ::close(fd);
          std::this_thread::sleep_for(std::chrono::microseconds(100));
          if (fd >= 0) ::unlink(counter.c_str());
          held->release();
          ::_exit(fd < 0 ? 1 : 0);
        }
        bad = zarn::testing::waitExit(taker) != 0;
      }
      ::_exit(bad);
    }
    workers.push_back(worker);
  }
  for (pid_t w : workers) EXPECT_EQ(zarn::testing::waitExit(w), 0);
}

TEST(FileLock, ProbeTakesAndFreesWhileAnotherProcessHoldsItIsFalse) {
  TempDir dir;
  auto locks = Locks::files(dir.path());
  EXPECT_TRUE(exists(dir / "launcherLock"));
  EXPECT_TRUE(exists(dir / "daemonLock"));
  EXPECT_TRUE(locks.daemonLock->probe());
  EXPECT_TRUE(locks.daemonLock->probe());

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open((dir / "daemonLock").c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ::fcntl(fd, F_SETLKW, &fl);
    (void)!::write(ready[1], "x", 1);
    ::sleep(30);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_FALSE(locks.daemonLock->probe());
  zarn::testing::killAndReap(pid);
  EXPECT_TRUE(locks.daemonLock->probe());
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(zarn::testing::readFile(dir / "daemonLock"), "");
}

TEST(FileLock, HolderIsTheProcessOfTheRecordLockAndNoLockFileIsRefusedByName) {
  TempDir dir;
  auto locks = Locks::files(dir.path());
  EXPECT_EQ(locks.daemonLock->holderPid(), std::nullopt);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open((dir / "daemonLock").c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ::fcntl(fd, F_SETLKW, &fl);
    (void)!::write(ready[1], "x", 1);
    ::sleep(30);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(locks.daemonLock->holderPid(), pid);
  zarn::testing::killAndReap(pid);
  EXPECT_EQ(locks.daemonLock->holderPid(), std::nullopt);
  ::close(ready[0]);
  ::close(ready[1]);

  // A file lock's file is never deleted, so something else in its place is the user's to
  // remove: named at once, never opened through or waited on.
  TempDir other;
  ASSERT_EQ(::mkfifo((other / "launcherLock").c_str(), 0600), 0);
  try {
    Locks::files(other.path());
    FAIL();
  } catch (const zarn::api::daemon::ZarnException& e) {
    EXPECT_EQ(e.message(),
              other / "launcherLock" + ": is not a regular file; remove it and run again");
  }
}

TEST(FileLock, HoldingProcessGetsOverlapFailureNotAFalseAnswer) {
  TempDir dir;
  auto locks = Locks::files(dir.path());
  auto held = locks.launcherLock->lock();
  EXPECT_THROW(locks.launcherLock->probe(), OverlappingFileLock);
  EXPECT_THROW(locks.launcherLock->lock(), OverlappingFileLock);
  // A second pair over the same folder sees the same held range.
  auto again = Locks::files(dir.path());
  EXPECT_THROW(again.launcherLock->probe(), OverlappingFileLock);
  held->release();
  EXPECT_TRUE(again.launcherLock->probe());
  EXPECT_TRUE(exists(dir / "launcherLock"));
}

TEST(Locks, PidPairCreatesNothingAndTextsNameThePath) {
  TempDir dir;
  auto locks = Locks::forDirectory(dir.path(), false);
  EXPECT_FALSE(exists(dir / "launcherLock"));
  auto text = locks.launcherLock->toString();
  EXPECT_EQ(text.rfind("PidLock{@", 0), 0u);
  EXPECT_NE(text.find(", path='" + (dir / "launcherLock") + "'}"), std::string::npos);
  auto files = Locks::forDirectory(dir.path(), true);
  EXPECT_EQ(files.daemonLock->toString().rfind("FileLock{@", 0), 0u);
  EXPECT_NE(files.daemonLock->toString(), files.launcherLock->toString());
}
