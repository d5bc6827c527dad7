// The cache files under <out>/zarn-daemon/cache: their one format, read without the general
// reader when plain exactly as the general reader reads it; a valid file is a hit, anything else
// is computed anew and replaced whole; the daemon classpath's key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/BuildConstants.h"
#include "launcher/CacheFile.h"
#include "launcher/QuarryClient.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using zarn::launcher::QuarryClient;
using zarn::testing::TempDir;

TEST(CacheFile, FormatRoundTripsAndRejectsOtherShapes) {
  using zarn::launcher::CacheValue;
  std::vector<std::string> jars{"/a/x.jar", "/b/\"q\"\\ü.jar"};
  std::string text = zarn::launcher::renderCacheFile("0.1.0:", jars);
  EXPECT_EQ(text, R"(["0.1.0:",["/a/x.jar","/b/\"q\"\\ü.jar"]])");
  auto back = zarn::launcher::parseCacheFile(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->first, "0.1.0:");
  EXPECT_EQ(std::get<std::vector<std::string>>(back->second), jars);
  EXPECT_EQ(std::get<std::string>(
                zarn::launcher::parseCacheFile(R"( ["k" , "\u00fc\ud83d\ude00"] )")->second),
            "ü😀");
  for (const char* bad : {"", "[\"k\",[\"a\"]", "{\"k\":1}", "[\"k\",[\"a\"],1]", "[\"k\"]",
                          "[\"k\",{}]", "[\"k\",[[]]]", "[\"k\",\"a\"]x", "[\"k\",\"a\nb\"]"})
    EXPECT_FALSE(zarn::launcher::parseCacheFile(bad)) << bad;
}

// The plain files that skip the general reader read exactly as the general reader reads them,
// and every other text, near misses of the plain form included, is still judged by it.
TEST(CacheFile, PlainFilesReadAsTheGeneralReaderReadsThem) {
  using zarn::launcher::CacheValue;
  std::vector<std::string> texts = {
      zarn::launcher::renderCacheFile("0.1.0:", std::vector<std::string>{"/a/x.jar", "/b c"}),
      zarn::launcher::renderCacheFile("zulu:21:0.0.4", std::string("/jdk home/~!")),
      zarn::launcher::renderCacheFile("", std::vector<std::string>{}),
      zarn::launcher::renderCacheFile("k", std::vector<std::string>{""}),
      zarn::launcher::renderCacheFile("k", std::string()),
      R"(["k",[]])",
      R"(["k",["a","b","c"]])",
      R"(["k",["a",]])",
      R"(["k",["a""b"]])",
      R"(["k",["a"],])",
      R"(["k","a"]])",
      R"(["k","a"] )",
      R"( ["k","a"])",
      R"(["k", "a"])",
      R"(["k",["a"] ])",
      R"(["k","a"])"
      "\n",
      R"(["k")",
      "[",
      R"(["k",)",
      R"(["k",[)",
      R"(["k",["a")",
      R"(["k",["a",)",
      R"(["k",["a"])",
      R"(["k","a)",
      R"(["k","a\"b"])",
      R"(["k","\u0041"])",
      R"(["k",["\/x"]])",
      "[\"k\",\"a\tb\"]",
      "[\"k\",\"\x7f\"]",
      "[\"k\",\"\xc3\xbc\"]",
      "[\"k\",\"\xff\"]",
      R"(["k",1])",
      R"(["k",[1]])",
      R"(["k",null])",
      R"([["k"],"a"])",
      R"(["k","a","b"])",
      "",
  };
  // Each byte that needs the general reader (and the plain ones at the edges of the range), at
  // every place within the steps of eight bytes that the plain reader looks at.
  for (std::string odd : {"\x01", "\x1f", "\x7f", "\x80", "\xff", "\\n", "\\\\", " ", "~"}) {
    for (std::size_t at = 0; at < 20; ++at) {
      std::string value(20, 'a');
      value.insert(at, odd);
      texts.push_back("[\"k\",[\"" + value + "\"]]");
      texts.push_back("[\"" + value + "\",\"v\"]");
    }
  }
  for (const auto& t : texts) {
    auto read = zarn::launcher::parseCacheFile(t);
    auto general = zarn::launcher::detail::parseCacheFileInGeneral(t);
    EXPECT_TRUE(read == general) << t;
  }
}

TEST(CacheFile, HitsMissesAndAtomicRewrite) {
  TempDir d;
  std::string file = (fs::path(d.path()) / "cache" / "java-home").string();
  int computed = 0;
  auto valid = [](const zarn::launcher::CacheValue& v) {
    auto* s = std::get_if<std::string>(&v);
    return s && fs::is_directory(*s);
  };
  auto compute = [&]() -> zarn::launcher::CacheValue {
    ++computed;
    return d.path();
  };
  EXPECT_EQ(std::get<std::string>(QuarryClient::cached(file, "k1", valid, compute)), d.path());
  EXPECT_EQ(computed, 1);
  auto firstWrite = fs::last_write_time(file);
  EXPECT_EQ(std::get<std::string>(QuarryClient::cached(file, "k1", valid, compute)), d.path());
  EXPECT_EQ(computed, 1);
  EXPECT_EQ(fs::last_write_time(file), firstWrite);
  QuarryClient::cached(file, "k2", valid, compute);  // another key
  EXPECT_EQ(computed, 2);
  for (const char* junk :
       {"[\"k2\",", "{}", "[\"k2\",\"/nonexistent-dir-zarn\"]", "[\"k2\",\"relative\"]"}) {
    std::ofstream(file) << junk;
    QuarryClient::cached(file, "k2", valid, compute);
  }
  EXPECT_EQ(computed, 6);
  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, zarn::launcher::renderCacheFile("k2", d.path()));
  // No temporary files are left beside the cache file.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(fs::path(d.path()) / "cache"), fs::directory_iterator()),
      1);
  // A failing computation leaves the file as it was.
  EXPECT_THROW(
      QuarryClient::cached(file, "k3", valid,
                           []() -> zarn::launcher::CacheValue { throw std::runtime_error("x"); }),
      std::runtime_error);
  std::ifstream again(file);
  std::string after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, content);
}

TEST(CacheFile, TestRepositoryKey) {
  using V = std::vector<std::string>;
  EXPECT_EQ(QuarryClient::testRepoEntries(std::nullopt), V{});
  EXPECT_EQ(QuarryClient::testRepoEntries(std::string("")), V{""});
  EXPECT_EQ(QuarryClient::testRepoEntries(std::string("/a::/b::")), (V{"/a", "", "/b"}));
  std::string v = std::string(zarn::constants::BuildInfo::zarnVersion);
  EXPECT_EQ(QuarryClient::daemonClasspathKey(std::nullopt), v + ":");
  EXPECT_EQ(QuarryClient::daemonClasspathKey(std::string("")), v + ":");
  EXPECT_EQ(QuarryClient::daemonClasspathKey(std::string("/r2:/r1")), v + ":/r1:/r2");
  EXPECT_EQ(QuarryClient::daemonClasspathKey(std::string("/r1:/r2:")), v + ":/r1:/r2");
}
