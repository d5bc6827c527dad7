// The zarn executable with a large launcher log of which another process holds a lock (`flock
// log sleep`, as a stuck process would): a cold run (nothing cached: the provisioner, then the
// daemon's start within its budget) and a warm one end as they would without the holder.
#include <gtest/gtest.h>

#include <filesystem>

#include "daemon_client/E2eProject.h"
#include "launcher/LauncherLog.h"
#include "lib/base/ScopeGuard.h"
#include "support/httpd/Httpd.h"

namespace fs = std::filesystem;
using zarn::launcher::LauncherLog;
using zarn::testing::ColdProject;
using zarn::testing::count;
using zarn::testing::Httpd;

TEST(LogLockHolder, ColdAndWarmRunsEndWhileAnotherProcessHoldsTheLogsLock) {
  Httpd server({.root = zarn::testing::testDaemonRepo()});
  for (const char* how : {"-x", "-s"}) {
    SCOPED_TRACE(std::string("flock ") + how);
    ColdProject p(server.url(""));
    const std::string log = p.out + "/zarn-launcher/log";
    fs::create_directories(fs::path(log).parent_path());
    std::string before;
    for (int i = 0; static_cast<long long>(before.size()) <= LauncherLog::kTrimAbove + (1 << 20);
         ++i)
      before += "2026-01-31T23:59:59Z entry " + std::to_string(i) + " of an earlier run\n";
    zarn::testing::writeFile(log, before);
    const std::string ready = p.dir / "holding";
    // In a group of its own: flock holds the lock in the command it starts, too.
    pid_t holder =
        zarn::testing::spawn({"flock", how, log, "sh", "-c", ": > \"$0\"; exec sleep 1000", ready},
                             {}, "", "", "", -1, true);
    ASSERT_GT(holder, 0);
    auto stopHolder = [&] {
      if (holder <= 0) return;
      ::kill(-holder, SIGKILL);
      zarn::testing::killAndReap(holder);
      holder = -1;
    };
    zarn::base::ScopeGuard stop(stopHolder);
    ASSERT_TRUE(zarn::testing::eventually([&] { return fs::exists(ready); }));

    // Bounds that only a hang reaches: the holder holds the lock far longer.
    auto cold = p.finish(p.start({"println:cold"}, 0), 0, std::chrono::seconds(60));
    EXPECT_EQ(cold.code, 0) << cold.err;
    EXPECT_EQ(cold.out, "cold\n");
    auto warm = p.finish(p.start({"println:warm"}, 1), 1, std::chrono::seconds(60));
    EXPECT_EQ(warm.code, 0) << warm.err;
    EXPECT_EQ(warm.out, "warm\n");
    EXPECT_EQ(::waitpid(holder, nullptr, WNOHANG), 0) << "the holder ended before the runs";
    // Their entries went in; the cut waits for a run that finds the log free.
    std::string text = p.log();
    EXPECT_TRUE(text.starts_with(before));
    EXPECT_EQ(count(text, "runWithConnection exit code: 0"), 2) << text.substr(before.size());

    stopHolder();
    auto free = p.zarn({"println:free"});
    EXPECT_EQ(free.code, 0) << free.err;
    text = p.log();
    EXPECT_LT(static_cast<long long>(text.size()), LauncherLog::kTrimAbove);
    EXPECT_EQ(count(text, "runWithConnection exit code: 0"), 3);
  }
}
