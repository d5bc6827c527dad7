// Transfers through a file cache against the fault server: every fault ends in its error or in
// a correct file, never in a corrupt cached file; interrupted transfers resume only where the
// server vouches for the kept bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>

#include "DownloadSupport.h"
#include "lib/base/SystemProperties.h"
#include "resolver/cache/CacheLocks.h"
#include "resolver/cache/CachePath.h"
#include "resolver/download/Blocking.h"
#include "resolver/download/UriResolve.h"

extern char** environ;

namespace quarry::cache::testing {
namespace {

paths::File cached(const fs::path& root, const std::string& url) {
  return FileCache::localFile0(url, root, std::nullopt, false);
}

std::int64_t mtimeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

TEST(Transfer, StatusesOtherThanSuccessBecomeErrorsAndNeverTheCachedFile) {
  Httpd server({.https = true,
                .rules = "/s/404.jar status=404\n"
                         "/s/403.jar status=403\n"
                         "/s/401.jar auth=alice:secret realm=Team\n"
                         "/s/500.jar status=500\n"
                         "/s/410.jar status=410\n"
                         "/s/400.jar status=400\n"
                         "/s/418.jar status=418\n"
                         "/s/204.jar status=204\n"
                         "/s/300.jar status=300\n"
                         "/s/down.jar on=https redirect={http}/s/ok.jar\n"});
  for (const char* name :
       {"404", "403", "401", "500", "410", "400", "418", "204", "300", "down", "ok"})
    server.put(std::string("/s/") + name + ".jar", "the artifact");
  TempDir root;
  auto logger = std::make_shared<RecordingLogger>();
  FileCache cache =
      makeCache(root.path, logger, {.ssl = TlsSocketFactory::withCaFile(server.caFile().string())});
  auto http = [&](const std::string& code) { return server.url("/s/" + code + ".jar"); };
  auto caught = [](const std::string& url, int code) {
    return "download error: Caught java.io.IOException (Server returned HTTP response code: " +
           std::to_string(code) + " for URL: " + url + ") while downloading " + url;
  };
  std::string down = server.httpsUrl("/s/down.jar");
  struct Case {
    std::string url, message;
    int requests;
  };
  std::vector<Case> cases{
      {http("404"), "not found: " + http("404"), 1},
      {http("403"), "forbidden: " + http("403"), 1},
      {http("401"), "unauthorized: " + http("401") + " (Team)", 2},
      // The plan's retry count is the cache defaults' (5).
      {http("500"), "retryable server error: " + http("500") + " (HTTP 500)", 5},
      {http("410"), "not found: " + http("410"), 1},
      {http("400"), caught(http("400"), 400), 1},
      {http("418"), caught(http("418"), 418), 1},
      {http("204"), caught(http("204"), 204), 1},
      {http("300"), caught(http("300"), 300), 1},
      // A redirection from https to http is not followed: its page is no artifact.
      {down, caught(down, 302), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto outcome = fetchFile(cache, c.url);
    ASSERT_TRUE(outcome.isLeft());
    EXPECT_EQ(outcome.leftValue()->message(), c.message);
    paths::File f = cached(root.path, c.url);
    EXPECT_FALSE(fs::exists(f));
    EXPECT_FALSE(fs::exists(FileCache::errFile(f)));
    EXPECT_EQ(server.count(internal::UriReference::parse(c.url).path), c.requests);
  }
  EXPECT_TRUE(logger->violations().empty());
}

TEST(Transfer, ServerErrorsAreTriedAgainUpToTheRetryCount) {
  Httpd server({.rules = "/flaky.jar status=503 times=2\n/down.jar status=503\n"});
  server.put("/flaky.jar", "after two 503");
  server.put("/down.jar", "never");
  TempDir root;
  FileCache cache = makeCache(root.path, std::make_shared<RecordingLogger>());
  auto ok = fetchFile(cache, server.url("/flaky.jar"));
  ASSERT_TRUE(ok.isRight()) << errorOf(ok);
  EXPECT_EQ(readFile(ok.rightValue()), "after two 503");
  EXPECT_EQ(server.count("/flaky.jar"), 3);
  auto failed = fetchFile(cache, server.url("/down.jar"));
  EXPECT_EQ(errorOf(failed), "retryable server error: " + server.url("/down.jar") + " (HTTP 503)");
  EXPECT_EQ(server.count("/down.jar"), 5);
}

TEST(Transfer, ABodyCutShortIsAWrongLengthAndResumesAgainstItsValidator) {
  std::string body = bytesOf(200000);
  Httpd server({.rules = "/t.jar truncate=70000 times=1\n"});
  server.put("/t.jar", body);
  TempDir root;
  auto logger = std::make_shared<RecordingLogger>();
  FileCache cache = makeCache(root.path, logger);
  std::string url = server.url("/t.jar");
  paths::File f = cached(root.path, url);
  auto first = fetchFile(cache, url);
  EXPECT_EQ(errorOf(first),
            "wrong length: " + fs::absolute(f).string() + " (expected 200000 B, got 70000 B)");
  EXPECT_FALSE(fs::exists(f));
  paths::File part = paths::CachePath::temporaryFile(f);
  ASSERT_TRUE(fs::exists(part));
  EXPECT_EQ(fs::file_size(part), 70000u);

  auto second = fetchFile(cache, url);
  ASSERT_TRUE(second.isRight()) << errorOf(second);
  EXPECT_EQ(readFile(f), body);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(internal::Blocking::validatorFile(f)));
  auto log = server.requests("/t.jar");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[0].header("Range"));
  EXPECT_EQ(log[1].header("Range"), "bytes=70000-");
  EXPECT_TRUE(log[1].header("If-Range"));
  EXPECT_EQ(log[1].status, 206);
  EXPECT_EQ(logger->lastProgress(url), 200000);
  EXPECT_TRUE(logger->violations().empty());
}

TEST(Transfer, KeptBytesAreNeverJoinedToAnotherVersionOrAnEncodedBody) {
  struct Case {
    std::string name;
    HttpdOptions options;
    std::string path;
    bool changeBetween;
    bool rangeOnSecond;
  };
  std::vector<Case> cases{
      {"the file changed", {.rules = "/a.jar truncate=70000 times=1\n"}, "/a.jar", true, true},
      {"no validator",
       {.rules = "/a.jar truncate=70000 times=1 no-etag no-last-modified\n"},
       "/a.jar",
       false,
       false},
      {"gzip encoded", {.rules = "/a.jar truncate=70000 times=1 gzip\n"}, "/a.jar", false, false},
      {"ranges ignored",
       {.ranges = false, .rules = "/a.jar truncate=70000 times=1\n"},
       "/a.jar",
       false,
       true},
      // A small body is simply fetched whole again.
      {"small body", {.rules = "/a.jar truncate=10000 times=1\n"}, "/a.jar", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Httpd server(c.options);
    std::string body = bytesOf(c.name == "small body" ? 30000 : 200000, 1);
    server.put(c.path, body);
    TempDir root;
    FileCache cache = makeCache(root.path, std::make_shared<RecordingLogger>());
    std::string url = server.url(c.path);
    EXPECT_TRUE(fetchFile(cache, url).isLeft());
    if (c.changeBetween) {
      body = bytesOf(150000, 2);
      server.put(c.path, body);
      // A different size and time: a different validator.
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      server.put(c.path, body);
    }
    auto second = fetchFile(cache, url);
    ASSERT_TRUE(second.isRight()) << errorOf(second);
    EXPECT_EQ(readFile(second.rightValue()), body);
    auto log = server.requests(c.path);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].header("Range").has_value(), c.rangeOnSecond);
    EXPECT_EQ(log[1].status, 200);
  }
}

