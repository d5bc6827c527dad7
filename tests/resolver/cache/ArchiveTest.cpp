#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "FakeEngine.h"
#include "TestSupport.h"
#include "lib/base/ScopeGuard.h"
#include "resolver/cache/ArchiveCache.h"
#include "resolver/cache/LockWait.h"
#include "support/LockHolder.h"
#include "support/SmallDisk.h"

namespace quarry::cache {
namespace {

using testing::buildArchive;
using testing::Entry;
using testing::Filter;
using testing::Format;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;
namespace fs = std::filesystem;

TEST(ArchiveTypes, BySuffixNameAndContentType) {
  struct Case {
    std::string url;
    std::optional<ArchiveType> kind;
  };
  const Case cases[] = {
      {"https://h/jdk.tar", ArchiveType::Tar},    {"https://h/jdk.tar.gz", ArchiveType::Tgz},
      {"https://h/jdk.tgz", ArchiveType::Tgz},    {"https://h/app.apk", ArchiveType::Tgz},
      {"https://h/a.tar.bz2", ArchiveType::Tbz2}, {"https://h/a.tbz2", ArchiveType::Tbz2},
      {"https://h/a.tar.xz", ArchiveType::Txz},   {"https://h/a.txz", ArchiveType::Txz},
      {"https://h/a.tar.zst", ArchiveType::Tzst}, {"https://h/a.tzst", ArchiveType::Tzst},
      {"https://h/lib.jar", ArchiveType::Zip},    {"https://h/a.zip", ArchiveType::Zip},
      {"https://h/pkg.deb", ArchiveType::Ar},     {"https://h/a.ar", ArchiveType::Ar},
      {"https://h/jdk.gz", ArchiveType::Gzip},    {"https://h/a.xz", ArchiveType::Xz},
      {"https://h/JDK.ZIP", std::nullopt},        {"https://h/jdk.zip?x=1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ArchiveType::fromUrl(c.url), c.kind) << c.url;
  for (const char* n : {"tar", "tgz", "tbz2", "txz", "tzst", "zip", "ar", "gz", "xz"})
    EXPECT_EQ(ArchiveType::parse(n)->shortName(), n);
  EXPECT_EQ(ArchiveType::parse("TGZ"), std::nullopt);
  EXPECT_EQ(ArchiveType::parse("tar.gz"), std::nullopt);
  EXPECT_EQ(ArchiveType::parse(""), std::nullopt);
  EXPECT_EQ(ArchiveType::fromMimeType(std::string("application/zip")), std::nullopt);
  EXPECT_EQ(ArchiveType::fromMimeType(std::string("application/x-gzip")), ArchiveType::Gzip);
  EXPECT_EQ(ArchiveType::Gzip.tar(), ArchiveType::Tgz);
  EXPECT_EQ(ArchiveType::Tzst.toString(), "Tzst");
}

class ArchiveCacheTest : public ::testing::Test {
 protected:
  TempDir arcDir, cacheDir, repo;
  std::shared_ptr<testing::FakeEngine> engine =
      std::make_shared<testing::FakeEngine>(repo.path.string());
  std::shared_ptr<util::FixedThreadPool> pool =
      std::make_shared<util::FixedThreadPool>(4, std::chrono::milliseconds(1000));

  ArchiveCache archives(std::uint64_t limit = 16ULL << 30) {
    return archivesAt(arcDir.path, limit);
  }
  // The same with its extracted archives at root (and its downloads at cacheRoot, when given).
  ArchiveCache archivesAt(const fs::path& root, std::uint64_t limit = 16ULL << 30,
                          const fs::path& cacheRoot = {}) {
    FileCache::Fields f;
    f.location = cacheRoot.empty() ? cacheDir.path : cacheRoot;
    f.cachePolicies = {CachePolicy::FetchMissing};
    f.checksums = {std::nullopt};
    f.logger = CacheLogger::nop();
    f.pool = pool;
    f.retry = 1;
    auto un = std::make_shared<UnArchiver::DefaultUnArchiver>(limit);
    return ArchiveCache(root, FileCache(f).withDownloadEngine(engine), un, un);
  }
  ArchiveCache::Result::Value get(const ArchiveCache& a, const std::string& url) {
    return a.get(util::Artifact::apply(url)).run.unsafeRun(pool);
  }
  std::vector<Entry> sample() {
    return {{"dir/", "", AE_IFDIR, 0755, "", "", -1},
            {"dir/a.txt", "alpha", AE_IFREG, 0644, "", "", -1},
            {"bin/run", "#!/bin/sh\n", AE_IFREG, 04755, "", "", -1},
            {"dir/link", "", AE_IFLNK, 0777, "a.txt", "", -1},
            {"dir/hard", "", AE_IFREG, 0644, "", "dir/a.txt", -1},
            // Links that stay inside: one written before its target, one to a link, a chain
            // that climbs back to the top and down again.
            {"legal/b/LICENSE", "", AE_IFLNK, 0777, "../a/LICENSE", "", -1},
            {"legal/a/LICENSE", "license", AE_IFREG, 0644, "", "", -1},
            {"top", "", AE_IFLNK, 0777, "dir/link", "", -1},
            {".h/a/up", "", AE_IFLNK, 0777, "..", "", -1},
            {".h/e1", "", AE_IFLNK, 0777, "a/up/..", "", -1},
            {"jdk", "", AE_IFLNK, 0777, ".h/e1/dir", "", -1}};
  }
  // .h/a/up -> .., .h/e1 -> a/up/.., .h/e2 -> e1/.., ... .h/e14 -> e13/.., then a top entry
  // jdk -> .h/e14/tmp: each link inside when judged alone from its own folder, the chain
  // climbing to the root, and jdk a folder outside.
  static std::vector<Entry> climbingChain() {
    std::vector<Entry> out = {{".h/a/up", "", AE_IFLNK, 0777, ".."},
                              {".h/e1", "", AE_IFLNK, 0777, "a/up/.."}};
    for (int i = 2; i <= 14; ++i)
      out.push_back(
          {".h/e" + std::to_string(i), "", AE_IFLNK, 0777, "e" + std::to_string(i - 1) + "/.."});
    out.push_back({"jdk", "", AE_IFLNK, 0777, ".h/e14/tmp"});
    return out;
  }
  // Every path below root, to check that nothing appeared outside a destination.
  static std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it)
      out.insert(fs::relative(it->path(), root).string());
    return out;
  }
};

TEST_F(ArchiveCacheTest, EveryKindExtractsOnce) {
  struct Case {
    std::string name;
    Format format;
    Filter filter;
  };
  const Case cases[] = {
      {"a.tar", Format::Tar, Filter::None},      {"a.tar.gz", Format::Tar, Filter::Gzip},
      {"a.tar.bz2", Format::Tar, Filter::Bzip2}, {"a.tar.xz", Format::Tar, Filter::Xz},
      {"a.tar.zst", Format::Tar, Filter::Zstd},  {"a.zip", Format::Zip, Filter::None},
  };
  auto arc = archives();
  for (const auto& c : cases) {
    buildArchive(repo / c.name, c.format, c.filter, sample());
    auto r = get(arc, "https://repo/" + c.name);
    ASSERT_TRUE(r.isRight()) << c.name << ": " << r.leftValue()->message();
    fs::path d = r.rightValue();
    EXPECT_EQ(d, arcDir / ("https/repo/" + c.name));
    EXPECT_EQ(readFile(d / "dir/a.txt"), "alpha") << c.name;
    EXPECT_EQ(fs::read_symlink(d / "dir/link"), "a.txt") << c.name;
    EXPECT_EQ(readFile(d / "dir/link"), "alpha");
    EXPECT_EQ(readFile(d / "legal/b/LICENSE"), "license") << c.name;
    EXPECT_EQ(readFile(d / "top"), "alpha") << c.name;
    EXPECT_EQ(readFile(d / "jdk/a.txt"), "alpha") << c.name;
    struct stat st {};
    ASSERT_EQ(::stat((d / "bin/run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << c.name << ": the setuid bit is dropped";
    if (c.format == Format::Tar) {
      EXPECT_EQ(readFile(d / "dir/hard"), "alpha");
    }
    EXPECT_FALSE(fs::exists(arcDir / ("https/repo/." + c.name + ".part")));
    // Found again without extracting: a marker inside stays.
    writeFile(d / "dir/mark", "");
    fs::last_write_time(d, fs::last_write_time(cacheDir / ("https/repo/" + c.name)));
    ASSERT_TRUE(get(arc, "https://repo/" + c.name).isRight());
    EXPECT_TRUE(fs::exists(d / "dir/mark")) << c.name;
  }
}

// Nothing the caches make lets another user write: whoever can replace a file there decides
// what the caches' users run (a jar, a JDK's java). Folders and files are made writable by
// the group only as far as the umask lets it, for a cache a group shares; an archive's own
// modes come through without write for others, and without write for the group unless the
// umask gives it. In a setgid folder (a group's cache) every folder made below it stays setgid.
TEST_F(ArchiveCacheTest, NothingMadeIsWritableByOthersAndGroupWriteFollowsTheUmask) {
  buildArchive(repo / "jdk.tgz", Format::Tar, Filter::Gzip,
               {{"open/", "", AE_IFDIR, 0777},
                {"open/run", "#!/bin/sh\n", AE_IFREG, 0777},
                {"open/data", "d", AE_IFREG, 0666},
                {"private/", "", AE_IFDIR, 0750},
                {"private/key", "k", AE_IFREG, 0640},
                {"implied/below/setuid", "s", AE_IFREG, 04757}});
  testing::buildCompressed(repo / "data.gz", Filter::Gzip, "plain data");
  using Modes = std::map<std::string, mode_t>;  // below the archive's folder
  // Where the umask lets the group write, and where it does not.
  const Modes groupWrites = {{"open", 0775},          {"open/run", 0775},
                             {"open/data", 0664},     {"private", 0750},
                             {"private/key", 0640},   {"implied", 0775},
                             {"implied/below", 0775}, {"implied/below/setuid", 0755}};
  const Modes ownerWrites = {{"open", 0755},          {"open/run", 0755},
                             {"open/data", 0644},     {"private", 0750},
                             {"private/key", 0640},   {"implied", 0755},
                             {"implied/below", 0755}, {"implied/below/setuid", 0755}};
  struct Case {
    mode_t umask;
    bool setgid;  // the archives unpacked in a setgid folder
    const Modes& unpacked;
  };
  const Case cases[] = {
      {000, false, groupWrites},
      {002, false, groupWrites},
      {002, true, groupWrites},
      {022, false, ownerWrites},
  };
  auto modeOf = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode;
  };
  const mode_t old = ::umask(022);
  zarn::base::ScopeGuard back([old] { ::umask(old); });
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "umask " << std::oct << c.umask << (c.setgid ? ", setgid" : ""));
    TempDir roots;
    const fs::path cache = roots / "cache", unpacked = roots / "arc";
    if (c.setgid) {
      ASSERT_EQ(::mkdir(unpacked.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(unpacked.c_str(), 02775), 0);
    }
    ::umask(c.umask);
    auto arc = archivesAt(unpacked, 16ULL << 30, cache);
    auto jdk = get(arc, "https://repo/jdk.tgz");
    auto gz = get(arc, "https://repo/data.gz");
    ::umask(022);
    ASSERT_TRUE(jdk.isRight()) << jdk.leftValue()->message();
    ASSERT_TRUE(gz.isRight()) << gz.leftValue()->message();
    const mode_t folder = 0775 & ~c.umask;
    // The downloads' side: its folders, the archives, their locks, stamps and markers.
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(cache)) {
      const mode_t m = modeOf(e.path());
      if (S_ISDIR(m)) {
        EXPECT_EQ(m & 07777, folder) << e.path();
      }
      if (S_ISREG(m)) ++files;
      EXPECT_EQ(m & S_IWOTH, 0u) << e.path() << " has mode " << std::oct << (m & 07777);
    }
    EXPECT_GE(files, 2);
    EXPECT_EQ(modeOf(cache) & 07777, folder);
    // The unpacked side: the folders on the way, the archive's folder, its entries.
    const fs::path top = jdk.rightValue();
    auto setgidOf = [&](const fs::path& p) {
      return c.setgid && S_ISDIR(modeOf(p)) ? mode_t{S_ISGID} : mode_t{0};
    };
    for (fs::path p = top; p != unpacked; p = p.parent_path())
      EXPECT_EQ(modeOf(p) & 07777, folder | setgidOf(p)) << p;
    EXPECT_EQ(modeOf(unpacked) & 07777, c.setgid ? 02775 : folder);
    for (const auto& [name, mode] : c.unpacked)
      EXPECT_EQ(modeOf(top / name) & 07777, mode | setgidOf(top / name)) << name;
    EXPECT_EQ(modeOf(gz.rightValue()) & 07777, 0664 & ~c.umask);
  }
}

TEST_F(ArchiveCacheTest, SingleFilesArMembersAndNestedArchives) {
  auto arc = archives();
  testing::buildCompressed(repo / "data.gz", Filter::Gzip, "plain data");
  auto gz = get(arc, "https://repo/data.gz");
  ASSERT_TRUE(gz.isRight()) << gz.leftValue()->message();
  EXPECT_EQ(gz.rightValue(), arcDir / "https/repo/data.gz/data");
  EXPECT_EQ(readFile(gz.rightValue()), "plain data");
  testing::buildCompressed(repo / "blob.xz", Filter::Xz, "xz data");
  EXPECT_EQ(readFile(get(arc, "https://repo/blob.xz").rightValue()), "xz data");

  buildArchive(repo / "pkg.deb", Format::Ar, Filter::None,
               {{"debian-binary", "2.0\n"}, {"control", "c"}});
  auto deb = get(arc, "https://repo/pkg.deb");
  ASSERT_TRUE(deb.isRight()) << deb.leftValue()->message();
  EXPECT_EQ(readFile(deb.rightValue() / "debian-binary"), "2.0\n");

  // A tar.gz holding a zip: the zip is unpacked beside itself, and the last segment is a path.
  TempDir inner;
  buildArchive(inner / "inner.zip", Format::Zip, Filter::None, {{"bin/tool", "tool"}});
  buildArchive(repo / "outer.tar.gz", Format::Tar, Filter::Gzip,
               {{"lib/inner.zip", readFile(inner / "inner.zip")}});
  auto nested = get(arc, "https://repo/outer.tar.gz!lib/inner.zip!bin/tool");
  ASSERT_TRUE(nested.isRight()) << nested.leftValue()->message();
  EXPECT_EQ(nested.rightValue(), arcDir / "https/repo/outer.tar.gz/lib/.inner.zip/bin/tool");
  EXPECT_EQ(readFile(nested.rightValue()), "tool");
  EXPECT_EQ(get(arc, "https://repo/outer.tar.gz!").rightValue(),
            arcDir / "https/repo/outer.tar.gz");
  auto exists = arc.getIfExists(util::Artifact::apply("https://repo/outer.tar.gz!lib/inner.zip"))
                    .run.unsafeRun(pool);
  ASSERT_TRUE(exists.isRight());
  EXPECT_EQ(exists.rightValue(), arcDir / "https/repo/outer.tar.gz/lib/.inner.zip");
  auto noKind = arc.getIfExists(util::Artifact::apply("https://repo/outer.tar.gz!sub/dir"))
                    .run.unsafeRun(pool);
  EXPECT_EQ(
      noKind.leftValue()->message(),
      "download error: Cannot get archive format from URL for https://repo/outer.tar.gz!sub/dir");
  EXPECT_THROW(get(arc, "https://repo/outer.tar.gz!../../x"), zarn::base::IllegalArgument);
  EXPECT_THROW(get(arc, "https://repo/outer.tar.gz!/etc"), zarn::base::IllegalArgument);
}

// The writer keeps at most 512 folders open and closes them all to open one more: a hard link
// whose source's folder comes in at that moment still lands in its own folder, in place.
TEST_F(ArchiveCacheTest, AHardLinkWhoseSourceFolderFillsTheOpenFoldersIsWritten) {
  std::vector<Entry> entries = {{"s/a", "shared"}};
  // 512 folders close every one (s among them) to open the last; 510 more and t fill them.
  for (int i = 0; i < 1022; ++i) entries.push_back({"d" + std::to_string(i) + "/f", "f"});
  entries.push_back({"t/f", "f"});
  entries.push_back({"t/l", "", AE_IFREG, 0644, "", "s/a", -1});
  auto arc = archives();
  buildArchive(repo / "many.tar", Format::Tar, Filter::None, entries);
  auto r = get(arc, "https://repo/many.tar");
  ASSERT_TRUE(r.isRight()) << r.leftValue()->message();
  fs::path d = r.rightValue();
  EXPECT_EQ(readFile(d / "t/l"), "shared");
  EXPECT_TRUE(fs::equivalent(d / "t/l", d / "s/a"));
}

TEST_F(ArchiveCacheTest, ContentDecidesWhenTheUrlDoesNot) {
  auto arc = archives();
  buildArchive(repo / "download", Format::Tar, Filter::Gzip, {{"x", "y"}});
  auto r = get(arc, "https://repo/download");
  ASSERT_TRUE(r.isRight()) << r.leftValue()->message();
  EXPECT_EQ(readFile(r.rightValue() / "x"), "y");
  testing::buildCompressed(repo / "blob", Filter::Gzip, "not a tar");
  EXPECT_EQ(readFile(get(arc, "https://repo/blob").rightValue()), "not a tar");
  // What is of no kind an archive can be (a web page, say) names its URL and what came, and is
  // not kept: the next call downloads it again.
  writeFile(repo / "text", "just text");
  auto bad = get(arc, "https://repo/text");
  ASSERT_TRUE(bad.isLeft());
  EXPECT_EQ(bad.leftValue()->message(),
            "download error: No valid archive from https://repo/text: 9 bytes beginning \"just "
            "text\" (Cannot detect archive type of " +
                (cacheDir / "https/repo/text").string() +
                ", or unsupported archive type (MIME type text/plain))");
  EXPECT_FALSE(fs::exists(cacheDir / "https/repo/text"));
  int fetched = engine->fetches.load();
  buildArchive(repo / "text", Format::Tar, Filter::Gzip, {{"x", "z"}});
  auto good = get(arc, "https://repo/text");
  ASSERT_TRUE(good.isRight()) << good.leftValue()->message();
  EXPECT_EQ(readFile(good.rightValue() / "x"), "z");
  EXPECT_EQ(engine->fetches.load(), fetched + 1);
}

TEST_F(ArchiveCacheTest, ACorruptDownloadIsDroppedAndFetchedAgain) {
  auto arc = archives();
  buildArchive(repo / "a.tar.gz", Format::Tar, Filter::Gzip, {{"x", std::string(100000, 'z')}});
  std::string whole = readFile(repo / "a.tar.gz");
  writeFile(cacheDir / "https/repo/a.tar.gz", whole.substr(0, whole.size() / 2));
  auto r = get(arc, "https://repo/a.tar.gz");
  ASSERT_TRUE(r.isRight()) << r.leftValue()->message();
  EXPECT_EQ(engine->fetches.load(), 1);
  EXPECT_EQ(readFile(r.rightValue() / "x").size(), 100000u);
  // The new download is used as it comes; the next call checks it and marks it.
  EXPECT_FALSE(fs::exists(cacheDir / "https/repo/.a.tar.gz__integrity"));
  ASSERT_TRUE(get(arc, "https://repo/a.tar.gz").isRight());
  EXPECT_TRUE(fs::exists(cacheDir / "https/repo/.a.tar.gz__integrity"));
  EXPECT_EQ(
      ArchiveCache::integrityCheck0("https://repo/a.tar.gz", cacheDir / "https/repo/a.tar.gz"),
      true);
  EXPECT_EQ(
      ArchiveCache::integrityCheck0("https://repo/a.tar.bz2", cacheDir / "https/repo/a.tar.gz"),
      std::nullopt);
}

// A download that proves damaged when unpacked leaves the file cache, so that the next call
// downloads it again; a damaged archive nested in a good download leaves nothing.
TEST_F(ArchiveCacheTest, ADamagedDownloadIsDroppedButNotTheArchiveHoldingADamagedOne) {
  auto arc = archives();
  const std::string data(200000, 'd');
  testing::buildCompressed(repo / "blob.xz", Filter::Xz, data);
  const std::string good = readFile(repo / "blob.xz");
  writeFile(repo / "blob.xz", good.substr(0, good.size() / 2));
  EXPECT_THROW(get(arc, "https://repo/blob.xz"), ArchiveDamaged);
  EXPECT_FALSE(fs::exists(cacheDir / "https/repo/blob.xz"));
  writeFile(repo / "blob.xz", good);
  auto r = get(arc, "https://repo/blob.xz");
  ASSERT_TRUE(r.isRight()) << r.leftValue()->message();
  EXPECT_EQ(readFile(r.rightValue()), data);
  EXPECT_EQ(engine->fetches.load(), 2);

  TempDir inner;
  buildArchive(inner / "inner.tar.xz", Format::Tar, Filter::Xz, {{"x", data}});
  const std::string nested = readFile(inner / "inner.tar.xz");
  buildArchive(repo / "outer.tar", Format::Tar, Filter::None,
               {{"lib/inner.tar.xz", nested.substr(0, nested.size() / 2)}});
  EXPECT_THROW(get(arc, "https://repo/outer.tar!lib/inner.tar.xz!x"), ArchiveDamaged);
  EXPECT_TRUE(fs::exists(cacheDir / "https/repo/outer.tar"));
  EXPECT_TRUE(fs::exists(arcDir / "https/repo/outer.tar/lib/inner.tar.xz"));
}

// Hostile archives: each is refused with an artifact error and writes nothing outside its
// destination.
TEST_F(ArchiveCacheTest, AttackCorpusIsRefused) {
  struct Case {
    std::string name;
    Format format;
    std::vector<Entry> entries;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"slip.zip",
       Format::Zip,
       {{"../../escaped", "x"}},
       "Entry is outside of the target directory (../../escaped)"},
      {"slip.tar",
       Format::Tar,
       {{"a/../../escaped", "x"}},
       "Entry is outside of the target directory (a/../../escaped)"},
      {"abs.tar",
       Format::Tar,
       {{"/tmp/zarn-abs-escape", "x"}},
       "Entry is outside of the target directory (/tmp/zarn-abs-escape)"},
      {"symlink.tar",
       Format::Tar,
       {{"lib", "", AE_IFLNK, 0777, "/tmp"}, {"lib/x", "x"}},
       "Entry is outside of the target directory (lib)"},
      {"uplink.tar",
       Format::Tar,
       {{"d/l", "", AE_IFLNK, 0777, "../../.."}},
       "Entry is outside of the target directory (d/l)"},
      {"zipsymlink.zip",
       Format::Zip,
       {{"l", "", AE_IFLNK, 0777, "../outside"}},
       "Entry is outside of the target directory (l)"},
      {"hard.tar",
       Format::Tar,
       {{"h", "", AE_IFREG, 0644, "", "../../etc/passwd"}},
       "Entry is outside of the target directory (h)"},
      {"dev.tar",
       Format::Tar,
       {{"null", "", AE_IFCHR, 0666}},
       "Entry is a device, FIFO or socket (null)"},
      {"fifo.tar",
       Format::Tar,
       {{"pipe", "", AE_IFIFO, 0666}},
       "Entry is a device, FIFO or socket (pipe)"},
      // Links that each climb one level, every one inside when judged from its own folder
      // alone: .h/a/up is .h, .h/e1 the destination, .h/e2 its parent, and so on to the root.
      {"chain.tar", Format::Tar, climbingChain(),
       "Entry is outside of the target directory (.h/e2)"},
      {"chain.zip", Format::Zip, climbingChain(),
       "Entry is outside of the target directory (.h/e2)"},
      // A link that leads out only through a link written after it.
      {"late.tar",
       Format::Tar,
       {{"x", "", AE_IFLNK, 0777, "b/c/.."}, {"b/c", "", AE_IFLNK, 0777, ".."}},
       "Entry is outside of the target directory (x)"},
      {"loop.tar",
       Format::Tar,
       {{"l1", "", AE_IFLNK, 0777, "l2/x"}, {"l2", "", AE_IFLNK, 0777, "l1/x"}},
       "Entry is outside of the target directory (l1)"},
  };
  auto arc = archives();
  for (const auto& c : cases) {
    buildArchive(repo / c.name, c.format, Filter::None, c.entries);
    auto r = get(arc, "https://repo/" + c.name);
    ASSERT_TRUE(r.isLeft()) << c.name;
    EXPECT_EQ(r.leftValue()->message(), "download error: " + c.message) << c.name;
    EXPECT_FALSE(fs::exists(arcDir / ("https/repo/" + c.name))) << c.name;
  }
  EXPECT_FALSE(fs::exists("/tmp/zarn-abs-escape"));
  EXPECT_FALSE(fs::exists(arcDir / "https/escaped"));
  EXPECT_FALSE(fs::exists(arcDir / "https/repo/escaped"));
  // Everything written lies in the scratch directories of the refused archives.
  for (const auto& p : tree(arcDir.path)) {
    bool inScratch = p.rfind("https/repo/.", 0) == 0 || p == "https" || p == "https/repo" ||
                     p.find(".lock") != std::string::npos;
    EXPECT_TRUE(inScratch) << p;
  }
}

TEST_F(ArchiveCacheTest, ABombStopsAtTheSizeLimit) {
  auto arc = archives(64ULL << 20);
  buildArchive(repo / "bomb.tar.gz", Format::Tar, Filter::Gzip, {{"zeros", ""}}, 1ULL << 30);
  EXPECT_LT(fs::file_size(repo / "bomb.tar.gz"), 8u << 20);
  auto r = get(arc, "https://repo/bomb.tar.gz");
  ASSERT_TRUE(r.isLeft());
  EXPECT_EQ(r.leftValue()->message(), "download error: Maximum output size limit reached");
  // The cache keeps nothing of a refused extraction; the extractor alone stops at the limit.
  EXPECT_FALSE(fs::exists(arcDir / "https/repo/.bomb.tar.gz.part"));
  TempDir out;
  EXPECT_THROW(UnArchiver::DefaultUnArchiver(64ULL << 20)
                   .extract(ArchiveType::Tgz, repo / "bomb.tar.gz", out.path, false),
               ArchiveEntryRefused);
  EXPECT_LE(fs::file_size(out / "zeros"), 64u << 20);
  EXPECT_EQ(UnArchiver::DefaultUnArchiver().maxOutputSize(), 16ULL << 30);
}

// An extraction onto a full disk says why it failed and gives the space back at once; with
// room again the next call extracts.
TEST_F(ArchiveCacheTest, AFullDiskNamesItsCauseAndKeepsNothing) {
  zarn::testing::SmallDisk disk(1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  auto arc = archivesAt(disk.path());
  buildArchive(repo / "jdk.tar.gz", Format::Tar, Filter::Gzip,
               {{"bin/java", "#!/bin/sh\n"}, {"lib/modules", ""}}, 4u << 20);
  std::uint64_t room = disk.free();
  try {
    get(arc, "https://repo/jdk.tar.gz");
    FAIL() << "the extraction did not fail";
  } catch (const zarn::base::IoException& e) {
    EXPECT_EQ(e.message(), "Error while expanding " +
                               (cacheDir / "https/repo/jdk.tar.gz").string() +
                               ": java.nio.file.FileSystemException: lib/modules: No space left "
                               "on device");
  }
  EXPECT_FALSE(fs::exists(disk / "https/repo/.jdk.tar.gz.part"));
  EXPECT_FALSE(fs::exists(disk / "https/repo/jdk.tar.gz"));
  EXPECT_EQ(disk.free(), room);
  // The fault is not the archive's: it stays, and is not downloaded again.
  EXPECT_TRUE(fs::exists(cacheDir / "https/repo/jdk.tar.gz"));

  ASSERT_TRUE(disk.resize(16 << 20));
  auto r = get(arc, "https://repo/jdk.tar.gz");
  ASSERT_TRUE(r.isRight()) << r.leftValue()->message();
  EXPECT_EQ(fs::file_size(r.rightValue() / "lib/modules"), 4u << 20);
  EXPECT_EQ(engine->fetches.load(), 1);
}

TEST_F(ArchiveCacheTest, ConcurrentCallersExtractOnceAndAChangedArchiveAgain) {
  auto arc = archives();
  buildArchive(repo / "c.tar.gz", Format::Tar, Filter::Gzip, {{"f", "1"}});
  std::vector<std::thread> threads;
  std::vector<ArchiveCache::Result::Value> results(6, ArchiveCache::Result::Value::left(nullptr));
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] { results[i] = get(arc, "https://repo/c.tar.gz"); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) ASSERT_TRUE(r.isRight());
  EXPECT_EQ(engine->fetches.load(), 1);
  fs::path d = results[0].rightValue();
  writeFile(d / "stale", "");
  // The archive file changes (a new download): the next call replaces the directory.
  fs::last_write_time(cacheDir / "https/repo/c.tar.gz", fs::file_time_type::clock::now());
  ASSERT_TRUE(get(arc, "https://repo/c.tar.gz").isRight());
  EXPECT_FALSE(fs::exists(d / "stale"));
  EXPECT_EQ(readFile(d / "f"), "1");
}

// The failure's text of a call, or its value's path.
std::string outcomeOf(const std::function<ArchiveCache::Result::Value()>& call) {
  try {
    auto r = call();
    return r.isRight() ? r.rightValue().string() : r.leftValue()->message();
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The locks of an extraction and of an archive's check, held by another process (a real
// `flock`): a holder that lets go after a while is waited for, and the run says once which lock
// it waits for; one the run has given up on already fails the call at once, naming the lock.
TEST_F(ArchiveCacheTest, AnotherProcessHoldingAnArchivesLockIsWaitedForWithinABound) {
  auto arc = archives();
  buildArchive(repo / "held.tar.gz", Format::Tar, Filter::Gzip, {{"f", "1"}});
  const std::string url = "https://repo/held.tar.gz";
  const fs::path extraction = arcDir / "https/repo/held.tar.gz.lock";
  const fs::path check = cacheDir / "https/repo/held.tar.gz.lock";
  auto waitLine = [](const fs::path& lock) {
    return "Waiting for the lock " + lock.string() + ", which another process holds\n";
  };
  auto gaveUp = [](const fs::path& lock) {
    return "Gave up waiting for the lock " + lock.string() + ", which another process holds";
  };
  auto giveUpOn = [](const fs::path& lock) {
    struct stat st {};
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    waitedOut(LockFileId{lock.string(), st.st_dev, st.st_ino});
  };
  // Generous: only a hang fails it, and then the holder goes, so that the test ends.
  auto within = [&](zarn::testing::FlockHolder& holder) {
    auto run =
        std::async(std::launch::async, [&] { return outcomeOf([&] { return get(arc, url); }); });
    bool ended = run.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "still waiting after 60 s";
    if (!ended) holder.release();
    return run.get();
  };
  for (const fs::path& lock : {extraction, check}) {
    SCOPED_TRACE(lock.string());
    {
      zarn::testing::FlockHolder holder(lock);
      std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        holder.release();
      });
      ::testing::internal::CaptureStderr();
      std::string got = within(holder);
      std::string err = ::testing::internal::GetCapturedStderr();
      letGo.join();
      EXPECT_EQ(got, (arcDir / "https/repo/held.tar.gz").string());
      EXPECT_EQ(err, waitLine(lock));
    }
    // The extraction is made again when the archive changes.
    fs::last_write_time(cacheDir / "https/repo/held.tar.gz", fs::file_time_type::clock::now());
    zarn::testing::FlockHolder holder(lock);
    giveUpOn(lock);
    std::string got = within(holder);
    EXPECT_NE(got.find(gaveUp(lock)), std::string::npos) << got;
  }
}

TEST(ArchiveDelete, LinksAreRemovedNotFollowed) {
  TempDir t, outside;
  writeFile(outside / "keep", "k");
  writeFile(t / "d/sub/f", "x");
  fs::create_directory_symlink(outside.path, t / "d/sub/out");
  ArchiveCache::deleteRecursive(t / "d");
  EXPECT_FALSE(fs::exists(t / "d"));
  EXPECT_TRUE(fs::exists(outside / "keep"));
}

}  // namespace
}  // namespace quarry::cache
