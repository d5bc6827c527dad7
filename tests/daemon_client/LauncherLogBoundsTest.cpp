// The launcher log of a project folder stays bounded across runs that go wrong: a retry loop
// writes its rounds once with a count, and a log grown large is rotated at the next run's start,
// once, however many runs find it large.
// Real processes: the zarn executable against the test daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "lib/base/ScopeGuard.h"
#include "support/E2eProject.h"

namespace fs = std::filesystem;
using zarn::testing::count;
using zarn::testing::Project;

// A daemon that takes its lock but never publishes its port: the launcher tries to connect
// for its whole budget, one attempt a millisecond. It used to write every attempt's lines
// (tens of thousands); the rounds now come twice, then as one count.
TEST(LauncherLogBounds, AFailedConnectWritesItsAttemptsOnceWithACount) {
  Project p;
  p.env["ZARN_TEST_DAEMON_STARTUP"] = "noport";
  auto r = p.zarn({"println:never"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Zarn launcher failed. See out/zarn-launcher/log for details.\n");
  std::string log = p.log();
  EXPECT_LE(count(log, "\n"), 100) << log;
  EXPECT_LE(count(log, "launchOrConnectToServer attempt"), 10) << log;
  // The wait for the process ID may come as a count of its own before the connection rounds:
  // the largest count stands for the rounds, about one a millisecond for most of ten seconds.
  int most = 0;
  for (std::size_t at = log.find(" entries were repeated "); at != std::string::npos;
       at = log.find(" entries were repeated ", at + 1))
    most = std::max(most, std::atoi(log.c_str() + at + std::strlen(" entries were repeated ")));
  EXPECT_GT(most, 100) << log;
  EXPECT_NE(log.find("server launch failed (timeout was 10000ms)"), std::string::npos) << log;
}

// A log far above the bound, left by earlier runs: the next run renames it to log.1, whole, and
// writes its own entries to a new log; the runs after it find that small and append.
TEST(LauncherLogBounds, AnOversizedLogIsRotatedAtTheNextRunsStart) {
  Project p;
  fs::path file = p.out + "/zarn-launcher/log";
  fs::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 100000; ++i)
      out << "2026-01-31T23:59:59Z entry " << i << " of an earlier run, with some words\n";
  }
  const std::string before = zarn::testing::readFile(file);
  ASSERT_GT(static_cast<long long>(before.size()), 5LL << 20);
  auto first = p.zarn({"println:one"});
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "one\n");
  EXPECT_TRUE(zarn::testing::readFile(file.string() + ".1") == before);
  std::string log = p.log();
  EXPECT_LT(log.size(), 64u * 1024u);
  EXPECT_EQ(log.find(" of an earlier run"), std::string::npos) << log.substr(0, 100);
  EXPECT_NE(log.find("runWithConnection exit code: 0"), std::string::npos);

  auto second = p.zarn({"println:two"});
  EXPECT_EQ(second.code, 0) << second.err;
  std::string after = p.log();
  EXPECT_EQ(after.rfind(log, 0), 0u);
  EXPECT_GT(after.size(), log.size());
  EXPECT_TRUE(zarn::testing::readFile(file.string() + ".1") == before);
}

namespace {
// The live child processes of a process.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::istringstream in(zarn::testing::readFile("/proc/" + std::to_string(pid) + "/task/" +
                                                std::to_string(pid) + "/children"));
  for (pid_t child; in >> child;) out.push_back(child);
  return out;
}

// Whether the process has the file open.
bool holdsOpen(pid_t pid, const fs::path& file) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code linkEc;
    if (fs::read_symlink(fd.path(), linkEc) == file) return true;
  }
  return false;
}
}  // namespace

// Two runs that find the log above its bound at once rotate it once. The first has opened the
// large log and is held by strace at its try of the log's lock; the second rotates the log and
// ends; the first, let go, finds the path naming another file than the one it opened: it writes
// there and renames nothing. Renaming what the path named then would have put the second run's
// small log in place of log.1, and the large one would have been lost.
TEST(LauncherLogBounds, TwoRunsThatFindTheLogLargeAtOnceRotateItOnce) {
  Project p;
  ASSERT_EQ(p.zarn({"println:warm"}).code, 0);
  const fs::path file = fs::canonical(p.out) / "zarn-launcher" / "log";
  {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    for (int i = 0; i < 100000; ++i)
      out << "2026-01-31T23:59:59Z entry " << i << " of an earlier run, with some words\n";
  }
  const std::string before = zarn::testing::readFile(file);
  ASSERT_GT(static_cast<long long>(before.size()), 5LL << 20);

  pid_t tracer = p.startInjected("flock", "delay_enter=60000000:when=1", {"println:held"}, "held");
  ASSERT_GT(tracer, 0);
  zarn::base::ScopeGuard endTracer([&] { zarn::testing::killAndReap(tracer); });
  pid_t held = -1;
  ASSERT_TRUE(zarn::testing::eventually([&] {
    auto children = childrenOf(tracer);
    held = children.empty() ? -1 : children.front();
    // At the try of the lock: it has the log open, and its tracer holds it.
    return held > 0 && holdsOpen(held, file) &&
           zarn::testing::readFile("/proc/" + std::to_string(held) + "/stat").find(") t ") !=
               std::string::npos;
  })) << zarn::testing::readFile(p.dir / "stderr.held");

  auto second = p.zarn({"println:second"});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_TRUE(zarn::testing::readFile(file.string() + ".1") == before);
  // The tracer goes, and the held run goes on from its try of the lock.
  endTracer.run();
  EXPECT_TRUE(zarn::testing::eventually([&] { return ::kill(held, 0) != 0; }));
  EXPECT_EQ(zarn::testing::readFile(p.dir / "stdout.held"), "held\n");
  EXPECT_TRUE(zarn::testing::readFile(file.string() + ".1") == before)
      << "log.1 was replaced by a log of " << zarn::testing::readFile(file.string() + ".1").size()
      << " bytes";
  std::string log = p.log();
  EXPECT_LT(log.size(), 64u * 1024u);
  EXPECT_EQ(count(log, "runWithConnection exit code: 0"), 2) << log;
}