TEST(Transfer, BodiesOfUnknownLengthAndEncodedBodiesArriveWhole) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
  Httpd server(
      {.rules = "/gz/*.txt gzip\n/nl/*.jar no-length\n/cut/*.jar truncate=1200 no-length\n"});
  server.put("/gz/a.txt", text);
  server.put("/nl/a.jar", bytesOf(30000));
  server.put("/cut/a.jar", bytesOf(30000));
  TempDir root;
  FileCache cache = makeCache(root.path, std::make_shared<RecordingLogger>());
  auto gz = fetchFile(cache, server.url("/gz/a.txt"));
  ASSERT_TRUE(gz.isRight()) << errorOf(gz);
  EXPECT_EQ(readFile(gz.rightValue()), text);
  auto nl = fetchFile(cache, server.url("/nl/a.jar"));
  ASSERT_TRUE(nl.isRight()) << errorOf(nl);
  EXPECT_EQ(readFile(nl.rightValue()), bytesOf(30000));
  // By design: without a length, the end of the connection is the end of the body;
  // the checksum of the file cache is what tells such a file apart.
  auto cut = fetchFile(cache, server.url("/cut/a.jar"));
  ASSERT_TRUE(cut.isRight()) << errorOf(cut);
  EXPECT_EQ(readFile(cut.rightValue()), bytesOf(30000).substr(0, 1200));
}

