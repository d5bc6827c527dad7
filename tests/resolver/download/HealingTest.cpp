// Faults that must not outlive their run: a checksum that holds no checksum, a web page where a
// jar or a file its requester reads should be, and the partial files of transfers that a full
// disk ended. The run that meets the fault fails with its error; once the fault is gone, the
// next run succeeds with what the server has. What is the user's own is never removed.
#include <gtest/gtest.h>

#include "DownloadSupport.h"
#include "resolver/cache/ArchiveCache.h"
#include "support/SmallDisk.h"

namespace quarry::cache::testing {
namespace {

paths::File cached(const fs::path& root, const std::string& url) {
  return FileCache::localFile0(url, root, std::nullopt, false);
}

// A cache over root that checks a checksum where the server has one, as by default.
FileCache checkedAsByDefault(const fs::path& root) {
  return makeCache(root, std::make_shared<RecordingLogger>(),
                   {.checksums = {std::string("SHA-1"), std::nullopt}});
}

// SHA-1 of "hello world".
const std::string kBody = "hello world";
const std::string kSum = "2aae6c35c94fcfb415dbe95f408b9ce91ee846ed";

// A checksum file or a checksum header that holds an error page: the run fails with the
// format error, and nothing of it stays to fail the runs after the server is mended.
TEST(Healing, AChecksumThatHoldsNoChecksumIsFetchedAgainByTheNextRun) {
  struct Case {
    std::string name;
    std::string rules;   // the faulty server
    std::string served;  // its ".sha1" file
    bool header;         // the header's checksum file is the one named
  };
  const std::vector<Case> cases{
      {"checksum file", "", "<html>x</html>", false},
      {"checksum header", "/a.jar header=\"X-Checksum-SHA1: <html>x</html>\"\n", kSum, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Httpd server({.rules = c.rules});
    server.put("/a.jar", kBody);
    server.put("/a.jar.sha1", c.served);
    TempDir root;
    FileCache cache = makeCache(root.path, std::make_shared<RecordingLogger>(),
                                {.checksums = {std::string("SHA-1")}});
    std::string url = server.url("/a.jar");
    paths::File file = cached(root.path, url);
    paths::File named =
        c.header ? FileCache::auxiliaryFile(file, "SHA-1") : cached(root.path, url + ".sha1");
    auto artifact = util::Artifact::apply(url).withChecksumUrls({{"SHA-1", url + ".sha1"}});
    auto first = fetchFile(cache, artifact);
    EXPECT_EQ(errorOf(first), "checksum format error: " + named.string());
    EXPECT_FALSE(fs::exists(named));
    EXPECT_FALSE(fs::exists(file));

    server.setRules("");
    server.put("/a.jar.sha1", kSum);
    auto second = fetchFile(cache, artifact);
    ASSERT_TRUE(second.isRight()) << errorOf(second);
    EXPECT_EQ(readFile(second.rightValue()), kBody);
  }
}

// Every path below root whose name marks a transfer that did not finish.
std::vector<std::string> partials(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string n = e.path().filename().string();
    if (n.size() >= 5 && (n.compare(n.size() - 5, 5, ".part") == 0 ||
                          n.find(".part.validator") != std::string::npos))
      out.push_back(fs::relative(e.path(), root).string());
  }
  return out;
}

// A repository without checksum files whose jar answers with a web page (a login page, a
// captive portal, a misconfigured mirror): kept as the jar, it failed every later run, which
// asked the server nothing again. The download fails naming the URL and what came, nothing of
// it stays, and once the server has the real file the next run gets it. What vouches for itself
// is kept as it came: a checksum that matches, a name that is no zip's, a zip behind a script.
TEST(Healing, AWebPageWhereAZipShouldBeIsAFailedDownloadThatIsNotKept) {
  const std::string page = "<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body>" +
                           std::string(3000, ' ') + "</body></html>\n";
  const std::string pageShown =
      std::to_string(page.size()) +
      " bytes beginning \"<!DOCTYPE html>\\n<html><head><title>Sign in</titl...\"";
  const std::string script = "#!/bin/sh\nexec java -jar \"$0\" \"$@\"\n" + emptyZip("run");
  struct Case {
    const char* name;
    std::string path;
    std::string body;
    bool checksum;      // the server has the body's ".sha1" file
    std::string shown;  // what the message says came; empty: the body is kept
  };
  const Case cases[] = {
      {"a page as a jar", "/org/x/1.0/x-1.0.jar", page, false, pageShown},
      {"a page as a zip", "/dist/x-1.0.zip", page, false, pageShown},
      {"an empty body as a jar", "/org/y/1.0/y-1.0.jar", "", false, "0 bytes"},
      {"a page that its checksum vouches for", "/org/z/1.0/z-1.0.jar", page, true, ""},
      {"a page as a POM", "/org/x/1.0/x-1.0.pom", page, false, ""},
      {"a jar behind a launch script", "/org/w/1.0/w-1.0.jar", script, false, ""},
  };
  Httpd server;
  TempDir root;
  FileCache cache = checkedAsByDefault(root.path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.put(c.path, c.body);
    if (c.checksum) server.put(c.path + ".sha1", sha1Hex(c.body));
    std::string url = server.url(c.path);
    auto artifact = util::Artifact::apply(url).withChecksumUrls({{"SHA-1", url + ".sha1"}});
    auto first = fetchFile(cache, artifact);
    if (c.shown.empty()) {
      ASSERT_TRUE(first.isRight()) << errorOf(first);
      EXPECT_TRUE(readFile(first.rightValue()) == c.body);
      continue;
    }
    EXPECT_EQ(errorOf(first), "download error: Not a zip archive from " + url + ": " + c.shown);
    EXPECT_FALSE(fs::exists(cached(root.path, url)));
    EXPECT_EQ(partials(root.path), std::vector<std::string>{});

    const std::string jar = emptyZip(c.path);
    server.put(c.path, jar);
    auto second = fetchFile(cache, artifact);
    ASSERT_TRUE(second.isRight()) << errorOf(second);
    EXPECT_EQ(readFile(second.rightValue()), jar);
    EXPECT_EQ(server.count(c.path), 2);
  }
}

// A reading that takes a file for what it should be when it starts with "<project", and counts
// the files it was asked to judge.
class StartsAsAProject final : public util::ContentCheck {
 public:
  std::string_view what() const noexcept override { return "a project file"; }
  std::optional<std::string> refusal(const std::string& path) const override {
    ++calls;
    if (readFile(path).rfind("<project", 0) == 0) return std::nullopt;
    return "it starts otherwise";
  }
  mutable std::atomic<int> calls{0};
};

// A file whose requester gave its reading (a POM's, an Ivy file's, a JVM index's) that came
// with no checksum vouching for it and that the reading refuses (a login page in its place) is
// a failed download naming the URL, what came and why, and is not kept: the next run fetches it
// again. The reading costs nothing where a checksum vouched for the file, and a file used in
// place is the user's own: it is neither judged nor removed.
TEST(Healing, AFileThatItsRequestersReadingRefusesIsAFailedDownloadThatIsNotKept) {
  const std::string page = "<!DOCTYPE html>\n<html>Sign in</html>\n";
  const std::string real = "<project><modelVersion>4.0.0</modelVersion></project>";
  struct Case {
    const char* name;
    std::string path;
    std::string body;
    bool checksum;  // the server has the body's ".sha1" file
    bool refused;
  };
  const Case cases[] = {
      {"a page", "/org/x/1.0/x-1.0.pom", page, false, true},
      {"the real file", "/org/y/1.0/y-1.0.pom", real, false, false},
      {"a page its checksum vouches for", "/org/z/1.0/z-1.0.pom", page, true, false},
      {"the real file its checksum vouches for", "/org/w/1.0/w-1.0.pom", real, true, false},
  };
  Httpd server;
  TempDir root;
  FileCache cache = checkedAsByDefault(root.path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto check = std::make_shared<StartsAsAProject>();
    server.put(c.path, c.body);
    if (c.checksum) server.put(c.path + ".sha1", sha1Hex(c.body));
    std::string url = server.url(c.path);
    auto artifact = util::Artifact::apply(url)
                        .withChecksumUrls({{"SHA-1", url + ".sha1"}})
                        .withContentCheck(check);
    auto first = fetchFile(cache, artifact);
    EXPECT_EQ(check->calls.load(), c.checksum ? 0 : 1);
    if (!c.refused) {
      ASSERT_TRUE(first.isRight()) << errorOf(first);
      EXPECT_TRUE(readFile(first.rightValue()) == c.body);
      continue;
    }
    EXPECT_EQ(errorOf(first), "download error: Not a project file from " + url + ": " +
                                  std::to_string(page.size()) +
                                  " bytes beginning \"<!DOCTYPE html>\\n<html>Sign in</html>\\n\" "
                                  "(it starts otherwise)");
    EXPECT_FALSE(fs::exists(cached(root.path, url)));

    server.put(c.path, real);
    auto second = fetchFile(cache, artifact);
    ASSERT_TRUE(second.isRight()) << errorOf(second);
    EXPECT_EQ(readFile(second.rightValue()), real);
    EXPECT_EQ(server.count(c.path), 2);
  }

  // A page of the user's own, used in place.
  TempDir own;
  writeFile(own / "x.pom", page);
  auto check = std::make_shared<StartsAsAProject>();
  auto inPlace = fetchFile(
      cache, util::Artifact::apply("file://" + (own / "x.pom").string()).withContentCheck(check));
  ASSERT_TRUE(inPlace.isRight()) << errorOf(inPlace);
  EXPECT_EQ(readFile(own / "x.pom"), page);
  EXPECT_EQ(check->calls.load(), 0);
}

// A JDK archive of the user's own (a JVM id that is a file: URL) that is damaged, or that is of
// no kind an archive can be, fails its extraction: it was deleted as a damaged download would
// be, and the user's file was lost. It stays as it is, and nothing is written beside it.
TEST(Healing, AnArchiveOfTheUsersOwnIsNeverRemoved) {
  TempDir root, archives, own;
  FileCache cache = makeCache(root.path, std::make_shared<RecordingLogger>());
  ArchiveCache arc = ArchiveCache::apply(archives.path).withCache(cache);
  const std::string gzipStart("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8);
  const std::pair<std::string, std::string> files[] = {
      {"jdk.tgz", gzipStart + "not the rest of a gzip stream"},  // fails the integrity check
      {"jdk.tar.xz",
       "\xfd"
       "7zXZ and then nothing of one"},  // fails to unpack
      {"jdk", "no archive at all"},      // of no known kind
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    writeFile(own / name, bytes);
    std::string url = "file://" + (own / name).string();
    // Said naming the file's URL, as an error or thrown as one.
    std::string said;
    try {
      auto r = arc.get(util::Artifact::apply(url)).run.unsafeRun(cache.ec());
      said = r.isLeft() ? r.leftValue()->message() : "no error";
    } catch (const zarn::base::Exception& e) {
      said = e.message();
    }
    EXPECT_NE(said.find("No valid archive from " + url + ": "), std::string::npos) << said;
    EXPECT_EQ(readFile(own / name), bytes);
  }
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(own.path)) beside.push_back(e.path().filename());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"jdk", "jdk.tar.xz", "jdk.tgz"}));
}

