#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../rpc/RpcTestSupport.h"
#include "daemon_client/Locks.h"
#include "daemon_client/ProcessTable.h"
#include "daemon_client/ServerLauncher.h"
#include "lib/base/FileIo.h"
#include "lib/base/Spawn.h"
#include "support/E2eProject.h"
#include "support/E2eSupport.h"
#include "support/SmallDisk.h"

using namespace zarn::client;
using zarn::testing::messageChain;
using zarn::testing::TempDir;

namespace {

struct Harness {
  TempDir dir;
  std::string daemonDir = dir.path() + "/out/zarn-daemon";
  std::vector<std::string> logLines;
  std::vector<pid_t> started;
  std::map<std::string, std::string> env;
  bool fileLocks = false;
  ProcessLookup processOfPid = ProcessHandle::ofLivePid;

  Harness() { zarn::base::makeOwnerOnlyFolder(daemonDir); }
  ~Harness() {
    // Deleting processId tells a running test daemon to stop; then reap what we started.
    ::unlink((daemonDir + "/processId").c_str());
    for (pid_t p : started) {
      for (int i = 0; i < 40 && lock::isProcessAlive(p); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      zarn::testing::killAndReap(p);
    }
  }

  LogFn log() {
    return [this](const std::string& l) { logLines.push_back(l); };
  }

  LaunchedServer start() {
    pid_t pid = zarn::testing::spawn(
        {"java", "-cp", zarn::testing::testDaemonJar(), "zarn.daemon.ZarnDaemonMain", daemonDir,
         "regular", fileLocks ? "true" : "false"},
        env, daemonDir + "/stdout", daemonDir + "/stderr");
    if (pid < 0) throw zarn::base::IoException("cannot start java");
    started.push_back(pid);
    return LaunchedServer::osProcessOfPid(pid);
  }

  Launched launch(const DaemonConfig& fp, int budget = 10000, bool openSocket = true,
                  std::unique_ptr<lock::Locked>* keepLauncherLock = nullptr) {
    auto locks = lock::Locks::forDirectory(daemonDir, fileLocks);
    return ServerLauncher::launchOrConnectToServer(
        locks, daemonDir, budget, [this] { return start(); },
        [](const ServerLaunchResult::ServerDied& d) {
          throw zarn::api::daemon::ZarnException("Server died during startup: " + d.toString());
        },
        log(), openSocket, fp, processOfPid, keepLauncherLock);
  }

  bool logged(const std::string& line) const {
    return std::find(logLines.begin(), logLines.end(), line) != logLines.end();
  }
};

const DaemonConfig kFp{"0.1.0", "", {"-Xss8m"}};

}  // namespace

TEST(DaemonConfig, TextFormAndMismatches) {
  EXPECT_EQ(DaemonConfig("1.2.3", "/opt/jdk", {"-Xss8m", "-Dfile.encoding=UTF-8"}).toString(),
            "DaemonConfig(1.2.3,/opt/jdk,List(-Xss8m, -Dfile.encoding=UTF-8))");
  EXPECT_EQ(DaemonConfig("1", "", {}).toString(), "DaemonConfig(1,,List())");
  EXPECT_TRUE(kFp.checkMismatchAgainst(kFp).empty());
  EXPECT_EQ(DaemonConfig("1", "", {}).checkMismatchAgainst(DaemonConfig("1", "/opt/jdk", {})),
            std::vector<std::string>{"Java version changed ( -> /opt/jdk)"});
  EXPECT_EQ(
      DaemonConfig("1", "a", {"x", "y"}).checkMismatchAgainst(DaemonConfig("2", "b", {"y", "x"})),
      (std::vector<std::string>{"Zarn version changed (1 -> 2)", "Java version changed (a -> b)",
                                "JVM options changed (List(x, y) -> List(y, x))"}));
  // Values of secret properties show as "****" in both text forms, which keep their shape.
  DaemonConfig withSecret("1", "", {"-Dhttps.proxyPassword=old", "-Dhttps.proxyHost=p"});
  EXPECT_EQ(withSecret.toString(),
            "DaemonConfig(1,,List(-Dhttps.proxyPassword=****, -Dhttps.proxyHost=p))");
  EXPECT_EQ(withSecret.checkMismatchAgainst(
                DaemonConfig("1", "", {"-Dhttps.proxyPassword=new", "-Dhttps.proxyHost=p"})),
            std::vector<std::string>{
                "JVM options changed (List(-Dhttps.proxyPassword=****, -Dhttps.proxyHost=p) -> "
                "List(-Dhttps.proxyPassword=****, -Dhttps.proxyHost=p))"});
  DaemonConfig noValue;
  noValue.zarnVersion = "1";
  noValue.jvmOpts = std::vector<std::string>{};
  EXPECT_EQ(noValue.checkMismatchAgainst(DaemonConfig("1", "", {})),
            std::vector<std::string>{"Java version changed (null -> )"});
}

// The file form keeps a salted digest of a secret option's value: the password is not in it,
// and the comparison still tells the same password from another one. One in the clear (an
// older version's file) counts as changed, so that its daemon is replaced once.
TEST(DaemonConfig, TheFileFormHoldsADigestOfEachSecret) {
  const DaemonConfig current{
      "1", "", {"-Dhttps.proxyPassword=pw-one", "-Dplain=pw-one", "-Dx.PASSWORD"}};
  const std::string json = current.toJson();
  EXPECT_EQ(json.find("-Dhttps.proxyPassword=pw-one"), std::string::npos) << json;
  EXPECT_NE(json.find("\"-Dplain=pw-one\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"-Dx.PASSWORD\""), std::string::npos) << json;
  // A salt of its own in every file.
  EXPECT_NE(json, current.toJson());
  auto stored = DaemonConfig::fromJson(json);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->toString(),
            "DaemonConfig(1,,List(-Dhttps.proxyPassword=****, -Dplain=pw-one, -Dx.PASSWORD))");