TEST(Transfer, HeaderChecksumsTimesAndStampsAreKeptBesideTheFile) {
  Httpd server(
      {.rules = "/c.jar header=\"X-Checksum-SHA1: 2aae6c35c94fcfb415dbe95f408b9ce91ee846ed\"\n"});
  server.put("/c.jar", "checked bytes");
  TempDir root;
  std::string url = server.url("/c.jar");
  paths::File f = cached(root.path, url);
  writeFile(FileCache::auxiliaryFile(f, "MD5"), "stale");
  FileCache cache = makeCache(root.path, std::make_shared<RecordingLogger>(),
                              {.policies = {CachePolicy::ForceDownload}});
  auto outcome = fetchFile(cache, url);
  ASSERT_TRUE(outcome.isRight()) << errorOf(outcome);
  EXPECT_EQ(readFile(FileCache::auxiliaryFile(f, "SHA1")),
            "2aae6c35c94fcfb415dbe95f408b9ce91ee846ed");
  EXPECT_FALSE(fs::exists(FileCache::auxiliaryFile(f, "MD5")));
  EXPECT_EQ(mtimeOf(f) / 1000, mtimeOf(server.root() / "c.jar") / 1000);
  EXPECT_TRUE(fs::exists(FileCache::ttlFile(f)));
}

// A download put in place clears the auxiliary files of its file: those an earlier run left in
// a folder this process never saw, and those this process wrote itself into a folder it made;
// a neighbour's stay, unless its name makes them begin as the file's do.
TEST(Transfer, ADownloadClearsTheAuxiliaryFilesOfItsFileAndOfNoNeighbour) {
  struct Neighbour {
    std::string name;
    bool goesWithTheFile;
  };
  const std::vector<Neighbour> neighbours = {
      {"a.jar.sha1", false}, {"a.jar.md5", false}, {"b.jar", false},   {"a-sources.jar", false},
      {"xa.jar", false},     {"a.ja", false},      {"a.jar__x", true},
  };
  const std::vector<std::string> stale = {"sha1", "sha1.computed", "links", "sha1.computed7.tmp"};
  Httpd server({.rules = "/late/a.jar header=\"X-Checksum-SHA1: 1234\" times=1\n"});
  for (const char* dir : {"early", "late"}) {
    server.put(std::string("/") + dir + "/a.jar", "the artifact");
    server.put(std::string("/") + dir + "/b.jar", "its neighbour");
  }
  TempDir root;
  auto sideOf = [](const paths::File& f, const std::string& key) {
    return f.parent_path() / ("." + f.filename().string() + "__" + key);
  };
  auto neighboursLeft = [&](const paths::File& f) {
    for (const auto& n : neighbours) {
      SCOPED_TRACE(n.name);
      EXPECT_EQ(fs::exists(sideOf(f.parent_path() / n.name, "sha1")), !n.goesWithTheFile);
    }
  };
  FileCache cache = makeCache(root.path, std::make_shared<RecordingLogger>());

  // A folder an earlier run left: stale files of a.jar beside its neighbours'.
  {
    SCOPED_TRACE("a folder this process never saw");
    paths::File f = cached(root.path, server.url("/early/a.jar"));
    for (const auto& key : stale) writeFile(sideOf(f, key), "stale");
    for (const auto& n : neighbours) writeFile(sideOf(f.parent_path() / n.name, "sha1"), "theirs");
    auto outcome = fetchFile(cache, server.url("/early/a.jar"));
    ASSERT_TRUE(outcome.isRight()) << errorOf(outcome);
    for (const auto& key : stale) EXPECT_FALSE(fs::exists(sideOf(f, key))) << key;
    neighboursLeft(f);
  }
  // A folder this process made: the checksum a.jar's answer carried goes with a later copy.
  {
    SCOPED_TRACE("a folder this process made");
    paths::File f = cached(root.path, server.url("/late/a.jar"));
    ASSERT_TRUE(fetchFile(cache, server.url("/late/b.jar")).isRight());
    ASSERT_TRUE(fetchFile(cache, server.url("/late/a.jar")).isRight());
    EXPECT_EQ(readFile(FileCache::auxiliaryFile(f, "SHA1")), "1234");
    for (const auto& n : neighbours) writeFile(sideOf(f.parent_path() / n.name, "sha1"), "theirs");
    fs::remove(f);  // as someone might while the process runs
    auto outcome = fetchFile(cache, server.url("/late/a.jar"));
    ASSERT_TRUE(outcome.isRight()) << errorOf(outcome);
    EXPECT_EQ(readFile(f), "the artifact");
    EXPECT_FALSE(fs::exists(FileCache::auxiliaryFile(f, "SHA1")));
    neighboursLeft(f);
  }
}

