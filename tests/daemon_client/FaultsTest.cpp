// The launcher under faults, as a hostile or unlucky user meets it: files of the daemon folder
// that are not what they should be, launchers and daemons killed at bad moments, signals from
// the terminal, secrets that other users could read. Real processes throughout: the zarn
// executable against the test daemon.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "support/E2eProject.h"
#include "support/OtherUser.h"

namespace fs = std::filesystem;
using zarn::testing::classpathNaming;
using zarn::testing::eventually;
using zarn::testing::Project;
using zarn::testing::readFile;
using zarn::testing::TempDir;

namespace {

enum class Kind { Fifo, EmptyFolder, FullFolder, DanglingLink };

void plant(const std::string& path, Kind kind) {
  ::unlink(path.c_str());
  switch (kind) {
    case Kind::Fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
      break;
    case Kind::EmptyFolder:
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
      break;
    case Kind::FullFolder:
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
      zarn::testing::writeFile(path + "/inside", "x");
      break;
    case Kind::DanglingLink:
      ASSERT_EQ(::symlink("/nonexistent/zarn-target", path.c_str()), 0) << path;
      break;
  }
}

const char* kindName(Kind k) {
  switch (k) {
    case Kind::Fifo:
      return "FIFO";
    case Kind::EmptyFolder:
      return "empty folder";
    case Kind::FullFolder:
      return "folder with a file";
    case Kind::DanglingLink:
      break;
  }
  return "dangling link";
}

bool alive(pid_t pid) { return zarn::client::lock::isProcessAlive(pid); }

long daemonPid(const Project& p) { return std::atol(readFile(p.daemonDir + "/processId").c_str()); }

// The run folders of the project's one-shot runs.
std::vector<std::string> runFolders(const Project& p) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(p.out + "/zarn-no-daemon", ec))
    out.push_back(e.path().string());
  return out;
}

// The process id in the first "OsProcess(<n>)" of the text.
long startedPid(const std::string& log) {
  auto at = log.find("The server has started: OsProcess(");
  if (at == std::string::npos) return -1;
  return std::atol(log.c_str() + at + std::string("The server has started: OsProcess(").size());
}

}  // namespace

// A FIFO used to block the open for ever, a folder or a dangling link in a lock file's place
// used to make the lock poll for ever, and a daemon that could not take or publish its files
// kept spinning after every failed run. Each such entry is now cleared (the daemon it belongs
// to told to stop where one runs) and the run succeeds with exactly one daemon.
TEST(HostileFiles, StateFilesThatAreNotRegularFilesAreRecoveredFrom) {
  struct Case {
    const char* file;
    Kind kind;
    bool warm;  // planted while a daemon runs
  } cases[] = {
      {"launcherLock", Kind::Fifo, false},
      {"launcherLock", Kind::EmptyFolder, false},
      {"launcherLock", Kind::FullFolder, false},
      {"launcherLock", Kind::DanglingLink, false},
      {"launcherLock", Kind::Fifo, true},
      {"daemonLock", Kind::EmptyFolder, false},
      {"daemonLock", Kind::DanglingLink, false},
      {"daemonLock", Kind::Fifo, false},
      {"processId", Kind::EmptyFolder, false},
      {"processId", Kind::DanglingLink, false},
      {"processId", Kind::Fifo, true},
      {"processId", Kind::DanglingLink, true},
      {"socketPort", Kind::Fifo, false},
      {"socketPort", Kind::Fifo, true},
      {"daemonLaunchFingerprint.json", Kind::Fifo, false},
      {"daemonLaunchFingerprint.json", Kind::Fifo, true},
      {"stdout", Kind::Fifo, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " as " + kindName(c.kind) + (c.warm ? ", warm" : ", cold"));
    Project p;
    if (c.warm) {
      auto first = p.zarn({"println:warm"});
      ASSERT_EQ(first.code, 0) << first.err;
    }
    plant(p.daemonDir + "/" + c.file, c.kind);
    auto r = p.zarn({"println:ok"});
    EXPECT_EQ(r.code, 0) << r.err << p.log();
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_EQ(p.daemons().size(), 1u);
  }
}

