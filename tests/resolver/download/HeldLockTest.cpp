// A file's lock held by another process (a real `flock` at the shell): a holder that shows no
// work is waited for within the transfer's own time-outs, the user is told which lock the run
// waits for, and the download fails naming it; a holder whose partial file grows is not cut.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "DownloadSupport.h"
#include "resolver/cache/CachePath.h"
#include "support/FlockHolder.h"

namespace quarry::cache::testing {
namespace {

using zarn::testing::FlockHolder;

// With the connect and read time-outs at 1 s, a still holder is given up after 2 s.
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

TEST(HeldLock, AStillHolderIsGivenUpNamingTheLock) {
  Held h;
  FlockHolder holder(h.lock);
  auto logger = std::make_shared<RecordingLogger>();
  ::testing::internal::CaptureStderr();
  auto outcome = h.fetch(makeCache(h.root.path, logger));
  holder.release();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome) << "still waiting after 60 s";
  ASSERT_TRUE(outcome->isLeft());
  EXPECT_NE(errorOf(*outcome).find("Gave up waiting for the lock " + h.lock.string() +
                                   ", which another process holds"),
            std::string::npos)
      << errorOf(*outcome);
  EXPECT_EQ(err, "Waiting for the lock " + h.lock.string() + ", which another process holds\n");
  auto events = logger->events();
  EXPECT_NE(std::find(events.begin(), events.end(), "waitingForLock true " + h.url), events.end());
  EXPECT_TRUE(logger->violations().empty());
  EXPECT_EQ(countMethod(h.server, "/a.jar", "GET"), 0);
  EXPECT_FALSE(fs::exists(h.file));
}

// The holder's partial file grows for twice the bound, then the holder ends: the run waited all
// along, never showed a wait for a lock, and downloads the file itself.
TEST(HeldLock, AHolderAtWorkIsWaitedForAsLongAsItWorks) {
  Held h;
  FlockHolder holder(h.lock);
  std::thread work([&] {
    for (int i = 0; i < 16; ++i) {
      std::ofstream(h.part, std::ios::app) << std::string(100, 'x');
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    fs::remove(h.part);
    holder.release();
  });
  auto logger = std::make_shared<RecordingLogger>();
  ::testing::internal::CaptureStderr();
  auto outcome = h.fetch(makeCache(h.root.path, logger));
  work.join();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome) << "still waiting after 60 s";
  ASSERT_TRUE(outcome->isRight()) << errorOf(*outcome);
  EXPECT_EQ(readFile(h.file), bytesOf(20000));
  EXPECT_EQ(err, "");
  EXPECT_EQ(logger->count("waitingForLock"), 0);
}

}  // namespace
}  // namespace quarry::cache::testing
