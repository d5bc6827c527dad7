/*
 * Runs FileCache against temporary directories: a cache root to inspect, and a source directory
 * that a FakeEngine serves in place of the network. A test puts sources into repo or plants files
 * straight into cacheDir, builds a cache with the fixture's cache() and sends one artifact through
 * run(). It then checks the returned path or error, the files on disk, the engine's fetch count
 * and the logger's records. Caches made within one test share the root, engine, logger and pool,
 * so earlier files and counts carry over to later runs. The record and digest tests further down
 * call FileCache directly, without the fixture.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "FakeEngine.h"
#include "TestSupport.h"
#include "resolver/cache/CacheChecksum.h"
#include "resolver/cache/FileCache.h"
#include "resolver/util/WebPage.h"

namespace quarry::cache {
namespace {

using testing::emptyZip;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Plain text rather than a zip, so tests that store it under a .jar name either supply a checksum
// or pass a list holding just std::nullopt.
const std::string kContent = "hello, artifact";
// SHA-1 of kContent.
std::string sha1Of(const std::string& path) {
  // Hashes whatever file the path names, so callers write kContent there first. The 20 raw digest
  // bytes become the hexadecimal text that a checksum file carries.
  return CacheChecksum::bytesToNumber(FileCache::computeDigest("SHA-1", path, internal::Retry{}));
}

// The callbacks lock m because the cache works on a pool of several threads. Tests read the fields
// without the lock, once unsafeRun has returned.
struct CountingLogger : CacheLogger {
  std::mutex m;
  std::vector<std::string> removed;
  int initChecks = 0;
  void checkInitialized() override {
    std::lock_guard l(m);
    ++initChecks;
  }
  void removedCorruptFile(const std::string& url, std::optional<std::string> reason) override {
    std::lock_guard l(m);
    // An absent reason leaves nothing after the separator, so the URL can still be matched as a
    // prefix.
    removed.push_back(url + " | " + reason.value_or(""));
  }
};

// Records the artifacts the engine is asked for, then defers to the fake.
struct RecordingEngine : DownloadEngine {
  // Must be set before the first download, which dereferences it without a check.
  std::shared_ptr<testing::FakeEngine> inner;
  mutable std::mutex m;
  // Mutable, like its mutex, because download is const in the interface.
  mutable std::vector<util::Artifact> seen;
  util::Task<std::vector<internal::DownloadResult>> download(
      const internal::DownloadRequest& r) const override {
    {
      // The lock ends with this block, before the inner download starts, so recording does not
      // make transfers wait for each other.
      std::lock_guard l(m);
      seen.push_back(r.artifact);
    }
    return inner->download(r);
  }
};

// GoogleTest builds a new fixture for each test, so no cached file, fetch count or log record
// passes from one test to the next.
class FileCacheTest : public ::testing::Test {
 protected:
  TempDir cacheDir, repo;
  // Reads repo.path in its initialiser, so repo has to stay declared above it: members are
  // initialised in declaration order.
  std::shared_ptr<testing::FakeEngine> engine =
      std::make_shared<testing::FakeEngine>(repo.path.string());
  std::shared_ptr<CountingLogger> logger = std::make_shared<CountingLogger>();
  std::shared_ptr<util::FixedThreadPool> pool =
      std::make_shared<util::FixedThreadPool>(4, std::chrono::milliseconds(1000));

  // In the checksum list std::nullopt means that a file without a checksum will do, so the default
  // asks for SHA-1 but can settle for none. Each call returns a new FileCache over the same
  // cacheDir.
  FileCache cache(std::vector<std::optional<std::string>> checksums = {std::string("SHA-1"),
                                                                       std::nullopt},
                  std::vector<CachePolicy> policies = {CachePolicy::FetchMissing},
                  std::int32_t retry = 1) {
    FileCache::Fields f;
    f.location = cacheDir.path;
    f.cachePolicies = std::move(policies);
    f.checksums = std::move(checksums);
    f.logger = logger;
    f.pool = pool;
    f.retry = retry;
    return FileCache(f).withDownloadEngine(engine);
  }
  // Blocks until the effect has finished on the cache's own executor. An ArtifactError comes back
  // on the left, the local path on the right.
  FileCache::FileResult::Value run(const FileCache& c, const util::Artifact& a) {
    return c.file(a).run.unsafeRun(c.ec());
  }
};

TEST_F(FileCacheTest, DefaultChecksumsAcceptAFileWithoutChecksumAndAStrictListDoesNot) {
  // A jar that is a zip: without a checksum, its bytes are what vouches for it.
  const std::string jar = emptyZip(kContent);
  writeFile(repo / "a.jar", jar);
  auto art = util::Artifact::apply("https://repo/a.jar");
  auto ok = run(cache(), art);
  ASSERT_TRUE(ok.isRight()) << ok.leftValue()->message();
  EXPECT_EQ(ok.rightValue(), cacheDir / "https/repo/a.jar");
  EXPECT_EQ(readFile(ok.rightValue()), jar);
  EXPECT_EQ(logger->initChecks, 1);

  // The jar is already in cacheDir from the first run, so this failure is about the checksum and
  // not the download. The artifact names no checksum URL, yet the error gives the one beside the
  // jar.
  auto strict = run(cache({std::string("SHA-1")}), util::Artifact::apply("https://repo/a.jar"));
  ASSERT_TRUE(strict.isLeft());
  EXPECT_EQ(strict.leftValue()->message(),
            "checksum errors: SHA-1: not found: https://repo/a.jar.sha1");
}

TEST_F(FileCacheTest, MatchingChecksumIsVerifiedAndItsDigestKept) {
  writeFile(repo / "a.jar", kContent);
  // computeDigest reads a file, so the content is hashed from a scratch copy outside both the repo
  // and the cache.
  TempDir tmp;
  writeFile(tmp / "x", kContent);
  // Uses the "digest, blanks, file name" form, so passing also shows that the trailing name is
  // ignored.
  writeFile(repo / "a.jar.sha1", sha1Of((tmp / "x").string()) + "  a.jar\n");
  auto art = util::Artifact::apply("https://repo/a.jar")
                 .withChecksumUrls({{"SHA-1", "https://repo/a.jar.sha1"}});
  auto ok = run(cache({std::string("SHA-1")}), art);
  ASSERT_TRUE(ok.isRight()) << ok.leftValue()->message();
  auto computed = cacheDir / "https/repo/.a.jar__sha1.computed";
  ASSERT_TRUE(std::filesystem::exists(computed));
  // The kept digest is the 20 raw bytes of a SHA-1, not its 40 hexadecimal digits.
  EXPECT_EQ(readFile(computed).size(), 20u);
  // The kept digest is trusted: a changed cached file still passes until it is replaced.
  writeFile(cacheDir / "https/repo/a.jar", "tampered");
  EXPECT_TRUE(run(cache({std::string("SHA-1")}), art).isRight());
}

TEST_F(FileCacheTest, WrongChecksumRemovesTheCopyAndTriesOnceMore) {
  writeFile(repo / "a.jar", kContent);
  // Forty hexadecimal digits are a well-formed SHA-1, so this fails as a mismatch and not as a
  // format error.
  writeFile(repo / "a.jar.sha1", std::string(40, '1'));
  auto art = util::Artifact::apply("https://repo/a.jar")
                 .withChecksumUrls({{"SHA-1", "https://repo/a.jar.sha1"}});
  auto r = run(cache({std::string("SHA-1")}, {CachePolicy::FetchMissing}, 1), art);
  ASSERT_TRUE(r.isLeft());
  EXPECT_EQ(r.leftValue()->kind(), ArtifactError::Kind::WrongChecksum);
  auto& wc = static_cast<const ArtifactError::WrongChecksum&>(*r.leftValue());
  EXPECT_EQ(wc.expectedSum(), std::string(40, '1'));
  EXPECT_EQ(engine->fetches.load(), 4);  // the file and its checksum, twice
  // Two mismatches but one removal: the first uses up the single retry, deleting the copy and
  // logging it, while the second is returned to the caller.
  ASSERT_EQ(logger->removed.size(), 1u);
  EXPECT_EQ(logger->removed[0].rfind("https://repo/a.jar | wrong checksum: ", 0), 0u);
}

TEST_F(FileCacheTest, HeaderChecksumIsPreferredAndFormatErrorsAreNotRetried) {
  TempDir tmp;
  writeFile(tmp / "x", kContent);
  std::string good = sha1Of((tmp / "x").string());
  auto dir = cacheDir / "https/repo";
  // Everything is planted in the cache, so FetchMissing has nothing to fetch; the zero fetch count
  // at the end covers both halves of the test.
  writeFile(dir / "a.jar", kContent);
  // The two stored sums disagree: this one is wrong and .a.jar__sha1 is right, so success shows
  // which of them was used.
  writeFile(dir / "a.jar.sha1", std::string(40, '2'));
  writeFile(dir / ".a.jar__sha1", good);
  auto art = util::Artifact::apply("https://repo/a.jar")
                 .withChecksumUrls({{"SHA-1", "https://repo/a.jar.sha1"}});
  EXPECT_TRUE(run(cache({std::string("SHA-1")}), art).isRight());

  std::filesystem::remove(dir / ".a.jar__sha1");
  writeFile(dir / "b.jar", kContent);
  writeFile(dir / "b.jar.sha1", "not a checksum");
  auto b = util::Artifact::apply("https://repo/b.jar")
               .withChecksumUrls({{"SHA-1", "https://repo/b.jar.sha1"}});
  // Three retries are on offer, yet the unreadable sum ends the run without a fetch, and the error
  // names the cached checksum file instead of its URL.
  auto r = run(cache({std::string("SHA-1")}, {CachePolicy::FetchMissing}, 3), b);
  ASSERT_TRUE(r.isLeft());
  EXPECT_EQ(r.leftValue()->message(), "checksum format error: " + (dir / "b.jar.sha1").string());
  EXPECT_EQ(engine->fetches.load(), 0);
}

// A file: URL maps to the path itself, so the clean-up that follows a bad sum in the cache would
// here delete the user's own file.
TEST_F(FileCacheTest, ALocalFileUsedInPlaceIsNeverDeleted) {
  struct Case {
    std::string checksum;
    ArtifactError::Kind kind;
  };
  // Covers both ways a sum can fail: well-formed but different, and not a checksum at all.
  for (const auto& c : {Case{std::string(40, '3'), ArtifactError::Kind::WrongChecksum},
                        Case{"<html>x</html>", ArtifactError::Kind::ChecksumFormatError}}) {
    SCOPED_TRACE(c.checksum);
    TempDir local;
    writeFile(local / "l.jar", kContent);
    writeFile(local / "l.jar.sha1", c.checksum);
    std::string url = "file://" + (local / "l.jar").string();
    auto art = util::Artifact::apply(url).withChecksumUrls({{"SHA-1", url + ".sha1"}});
    auto r = run(cache({std::string("SHA-1")}, {CachePolicy::FetchMissing}, 2), art);
    ASSERT_TRUE(r.isLeft());
    EXPECT_EQ(r.leftValue()->kind(), c.kind);
    EXPECT_TRUE(std::filesystem::exists(local / "l.jar"));
    EXPECT_TRUE(std::filesystem::exists(local / "l.jar.sha1"));
    // The logger is shared by both cases, so this also holds for the case before.
    EXPECT_TRUE(logger->removed.empty());
  }
}

TEST_F(FileCacheTest, PoliciesAreTriedInOrder) {
  writeFile(repo / "a.jar", kContent);
  auto art = util::Artifact::apply("https://repo/a.jar");
  auto offline = run(cache({std::nullopt}, {CachePolicy::LocalOnly}), art);
  ASSERT_TRUE(offline.isLeft());
  // LocalOnly reports the cache path it looked at, not the URL.
  EXPECT_EQ(offline.leftValue()->message(),
            "not found: " + (cacheDir / "https/repo/a.jar").string());
  // LocalOnly misses again, and the run goes on to Update instead of stopping at the first error.
  auto both = run(cache({std::nullopt}, {CachePolicy::LocalOnly, CachePolicy::Update}), art);
  ASSERT_TRUE(both.isRight());
  // The jar is in the cache by now, but this policy still refuses an artifact marked as changing.
  auto changing =
      run(cache({std::nullopt}, {CachePolicy::NoChanging::FetchMissing}), art.withChanging(true));
  ASSERT_TRUE(changing.isLeft());
  EXPECT_EQ(changing.leftValue()->message(), "changing artifact found: https://repo/a.jar");
  // An empty policy list is a caller's mistake and throws, where a failed lookup returns a left
  // value.
  EXPECT_THROW(run(cache({std::nullopt}, {}), art), zarn::base::IllegalArgument);
}

TEST_F(FileCacheTest, MatchingCredentialsAreGivenToArtifactsWithoutAny) {
  writeFile(repo / "a.jar", kContent);
  auto recording = std::make_shared<RecordingEngine>();
  recording->inner = engine;
  auto creds = std::vector<credentials::CredentialsPtr>{
      std::make_shared<credentials::DirectCredentials>(
          credentials::DirectCredentials::apply("other", "x", "y")),
      std::make_shared<credentials::DirectCredentials>(
          credentials::DirectCredentials::apply("repo", "alice", "pw"))};
  // Replaces the engine that cache() installed, so requests pass through the recorder on their way
  // to the fake.
  auto c = cache({std::nullopt}).withCredentials(creds).withDownloadEngine(recording);
  auto r = run(c, util::Artifact::apply("https://repo/a.jar"));
  ASSERT_TRUE(r.isRight());
  // The first credentials are for another host and are passed over. The matching user name becomes
  // part of the directory, with its @ escaped as %40.
  EXPECT_EQ(r.rightValue(), cacheDir / "https/alice%40repo/a.jar");
  ASSERT_EQ(recording->seen.size(), 1u);
  EXPECT_EQ(recording->seen[0].authentication->userOpt, "alice");
  // Printing a cache must not reveal the passwords it holds.
  EXPECT_EQ(c.toString().find("pw"), std::string::npos);
}

TEST_F(FileCacheTest, TextFetchesAndListings) {
  TempDir local;
  // The names test ordering and escaping: "C" sorts before "a/" and "b" because upper case comes
  // first in byte order, and the last one holds characters special to HTML.
  for (const char* n : {"b", "C", "x\"<y>"}) writeFile(local / n, "");
  std::filesystem::create_directories(local / "a");
  auto fetch = cache({std::nullopt}).fetchPerPolicy(CachePolicy::FetchMissing);
  auto text = [&](const std::string& url) {
    return fetch(util::Artifact::apply(url)).run.unsafeRun(pool);
  };
  std::string dirUrl = "file://" + local.path.string() + "/";
  // A directory URL followed by .links gives the entries one per line, with a slash after
  // directories; the bare directory URL gives an HTML page.
  auto listing = text(dirUrl + ".links");
  ASSERT_TRUE(listing.isRight()) << listing.leftValue();
  EXPECT_EQ(listing.rightValue(), "C\na/\nb\nx\"<y>");
  auto page = text(dirUrl);
  ASSERT_TRUE(page.isRight());
  EXPECT_EQ(page.rightValue(),
            "<!DOCTYPE html>\n<html>\n<head></head>\n<body>\n<ul>\n"
            "<li><a href=\"C\">C</a></li><li><a href=\"a/\">a/</a></li><li><a href=\"b\">b</a></li>"
            "<li><a href=\"x&quot;&lt;y&gt;\">x&quot;&lt;y&gt;</a></li>\n</ul>\n</body>\n</html>\n "
            "                ");
  // The page parses back to the same entries: names cannot inject links.
  EXPECT_EQ(util::WebPage::listElements(dirUrl, page.rightValue()),
            (std::vector<std::string>{"C", "a/", "b", "x\"<y>"}));

  // A URL ending in a slash is stored as .directory, so this is the page for d/, and its links are
  // read out of the anchors.
  writeFile(repo / "d/.directory", "<a href=\"p/\">p/</a><a href=\"q.jar\">q.jar</a>");
  EXPECT_EQ(text("https://repo/d/.links").rightValue(), "p/\nq.jar");
  // The auxiliary name is a dot, the file name .directory, two underscores and the key, hence the
  // two leading dots. Once present, it is used instead of the page's anchors.
  writeFile(cacheDir / "https/repo/d/..directory__links", "stored\nlist");
  EXPECT_EQ(text("https://repo/d/.links").rightValue(), "stored\nlist");
  // The byte FF is not valid UTF-8 and decodes to U+FFFD, written EF BF BD, rather than failing
  // the fetch.
  writeFile(repo / "t.pom", "\xFFpom");
  EXPECT_EQ(text("https://repo/t.pom").rightValue(), "\xEF\xBF\xBDpom");
  EXPECT_EQ(text("https://repo/missing.pom").leftValue(), "not found: https://repo/missing.pom");
}

TEST(FileCacheRecord, DefaultsCopiesAndEquality) {
  TempDir dir;
  auto a = FileCache::apply(dir.path);
  EXPECT_EQ(a.actualChecksums(), std::vector<std::string>{"SHA-1"});
  EXPECT_EQ(a.fields().transfer.bufferSize, 1'048'576);
  EXPECT_TRUE(a.fields().transfer.followHttpToHttpsRedirections);
  EXPECT_FALSE(a.fields().transfer.followHttpsToHttpRedirections);
  EXPECT_FALSE(a.fields().transfer.localArtifactsShouldBeCached);
  EXPECT_FALSE(a == FileCache::apply(dir.path));  // each has its own logger
  // Both copies keep a's logger, so they compare equal.
  EXPECT_TRUE(a.withCredentials({}) == a.withCredentials({}));
  // Duplicates collapse and std::nullopt names no algorithm, so four entries leave one.
  auto dup =
      a.withChecksums({std::string("SHA-1"), std::nullopt, std::string("SHA-1"), std::nullopt});
  EXPECT_EQ(dup.actualChecksums(), std::vector<std::string>{"SHA-1"});
  EXPECT_EQ(a.toString().rfind("FileCache(" + dir.path.string() + ", List(", 0), 0u);
  EXPECT_TRUE(PlatformCacheCompanion::defaultCache().credentials().empty());
}

TEST(FileCacheDigest, OutsideTheRootNothingIsKept) {
  TempDir root, outside;
  writeFile(outside / "f", "abc");
  EXPECT_EQ(FileCache::persistedDigest(root.path, "SHA-1", outside / "f", internal::Retry{}),
            "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_FALSE(std::filesystem::exists(outside / ".f__sha1.computed"));
  writeFile(root / "g", "abc");
  // An existing digest file is read instead of hashing g, and its zero bytes give the number 0.
  writeFile(root / ".g__sha1.computed", "");
  EXPECT_EQ(FileCache::persistedDigest(root.path, "SHA-1", root / "g", internal::Retry{}), "0");
  EXPECT_THROW(FileCache::computeDigest("NO-SUCH-DIGEST", root / "g", internal::Retry{}),
               NoSuchAlgorithm);
}

TEST(FileCacheDigest, WhereALinkLeadsDecidesInsideOrOutside) {
  TempDir root, outside;
  const std::string abc = "a9993e364706816aba3e25717850c26c9cd0d89d";
  writeFile(outside / "f", "abc");
  std::filesystem::create_directory_symlink(outside.path, root / "out");
  std::filesystem::create_symlink(outside / "f", root / "h");
  // Both paths lie below the root as text, one through a linked directory and one as a link
  // itself. Their targets lie outside, so no digest may be written in either place.
  for (const auto& viaLink : {root / "out" / "f", root / "h"}) {
    EXPECT_EQ(FileCache::persistedDigest(root.path, "SHA-1", viaLink, internal::Retry{}), abc);
    EXPECT_FALSE(std::filesystem::exists(outside / ".f__sha1.computed")) << viaLink;
    EXPECT_FALSE(std::filesystem::exists(root / ".h__sha1.computed")) << viaLink;
  }
  // A link that stays below the root: the digest is kept beside the name asked for.
  writeFile(root / "real" / "g", "abc");
  std::filesystem::create_directory_symlink(root / "real", root / "in");
  EXPECT_EQ(FileCache::persistedDigest(root.path, "SHA-1", root / "in" / "g", internal::Retry{}),
            abc);
  // The digest was written through root/in, which is the same directory as root/real.
  EXPECT_TRUE(std::filesystem::exists(root / "real" / ".g__sha1.computed"));
}

}  // namespace
}  // namespace quarry::cache
