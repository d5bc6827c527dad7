/*
 * Follows a JVM id in process to a Java home, with a fake archive cache and an index built in
 * memory. The id is split into a name and a version request, the index turns these into an archive
 * URL, the archive cache gives the unpacked directory, and finalDirectory finds the JDK home
 * inside. The fake cache records its requests and two counters follow the index task, so the
 * expected values depend on the order of the lookups in a test.
 */
#include <gtest/gtest.h>

#include "Support.h"
#include "jvm/JvmCache.h"
#include "lib/base/TextForms.h"
#include "lib/paths/Files.h"
#include "support/TempDir.h"

namespace quarry::jvm {
namespace {

using jvm_test::DirArchives;
using jvm_test::ec;
using jvm_test::failureOf;

TEST(JvmIds, SplitIntoNameAndVersionRequest) {
  const std::optional<std::string> name = std::string("temurin"), version = std::string("[1,)");
  // The expected text is the name, a space and the version request. An @ splits before a colon
  // does, and the first @ counts: a:b@c gives a:b and c, zulu@17:x@y gives zulu and 17:x@y. A bare
  // version takes the default name and gets a + unless it ends in one; a bare name takes the
  // default version. A half left empty beside the separator is still accepted.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"temurin:21", "temurin 21"},
      {"temurin@21", "temurin 21"},
      {"a:b@c", "a:b c"},
      {"zulu@17:x@y", "zulu 17:x@y"},
      {"21", "temurin 21+"},
      {"21+", "temurin 21+"},
      {"21++", "temurin 21++"},
      {"1.8", "temurin 1.8+"},
      {"\u0663\u0661", "temurin \u0663\u0661+"},  // Arabic-Indic digits are decimal digits too
      {"zulu", "zulu [1,)"},
      {"system", "system [1,)"},
      {"\u00e9t\u00e9", "\u00e9t\u00e9 [1,)"},
      {"@21", " 21"},
      {"temurin@", "temurin "},
      {"", "malformed"},
      {"-21", "malformed"},
      {"+21", "malformed"},
      {"_jdk", "malformed"},
      {" 21", "malformed"},
      {"\xF0\x9D\x90\x80jdk",
       "malformed"},  // a letter outside the basic plane starts with a surrogate
  };
  for (const auto& [id, expected] : cases) {
    auto r = JvmCache::idToNameVersion(id, name, version);
    EXPECT_EQ(r ? r->first + " " + r->second : "malformed", expected) << id;
  }
  // A default is needed just for the half that the id leaves out: a bare version fails without a
  // name, a bare name fails without a version, and temurin:21 needs neither.
  EXPECT_FALSE(JvmCache::idToNameVersion("21", std::nullopt, version));
  EXPECT_FALSE(JvmCache::idToNameVersion("temurin", name, std::nullopt));
  EXPECT_TRUE(JvmCache::idToNameVersion("temurin:21", std::nullopt, std::nullopt));
}

TEST(JvmIds, DefaultJdkNamePerPlatform) {
  EXPECT_EQ(JvmCache::defaultJdkNameFor(std::string("darwin"), std::string("arm64")), "zulu");
  EXPECT_EQ(JvmCache::defaultJdkNameFor(std::string("windows"), std::string("arm64")), "liberica");
  EXPECT_EQ(JvmCache::defaultJdkNameFor(std::string("darwin"), std::string("amd64")), "temurin");
  EXPECT_EQ(JvmCache::defaultJdkNameFor(std::nullopt, std::string("arm64")), "temurin");
  EXPECT_EQ(JvmCache::defaultJdkName(), "temurin");
  // Splits a bare version with the defaults the cache holds, so the result shows which name it
  // settled on. A name such as vendor-x is kept, and nullopt means no default at all, which makes
  // the bare version malformed.
  auto on = [](const char* os, const char* arch, std::optional<std::string> name) {
    JvmCache c(os, arch, std::move(name), std::string("[1,)"), std::nullopt, true, nullptr);
    auto r = JvmCache::idToNameVersion("21", c.defaultJdkNameOpt0(), c.defaultVersionOpt());
    return r ? r->first : std::string("malformed");
  };
  EXPECT_EQ(on("darwin", "arm64", std::string()), "zulu");
  EXPECT_EQ(on("windows", "arm64", std::string()), "liberica");
  EXPECT_EQ(on("darwin", "arm64", std::string("vendor-x")), "vendor-x");
  EXPECT_EQ(on("linux", "amd64", std::nullopt), "malformed");
}

// The stores made here share one fake archive cache, so a test can change its dirs, unpacked and
// errors after making a store and the next lookup sees it.
class JvmCacheStore : public ::testing::Test {
 protected:
  // A JDK directory as an archive unpacks: the root folder holding bin/java.
  std::string unpacked(const std::string& name, const std::string& root = "jdk") {
    auto top = dir / name;
    dupra::makeDir.all(top / root / "bin");
    dupra::write(top / root / "bin" / "java", "#!/bin/sh\n");
    return top.toString();
  }
  JvmCache store(std::optional<util::Task<JvmIndex>> index) const {
    return JvmCache("linux", "amd64", std::string(), std::string("[1,)"), std::move(index), true,
                    archives);
  }
  // indexBuilt counts the calls that make a task, indexRuns the runs of its body. The body holds
  // this, so a task must not run after the fixture is gone.
  util::Task<JvmIndex> indexTask(JvmIndex::VersionTable versions) {
    ++indexBuilt;
    return util::Task<JvmIndex>::delay([this, versions] {
      ++indexRuns;
      return JvmIndex(JvmIndex::Content{{"linux", {{"amd64", {{"temurin", versions}}}}}},
                      std::string());
    });
  }

