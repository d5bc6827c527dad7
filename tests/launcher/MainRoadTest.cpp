// The daemon-mode road of main0 with a stand-in daemon client: restart loop and failure reports.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "launcher/ChildProcess.h"
#include "launcher/Constants.h"
#include "launcher/ProxyRecord.h"
#include "launcher/QuarryClient.h"
#include "launcher/ZarnLauncherMain.h"
#include "lib/base/HeldFolder.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/ZarnException.h"
#include "provision/protocol/Protocol.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using zarn::launcher::DaemonAttempt;
using zarn::launcher::DaemonLaunchConfig;
using zarn::launcher::LogFn;
using zarn::launcher::ZarnLauncherMain;

namespace {
// Each test runs main0 for real inside a throwaway project folder, with only the daemon client
// replaced. SetUp lays out the project files and cached results, run() makes the call, and the
// client's two lambdas leave what they were given in the members below for the test to check. The
// working directory belongs to the whole process, so TearDown must put it back.
class MainRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    old_ = fs::current_path();
    fs::current_path(dir_);
    std::ofstream(dir_ / ".zarn-jvm-version") << "system";
    // These options come before those of the command line: the settings test expects --from-config
    // as the first argument.
    std::ofstream(dir_ / ".zarn-opts") << "--from-config\n";
    std::ofstream(dir_ / "d.jar") << "";
    fs::create_directories(dir_ / "out/zarn-daemon/cache");
    // As zarn makes it, whatever the umask of the tests: the user's alone.
    fs::permissions(dir_ / "out/zarn-daemon", fs::perms::owner_all);
    // Written with the launcher's own renderer, so the fixture follows the cache format. The key
    // is the version and a colon with nothing after it.
    std::ofstream(dir_ / "out/zarn-daemon/cache/zarn-daemon-classpath")
        << zarn::launcher::renderCacheFile(
               std::string(zarn::constants::BuildInfo::zarnVersion) + ":",
               std::vector<std::string>{(dir_ / "d.jar").string()});
    // A proxy set-up that read nothing and derived nothing, as the record of it.
    std::ofstream(dir_ / "out/zarn-daemon/cache/proxy-settings")
        << zarn::launcher::renderProxyRecord(zarn::provision::ProxySetup{});
    // A new file gets its mode from the umask, so it is set here. The later rewrite of this record
    // truncates the same file and keeps the mode.
    fs::permissions(dir_ / "out/zarn-daemon/cache/proxy-settings",
                    fs::perms::owner_read | fs::perms::owner_write);
    err_ = std::tmpfile();
  }
  void TearDown() override {
    fs::current_path(old_);
    std::fclose(err_);
  }
  // codes maps the attempt's number, counted from 0, to the exit code the daemon client reports,
  // or throws to play a failed attempt.
  int run(std::vector<std::string> args, std::function<int(int)> codes) {
    // The stand-in daemon client records what it is built from and answers with the codes.
    auto client = [this, codes](DaemonLaunchConfig c) -> DaemonAttempt {
      // Stored when the client is built, before any attempt, and kept after main0 returns, so a
      // test can still call its launch callback.
      config_ = std::move(c);
      return [this, codes](const std::string& daemonDir, const std::optional<std::string>& home,
                           const LogFn& log) {
        daemonDir_ = daemonDir;
        home_ = home;
        log("attempt " + std::to_string(attempts_));
        // The count goes up before codes is entered, so an attempt that throws is counted too, and
        // the first call gets 0.
        return codes(attempts_++);
      };
    };
    // Taken anew for each run, so a variable that a test sets before calling run(), such as
    // JAVA_OPTS, is in it.
    env_ = zarn::base::processEnvironment();
    return ZarnLauncherMain::main0(args, stdout, err_, env_, dir_.string(), client);
  }
  // Gives everything written to err_ since SetUp, over all runs of the test. A stream must be
  // flushed or repositioned between writing and reading; the read ends at the end of the file, so
  // later messages are appended.
  std::string err() {
    std::fflush(err_);
    std::rewind(err_);
    std::string s;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, err_)) s.append(buf, n);
    return s;
  }

  zarn::testing::TempDir tmp_;
  fs::path dir_, old_;
  std::FILE* err_ = nullptr;
  std::map<std::string, std::string> env_;
  DaemonLaunchConfig config_;
  // Not reset by run(), so it adds up when a test runs main0 more than once.
  int attempts_ = 0;
  std::string daemonDir_;
  // Starts with a value so that an empty home_ after a run proves that the client was handed none,
  // not that it was never called.
  std::optional<std::string> home_ = "unset";
};
}  // namespace

