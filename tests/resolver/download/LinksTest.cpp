// A cache shared with others (a CI cache, a team's network folder) may hold links that someone
// planted where a transfer writes: at the partial file of an artifact, of a POM or of a
// checksum file, at a validator, a check stamp or a lock. A transfer never writes through one:
// the link is replaced, or the download fails naming it, and the file it points to stays as it
// was. A cache root or a folder in it that is a link is the user's own choice and works.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "DownloadSupport.h"
#include "resolver/cache/CachePath.h"
#include "resolver/download/Blocking.h"
#include "resolver/download/Downloader.h"
#include "resolver/download/HttpConnection.h"

namespace quarry::cache::testing {
namespace {

struct Snapshot {
  std::string content;
  std::int64_t mtimeNs = 0;
  bool operator==(const Snapshot&) const = default;
};
Snapshot snapshot(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return {readFile(p),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool isLink(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }

TEST(PlantedLinks, NoTransferWritesThroughALinkInTheCache) {
  Httpd server;
  const std::string jar = bytesOf(3000, 1), big = bytesOf(300000, 2), pom = "<project/>";
  server.put("/org/x/1.0/x-1.0.jar", jar);
  server.put("/org/x/1.0/x-1.0.jar.sha1", sha1Hex(jar));
  server.put("/org/x/1.0/x-1.0.pom", pom);
  server.put("/org/x/1.0/x-1.0.pom.sha1", sha1Hex(pom));
  server.put("/org/x/1.0/big-1.0.jar", big);
  server.put("/org/x/1.0/big-1.0.jar.sha1", sha1Hex(big));
  const std::string jarUrl = server.url("/org/x/1.0/x-1.0.jar");
  const std::string bigUrl = server.url("/org/x/1.0/big-1.0.jar");
  const std::string pomUrl = server.url("/org/x/1.0/x-1.0.pom");
  std::string etag;
  {
    HttpConnection head(bigUrl);
    head.setRequestMethod("HEAD");
    etag = head.headerField("ETag").value_or("");
    ASSERT_FALSE(etag.empty());
  }

  using Where = std::function<paths::File(const fs::path& root)>;
  auto file = [](const fs::path& root, const std::string& url) {
    return FileCache::localFile0(url, root, std::nullopt, false);
  };
  auto partial = [&](const std::string& url) -> Where {
    return [=](const fs::path& root) { return paths::CachePath::temporaryFile(file(root, url)); };
  };
  struct Case {
    const char* name;
    std::string url;
    Where link;            // where the link is planted
    Where kept = nullptr;  // a regular partial file of 100 bytes with the right validator
    bool mayFail = false;  // else the download succeeds and the link is gone
    bool hard = false;     // a hard link to the file, not a symbolic one
  };
  const Case cases[] = {
      {"partial file of a small jar", jarUrl, partial(jarUrl)},
      {"partial file of a large jar", bigUrl, partial(bigUrl)},
      {"partial file of a POM", pomUrl, partial(pomUrl)},
      {"partial file of a checksum file", jarUrl, partial(jarUrl + ".sha1")},
      // A link with a validator beside it: continuing it would append to what it points to.
      {"partial file with a validator", bigUrl, partial(bigUrl),
       [&](const fs::path& root) { return internal::Blocking::validatorFile(file(root, bigUrl)); }},
      // A second name of a file outside the cache: its bytes are not ours to continue.
      {"partial file that is a hard link, with a validator", bigUrl, partial(bigUrl),
       [&](const fs::path& root) { return internal::Blocking::validatorFile(file(root, bigUrl)); },
       false, true},
      {"lock file", jarUrl,
       [&](const fs::path& root) { return paths::CachePath::lockFile(file(root, jarUrl)); },
       nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root, outside;
    fs::path victim = outside / "precious.txt";
    writeFile(victim, "not yours to write");
    fs::last_write_time(victim, fs::file_time_type::clock::now() - std::chrono::hours(48));
    Snapshot before = snapshot(victim);
    fs::path planted = c.link(root.path);
    fs::create_directories(planted.parent_path());
    if (c.hard)
      fs::create_hard_link(victim, planted);
    else
      fs::create_symlink(victim, planted);
    if (c.kept) writeFile(c.kept(root.path), etag);

    FileCache cache = makeCache(root.path, std::make_shared<RecordingLogger>(),
                                {.checksums = {std::string("SHA-1")}});
    auto outcome = fetchFile(
        cache, util::Artifact::apply(c.url).withChecksumUrls({{"SHA-1", c.url + ".sha1"}}));
    EXPECT_TRUE(snapshot(victim) == before) << readFile(victim);
    if (outcome.isRight()) {
      EXPECT_EQ(readFile(outcome.rightValue()),
                readFile(server.root() / c.url.substr(server.url().size() + 1)));
      EXPECT_FALSE(isLink(planted));
    } else {
      EXPECT_TRUE(c.mayFail) << errorOf(outcome);
      EXPECT_NE(errorOf(outcome).find(planted.string()), std::string::npos) << errorOf(outcome);
    }
    // No bytes of the file a link points to were taken for the start of the body.
    for (const auto& r : server.requests()) EXPECT_FALSE(r.header("Range")) << r.target;
    server.reset();
  }

  // The user's own links keep working: the cache root, and a host folder inside it.
  server.put("/a/1.0/a-1.0.jar", "the jar");
  for (bool hostFolder : {false, true}) {
    SCOPED_TRACE(hostFolder ? "host folder" : "cache root");
    TempDir real, links;
    fs::path root = links / "cache";
    std::string url = server.url("/a/1.0/a-1.0.jar");
    if (hostFolder) {
      root = real.path;
      paths::File f = FileCache::localFile0(url, root, std::nullopt, false);
      fs::path host = f.parent_path().parent_path().parent_path();
      fs::create_directories(host.parent_path());
      fs::create_directories(links / "elsewhere");
      fs::create_symlink(links / "elsewhere", host);
    } else {
      fs::create_symlink(real.path, root);
    }
    FileCache cache = makeCache(root, std::make_shared<RecordingLogger>());
    auto outcome = fetchFile(cache, url);
    ASSERT_TRUE(outcome.isRight()) << errorOf(outcome);
    EXPECT_EQ(readFile(outcome.rightValue()), "the jar");
    EXPECT_EQ(readFile(FileCache::localFile0(url, root, std::nullopt, false)), "the jar");
  }
}

// The files an update check leaves: its stamp, and the record that the server had nothing.
TEST(PlantedLinks, AStampOrARecordOfAMissingFileThatIsALinkIsReplaced) {
  Httpd server({.rules = "/gone.jar status=404\n"});
  server.put("/u.jar", "one");
  struct Case {
    const char* name;
    std::string path;
    bool changing;
    std::function<paths::File(const paths::File&)> planted;
  };
  const Case cases[] = {
      {"check stamp", "/u.jar", false, [](const paths::File& f) { return FileCache::ttlFile(f); }},
      {"record of a missing file", "/gone.jar", true,
       [](const paths::File& f) { return FileCache::errFile(f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root, outside;
    std::string url = server.url(c.path);
    auto artifact = util::Artifact::apply(url).withChanging(c.changing);
    auto cache =
        makeCache(root.path, std::make_shared<RecordingLogger>(),
                  {.policies = {CachePolicy::Update}, .ttl = Duration::of(1, TimeUnit::Hours)});
    paths::File f = FileCache::localFile0(url, root.path, std::nullopt, false);
    fetchFile(cache, artifact);
    // Replaced by a link to a file whose time is long past: the next run asks again.
    fs::path victim = outside / "precious.txt";
    writeFile(victim, "not yours to write");
    fs::last_write_time(victim, fs::file_time_type::clock::now() - std::chrono::hours(48));
    Snapshot before = snapshot(victim);
    fs::path planted = c.planted(f);
    fs::remove(planted);
    fs::create_symlink(victim, planted);
    server.reset();
    fetchFile(cache, artifact);
    EXPECT_GE(server.count(c.path), 1);
    EXPECT_TRUE(snapshot(victim) == before) << readFile(victim);
    EXPECT_FALSE(isLink(planted));
    EXPECT_TRUE(fs::is_regular_file(planted));
  }
}

// A validator is sent to the server: never the content of a file a planted link points to.
TEST(PlantedLinks, AValidatorThatIsALinkIsNeverRead) {
  Httpd server;
  const std::string big = bytesOf(300000, 3);
  server.put("/big.jar", big);
  TempDir root, outside;
  fs::path secret = outside / "secret";
  writeFile(secret, "\"the-secret-value\"");
  std::string url = server.url("/big.jar");
  paths::File f = FileCache::localFile0(url, root.path, std::nullopt, false);
  writeFile(paths::CachePath::temporaryFile(f), big.substr(0, 1000));
  fs::create_symlink(secret, internal::Blocking::validatorFile(f));
  FileCache cache = makeCache(root.path, std::make_shared<RecordingLogger>());
  auto outcome = fetchFile(cache, url);
  ASSERT_TRUE(outcome.isRight()) << errorOf(outcome);
  EXPECT_TRUE(readFile(outcome.rightValue()) == big);
  for (const auto& r : server.requests())
    for (const auto& [k, v] : r.headers) EXPECT_EQ(v.find("the-secret-value"), std::string::npos);
  EXPECT_EQ(readFile(secret), "\"the-secret-value\"");
}

}  // namespace
}  // namespace quarry::cache::testing
