// The launcher on a machine with nothing cached: zarn resolves the daemon artifact and its
// dependencies from a Maven repository served on loopback, downloads the jars, writes its
// classpath cache file and starts the daemon; a warm run asks the server nothing; failures
// end with the resolver's message, exit code 1 and no cache file; in a real terminal (tmux)
// the progress display shows the downloads and leaves only the finished ones.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include "ServedGraph.h"
#include "launcher/BuildConstants.h"
#include "lib/base/ProcStat.h"
#include "lib/base/ScopeGuard.h"
#include "support/E2eProject.h"
#include "support/TmuxPane.h"
#include "support/httpd/Httpd.h"

namespace fs = std::filesystem;
using zarn::testing::Httpd;
using zarn::testing::Project;
using zarn::testing::readFile;
using zarn::testing::TempDir;
using zarn::testing::writeFile;
using zarn::testing::served::ColdProject;
using zarn::testing::served::dep;
using zarn::testing::served::deps;
using zarn::testing::served::kExpectedJars;
using zarn::testing::served::kVersion;
using zarn::testing::served::publishGraph;
using zarn::testing::served::publishJdk;
using zarn::testing::served::Repo;
using zarn::testing::served::ServedWithJdk;
using zarn::testing::served::sha1;

namespace {

std::set<std::string> names(const std::vector<std::string>& paths) {
  std::set<std::string> out;
  for (const auto& p : paths) out.insert(fs::path(p).filename().string());
  return out;
}

bool hasPartialFile(const std::set<std::string>& files) {
  for (const auto& f : files)
    if (f.find(".part") != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(Provision, ColdRunResolvesTheGraphOverHttpAndAWarmRunAsksTheServerNothing) {
  TempDir served;
  Repo repo{served.path()};
  publishGraph(repo);
  Httpd server({.root = served.path()});
  ColdProject p(server.url(""));

  auto cold = p.zarn({"println:cold", "exit:3"});
  EXPECT_EQ(cold.code, 3) << cold.err;
  EXPECT_EQ(cold.out, "cold\n");
  auto classpath = p.cachedClasspath();
  EXPECT_EQ(names(classpath), kExpectedJars) << readFile(p.classpathFile());
  EXPECT_EQ(readFile(p.classpathFile()).rfind("[\"" + kVersion + ":\",[", 0), 0u);
  for (const auto& jar : classpath) {
    ASSERT_EQ(jar.rfind(p.cacheDir.path(), 0), 0u) << jar;
    std::string name = fs::path(jar).filename().string();
    std::string artifact = name.substr(0, name.rfind('-'));
    std::string version = name.substr(name.rfind('-') + 1, name.size() - name.rfind('-') - 5);
    std::string group = artifact == "zarn-runner-daemon_3" ? "com.corvent" : "org.ex";
    EXPECT_EQ(readFile(jar), readFile(repo.jarPath(group, artifact, version))) << jar;
  }
  EXPECT_FALSE(hasPartialFile(p.cacheFiles()));

  server.reset();
  std::string before = readFile(p.classpathFile());
  auto warm = p.zarn({"println:warm"});
  EXPECT_EQ(warm.code, 0) << warm.err;
  EXPECT_EQ(warm.out, "warm\n");
  EXPECT_EQ(server.total(), 0);
  EXPECT_EQ(readFile(p.classpathFile()), before);

  // A jar gone from the cache: resolved again, and downloaded again.
  fs::remove(classpath.back());
  auto again = p.zarn({"--no-daemon", "println:again"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "again\n");
  EXPECT_TRUE(fs::exists(classpath.back()));
  EXPECT_GT(server.total(), 0);
}

// Under umask 000 (or 002 in a shared group folder) a first run made the output folder, the
// daemon folder's cache, the one-shot runs' folder and the sandboxes open to every user, who
// could then replace what the launcher reads or hands its JVM. What zarn makes under the
// output folder for itself, and the output folder when zarn makes it, gets no write for group
// or others whatever the umask.
TEST(Provision, AFirstRunUnderAnOpenUmaskMakesNothingOthersMayWriteTo) {
  TempDir served;
  Repo repo{served.path()};
  publishGraph(repo);
  Httpd server({.root = served.path()});
  ColdProject p(server.url(""));
  fs::remove_all(p.out);
  mode_t old = ::umask(0);
  zarn::base::ScopeGuard back([old] { ::umask(old); });
  // The one-shot road, looked at while its JVM runs.
  pid_t launcher = p.start({"--no-daemon", "pid", "sleep:60000"}, 1);
  ASSERT_TRUE(zarn::testing::eventually(
      [&] { return zarn::testing::count(readFile(p.dir / "stdout.1"), "\n") >= 1; },
      std::chrono::seconds(120)))
      << readFile(p.dir / "stderr.1");
  auto expectForTheUser = [](const std::vector<std::string>& folders) {
    for (const auto& f : folders) {
      struct stat st {};
      ASSERT_EQ(::lstat(f.c_str(), &st), 0) << f;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << f;
      EXPECT_EQ(st.st_mode & 022, 0u) << f << " has mode " << std::oct << (st.st_mode & 07777);
    }
  };
  std::vector<std::string> folders{p.out, p.daemonDir, p.daemonDir + "/cache",
                                   p.out + "/zarn-no-daemon"};
  for (const auto& e : fs::directory_iterator(p.out + "/zarn-no-daemon")) {
    folders.push_back(e.path().string());
    folders.push_back(e.path().string() + "/sandbox");
  }
  EXPECT_EQ(folders.size(), 6u);
  expectForTheUser(folders);
  ::kill(static_cast<pid_t>(std::atol(readFile(p.dir / "stdout.1").c_str())), SIGKILL);
  p.finish(launcher, 1);
  // Then the daemon road.
  auto r = p.zarn({"println:hello"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "hello\n");
  expectForTheUser({p.daemonDir + "/sandbox", p.out + "/zarn-launcher"});
}

TEST(Provision, TestRepositoriesComeBeforeTheConfiguredOnes) {
  TempDir served, local;
  Repo http{served.path()}, file{local.path()};
  publishGraph(http);
  // The local repository has lib-a with bytes of its own and nothing else of the graph but
  // the daemon's POM and jar.
  file.pom("com.corvent", "zarn-runner-daemon_3", kVersion, deps({dep("lib-a", "1.0")}));
  file.put(file.jarPath("com.corvent", "zarn-runner-daemon_3", kVersion),
           readFile(zarn::testing::testDaemonJar()));
  file.lib("lib-a", "1.0");
  Httpd server({.root = served.path()});
  ColdProject p(server.url(""));
  p.env["ZARN_LOCAL_TEST_REPO"] = local.path();

  auto r = p.zarn({"--no-daemon", "println:local"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto classpath = p.cachedClasspath();
  EXPECT_EQ(names(classpath),
            (std::set<std::string>{"zarn-runner-daemon_3-" + kVersion + ".jar", "lib-a-1.0.jar"}));
  for (const auto& jar : classpath) EXPECT_EQ(jar.rfind(local.path(), 0), 0u) << jar;
  // What the local repository has is never asked of the server.
  EXPECT_EQ(server.count("/org/ex/lib-a/1.0/lib-a-1.0.jar"), 0);
  EXPECT_EQ(readFile(p.classpathFile()).rfind("[\"" + kVersion + ":" + local.path() + "\",[", 0),
            0u);
}

// Each failure: one message from the resolver (no trace), exit code 1, no classpath cache
// file and no partial download left in the cache.
TEST(Provision, FailuresEndWithTheResolversMessageAndLeaveNothingHalfWritten) {
  const std::string jar = zarn::testing::testDaemonArtifact("jar");
  enum class Jar {
    Served,
    Corrupt,  // replaced, its SHA-1 kept
    Page,     // a login page in its place, and no checksum file (as some mirrors have none)
  };
  struct Case {
    const char* name;
    std::string rules;     // for the served repository
    bool unreachable;      // a port nothing listens on instead
    Jar jar;               // what the server has as the daemon jar
    std::string expected;  // in the message
  };
  const std::string page = "<!DOCTYPE html>\n<html><head><title>Sign in</title></head></html>\n";
  const std::vector<Case> cases = {
      {"unreachable", "", true, Jar::Served,
       "Error downloading com.corvent:zarn-runner-daemon_3:" + kVersion},
      {"404", zarn::testing::testDaemonArtifact("pom") + " status=404\n", false, Jar::Served,
       "not found: "},
      {"corrupt jar", "", false, Jar::Corrupt, "quarry.error.FetchError$DownloadingArtifacts"},
      {"a web page as the jar", "", false, Jar::Page,
       "download error: Not a zip archive from {url}" + jar + ": " + std::to_string(page.size()) +
           " bytes beginning \"<!DOCTYPE html>\\n<html>"},
      {"stalled", jar + " stall=600 after=10\n", false, Jar::Served,
       "quarry.error.FetchError$DownloadingArtifacts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir served;
    Repo repo{served.path()};
    publishGraph(repo);
    const std::string jarFile = repo.jarPath("com.corvent", "zarn-runner-daemon_3", kVersion);
    if (c.jar == Jar::Corrupt) writeFile(jarFile, "not the jar");
    if (c.jar == Jar::Page) {
      writeFile(jarFile, page);
      fs::remove(jarFile + ".sha1");
    }
    Httpd server({.root = served.path(), .rules = c.rules});
    std::string url = server.url("");
    if (c.unreachable) {
      // A port that was free a moment ago: the server is gone.
      server.stop();
    }
    std::string expected = c.expected;
    if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
    ColdProject p(url);
    auto r = p.zarn({"-Dquarry.http.read-timeout=2s", "--no-daemon", "println:never"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Exception in thread"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("#0 "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(p.classpathFile()));
    EXPECT_FALSE(hasPartialFile(p.cacheFiles()));
    if (c.jar != Jar::Served) {
      // Once the server has the right jar, the next run gets it, with no cleaning by hand.
      writeFile(jarFile, readFile(zarn::testing::testDaemonJar()));
      auto fixed = p.zarn({"--no-daemon", "println:fixed"});
      EXPECT_EQ(fixed.code, 0) << fixed.err;
      EXPECT_EQ(fixed.out, "fixed\n");
    }
  }
}

// A daemon POM that names no packaging makes its jar optional: a jar that answers 404 was left
// out without a word, the empty classpath cached, and every later run failed with "Could not
// find or load main class", also once the jar was served. A classpath without the daemon's own
// jar is a failed resolution naming the module and the jar; nothing is cached, so the next run
// resolves again, and an empty classpath that an older version cached is resolved again too.
TEST(Provision, AClasspathWithoutTheDaemonsJarFailsAndIsNotCached) {
  TempDir served;
  Repo repo{served.path()};
  const std::string jar = repo.jarPath("com.corvent", "zarn-runner-daemon_3", kVersion);
  repo.put(repo.dir("com.corvent", "zarn-runner-daemon_3", kVersion) + "/zarn-runner-daemon_3-" +
               kVersion + ".pom",
           "<project><modelVersion>4.0.0</modelVersion><groupId>com.corvent</groupId>"
           "<artifactId>zarn-runner-daemon_3</artifactId><version>" +
               kVersion + "</version></project>");
  Httpd server({.root = served.path()});
  ColdProject p(server.url(""));
  for (const char* road : {"daemon", "--no-daemon"}) {
    SCOPED_TRACE(road);
    std::vector<std::string> args{"println:never"};
    if (std::string(road) != "daemon") args.insert(args.begin(), road);
    auto r = p.zarn(args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Error downloading com.corvent:zarn-runner-daemon_3:" + kVersion +
                         "\n  not found: " + server.url(zarn::testing::testDaemonArtifact("jar"))),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Could not find or load main class"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(p.classpathFile()));
  }

  // The jar served: the next run resolves again and starts the daemon.
  repo.put(jar, readFile(zarn::testing::testDaemonJar()));
  auto fixed = p.zarn({"println:fixed"});
  EXPECT_EQ(fixed.code, 0) << fixed.err;
  EXPECT_EQ(fixed.out, "fixed\n");
  EXPECT_EQ(names(p.cachedClasspath()),
            std::set<std::string>{"zarn-runner-daemon_3-" + kVersion + ".jar"});

  // The empty classpath an older version cached.
  p.stopDaemon();
  writeFile(p.classpathFile(), "[\"" + kVersion + ":\",[]]");
  auto healed = p.zarn({"--no-daemon", "println:healed"});
  EXPECT_EQ(healed.code, 0) << healed.err;
  EXPECT_EQ(healed.out, "healed\n");
  EXPECT_EQ(names(p.cachedClasspath()),
            std::set<std::string>{"zarn-runner-daemon_3-" + kVersion + ".jar"});
}

// A failure that is no resolution error (here the cache folder at its default place cannot be
// made) is shown as an uncaught failure is: its type and message, then its causes. Its
// message alone is often a bare path.
TEST(Provision, AFailureOutsideTheResolverShowsItsType) {
  struct Case {
    const char* name;
    // Prepares the folder the cache's default place lies in; false when this machine cannot.
    std::function<bool(const fs::path&)> prepare;
    std::string type, reason;  // of the expected line
  };
  bool root = ::geteuid() == 0;
  const std::vector<Case> cases = {
      {"a regular file where the folder should be",
       [](const fs::path& f) {
         writeFile(f.string(), "a file");
         return true;
       },
       "java.nio.file.NotDirectoryException", ": Not a directory"},
      // Permission bits do not bind root: for root the folder is a read-only mount instead.
      {"a read-only folder",
       [root](const fs::path& f) {
         fs::create_directories(f);
         if (!root) {
           fs::permissions(f, fs::perms::owner_read | fs::perms::owner_exec);
           return true;
         }
         return ::mount("tmpfs", f.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
       },
       root ? "java.nio.file.FileSystemException" : "java.nio.file.AccessDeniedException",
       root ? ": Read-only file system" : ""},
  };
  std::vector<std::string> skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    fs::path folder = fs::path(scratch.path()) / "cache-home";
    if (!c.prepare(folder)) {
      skipped.push_back(std::string(c.name) + " (mount: " + std::strerror(errno) + ")");
      continue;
    }
    zarn::base::ScopeGuard unmount([&] { ::umount2(folder.c_str(), MNT_DETACH); });
    ColdProject p("file://" + scratch.path() + "/no-repository");
    p.env["QUARRY_CACHE"] = "";
    p.env["XDG_CACHE_HOME"] = folder.string();
    auto r = p.zarn({"--no-daemon", "println:never"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.type + ": " + folder.string() + "/quarry/v1" + c.reason +
                         "\nSee out/zarn-launcher/log for details.\n");
    EXPECT_FALSE(fs::exists(p.classpathFile()));
  }
  if (!skipped.empty()) GTEST_SKIP() << "not tried on this machine: " << skipped.front();
}

// Eight launchers on a cold machine and a cold cache: one resolution's files in the cache,
// one daemon, eight right exit codes.
TEST(Provision, EightColdLaunchersAtOnceShareTheCacheAndOneDaemon) {
  TempDir served;
  Repo repo{served.path()};
  publishGraph(repo);
  Httpd server({.root = served.path()});
  ColdProject p(server.url(""));
  std::vector<pid_t> pids;
  for (int i = 0; i < 8; ++i) pids.push_back(p.start({"pid", "exit:" + std::to_string(20 + i)}, i));
  std::set<std::string> daemons;
  for (int i = 0; i < 8; ++i) {
    auto r = p.finish(pids[i], i);
    EXPECT_EQ(r.code, 20 + i) << r.err;
    daemons.insert(r.out);
  }
  EXPECT_EQ(daemons.size(), 1u);
  EXPECT_EQ(zarn::testing::count(p.log(), "The server has started"), 1);
  EXPECT_EQ(names(p.cachedClasspath()), kExpectedJars);

  // Exactly the files of one resolution: each POM and jar once, with its checksum file.
  std::set<std::string> files;
  for (const auto& f : p.cacheFiles()) {
    auto name = fs::path(f).filename().string();
    if (name[0] == '.') continue;  // the cache's own bookkeeping beside a file
    files.insert(name);
  }
  std::set<std::string> expected;
  for (const auto& j : kExpectedJars) {
    expected.insert(j);
    expected.insert(j + ".sha1");
    std::string pom = j.substr(0, j.size() - 4) + ".pom";
    expected.insert(pom);
    expected.insert(pom + ".sha1");
  }
  for (const char* pom : {"parent-1.pom", "bom-1.pom"}) {
    expected.insert(pom);
    expected.insert(std::string(pom) + ".sha1");
  }
  EXPECT_EQ(files, expected);
}

namespace {
// The live children of a process that run the program of that name.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string id = e.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::atol(id.c_str()));
    auto st = zarn::base::readProcStat(pid);
    if (!st || st->parent != parent || st->state == 'Z') continue;
    if (fs::path(readFile("/proc/" + id + "/cmdline").c_str()).filename() == name)
      out.push_back(pid);
  }
  return out;
}
}  // namespace

// SIGTERM, SIGINT or SIGHUP to the launcher alone (a CI time-out, an IDE's stop button), or
// kill -9, while zarn-provision downloads: the launcher ended at once, and zarn-provision went
// on downloading and holding the cache's locks, so that the next run waited for it. It ends
// with the launcher now; the launcher still ends by the signal, the cache holds no file that
// is not whole (a partial download may stay, to be resumed), and the next run succeeds.
TEST(Provision, ALauncherEndedWhileItDownloadsLeavesNoProvisionerBehind) {
  const std::string jar = zarn::testing::testDaemonArtifact("jar");
  TempDir served;
  Repo repo{served.path()};
  publishGraph(repo);
  Httpd server({.root = served.path(), .rules = jar + " stall=120 after=200\n"});
  ColdProject p(server.url(""));
  int tag = 0;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    server.setRules(jar + " stall=120 after=200\n");
    server.reset();
    pid_t launcher = p.start({"println:never"}, ++tag);
    ASSERT_TRUE(server.waitFor(jar, 1, std::chrono::seconds(60)));
    std::vector<pid_t> provisioners;
    ASSERT_TRUE(zarn::testing::eventually([&] {
      provisioners = childrenNamed(launcher, "zarn-provision");
      return !provisioners.empty();
    }));
    ASSERT_EQ(::kill(launcher, sig), 0);
    auto r = p.finish(launcher, tag);
    EXPECT_EQ(r.code, 128 + sig) << r.err;
    for (pid_t pid : provisioners) {
      EXPECT_TRUE(zarn::testing::eventually(
          [&] {
            auto st = zarn::base::readProcStat(pid);
            return !st || st->state == 'Z';
          },
          std::chrono::seconds(10)))
          << "zarn-provision " << pid << " still runs";
    }
    EXPECT_FALSE(fs::exists(p.classpathFile()));
    // Whatever the cache holds under a file's own name is that file, whole.
    for (const auto& f : p.cacheFiles()) {
      std::string name = fs::path(f).filename().string();
      if (name[0] == '.' || name.find(".part") != std::string::npos) continue;
      if (name.ends_with(".jar") || name.ends_with(".pom")) {
        std::string group = name.rfind("zarn-runner-daemon_3", 0) == 0 ? "com.corvent" : "org.ex";
        std::string artifact = name.substr(0, name.rfind('-'));
        std::string version = name.substr(artifact.size() + 1, name.size() - artifact.size() - 5);
        EXPECT_EQ(readFile(p.cacheDir.path() + "/" + f),
                  readFile(repo.dir(group, artifact, version) + "/" + name))
            << f;
      }
    }
  }
  // Nothing is left to wait for: the next run takes the locks and the download at once.
  server.setRules("");
  auto next = p.zarn({"--no-daemon", "println:next"});
  EXPECT_EQ(next.code, 0) << next.err;
  EXPECT_EQ(next.out, "next\n");
  EXPECT_EQ(names(p.cachedClasspath()), kExpectedJars);
}

TEST(Provision, AJvmIdOfTheIndexIsDownloadedUnpackedAndCached) {
  ServedWithJdk s;
  auto& server = s.server;
  TempDir archives;
  ColdProject p(server.url(""));
  p.env["QUARRY_ARCHIVE_CACHE"] = archives.path();
  writeFile(p.dir / ".zarn-jvm-version", "zulu:21\n");
  writeFile(p.dir / ".zarn-jvm-index-version", "9.9.9\n");

  auto cold = p.zarn({"println:managed"});
  ASSERT_EQ(cold.code, 0) << cold.err;
  EXPECT_EQ(cold.out, "managed\n");
  std::string home = readFile(p.daemonDir + "/cache/java-home");
  ASSERT_EQ(home.rfind("[\"zulu:21:9.9.9\",\"" + archives.path(), 0), 0u) << home;
  std::string dir = home.substr(home.find("\",\"") + 3);
  dir = dir.substr(0, dir.size() - 2);
  EXPECT_TRUE(fs::exists(fs::path(dir) / "bin" / "java")) << dir;

  // Warm: nothing asked of the server, the same JDK.
  p.stopDaemon();
  server.reset();
  auto warm = p.zarn({"--no-daemon", "println:warm"});
  EXPECT_EQ(warm.code, 0) << warm.err;
  EXPECT_EQ(server.total(), 0);
  EXPECT_EQ(readFile(p.daemonDir + "/cache/java-home"), home);

  // An id the index does not list: the JVM manager's message, and the cached home stays.
  writeFile(p.dir / ".zarn-jvm-version", "temurin:17\n");
  auto missing = p.zarn({"--no-daemon", "println:never"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("temurin"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.err.find("Exception in thread"), std::string::npos) << missing.err;
  EXPECT_EQ(readFile(p.daemonDir + "/cache/java-home"), home);
}

// A web page where the JDK archive should be (a login page, a captive portal): the run fails
// naming the archive's URL and what came, not only the cached file, and keeps nothing of it;
// once the server has the archive, the next run unpacks it with no cleaning by hand.
TEST(Provision, AWebPageWhereTheJdkArchiveShouldBeNamesItsUrlAndIsNotKept) {
  ServedWithJdk s;
  const std::string archive = s.served.path() + "/jdks/zulu-21.tgz";
  const std::string good = readFile(archive);
  const std::string page = "<!DOCTYPE html>\n<html><head><title>Sign in</title></head></html>\n";
  writeFile(archive, page);
  TempDir archives;
  ColdProject p(s.server.url(""));
  p.env["QUARRY_ARCHIVE_CACHE"] = archives.path();
  writeFile(p.dir / ".zarn-jvm-version", "zulu:21\n");
  writeFile(p.dir / ".zarn-jvm-index-version", "9.9.9\n");

  auto r = p.zarn({"--no-daemon", "println:never"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("No valid archive from " + s.server.url("/jdks/zulu-21.tgz") + ": " +
                       std::to_string(page.size()) + " bytes beginning \"<!DOCTYPE html>\\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Exception in thread"), std::string::npos) << r.err;
  for (const auto& f : p.cacheFiles()) EXPECT_NE(fs::path(f).filename(), "zulu-21.tgz") << f;
  EXPECT_FALSE(fs::exists(p.daemonDir + "/cache/java-home"));

  writeFile(archive, good);
  auto fixed = p.zarn({"--no-daemon", "println:fixed"});
  EXPECT_EQ(fixed.code, 0) << fixed.err;
  EXPECT_EQ(fixed.out, "fixed\n");
  EXPECT_TRUE(fs::exists(p.daemonDir + "/cache/java-home"));
}

// A failed provisioning of the daemon classpath or of a JDK printed the resolver's message
// and left no trace in the launcher log. The message stays what the user reads; the log keeps
// it as one entry, and the user is told where the log is. Exit code 1, cache files untouched.
TEST(Provision, AFailedProvisioningIsInTheLauncherLogToo) {
  ServedWithJdk s;
  auto& server = s.server;
  TempDir archives;
  struct Case {
    const char* name;
    bool coldClasspath;  // else the classpath is cached and the JDK fails
    std::vector<std::string> args;
    std::string says;  // in the message
  } cases[] = {
      {"classpath, daemon mode", true, {"println:never"}, "not found: "},
      {"classpath, no daemon", true, {"-i", "println:never"}, "not found: "},
      {"JDK, daemon mode", false, {"println:never"}, "index-linux-amd64"},
      {"JDK, no daemon", false, {"-i", "println:never"}, "index-linux-amd64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ColdProject p(server.url(""));
    p.env["QUARRY_ARCHIVE_CACHE"] = archives.path();
    if (c.coldClasspath) {
      server.setRules("/com/corvent/zarn-runner-daemon_3/* status=404\n");
    } else {
      server.setRules("");
      ASSERT_EQ(p.zarn({"--no-daemon", "println:warm"}).code, 0);
      // An index version the repository lacks.
      writeFile(p.dir / ".zarn-jvm-version", "zulu:21\n");
      writeFile(p.dir / ".zarn-jvm-index-version", "9.9.8\n");
    }
    std::string classpathBefore = readFile(p.classpathFile());
    auto r = p.zarn(c.args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Exception in thread"), std::string::npos) << r.err;
    // The log's last entry is the message, which the standard error shows last, followed by
    // where the log is.
    std::string log = p.log();
    std::size_t last = log.rfind("Z quarry.error.");
    ASSERT_NE(last, std::string::npos) << log;
    std::string message = log.substr(last + 2);
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_TRUE(r.err.ends_with(message + "See out/zarn-launcher/log for details.\n")) << r.err;
    EXPECT_EQ(zarn::testing::count(log, message), 1) << log;
    EXPECT_EQ(readFile(p.classpathFile()), classpathBefore);
    EXPECT_FALSE(fs::exists(p.daemonDir + "/cache/java-home"));
  }
}

namespace {
// A shell word of text.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
}  // namespace

// A cold run in a real terminal: the progress display shows the downloads while they run and
// leaves, once the resolution is done, each finished download once above the command's own
// output, with no live line left behind.
TEST(Provision, AColdRunInATerminalShowsItsDownloadsAndCleansUp) {
  TempDir served;
  Repo repo{served.path()};
  publishGraph(repo);
  const std::string daemonJar = zarn::testing::testDaemonArtifact("jar");
  // The daemon's jar comes slowly enough to be seen under way.
  auto size = fs::file_size(repo.jarPath("com.corvent", "zarn-runner-daemon_3", kVersion));
  Httpd server(
      {.root = served.path(), .rules = daemonJar + " rate=" + std::to_string(size / 6 + 1) + "\n"});
  ColdProject p(server.url(""));
  std::string command = "cd " + quoted(p.dir.path()) +
                        " && env -u CI -u INSIDE_EMACS -u QUARRY_NO_TERM -u QUARRY_PROGRESS";
  for (const auto& [k, v] : p.env) command += " " + k + "=" + quoted(v);
  command += " " + quoted(zarn::testing::e2eZarn()) +
             " println:cold; echo \"ZARN EXIT $?\"; exec sleep 3600";
  const int width = 200;
  zarn::testing::TmuxPane pane(command, width, 60);
  using Screen = zarn::testing::TmuxPane::Screen;
  using zarn::testing::TmuxPane;
  auto find = [](const Screen& s, const std::string& line, std::size_t from = 0) {
    auto it = std::find(s.begin() + std::min(from, s.size()), s.end(), line);
    return it == s.end() ? std::string::npos : static_cast<std::size_t>(it - s.begin());
  };
  const std::regex underWay(" +[0-9.]+% \\[[#. ]{10}\\] .*");
  const std::regex finished("  100\\.0% \\[##########\\] .*");

  // While the daemon's jar comes in: its URL, and under it a bar that is not full.
  const std::string jarUrl = server.url(daemonJar);
  auto live = pane.until([&](const Screen& s) {
    auto i = find(s, jarUrl);
    return i != std::string::npos && i + 1 < s.size() && std::regex_match(s[i + 1], underWay) &&
           !std::regex_match(s[i + 1], finished);
  });
  auto i = find(live, jarUrl);
  ASSERT_NE(i, std::string::npos) << TmuxPane::dump(live);
  ASSERT_LT(i + 1, live.size());
  EXPECT_FALSE(std::regex_match(live[i + 1], finished)) << TmuxPane::dump(live);

  // At the end: each POM and jar of the resolution once, with a full bar; then the command's
  // output. No live line, no checksum file, nothing else. The logger runs no last tick when it
  // stops, so a download that ends after the last tick leaves no line: only the slowed daemon
  // jar, which ends last by far, may be missing for that reason.
  auto final =
      pane.until([](const Screen& s) { return !s.empty() && s.back().rfind("ZARN EXIT", 0) == 0; });
  ASSERT_GE(final.size(), 2u) << TmuxPane::dump(final);
  EXPECT_EQ(final.back(), "ZARN EXIT 0") << TmuxPane::dump(final);
  EXPECT_EQ(final[final.size() - 2], "cold") << TmuxPane::dump(final);
  std::vector<std::string> files = {zarn::testing::testDaemonArtifact("pom"), daemonJar,
                                    "/org/ex/parent/1/parent-1.pom", "/org/ex/bom/1/bom-1.pom"};
  for (const char* lib : {"lib-a/1.0/lib-a-1.0", "lib-b/2.0/lib-b-2.0", "lib-c/1.5/lib-c-1.5",
                          "lib-d/1.2/lib-d-1.2"}) {
    files.push_back("/org/ex/" + std::string(lib) + ".pom");
    files.push_back("/org/ex/" + std::string(lib) + ".jar");
  }
  std::vector<bool> accounted(final.size(), false);
  accounted[final.size() - 1] = accounted[final.size() - 2] = true;
  for (const auto& f : files) {
    auto at = find(final, server.url(f));
    if (at == std::string::npos && f == daemonJar) continue;
    ASSERT_NE(at, std::string::npos) << f << "\n" << TmuxPane::dump(final);
    EXPECT_EQ(find(final, server.url(f), at + 1), std::string::npos) << f;
    ASSERT_LT(at + 1, final.size());
    EXPECT_TRUE(std::regex_match(final[at + 1], finished)) << f << "\n" << TmuxPane::dump(final);
    accounted[at] = accounted[at + 1] = true;
  }
  for (std::size_t l = 0; l < final.size(); ++l)
    EXPECT_TRUE(accounted[l]) << "line " << l << "\n" << TmuxPane::dump(final);
}
