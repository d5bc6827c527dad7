#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "lib/paths/Errors.h"
#include "resolver/cache/CacheLocks.h"
#include "resolver/cache/LockWait.h"
#include "support/LockHolder.h"

namespace quarry::cache {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(FileLock, ASecondThreadFindsItBusyAndGetsItAfterwards) {
  TempDir root;
  auto file = root / "https/h/a.jar";
  std::atomic<bool> holding{false}, release{false};
  std::thread holder([&] {
    CacheLocks::withLockOr<int>(
        root.path, file, std::function<int()>([&] {
          holding = true;
          while (!release) std::this_thread::yield();
          return 1;
        }),
        std::function<std::optional<int>()>([] { return std::optional<int>(); }));
  });
  while (!holding) std::this_thread::yield();
  int alternatives = 0;
  int got =
      CacheLocks::withLockOr<int>(root.path, file, std::function<int()>([] { return 2; }),
                                  std::function<std::optional<int>()>([&]() -> std::optional<int> {
                                    if (++alternatives == 3) release = true;
                                    if (alternatives > 100000) return -1;
                                    return std::nullopt;
                                  }));
  holder.join();
  EXPECT_GE(alternatives, 3);
  EXPECT_EQ(got, 2);
  EXPECT_FALSE(std::filesystem::exists(paths::CachePath::lockFile(file)));
}

TEST(FileLock, AnAlternativeValueEndsTheCallAndAFailingActionLeavesNoLockFile) {
  TempDir root;
  auto file = root / "f";
  std::atomic<bool> holding{false}, release{false};
  std::thread holder([&] {
    CacheLocks::withLockOr<int>(
        root.path, file, std::function<int()>([&] {
          holding = true;
          while (!release) std::this_thread::yield();
          return 1;
        }),
        std::function<std::optional<int>()>([] { return std::optional<int>(); }));
  });
  while (!holding) std::this_thread::yield();
  int ran = 0;
  EXPECT_EQ(CacheLocks::withLockOr<int>(
                root.path, file, std::function<int()>([&] { return ++ran; }),
                std::function<std::optional<int>()>([] { return std::optional<int>(7); })),
            7);
  EXPECT_EQ(ran, 0);
  release = true;
  holder.join();
  EXPECT_THROW(CacheLocks::withLockOr<int>(
                   root.path, file,
                   std::function<int()>([]() -> int { throw zarn::base::IoException("x"); }),
                   std::function<std::optional<int>()>([] { return std::optional<int>(); })),
               zarn::base::IoException);
  EXPECT_FALSE(std::filesystem::exists(paths::CachePath::lockFile(file)));
}

// Holders delete the lock file when they are done. A waiter that opened the old file must not
// lock it while a newcomer locks the new one: at no time may two threads be inside.
TEST(FileLock, NeverTwoHoldersAtOnce) {
  TempDir root;
  auto file = root / "shared.bin";
  std::atomic<int> inside{0}, overlaps{0}, entries{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 150; ++i)
        CacheLocks::withLockOr<int>(root.path, file, std::function<int()>([&] {
                                      if (inside.fetch_add(1) != 0) overlaps++;
                                      entries++;
                                      std::this_thread::yield();
                                      inside.fetch_sub(1);
                                      return 0;
                                    }),
                                    std::function<std::optional<int>()>([] {
                                      std::this_thread::yield();
                                      return std::optional<int>();
                                    }));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(entries.load(), 8 * 150);
}

// A holder may ask for its lock file to become the file's check stamp rather than be deleted.
// Whichever it asks, the lock file's name is gone when it lets go, so a waiter that opened the
// old file starts over on a new one: at no time may two threads be inside, and a later holder
// never deletes or touches the stamp.
TEST(FileLock, NeverTwoHoldersAtOnceWhetherTheLockFileGoesOrBecomesTheStamp) {
  for (bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "moved onto the stamp" : "deleted");
    TempDir root;
    auto file = root / "h/shared.bin";
    auto stamp = root / "h/.shared.bin.checked";
    std::atomic<int> inside{0}, overlaps{0}, entries{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 150; ++i)
          CacheLocks::withLockOr<int>(
              root.path, file, CacheLocks::defaultRetry(),
              std::function<int(CacheLocks::Release&)>([&](CacheLocks::Release& release) {
                if (inside.fetch_add(1) != 0) overlaps++;
                entries++;
                std::this_thread::yield();
                if (moved) release.moveTo(stamp, 1000L * (t * 1000 + i + 1));
                inside.fetch_sub(1);
                return 0;
              }),
              std::function<std::optional<int>()>([] {
                std::this_thread::yield();
                return std::optional<int>();
              }));
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(entries.load(), 8 * 150);
    EXPECT_FALSE(std::filesystem::exists(paths::CachePath::lockFile(file)));
    EXPECT_EQ(std::filesystem::exists(stamp), moved);
    if (moved) {
      EXPECT_EQ(std::filesystem::file_size(stamp), 0u);
    }
  }
}

