// A lock held by another process (a real `flock` at the shell): a holder of the file's lock that
// shows no work is waited for within the transfer's own time-outs, one of the cache's structure
// lock within the retry settings; after about a second the user is told which lock the run
// waits for and the transfer shows as waiting for it, at work or not; the download fails naming
// the lock, and a second download under the same holder fails at once. A holder whose partial
// file grows is not cut.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "DownloadSupport.h"
#include "resolver/cache/CachePath.h"
#include "support/LockHolder.h"

namespace quarry::cache::testing {
namespace {

using zarn::testing::FlockHolder;

// With the connect and read time-outs at 1 s, a still holder of a file's lock is given up after
// 2 s.
struct Held {
  PropGuard connect{"quarry.http.connect-timeout", std::string("1s")};
  PropGuard read{"quarry.http.read-timeout", std::string("1s")};
  Httpd server;
  TempDir root;
  std::string url;
  paths::File file, lock, part;
  Held() {
    server.put("/a.jar", bytesOf(20000));
    url = server.url("/a.jar");
    file = paths::CachePath::localFile(url, root.path, std::nullopt, false);
    lock = paths::CachePath::lockFile(file);
    part = paths::CachePath::temporaryFile(file);
  }
  // The fetch, where a wait without end shows as a failure rather than a hung test.
  std::optional<FileOutcome> fetch(const FileCache& cache) {
    auto run = std::async(std::launch::async, [&] { return fetchFile(cache, url); });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::nullopt;
    return run.get();
  }
};

TEST(HeldLock, AStillHolderIsGivenUpNamingTheLockAndNotWaitedForTwice) {
  struct Case {
    const char* name;
    // The lock held, of the fetch's file or of the cache's folders.
    paths::File (*lock)(const Held&);
  };
  const Case cases[] = {
      {"the file's lock", [](const Held& h) { return h.lock; }},
      {"the structure lock", [](const Held& h) { return h.root / ".structure.lock"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Held h;
    paths::File lock = c.lock(h);
    FlockHolder holder(lock);
    auto logger = std::make_shared<RecordingLogger>();
    FileCache cache = makeCache(h.root.path, logger);
    ::testing::internal::CaptureStderr();
    // The second fetch meets the holder that the first gave up on.
    auto first = h.fetch(cache);
    auto second = h.fetch(cache);
    holder.release();
    std::string err = ::testing::internal::GetCapturedStderr();
    for (const auto& outcome : {first, second}) {
      ASSERT_TRUE(outcome) << "still waiting after 60 s";
      ASSERT_TRUE(outcome->isLeft());
      EXPECT_NE(errorOf(*outcome).find("Gave up waiting for the lock " + lock.string() +
                                       ", which another process holds"),
                std::string::npos)
          << errorOf(*outcome);
    }
    EXPECT_EQ(err, "Waiting for the lock " + lock.string() + ", which another process holds\n");
    // Shown as a wait once: the second fetch did not wait.
    auto events = logger->events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "waitingForLock true " + h.url), 1)
        << ::testing::PrintToString(events);
    EXPECT_TRUE(logger->violations().empty());
    EXPECT_EQ(countMethod(h.server, "/a.jar", "GET"), 0);
    EXPECT_FALSE(fs::exists(h.file));
  }
}

// The holder's partial file grows for twice the bound, then the holder ends: the run waited all
// along, showed the wait after about a second while the holder was at work, with the holder's
// bytes as a watched transfer's, and went on once the holder ended: with the holder's file when
// it put one in place, else downloading the file itself.
TEST(HeldLock, AHolderAtWorkIsWaitedForAsLongAsItWorksAndShownAsAWait) {
  struct Case {
    const char* name;
    bool fileInPlace;  // the holder's last step: its partial file moved into place, or removed
  };
  const Case cases[] = {{"the holder gives up", false}, {"the holder gets the file", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Held h;
    FlockHolder holder(h.lock);
    auto logger = std::make_shared<RecordingLogger>();
    std::thread work([&] {
      for (int i = 0; i < 16; ++i) {
        std::ofstream(h.part, std::ios::app) << std::string(100, 'x');
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
      if (c.fileInPlace) {
        writeFile(h.part, bytesOf(20000));
        fs::rename(h.part, h.file);
      } else {
        fs::remove(h.part);
      }
      logger->foundLocally("holder done");
      holder.release();
    });
    ::testing::internal::CaptureStderr();
    auto outcome = h.fetch(makeCache(h.root.path, logger));
    work.join();
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(outcome) << "still waiting after 60 s";
    ASSERT_TRUE(outcome->isRight()) << errorOf(*outcome);
    EXPECT_EQ(readFile(h.file), bytesOf(20000));
    EXPECT_EQ(countMethod(h.server, "/a.jar", "GET"), c.fileInPlace ? 0 : 1);
    EXPECT_EQ(err, "Waiting for the lock " + h.lock.string() + ", which another process holds\n");
    auto events = logger->events();
    auto at = [&](const std::string& e) { return std::find(events.begin(), events.end(), e); };
    EXPECT_LT(at("waitingForLock true " + h.url), at("foundLocally holder done"))
        << ::testing::PrintToString(events);
    EXPECT_LT(at("foundLocally holder done"), at("waitingForLock false " + h.url))
        << ::testing::PrintToString(events);
    EXPECT_EQ(logger->count("waitingForLock"), 2) << ::testing::PrintToString(events);
    // The watched bytes were the holder's: the whole file once it was there, never nothing.
    if (c.fileInPlace) {
      EXPECT_EQ(logger->lastProgress(h.url), 20000);
    }
    EXPECT_TRUE(logger->violations().empty()) << ::testing::PrintToString(logger->violations());
  }
}

}  // namespace
}  // namespace quarry::cache::testing
