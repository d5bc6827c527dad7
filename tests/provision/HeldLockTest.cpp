// The launcher on a cold project whose artifact cache has a lock held by another process (a
// real `flock` at the shell): the run says which lock it waits for, then fails naming it, within
// the settings' bound; the progress display shows a wait for a lock, in a terminal and in the
// plain lines, not a download at 0 %.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "daemon_client/E2eProject.h"
#include "support/FlockHolder.h"
#include "support/TmuxPane.h"
#include "support/httpd/Httpd.h"

namespace fs = std::filesystem;
using zarn::testing::FlockHolder;
using zarn::testing::Httpd;
using zarn::testing::portOf;
using zarn::testing::TmuxPane;

namespace {

const fs::path kRepo = zarn::testing::testDaemonRepo();
const std::string kJar = zarn::testing::testDaemonArtifact("jar");

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string waitLine(const std::string& lock) {
  return "Waiting for the lock " + lock + ", which another process holds";
}
std::string gaveUp(const std::string& lock) {
  return "Gave up waiting for the lock " + lock + ", which another process holds";
}

// The lock of the cache's folders: the retry count decides how often the run tries again, and
// only a run that tries again says that it waits.
TEST(ProvisionHeldLock, TheCachesStructureLockIsWaitedForAsTheRetrySettingsSay) {
  Httpd server({.root = kRepo, .otherHost = false});
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool told;
  };
  const Case cases[] = {
      {"default attempts", {}, true},
      {"one attempt", {"-Dquarry.structure-lock-retry-count=1"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zarn::testing::ColdProject p(server.url(""));
    std::string lock = p.home / "cache/.structure.lock";
    FlockHolder holder(lock);
    auto args = c.options;
    args.insert(args.end(), {"--no-daemon", "println:hello"});
    auto r = p.zarn(args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(gaveUp(lock)), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(waitLine(lock)) != std::string::npos, c.told) << r.err;
    holder.release();
    // Once the lock is free, the same run succeeds.
    r = p.zarn({"--no-daemon", "println:hello"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "hello\n");
  }
}

// The lock of the daemon's jar, held by a process that does nothing: without a terminal the run
// says which lock it waits for and fails naming it once the holder has been still for the
// connect and read time-outs; in a terminal, the bars and the plain lines show the jar as
// waiting for a lock.
TEST(ProvisionHeldLock, AFilesLockHeldByAStillProcessIsAWaitForALock) {
  Httpd server({.root = kRepo, .otherHost = false});
  const std::string jarUrl = server.url(kJar);
  auto jarLock = [&](const zarn::testing::ColdProject& p) {
    return p.home /
           ("cache/http/127.0.0.1%3A" + std::to_string(portOf(server.url(""))) + kJar + ".lock");
  };
  {
    SCOPED_TRACE("no terminal");
    zarn::testing::ColdProject p(server.url(""));
    std::string lock = jarLock(p);
    FlockHolder holder(lock);
    auto r = p.zarn({"-Dquarry.http.connect-timeout=1s", "-Dquarry.http.read-timeout=1s",
                     "--no-daemon", "println:hello"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(waitLine(lock)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(gaveUp(lock)), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Still downloading"), std::string::npos) << r.err;
  }
  struct Case {
    const char* name;
    std::string env;  // of the run in the terminal
    // Whether the screen shows the jar waiting for a lock.
    std::function<bool(const TmuxPane::Screen&)> waiting;
  };
  const Case cases[] = {
      {"progress bars", "",
       [&](const TmuxPane::Screen& s) {
         for (std::size_t i = 0; i + 1 < s.size(); ++i)
           if (s[i] == jarUrl && s[i + 1] == "  waiting for a lock") return true;
         return false;
       }},
      {"plain lines", "CI=1",
       [&](const TmuxPane::Screen& s) {
         for (std::size_t i = 0; i + 1 < s.size(); ++i)
           if (s[i] == "Waiting for a lock:" && s[i + 1] == jarUrl) return true;
         return false;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zarn::testing::ColdProject p(server.url(""));
    std::string lock = jarLock(p);
    FlockHolder holder(lock);
    std::string command = "cd " + quoted(p.dir.path()) +
                          " && env -u CI -u INSIDE_EMACS -u QUARRY_NO_TERM -u QUARRY_PROGRESS " +
                          c.env;
    for (const auto& [k, v] : p.env) command += " " + k + "=" + quoted(v);
    command += " " + quoted(zarn::testing::e2eZarn()) +
               " -Dquarry.http.connect-timeout=1s -Dquarry.http.read-timeout=9s --no-daemon "
               "println:hello; echo \"ZARN EXIT $?\"; exec sleep 3600";
    TmuxPane pane(command, 250, 60);
    auto ended = [](const TmuxPane::Screen& s) {
      return !s.empty() && s.back().rfind("ZARN EXIT", 0) == 0;
    };
    auto live =
        pane.until([&](const TmuxPane::Screen& s) { return c.waiting(s) || ended(s); }, true);
    EXPECT_TRUE(c.waiting(live)) << TmuxPane::dump(live);
    for (const auto& l : live) EXPECT_EQ(l.find("0.00 %"), std::string::npos) << l;
    auto final = pane.until(ended, true);
    ASSERT_FALSE(final.empty());
    EXPECT_EQ(final.back(), "ZARN EXIT 1") << TmuxPane::dump(final);
    std::string all;
    for (const auto& l : final) all += l + "\n";
    EXPECT_NE(all.find(waitLine(lock)), std::string::npos) << all;
    EXPECT_NE(all.find(gaveUp(lock)), std::string::npos) << all;
  }
}

}  // namespace