std::int64_t mtimeMillis(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// The stamp a holder leaves gets the time it asked for, replaces an older stamp, and is left
// alone by a waiter that held the old lock file open meanwhile and then takes the lock anew.
TEST(FileLock, TheLockFileBecomesTheStampWithItsTimeAndAWaiterLocksANewFile) {
  TempDir root;
  auto file = root / "h/a.jar";
  auto stamp = root / "h/.a.jar.checked";
  testing::writeFile(stamp, "");
  std::atomic<bool> holding{false}, release{false};
  std::thread holder([&] {
    CacheLocks::withLockOr<int>(
        root.path, file, CacheLocks::defaultRetry(),
        std::function<int(CacheLocks::Release&)>([&](CacheLocks::Release& r) {
          holding = true;
          while (!release) std::this_thread::yield();
          r.moveTo(stamp, 1234567000);
          return 1;
        }),
        std::function<std::optional<int>()>([] { return std::optional<int>(); }));
  });
  while (!holding) std::this_thread::yield();
  int ran = 0;
  std::int64_t stampSeen = -1;
  int got =
      CacheLocks::withLockOr<int>(root.path, file, std::function<int()>([&] {
                                    ++ran;
                                    stampSeen = mtimeMillis(stamp);
                                    return 2;
                                  }),
                                  std::function<std::optional<int>()>([&]() -> std::optional<int> {
                                    release = true;
                                    std::this_thread::yield();
                                    return std::nullopt;
                                  }));
  holder.join();
  EXPECT_EQ(got, 2);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(stampSeen, 1234567000);
  EXPECT_EQ(mtimeMillis(stamp), 1234567000);
  EXPECT_EQ(std::filesystem::file_size(stamp), 0u);
  EXPECT_FALSE(std::filesystem::exists(paths::CachePath::lockFile(file)));
}

// A stamp that cannot take the lock file's place (a folder stands there): the lock file is
// deleted as usual, and the holder's fallback runs once the lock is let go, its failure being
// the call's.
TEST(FileLock, AStampThatCannotBeMovedIntoPlaceFallsBackOnceTheLockIsLetGo) {
  TempDir root;
  auto file = root / "h/a.jar";
  auto stamp = root / "h/.a.jar.checked";
  std::filesystem::create_directories(stamp / "inside");
  bool lockGoneInFallback = false;
  EXPECT_THROW(CacheLocks::withLockOr<int>(
                   root.path, file, CacheLocks::defaultRetry(),
                   std::function<int(CacheLocks::Release&)>([&](CacheLocks::Release& r) {
                     r.moveTo(stamp, 1000);
                     r.otherwise([&] {
                       lockGoneInFallback =
                           !std::filesystem::exists(paths::CachePath::lockFile(file));
                       throw zarn::base::IoException("no stamp");
                     });
                     return 1;
                   }),
                   std::function<std::optional<int>()>([] { return std::optional<int>(); })),
               zarn::base::IoException);
  EXPECT_TRUE(lockGoneInFallback);
  EXPECT_TRUE(std::filesystem::is_directory(stamp / "inside"));
  EXPECT_FALSE(std::filesystem::exists(paths::CachePath::lockFile(file)));
}

TEST(UrlLock, OneCallerPerUrlWithoutWaiting) {
  std::optional<int> inner;
  auto outer = CacheLocks::withUrlLock<int>(
      "https://h/x", std::function<int()>([&] {
        inner = CacheLocks::withUrlLock<int>("https://h/x", std::function<int()>([] { return 2; }));
        return 1;
      }));
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(inner, std::nullopt);
  EXPECT_THROW(CacheLocks::withUrlLock<int>("https://h/x", std::function<int()>([]() -> int {
                                              throw zarn::base::IoException("x");
                                            })),
               zarn::base::IoException);
  EXPECT_EQ(CacheLocks::withUrlLock<int>("https://h/x", std::function<int()>([] { return 3; })), 3);
}

TEST(StructureLock, RunsTheActionAndRemovesItsFile) {
  TempDir root;
  auto sub = root / "new/root";
  EXPECT_EQ(paths::CachePath::withStructureLock(sub, [] { return 5; }), 5);
  EXPECT_FALSE(std::filesystem::exists(sub / ".structure.lock"));
  EXPECT_THROW(paths::CachePath::withStructureLock(
                   sub, []() -> int { throw zarn::base::IllegalState("x"); }),
               zarn::base::IllegalState);
  EXPECT_FALSE(std::filesystem::exists(sub / ".structure.lock"));
}

// Two spellings of one root have two monitors: the second thread meets the lock held through
// another channel of this process and backs off until it is free.
TEST(StructureLock, TwoSpellingsOfOneRootBackOff) {
  TempDir root;
  auto absolute = root.path;
  auto other = root.path / "." / "";
  std::atomic<bool> holding{false}, release{false};
  std::thread holder([&] {
    paths::CachePath::withStructureLock(absolute, [&] {
      holding = true;
      while (!release) std::this_thread::yield();
    });
  });
  while (!holding) std::this_thread::yield();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    release = true;
  });
  EXPECT_EQ(paths::CachePath::withStructureLock(other, [] { return 9; }), 9);
  holder.join();
  releaser.join();
}