TEST_F(MainRoad, HandsTheDaemonClientItsSettings) {
  // 4 is an ordinary exit code: it comes back unchanged after a single attempt, unlike the 101 of
  // the restart tests.
  EXPECT_EQ(run({"--use-file-locks", "compile"}, [](int) { return 4; }), 4);
  EXPECT_EQ(attempts_, 1);
  EXPECT_EQ(config_.args,
            (std::vector<std::string>{"--from-config", "--use-file-locks", "compile"}));
  EXPECT_TRUE(config_.useFileLocks);
  EXPECT_EQ(config_.serverInitWaitMillis, 10000);
  EXPECT_EQ(config_.zarnVersion, std::string(zarn::constants::BuildInfo::zarnVersion));
  // Reached through the output folder the run holds, and named as the user knows it.
  EXPECT_EQ(zarn::base::shownPaths(daemonDir_), (dir_ / "out" / "zarn-daemon").string());
  struct stat reached {
  }, known{};
  ASSERT_EQ(::stat(daemonDir_.c_str(), &reached), 0);
  ASSERT_EQ(::stat((dir_ / "out" / "zarn-daemon").c_str(), &known), 0);
  // The two paths may be spelled differently, so the inode shows that they lead to the same
  // folder.
  EXPECT_EQ(reached.st_ino, known.st_ino);
  EXPECT_FALSE(home_);
  EXPECT_TRUE(fs::exists(dir_ / "out" / "zarn-daemon" / "terminfo"));
  auto log = std::ifstream(dir_ / "out" / "zarn-launcher" / "log");
  std::string line;
  std::getline(log, line);
  // The time stamp, as in 2026-01-31T23:59:59Z, takes 20 characters; the message follows after a
  // space.
  EXPECT_EQ(line.substr(20), " attempt 0") << line;
  EXPECT_EQ(err(), "");
}

TEST_F(MainRoad, RestartsWhileTheDaemonAsksForIt) {
  // Attempt 0 answers 101 and is repeated; attempt 1 answers 0, which becomes the exit code.
  EXPECT_EQ(run({"compile"}, [](int n) { return n == 0 ? 101 : 0; }), 0);
  EXPECT_EQ(attempts_, 2);
  EXPECT_EQ(err(), "");
}

TEST_F(MainRoad, GivesUpAfterTenRestarts) {
  EXPECT_EQ(run({"compile"}, [](int) { return 101; }), 101);
  // The first attempt and ten restarts make 11. The last 101 is then returned as the exit code.
  EXPECT_EQ(attempts_, 11);
  EXPECT_EQ(err(), "Max launcher retries exceeded (10), exiting\n");
}

TEST_F(MainRoad, ZarnExceptionShowsItsMessageAlone) {
  EXPECT_EQ(run({"compile"},
                [](int) -> int {
                  throw zarn::api::daemon::ZarnException("Server died during startup: x");
                }),
            1);
  EXPECT_EQ(err(), "Server died during startup: x\n");
  // Only the attempt's own progress line is in the log.
  std::ifstream in(dir_ / "out" / "zarn-launcher" / "log");
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(MainRoad, OtherFailuresAreLoggedWithTheirCauses) {
  EXPECT_EQ(run({"compile"},
                [](int) -> int {
                  try {
                    throw zarn::base::IoException("socket closed");
                  } catch (...) {
                    // Thrown inside the handler, where current_exception() still refers to the
                    // IoException; outside it the cause would be null and the log would have no
                    // "Caused by" line.
                    throw zarn::base::IllegalState("Worker wire broken, worker likely crashed.",
                                                   std::current_exception());
                  }
                }),
            1);
  EXPECT_EQ(err(), "Zarn launcher failed. See out/zarn-launcher/log for details.\n");
  std::ifstream in(dir_ / "out" / "zarn-launcher" / "log");
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find(" java.lang.IllegalStateException: Worker wire broken, worker likely "
                     "crashed.\nCaused by: "
                     "java.io.IOException: socket closed\n"),
            std::string::npos)
      << log;
}