// What cannot be cleared ends the run at once with a message that names the file, and leaves
// no daemon behind: a non-empty folder where the daemon publishes its process id, and with
// file locks (whose files are never deleted) anything but a regular lock file.
TEST(HostileFiles, WhatCannotBeClearedFailsNamingTheFile) {
  struct Case {
    const char* file;
    Kind kind;
    bool fileLocks;
    const char* says;
  } cases[] = {
      {"processId", Kind::FullFolder, false, "is a directory that is not empty"},
      {"launcherLock", Kind::Fifo, true, "is not a regular file"},
      {"launcherLock", Kind::EmptyFolder, true, "is a directory"},
      {"daemonLock", Kind::DanglingLink, true, "is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " as " + kindName(c.kind));
    Project p;
    std::string path = p.daemonDir + "/" + c.file;
    plant(path, c.kind);
    std::vector<std::string> args{"println:never"};
    if (c.fileLocks) args.insert(args.begin(), "--use-file-locks");
    auto r = p.zarn(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(p.daemons().empty());
  }
}

// A daemon that stays alive without ever taking its lock used to be left running (one more
// with every run); the launcher that gives up on it ends it.
TEST(StartFailures, DaemonThatNeverTakesItsLockIsEndedWhenTheLauncherGivesUp) {
  Project p;
  p.env["ZARN_TEST_DAEMON_STARTUP"] = "nolock";
  auto r = p.zarn({"println:never"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Zarn launcher failed. See out/zarn-launcher/log for details.\n");
  std::string log = p.log();
  EXPECT_EQ(zarn::testing::count(log, "The server has started"), 1) << log;
  EXPECT_NE(log.find("server launch failed (timeout was 10000ms)"), std::string::npos) << log;
  long started = startedPid(log);
  ASSERT_GT(started, 0);
  EXPECT_FALSE(alive(static_cast<pid_t>(started)));
  EXPECT_TRUE(p.daemons().empty());
  EXPECT_FALSE(fs::exists(p.daemonDir + "/startingDaemon"));
}

// A daemon that died after taking its PID lock stayed a zombie of the launcher that started
// it, its lock looked held to the next daemon, and the run failed after the whole budget. The
// launcher reaps its child: the next daemon takes the lock over and the run succeeds.
TEST(StartFailures, DaemonThatDiesAfterTakingItsLockIsReapedAndReplaced) {
  Project p;
  p.env["ZARN_TEST_DAEMON_STARTUP"] = "lockdie:" + (p.dir / "died-once");
  auto r = p.zarn({"println:ok"});
  EXPECT_EQ(r.code, 0) << r.err << p.log();
  EXPECT_EQ(r.out, "ok\n");
  EXPECT_EQ(zarn::testing::count(p.log(), "The server has started"), 2);
  EXPECT_EQ(p.daemons().size(), 1u);
}

// A JVM that cannot be started at all (no java on PATH for the id `system`, a JAVA_HOME that is
// no JDK) used to be tried again and again for the whole budget of 10 s, its start error
// swallowed, the fingerprint rewritten at every try, and the run then failed naming nothing;
// the one-shot roads (--no-daemon, -i, BSP) said only where the log was, and left the run
// folder behind. On every road it fails at the first try, saying at once what could not be
// run; the log holds that failure once, as the cause; no run folder stays; and a second daemon
// run rewrites no fingerprint that says the same.
TEST(StartFailures, AJvmThatCannotBeStartedFailsAtOnceNamingTheProgram) {
  TempDir noJava, notAJdk;
  struct Jvm {
    const char* name;
    std::string jvmId;
    std::map<std::string, std::string> env;
    std::string program;
    std::string origin;  // the line that says where the Java home came from, if any
  } jvms[] = {
      {"system, no java on PATH", "system", {{"PATH", noJava.path()}}, "java", ""},
      {"system|<id>, a JAVA_HOME that is no JDK",
       "system|zulu:21",
       {{"JAVA_HOME", notAJdk.path()}},
       notAJdk.path() + "/bin/java",
       "The Java home " + notAJdk.path() +
           " comes from JAVA_HOME (for the JVM id system|zulu:21).\n"},
  };
  struct Road {
    const char* name;
    std::vector<std::string> flags;
  } roads[] = {
      {"daemon", {}}, {"no-daemon", {"--no-daemon"}}, {"interactive", {"-i"}}, {"bsp", {"--bsp"}}};
  for (const auto& jvm : jvms) {
    for (const auto& road : roads) {
      SCOPED_TRACE(std::string(jvm.name) + ", " + road.name);
      const bool daemon = road.flags.empty();
      Project p;
      zarn::testing::writeFile(p.dir / ".zarn-jvm-version", jvm.jvmId + "\n");
      for (const auto& [k, v] : jvm.env) p.env[k] = v;
      // BSP in the project's output folder, which holds the daemon classpath.
      p.env["ZARN_NO_SEPARATE_BSP_OUTPUT_DIR"] = "1";
      std::vector<std::string> args = road.flags;
      args.push_back("println:never");
      auto r = p.zarn(args);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, "");
      const std::string started =
          std::string(daemon ? "Cannot start the daemon's JVM: " : "Cannot start the JVM: ") +
          "Cannot run program \"" + jvm.program + "\" (in directory \"" +
          (daemon ? p.daemonDir : p.out + "/zarn-no-daemon/");
      EXPECT_NE(r.err.find(started), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("sandbox\"): error=2, No such file or directory\n" + jvm.origin +
                           "Zarn launcher failed. See out/zarn-launcher/log for details.\n"),
                std::string::npos)
          << r.err;
      std::string log = p.log();
      EXPECT_EQ(zarn::testing::count(log, "Cannot run program"), 1) << log;
      EXPECT_EQ(log.find("timeout was"), std::string::npos) << log;
      EXPECT_TRUE(runFolders(p).empty());
      if (!daemon) continue;
      EXPECT_EQ(zarn::testing::count(log, "The daemon lock is available, starting the server."), 1)
          << log;
      EXPECT_NE(
          log.find("server launch failed\nCaused by: java.io.IOException: Cannot run program"),
          std::string::npos)
          << log;

      struct stat before {
      }, after{};
      ASSERT_EQ(::stat((p.daemonDir + "/daemonLaunchFingerprint.json").c_str(), &before), 0);
      EXPECT_EQ(p.zarn({"println:never"}).code, 1);
      ASSERT_EQ(::stat((p.daemonDir + "/daemonLaunchFingerprint.json").c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_FALSE(fs::exists(p.daemonDir + "/startingDaemon"));
    }
  }
}

namespace {
// The Java home of the machine's java, as it reports it.
std::string machineJavaHome() {
  FILE* f = ::popen("java -XshowSettings:properties -version 2>&1", "r");
  std::string out;
  char buf[4096];
  while (f && std::fgets(buf, sizeof buf, f)) out += buf;
  if (f) ::pclose(f);
  auto at = out.find("java.home = ");
  if (at == std::string::npos) return {};
  at += 12;
  return out.substr(at, out.find('\n', at) - at);
}

// The text of a kept Java home, as the launcher writes it (for a plain path).
std::string keptHome(const std::string& key, const std::string& home) {
  return "[\"" + key + "\",\"" + home + "\"]";
}
}  // namespace

// With the JVM id system|<id> and a JAVA_HOME without bin/java, the first run failed and kept
// that home in zarn-daemon/cache/java-home: after JAVA_HOME was set to a real JDK every run
// failed again on the old home, and nothing said that it came from a kept file. A Java home is
// kept only when it holds bin/java, a kept one whose bin/java is gone is found again, and a
// JVM that cannot be started is said with where its home came from: JAVA_HOME, or the kept
// file when its java is there but cannot be run.
TEST(StartFailures, AJavaHomeWithoutItsJavaIsNeverKeptAndItsOriginIsSaid) {
  const std::string jdk = machineJavaHome();
  ASSERT_TRUE(fs::exists(jdk + "/bin/java")) << jdk;
  const std::string id = "system|zulu:21";
  const std::string key = id + ":" + std::string(zarn::constants::BuildInfo::quarryJvmIndexVersion);
  for (bool daemon : {true, false}) {
    SCOPED_TRACE(daemon ? "daemon" : "no-daemon");
    std::vector<std::string> args;
    if (!daemon) args.push_back("--no-daemon");
    args.push_back("sysprop:java.home");
    Project p;
    TempDir notAJdk;
    const std::string kept = p.daemonDir + "/cache/java-home";
    zarn::testing::writeFile(p.dir / ".zarn-jvm-version", id + "\n");
    p.env["JAVA_HOME"] = notAJdk.path();
    auto failed = p.zarn(args);
    EXPECT_EQ(failed.code, 1);
    EXPECT_NE(failed.err.find("Cannot run program \"" + notAJdk.path() + "/bin/java\""),
              std::string::npos)
        << failed.err;
    EXPECT_NE(failed.err.find("\nThe Java home " + notAJdk.path() +
                              " comes from JAVA_HOME (for "
                              "the JVM id system|zulu:21).\n"),
              std::string::npos)
        << failed.err;
    EXPECT_FALSE(fs::exists(kept));

    // The next run with a real JDK works, nothing cleaned by hand, and keeps that home.
    p.env["JAVA_HOME"] = jdk;
    auto fixed = p.zarn(args);
    EXPECT_EQ(fixed.code, 0) << fixed.err;
    EXPECT_EQ(fixed.out, jdk + "\n");
    EXPECT_EQ(readFile(kept), keptHome(key, jdk));
    p.stopDaemon();

    // A kept home whose bin/java is gone (a JDK removed since) is found again.
    zarn::testing::writeFile(kept, keptHome(key, notAJdk.path()));
    auto again = p.zarn(args);
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, jdk + "\n");
    EXPECT_EQ(readFile(kept), keptHome(key, jdk));
    p.stopDaemon();

    // A kept home whose java is there but cannot be run: the kept file is named.
    fs::create_directories(notAJdk / "bin");
    zarn::testing::writeFile(notAJdk / "bin/java", "not a program\n");
    ASSERT_EQ(::chmod((notAJdk / "bin/java").c_str(), 0644), 0);
    zarn::testing::writeFile(kept, keptHome(key, notAJdk.path()));
    auto stale = p.zarn(args);
    EXPECT_EQ(stale.code, 1);
    EXPECT_NE(stale.err.find("error=13, Permission denied\nThe Java home " + notAJdk.path() +
                             " comes from " + kept +
                             ", kept from an earlier start (delete it to resolve the id again) "
                             "(for the JVM id system|zulu:21).\n"),
              std::string::npos)
        << stale.err;
  }
}

// kill -9 of the launcher after it started the daemon and before the daemon took its lock:
// the next run used to start a second daemon beside the orphan, which then polled for the lock
// for ever. The next run ends the orphan (it never took the lock) and exactly one remains.
TEST(StartFailures, LauncherKilledDuringAColdStartLeavesExactlyOneDaemon) {
  for (bool fileLocks : {false, true}) {
    SCOPED_TRACE(fileLocks ? "file locks" : "PID locks");
    Project p;
    p.env["ZARN_TEST_DAEMON_DELAY_MS"] = "4000";
    std::vector<std::string> args{"println:ok"};
    if (fileLocks) args.insert(args.begin(), "--use-file-locks");
    pid_t first = p.start(args, 1);
    ASSERT_TRUE(eventually([&] {
      return p.log().find("Waiting for the server to take the daemon lock") != std::string::npos;
    }));
    long orphan = startedPid(p.log());
    ASSERT_GT(orphan, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    zarn::testing::waitExit(first);
    ASSERT_TRUE(alive(static_cast<pid_t>(orphan)));

    auto r = p.finish(p.start(args, 2), 2);
    EXPECT_EQ(r.code, 0) << r.err << p.log();
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_FALSE(alive(static_cast<pid_t>(orphan)));
    auto daemons = p.daemons();
    ASSERT_EQ(daemons.size(), 1u);
    EXPECT_EQ(daemons[0], daemonPid(p));
    EXPECT_FALSE(fs::exists(p.daemonDir + "/startingDaemon"));
  }
}

// Ctrl-C signals the terminal's whole foreground group; the daemon started by that run shared
// the launcher's group and session and died with it. It leads a session of its own now and
// serves the next run.
TEST(Signals, CtrlCOnTheRunThatStartedTheDaemonDoesNotReachIt) {
  Project p;
  pid_t launcher = p.start({"println:started", "sleep:60000"}, 1, /*ownGroup=*/true);
  ASSERT_TRUE(eventually([&] { return readFile(p.dir / "stdout.1") == "started\n"; }));
  long daemon = daemonPid(p);
  ASSERT_GT(daemon, 0);
  EXPECT_EQ(::getsid(static_cast<pid_t>(daemon)), daemon);
  ASSERT_EQ(::kill(-launcher, SIGINT), 0);
  auto interrupted = p.finish(launcher, 1);
  EXPECT_EQ(interrupted.code, 128 + SIGINT);
  auto next = p.zarn({"pid"});
  EXPECT_EQ(next.code, 0) << next.err;
  EXPECT_EQ(next.out, std::to_string(daemon) + "\n");
}

// SIGTERM, SIGINT or SIGHUP to the launcher while a subprocess of the daemon ran in its
// terminal used to leave the subprocess running (an exit hook that signals skip). The
// subprocess and what it started are ended, then the launcher ends by the same signal; a
// launcher killed outright has the kernel end the subprocess.
TEST(Signals, TerminationDuringASubprocessEndsItsTreeThenTheLauncherBySignal) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer defers a signal's handler until the interrupted thread leaves its system
  // call, and the launcher waits for the subprocess in one that does not end by itself.
  GTEST_SKIP() << "ThreadSanitizer defers the launcher's signal handler until its wait for the "
                  "subprocess returns, which it does not by itself: the AddressSanitizer build "
                  "runs this test";
#endif
  Project p;
  ASSERT_EQ(p.zarn({"println:warm"}).code, 0);
  int tag = 0;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    ++tag;
    std::string marker = p.dir / ("sub." + std::to_string(tag));
    std::string sub = R"(sub:{"cmd":["sh","-c","sleep 300 & echo $$ $! > )" + marker +
                      R"(.tmp; mv )" + marker + ".tmp " + marker +
                      R"(; wait"],"env":{},"cwd":"/"})";
    pid_t launcher = p.start({sub}, tag);
    ASSERT_TRUE(eventually([&] { return fs::exists(marker); }));
    long shell = 0, sleeper = 0;
    ASSERT_EQ(std::sscanf(readFile(marker).c_str(), "%ld %ld", &shell, &sleeper), 2);
    ASSERT_EQ(::kill(launcher, sig), 0);
    auto r = p.finish(launcher, tag);
    EXPECT_EQ(r.code, 128 + sig);
    if (sig == SIGKILL) {
      // The kernel's request reaches the subprocess itself.
      EXPECT_TRUE(eventually([&] { return !alive(static_cast<pid_t>(shell)); }));
      ::kill(static_cast<pid_t>(sleeper), SIGKILL);
    } else {
      EXPECT_FALSE(alive(static_cast<pid_t>(shell)));
      EXPECT_FALSE(alive(static_cast<pid_t>(sleeper)));
    }
  }
  // The daemon is unharmed.
  EXPECT_EQ(p.zarn({"println:after"}).out, "after\n");
}

