/*
 * Pins down the cache's layout on disk with tables of inputs and exact results: the path a URL
 * maps to, the URLs that are refused, the names of side files, and the retry settings read from
 * text. Processes sharing a cache directory find each other's files and locks by these names, so
 * changing an expected path cuts the code off from what is already stored. Apart from the clearing
 * test, which works in a temporary directory, the cases use invented paths such as /c.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "resolver/cache/CachePath.h"
#include "resolver/cache/FileCache.h"

namespace quarry::cache {
namespace {

using paths::CachePath;
using paths::File;

// Escaping is not idempotent: a percent sign is itself escaped, so %20 becomes %2520.
TEST(CachePathEscape, EscapesAsOtherProcessesDo) {
  struct Case {
    std::string in, out;
  };
  // Works on UTF-16 units: those above U+0080 become % and two digits, unit / 16 and unit % 16.
  // The first digit is not capped at F but runs on from 'A'. For U+20AC, 0x20AC / 16 is 522, and
  // 'A' + 522 - 10 is 577, or U+0241; the remainder 12 gives C. Literals are split after such
  // bytes because a following C or D would be read as part of the hex escape.
  const Case cases[] = {
      {"", ""},
      {"a/b-c_d.jar", "a/b-c_d.jar"},
      {"%20", "%2520"},
      {" %$&+,:;=?@<>#", "%20%25%24%26%2B%2C%3A%3B%3D%3F%40%3C%3E%23"},
      {"*|\\\"[]~", "*|\\\"[]~"},
      {"\xC3\xA9", "%E9"},       // U+00E9
      {"\xC2\x80", "\xC2\x80"},  // U+0080 stays
      {"\xC2\x81", "%81"},       // U+0081
      {"\xC4\x80", "%G0"},       // U+0100: the first digit goes past F
      {"\xE2\x82\xAC",
       "%\xC9\x81"
       "C"},  // U+20AC: U+0241 then C
      {"\xF0\x9F\x98\x80",
       "%\xE0\xB6\xBA"
       "D%\xE0\xB8\x97"
       "0"},  // U+1F600 as two surrogate units
  };
  for (const auto& c : cases) EXPECT_EQ(CachePath::escape(c.in), c.out) << c.in;
}

TEST(CachePathLocalFile, MapsUrlsUnderTheRoot) {
  struct Case {
    std::string url;
    // A user given here wins over one in the URL; without either, the host directory has no
    // prefix.
    std::optional<std::string> user;
    bool cacheLocal;
    std::string expected;
  };
  // One to four slashes after the scheme give the same path, and doubled slashes further on
  // collapse. Percent escapes are decoded for a file: URL used in place, but in a cached URL they
  // are kept and escaped again.
  const Case cases[] = {
      {"https://repo.example/a/b.jar", std::nullopt, false, "/c/https/repo.example/a/b.jar"},
      {"https:/repo.example/a/b.jar", std::nullopt, false, "/c/https/repo.example/a/b.jar"},
      {"https:///repo.example/a/b.jar", std::nullopt, false, "/c/https/repo.example/a/b.jar"},
      {"https:////repo.example/a/b.jar", std::nullopt, false, "/c/https/repo.example/a/b.jar"},
      {"https://repo.example:8443/a/b.jar", std::nullopt, false,
       "/c/https/repo.example%3A8443/a/b.jar"},
      {"https://repo.example/a/", std::nullopt, false, "/c/https/repo.example/a/.directory"},
      {"https://repo.example/a//b.jar", std::nullopt, false, "/c/https/repo.example/a/b.jar"},
      {"https://h/x?a=1&b#f", std::nullopt, false, "/c/https/h/x%3Fa%3D1%26b%23f"},
      {"https://h/a%20b", std::nullopt, false, "/c/https/h/a%2520b"},
      {"https://h/a.jar", std::string("U"), false, "/c/https/U%40h/a.jar"},
      {"file:///tmp/x%20y.jar", std::nullopt, false, "/tmp/x y.jar"},
      {"file:/tmp/a b.jar", std::nullopt, false, "/tmp/a b.jar"},
      {"file:///tmp/a b.jar", std::nullopt, false, "/tmp/a b.jar"},
      {"file:///tmp/x.jar", std::nullopt, true, "/c/file/tmp/x.jar"},
      // User information never becomes a directory name; the user name keeps caches apart.
      {"https://alice:s3cret@h/a.jar", std::nullopt, false, "/c/https/alice%40h/a.jar"},
      {"https://alice:s3cret@h/a.jar", std::string("bob"), false, "/c/https/bob%40h/a.jar"},
      {"https://:s3cret@h/a.jar", std::nullopt, false, "/c/https/h/a.jar"},
  };
  // The root is passed with a trailing slash, which must not show up as a doubled one in the
  // result.
  for (const auto& c : cases)
    EXPECT_EQ(CachePath::localFile(c.url, "/c/", c.user, c.cacheLocal).string(), c.expected)
        << c.url;
  // A relative root stays relative, but its "." and ".." parts are resolved.
  EXPECT_EQ(CachePath::localFile("https://h/a", "rel/./x/../c", std::nullopt, false).string(),
            "rel/c/https/h/a");
}

TEST(CachePathLocalFile, RefusesUrlsThatCannotBeMappedInside) {
  struct Case {
    std::string url;
    std::string message;
  };
  // Dot segments are refused wherever they stand, even as the scheme, since the scheme becomes the
  // first directory below the root. Messages quote the URL with its user information masked.
  const Case cases[] = {
      {"no-protocol", "No protocol found in URL no-protocol"},
      {":/x", "No protocol found in URL :/x"},
      {"https:relative", "URL https:relative doesn't contain an absolute path"},
      {"https://h/a/../../../etc/passwd",
       "https://h/a/../../../etc/passwd contains at least one redundant path element"},
      {"https://h/./a", "https://h/./a contains at least one redundant path element"},
      {"..://x/y", "..://x/y contains at least one redundant path element"},
      {"https://u:pw@h/../x", "https://****@h/../x contains at least one redundant path element"},
  };
  for (const auto& c : cases) {
    try {
      CachePath::localFile(c.url, "/c", std::nullopt, false);
      // Reached when nothing was thrown; it records the failure and lets the remaining cases run.
      ADD_FAILURE() << c.url;
    } catch (const zarn::base::Exception& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.message().find("pw"), std::string::npos);
    }
  }
  // A file: URL used in place has to name a plain local path, so a host or a query is refused.
  EXPECT_THROW(CachePath::localFile("file://host/x", "/c", std::nullopt, false),
               zarn::base::IllegalArgument);
  EXPECT_THROW(CachePath::localFile("file:///x?q", "/c", std::nullopt, false),
               zarn::base::IllegalArgument);
}

TEST(CachePathNames, SideFilesBesideACachedFile) {
  File f("/c/https/h/a.jar");
  EXPECT_EQ(CachePath::lockFile(f).string(), "/c/https/h/a.jar.lock");
  EXPECT_EQ(CachePath::temporaryFile(f).string(), "/c/https/h/.a.jar.part");
  EXPECT_EQ(FileCache::ttlFile(f).string(), "/c/https/h/.a.jar.checked");
  EXPECT_EQ(FileCache::errFile(f).string(), "/c/https/h/.a.jar.error");
  EXPECT_EQ(FileCache::auxiliaryFilePrefix(f), ".a.jar__");
  EXPECT_EQ(FileCache::auxiliaryFile(f, "SHA-256.computed").string(),
            "/c/https/h/.a.jar__sha256.computed");
  // Keys are lowercased and lose their dashes, so both spellings share one file. An underscore is
  // kept, which makes SHA_1 a different key.
  EXPECT_EQ(FileCache::auxiliaryFile(f, "SHA-1"), FileCache::auxiliaryFile(f, "sha1"));
  EXPECT_NE(FileCache::auxiliaryFile(f, "SHA_1"), FileCache::auxiliaryFile(f, "sha1"));
}

TEST(CachePathNames, ClearingAuxiliaryFilesKeepsTheFileAndItsOtherSideFiles) {
  testing::TempDir dir;
  for (const char* n :
       {"a.jar", "a.jar.lock", ".a.jar.part", ".a.jar__sha1", ".a.jar__links", ".b.jar__sha1"})
    testing::writeFile(dir / n, "x");
  // Deletes by the prefix .a.jar__, so .a.jar.part survives for want of the two underscores and
  // .b.jar__sha1 for belonging to another file.
  FileCache::clearAuxiliaryFiles(dir / "a.jar");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path))
    left.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".a.jar.part", ".b.jar__sha1", "a.jar", "a.jar.lock"}));
  FileCache::clearAuxiliaryFiles(dir / "missing/dir/x.jar");  // nothing to list: nothing to do
}

TEST(CachePathSettings, PropertyTextsAndTheirFallbacks) {
  struct Case {
    std::optional<std::string> count, delay, multiplier, throwing;
    std::int32_t wantCount;
    std::int64_t wantDelay;
    double wantMultiplier;
    bool wantThrow;
  };
  // Whole numbers may be decimal, hexadecimal with 0x or #, or octal with a leading 0, and
  // negative ones are kept as they are. A leading blank makes " 10" unreadable, which gives the
  // default. For the flag, "true" in either case counts and "yes" does not.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 5, 10, 2.0, false},
      {"1", "0x10", "1.5", "TRUE", 1, 16, 1.5, true},
      {"0x3", "#a", "3", "yes", 3, 10, 3.0, false},
      {"010", "-5", "abc", "true", 8, -5, 2.0, true},  // octal; a broken multiplier falls back
      {"five", " 10", "", std::nullopt, 5, 10, 2.0, false},
  };
  for (const auto& c : cases) {
    // Each text falls back on its own: "abc" yields the default multiplier 2.0, while 8 and -5
    // from the same row stand.
    auto s = CachePath::settingsFrom(c.count, c.delay, c.multiplier, c.throwing);
    EXPECT_EQ(s.maxStructureLockAttemptCount, c.wantCount);
    EXPECT_EQ(s.structureLockInitialRetryDelay, c.wantDelay);
    EXPECT_EQ(s.structureLockRetryDelayMultiplier, c.wantMultiplier);
    EXPECT_EQ(s.throwExceptions, c.wantThrow);
  }
}

}  // namespace
}  // namespace quarry::cache