TEST(Transfer, AStalledServerEndsInADownloadErrorWithNothingInPlace) {
  ShortTimeouts timeouts;
  Httpd server({.rules = "/stall.jar stall=3600 after=1000\n"});
  server.put("/stall.jar", bytesOf(5000));
  TempDir root;
  FileCache cache = makeCache(root.path, std::make_shared<RecordingLogger>());
  std::string url = server.url("/stall.jar");
  auto outcome = fetchFile(cache, url);
  ASSERT_TRUE(outcome.isLeft());
  EXPECT_EQ(outcome.leftValue()->message().rfind(
                "download error: Caught java.net.SocketTimeoutException (", 0),
            0u)
      << outcome.leftValue()->message();
  EXPECT_FALSE(fs::exists(cached(root.path, url)));
}

// One byte every half second of a body announced at 100 MB keeps sending, so only a floor on
// the rate ends it; once the server is good again the next run gets the file.
TEST(Transfer, ATrickleEndsInATimeOutAndALaterRunGetsTheFile) {
  ShortTimeouts timeouts;
  Httpd server({.rules = "/t.jar rate=2\n"});
  fs::resize_file(server.put("/t.jar", ""), 100000000);
  TempDir root;
  FileCache cache = makeCache(root.path, std::make_shared<RecordingLogger>());
  std::string url = server.url("/t.jar");
  auto pending = std::async(std::launch::async, [&] { return fetchFile(cache, url); });
  // A watchdog, not a measure: a transfer that never ends is cut by killing the server.
  if (pending.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    server.kill();
    pending.wait();
    FAIL() << "the trickle did not end";
  }
  auto first = pending.get();
  EXPECT_EQ(errorOf(first),
            "download error: Caught java.net.SocketTimeoutException (Read timed "
            "out) while downloading " +
                url);
  EXPECT_FALSE(fs::exists(cached(root.path, url)));

  server.setRules("");
  std::string body = bytesOf(300000, 5);
  server.put("/t.jar", body);
  auto second = fetchFile(cache, url);
  ASSERT_TRUE(second.isRight()) << errorOf(second);
  EXPECT_EQ(readFile(second.rightValue()), body);
}

// A slow but steady server, here ten times the floor, is never cut, even with a short bound.
TEST(Transfer, ASlowButSteadyBodyArrivesWhole) {
  PropGuard read{"quarry.http.read-timeout", std::string("2s")};
  Httpd server({.rules = "/slow.jar rate=10240\n"});
  std::string body = bytesOf(24000, 9);
  server.put("/slow.jar", body);
  TempDir root;
  FileCache cache = makeCache(root.path, std::make_shared<RecordingLogger>());
  auto outcome = fetchFile(cache, server.url("/slow.jar"));
  ASSERT_TRUE(outcome.isRight()) << errorOf(outcome);
  EXPECT_EQ(readFile(outcome.rightValue()), body);
}