// Run where a wait without end shows as a failure rather than a hung test.
template <class F>
auto within(F f) {
  auto run = std::async(std::launch::async, f);
  bool ended = run.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  return std::make_pair(ended, std::move(run));
}

// The structure lock's outcome: the action's value, or the failure's text.
std::string structureLockOutcome(const fs::path& root) {
  try {
    return std::to_string(paths::CachePath::withStructureLock(root, [] { return 1; }));
  } catch (const paths::CachePath::StructureLockException& e) {
    return e.what();
  }
}

// Another process holds the structure lock (a real `flock` at the shell): with the default
// settings the process makes 5 attempts of a second each, says after the first which lock it
// waits for, and fails naming it. The attempts are the process's for that holder: calls one
// after another, or threads at once, share them, so that all have failed within one round.
TEST(StructureLock, AnotherProcessHoldingItIsWaitedForOnceWithinTheRetrySettings) {
  using Clock = std::chrono::steady_clock;
  // 5 attempts of a second, and pauses of 10, 20, 40 and 80 ms between them.
  const auto round = std::chrono::milliseconds(5150);
  struct Case {
    const char* name;
    int calls;
    bool threads;  // all at once; else one after another
  };
  const Case cases[] = {
      {"one call", 1, false},
      {"three calls one after another", 3, false},
      {"four threads at once", 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    std::string lock = (root / ".structure.lock").string();
    zarn::testing::FlockHolder holder(lock);
    ::testing::internal::CaptureStderr();
    auto start = Clock::now();
    auto [ended, run] = within([&] {
      std::vector<std::string> outcomes(c.calls);
      std::vector<std::thread> threads;
      for (int i = 0; i < c.calls; ++i) {
        auto call = [&, i] { outcomes[i] = structureLockOutcome(root.path); };
        if (c.threads)
          threads.emplace_back(call);
        else
          call();
      }
      for (auto& t : threads) t.join();
      return outcomes;
    });
    auto waited = Clock::now() - start;
    holder.release();
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended) << "still waiting after 60 s";
    for (const auto& outcome : run.get())
      EXPECT_EQ(outcome, "java.io.IOException: Gave up waiting for the lock " + lock +
                             ", which another process holds");
    EXPECT_GE(waited, round - std::chrono::milliseconds(200));
    // A second round would take as long again.
    EXPECT_LT(waited, round * 2);
    EXPECT_EQ(err, "Waiting for the lock " + lock + ", which another process holds\n");
  }
}