  zarn::testing::TempDir tmpDir;
  const dupra::Path dir{tmpDir.path()};
  std::shared_ptr<DirArchives> archives = std::make_shared<DirArchives>();
  int indexBuilt = 0;
  int indexRuns = 0;
};

TEST_F(JvmCacheStore, IdsResolveThroughTheIndexToTheHighestVersion) {
  archives->dirs["https://x/17.0.1.tgz"] = unpacked("a");
  archives->dirs["https://x/17.0.9.tgz"] = unpacked("b");
  auto s = store(indexTask({{"17.0.1", "tgz+https://x/17.0.1.tgz"},
                            {"17.0.9", "tgz+https://x/17.0.9.tgz"},
                            {"21.0.1-SNAPSHOT", "tgz+https://x/21.tgz"}}));
  auto entries = s.entries("temurin:17").unsafeRun(ec());
  ASSERT_TRUE(entries.isRight());
  EXPECT_EQ(entries.rightValue().size(), 2u);
  EXPECT_EQ(indexRuns, 1);

  // Nothing unpacked yet: the installed-only lookup gives nothing and downloads nothing.
  EXPECT_EQ(s.getIfInstalled("17").unsafeRun(ec()), std::nullopt);
  // Candidates are tried from the highest version down, and both are asked for because neither is
  // unpacked.
  EXPECT_EQ(archives->requests, (std::vector<std::string>{"getIfExists https://x/17.0.9.tgz",
                                                          "getIfExists https://x/17.0.1.tgz"}));
  // Only 17.0.1 unpacked: the installed lookup takes it, the full one installs 17.0.9.
  archives->unpacked["https://x/17.0.1.tgz"] = true;
  EXPECT_EQ(s.getIfInstalled("temurin:17").unsafeRun(ec()),
            std::optional<std::string>(archives->dirs["https://x/17.0.1.tgz"] + "/jdk"));
  EXPECT_EQ(s.get("temurin:17").unsafeRun(ec()), archives->dirs["https://x/17.0.9.tgz"] + "/jdk");
  EXPECT_EQ(archives->requests.back(), "get https://x/17.0.9.tgz");
  // A version ending in SNAPSHOT is a changing artifact; the index runs again for every lookup.
  EXPECT_EQ(failureOf(s.get("21")), "java.lang.RuntimeException: not found: https://x/21.tgz");
  EXPECT_EQ(archives->requests.back(), "get https://x/21.tgz (changing)");
  // One run for entries, two for getIfInstalled and two for get make 5, from the single task built
  // at the start.
  EXPECT_EQ(indexRuns, 5);
  EXPECT_EQ(indexBuilt, 1);
}

TEST_F(JvmCacheStore, FailuresOfIdsIndicesAndTheArchiveCache) {
  // The bogus descriptor of 11.0.2 does harm only when that version is chosen: lookups of 17 get
  // past it, get of 11 fails on it.
  auto s = store(indexTask({{"17.0.1", "tgz+https://x/17.0.1.tgz"}, {"11.0.2", "bogus"}}));
  EXPECT_EQ(failureOf(s.get("_jdk")),
            "quarry.jvm.JvmCache.MalformedJvmId: Malformed JVM id '_jdk'");
  // Without an index the malformed id is still the failure reported, so the id is checked before
  // the index is needed.
  EXPECT_EQ(failureOf(store(std::nullopt).get("_jdk")),
            "quarry.jvm.JvmCache.MalformedJvmId: Malformed JVM id '_jdk'");
  EXPECT_EQ(failureOf(store(std::nullopt).get("17")),
            "quarry.jvm.JvmCache.NoIndexSpecified: No index specified");
  EXPECT_EQ(
      failureOf(s.get("zulu:17")),
      "quarry.jvm.JvmCache.JvmNotFoundInIndex: JVM zulu:17 not found in index: JVM zulu not found");
  // A version the index does not list is a failure even for the installed-only lookup; an empty
  // result means a listed version that is not unpacked.
  EXPECT_EQ(failureOf(s.getIfInstalled("temurin:16")),
            "quarry.jvm.JvmCache.JvmNotFoundInIndex: JVM temurin:16 not found in index: No temurin "
            "version matching "
            "'16' found");
  EXPECT_EQ(failureOf(s.get("temurin:17<x>")),
            "quarry.jvm.JvmCache.JvmNotFoundInIndex: JVM temurin:17<x> not found in index: Invalid "
            "version constraint "
            "'17<x>'");
  EXPECT_EQ(failureOf(s.get("11")),
            "quarry.jvm.JvmCache.JvmNotFoundInIndex: JVM 11 not found in index: Malformed url "
            "descriptor 'bogus'");
  // The index task's failure, and the archive cache's, pass unchanged.
  auto broken = store(util::Task<JvmIndex>::fail(zarn::base::Exception("No index found in x")));
  EXPECT_EQ(failureOf(broken.get("17")), "java.lang.RuntimeException: No index found in x");
  // Set on the shared fake after s was made. Both lookups must pass it on: getIfInstalled may not
  // turn a broken cache into "not installed".
  archives->errors["https://x/17.0.1.tgz"] =
      std::make_exception_ptr(zarn::base::IoException("download error: https://x/17.0.1.tgz"));
  EXPECT_EQ(failureOf(s.get("17")), "java.io.IOException: download error: https://x/17.0.1.tgz");
  EXPECT_EQ(failureOf(s.getIfInstalled("17")),
            "java.io.IOException: download error: https://x/17.0.1.tgz");
  // Without an archive cache nothing is installed and nothing can be.
  JvmCache bare("linux", "amd64", std::string(), std::string("[1,)"),
                indexTask({{"17.0.1", "tgz+https://x/1.tgz"}}), true, nullptr);
  EXPECT_EQ(bare.getIfInstalled("17").unsafeRun(ec()), std::nullopt);
  EXPECT_EQ(failureOf(bare.get("17")),
            "java.lang.RuntimeException: No archive cache to install https://x/1.tgz");
}

TEST_F(JvmCacheStore, ArchiveUrlIdsNeedNoIndex) {
  // The @ and the colon in this path would split a plain id; an archive URL is taken whole, so
  // they stay part of it.
  archives->dirs["https://x/a@b:c/jdk.tgz"] = unpacked("u");
  auto s = store(std::nullopt);
  EXPECT_EQ(s.get("https://x/a@b:c/jdk.tgz").unsafeRun(ec()),
            archives->dirs["https://x/a@b:c/jdk.tgz"] + "/jdk");
  // The changing query is taken off the URL and becomes a flag: the request is for the plain
  // jdk.tgz URL, marked changing. The form without a value leads to the same directory.
  EXPECT_EQ(failureOf(s.get("https://x/a@b:c/jdk.tgz?changing=true")), "ok");
  EXPECT_EQ(archives->requests.back(), "get https://x/a@b:c/jdk.tgz (changing)");
  EXPECT_EQ(s.getIfInstalled("https://x/a@b:c/jdk.tgz?changing").unsafeRun(ec()),
            std::optional<std::string>(archives->dirs["https://x/a@b:c/jdk.tgz"] + "/jdk"));
  archives->errors["http://x/plain"] = std::make_exception_ptr(
      zarn::base::Exception("Cannot get archive format from URL for http://x/plain"));
  EXPECT_EQ(failureOf(s.getIfInstalled("http://x/plain")),
            "java.lang.RuntimeException: Cannot get archive format from URL for http://x/plain");
  EXPECT_EQ(indexBuilt, 0);
}

TEST_F(JvmCacheStore, TheJdkHomeInsideTheUnpackedDirectory) {
  auto home = [&](const std::string& d, const std::string& os = "linux") {
    try {
      return JvmCache::finalDirectory("https://x/a.tgz", d, os).unsafeRun(ec());
    } catch (...) {
      return "failed: " + jvm_test::describe(std::current_exception());
    }
  };
  // Names starting with a dot are passed over, file or folder, which leaves jdk as the one entry
  // that counts.
  const std::string hidden = unpacked("hidden");
  dupra::write(dupra::Path(hidden) / ".lock", "");
  dupra::makeDir.all(dupra::Path(hidden) / ".meta");
  EXPECT_EQ(home(hidden), hidden + "/jdk");

  const std::string onlyHidden = (dir / "only-hidden").toString();
  dupra::makeDir.all(dir / "only-hidden" / ".x");
  EXPECT_EQ(home(onlyHidden), "failed: quarry.jvm.JvmCache.EmptyArchive: " + onlyHidden +
                                  " is empty (from https://x/a.tgz)");

  // A plain file next to the JDK folder counts as content, so there is no single root to pick. The
  // order of a directory listing is not fixed, so the message may name the two either way round.
  const std::string two = unpacked("two");
  dupra::write(dupra::Path(two) / "README", "");
  const std::string got = home(two);
  const std::string prefix =
      "failed: quarry.jvm.JvmCache.UnexpectedContentInArchive: Unexpected content at the root of " +
      two + " (from https://x/a.tgz): ";
  EXPECT_TRUE(got == prefix + "jdk, README" || got == prefix + "README, jdk") << got;

  // A single entry is not enough, it has to be a directory. A path that is itself a file gets a
  // different error, checked after it.
  dupra::makeDir.all(dir / "file");
  dupra::write(dir / "file" / "jdk.bin", "");
  EXPECT_EQ(home((dir / "file").toString()),
            "failed: quarry.jvm.JvmCache.NoDirectoryFoundInArchive: " + (dir / "file").toString() +
                " does not contain a directory (from https://x/a.tgz)");
  EXPECT_EQ(home((dir / "file" / "jdk.bin").toString()),
            "failed: quarry.jvm.JvmCache.NotAnArchiveDirectory: " +
                (dir / "file" / "jdk.bin").toString() +
                " is not a directory (from https://x/a.tgz)");

  // Contents/Home is looked for on darwin but not on linux, where the same tree gives the bundle
  // folder. A darwin JDK without Contents/Home falls back to its root folder.
  const std::string mac = unpacked("mac", "zulu.jdk");
  dupra::makeDir.all(dupra::Path(mac) / "zulu.jdk" / "Contents" / "Home");
  EXPECT_EQ(home(mac, "darwin"), mac + "/zulu.jdk/Contents/Home");
  EXPECT_EQ(home(mac, "linux"), mac + "/zulu.jdk");
  EXPECT_EQ(home(hidden, "darwin"), hidden + "/jdk");
}

TEST_F(JvmCacheStore, RecordEqualityAndTextForm) {
  auto index = indexTask({});
  JvmCache a = store(index), b = store(index);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hashCode(), b.hashCode());
  EXPECT_FALSE(a == store(indexTask({})));  // tasks are equal only to themselves
  EXPECT_FALSE(a == a.withArchiveCache(std::make_shared<DirArchives>()));
  EXPECT_EQ(a.withIndex(index), a);
  EXPECT_EQ(store(std::nullopt).toString(),
            "JvmCache(linux, amd64, Some(), Some([1,)), None, true, DirArchives)");
  EXPECT_EQ(
      a.toString(),
      "JvmCache(linux, amd64, Some(), Some([1,)), Some(Task(<function1>)), true, DirArchives)");
  // A cache made with no arguments holds a NoJdkArchives object and not a null pointer, which the
  // toString call below relies on.
  JvmCache fresh = JvmCache::apply();
  EXPECT_EQ(fresh.os(), "linux");
  EXPECT_EQ(fresh.defaultJdkNameOpt0(), std::optional<std::string>("temurin"));
  EXPECT_EQ(fresh.archiveCache()->toString(), "NoJdkArchives");
}

}  // namespace
}  // namespace quarry::jvm
