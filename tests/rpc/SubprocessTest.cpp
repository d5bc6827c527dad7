#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "RpcTestSupport.h"
#include "lib/base/FatalSignals.h"
#include "lib/base/ProcStat.h"
#include "rpc/DaemonRpc.h"
#include "rpc/detail/SubprocessHooks.h"

using namespace zarn::launcher::DaemonRpc;
using zarn::api::daemon::LauncherSubprocessConfig;

namespace {

// One folder for the whole run, removed at its end.
const std::string& tmpDir() {
  static const zarn::testing::TempDir d;
  return d.path();
}

int run(LauncherSubprocessConfig c) {
  return defaultRunSubprocess(ServerToClient::RunSubprocess{std::move(c)}).exitCode;
}

}  // namespace

TEST(DefaultRunSubprocess, ExitCodesAndFailuresToStart) {
  EXPECT_EQ(run({{"sh", "-c", "exit 3"}, {}, tmpDir()}), 3);
  EXPECT_EQ(run({{"sh", "-c", "exit 3"}, {}, "relative/dir"}), 1);
  EXPECT_EQ(run({{"sh", "-c", "exit 3"}, {}, tmpDir() + "/missing"}), 1);
  EXPECT_EQ(run({{"no-such-program-zarn"}, {}, tmpDir()}), 1);
  EXPECT_EQ(run({{}, {}, tmpDir()}), 1);
}

TEST(DefaultRunSubprocess, WordsEnvironmentAndWorkingFolder) {
  std::string out = tmpDir() + "/words";
  // A word with blanks reaches the program as one argument; no shell sees it.
  EXPECT_EQ(
      run({{"sh", "-c", "printf '%s|' \"$@\" > " + out + "; pwd >> " + out, "zero", "a b", "$HOME"},
           {},
           tmpDir()}),
      0);
  auto canonical = std::filesystem::canonical(tmpDir()).string();
  EXPECT_EQ(zarn::testing::readFile(out), "a b|$HOME|" + canonical + "\n");

  ::setenv("ZARN_SUB_INHERITED", "yes", 1);
  std::string envOut = tmpDir() + "/env";
  EXPECT_EQ(run({{"/bin/sh", "-c", "echo \"$ZARN_SUB_INHERITED-$ZARN_SUB_SET\" > " + envOut},
                 {{"ZARN_SUB_SET", "set"}},
                 tmpDir()}),
            0);
  EXPECT_EQ(zarn::testing::readFile(envOut), "yes-set\n");
  std::string bareOut = tmpDir() + "/bare";
  LauncherSubprocessConfig bare{{"/bin/sh", "-c", "env > " + bareOut}, {}, tmpDir()};
  bare.propagateEnv = false;
  EXPECT_EQ(run(bare), 0);
  EXPECT_EQ(zarn::testing::readFile(bareOut).find("ZARN_SUB_INHERITED"), std::string::npos);
  EXPECT_EQ(zarn::testing::readFile(bareOut).find("HOME="), std::string::npos);
}

TEST(DefaultRunSubprocess, TimeOutStopsTheWholeTree) {
  LauncherSubprocessConfig c{{"sh", "-c", "sleep 60 & sleep 60; wait"}, {}, tmpDir()};
  c.timeoutMillis = 100;
  auto t0 = std::chrono::steady_clock::now();
  int code = run(c);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(code, 128 + 15);
  EXPECT_LT(took, std::chrono::seconds(3));
  // A child that ignores the termination request is killed after the grace period.
  LauncherSubprocessConfig stubborn{{"sh", "-c", "trap '' TERM; sleep 60"}, {}, tmpDir()};
  stubborn.timeoutMillis = 50;
  t0 = std::chrono::steady_clock::now();
  code = run(stubborn);
  EXPECT_TRUE(code == 128 + 9 || code == 128 + 15) << code;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST(DefaultRunSubprocess, MergedErrorGoesToOutput) {
  // The child's stderr joins its stdout; capture this process's stdout through a file.
  std::string file = tmpDir() + "/merged";
  std::fflush(stdout);
  int saved = ::dup(1);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 1);
  LauncherSubprocessConfig c{{"sh", "-c", "echo to-err >&2"}, {}, tmpDir()};
  c.mergeErrIntoOut = true;
  int code = run(c);
  ::dup2(saved, 1);
  ::close(fd);
  ::close(saved);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(zarn::testing::readFile(file), "to-err\n");
}

