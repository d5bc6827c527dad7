// The launcher on a cold project whose artifact cache has a lock held by another process: a real
// `flock` at the shell that does nothing, or another zarn run that downloads the file. After
// about a second the run says which lock it waits for and shows the file as waiting for a lock
// (in a terminal and in the plain lines, never as a download at 0 %); it gets the file once the
// other run has it, or fails naming the lock within the settings' bound, waiting for one holder
// once however many files it wants under that lock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "support/E2eProject.h"
#include "support/LockHolder.h"
#include "support/TmuxPane.h"
#include "support/httpd/Httpd.h"

namespace fs = std::filesystem;
using zarn::testing::FlockHolder;
using zarn::testing::Httpd;
using zarn::testing::portOf;
using zarn::testing::TmuxPane;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

const fs::path kRepo = zarn::testing::testDaemonRepo();
const std::string kJar = zarn::testing::testDaemonArtifact("jar");
// Longer than any run here takes, well short of the test runner's limit: a run that has lost
// its bound fails the test within it, and no run is waited for after that (each run goes in a
// process group of its own, killed with it).
constexpr seconds kRunLimit{30};

// Runs zarn in p as above: its outcome.
zarn::testing::Project::Run run(zarn::testing::Project& p, const std::vector<std::string>& args,
                                int tag) {
  return p.finish(p.start(args, tag, /*ownGroup=*/true), tag, kRunLimit);
}
// Whether the run ended by itself (a run killed at kRunLimit reports -2 and says so).
bool endedInTime(const zarn::testing::Project::Run& r) { return r.code != -2; }

std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

std::string waitLine(const std::string& lock) {
  return "Waiting for the lock " + lock + ", which another process holds";
}
std::string gaveUp(const std::string& lock) {
  return "Gave up waiting for the lock " + lock + ", which another process holds";
}

// The first line at or after from that holds part, or npos.
std::size_t lineWith(const std::vector<std::string>& lines, const std::string& part,
                     std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].find(part) != std::string::npos) return i;
  return std::string::npos;
}
int linesWith(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const auto& l : lines) n += l.find(part) != std::string::npos;
  return n;
}

// The settings page as a reader sees it: each run of white space one space.
std::string settingsPage() {
  std::string out;
  for (char c : zarn::testing::readFile(fs::path(ZARN_SOURCE_DIR) / "docs/settings.md")) {
    bool space = c == ' ' || c == '\n';
    if (!space || (!out.empty() && out.back() != ' ')) out += space ? ' ' : c;
  }
  return out;
}

// The run of zarn in p with args as a terminal's shell runs it, the progress display as env
// asks; the shell then prints its exit code and stays.
std::string terminalCommand(const zarn::testing::Project& p, const std::string& env,
                            const std::string& args) {
  std::string command = "cd " + shellQuoted(p.dir.path()) +
                        " && env -u CI -u INSIDE_EMACS -u QUARRY_NO_TERM -u QUARRY_PROGRESS " + env;
  for (const auto& [k, v] : p.env) command += " " + k + "=" + shellQuoted(v);
  return command + " " + shellQuoted(zarn::testing::e2eZarn()) + " " + args +
         "; echo \"ZARN EXIT $?\"; exec sleep 600";
}

bool ended(const TmuxPane::Screen& s) { return !s.empty() && s.back().rfind("ZARN EXIT", 0) == 0; }
// Said when the run in the terminal went past kRunLimit (the pane's processes end with it).
constexpr const char* kStuck = "zarn was still running in the terminal after the test's limit\n";

// Whether the screen shows url waiting for a lock: under the progress bars, or in the plain
// lines.
bool barWaits(const TmuxPane::Screen& s, const std::string& url) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == url && s[i + 1] == "  waiting for a lock") return true;
  return false;
}
bool plainWaits(const TmuxPane::Screen& s, const std::string& url) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == "Waiting for a lock:" && s[i + 1] == url) return true;
  return false;
}