  struct Case {
    const char* name;
    std::vector<std::string> opts;
    bool same;
  } cases[] = {
      {"the same password",
       {"-Dhttps.proxyPassword=pw-one", "-Dplain=pw-one", "-Dx.PASSWORD"},
       true},
      {"another password",
       {"-Dhttps.proxyPassword=pw-two", "-Dplain=pw-one", "-Dx.PASSWORD"},
       false},
      {"the password under another name",
       {"-Dhttp.proxyPassword=pw-one", "-Dplain=pw-one", "-Dx.PASSWORD"},
       false},
      {"the digest given as the password",
       {"-Dhttps.proxyPassword=" + stored->jvmOpts->front().substr(22), "-Dplain=pw-one",
        "-Dx.PASSWORD"},
       false},
      {"another order", {"-Dplain=pw-one", "-Dhttps.proxyPassword=pw-one", "-Dx.PASSWORD"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stored->checkMismatchAgainst(DaemonConfig("1", "", c.opts)).empty(), c.same);
  }
  // In the clear, as an older version wrote it.
  auto clear = DaemonConfig::fromJson(
      R"({"zarnVersion":"1","javaVersion":"","jvmOpts":["-Dhttps.proxyPassword=pw-one","-Dplain=pw-one","-Dx.PASSWORD"]})");
  ASSERT_TRUE(clear);
  EXPECT_EQ(
      clear->checkMismatchAgainst(current),
      std::vector<std::string>{
          "JVM options changed (List(-Dhttps.proxyPassword=****, -Dplain=pw-one, "
          "-Dx.PASSWORD) -> List(-Dhttps.proxyPassword=****, -Dplain=pw-one, -Dx.PASSWORD))"});
}

TEST(DaemonConfig, JsonRoundTrip) {
  for (const DaemonConfig& c :
       {kFp, DaemonConfig("1", "", {}), DaemonConfig("1.0-ü", "/jdk \"x\"", {"-Dk=ä", ""})}) {
    EXPECT_EQ(DaemonConfig::fromJson(c.toJson()), c) << c.toJson();
  }
  EXPECT_EQ(kFp.toJson(),
            "{\n  \"zarnVersion\": \"0.1.0\",\n  \"javaVersion\": \"\",\n  \"jvmOpts\": [\n    "
            "\"-Xss8m\"\n  ]\n}");
  // Keys in any order, extra keys skipped, a repeated key keeps its first value.
  EXPECT_EQ(
      DaemonConfig::fromJson(
          R"({"jvmOpts":[],"later":{"x":[1]},"zarnVersion":"1","zarnVersion":"2","javaVersion":"/j"})"),
      DaemonConfig("1", "/j", {}));
  EXPECT_FALSE(DaemonConfig::fromJson("null").has_value());
  auto nulled = DaemonConfig::fromJson(R"({"zarnVersion":null,"javaVersion":"","jvmOpts":[]})");
  ASSERT_TRUE(nulled.has_value());
  EXPECT_FALSE(nulled->zarnVersion.has_value());
  EXPECT_EQ(nulled->checkMismatchAgainst(DaemonConfig("1", "", {})),
            std::vector<std::string>{"Zarn version changed (null -> 1)"});
  try {
    DaemonConfig::fromJson(R"({"zarnVersion":"1","javaVersion":""})");
    FAIL();
  } catch (const zarn::base::Exception&) {
    EXPECT_NE(messageChain(std::current_exception()).find("missing keys in dictionary: jvmOpts"),
              std::string::npos)
        << messageChain(std::current_exception());
  }
  EXPECT_ANY_THROW(DaemonConfig::fromJson("{\"zarnVersion\": \"1\""));
  EXPECT_ANY_THROW(DaemonConfig::fromJson(R"({"zarnVersion":[],"javaVersion":"","jvmOpts":[]})"));
}

TEST(ServerLaunchOutputs, DebugText) {
  EXPECT_EQ(ServerLaunchOutputs{}.toString(),
            "ServerLaunchOutputs{No daemon stdout\n\nNo daemon stderr\n\n}");
  EXPECT_EQ((ServerLaunchOutputs{"o", "e"}).debugString(),
            "Daemon stdout:\n\no\n\nDaemon stderr:\n\ne\n\n");
}

TEST(RetryWithTimeout, ZeroBudgetFailsAtOnceWithoutCause) {
  int calls = 0;
  try {
    ServerLauncher::retryWithTimeout<int>(0, "server launch failed", [&]() -> std::optional<int> {
      ++calls;
      return 1;
    });
    FAIL();
  } catch (const RetryTimeout& e) {
    EXPECT_EQ(e.message(), "server launch failed (timeout was 0ms)");
    EXPECT_EQ(e.cause(), nullptr);
  }
  EXPECT_EQ(calls, 0);
}

TEST(RetryWithTimeout, KeepsLastFailureAndLetsZarnExceptionThrough) {
  int calls = 0;
  try {
    ServerLauncher::retryWithTimeout<int>(30, "m", [&]() -> std::optional<int> {
      ++calls;
      throw zarn::base::IoException("attempt " + std::to_string(calls));
    });
    FAIL();
  } catch (const RetryTimeout& e) {
    EXPECT_EQ(e.message(), "m (timeout was 30ms)");
    EXPECT_NE(messageChain(e.cause()).find("attempt " + std::to_string(calls)), std::string::npos);
  }
  calls = 0;
  EXPECT_THROW(
      ServerLauncher::retryWithTimeout<int>(1000, "m",
                                            [&]() -> std::optional<int> {
                                              ++calls;
                                              throw zarn::api::daemon::ZarnException("stop");
                                            }),
      zarn::api::daemon::ZarnException);
  EXPECT_EQ(calls, 1);
}

TEST(ServerLauncher, ColdStartThenAlreadyRunningThenRetirementOnMismatch) {
  Harness h;
  Launched first = h.launch(kFp);
  ASSERT_TRUE(first.socket.has_value());
  EXPECT_GT(first.port, 0);
  ASSERT_EQ(h.started.size(), 1u);
  pid_t firstPid = h.started[0];
  EXPECT_EQ(first.launchedServer.toString(), "OsProcess(" + std::to_string(firstPid) + ")");
  EXPECT_TRUE(h.logged("The daemon lock is available, starting the server."));
  EXPECT_TRUE(h.logged("The server has started: OsProcess(" + std::to_string(firstPid) + ")"));
  EXPECT_EQ(DaemonConfig::fromJson(
                zarn::testing::readFile(h.daemonDir + "/daemonLaunchFingerprint.json")),
            kFp);
  // The launcher lock is free again.
  EXPECT_FALSE(std::filesystem::exists(h.daemonDir + "/launcherLock"));
  first.close();

  h.logLines.clear();
  auto fpBefore = zarn::testing::readFile(h.daemonDir + "/daemonLaunchFingerprint.json");
  Launched second = h.launch(kFp);
  EXPECT_EQ(h.started.size(), 1u);
  EXPECT_EQ(second.port, first.port);
  EXPECT_TRUE(h.logged("The daemon lock is not available, there is already a server running."));
  EXPECT_TRUE(h.logged("Read PID: " + std::to_string(firstPid)));
  EXPECT_EQ(zarn::testing::readFile(h.daemonDir + "/daemonLaunchFingerprint.json"), fpBefore);
  for (const auto& l : h.logLines) EXPECT_EQ(l.find("Terminating"), std::string::npos) << l;
  second.close();

  h.logLines.clear();
  DaemonConfig changed{"0.2.0", "", {"-Xss8m"}};
  Launched third = h.launch(changed);
  EXPECT_EQ(h.started.size(), 2u);
  EXPECT_TRUE(h.logged("Zarn version changed (0.1.0 -> 0.2.0)"));
  EXPECT_TRUE(h.logged("Terminating old daemon due to config mismatch: " + kFp.toString() + " -> " +
                       changed.toString()));
  EXPECT_TRUE(h.logged("Old daemon terminated"));
  EXPECT_FALSE(lock::isProcessAlive(firstPid));
  EXPECT_NE(third.port, 0);
  EXPECT_EQ(DaemonConfig::fromJson(
                zarn::testing::readFile(h.daemonDir + "/daemonLaunchFingerprint.json")),
            changed);
  third.close();
}

TEST(ServerLauncher, FileLocksWorkTheSameWay) {
  Harness h;
  h.fileLocks = true;
  Launched a = h.launch(kFp);
  Launched b = h.launch(kFp);
  EXPECT_EQ(h.started.size(), 1u);
  EXPECT_EQ(a.port, b.port);
  EXPECT_EQ(zarn::testing::readFile(h.daemonDir + "/daemonLock"), "");
}

TEST(ServerLauncher, DaemonDyingDuringStartupEndsWithItsOutput) {
  Harness h;
  h.env["ZARN_TEST_DAEMON_STARTUP"] = "die";
  try {
    h.launch(kFp);
    FAIL();
  } catch (const zarn::api::daemon::ZarnException& e) {
    std::string m = e.message();
    EXPECT_EQ(m.rfind("Server died during startup: ServerDied(OsProcess(", 0), 0u) << m;
    EXPECT_NE(m.find("Daemon stdout:\n\ndaemon says hello\n"), std::string::npos) << m;
    EXPECT_NE(m.find("Daemon stderr:\n\ndaemon failed on purpose\n"), std::string::npos) << m;
  }
  EXPECT_EQ(h.started.size(), 1u);
}

TEST(ServerLauncher, DaemonThatNeverPublishesItsPortTimesOut) {
  Harness h;
  h.env["ZARN_TEST_DAEMON_STARTUP"] = "noport";
  auto t0 = std::chrono::steady_clock::now();
  try {
    h.launch(kFp, 1500);
    FAIL();
  } catch (const RetryTimeout& e) {
    EXPECT_EQ(e.message(), "server launch failed (timeout was 1500ms)");
    EXPECT_NE(messageChain(e.cause()).find("socketPort"), std::string::npos)
        << messageChain(e.cause());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(h.started.size(), 1u);
}

// A daemon that stays alive but never takes its lock used to hold every launcher forever; a
// daemon that takes its lock but never publishes its port holds it unreachable. Either is
// ended when the budget is used up, and nothing of the start stays behind.
TEST(ServerLauncher, DaemonsGivenUpOnAreEndedWhenTheBudgetIsUsedUp) {
  for (const char* startup : {"nolock", "noport"}) {
    SCOPED_TRACE(startup);
    Harness h;
    h.env["ZARN_TEST_DAEMON_STARTUP"] = startup;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(h.launch(kFp, 1200), RetryTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(6));
    ASSERT_EQ(h.started.size(), 1u);
    EXPECT_FALSE(lock::isProcessAlive(h.started[0]));
    if (std::string(startup) == "noport") {
      // It took the lock: the give-up at the end of the launch ends it.
      EXPECT_TRUE(h.logged("Ending the server OsProcess(" + std::to_string(h.started[0]) +
                           "), which did not come up"));
    }
    EXPECT_FALSE(std::filesystem::exists(h.daemonDir + "/launcherLock"));
    EXPECT_FALSE(std::filesystem::exists(h.daemonDir + "/startingDaemon"));
  }
}

// An attempt that begins late in the budget (here: after a daemon that held the lock without
// a port let it go) used to start a daemon, give up waiting for it at once once the budget had
// passed, and start another and another until its own time ran out. Now one daemon is started,
// waited for to the end of the budget, then ended, and the launch fails.
TEST(ServerLauncher, LateAttemptStartsAtMostOneDaemonAndEndsIt) {
  Harness h;
  h.env["ZARN_TEST_DAEMON_STARTUP"] = "noport-exit:2000";
  h.start();
  ASSERT_TRUE(zarn::testing::eventually(
      [&] { return std::filesystem::exists(h.daemonDir + "/processId"); }));
  const std::size_t before = h.started.size();
  h.env["ZARN_TEST_DAEMON_STARTUP"] = "nolock";
  try {
    h.launch(kFp, 3000);
    FAIL();
  } catch (const StartupBudgetUsedUp& e) {
    EXPECT_EQ(e.message(), "server launch failed (timeout was 3000ms)");
    EXPECT_NE(
        messageChain(e.cause()).find("did not take the daemon lock within the start-up budget"),
        std::string::npos);
  }
  ASSERT_EQ(h.started.size(), before + 1);
  EXPECT_FALSE(lock::isProcessAlive(h.started.back()));
}

// A start that cannot run its program used to be tried again at once for the whole budget,
// its error swallowed. The launch ends at the first try, with the start error as its cause.
TEST(ServerLauncher, AProgramThatCannotBeRunEndsTheLaunchAtTheFirstTry) {
  Harness h;
  auto locks = lock::Locks::forDirectory(h.daemonDir, false);
  int tries = 0;
  try {
    ServerLauncher::launchOrConnectToServer(
        locks, h.daemonDir, 10000,
        [&]() -> LaunchedServer {
          ++tries;
          zarn::base::SpawnRequest request;
          request.argv = {h.dir / "no-such-jdk/bin/java", "-version"};
          return LaunchedServer::osProcess(
              ProcessHandle::ofSpawned(zarn::base::spawnProcess(request)));
        },
        [](const ServerLaunchResult::ServerDied&) { FAIL() << "nothing started"; }, h.log(), true,
        kFp);
    FAIL() << "launched";
  } catch (const ServerCannotStart& e) {
    EXPECT_EQ(e.message(), "server launch failed");
    EXPECT_EQ(e.startError().rfind("Cannot run program \"" + (h.dir / "no-such-jdk/bin/java") +
                                       "\": error=2, No such file or directory",
                                   0),
              0u)
        << e.startError();
    EXPECT_EQ(messageChain(e.cause()).rfind(e.startError(), 0), 0u) << messageChain(e.cause());
  }
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(std::count(h.logLines.begin(), h.logLines.end(),
                       "The daemon lock is available, starting the server."),
            1);
  EXPECT_FALSE(std::filesystem::exists(h.daemonDir + "/startingDaemon"));
}

// A file of the daemon folder that cannot be written (a full disk) was tried again for the whole
// budget, in both retry loops, and the launch then failed with the time-out. It ends the launch
// at the first try, as it came, whether the start writes it (the start record) or the launcher
// does (the fingerprint, on a disk with room for the launcher lock alone).
TEST(ServerLauncher, AFileThatCannotBeWrittenEndsTheLaunchAtTheFirstTry) {
  zarn::testing::SmallDisk disk(64 << 10);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  for (bool fromStart : {true, false}) {
    SCOPED_TRACE(fromStart ? "written by the start" : "the fingerprint");
    Harness h;
    if (!fromStart) {
      h.daemonDir = disk / "zarn-daemon";
      zarn::base::makeOwnerOnlyFolder(h.daemonDir);
      disk.fill();
      const std::string filler = disk / ".filler";
      std::filesystem::resize_file(filler, std::filesystem::file_size(filler) - 4096);
    }
    auto locks = lock::Locks::forDirectory(h.daemonDir, false);
    const std::string unwritable =
        fromStart ? h.daemonDir + "/startingDaemon" : h.daemonDir + "/daemonLaunchFingerprint.json";
    int tries = 0;
    try {
      ServerLauncher::launchOrConnectToServer(
          locks, h.daemonDir, 10000,
          [&]() -> LaunchedServer {
            ++tries;
            throw zarn::base::UnwritableFile("Cannot write", unwritable, ENOSPC);
          },
          [](const ServerLaunchResult::ServerDied&) { FAIL() << "nothing died"; }, h.log(), true,
          kFp);
      FAIL() << "launched";
    } catch (const zarn::base::UnwritableFile& e) {
      EXPECT_EQ(e.message(), "Cannot write " + unwritable + ": No space left on device");
    }
    EXPECT_EQ(tries, fromStart ? 1 : 0);
    EXPECT_EQ(std::count(h.logLines.begin(), h.logLines.end(),
                         "The daemon lock is available, starting the server."),
              1);
  }
}

// Other failed starts are tried again within the budget. Each try used to rewrite the
// fingerprint file, which had not changed, and the failure was dropped: the budget's failure
// named no cause. A try now rewrites nothing unchanged, pauses before the next, and the last
// failure is the cause.
TEST(ServerLauncher, StartsTriedAgainRewriteNoFingerprintPauseAndKeepTheirLastFailure) {
  Harness h;
  auto locks = lock::Locks::forDirectory(h.daemonDir, false);
  const std::string file = h.daemonDir + "/daemonLaunchFingerprint.json";
  DaemonConfig withSecret{"0.1.0", "", {"-Xss8m", "-Dhttps.proxyPassword=pw"}};
  std::vector<std::string> identities;
  auto t0 = std::chrono::steady_clock::now();
  try {
    ServerLauncher::launchOrConnectToServer(
        locks, h.daemonDir, 300,
        [&]() -> LaunchedServer {
          identities.push_back(zarn::base::fileIdentity(file));
          throw zarn::base::IoException("try " + std::to_string(identities.size()) + " failed");
        },
        [](const ServerLaunchResult::ServerDied&) { FAIL() << "nothing started"; }, h.log(), true,
        withSecret);
    FAIL() << "launched";
  } catch (const RetryTimeout& e) {
    EXPECT_EQ(e.message(), "server launch failed (timeout was 300ms)");
    std::string chain = messageChain(e.cause());
    EXPECT_NE(chain.find("try " + std::to_string(identities.size()) + " failed"), std::string::npos)
        << chain;
  }
  auto tookMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  ASSERT_GE(identities.size(), 2u);
  EXPECT_NE(identities.front(), "");
  for (const auto& id : identities) EXPECT_EQ(id, identities.front());
  // At most one try per millisecond.
  EXPECT_LE(static_cast<long>(identities.size()), tookMs + 1);
  auto stored = DaemonConfig::fromJson(zarn::testing::readFile(file));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->checkMismatchAgainst(withSecret).empty());
}

// A stand-in for a daemon that published a negative process id.
struct TestStub : ProcessHandle {
  int64_t pid() const override { return -1; }
  bool isAlive() const override { return true; }
  std::string toString() const override { return "TestStub"; }
};

TEST(ServerLauncher, NegativeProcessIdIsTheTestStubAndOpenSocketFalseConnectsNothing) {
  Harness h;
  h.processOfPid = [](int64_t pid) -> std::shared_ptr<ProcessHandle> {
    if (pid < 0) return std::make_shared<TestStub>();
    return ProcessHandle::ofLivePid(pid);
  };
  // Somebody (this test) holds the daemon lock and published a negative id.
  lock::PidLock daemonLock(h.daemonDir + "/daemonLock");
  auto held = daemonLock.lock();
  zarn::testing::writeFile(h.daemonDir + "/processId", "-1");
  zarn::testing::writeFile(h.daemonDir + "/socketPort", "4242");
  Launched l = h.launch(kFp, 2000, false);
  EXPECT_EQ(l.port, 4242);
  EXPECT_FALSE(l.socket.has_value());
  EXPECT_EQ(l.toString(), "Launched(4242,None,TestStub)");
  EXPECT_TRUE(h.started.empty());
  held->release();
}

// A launch can hand the launcher lock over still held, for its caller to release once the
// request is sent; a launch that fails hands nothing over and leaves the lock free.
TEST(ServerLauncher, LauncherLockIsHandedOverHeldOnlyOnSuccess) {
  Harness h;
  h.processOfPid = [](int64_t pid) -> std::shared_ptr<ProcessHandle> {
    if (pid < 0) return std::make_shared<TestStub>();
    return ProcessHandle::ofLivePid(pid);
  };
  lock::PidLock daemonLock(h.daemonDir + "/daemonLock");
  auto held = daemonLock.lock();
  zarn::testing::writeFile(h.daemonDir + "/processId", "-1");
  zarn::testing::writeFile(h.daemonDir + "/socketPort", "4242");
  const std::string lockFile = h.daemonDir + "/launcherLock";

  std::unique_ptr<lock::Locked> kept;
  Launched l = h.launch(kFp, 2000, false, &kept);
  EXPECT_EQ(l.port, 4242);
  ASSERT_TRUE(kept);
  ASSERT_TRUE(std::filesystem::exists(lockFile));
  auto info = lock::PidLock::parseLockInfo(zarn::testing::readFile(lockFile));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->pid, ::getpid());
  // Another taker finds it held until the hand-over is released.
  EXPECT_FALSE(lock::PidLock(lockFile).probe());
  kept->release();
  EXPECT_FALSE(std::filesystem::exists(lockFile));

