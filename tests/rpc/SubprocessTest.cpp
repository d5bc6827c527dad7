#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "RpcTestSupport.h"
#include "rpc/DaemonRpc.h"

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