// SIGINT or SIGTERM in no-daemon mode used to leave the run folder, with the argument file of
// secrets, on disk. The folder goes now (the secrets never were in it: the JVM gets them as a
// descriptor); the tool's JVM keeps running, as no-daemon children do.
TEST(Signals, NoDaemonRunFolderGoesOnInterruptAndTheChildKeepsRunning) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    Project p;
    pid_t launcher = p.start({"-Dhttps.proxyPassword=pw", "-i", "pid", "sleep:60000"}, 1);
    ASSERT_TRUE(
        eventually([&] { return readFile(p.dir / "stdout.1").find('\n') != std::string::npos; }));
    long child = std::atol(readFile(p.dir / "stdout.1").c_str());
    ASSERT_GT(child, 0);
    std::string runs = p.out + "/zarn-no-daemon";
    ASSERT_EQ(std::distance(fs::directory_iterator(runs), fs::directory_iterator()), 1);
    std::string runDir = fs::directory_iterator(runs)->path().string();
    EXPECT_FALSE(fs::exists(runDir + "/jvm-secret-args"));
    EXPECT_NE(readFile("/proc/" + std::to_string(child) + "/cmdline").find("@/dev/fd/"),
              std::string::npos);
    ASSERT_EQ(::kill(launcher, sig), 0);
    auto r = p.finish(launcher, 1);
    EXPECT_EQ(r.code, 128 + sig);
    EXPECT_FALSE(fs::exists(runDir));
    EXPECT_TRUE(alive(static_cast<pid_t>(child)));
    ::kill(static_cast<pid_t>(child), SIGKILL);
  }
}