// A holder that lets go during the wait lets the action run at once; one that takes the lock
// (a new lock file) after the process gave up on another is waited for afresh.
TEST(StructureLock, AHolderThatLetsGoDuringTheWaitLetsTheActionRun) {
  TempDir root;
  std::string lock = (root / ".structure.lock").string();
  {
    zarn::testing::FlockHolder stuck(lock);
    auto [ended, run] = within([&] { return structureLockOutcome(root.path); });
    ASSERT_TRUE(ended) << "still waiting after 60 s";
    EXPECT_NE(run.get().find("Gave up waiting for the lock"), std::string::npos);
    // Out of the way, as its holder would delete it, yet still there: no new file gets its
    // identity.
    fs::rename(lock, root / "gone.lock");
  }
  zarn::testing::FlockHolder holder(lock);
  std::thread letGo([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    holder.release();
  });
  auto [ended, run] = within([&] { return structureLockOutcome(root.path); });
  letGo.join();
  ASSERT_TRUE(ended) << "still waiting after 60 s";
  EXPECT_EQ(run.get(), "1");
}

// Many threads of one process take the structure lock at once: a holder runs what the others
// hand it and passes the lock on, yet the actions still run one at a time, each on behalf of
// the thread that asked, with its own value or failure; no lock file stays behind.
TEST(StructureLock, ThreadsRunOneActionAtATimeAndEachGetsItsOwnOutcome) {
  TempDir root;
  std::atomic<int> inside{0}, overlaps{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        int mine = t * 1000 + i;
        try {
          int got = paths::CachePath::withStructureLock(root.path, [&]() -> int {
            if (inside.fetch_add(1) != 0) overlaps++;
            std::this_thread::yield();
            inside.fetch_sub(1);
            if (i % 7 == 3) throw zarn::base::IllegalState(std::to_string(mine));
            return mine;
          });
          if (got != mine || i % 7 == 3) wrong++;
        } catch (const zarn::base::IllegalState& e) {
          if (e.message() != std::to_string(mine)) wrong++;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(root / ".structure.lock"));
}

// A nested hold meets the lock it is inside of, also when the action runs on the thread of
// another holder that took it over: it backs off and fails, it never waits for itself.
TEST(StructureLock, ANestedHoldFailsRatherThanWaitingForItselfOnAnyThread) {
  TempDir root;
  std::atomic<bool> holding{false}, release{false};
  std::thread holder([&] {
    paths::CachePath::withStructureLock(root.path, [&] {
      holding = true;
      while (!release) std::this_thread::yield();
    });
  });
  while (!holding) std::this_thread::yield();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
  });
  EXPECT_THROW(
      paths::CachePath::withStructureLock(
          root.path, [&] { paths::CachePath::withStructureLock(root.path, [] { return 1; }); }),
      paths::CachePath::StructureLockException);
  holder.join();
  releaser.join();
  EXPECT_EQ(paths::CachePath::withStructureLock(root.path, [] { return 3; }), 3);
  EXPECT_FALSE(std::filesystem::exists(root / ".structure.lock"));
}

// Directories are made when an open finds them missing: a root or a file's directory removed
// after its first use comes back, and a file standing in the way is reported as before.
TEST(StructureLock, DirectoriesRemovedAfterFirstUseAreMadeAgain) {
  TempDir root;
  auto sub = root / "cache";
  auto file = sub / "https/h/a/1/a.jar";
  auto lockAndRun = [&] {
    return CacheLocks::withLockOr<int>(
        sub, file, std::function<int()>([] { return 4; }),
        std::function<std::optional<int>()>([] { return std::optional<int>(); }));
  };
  EXPECT_EQ(lockAndRun(), 4);
  std::filesystem::remove_all(sub / "https/h/a");
  EXPECT_EQ(lockAndRun(), 4);
  EXPECT_TRUE(std::filesystem::is_directory(file.parent_path()));
  EXPECT_FALSE(std::filesystem::exists(paths::CachePath::lockFile(file)));
  std::filesystem::remove_all(sub);
  EXPECT_EQ(paths::CachePath::withStructureLock(sub, [] { return 6; }), 6);
  EXPECT_TRUE(std::filesystem::is_directory(sub));
  EXPECT_FALSE(std::filesystem::exists(sub / ".structure.lock"));

  std::filesystem::remove_all(file.parent_path());
  testing::writeFile(file.parent_path(), "not a directory");
  EXPECT_THROW(lockAndRun(), dupra::FileAlreadyExistsException);
  auto blocked = root / "blocked";
  testing::writeFile(blocked, "not a directory");
  EXPECT_THROW(paths::CachePath::withStructureLock(blocked, [] { return 0; }),
               dupra::FileAlreadyExistsException);
}

}  // namespace
}  // namespace quarry::cache
