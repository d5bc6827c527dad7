// The download plan of one artifact: what each cache policy fetches, checks or only looks
// for, the time-to-live stamps, remembered "not found" answers, checksum files and side
// artifacts, and the HEAD probes behind them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "DownloadSupport.h"
#include "resolver/download/Blocking.h"
#include "resolver/download/Downloader.h"
#include "resolver/download/detail/DownloaderImpl.h"

namespace quarry::cache::testing {
namespace {

using internal::Downloader;

// The path is worked out from the URL and the root, without a fetch. The tests derive the stamp,
// the "not found" record and the checksum file from it, so its last two arguments must suit the
// caches that makeCache builds.
paths::File cached(const fs::path& root, const std::string& url) {
  return FileCache::localFile0(url, root, std::nullopt, false);
}

// Moves a file's modification time back by a number of seconds, counted from the time it has now
// and not from the clock. Under the one-hour time-to-live used below, 7200 puts a file written
// just now two hours back, so one hour past its end. The file must exist already: nothing is
// created and no failure is reported.
void age(const fs::path& p, int seconds) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // utimensat takes the access time first and the modification time second.
  struct timespec t[2];
  t[0].tv_sec = 0;
  // With this marker the access time stays as it is, and the seconds set beside it are ignored.
  t[0].tv_nsec = UTIME_OMIT;
  t[1].tv_sec = st.st_mtim.tv_sec - seconds;
  t[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, p.c_str(), t, 0);
}

// Each row runs one policy over a root of its own, with or without an earlier fetch, and compares
// the outcome and the number of GET and HEAD requests. The counts matter as much as the outcome:
// three rows end in "ok" on a cached file, and only the GET count tells a forced download from a
// local hit.
TEST(Plan, EachPolicyFetchesChecksOrOnlyLooks) {
  Httpd server;
  server.put("/a.jar", "a");
  struct Case {
    std::string name;
    CachePolicy policy;
    // Whether a fetch with makeCache's default settings fills the root first.
    bool cachedBefore;
    std::string outcome;  // "ok" or the error's type text
    // Requests of the fetch under test alone, without the one that filled the cache.
    int gets, heads;
  };
  std::vector<Case> cases{
      {"missing: fetched", CachePolicy::FetchMissing, false, "ok", 1, 0},
      {"missing: found locally", CachePolicy::FetchMissing, true, "ok", 0, 0},
      {"force: fetched again", CachePolicy::ForceDownload, true, "ok", 1, 0},
      {"local only: not there", CachePolicy::LocalOnly, false, "not found", 0, 0},
      {"local update: not there", CachePolicy::LocalUpdate, false, "not found", 0, 0},
      {"update: not there", CachePolicy::Update, false, "ok", 1, 0},
      {"update: within the time-to-live", CachePolicy::Update, true, "ok", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    std::string url = server.url("/a.jar");
    if (c.cachedBefore) {
      // A cache and a logger apart from those under test, sharing only the root, so that the
      // events checked below come from the second fetch alone.
      auto warm = makeCache(root.path, std::make_shared<RecordingLogger>());
      ASSERT_TRUE(fetchFile(warm, url).isRight());
    }
    // Drops the requests recorded so far while the server goes on serving the file. Without it the
    // row "missing: found locally" would count the filling GET and see 1 where it expects 0.
    server.reset();
    auto logger = std::make_shared<RecordingLogger>();
    auto cache = makeCache(root.path, logger, {.policies = {c.policy}});
    auto outcome = fetchFile(cache, url);
    EXPECT_EQ(outcome.isRight() ? std::string("ok") : outcome.leftValue()->typeText(), c.outcome)
        << errorOf(outcome);
    EXPECT_EQ(countMethod(server, "/a.jar", "GET"), c.gets);
    EXPECT_EQ(countMethod(server, "/a.jar", "HEAD"), c.heads);
    if (c.cachedBefore && c.policy == CachePolicy::FetchMissing) {
      EXPECT_EQ(logger->count("foundLocally"), 1);
    }
    EXPECT_TRUE(logger->violations().empty());
  }
}

// One cache and one logger go through the whole sequence, so each step starts from the files the
// step before it left, and the steps cannot be reordered. Before each later fetch the server's
// record is reset, while the logger's events add up.
TEST(Plan, UpdatesAskTheServerOnlyOnceTheStampIsOld) {
  Httpd server;
  server.put("/u.jar", "one");
  TempDir root;
  std::string url = server.url("/u.jar");
  paths::File f = cached(root.path, url);
  auto logger = std::make_shared<RecordingLogger>();
  auto cache =
      makeCache(root.path, logger,
                {.policies = {CachePolicy::Update}, .ttl = Duration::of(1, TimeUnit::Hours)});
  ASSERT_TRUE(fetchFile(cache, url).isRight());
  EXPECT_EQ(server.count("/u.jar"), 1);

  // The stamp has run out, the server has nothing newer: one HEAD, the stamp is renewed.
  age(FileCache::ttlFile(f), 7200);
  server.reset();
  ASSERT_TRUE(fetchFile(cache, url).isRight());
  EXPECT_EQ(countMethod(server, "/u.jar", "HEAD"), 1);
  EXPECT_EQ(countMethod(server, "/u.jar", "GET"), 0);
  server.reset();
  // This fetch is what shows the renewal: had the HEAD left the stamp two hours old, the server
  // would be asked again here.
  ASSERT_TRUE(fetchFile(cache, url).isRight());
  EXPECT_EQ(server.count("/u.jar"), 0);

  // A newer copy on the server: HEAD, then GET.
  age(FileCache::ttlFile(f), 7200);
  // An old stamp only makes the run ask. The cached file must also be older than the server's copy
  // for the answer to count as newer, and two files written within the same moment might not
  // differ enough.
  age(f, 7200);
  server.put("/u.jar", "two");
  server.reset();
  auto updated = fetchFile(cache, url);
  ASSERT_TRUE(updated.isRight()) << errorOf(updated);
  EXPECT_EQ(readFile(f), "two");
  EXPECT_EQ(countMethod(server, "/u.jar", "HEAD"), 1);
  EXPECT_EQ(countMethod(server, "/u.jar", "GET"), 1);
  // The two checks are the fetches made after each ageing of the stamp; the one in between asked
  // nothing. The space at the end of the name keeps the "checkingUpdatesResult" events out of the
  // count.
  EXPECT_EQ(logger->count("checkingUpdates "), 2);
  EXPECT_TRUE(logger->violations().empty());

  // Without a time-to-live every run asks.
  auto always =
      makeCache(root.path, logger, {.policies = {CachePolicy::Update}, .ttl = std::nullopt});
  server.reset();
  // The update just above left a fresh stamp, so the HEAD expected here comes from the absent
  // time-to-live and not from an old stamp.
  ASSERT_TRUE(fetchFile(always, url).isRight());
  EXPECT_EQ(countMethod(server, "/u.jar", "HEAD"), 1);
}

// Follows one URL from missing, to remembered as missing, to found, then turns to an artifact that
// is not changing and to a policy that refuses changing ones. The steps build on each other
// through the files left in the one root.
TEST(Plan, ChangingArtifactsRememberNotFoundAndRefuseNoChangingPolicies) {
  Httpd server({.rules = "/gone.jar status=404\n"});
  TempDir root;
  std::string url = server.url("/gone.jar");
  auto changing = util::Artifact::apply(url).withChanging(true);
  paths::File f = cached(root.path, url);

  auto cache =
      makeCache(root.path, std::make_shared<RecordingLogger>(),
                {.policies = {CachePolicy::Update}, .ttl = Duration::of(1, TimeUnit::Hours)});
  EXPECT_EQ(errorOf(fetchFile(cache, changing)), "not found: " + url);
  EXPECT_TRUE(fs::exists(FileCache::errFile(f)));
  server.reset();
  // The error reads the same whether the server or the record gave it, so only the request count
  // below tells the two apart.
  EXPECT_EQ(errorOf(fetchFile(cache, changing)), "not found: " + url);
  EXPECT_EQ(server.count("/gone.jar"), 0);

  // The recorded answer runs out with the time-to-live; then the server is asked again.
  age(FileCache::errFile(f), 7200);
  EXPECT_EQ(errorOf(fetchFile(cache, changing)), "not found: " + url);
  EXPECT_EQ(server.count("/gone.jar"), 1);

  // A success removes the record.
  server.setRules("");
  server.put("/gone.jar", "back");
  // The record must be out of date at this point: one still within the hour would answer "not
  // found" without the server being asked, and the file now served would go unnoticed.
  age(FileCache::errFile(f), 7200);
  ASSERT_TRUE(fetchFile(cache, changing).isRight());
  EXPECT_FALSE(fs::exists(FileCache::errFile(f)));

  // An artifact that is not changing keeps no record.
  server.setRules("/other.jar status=404\n");
  std::string other = server.url("/other.jar");
  EXPECT_TRUE(fetchFile(cache, other).isLeft());
  EXPECT_FALSE(fs::exists(FileCache::errFile(cached(root.path, other))));

  auto strict = makeCache(root.path, std::make_shared<RecordingLogger>(),
                          {.policies = {CachePolicy::NoChanging::FetchMissing}});
  // The file is in the cache since the successful fetch above, and the policy refuses it all the
  // same: the error is about the artifact being marked as changing, not about a missing file.
  EXPECT_EQ(errorOf(fetchFile(strict, changing)), "changing artifact found: " + url);
}

TEST(Plan, ChecksumFilesAndSideArtifacts) {
  Httpd server;
  server.put("/x.jar", "x");
  // This is the SHA-1 of the body "x" served above; change one and the other must follow.
  server.put("/x.jar.sha1", "11f6ad8ec52a2984abaafd7c3b516503785c2072");
  TempDir root;
  std::string url = server.url("/x.jar");
  auto cache = makeCache(root.path, std::make_shared<RecordingLogger>(),
                         {.checksums = {std::string("SHA-1")}});
  auto artifact = util::Artifact::apply(url).withChecksumUrls({{"SHA-1", url + ".sha1"}});
  auto outcome = fetchFile(cache, artifact);
  ASSERT_TRUE(outcome.isRight()) << errorOf(outcome);
  EXPECT_EQ(server.count("/x.jar.sha1"), 1);

  // With the checksum already beside the file, the plan hands back that file and asks nobody.
  paths::File f = cached(root.path, url);
  writeFile(FileCache::auxiliaryFile(f, "SHA-1"), "11f6ad8ec52a2984abaafd7c3b516503785c2072");
  server.reset();
  // The plan is run directly because fetchFile gives a single outcome, while this step needs the
  // list with one result per file. The artifact is built anew without checksum URLs, so the
  // checksum can come only from the file written beside the jar.
  auto results =
      cache.download(util::Artifact::apply(url), CachePolicy::FetchMissing).unsafeRun(cache.ec());
  ASSERT_EQ(results.size(), 2u);
  // The URL is made from the artifact's own, though the artifact names no checksum URL.
  EXPECT_EQ(results[1].url, url + ".sha1");
  EXPECT_EQ(results[1].file, FileCache::auxiliaryFile(f, "SHA-1"));
  EXPECT_FALSE(results[1].errorOpt);
  EXPECT_EQ(server.total(), 0);

  // A "check" side artifact must be in the cache (or remembered as missing) first.
  auto withCheck = util::Artifact::apply(server.url("/y.jar"))
                       .withExtra({{"check", util::Artifact::apply(server.url("/y.pom"))}});
  // Neither y.jar nor y.pom was ever served or fetched, so the pom is neither in the cache nor
  // remembered as missing. The error type differs from "not found", which shows that the side
  // artifact stopped the fetch.
  auto missing = fetchFile(cache, withCheck);
  ASSERT_TRUE(missing.isLeft());
  EXPECT_EQ(missing.leftValue()->typeText(), "missing check for other artifact");
}

// The results of a plan: the artifact's own, then one per checksum type in the cache's order
// (a checksum its answer carried, a checksum file fetched or its error; nothing for a type with
// neither), whether the policy's steps run on one thread or as effects, and when the artifact
// itself is missing.
TEST(Plan, ChecksumResultsFollowTheTypesInOrderUnderEveryKindOfPolicy) {
  // The header goes out with x.jar only. Its value is no real SHA-256, yet the result is expected
  // without an error: the plan hands over the checksum's file and does not compare it with the
  // jar.
  Httpd server({.rules = "/x.jar header=\"X-Checksum-SHA256: 1234\"\n"});
  server.put("/x.jar", "x");
  server.put("/x.jar.sha1", "11f6ad8ec52a2984abaafd7c3b516503785c2072");
  // Names URLs for SHA-1 and MD5 only. SHA-256 can then come from nothing but the answer's header,
  // and SHA-512 from nowhere.
  auto artifactOf = [&](const std::string& path) {
    std::string url = server.url(path);
    return util::Artifact::apply(url).withChecksumUrls(
        {{"SHA-1", url + ".sha1"}, {"MD5", url + ".md5"}});
  };
  for (CachePolicy policy :
       {CachePolicy::FetchMissing, CachePolicy::ForceDownload, CachePolicy::Update}) {
    SCOPED_TRACE(policy.toString());
    // A new root for each policy, so that none finds the files or checksums another one left.
    TempDir root;
    server.reset();
    auto cache = makeCache(root.path, std::make_shared<RecordingLogger>(),
                           {.policies = {policy},
                            .checksums = {std::string("SHA-256"), std::string("SHA-1"),
                                          std::string("MD5"), std::string("SHA-512")}});
    std::string url = server.url("/x.jar");
    auto found = cache.download(artifactOf("/x.jar"), policy).unsafeRun(cache.ec());
    // Four results from four types and the artifact: the jar, SHA-256 from the header, SHA-1
    // fetched, MD5 with its error. SHA-512 has no source and takes no place, so a result's
    // position does not give its type.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].url, url);
    EXPECT_FALSE(found[0].errorOpt);
    EXPECT_EQ(found[1].url, url + ".sha256");
    EXPECT_EQ(found[1].file, FileCache::auxiliaryFile(cached(root.path, url), "SHA-256"));
    EXPECT_FALSE(found[1].errorOpt);
    EXPECT_EQ(found[2].url, url + ".sha1");
    EXPECT_FALSE(found[2].errorOpt);
    EXPECT_EQ(found[3].url, url + ".md5");
    ASSERT_TRUE(found[3].errorOpt);
    EXPECT_EQ((*found[3].errorOpt)->typeText(), "not found");
    // The result carries a ".sha256" URL, but that URL was never requested, since the header had
    // already given the checksum.
    EXPECT_EQ(server.count("/x.jar.sha256"), 0);
    EXPECT_EQ(server.count("/x.jar.sha1"), 1);

    // The artifact itself missing: its checksum files are asked for all the same.
    std::string missing = server.url("/y.jar");
    auto lost = cache.download(artifactOf("/y.jar"), policy).unsafeRun(cache.ec());
    // One fewer than above: no header came for y.jar, so SHA-256 drops out and SHA-1 moves from
    // place 2 to place 1.
    ASSERT_EQ(lost.size(), 3u);
    EXPECT_EQ(lost[0].url, missing);
    EXPECT_TRUE(lost[0].errorOpt);
    EXPECT_EQ(lost[1].url, missing + ".sha1");
    EXPECT_EQ(lost[2].url, missing + ".md5");
    EXPECT_TRUE(lost[1].errorOpt && lost[2].errorOpt);
  }
}

// Calls the length and time probes directly, without a fetch, on a file URL, a host that cannot be
// found and a real server. One logger serves them all, so the counts at the end cover the whole
// test.
TEST(Plan, ProbesOfLengthAndTimeNameWhatTheyCouldNotDo) {
  TempDir dir;
  writeFile(dir / "f.jar", "12345");
  std::string fileUrl = "file:" + (dir / "f.jar").string();
  auto logger = std::make_shared<RecordingLogger>();
  auto length = Downloader::contentLength(fileUrl, std::nullopt, false, false, {}, nullptr, nullptr,
                                          *logger, 20);
  ASSERT_TRUE(length.isLeft());
  EXPECT_EQ(length.leftValue()->message(),
            "download error: Cannot do HEAD request with connection FileURLConnection:" + fileUrl +
                " (" + fileUrl + ")");
  // The refused probe must leave the logger untouched, as no request was begun.
  EXPECT_TRUE(logger->events().empty());

  Httpd server({.rules = "/nolength.jar no-length\n"});
  server.put("/a.jar", "abc");
  server.put("/nolength.jar", "abc");
  auto known = Downloader::contentLength(server.url("/a.jar"), std::nullopt, false, false, {},
                                         nullptr, nullptr, *logger, 20);
  ASSERT_TRUE(known.isRight());
  EXPECT_EQ(known.rightValue(), 3);

  Downloader::Fields f;
  // Only there to fill the plan's fields: the probes below are each given their own URL.
  f.artifact = util::Artifact::apply("x");
  f.location = dir.path;
  Downloader plan(f);
  auto unknown = plan.blocking().urlLastModified("http://no-such-host.invalid/a.jar", std::nullopt,
                                                 *logger, {});
  ASSERT_TRUE(unknown.isLeft());
  const std::string& m = unknown.leftValue()->message();
  // Only the start and the end of the message are compared, which leaves the wording of the failed
  // lookup between them open. The ".invalid" domain is reserved, so the name should not resolve on
  // any network.
  EXPECT_EQ(m.rfind("download error: Caught java.net.UnknownHostException", 0), 0u) << m;
  std::string tail = " while getting last modified time of http://no-such-host.invalid/a.jar";
  EXPECT_EQ(m.substr(m.size() - tail.size()), tail);
  auto local = plan.blocking().urlLastModified(fileUrl, std::nullopt, *logger, {});
  ASSERT_TRUE(local.isLeft());
  EXPECT_EQ(local.leftValue()->message().rfind(
                "download error: Cannot do HEAD request with connection ", 0),
            0u);
  auto remote = plan.blocking().urlLastModified(server.url("/a.jar"), std::nullopt, *logger, {});
  ASSERT_TRUE(remote.isRight());
  EXPECT_TRUE(remote.rightValue().has_value());
  // Three time probes ran with this logger, but just one check and one result were reported.
  EXPECT_EQ(logger->count("checkingUpdates "), 1);
  EXPECT_EQ(logger->count("checkingUpdatesResult "), 1);
}

// Builds a plan by hand and calls its transfer step with a question that answers no, as when the
// file is no longer needed by the time the locks are held.
TEST(Plan, TheTransferAsksAgainUnderItsLocksWhetherItIsStillWanted) {
  Httpd server;
  server.put("/w.jar", "w");
  TempDir root;
  auto logger = std::make_shared<RecordingLogger>();
  Downloader::Fields f;
  std::string url = server.url("/w.jar");
  f.artifact = util::Artifact::apply(url);
  f.location = root.path;
  f.logger = logger;
  f.pool = internal::ThreadUtil::fixedThreadPool(1);
  Downloader plan(f);
  paths::File file = cached(root.path, url);
  auto r = plan.remote(file, url, true, [] { return false; }).run.unsafeRun(f.pool);
  // No longer being wanted counts as success, not as an error, though no request was sent and no
  // file was written.
  EXPECT_TRUE(r.isRight());
  EXPECT_EQ(server.total(), 0);
  EXPECT_FALSE(fs::exists(file));
  // The whole list is compared: the start is still matched by an end, so a logger that opened an
  // entry for the URL gets to close it, and nothing else is reported.
  EXPECT_EQ(logger->events(), (std::vector<std::string>{"downloadingArtifact " + url,
                                                        "downloadedArtifact true " + url}));
}

// The plan a file cache's request makes carries the cache's transfer settings as they are,
// but for the TLS retry count, which is the cache's retry count; both records print the
// settings alike, the cache with its retry count before the buffer size.
TEST(PlanRecord, TheCacheHandsItsTransferSettingsToThePlan) {
  // Keeps what the plan holds, not the plan: its credentials task holds the cache, and the
  // cache this engine.
  struct KeepingEngine : DownloadEngine {
    // Empty until a plan has been made, which the test checks before reading it. Both fields are
    // mutable because the overridden download is const.
    mutable std::optional<TransferSettings> transfer;
    mutable std::string text;
    util::Task<std::vector<internal::DownloadResult>> download(
        const internal::DownloadRequest& r) const override {
      Downloader plan = Downloader::apply(r);
      transfer = plan.fields().transfer;
      text = plan.toString();
      // No transfer is run, so the address the test uses is never contacted; the empty list is not
      // looked at.
      return util::Task<std::vector<internal::DownloadResult>>::point({});
    }
  };
  TempDir root;
  auto engine = std::make_shared<KeepingEngine>();
  FileCache::Fields f;
  f.location = root.path;
  f.cachePolicies = {CachePolicy::FetchMissing};
  f.checksums = {std::nullopt};
  f.logger = CacheLogger::nop();
  f.pool = internal::ThreadUtil::fixedThreadPool(1);
  f.transfer.ttl = Duration::of(2, TimeUnit::Hours);
  f.transfer.localArtifactsShouldBeCached = true;
  f.transfer.followHttpToHttpsRedirections = false;
  f.transfer.followHttpsToHttpRedirections = true;
  f.transfer.maxRedirections = 7;
  // Differs from the retry count of 3 below, so that the test can see which of the two reached the
  // plan.
  f.transfer.sslRetry = 9;
  f.transfer.bufferSize = 4096;
  f.retry = 3;
  FileCache cache = FileCache(f).withDownloadEngine(engine);
  cache.download(util::Artifact::apply("https://repo/a.jar"), CachePolicy::FetchMissing)
      .unsafeRun(cache.ec());
  ASSERT_TRUE(engine->transfer.has_value());
  TransferSettings expected = cache.fields().transfer;
  // The one field that may differ: 9 in the cache's settings becomes 3, its retry count. All the
  // others are expected as the cache holds them.
  expected.sslRetry = 3;
  EXPECT_EQ(*engine->transfer, expected);

  // The part both texts share, in printed order: the time-to-live, local artifacts cached (true),
  // http to https (false), https to http (true), and at most 7 redirections.
  const std::string settings =
      ", Some(" + Duration::of(2, TimeUnit::Hours).toString() + "), true, false, true, Some(7), ";
  const std::string clock = ", List(), " + Clock::systemDefaultZone()->toString() + ", ";
  // The cache prints its own TLS count, 9, and its retry count, 3, just before the buffer size of
  // 4096.
  EXPECT_NE(cache.toString().find(settings + "9, None, None, 3, 4096" + clock), std::string::npos)
      << cache.toString();
  // In the plan's text the 3 stands where the cache prints 9, and no separate retry count comes
  // before 4096.
  EXPECT_NE(engine->text.find(settings + "3, None, None, 4096" + clock + "5, "), std::string::npos)
      << engine->text;
}

}  // namespace
}  // namespace quarry::cache::testing