  // No port to read: the launch fails, and the lock is not kept.
  ::unlink((h.daemonDir + "/socketPort").c_str());
  std::unique_ptr<lock::Locked> none;
  EXPECT_ANY_THROW(h.launch(kFp, 300, false, &none));
  EXPECT_FALSE(none);
  EXPECT_FALSE(std::filesystem::exists(lockFile));
  held->release();
}

// A negative process id used to be taken for a live daemon without any look at the process
// table, so that whoever wrote the file was connected to. It names no process now.
TEST(ServerLauncher, NegativeProcessIdNamesNoProcess) {
  Harness h;
  lock::PidLock daemonLock(h.daemonDir + "/daemonLock");
  auto held = daemonLock.lock();
  zarn::testing::writeFile(h.daemonDir + "/processId", "-1");
  zarn::testing::writeFile(h.daemonDir + "/socketPort", "4242");
  EXPECT_THROW(h.launch(kFp, 300, false), RetryTimeout);
  EXPECT_TRUE(h.logged("Read PID: -1"));
  EXPECT_FALSE(h.logged("Reading server port: " + h.daemonDir));
  EXPECT_TRUE(h.started.empty());
  held->release();
}

TEST(ServerLauncher, MalformedProcessIdIsRetriedUntilTheBudgetEnds) {
  Harness h;
  lock::PidLock daemonLock(h.daemonDir + "/daemonLock");
  auto held = daemonLock.lock();
  zarn::testing::writeFile(h.daemonDir + "/processId", std::to_string(::getpid()) + "\n");
  EXPECT_THROW(h.launch(kFp, 300), RetryTimeout);
  EXPECT_TRUE(h.logged("Read PID exception"));
  EXPECT_TRUE(h.started.empty());
  held->release();
}