// The lock of the cache's folders, held by a process that does nothing: the run says after
// about a second that it waits, whatever the retry count, and fails naming the lock after the
// attempts the settings give it, for the POM and its checksum together: not a round for each,
// as the settings page says.
TEST(ProvisionHeldLock, TheCachesStructureLockIsWaitedForOnceAsTheRetrySettingsSay) {
  Httpd server({.root = kRepo, .otherHost = false});
  const std::string settings = settingsPage();
  struct Case {
    const char* name;
    std::vector<std::string> options;
    // The settings' bound: attempts of a second, and the pauses between them; as the page says.
    milliseconds bound;
    const char* page;
  };
  const Case cases[] = {
      {"default attempts",
       {},
       milliseconds(5000 + 10 + 20 + 40 + 80),
       "about 5 seconds with the defaults (5 attempts, and pauses of 10, 20, 40 and 80 ms)"},
      {"one attempt",
       {"-Dquarry.structure-lock-retry-count=1"},
       milliseconds(1000),
       "one second with a count of `1`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(settings.find(c.page), std::string::npos) << c.page;
    zarn::testing::ColdProject p(server.url(""));
    std::string lock = p.home / "cache/.structure.lock";
    FlockHolder holder(lock);
    auto args = c.options;
    args.insert(args.end(), {"--no-daemon", "println:hello"});
    auto start = Clock::now();
    auto r = run(p, args, 0);
    ASSERT_TRUE(endedInTime(r)) << r.err;
    auto took = Clock::now() - start;
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    auto lines = TmuxPane::lines(r.err);
    EXPECT_EQ(linesWith(lines, waitLine(lock)), 1) << r.err;
    std::size_t told = lineWith(lines, waitLine(lock));
    EXPECT_NE(told, std::string::npos) << r.err;
    EXPECT_NE(lineWith(lines, gaveUp(lock), told + 1), std::string::npos) << r.err;
    // Well short of a second round (and start-up): one wait for the holder.
    EXPECT_LT(took, c.bound * 3 / 2 + seconds(1)) << r.err;
    holder.release();
    // Once the lock is free, the same run succeeds.
    r = run(p, {"--no-daemon", "println:hello"}, 0);
    ASSERT_TRUE(endedInTime(r)) << r.err;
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
    auto r = run(p,
                 {"-Dquarry.http.connect-timeout=1s", "-Dquarry.http.read-timeout=1s",
                  "--no-daemon", "println:hello"},
                 0);
    ASSERT_TRUE(endedInTime(r)) << r.err;
    EXPECT_EQ(r.code, 1) << r.err;
    auto lines = TmuxPane::lines(r.err);
    std::size_t told = lineWith(lines, waitLine(lock));
    EXPECT_NE(told, std::string::npos) << r.err;
    // The plain line of a transfer that waited for another process.
    std::size_t failed = lineWith(lines, "(watching) Failed to download " + jarUrl, told + 1);
    EXPECT_NE(failed, std::string::npos) << r.err;
    EXPECT_NE(lineWith(lines, gaveUp(lock), failed + 1), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Still downloading"), std::string::npos) << r.err;
  }
  struct Case {
    const char* name;
    std::string env;  // of the run in the terminal
    bool (*waiting)(const TmuxPane::Screen&, const std::string&);
  };
  const Case cases[] = {{"progress bars", "", barWaits}, {"plain lines", "CI=1", plainWaits}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zarn::testing::ColdProject p(server.url(""));
    std::string lock = jarLock(p);
    FlockHolder holder(lock);
    TmuxPane pane(terminalCommand(p, c.env,
                                  "-Dquarry.http.connect-timeout=1s "
                                  "-Dquarry.http.read-timeout=9s --no-daemon println:hello"),
                  250, 60);
    auto live =
        pane.until([&](const TmuxPane::Screen& s) { return c.waiting(s, jarUrl) || ended(s); },
                   true, milliseconds(50), kRunLimit);
    ASSERT_TRUE(c.waiting(live, jarUrl) || ended(live)) << kStuck << TmuxPane::dump(live);
    EXPECT_TRUE(c.waiting(live, jarUrl)) << TmuxPane::dump(live);
    for (const auto& l : live) EXPECT_EQ(l.find("0.00 %"), std::string::npos) << l;
    auto final = pane.until(ended, true, milliseconds(50), kRunLimit);
    ASSERT_TRUE(ended(final)) << kStuck << TmuxPane::dump(final);
    EXPECT_EQ(final.back(), "ZARN EXIT 1") << TmuxPane::dump(final);
    std::string all;
    for (const auto& l : final) all += l + "\n";
    EXPECT_NE(all.find(waitLine(lock)), std::string::npos) << all;
    EXPECT_NE(all.find(gaveUp(lock)), std::string::npos) << all;
  }
}

// The test daemon's repository with a jar that takes a while to serve: the daemon's jar behind
// 300,000 bytes of padding (an archive is read from its end: the jar still runs), with its own
// checksum; a partial file of that size grows while it comes.
void publishLargeDaemon(const fs::path& root) {
  fs::copy(kRepo, root, fs::copy_options::recursive);
  std::string jar = root / kJar.substr(1);
  zarn::testing::writeFile(jar, std::string(300000, '\0') + zarn::testing::readFile(jar));
  fs::remove(jar + ".md5");
  ASSERT_EQ(
      std::system(("sha1sum <" + shellQuoted(jar) + " | cut -c1-40 >" + shellQuoted(jar + ".sha1"))
                      .c_str()),
      0);
}

// Another run downloads the daemon's jar (slowly) and holds its lock, as two runs started
// together do: the second run waits for the first, says so after about a second, shows the jar
// as waiting for a lock all along (not as its own download at 0 %), and uses the jar once the
// first run has it; both succeed.
TEST(ProvisionHeldLock, AFilesLockHeldByAnotherRunAtWorkIsAWaitForALock) {
  zarn::testing::TempDir served;
  publishLargeDaemon(served.path());
  // About ten seconds for the jar: past the plain lines' first report of what is under way.
  Httpd server({.root = served.path(), .otherHost = false, .rules = kJar + " rate=32000\n"});
  const std::string jarUrl = server.url(kJar);
  struct Case {
    const char* name;
    std::string env;  // of the waiting run, in a terminal; none: without a terminal
    bool (*waiting)(const TmuxPane::Screen&, const std::string&);
  };
  const Case cases[] = {{"no terminal", "", nullptr},
                        {"progress bars", "", barWaits},
                        {"plain lines", "CI=1", plainWaits}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset();
    zarn::testing::ColdProject first(server.url(""));
    std::string lock = first.home / ("cache/http/127.0.0.1%3A" +
                                     std::to_string(portOf(server.url(""))) + kJar + ".lock");
    pid_t holder = first.start({"--no-daemon", "println:first"}, 1, /*ownGroup=*/true);
    // The first run is at work on the jar.
    ASSERT_TRUE(server.waitFor(kJar, 1, kRunLimit));
    zarn::testing::ColdProject second(server.url(""));
    second.env["QUARRY_CACHE"] = first.env["QUARRY_CACHE"];
    if (!c.waiting) {
      auto r = run(second, {"--no-daemon", "println:second"}, 0);
      ASSERT_TRUE(endedInTime(r)) << r.err;
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out, "second\n");
      auto lines = TmuxPane::lines(r.err);
      EXPECT_EQ(linesWith(lines, waitLine(lock)), 1) << r.err;
      // In this order, the plain lines' report listing the jar under its header.
      std::size_t step = 0;
      for (const std::string& next :
           {"Downloading " + jarUrl, waitLine(lock), std::string("Waiting for a lock:"), jarUrl,
            "(watching) Downloaded " + jarUrl}) {
        std::size_t found = lineWith(lines, next, step);
        EXPECT_NE(found, std::string::npos) << next << "\n" << r.err;
        if (found != std::string::npos) step = found + 1;
      }
      EXPECT_EQ(r.err.find("Still downloading"), std::string::npos) << r.err;
    } else {
      TmuxPane pane(terminalCommand(second, c.env, "--no-daemon println:second"), 250, 60);
      // Every screen until the wait shows: the first run's bytes count as the jar's (a
      // watched transfer), so that no rate runs backwards.
      std::string backwards;
      auto live = pane.until(
          [&](const TmuxPane::Screen& s) {
            for (const auto& l : s)
              if (l.find("(-") != std::string::npos) backwards = l;
            return c.waiting(s, jarUrl) || ended(s);
          },
          true, milliseconds(50), kRunLimit);
      ASSERT_TRUE(c.waiting(live, jarUrl) || ended(live)) << kStuck << TmuxPane::dump(live);
      EXPECT_TRUE(c.waiting(live, jarUrl)) << TmuxPane::dump(live);
      EXPECT_NE(lineWith(live, waitLine(lock)), std::string::npos) << TmuxPane::dump(live);
      EXPECT_EQ(backwards, "");
      auto final = pane.until(ended, true, milliseconds(50), kRunLimit);
      ASSERT_TRUE(ended(final)) << kStuck << TmuxPane::dump(final);
      EXPECT_EQ(final.back(), "ZARN EXIT 0") << TmuxPane::dump(final);
      EXPECT_NE(lineWith(final, "second"), std::string::npos) << TmuxPane::dump(final);
      EXPECT_EQ(lineWith(final, "0.00 %"), std::string::npos) << TmuxPane::dump(final);
    }
    auto r = first.finish(holder, 1, kRunLimit);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "first\n");
  }
}

}  // namespace
