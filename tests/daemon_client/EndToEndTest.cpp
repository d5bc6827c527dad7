// `zarn <task>` in daemon mode against the real test daemon, run as a user would: the
// executable in a project folder, its output captured.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "daemon_client/ProcessTable.h"
#include "launcher/BuildConstants.h"
#include "support/E2eProject.h"

using zarn::testing::count;
using zarn::testing::Project;

using zarn::testing::TempDir;

TEST(EndToEnd, RelaysOutputServesSubprocessesAndReturnsTheExitCode) {
  Project p;
  auto r = p.zarn(
      {"println:hello", "eprint:warn ", "log:Warn:hidden", "print:ünï", "flush",
       R"(sub:{"cmd":["sh","-c","echo from-sub; echo sub-err >&2; exit 4"],"env":{},"cwd":"/"})",
       "eprintln:done", "exit:3"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out, "hello\nünïfrom-sub\nsub exit 4\n");
  EXPECT_EQ(r.err, "warn sub-err\ndone\n");
  std::string log = p.log();
  EXPECT_NE(log.find("runWithConnection exit code: 3"), std::string::npos) << log;
  EXPECT_EQ(log.find("hidden"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(p.daemonDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The daemon keeps running and serves the next command; it sees this command's arguments,
  // environment and the Initialize line with its seven keys.
  std::string pid = zarn::testing::readFile(p.daemonDir + "/processId");
  p.env["ZARN_E2E_MARK"] = "marked";
  auto again = p.zarn({"pid", "env:ZARN_E2E_MARK", "init"});
  EXPECT_EQ(again.code, 0) << again.err;
  const std::string v(zarn::constants::BuildInfo::zarnVersion);
  EXPECT_EQ(again.out.rfind(pid + "\nmarked\n{\"interactive\":false,\"clientZarnVersion\":\"" + v +
                                "\",\"clientJavaVersion\":\"\",\"clientJvmOpts\":[],\"args\":["
                                "\"pid\",\"env:ZARN_E2E_MARK\",\"init\"],\"env\":{",
                            0),
            0u)
      << again.out;
}

TEST(EndToEnd, OutputBeforeAPauseIsVisibleDuringThePause) {
  Project p;
  p.zarn({});  // warm the daemon
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<std::string> argv{zarn::testing::e2eZarn(), "print:before", "sleep:1500",
                                "print:after"};
  pid_t pid = zarn::testing::spawn(argv, p.env, "", p.dir / "err", p.dir.path(), fds[1]);
  ::close(fds[1]);
  auto t0 = std::chrono::steady_clock::now();
  std::string got;
  char buf[64];
  pollfd pfd{fds[0], POLLIN, 0};
  while (got.find("before") == std::string::npos && ::poll(&pfd, 1, 3000) > 0) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  auto seen = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(got, "before");
  EXPECT_LT(seen, std::chrono::milliseconds(1200));
  while (true) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  EXPECT_EQ(zarn::testing::waitExit(pid), 0);
  EXPECT_EQ(got, "beforeafter");
}

TEST(EndToEnd, RestartCodeRunsTheAttemptAgainAtMostTenMoreTimes) {
  Project p;
  auto once = p.zarn({"restart-once:" + (p.dir / "marker"), "println:ran"});
  EXPECT_EQ(once.code, 0) << once.err;
  EXPECT_EQ(once.out, "ran\nran\n");
  EXPECT_EQ(count(p.log(), "runWithConnection exit code: 101"), 1);

  auto always = p.zarn({"restart"});
  EXPECT_EQ(always.code, 101);
  EXPECT_EQ(always.err, "Max launcher retries exceeded (10), exiting\n");
  EXPECT_EQ(count(p.log(), "runWithConnection exit code: 101"), 1 + 11);
}

TEST(EndToEnd, ChangedJavaOptsRetireTheDaemonAndAnUnchangedFingerprintStartsNothing) {
  Project p;
  auto first = p.zarn({"pid"});
  ASSERT_EQ(first.code, 0) << first.err;
  auto same = p.zarn({"pid"});
  EXPECT_EQ(same.out, first.out);
  EXPECT_EQ(count(p.log(), "The server has started"), 1);

  p.env["JAVA_OPTS"] = "-Dzarn.e2e=1 '-Dspaced=a b'";
  auto changed = p.zarn({"pid"});
  ASSERT_EQ(changed.code, 0) << changed.err;
  EXPECT_NE(changed.out, first.out);
  std::string log = p.log();
  EXPECT_NE(log.find("JVM options changed (List() -> List(-Dzarn.e2e=1, -Dspaced=a b))"),
            std::string::npos)
      << log;
  const std::string v(zarn::constants::BuildInfo::zarnVersion);
  EXPECT_NE(log.find("Terminating old daemon due to config mismatch: DaemonConfig(" + v +
                     ",,List()) -> DaemonConfig(" + v + ",,List(-Dzarn.e2e=1, -Dspaced=a b))"),
            std::string::npos);
  EXPECT_NE(log.find("Old daemon terminated"), std::string::npos);
  EXPECT_FALSE(zarn::client::lock::isProcessAlive(std::atol(first.out.c_str())));
  EXPECT_EQ(count(log, "The server has started"), 2);
}

// As the manual says: a ZARN_ property goes on the daemon JVM's command line when it starts,
// and reaches the tool as the user's with every run. A new value given while the daemon runs
// reaches the tool, not the daemon JVM, and starts no new daemon.
TEST(EndToEnd, AZarnPropertyGivenWhileTheDaemonRunsReachesTheToolButNotItsJvm) {
  Project p;
  auto first =
      p.zarn({"-DZARN_E2E_VALUE=one", "sysprop:ZARN_E2E_VALUE", "prop:ZARN_E2E_VALUE", "pid"});
  ASSERT_EQ(first.code, 0) << first.err;
  std::string pid = first.out.substr(first.out.rfind('\n', first.out.size() - 2) + 1);
  EXPECT_EQ(first.out, "one\none\n" + pid);
  auto second =
      p.zarn({"-DZARN_E2E_VALUE=two", "sysprop:ZARN_E2E_VALUE", "prop:ZARN_E2E_VALUE", "pid"});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, "one\ntwo\n" + pid);
}

// As the manual says: a run that the daemon serves when another launcher retires it for changed
// options ends with exit code 1 and a broken connection; the other run gets a new daemon.
TEST(EndToEnd, ARunInFlightWhenAnotherLauncherRetiresTheDaemonEndsWithOne) {
  Project p;
  ASSERT_EQ(p.zarn({"println:warm"}).code, 0);
  pid_t inFlight = p.start({"println:start", "sleep:60000", "println:end"}, 1);
  ASSERT_TRUE(zarn::testing::eventually(
      [&] { return zarn::testing::readFile(p.dir / "stdout.1") == "start\n"; }));
  zarn::testing::writeFile(p.dir / ".zarn-jvm-opts", "-Xss4m\n");
  auto changed = p.zarn({"println:changed"});
  EXPECT_EQ(changed.code, 0) << changed.err;
  EXPECT_EQ(changed.out, "changed\n");
  auto r = p.finish(inFlight, 1);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "start\n");
  EXPECT_TRUE(r.err.find("java.io.IOException: Connection reset by peer") != std::string::npos ||
              r.err.find("Worker wire broken, worker likely crashed") != std::string::npos)
      << r.err;
}

TEST(EndToEnd, DaemonDyingDuringStartupIsReportedWithItsOutput) {
  Project p;
  p.env["ZARN_TEST_DAEMON_STARTUP"] = "die";
  auto r = p.zarn({"println:never"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Server died during startup: ServerDied(OsProcess(", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("Daemon stderr:\n\ndaemon failed on purpose\n"), std::string::npos) << r.err;
}

TEST(EndToEnd, ExchangeFailuresPrintOnStandardErrorAndGiveOne) {
  Project p;
  struct Case {
    std::vector<std::string> args;
    std::string errPart;
    std::string outPrefix;
  } cases[] = {
      {{"println:x", "close"},
       "Worker wire broken, worker likely crashed. Connection DaemonRpcClient",
       "x\n"},
      {{"raw:{\"$type\":\"Stdout\",\"msg\":{\"$type\":\"Shout\",\"s\":\"x\"}}"},
       "invalid tag for tagged object: Shout",
       ""},
      {{"raw:{\"$type\":\"Response\",\"data\":[1,{\"exitCode\":\"many\"}]}"}, "", ""},
      {{"raw:{\"$type\":\"Response\",\"data\":[1,{}]}"},
       "missing keys in dictionary: exitCode",
       ""},
      {{"raw:[1,2"}, "", ""},
      {{"fail:task went wrong"},
       "zarn.rpc.RpcThrowable(zarn.daemon.TaskFailure: task went wrong)",
       ""},
  };
  for (const auto& c : cases) {
    auto r = p.zarn(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0] << "\n" << r.err;
    EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
    EXPECT_EQ(r.out, c.outPrefix);
  }
  EXPECT_EQ(count(p.log(), "runWithConnection exit code: 1"), 6);
}

// Eight launchers on a cold folder: one daemon, and every launcher gets its own exit code.
TEST(EndToEnd, EightLaunchersAtOnceShareOneDaemon) {
  for (bool fileLocks : {false, true}) {
    Project p;
    std::vector<pid_t> pids;
    for (int i = 0; i < 8; ++i) {
      std::vector<std::string> args{"pid", "exit:" + std::to_string(10 + i)};
      if (fileLocks) args.insert(args.begin(), "--use-file-locks");
      pids.push_back(p.start(args, i));
    }
    std::set<std::string> daemons;
    for (int i = 0; i < 8; ++i) {
      auto r = p.finish(pids[i], i);
      EXPECT_EQ(r.code, 10 + i) << r.err;
      daemons.insert(r.out);
    }
    EXPECT_EQ(daemons.size(), 1u) << fileLocks;
    EXPECT_EQ(count(p.log(), "The server has started"), 1) << fileLocks;
  }
}

// A launcher that finds the daemon lock held by a daemon that has not published its process
// id yet looks again and again until it has. It used to look without a pause (hundreds of
// thousands of rounds, seconds of processor); it waits a millisecond between rounds now, so
// that it makes at most one round a millisecond of its run.
TEST(EndToEnd, ALauncherWaitingForTheDaemonsProcessIdPausesBetweenLooks) {
  Project p;
  p.env["ZARN_TEST_DAEMON_PID_DELAY_MS"] = "2500";
  pid_t first = p.start({"println:first"}, 1);
  // The daemon has published its port; its process id comes 2.5 s later.
  ASSERT_TRUE(zarn::testing::eventually(
      [&] { return std::filesystem::exists(p.daemonDir + "/socketPort"); }));
  auto t0 = std::chrono::steady_clock::now();
  auto second = p.finish(p.start({"println:second"}, 2), 2);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, "second\n");
  EXPECT_EQ(p.finish(first, 1).out, "first\n");
  // The rounds: written out as long as they are not repeated, then counted.
  std::string log = p.log();
  long rounds = count(log, "Read PID exception");
  const std::string counted = "The last 3 entries were repeated ";
  for (auto at = log.find(counted); at != std::string::npos; at = log.find(counted, at + 1))
    rounds += std::atol(log.c_str() + at + counted.size());
  EXPECT_GE(rounds, 1) << log;
  EXPECT_LE(rounds, ms) << log;
}

TEST(TestTool, OneShotEntriesRunTheTaskWordsOnTheirOwnStreams) {
  TempDir dir;
  for (const char* main : {"zarn.daemon.ZarnNoDaemonMain", "zarn.daemon.ZarnBspMain"}) {
    pid_t pid =
        zarn::testing::spawn({"java", "-cp", zarn::testing::testDaemonJar(), main, dir.path(),
                              "regular", "false", "println:one", "eprint:two",
                              R"(sub:{"cmd":["sh","-c","exit 5"],"env":{},"cwd":"/"})", "sub-exit"},
                             {}, dir / "out", dir / "err");
    EXPECT_EQ(zarn::testing::waitExit(pid), 5) << main;
    EXPECT_EQ(zarn::testing::readFile(dir / "out"), "one\nsub exit 5\n");
    EXPECT_EQ(zarn::testing::readFile(dir / "err"), "two");
  }
}