TEST(Loopback, ListenerOwnersFromSocketTables) {
  TempDir dir;
  zarn::testing::writeFile(dir / "tcp",
                           "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                           "retrnsmt   uid  timeout inode\n"
                           "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 "
                           "00000000  1000        0 1\n"
                           "   1: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 "
                           "00000000  1000        0 2\n"
                           "   2: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 "
                           "00000000     0        0 3\n");
  zarn::testing::writeFile(
      dir / "tcp6",
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0000000000000000FFFF00000100007F:1F91 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000  1001        0 4\n");
  EXPECT_EQ(listenerOwners(0x1F90, dir.path()), std::vector<uint32_t>{1000});
  EXPECT_EQ(listenerOwners(0x1F91, dir.path()), std::vector<uint32_t>{1001});
  EXPECT_EQ(listenerOwners(22, dir.path()), std::vector<uint32_t>{0});
  EXPECT_EQ(listenerOwners(1, dir.path()), std::vector<uint32_t>{});
  EXPECT_FALSE(listenerOwners(1, dir / "none").has_value());
}

TEST(Loopback, DaemonFolderIsMadeOwnerOnlyAndFilesOfOthersAreRefused) {
  TempDir dir;
  std::string d = dir / "out/zarn-daemon";
  std::filesystem::create_directories(d);
  ::chmod(d.c_str(), 0755);
  zarn::base::makeOwnerOnlyFolder(d);
  struct stat st;
  ASSERT_EQ(::stat(d.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  zarn::testing::writeFile(d + "/processId", "12");
  EXPECT_EQ(readOwnedFile(d + "/processId"), "12");
  std::filesystem::create_symlink(d + "/processId", d + "/socketPort");
  EXPECT_THROW(readOwnedFile(d + "/socketPort"), zarn::base::IoException);
  EXPECT_THROW(readOwnedFile(d + "/missing"), zarn::base::IoException);
  if (::geteuid() != 0) {
    // A root-owned file stands for a file of another user.
    EXPECT_THROW(readOwnedFile("/etc/hostname"), zarn::base::IoException);
  }
}

TEST(Loopback, DaemonEndOfTheConnectionIsOwnedByThisUser) {
  for (int family : {AF_INET, AF_INET6}) {
    int srv = ::socket(family, SOCK_STREAM, 0);
    ASSERT_GE(srv, 0);
    int port = 0;
    if (family == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      socklen_t l = sizeof a;
      ::getsockname(srv, reinterpret_cast<sockaddr*>(&a), &l);
      port = ntohs(a.sin_port);
    } else {
      // A dual-stack listener, as the JVM opens one.
      int off = 0;
      ::setsockopt(srv, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_any;
      ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      socklen_t l = sizeof a;
      ::getsockname(srv, reinterpret_cast<sockaddr*>(&a), &l);
      port = ntohs(a.sin6_port);
    }
    ASSERT_EQ(::listen(srv, 4), 0);
    ClientSocket c = connectLoopback(port);
    auto owner = peerSocketOwner(port, c.localPort);
    if (owner) {
      EXPECT_EQ(*owner, ::geteuid());
    }
    EXPECT_NO_THROW(requireListenerOwnedByCurrentUser(port, c.localPort));
    c.fd->close();
    ::close(srv);
  }
  EXPECT_THROW(connectLoopback(1), zarn::base::IoException);
}

// A holder of the daemon lock that does not stop when told: the wait ends after 5 s, the log
// says so, and a new daemon cannot start (the lock is still held) until the budget ends.
TEST(ServerLauncher, OldDaemonThatKeepsItsLockIsWaitedForFiveSeconds) {
  Harness h;
  pid_t holder = zarn::testing::spawn({"sleep", "30"});
  ASSERT_GT(holder, 0);
  zarn::testing::writeFile(
      h.daemonDir + "/daemonLock",
      std::to_string(holder) + ":" + std::to_string(*lock::processStartMillis(holder)));
  zarn::testing::writeFile(h.daemonDir + "/processId", std::to_string(holder));
  zarn::testing::writeFile(h.daemonDir + "/daemonLaunchFingerprint.json",
                           DaemonConfig("old", "", {}).toJson());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_THROW(h.launch(kFp, 300), RetryTimeout);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::milliseconds(8000));
  EXPECT_TRUE(h.logged("Zarn version changed (old -> 0.1.0)"));
  EXPECT_TRUE(h.logged("Old daemon terminated (it still held the daemon lock after 5000ms)"));
  EXPECT_FALSE(std::filesystem::exists(h.daemonDir + "/processId"));
  EXPECT_TRUE(h.started.empty());
  zarn::testing::killAndReap(holder);
}
