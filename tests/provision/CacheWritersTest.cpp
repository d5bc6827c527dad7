// Who may write what zarn keeps in the artifact cache and the archive cache. Whoever can write
// there decides what the caches' users run: at umask 000 a first run made every folder of the
// artifact cache 0777, another user put a jar of theirs in place of the daemon's (its time set
// back), and the victim's next run ran it. At any umask nothing zarn makes in either cache may
// be written by others, while the group writes as far as the umask allows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ServedGraph.h"
#include "lib/base/ScopeGuard.h"
#include "support/E2eProject.h"
#include "support/OtherUser.h"
#include "support/httpd/Httpd.h"

namespace fs = std::filesystem;
using zarn::testing::ColdProject;
using zarn::testing::Httpd;
using zarn::testing::readFile;
using zarn::testing::TempDir;
using zarn::testing::served::quoted;
using zarn::testing::served::ServedWithJdk;

namespace {

// Every entry below root, root itself too, as lstat tells of it: each that others may write.
// A link's own mode is never used by the system, and is left out.
std::vector<std::string> writableByOthers(const fs::path& root, int* seen) {
  std::vector<std::string> out;
  auto look = [&](const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      out.push_back(p.string() + " cannot be looked at");
      return;
    }
    ++*seen;
    if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWOTH) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      out.push_back(p.string() + " " + mode);
    }
  };
  look(root);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    look(it->path());
  if (ec) out.push_back(root.string() + ": " + ec.message());
  return out;
}

// The jars of the daemon classpath as the launcher cached it.
std::vector<std::string> cachedClasspath(const ColdProject& p) {
  const std::string text = readFile(p.daemonDir + "/cache/zarn-daemon-classpath");
  std::vector<std::string> jars;
  for (std::size_t at = text.find(",[\""); at != std::string::npos;) {
    const std::size_t start = at + (text[at] == ',' ? 3 : 2);
    const std::size_t end = text.find('"', start);
    if (end == std::string::npos) break;
    jars.push_back(text.substr(start, end - start));
    at = text.compare(end, 3, "\",\"") == 0 ? end + 1 : std::string::npos;
  }
  return jars;
}

// Runs the launcher as the victim would at the umask.
ColdProject::Run runAtUmask(ColdProject& p, mode_t mask, const std::vector<std::string>& args) {
  const mode_t old = ::umask(mask);
  zarn::base::ScopeGuard back([old] { ::umask(old); });
  return p.zarn(args);
}

}  // namespace

TEST(CacheWriters, AColdRunUnderUmask000LeavesNothingInEitherCacheThatOthersMayWrite) {
  ServedWithJdk s(ServedWithJdk::Daemon::alone);
  ColdProject p(s.server.url(""));
  zarn::testing::writeFile(p.dir / ".zarn-jvm-version", "zulu:21\n");
  zarn::testing::writeFile(p.dir / ".zarn-jvm-index-version", "9.9.9\n");

  auto cold = runAtUmask(p, 0, {"--no-daemon", "println:cold"});
  ASSERT_EQ(cold.code, 0) << cold.err;
  EXPECT_EQ(cold.out, "cold\n");
  // The run's JVM came from the archive cache: the JDK was downloaded and unpacked.
  const std::string archives = p.home / "archives";
  EXPECT_NE(readFile(p.daemonDir + "/cache/java-home").find("\"" + archives), std::string::npos)
      << readFile(p.daemonDir + "/cache/java-home");
  for (const std::string& root : {p.home / "cache", archives}) {
    SCOPED_TRACE(root);
    int seen = 0;
    EXPECT_EQ(writableByOthers(root, &seen), std::vector<std::string>{});
    // The folders, the daemon's jar and POM with their checksums, the JDK's files.
    EXPECT_GE(seen, 8);
  }
  // The group writes the artifact cache as the umask allows: a group's shared cache works.
  struct stat st {};
  ASSERT_EQ(::lstat((p.home / "cache").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0775u);
}

// A cache a group shares: a setgid folder of the group, its users at umask 002. Everything a
// first run makes there is the group's, and its members can write what zarn made (a stamp the
// next update check rewrites, a download beside the others), while others can write nothing.
TEST(CacheWriters, AGroupsSharedCacheIsTheGroupsToWrite) {
  ZARN_OTHER_USER_OR_RETURN(other);
  ServedWithJdk s(ServedWithJdk::Daemon::alone);
  ColdProject p(s.server.url(""));
  ASSERT_EQ(::chmod(p.home.path().c_str(), 0755), 0);
  const std::string shared = p.home / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chown(shared.c_str(), ::geteuid(), other.gid), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
  p.env["QUARRY_CACHE"] = shared + "/v1";
  p.env["QUARRY_ARCHIVE_CACHE"] = shared + "/arc";
  zarn::testing::writeFile(p.dir / ".zarn-jvm-version", "zulu:21\n");
  zarn::testing::writeFile(p.dir / ".zarn-jvm-index-version", "9.9.9\n");

  auto cold = runAtUmask(p, 002, {"--no-daemon", "println:cold"});
  ASSERT_EQ(cold.code, 0) << cold.err;
  EXPECT_EQ(cold.out, "cold\n");
  for (const std::string& root : {shared + "/v1", shared + "/arc"}) {
    SCOPED_TRACE(root);
    int seen = 0;
    EXPECT_EQ(writableByOthers(root, &seen), std::vector<std::string>{});
    EXPECT_GE(seen, 8);
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      struct stat st {};
      ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_gid, other.gid) << e.path();
      // An unpacked archive keeps its own modes; what the artifact cache holds zarn made.
      if (root == shared + "/v1") {
        EXPECT_NE(st.st_mode & S_IWGRP, 0u) << e.path();
      }
    }
  }
  // The group's member rewrites a file zarn made and adds one beside it.
  const std::string jar = cachedClasspath(p).at(0);
  const std::string folder = fs::path(jar).parent_path();
  const std::string stamp = folder + "/." + fs::path(jar).filename().string() + ".checked";
  ASSERT_TRUE(fs::exists(stamp));
  EXPECT_EQ(zarn::testing::runAs(
                other, ": >> " + quoted(stamp) + " && : > " + quoted(folder + "/theirs.jar")),
            0);
}