// A server that thinks for nearly the read time-out before its first byte, then sends well
// above the floor, is never cut; one that then trickles still is. The first byte comes at
// 94 % of the time-out, as in a 1.9 s wait against 2 s, but on a scale that leaves a loaded
// machine 0.6 s before the time-out: before its first byte is seen, the steady body has
// sent less than the floor's worth since the request went out.
TEST(Transfer, ALateFirstByteWithinTheTimeOutIsNoTrickle) {
  PropGuard read{"quarry.http.read-timeout", std::string("10s")};
  Httpd server({.rules = "/late/steady.jar delay=9.4 rate=10240\n"
                         "/late/trickle.jar delay=9.4 rate=2\n"});
  std::string body = bytesOf(24000, 11);
  server.put("/late/steady.jar", body);
  fs::resize_file(server.put("/late/trickle.jar", ""), 100000000);
  TempDir root;
  FileCache cache = makeCache(root.path, std::make_shared<RecordingLogger>());
  auto steady = fetchFile(cache, server.url("/late/steady.jar"));
  ASSERT_TRUE(steady.isRight()) << errorOf(steady);
  EXPECT_EQ(readFile(steady.rightValue()), body);
  EXPECT_EQ(server.count("/late/steady.jar"), 1);

  std::string url = server.url("/late/trickle.jar");
  auto pending = std::async(std::launch::async, [&] { return fetchFile(cache, url); });
  // A watchdog, not a measure: a transfer that never ends is cut by killing the server.
  if (pending.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    server.kill();
    pending.wait();
    FAIL() << "the trickle did not end";
  }
  EXPECT_EQ(errorOf(pending.get()),
            "download error: Caught java.net.SocketTimeoutException (Read timed out) while "
            "downloading " +
                url);
}

// libcurl refuses a head line over 100 KiB. That is a failed download of that file, named by
// its URL, like any other; not a shortage of memory that ends everything.
TEST(Transfer, AHeadLineOverTheLibrarysLimitIsAFailedDownloadOfThatFile) {
  Httpd server({.rules = "/long/*.jar long-header=200000\n"});
  server.put("/long/a.jar", "the artifact");
  server.put("/fine.jar", "fine");
  TempDir root;
  auto logger = std::make_shared<RecordingLogger>();
  FileCache cache = makeCache(root.path, logger);
  std::string url = server.url("/long/a.jar");
  auto outcome = fetchFile(cache, url);
  ASSERT_TRUE(outcome.isLeft());
  const std::string message = outcome.leftValue()->message();
  EXPECT_EQ(message.rfind("download error: Caught java.net.ProtocolException (", 0), 0u) << message;
  EXPECT_NE(message.find("header"), std::string::npos) << message;
  const std::string tail = ") while downloading " + url;
  EXPECT_TRUE(message.size() > tail.size() &&
              message.compare(message.size() - tail.size(), tail.size(), tail) == 0)
      << message;
  // Not retried: the same server gives the same head.
  EXPECT_EQ(server.count("/long/a.jar"), 1);
  EXPECT_FALSE(fs::exists(cached(root.path, url)));
  EXPECT_FALSE(fs::exists(paths::CachePath::temporaryFile(cached(root.path, url))));
  EXPECT_TRUE(logger->violations().empty());
  auto fine = fetchFile(cache, server.url("/fine.jar"));
  ASSERT_TRUE(fine.isRight()) << errorOf(fine);
  EXPECT_EQ(readFile(fine.rightValue()), "fine");
}

TEST(Transfer, AServerKilledMidTransferThenRestartedLetsTheNextAttemptComplete) {
  std::string body = bytesOf(400000, 3);
  Httpd server({.rules = "/k.jar stall=3600 after=150000\n"});
  server.put("/k.jar", body);
  TempDir root;
  FileCache cache = makeCache(root.path, std::make_shared<RecordingLogger>());
  std::string url = server.url("/k.jar");
  std::optional<FileOutcome> first;
  std::thread t([&] { first.emplace(fetchFile(cache, url)); });
  ASSERT_TRUE(server.waitFor("/k.jar", 1));
  // The stall holds the transfer after the first bytes; give them time to reach the file.
  paths::File part = paths::CachePath::temporaryFile(cached(root.path, url));
  for (int i = 0; i < 500 && !(fs::exists(part) && fs::file_size(part) >= 150000); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  server.kill();
  t.join();
  ASSERT_TRUE(first && first->isLeft());
  EXPECT_FALSE(fs::exists(cached(root.path, url)));
  server.restart();
  server.setRules("");
  auto second = fetchFile(cache, url);
  ASSERT_TRUE(second.isRight()) << errorOf(second);
  EXPECT_EQ(readFile(second.rightValue()), body);
  auto log = server.requests("/k.jar");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("Range"), "bytes=150000-");
}