TEST_F(MainRoad, JvmOptionErrorsAreInternalFailures) {
  setenv("JAVA_OPTS", "'unbalanced", 1);
  int code = run({"compile"}, [](int) { return 0; });
  unsetenv("JAVA_OPTS");
  EXPECT_EQ(code, 1);
  // The options are parsed before the daemon client is called, so the unclosed quote ends the run
  // without an attempt.
  EXPECT_EQ(attempts_, 0);
  EXPECT_EQ(err(), "Zarn launcher failed. See out/zarn-launcher/log for details.\n");
}

// A warm run hands the daemon client the record's properties as user-set ones, in name order:
// over the -D properties of the same names (the set-up sets its own after the given ones), beside
// the others, and without the names the runtime owns. A record made elsewhere, out of name order
// or with a name twice, reads as the set-up setting each in turn.
TEST_F(MainRoad, TheRecordsPropertiesAreUserSetOverTheGivenOnes) {
  using Entries = zarn::base::PropertyEntries;
  zarn::provision::ProxySetup setUp;
  // The jdk entry appears in none of the expected lists, nor does the user.x given in the first
  // case: these are names left out of the user-set properties.
  setUp.derived = {{"http.proxyHost", "recorded"},
                   {"http.proxyPort", "3128"},
                   {"jdk.http.auth.tunneling.disabledSchemes", ""}};
  const std::string written = zarn::launcher::renderProxyRecord(setUp);
  // Each setting is three strings: "s", the name, the value. http.proxyPort is set to 1 and then
  // to 2, so 2 is expected, also over the given 0.
  const std::string byHand = "[\"" + std::string(zarn::launcher::kProxyRecordKey) +
                             R"(",["s","https.proxyHost","b","s","http.proxyPort","1",)"
                             R"("s","http.proxyHost","a","s","http.proxyPort","2"]])";
  struct Case {
    const char* name;
    std::string record;
    std::vector<std::string> given;
    Entries expected;
  } cases[] = {
      {"over and beside given ones",
       written,
       {"-Dhttp.proxyHost=given", "-Da.first=1", "-Dzzz=9", "-Duser.x=u"},
       {{"a.first", "1"},
        {"http.proxyHost", "recorded"},
        {"http.proxyPort", "3128"},
        {"zzz", "9"}}},
      {"none given", written, {}, {{"http.proxyHost", "recorded"}, {"http.proxyPort", "3128"}}},
      {"none recorded",
       zarn::launcher::renderProxyRecord(zarn::provision::ProxySetup{}),
       {"-Dhttp.proxyHost=given"},
       {{"http.proxyHost", "given"}}},
      {"out of name order, a name twice",
       byHand,
       {"-Dhttp.proxyPort=0"},
       {{"http.proxyHost", "a"}, {"http.proxyPort", "2"}, {"https.proxyHost", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The properties are shared by the whole process; without the reset a -D of one case would
    // show up in the next.
    zarn::base::SystemProperties::reset();
    // The temporary stream closes at the end of this statement, so the record is complete on disk
    // before run() reads it.
    std::ofstream(dir_ / "out/zarn-daemon/cache/proxy-settings") << c.record;
    EXPECT_TRUE(zarn::launcher::consumeRuntimeArgs(c.given).empty());
    EXPECT_EQ(run({"compile"}, [](int) { return 0; }), 0);
    EXPECT_EQ(config_.userSpecifiedProperties, c.expected);
  }
  zarn::base::SystemProperties::reset();
  EXPECT_EQ(err(), "");
}

TEST(RuntimeArgs, RuntimeOptionsAreConsumedAndPropertiesSet) {
  // A property splits at its first equals sign, so zarn.t1 becomes "a=b", and one without a sign
  // gets an empty value. The graal options are consumed but set no property, while -Xfoo and a
  // bare -D stay in the rest, in their order.
  auto rest = zarn::launcher::consumeRuntimeArgs(
      {"-XX:+UseSerialGC", "-Xmx512m", "-Xss4m", "-Xms1g", "-Dzarn.t1=a=b", "compile",
       "-Dgraal.x=1", "-Djdk.graal.y", "-Xfoo", "-Dzarn.t2", "-D"});
  EXPECT_EQ(rest, (std::vector<std::string>{"compile", "-Xfoo", "-D"}));
  EXPECT_EQ(zarn::base::SystemProperties::get("zarn.t1"), "a=b");
  EXPECT_EQ(zarn::base::SystemProperties::get("zarn.t2"), "");
  EXPECT_FALSE(zarn::base::SystemProperties::get("graal.x"));
}

TEST_F(MainRoad, LaunchCallbackStartsTheDaemonWithItsOutputInFiles) {
  // The recording java of the fixtures stands in for the daemon JVM.
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Put first on PATH, so that the search for java finds the recording one before a real one.
  setenv("PATH", (std::string(ZARN_FIXTURES_DIR) + "/launcher/fake-java:" + oldPath).c_str(), 1);
  setenv("ZARN_FAKE_JAVA_RECORD", (dir_ / "record").c_str(), 1);
  EXPECT_EQ(run({"--use-file-locks"}, [](int) { return 0; }), 0);
  auto daemonDir = (dir_ / "out" / "zarn-daemon").string();
  struct stat st;
  ASSERT_EQ(::stat(daemonDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The second text is shorter than the first, so the exact comparison fails if the second start
  // appends to the old output or leaves its tail behind.
  for (const char* text : {"first daemon", "second"}) {
    // Set after run() took its copy of the environment and changed between the starts, so the
    // child must get the environment as it is at its own start.
    setenv("ZARN_FAKE_JAVA_STDOUT", text, 1);
    auto server = config_.initServerFactory(
        daemonDir, zarn::client::lock::Locks::forDirectory(daemonDir, false));
    ASSERT_GT(server.pid(), 0);
    // Recorded before its program ran, as "<pid>:<start>".
    std::ifstream record(dir_ / "out" / "zarn-daemon" / "startingDaemon");
    std::string recorded((std::istreambuf_iterator<char>(record)),
                         std::istreambuf_iterator<char>());
    EXPECT_EQ(recorded.rfind(std::to_string(server.pid()) + ":", 0), 0u) << recorded;
    // The launcher reaps the child itself, as soon as it ends.
    while (server.isAlive()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Read only once the child has ended, when all its output is in the file.
    std::ifstream out(dir_ / "out" / "zarn-daemon" / "stdout");
    std::string content((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, std::string(text) + "\n");
  }
  std::ifstream rec(dir_ / "record");
  std::vector<std::string> args;
  for (std::string line; std::getline(rec, line);)
    if (line.rfind("ARG=", 0) == 0) args.push_back(line.substr(4));
  // Guards the end() - 4 below, which would otherwise step before the start of a shorter list.
  // Only the last four arguments are compared: the main class and what it is given.
  ASSERT_GE(args.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(args.end() - 4, args.end()),
            (std::vector<std::string>{"zarn.daemon.ZarnDaemonMain", daemonDir, "regular", "true"}));
  unsetenv("ZARN_FAKE_JAVA_STDOUT");
  unsetenv("ZARN_FAKE_JAVA_RECORD");
  setenv("PATH", oldPath.c_str(), 1);
}