// Another user on the machine puts a jar of theirs where the victim's cache keeps the daemon's:
// in its place (with its time, as if nothing changed), or where the victim removed it. The
// victim's next one-shot run runs the daemon's jar, downloaded again where it was removed.
TEST(CacheWriters, AnotherUserCannotPutAJarTheVictimRuns) {
  ZARN_OTHER_USER_OR_RETURN(other);
  ServedWithJdk s(ServedWithJdk::Daemon::alone);
  // Their jar: the one-shot entry of the daemon, saying whose it is.
  TempDir theirs;
  const std::string planted = theirs / "planted.jar";
  theirs.file("src/zarn/daemon/ZarnNoDaemonMain.java",
              "package zarn.daemon;\npublic class ZarnNoDaemonMain {\n"
              "  public static void main(String[] a) { System.out.println(\"planted\"); }\n}\n");
  ASSERT_EQ(std::system(("cd " + quoted(theirs.path()) +
                         " && javac -d classes src/zarn/daemon/ZarnNoDaemonMain.java && jar cf " +
                         "planted.jar -C classes .")
                            .c_str()),
            0);
  ASSERT_EQ(::chmod(theirs.path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(planted.c_str(), other.uid, other.gid), 0);

  struct Case {
    const char* name;
    bool removedFirst;    // the victim removed the jar (a cleaning, a full disk)
    std::string command;  // theirs, with $J the jar's path
  };
  const Case cases[] = {
      {"replaced, its time set back", false,
       "cp " + planted + " \"$J.new\" && touch -r \"$J\" \"$J.new\" && mv -f \"$J.new\" \"$J\""},
      {"planted where it was removed", true, "cp " + planted + " \"$J\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ColdProject p(s.server.url(""));
    // The way to the caches is open to others, as a home folder usually is.
    ASSERT_EQ(::chmod(p.home.path().c_str(), 0755), 0);
    auto cold = runAtUmask(p, 0, {"--no-daemon", "println:cold"});
    ASSERT_EQ(cold.code, 0) << cold.err;
    EXPECT_EQ(cold.out, "cold\n");
    const auto jars = cachedClasspath(p);
    ASSERT_EQ(jars.size(), 1u) << readFile(p.daemonDir + "/cache/zarn-daemon-classpath");
    const std::string jar = jars.front();
    ASSERT_EQ(jar.rfind(p.home / "cache", 0), 0u) << jar;
    if (c.removedFirst) {
      ASSERT_TRUE(fs::remove(jar));
    }

    zarn::testing::runAs(other, "J=" + quoted(jar) + "; " + c.command);
    EXPECT_FALSE(readFile(jar) == readFile(planted)) << "their jar is in place of " << jar;

    auto next = runAtUmask(p, 022, {"--no-daemon", "println:next"});
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(next.out, "next\n");
    EXPECT_EQ(next.out.find("planted"), std::string::npos);
    EXPECT_TRUE(readFile(jar) == readFile(zarn::testing::testDaemonJar())) << jar;
  }
}
