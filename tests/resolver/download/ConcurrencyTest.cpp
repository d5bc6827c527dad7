// One URL wanted by several resolutions, threads and processes at once: it is fetched once,
// announced to the logger once, and every waiter ends up with the intact file.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "DownloadSupport.h"
#include "resolver/cache/CacheLocks.h"
#include "resolver/download/Downloader.h"

extern char** environ;

namespace quarry::cache::testing {
namespace {

using internal::Downloader;

TEST(Concurrency, OneUrlFromTwoResolutionsAtOnceIsFetchedAndAnnouncedOnce) {
  // 400 kB at 400 kB/s: both resolutions ask while the first transfer runs.
  Httpd server({.rules = "/slow/* rate=400000\n"});
  std::string body = bytesOf(400000, 9);
  server.put("/slow/a.jar", body);
  TempDir root;
  auto logger = std::make_shared<RecordingLogger>();
  std::string url = server.url("/slow/a.jar");
  FileCache first = makeCache(root.path, logger);
  FileCache second = makeCache(root.path, logger);
  std::vector<std::optional<FileOutcome>> outcomes(3);
  std::vector<std::thread> threads;
  threads.emplace_back([&] { outcomes[0].emplace(fetchFile(first, url)); });
  ASSERT_TRUE(server.waitFor("/slow/a.jar", 1));
  threads.emplace_back([&] { outcomes[1].emplace(fetchFile(second, url)); });
  // The same artifact twice in one gather of one resolution.
  threads.emplace_back([&] {
    auto both = util::gather(std::vector<util::Task<FileCache::FileResult::Value>>{
                                 first.file(util::Artifact::apply(url)).run,
                                 first.file(util::Artifact::apply(url)).run})
                    .unsafeRun(first.ec());
    outcomes[2].emplace(both[1]);
  });
  for (auto& t : threads) t.join();
  for (const auto& o : outcomes) {
    ASSERT_TRUE(o && o->isRight()) << (o ? errorOf(*o) : "no outcome");
    EXPECT_EQ(readFile(o->rightValue()), body);
  }
  EXPECT_EQ(countMethod(server, "/slow/a.jar", "GET"), 1);
  // A waiter that gets the URL after the transfer announces it too, finds the file in place
  // and ends at once: announcements follow each other, they never overlap.
  EXPECT_GE(logger->count("downloadingArtifact"), 1);
  EXPECT_EQ(logger->count("downloadingArtifact"), logger->count("downloadedArtifact true"));
  EXPECT_EQ(logger->violations(), std::vector<std::string>{});
}

TEST(Concurrency, WaitsForAnotherThreadGrowToOneSecondAtMost) {
  internal::Retry retry{5, Duration::millis(10), 2.0};
  Duration d = retry.initialDelay;
  std::vector<std::int64_t> waits;
  for (int i = 0; i < 12; ++i) {
    waits.push_back(Downloader::lockWait(d).toMillis());
    d = Downloader::nextLockWait(retry, d);
  }
  EXPECT_EQ(waits, (std::vector<std::int64_t>{10, 20, 40, 80, 160, 320, 640, 1000, 1000, 1000, 1000,
                                              1000}));
  // A growth that would overflow any duration stays at the cap.
  internal::Retry steep{5, Duration::millis(10), 1e300};
  Duration s = Downloader::nextLockWait(steep, steep.initialDelay);
  EXPECT_EQ(Downloader::lockWait(s).toMillis(), 1000);
  EXPECT_EQ(Downloader::lockWait(Downloader::nextLockWait(steep, s)).toMillis(), 1000);
}

TEST(Concurrency, AWaiterTakesOverWhenTheHolderEndsWithoutTheFile) {
  // The first transfer ends in a 404 after a while; the waiter then runs its own transfer.
  Httpd server({.rules = "/w.jar status=404 delay=1 times=1\n"});
  server.put("/w.jar", "second time lucky");
  TempDir root;
  FileCache cache = makeCache(root.path, std::make_shared<RecordingLogger>());
  std::string url = server.url("/w.jar");
  std::optional<FileOutcome> a, b;
  std::thread ta([&] { a.emplace(fetchFile(cache, url)); });
  ASSERT_TRUE(server.waitFor("/w.jar", 1));
  std::thread tb([&] { b.emplace(fetchFile(cache, url)); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(errorOf(*a), "not found: " + url);
  ASSERT_TRUE(b->isRight()) << errorOf(*b);
  EXPECT_EQ(readFile(b->rightValue()), "second time lucky");
}

// Eight processes fetch the same hundred files from a slow server into one cache.
TEST(Concurrency, EightProcessesFetchEveryFileOnceIntact) {
  const int files = 100;
  Httpd server({.rules = "/f/* rate=100000\n"});
  std::vector<std::string> bodies;
  for (int i = 0; i < files; ++i) {
    bodies.push_back(bytesOf(20000 + i, static_cast<unsigned>(i)));
    server.put("/f/" + std::to_string(i) + ".jar", bodies.back());
  }
  TempDir root;
  std::vector<pid_t> pids;
  for (int p = 0; p < 8; ++p) {
    std::vector<std::string> args{DOWNLOAD_WORKER, root.path.string(), server.url("/f/"),
                                  std::to_string(files)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, DOWNLOAD_WORKER, nullptr, nullptr, argv.data(), environ), 0);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker status " << status;
  }
  for (int i = 0; i < files; ++i) {
    std::string path = "/f/" + std::to_string(i) + ".jar";
    SCOPED_TRACE(path);
    EXPECT_EQ(countMethod(server, path, "GET"), 1);
    paths::File f = FileCache::localFile0(server.url(path), root.path, std::nullopt, false);
    EXPECT_EQ(readFile(f), bodies[static_cast<std::size_t>(i)]);
    EXPECT_FALSE(fs::exists(paths::CachePath::temporaryFile(f)));
  }
}

}  // namespace
}  // namespace quarry::cache::testing