namespace {

bool alive(long pid) {
  auto st = zarn::base::readProcStat(pid);
  return st && st->state != 'Z' && st->state != 'X';
}

// What the start hook of the death test's child does.
int startSignal = 0;
std::string startMarker;

// Runs after the subprocess started and before the runner records it: once the subprocess
// has started its own child (the marker names both), the signal comes, and the hook holds the
// runner up long enough for the signal's clean-up to end the process had it found nothing.
void signalBeforeTheRecord() {
  for (int i = 0; i < 30000 && !std::filesystem::exists(startMarker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::kill(::getpid(), startSignal);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace

// A termination signal in the moment between a subprocess's start and its record used to find
// nothing to end: the process ended by the signal, the kernel's request ended the subprocess,
// and what that had started lived on. The clean-up now waits for the record and ends the tree.
class SignalJustAfterTheStart : public ::testing::TestWithParam<int> {};

TEST_P(SignalJustAfterTheStart, EndsTheSubprocessTreeThenTheProcessBySignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int sig = GetParam();
  // The death test's child runs this body again: it takes the path from its environment.
  const char* given = std::getenv("ZARN_TEST_START_MARKER");
  const std::string marker = given ? given : tmpDir() + "/started." + std::to_string(sig);
  ::setenv("ZARN_TEST_START_MARKER", marker.c_str(), 1);
  EXPECT_EXIT(
      {
        startSignal = sig;
        startMarker = marker;
        detail::afterSubprocessStart = signalBeforeTheRecord;
        run({{"sh", "-c",
              "sleep 300 & echo $$ $! > " + marker + ".tmp; mv " + marker + ".tmp " + marker +
                  "; wait"},
             {},
             "/"});
      },
      ::testing::KilledBySignal(sig), "");
  ::unsetenv("ZARN_TEST_START_MARKER");
  long shell = 0, sleeper = 0;
  ASSERT_EQ(std::sscanf(zarn::testing::readFile(marker).c_str(), "%ld %ld", &shell, &sleeper), 2);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((alive(shell) || alive(sleeper)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(alive(shell));
  EXPECT_FALSE(alive(sleeper));
  if (alive(sleeper)) ::kill(static_cast<pid_t>(sleeper), SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(TerminationSignals, SignalJustAfterTheStart,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

namespace {

std::atomic<bool> cleanUpBegun{false};
std::atomic<bool> startDecided{false};
std::atomic<pid_t> servingThread{0};

// Whether the thread waits for a lock now.
bool waitsForALock(pid_t tid) {
  return zarn::testing::readFile("/proc/self/task/" + std::to_string(tid) + "/wchan")
             .find("futex") != std::string::npos;
}

// Runs where the runner is about to start the subprocess, its signal clean-up registered: the
// signal comes, and the runner goes on only once that clean-up has run. A clean-up registered
// here runs after the runner's and holds the process up until the runner has started the
// subprocess, or has refused to and waits (as every thread that leaves a clean-up's scope
// does while the clean-ups run) for the process to end.
void signalBeforeTheStart() {
  servingThread = static_cast<pid_t>(::gettid());
  static auto* holdUp = new zarn::base::FatalSignalCleanup([] {
    cleanUpBegun = true;
    int waited = 0;
    for (int i = 0; i < 30000 && !startDecided && waited < 100; ++i) {
      waited = waitsForALock(servingThread) ? waited + 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  (void)holdUp;
  ::kill(::getpid(), startSignal);
  for (int i = 0; i < 30000 && !cleanUpBegun; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A subprocess that did start is let write its marker before the process ends.
void startedAnyway() {
  for (int i = 0; i < 30000 && !std::filesystem::exists(startMarker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  startDecided = true;
}

}  // namespace

// A request whose start came after the signal clean-up had looked for its subprocess used to
// start that subprocess anyway, past the clean-up: it outlived the launcher. Once the clean-up
// has begun, nothing starts: the process ends by the signal with no subprocess started.
TEST(DefaultRunSubprocess, NothingStartsOnceTheSignalCleanUpHasBegun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death test's child runs this body again: it takes the path from its environment.
  const char* given = std::getenv("ZARN_TEST_START_MARKER");
  const std::string marker = given ? given : tmpDir() + "/started.late";
  ::setenv("ZARN_TEST_START_MARKER", marker.c_str(), 1);
  EXPECT_EXIT(
      {
        startSignal = SIGTERM;
        startMarker = marker;
        detail::beforeSubprocessStart = signalBeforeTheStart;
        detail::afterSubprocessStart = startedAnyway;
        run({{"sh", "-c", "touch " + marker + "; exec sleep 300"}, {}, "/"});
        for (;;) ::pause();
      },
      ::testing::KilledBySignal(SIGTERM), "");
  ::unsetenv("ZARN_TEST_START_MARKER");
  EXPECT_FALSE(std::filesystem::exists(marker));
}
