// Faults that must not outlive their run: a checksum that holds no checksum, and the partial
// files of transfers that a full disk ended. The run that meets the fault fails with its error;
// once the fault is gone, the next run succeeds with what the server has.
#include <gtest/gtest.h>

#include "DownloadSupport.h"
#include "support/SmallDisk.h"

namespace quarry::cache::testing {
namespace {

paths::File cached(const fs::path& root, const std::string& url) {
  return FileCache::localFile0(url, root, std::nullopt, false);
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

// A cache on a full disk: every transfer fails naming the cause, and none leaves a partial file
// that could not be resumed, the checksum's first. With room again, the next run gets them.
TEST(Healing, TransfersThatAFullDiskEndedLeaveNoPartialFileBehind) {
  zarn::testing::SmallDisk disk(1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  // Small bodies, and a large one whose server gives no validator.
  Httpd server({.rules = "/big.jar no-etag no-last-modified\n"});
  std::string big = bytesOf(300000, 3);
  server.put("/a.jar", kBody);
  server.put("/a.jar.sha1", kSum);
  server.put("/big.jar", big);
  // Checked where the server has a checksum, as by default.
  FileCache cache = makeCache(disk.path(), std::make_shared<RecordingLogger>(),
                              {.checksums = {std::string("SHA-1"), std::nullopt}});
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