// A cache on a full disk: every transfer fails naming the cause, and none leaves a partial file
// that could not be resumed, the checksum's first. With room again, the next run gets them.
TEST(Healing, TransfersThatAFullDiskEndedLeaveNoPartialFileBehind) {
  zarn::testing::SmallDisk disk(1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  // Small bodies, and a large one whose server gives no validator.
  Httpd server({.rules = "/big.jar no-etag no-last-modified\n"});
  // It has no checksum file either: it starts as a zip, as a jar does.
  std::string big = "PK\x03\x04" + bytesOf(300000, 3);
  server.put("/a.jar", kBody);
  server.put("/a.jar.sha1", kSum);
  server.put("/big.jar", big);
  FileCache cache = checkedAsByDefault(disk.path());
  // The folders exist already: only the files find no room.
  fs::create_directories(cached(disk.path(), server.url("/a.jar")).parent_path());
  auto artifact = [&](const std::string& path) {
    std::string url = server.url(path);
    return util::Artifact::apply(url).withChecksumUrls({{"SHA-1", url + ".sha1"}});
  };
  disk.fill();
  for (const char* path : {"/a.jar.sha1", "/a.jar", "/big.jar"}) {
    SCOPED_TRACE(path);
    auto outcome = fetchFile(cache, artifact(path));
    EXPECT_NE(errorOf(outcome).find("No space left on device"), std::string::npos)
        << errorOf(outcome);
  }
  EXPECT_EQ(partials(disk.path()), std::vector<std::string>{});

  disk.release();
  for (const auto& [path, body] : {std::pair{"/a.jar", kBody}, std::pair{"/big.jar", big}}) {
    SCOPED_TRACE(path);
    auto outcome = fetchFile(cache, artifact(path));
    ASSERT_TRUE(outcome.isRight()) << errorOf(outcome);
    EXPECT_TRUE(readFile(outcome.rightValue()) == body);
  }
}

}  // namespace
}  // namespace quarry::cache::testing