// A process killed with SIGKILL in the middle of a large transfer leaves its partial file and
// its validator; the next process continues with a range and ends with the whole file.
TEST(Transfer, AProcessKilledMidTransferIsContinuedByTheNextOne) {
  const std::size_t half = 20u << 20;
  std::string body = bytesOf(40u << 20, 4);
  Httpd server({.rules = "/big0.jar stall=3600 after=" + std::to_string(half) + "\n"});
  server.put("/big0.jar", body);
  TempDir root;
  std::string url = server.url("/big0.jar");
  paths::File f = cached(root.path, url);
  paths::File part = paths::CachePath::temporaryFile(f);
  auto start = [&] {
    std::vector<std::string> args{DOWNLOAD_WORKER, root.path.string(), server.url("/big"), "1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, DOWNLOAD_WORKER, nullptr, nullptr, argv.data(), environ), 0);
    return pid;
  };
  auto statusOf = [](pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return status;
  };

  pid_t victim = start();
  ASSERT_TRUE(server.waitFor("/big0.jar", 1));
  // The stall holds the transfer after its first half: wait for it to reach the file.
  for (int i = 0; i < 3000 && !(fs::exists(part) && fs::file_size(part) >= half); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(part) && fs::file_size(part) >= half);
  ::kill(victim, SIGKILL);
  int killed = statusOf(victim);
  EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << "status " << killed;
  EXPECT_FALSE(fs::exists(f));
  std::uintmax_t kept = fs::file_size(part);
  EXPECT_TRUE(fs::exists(internal::Blocking::validatorFile(f)));

  server.setRules("");
  int status = statusOf(start());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  auto log = server.requests("/big0.jar");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].header("Range"), "bytes=" + std::to_string(kept) + "-");
  EXPECT_TRUE(log[1].header("If-Range").has_value());
  EXPECT_EQ(log[1].status, 206);
  EXPECT_TRUE(readFile(f) == body) << "the file is not the served one";
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(internal::Blocking::validatorFile(f)));
}

TEST(Transfer, NoPasswordOfAUrlReachesAMessageOrAPath) {
  Httpd server({.rules = "/private/* auth=alice:s3cr3t\n/loop.jar redirect=/loop.jar\n"});
  server.put("/private/a.jar", "x");
  TempDir root;
  auto logger = std::make_shared<RecordingLogger>();
  FileCache cache = makeCache(root.path, logger);
  std::string base = server.url();
  std::string withUser = "http://alice:s3cr3t@" + base.substr(7);
  for (const char* path : {"/private/a.jar", "/loop.jar"}) {
    SCOPED_TRACE(path);
    std::string url = withUser + path;
    auto outcome = fetchFile(cache, url);
    ASSERT_TRUE(outcome.isLeft());
    EXPECT_EQ(outcome.leftValue()->message().find("s3cr3t"), std::string::npos)
        << outcome.leftValue()->message();
    EXPECT_EQ(cached(root.path, url).string().find("s3cr3t"), std::string::npos);
    // The URL's user information is never sent as credentials either.
    for (const auto& r : server.requests(path)) EXPECT_FALSE(r.header("Authorization"));
  }
  // Nor an event of the logger, which a display shows.
  ASSERT_FALSE(logger->events().empty());
  for (const auto& e : logger->events()) EXPECT_EQ(e.find("s3cr3t"), std::string::npos) << e;
}

TEST(Transfer, UnknownProtocolsPointToTheDocumentation) {
  TempDir root;
  FileCache cache = makeCache(root.path, std::make_shared<RecordingLogger>());
  auto outcome = fetchFile(cache, "s3://bucket/a.jar");
  EXPECT_EQ(errorOf(outcome),
            "download error: Caught java.net.MalformedURLException (unknown protocol: s3) while "
            "downloading s3://bucket/a.jar. Visit " +
                internal::Downloader::documentationUrl() +
                " to learn how to handle custom protocols.");
}

TEST(Transfer, ListingsKeepTheirEntriesAndLocalFilesAreCopiedWhenAsked) {
  Httpd server;
  server.put("/repo/org/a/1.0/a-1.0.jar", "a");
  server.put("/repo/org/a/2.0/a-2.0.jar", "b");
  TempDir root;
  FileCache cache = makeCache(root.path, std::make_shared<RecordingLogger>());
  std::string url = server.url("/repo/org/a/");
  auto listing = fetchFile(cache, url);
  ASSERT_TRUE(listing.isRight()) << errorOf(listing);
  EXPECT_EQ(listing.rightValue().filename(), ".directory");
  EXPECT_EQ(readFile(FileCache::auxiliaryFile(listing.rightValue(), "links")), "1.0/\n2.0/");

  TempDir local;
  writeFile(local / "lib.jar", "local bytes");
  FileCache copying = cache.withLocalArtifactsShouldBeCached(true);
  std::string fileUrl = "file:" + (local / "lib.jar").string();
  auto copied = fetchFile(copying, fileUrl);
  ASSERT_TRUE(copied.isRight()) << errorOf(copied);
  EXPECT_NE(copied.rightValue(), local / "lib.jar");
  EXPECT_EQ(readFile(copied.rightValue()), "local bytes");
}

