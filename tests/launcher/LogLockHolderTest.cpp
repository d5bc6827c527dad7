// The zarn executable with a large launcher log of which another process holds a lock (`flock
// log ...`, as a stuck process would): a cold run (nothing cached: the provisioner, then the
// daemon's start within its budget) and a warm one end as they would without the holder, and
// the log is rotated by the first run that finds it free. Every wait of the test is bounded
// well below the test runner's limit, and the holder ends with the test, however it ends.
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/LauncherLog.h"
#include "support/E2eProject.h"
#include "support/LockHolder.h"
#include "support/httpd/Httpd.h"

namespace fs = std::filesystem;
using zarn::launcher::LauncherLog;
using zarn::testing::ColdProject;
using zarn::testing::count;
using zarn::testing::Httpd;

TEST(LogLockHolder, ColdAndWarmRunsEndWhileAnotherProcessHoldsTheLogsLock) {
  // A run that waits for the holder is one that has lost its bound: it fails here, in seconds,
  // killed with what it started (a process group of its own), and no run is waited for after.
  constexpr auto kRunLimit = std::chrono::seconds(20);
  auto run = [&](ColdProject& p, const char* arg, int tag) {
    return p.finish(p.start({arg}, tag, /*ownGroup=*/true), tag, kRunLimit);
  };
  Httpd server({.root = zarn::testing::testDaemonRepo()});
  for (const char* how : {"-x", "-s"}) {
    SCOPED_TRACE(std::string("flock ") + how);
    ColdProject p(server.url(""));
    const std::string log = p.out + "/zarn-launcher/log";
    fs::create_directories(fs::path(log).parent_path());
    std::string before;
    for (int i = 0; static_cast<long long>(before.size()) <= LauncherLog::kRotateAbove + (1 << 20);
         ++i)
      before += "2026-01-31T23:59:59Z entry " + std::to_string(i) + " of an earlier run\n";
    zarn::testing::writeFile(log, before);
    zarn::testing::LockHolder holder(
        "exec flock " + std::string(how) + " '" + log + "' sh -c ': > \"$0\"; read _' \"$0\"",
        p.dir / "holding");
    ASSERT_TRUE(holder.holding());

    auto cold = run(p, "println:cold", 0);
    ASSERT_NE(cold.code, -2) << cold.err;
    EXPECT_EQ(cold.code, 0) << cold.err;
    EXPECT_EQ(cold.out, "cold\n");
    auto warm = run(p, "println:warm", 1);
    ASSERT_NE(warm.code, -2) << warm.err;
    EXPECT_EQ(warm.code, 0) << warm.err;
    EXPECT_EQ(warm.out, "warm\n");
    EXPECT_TRUE(holder.alive()) << "the holder ended before the runs";
    // Their entries went in; the rotation waits for a run that finds the log free.
    std::string text = p.log();
    EXPECT_TRUE(text.starts_with(before));
    EXPECT_FALSE(fs::exists(log + ".1"));
    EXPECT_EQ(count(text, "runWithConnection exit code: 0"), 2) << text.substr(before.size());

    holder.release();
    auto free = run(p, "println:free", 2);
    ASSERT_NE(free.code, -2) << free.err;
    EXPECT_EQ(free.code, 0) << free.err;
    text = p.log();
    EXPECT_LT(static_cast<long long>(text.size()), LauncherLog::kRotateAbove);
    EXPECT_EQ(count(text, "runWithConnection exit code: 0"), 1);
    EXPECT_TRUE(zarn::testing::readFile(log + ".1").starts_with(before));
  }
}
