// The launcher log of a project folder stays bounded across runs that go wrong: a retry loop
// writes its rounds once with a count, and a log grown large is cut at the next run's start.
// Real processes: the zarn executable against the test daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "E2eProject.h"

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

// A log far above the bound, left by earlier runs: the next run cuts it to its newest entries
// and appends its own; the runs after it find it small and leave it alone.
TEST(LauncherLogBounds, AnOversizedLogIsCutAtTheNextRunsStart) {
  Project p;
  fs::path file = p.out + "/zarn-launcher/log";
  fs::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 100000; ++i)
      out << "2026-01-31T23:59:59Z entry " << i << " of an earlier run, with some words\n";
  }
  ASSERT_GT(static_cast<long long>(fs::file_size(file)), 5LL << 20);
  auto first = p.zarn({"println:one"});
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "one\n");
  std::string log = p.log();
  EXPECT_LT(log.size(), 1200u * 1024u);
  EXPECT_EQ(log.rfind("2026-01-31T23:59:59Z entry ", 0), 0u) << log.substr(0, 100);
  EXPECT_NE(log.find(" entry 99999 of an earlier run"), std::string::npos);
  EXPECT_EQ(log.find(" entry 1000 of an earlier run"), std::string::npos);
  EXPECT_NE(log.find("runWithConnection exit code: 0"), std::string::npos);

  auto second = p.zarn({"println:two"});
  EXPECT_EQ(second.code, 0) << second.err;
  std::string after = p.log();
  EXPECT_EQ(after.rfind(log, 0), 0u);
  EXPECT_GT(after.size(), log.size());
}