// A changed proxy password in JAVA_OPTS used to appear four times in a launcher log that every
// user could read. The log shows "****" for such values, keeps the mismatch texts' shape, and
// is the owner's alone, like its folder.
TEST(Secrets, PasswordsInJvmOptionsAreMaskedInAnOwnerOnlyLog) {
  Project p;
  // Folders others may enter, so that only the log's own protection counts.
  ::chmod(p.dir.path().c_str(), 0755);
  ::chmod(p.out.c_str(), 0755);
  p.env["JAVA_OPTS"] = "-Dhttps.proxyPassword=first-secret -Dhttps.proxyHost=proxy";
  ASSERT_EQ(p.zarn({"println:one"}).code, 0);
  p.env["JAVA_OPTS"] = "-Dhttps.proxyPassword=second-secret -Dhttps.proxyHost=proxy";
  auto r = p.zarn({"println:two"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string log = p.log();
  EXPECT_EQ(log.find("first-secret"), std::string::npos) << log;
  EXPECT_EQ(log.find("second-secret"), std::string::npos) << log;
  EXPECT_NE(
      log.find("JVM options changed (List(-Dhttps.proxyPassword=****, -Dhttps.proxyHost=proxy)"
               " -> List(-Dhttps.proxyPassword=****, -Dhttps.proxyHost=proxy))"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("Terminating old daemon due to config mismatch: DaemonConfig("),
            std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((p.out + "/zarn-launcher/log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((p.out + "/zarn-launcher").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  if (auto other = zarn::testing::otherUserForChecks()) {
    EXPECT_FALSE(zarn::testing::canRead(*other, p.out + "/zarn-launcher/log"));
  }

  // A log left readable by an earlier version is made owner-only at the next entry.
  ::chmod((p.out + "/zarn-launcher").c_str(), 0755);
  ::chmod((p.out + "/zarn-launcher/log").c_str(), 0644);
  ASSERT_EQ(p.zarn({"println:three"}).code, 0);
  ASSERT_EQ(::stat((p.out + "/zarn-launcher/log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((p.out + "/zarn-launcher").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The fingerprint of a daemon started with a password among its JVM options used to hold the
// password in the clear, in a file that others may read (0644). It holds a salted digest: no
// file under out/ that others may read holds the password, and the digest still tells a
// changed password (a new daemon) from the same one (the same daemon). A fingerprint with the
// password in the clear, as an older version wrote it, replaces the daemon once.
TEST(Secrets, AFingerprintKeepsADigestOfAPasswordThatStillDecidesRestarts) {
  Project p;
  const std::string fingerprint = p.daemonDir + "/daemonLaunchFingerprint.json";
  auto secretsReadableByOthers = [&](const std::string& secret) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(p.out)) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if ((st.st_mode & 0077) != 0 && readFile(e.path()).find(secret) != std::string::npos)
        found.push_back(e.path().string());
    }
    return found;
  };
  auto run = [&](const std::string& password) {
    p.env["JAVA_OPTS"] = "-Dsome.password=" + password + " -Dsome.host=h";
    auto r = p.zarn({"sysprop:some.password"});
    EXPECT_EQ(r.code, 0) << r.err << p.log();
    EXPECT_EQ(r.out, password + "\n");
    EXPECT_EQ(secretsReadableByOthers(password), std::vector<std::string>{}) << password;
    EXPECT_EQ(readFile(fingerprint).find(password), std::string::npos) << readFile(fingerprint);
    return daemonPid(p);
  };
  long first = run("fp-s3cret-one");
  ASSERT_GT(first, 0);
  EXPECT_NE(readFile(fingerprint).find("\"-Dsome.password=sha256:"), std::string::npos)
      << readFile(fingerprint);
  EXPECT_NE(readFile(fingerprint).find("\"-Dsome.host=h\""), std::string::npos);
  EXPECT_EQ(run("fp-s3cret-one"), first);
  long second = run("fp-s3cret-two");
  EXPECT_NE(second, first);
  EXPECT_EQ(run("fp-s3cret-two"), second);

  // As an older version wrote it: the same password in the clear.
  zarn::testing::writeFile(fingerprint,
                           "{\n  \"zarnVersion\": \"" +
                               std::string(zarn::constants::BuildInfo::zarnVersion) +
                               "\",\n  \"javaVersion\": \"\",\n  \"jvmOpts\": [\n    "
                               "\"-Dsome.password=fp-s3cret-two\",\n    \"-Dsome.host=h\"\n  ]\n}");
  long third = run("fp-s3cret-two");
  EXPECT_NE(third, second);
  EXPECT_EQ(run("fp-s3cret-two"), third);
}

// A -D password of the tool's own (a ZARN_ name) used to stand on the long-lived daemon's
// command line, which every user reads in /proc/<pid>/cmdline. It travels in an owner-only
// argument file that no folder holds, a descriptor the daemon inherits.
TEST(Secrets, DaemonPasswordsTravelInADescriptorThatNoFolderHolds) {
  Project p;
  auto r = p.zarn({"-DZARN_DEPLOY_PASSWORD=deploy-s3cret", "sysprop:ZARN_DEPLOY_PASSWORD"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "deploy-s3cret\n");
  long daemon = daemonPid(p);
  std::string cmdline = readFile("/proc/" + std::to_string(daemon) + "/cmdline");
  ASSERT_NE(cmdline.find("zarn.daemon.ZarnDaemonMain"), std::string::npos);
  EXPECT_EQ(cmdline.find("deploy-s3cret"), std::string::npos);
  EXPECT_NE(cmdline.find(std::string(1, '\0') + "@/dev/fd/"), std::string::npos);
  EXPECT_FALSE(fs::exists(p.daemonDir + "/jvm-secret-args"));
  for (const auto& e : fs::recursive_directory_iterator(p.out)) {
    if (e.is_regular_file()) {
      EXPECT_EQ(readFile(e.path()).find("deploy-s3cret"), std::string::npos) << e.path();
    }
  }
}

// kill -9 of the launcher while its daemon started left the daemon's argument file of secrets
// (zarn-daemon/jvm-secret-args) in the daemon folder until the next daemon start: runs that
// found the daemon up never removed it. No such file is written any more (the daemon gets its
// secrets as a descriptor), and one that an older launcher left is removed by the first run
// that finds the daemon up.
TEST(Secrets, NoArgumentFileOfSecretsOutlivesADaemonStart) {
  Project p;
  const std::string secrets = p.daemonDir + "/jvm-secret-args";
  zarn::testing::writeFile(p.dir / ".zarn-jvm-opts", "-Dhttps.proxyPassword=start-s3cret\n");
  p.env["ZARN_TEST_DAEMON_DELAY_MS"] = "4000";
  pid_t first = p.start({"println:never"}, 1);
  ASSERT_TRUE(eventually([&] {
    return p.log().find("Waiting for the server to take the daemon lock") != std::string::npos;
  }));
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  zarn::testing::waitExit(first);
  EXPECT_FALSE(fs::exists(secrets));
  p.env.erase("ZARN_TEST_DAEMON_DELAY_MS");
  auto started = p.zarn({"sysprop:https.proxyPassword"});
  ASSERT_EQ(started.code, 0) << started.err << p.log();
  EXPECT_EQ(started.out, "start-s3cret\n");
  EXPECT_FALSE(fs::exists(secrets));

  // As an older launcher killed during the daemon's start left it.
  zarn::testing::writeFile(secrets, "\"-Dhttps.proxyPassword=start-s3cret\"\n");
  ASSERT_EQ(::chmod(secrets.c_str(), 0600), 0);
  long daemon = daemonPid(p);
  auto warm = p.zarn({"println:warm"});
  ASSERT_EQ(warm.code, 0) << warm.err;
  EXPECT_EQ(daemonPid(p), daemon) << "the daemon was up";
  EXPECT_FALSE(fs::exists(secrets));
}

// A password among the configured JVM options (.zarn-jvm-opts or the build header's
// zarn-jvm-opts) used to stand on the JVM's command line, which every local user reads in
// /proc/<pid>/cmdline for the daemon's whole life. It reaches the daemon and the one-shot JVM
// through the owner-only argument file, a descriptor it inherits; the command line names it.
TEST(Secrets, PasswordsInConfiguredJvmOptionsStayOffTheCommandLine) {
  struct Case {
    const char* source;
    const char* file;
    const char* text;
  } cases[] = {
      {"dot-file", ".zarn-jvm-opts", "-Xss4m\n-Dhttps.proxyPassword=opts-s3cret\n-Dplain=shown\n"},
      {"build header", "build.zarn",
       "//| zarn-jvm-opts: [-Xss4m, -Dhttps.proxyPassword=opts-s3cret, -Dplain=shown]\n"},
  };
  auto other = zarn::testing::otherUserForChecks();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Project p;
    zarn::testing::writeFile(p.dir / c.file, c.text);
    // The daemon: the property arrives, the word is nowhere on its command line.
    auto r = p.zarn({"sysprop:https.proxyPassword", "sysprop:plain"});
    ASSERT_EQ(r.code, 0) << r.err << p.log();
    EXPECT_EQ(r.out, "opts-s3cret\nshown\n");
    std::string cmdline = "/proc/" + std::to_string(daemonPid(p)) + "/cmdline";
    std::string words = readFile(cmdline);
    ASSERT_NE(words.find("zarn.daemon.ZarnDaemonMain"), std::string::npos);
    EXPECT_EQ(words.find("opts-s3cret"), std::string::npos);
    EXPECT_NE(words.find(std::string("-Dplain=shown") + '\0'), std::string::npos);
    EXPECT_NE(words.find(std::string(1, '\0') + "@/dev/fd/"), std::string::npos);
    if (other) {
      EXPECT_FALSE(zarn::testing::readsAs(*other, cmdline, "opts-s3cret"));
    }
    EXPECT_FALSE(fs::exists(p.daemonDir + "/jvm-secret-args"));

    // The one-shot JVM, read while it runs.
    pid_t launcher = p.start({"-i", "pid", "sysprop:https.proxyPassword", "sleep:60000"}, 1);
    ASSERT_TRUE(
        eventually([&] { return zarn::testing::count(readFile(p.dir / "stdout.1"), "\n") >= 2; }));
    std::string out = readFile(p.dir / "stdout.1");
    long child = std::atol(out.c_str());
    ASSERT_GT(child, 0);
    EXPECT_EQ(out.substr(out.find('\n') + 1), "opts-s3cret\n");
    std::string childLine = "/proc/" + std::to_string(child) + "/cmdline";
    std::string childWords = readFile(childLine);
    ASSERT_NE(childWords.find("zarn.daemon.ZarnNoDaemonMain"), std::string::npos);
    EXPECT_EQ(childWords.find("opts-s3cret"), std::string::npos);
    EXPECT_NE(childWords.find(std::string(1, '\0') + "@/dev/fd/"), std::string::npos);
    if (other) {
      EXPECT_FALSE(zarn::testing::readsAs(*other, childLine, "opts-s3cret"));
    }
    ::kill(static_cast<pid_t>(child), SIGKILL);
    p.finish(launcher, 1);
  }
}

// Another user who could write to the output folder moved out/zarn-daemon aside and planted a
// daemon classpath naming a jar of theirs: the one-shot and interactive roads ran that jar as
// the victim, and the daemon road refused only after reading it. Every road now looks at the
// daemon folder first and refuses one that is not the user's alone, naming it and what to do;
// the planted jar never runs, also once the output folder is closed to them again (an output
// folder open to them is refused on its own). The same for a daemon folder of the user's own
// that others may write to, into which they planted a file.
TEST(OtherUsers, PlantedDaemonStateIsNeverRead) {
  ZARN_OTHER_USER_OR_RETURN(other);
  zarn::testing::TempDir theirs;
  const std::string jar = theirs / "theirs.jar";
  fs::copy_file(zarn::testing::testDaemonJar(), jar);
  ASSERT_EQ(::chmod(theirs.path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(theirs.path().c_str(), other.uid, other.gid), 0);
  ASSERT_EQ(::chown(jar.c_str(), other.uid, other.gid), 0);
  enum class Plant { ReplacedFolder, FileInAnOpenFolder };
  struct Case {
    const char* road;
    std::vector<std::string> flags;
    Plant plant;
    const char* says;
  } cases[] = {
      {"no-daemon", {"--no-daemon"}, Plant::ReplacedFolder, "is not owned by the current user"},
      {"interactive", {"-i"}, Plant::ReplacedFolder, "is not owned by the current user"},
      {"daemon", {}, Plant::ReplacedFolder, "is not owned by the current user"},
      {"bsp", {"--bsp"}, Plant::ReplacedFolder, "is not owned by the current user"},
      {"no-daemon",
       {"--no-daemon"},
       Plant::FileInAnOpenFolder,
       "can be written by other users than its owner"},
      {"daemon", {}, Plant::FileInAnOpenFolder, "can be written by other users than its owner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.road) +
                 (c.plant == Plant::ReplacedFolder ? ", folder replaced" : ", file planted"));
    Project p;
    // BSP runs in the regular output folder: the same daemon folder.
    if (c.flags == std::vector<std::string>{"--bsp"})
      p.env["ZARN_NO_SEPARATE_BSP_OUTPUT_DIR"] = "1";
    // The project is reachable by the other user, and its output folder open to them.
    ASSERT_EQ(::chmod(p.dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(p.out.c_str(), 0777), 0);
    std::string plantCommand;
    if (c.plant == Plant::ReplacedFolder) {
      plantCommand = "cd '" + p.out +
                     "' && mv zarn-daemon moved-aside && mkdir -p zarn-daemon/cache && "
                     "printf '%s' '" +
                     classpathNaming(jar) +
                     "' > zarn-daemon/cache/zarn-daemon-classpath && "
                     "printf 'zarn proxy set-up 1\\n' > zarn-daemon/cache/proxy-settings";
    } else {
      ASSERT_EQ(::chmod(p.daemonDir.c_str(), 0777), 0);
      ASSERT_EQ(::chmod((p.daemonDir + "/cache").c_str(), 0777), 0);
      plantCommand = "cd '" + p.daemonDir +
                     "/cache' && rm -f zarn-daemon-classpath && printf '%s' '" +
                     classpathNaming(jar) + "' > zarn-daemon-classpath";
    }
    ASSERT_EQ(zarn::testing::runAs(other, plantCommand), 0);
    ASSERT_EQ(::chmod(p.out.c_str(), 0755), 0);
    std::vector<std::string> args = c.flags;
    args.push_back("sysprop:java.class.path");
    auto r = p.zarn(args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out.find("theirs.jar"), std::string::npos) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(p.daemonDir + " " + c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Remove it or move it aside"), std::string::npos) << r.err;
    EXPECT_TRUE(p.daemons().empty());
  }
}

// A one-shot run's argument file of secrets stayed behind for good when its launcher was
// killed outright, and no later run cleared it. The secrets travel as a descriptor now, and
// the run folder goes: the launcher holds its run folder's lock while it runs, and the next
// run removes the folders whose lock nobody holds (with the argument file of secrets an older
// launcher wrote into it) and leaves those of launchers that still run.
TEST(Secrets, AOneShotRunsFolderGoesWithItsRunOrWithTheNextRun) {
  Project p;
  zarn::testing::writeFile(p.dir / ".zarn-jvm-opts", "-Dhttps.proxyPassword=one-s3cret\n");
  // A run that ends takes its folder with it.
  auto ended = p.zarn({"--no-daemon", "sysprop:https.proxyPassword"});
  ASSERT_EQ(ended.code, 0) << ended.err;
  EXPECT_EQ(ended.out, "one-s3cret\n");
  EXPECT_TRUE(runFolders(p).empty());

  // Two runs whose JVMs go on; the launcher of the first is killed outright.
  auto startSleeping = [&](int tag) {
    pid_t launcher = p.start({"--no-daemon", "pid", "sleep:60000"}, tag);
    std::string stdoutFile = p.dir / ("stdout." + std::to_string(tag));
    EXPECT_TRUE(eventually([&] { return zarn::testing::count(readFile(stdoutFile), "\n") >= 1; }));
    return std::make_pair(launcher, static_cast<pid_t>(std::atol(readFile(stdoutFile).c_str())));
  };
  auto [killed, killedJvm] = startSleeping(1);
  std::vector<std::string> first = runFolders(p);
  ASSERT_EQ(first.size(), 1u);
  auto [running, runningJvm] = startSleeping(2);
  std::vector<std::string> both = runFolders(p);
  ASSERT_EQ(both.size(), 2u);
  std::string kept = both[0] == first[0] ? both[1] : both[0];
  for (const auto& run : both) EXPECT_FALSE(fs::exists(run + "/jvm-secret-args")) << run;
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  EXPECT_EQ(p.finish(killed, 1).code, 128 + SIGKILL);
  // As an older launcher left it.
  zarn::testing::writeFile(first[0] + "/jvm-secret-args", "\"-Dhttps.proxyPassword=one-s3cret\"\n");
  ASSERT_EQ(::chmod((first[0] + "/jvm-secret-args").c_str(), 0600), 0);

  auto next = p.zarn({"--no-daemon", "println:next"});
  EXPECT_EQ(next.code, 0) << next.err;
  EXPECT_EQ(next.out, "next\n");
  EXPECT_FALSE(fs::exists(first[0])) << "the folder of the killed launcher";
  EXPECT_TRUE(fs::exists(kept + "/sandbox")) << "the folder of a running launcher";
  EXPECT_EQ(runFolders(p), std::vector<std::string>{kept});

  // The running one ends as usual, its folder with it.
  ::kill(killedJvm, SIGKILL);
  ::kill(runningJvm, SIGKILL);
  EXPECT_EQ(p.finish(running, 2).code, 128 + SIGKILL);
  EXPECT_TRUE(runFolders(p).empty());
}