TEST(Transfer, AFileAnotherHolderPutsInPlaceIsComparedWithTheServersLength) {
  Httpd server;
  server.put("/held.jar", "0123456789");
  TempDir root;
  auto logger = std::make_shared<RecordingLogger>();
  FileCache cache = makeCache(root.path, logger);
  std::string url = server.url("/held.jar");
  paths::File f = cached(root.path, url);
  std::mutex m;
  std::condition_variable cv;
  bool holding = false, written = false, seen = false;
  auto await = [&](bool& flag) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return flag; });
  };
  auto raise = [&](bool& flag) {
    {
      std::lock_guard lock(m);
      flag = true;
    }
    cv.notify_all();
  };
  // Another holder of the file's lock (a thread here; a process in real life) has a partial
  // file under way, then puts a file of the wrong length in place and keeps the lock until the
  // watcher has seen it.
  std::thread holder([&] {
    CacheLocks::withLockOr<int>(
        root.path, f,
        [&] {
          writeFile(paths::CachePath::temporaryFile(f), "par");
          raise(holding);
          await(written);
          // In place at once, as a holder's move puts it.
          writeFile(root / "staged", "short");
          fs::rename(root / "staged", f);
          await(seen);
          return 0;
        },
        [] { return std::optional<int>(); });
  });
  await(holding);
  std::optional<FileOutcome> outcome;
  std::thread fetcher([&] { outcome.emplace(fetchFile(cache, url)); });
  // The watcher asks the server for the length while the other holder works.
  ASSERT_TRUE(server.waitFor("/held.jar", 1));
  raise(written);
  fetcher.join();
  raise(seen);
  holder.join();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(errorOf(*outcome),
            "wrong length: " + fs::absolute(f).string() + " (expected 10 B, got 5 B)");
  EXPECT_EQ(countMethod(server, "/held.jar", "GET"), 0);
  EXPECT_EQ(countMethod(server, "/held.jar", "HEAD"), 1);
  EXPECT_GE(logger->count("downloadLength 10 3 watching"), 1);
  EXPECT_EQ(logger->count("downloadLength 10 10 watching"), 1);
  EXPECT_TRUE(logger->violations().empty());
}

// The throw setting is read once per process: the test runs itself again in a process of its
// own that turns it on first.
TEST(Transfer, TheThrowSettingLetsTransferFailuresThrough) {
  if (!std::getenv("ZARN_DOWNLOAD_THROW_CHILD")) {
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=Transfer.TheThrowSettingLetsTransferFailuresThrough";
    std::vector<char*> argv{self.data(), filter.data(), nullptr};
    std::vector<std::string> envs{"ZARN_DOWNLOAD_THROW_CHILD=1"};
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return;
  }
  zarn::base::SystemProperties::set("quarry.cache.throw-exceptions", "TRUE");
  ASSERT_TRUE(internal::Downloader::throwExceptions());
  TempDir root;
  FileCache cache = makeCache(root.path, std::make_shared<RecordingLogger>());
  struct Case {
    std::string url, message;
  };
  for (const auto& c : std::vector<Case>{
           {"http://127.0.0.1:1/a.jar", "download error: Caught java.net.ConnectException ("},
           {"s3://bucket/a.jar",
            "download error: Caught java.net.MalformedURLException (unknown protocol: s3) while "
            "downloading s3://bucket/a.jar"}}) {
    SCOPED_TRACE(c.url);
    try {
      fetchFile(cache, c.url);
      FAIL() << "nothing was thrown";
    } catch (const ArtifactError::DownloadError& e) {
      EXPECT_EQ(e.message().rfind(c.message, 0), 0u) << e.message();
      EXPECT_TRUE(e.cause());
    }
  }
  // Artifact errors of the answer itself stay values.
  Httpd server({.rules = "/missing.jar status=404\n"});
  EXPECT_EQ(errorOf(fetchFile(cache, server.url("/missing.jar"))),
            "not found: " + server.url("/missing.jar"));
}

}  // namespace
}  // namespace quarry::cache::testing
