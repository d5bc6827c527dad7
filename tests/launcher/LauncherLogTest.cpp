// The launcher log keeps one file open for a run; its entries and their order stay those of
// one append per entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/LauncherLog.h"
#include "launcher/ZarnLauncherMain.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using zarn::launcher::LauncherLog;

namespace {
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// "2026-01-31T23:59:59Z": the UTC second of an entry.
bool isStamp(std::string_view s) {
  static constexpr std::string_view form = "dddd-dd-ddTdd:dd:ddZ";
  if (s.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != form[i]) return false;
  }
  return true;
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The log text is exactly these messages, each one stamped.
bool entriesAre(const std::string& text, const std::vector<std::string>& messages) {
  std::size_t pos = 0;
  for (const auto& m : messages) {
    if (!isStamp(std::string_view(text).substr(pos, 20))) return false;
    if (text.compare(pos + 20, m.size() + 2, " " + m + "\n") != 0) return false;
    pos += 20 + m.size() + 2;
  }
  return pos == text.size();
}
}  // namespace

TEST(LauncherLog, AppendsStampedEntriesAndFollowsARemovedFile) {
  zarn::testing::TempDir tmp;
  fs::path dir = tmp.path();
  fs::path file = dir / "out" / "zarn-launcher" / "log";
  {
    LauncherLog log(file.string());
    log.append("first");
    log.append("second\nwith two lines");
    // Another launcher appending meanwhile: whole entries stay in order.
    zarn::launcher::ZarnLauncherMain::appendLog(file.string(), "other");
    log.append("third");
    EXPECT_TRUE(entriesAre(slurp(file), {"first", "second\nwith two lines", "other", "third"}))
        << slurp(file);

    // The whole output folder removed mid-run: the next entry recreates it.
    fs::remove_all(dir / "out");
    log.append("after removal");
    std::string text = slurp(file);
    EXPECT_TRUE(entriesAre(text, {"after removal"})) << text;
  }
}

TEST(LauncherLog, UnwritablePlaceIsAnIoFailureEachTime) {
  zarn::testing::TempDir tmp;
  fs::path dir = tmp.path();
  fs::create_directories(dir);
  std::ofstream(dir / "out") << "a file where the folder should be";
  LauncherLog log((dir / "out" / "zarn-launcher" / "log").string());
  EXPECT_ANY_THROW(log.append("x"));
  EXPECT_ANY_THROW(log.append("y"));
  fs::remove(dir / "out");
  log.append("z");
  EXPECT_NE(slurp(dir / "out" / "zarn-launcher" / "log").find(" z\n"), std::string::npos);
}

TEST(LauncherLog, TimestampIsTheUtcSecond) {
  auto utc = [] {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(buf);
  };
  std::string before = utc();
  std::string stamp = LauncherLog::timestamp();
  std::string after = utc();
  EXPECT_TRUE(isStamp(stamp)) << stamp;
  EXPECT_TRUE(stamp == before || stamp == after) << stamp << " " << before;
}

// Entries of one second share a stamp; an entry of a later second gets that second's.
TEST(LauncherLog, EachEntryCarriesTheSecondItWasMadeIn) {
  zarn::testing::TempDir tmp;
  fs::path file = fs::path(tmp.path()) / "log";
  LauncherLog log(file.string());
  std::vector<std::string> allowed;
  for (int i = 0; i < 2; ++i) {
    std::time_t start = std::time(nullptr);
    while (std::time(nullptr) == start) ::usleep(20000);
    std::time_t before = std::time(nullptr);
    log.append("entry");
    std::time_t after = std::time(nullptr);
    std::string text = slurp(file);
    std::string stamp = text.substr(text.size() - 27, 20);
    EXPECT_TRUE(stamp == LauncherLog::timestampAt(before) ||
                stamp == LauncherLog::timestampAt(after))
        << stamp;
    allowed.push_back(stamp);
  }
  EXPECT_NE(allowed[0], allowed[1]);
}

TEST(LauncherLog, TimestampsOfCalendarCorners) {
  struct Case {
    long long secs;
    const char* stamp;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},          {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},  {951868799, "2000-02-29T23:59:59Z"},
      {1709251199, "2024-02-29T23:59:59Z"}, {1709251200, "2024-03-01T00:00:00Z"},
      {4107542400, "2100-03-01T00:00:00Z"}, {1798304689, "2026-12-26T17:04:49Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(LauncherLog::timestampAt(c.secs), c.stamp) << c.secs;
  // Every day of four years (a leap cycle with a century year) against the C library.
  for (long long secs = 946684800 - 86400 * 800; secs < 946684800 + 86400LL * 800; secs += 86399) {
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    ASSERT_EQ(LauncherLog::timestampAt(secs), buf) << secs;
  }
}

TEST(LauncherLog, GatheredEntriesKeepTheirOrderAndReachTheFile) {
  zarn::testing::TempDir tmp;
  fs::path file = fs::path(tmp.path()) / "out" / "zarn-launcher" / "log";
  {
    LauncherLog log(file.string());
    log.append("written at once");
    log.gather();
    log.append("kept 1");
    log.append("kept 2");
    // Opened at the first entry, written only at the flush.
    EXPECT_TRUE(entriesAre(slurp(file), {"written at once"})) << slurp(file);
    log.flush();
    EXPECT_TRUE(entriesAre(slurp(file), {"written at once", "kept 1", "kept 2"})) << slurp(file);
    // Removed meanwhile: the flush opens the file again instead of writing to the lost one.
    log.append("kept 3");
    fs::remove_all(fs::path(tmp.path()) / "out");
    log.flush();
    EXPECT_TRUE(entriesAre(slurp(file), {"kept 3"})) << slurp(file);
    log.append("left for the end");
  }
  EXPECT_TRUE(entriesAre(slurp(file), {"kept 3", "left for the end"})) << slurp(file);
}

// Whatever produced an entry (a failure's message quoting JVM options, say), the value of a
// property whose name ends in "password" never reaches the file; the rest stays as it was.
TEST(LauncherLog, SecretPropertyValuesAreMaskedInEveryEntry) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"-Dhttps.proxyPassword=hunter2", "-Dhttps.proxyPassword=****"},
      {"List(-Dx.PASSWORD=a, -Dy=b)", "List(-Dx.PASSWORD=****, -Dy=b)"},
      {"found \"-Dtrust.storepassword=s3 -Xmx1g\"", "found \"-Dtrust.storepassword=**** -Xmx1g\""},
      {"ZARN_DEPLOY_PASSWORD=abc;next", "ZARN_DEPLOY_PASSWORD=****;next"},
      {"password=", "password="},
      {"-Dpasswords=kept -Dpassword.file=kept", "-Dpasswords=kept -Dpassword.file=kept"},
      {"a=b c=d", "a=b c=d"},
      {"", ""},
  };
  zarn::testing::TempDir tmp;
  fs::path file = fs::path(tmp.path()) / "zarn-launcher" / "log";
  LauncherLog log(file.string());
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    log.append(c.in);
    expected.push_back(c.out);
  }
  EXPECT_TRUE(entriesAre(slurp(file), expected)) << slurp(file);
}

// Past a run's first entries, a block of entries that keeps coming back (a retry loop's lines,
// once per attempt) is written twice, then counted; whatever does not repeat a whole round is
// written as it came.
TEST(LauncherLog, RepeatedBlocksAreWrittenTwiceThenCounted) {
  // The first entries of a run, which are written as they come.
  std::vector<std::string> first;
  for (std::size_t i = 0; i < LauncherLog::kPlainEntries; ++i)
    first.push_back("start " + std::to_string(i));
  auto rounds = [](const std::vector<std::string>& block, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), block.begin(), block.end());
    return out;
  };
  auto cat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<std::string> forty;
  for (int i = 0; i < 40; ++i) forty.push_back("step " + std::to_string(i));
  struct Case {
    const char* name;
    std::vector<std::string> in, out;
  };
  const std::vector<Case> cases = {
      {"nothing repeats", {"a", "b", "c"}, {"a", "b", "c"}},
      {"one entry five times",
       rounds({"x"}, 5),
       {"x", "x", "The last entry was repeated 3 more times"}},
      {"a block four times, then another entry",
       cat(rounds({"a", "b", "c"}, 4), {"d"}),
       {"a", "b", "c", "a", "b", "c", "The last 3 entries were repeated 2 more times", "d"}},
      {"three rounds and a last one cut short",
       cat(rounds({"a", "b", "c"}, 3), {"a", "b", "d"}),
       {"a", "b", "c", "a", "b", "c", "The last 3 entries were repeated 1 more time", "a", "b",
        "d"}},
      {"a block twice is written twice",
       cat(rounds({"a", "b"}, 2), {"c"}),
       {"a", "b", "a", "b", "c"}},
      {"a second round cut short",
       {"a", "b", "a", "c", "a", "b", "a", "b", "a", "c"},
       {"a", "b", "a", "c", "a", "b", "a", "b", "a", "c"}},
      {"a block of forty is longer than what is followed", rounds(forty, 3), rounds(forty, 3)},
      {"the repetition still going at the end",
       cat({"start"}, rounds({"p", "q"}, 6)),
       {"start", "p", "q", "p", "q", "The last 2 entries were repeated 4 more times"}},
      {"entries that differ only in a secret repeat",
       {"-Dproxy.password=a", "-Dproxy.password=b", "-Dproxy.password=c"},
       {"-Dproxy.password=****", "-Dproxy.password=****",
        "The last entry was repeated 1 more time"}},
  };
  for (bool gathered : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (gathered ? ", gathered" : ""));
      zarn::testing::TempDir tmp;
      fs::path file = fs::path(tmp.path()) / "log";
      {
        LauncherLog log(file.string());
        if (gathered) log.gather();
        for (const auto& m : cat(first, c.in)) {
          log.append(m);
          // Gathered entries are written at every wait of a retry loop: that ends no round.
          if (gathered) log.flush();
        }
      }
      EXPECT_TRUE(entriesAre(slurp(file), cat(first, c.out))) << slurp(file);
    }
  }
  // Among the first entries, nothing is counted.
  zarn::testing::TempDir tmp;
  fs::path file = fs::path(tmp.path()) / "log";
  {
    LauncherLog log(file.string());
    for (int i = 0; i < 5; ++i) log.append("x");
  }
  EXPECT_TRUE(entriesAre(slurp(file), rounds({"x"}, 5))) << slurp(file);
}

namespace {
// An entry stamped as the launcher stamps them.
std::string entry(const std::string& text) { return "2026-01-31T23:59:59Z " + text + "\n"; }
}  // namespace

// A log found above the bound when a run opens it is cut to its newest whole entries; below
// the bound it is left alone.
TEST(LauncherLog, AnOversizedLogIsCutToItsNewestEntriesWhenARunOpensIt) {
  const long long above = LauncherLog::kTrimAbove;
  const long long keep = LauncherLog::kTrimTo;
  std::string filler(200, 'f');
  auto build = [&](long long size) {
    std::string text;
    for (int i = 0; static_cast<long long>(text.size()) < size; ++i) {
      text += entry("old " + std::to_string(i) + " " + filler);
      // A trace of several lines now and then: only its first line starts an entry.
      if (i % 50 == 0) text += "Caused by: java.io.IOException: x\nCaused by: y\n";
    }
    return text;
  };
  struct Case {
    const char* name;
    std::string before;
    bool cut;
  };
  const Case cases[] = {
      {"just below the bound", build(above - 300), false},
      {"above the bound", build(above + 1), true},
      {"far above the bound", build(6 * above), true},
      {"above the bound, one long line at the end", build(above) + std::string(keep + 10, 'z'),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zarn::testing::TempDir tmp;
    fs::path file = fs::path(tmp.path()) / "zarn-launcher" / "log";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << c.before;
    {
      LauncherLog log(file.string());
      log.append("new run");
    }
    std::string after = slurp(file);
    ASSERT_GE(after.size(), 29u);
    EXPECT_EQ(after.substr(after.size() - 29 + 20), " new run\n");
    std::string old = after.substr(0, after.size() - 29);
    if (!c.cut) {
      EXPECT_EQ(old, c.before);
      continue;
    }
    EXPECT_LE(static_cast<long long>(old.size()), keep);
    // Whole entries, the newest of the old file, in their order.
    ASSERT_TRUE(c.before.ends_with(old));
    if (old.empty()) continue;
    EXPECT_TRUE(isStamp(std::string_view(old).substr(0, 20))) << old.substr(0, 80);
    EXPECT_EQ(c.before[c.before.size() - old.size() - 1], '\n');
    EXPECT_GT(static_cast<long long>(old.size()), keep - 1024);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
}

// The cut of a large log used to run in every launcher that opened it, without a lock, and to
// replace the file under the others: of two dozen launchers started at once only a few entries
// survived, and a cut made from an old copy could empty the log. Processes that open a log
// above the bound at the same instant, round after round, each writing as a run does (a first
// batch, more entries, a last one): every first and last entry is there once, every line is
// whole, and the log stays bounded.
TEST(LauncherLog, LaunchersOpeningALargeLogAtOnceLoseNoEntry) {
  zarn::testing::TempDir tmp;
  fs::path file = fs::path(tmp.path()) / "zarn-launcher" / "log";
  fs::create_directories(file.parent_path());
  constexpr int kLaunchers = 24, kRounds = 5;
  auto entry = [](int round, int i, const char* what) {
    return "round " + std::to_string(round) + " launcher " + std::to_string(i) + " " + what;
  };
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      // What earlier runs left: more than the bound.
      std::ofstream out(file, std::ios::binary | std::ios::app);
      while (out.tellp() < LauncherLog::kTrimAbove + (1 << 20))
        out << "2026-01-31T23:59:59Z an entry of an earlier run, with some words in it\n";
    }
    // Every process waits for the end of one pipe, which all of them see at the same instant.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kLaunchers; ++i) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(gate[1]);
        char c;
        while (::read(gate[0], &c, 1) > 0) {
        }
        try {
          LauncherLog log(file.string());
          log.gather();
          log.append(entry(round, i, "first"));
          log.flush();
          for (int k = 0; k < 5; ++k) log.append(entry(round, i, "step"));
          log.flush();
          log.append(entry(round, i, "last"));
        } catch (...) {
          ::_exit(1);
        }
        ::_exit(0);
      }
      children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string text = slurp(file);
    for (int i = 0; i < kLaunchers; ++i) {
      EXPECT_EQ(count(text, entry(round, i, "first") + "\n"), 1) << i;
      EXPECT_EQ(count(text, entry(round, i, "last") + "\n"), 1) << i;
    }
    std::size_t broken = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (line.size() < 21 || !isStamp(line.substr(0, 20)) || line[20] != ' ') ++broken;
    EXPECT_EQ(broken, 0u);
    EXPECT_TRUE(text.empty() || text.back() == '\n');
    EXPECT_LT(static_cast<long long>(text.size()), LauncherLog::kTrimAbove);
  }
}

namespace {

// A child process running `body` (a launcher's use of the log); its exit code, or -1 when it
// was still running after `limit` seconds (it is killed then: a hang fails the test).
int inChild(const std::function<void()>& body, int limit = 60) {
  pid_t pid = ::fork();
  if (pid == 0) {
    try {
      body();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  for (int waited = 0; waited < limit * 100; ++waited) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// A process of another program that holds a lock of a file until it is killed: started with
// sh -c `command`, which touches `ready` once it holds the lock.
struct LockHolder {
  pid_t pid = -1;
  LockHolder(const std::string& command, const fs::path& ready) {
    pid = ::fork();
    if (pid == 0) {
      // A group of its own, so that whatever it starts (flock runs its command as a child,
      // which inherits the lock) ends with it.
      ::setpgid(0, 0);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 2000 && !fs::exists(ready); ++i) ::usleep(10000);
  }
  bool alive() const { return ::waitpid(pid, nullptr, WNOHANG) == 0; }
  ~LockHolder() {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// What earlier runs left: whole, numbered entries, about `size` bytes of them.
std::string earlierEntries(long long size) {
  std::string text;
  for (int i = 0; static_cast<long long>(text.size()) < size; ++i)
    text += "2026-01-31T23:59:59Z earlier entry " + std::to_string(i) + ", with some words\n";
  return text;
}

}  // namespace

// A process that holds a lock of a large log (a launcher stopped in a debugger, `flock log
// sleep`, another program's record lock) holds up no run: the run writes its entries and ends
// while the holder still holds the lock, and leaves the cut to a run that finds the log free.
// A holder of both kinds of lock looks like a cut that does not end: the run waits for it a
// bounded time, once, then writes all the same.
TEST(LauncherLog, ALockHeldByAnotherProcessHoldsUpNoRun) {
  const std::string record =
      "python3 -c 'import fcntl, sys, time\n"
      "f = open(sys.argv[1], sys.argv[2])\n"
      "fcntl.lockf(f, fcntl.LOCK_SH if sys.argv[2] == \"r\" else fcntl.LOCK_EX)\n"
      "open(sys.argv[3], \"w\").close()\n"
      "time.sleep(1000)' ";
  struct Case {
    const char* name;
    // The holder's command: $LOG is the log, $READY the file it touches once it holds it.
    std::string command;
  };
  const Case cases[] = {
      {"flock, exclusive", "exec flock -x \"$LOG\" sh -c ': > \"$READY\"; exec sleep 1000'"},
      {"flock, shared", "exec flock -s \"$LOG\" sh -c ': > \"$READY\"; exec sleep 1000'"},
      {"record lock, exclusive", "exec " + record + "\"$LOG\" a \"$READY\""},
      {"record lock, shared", "exec " + record + "\"$LOG\" r \"$READY\""},
      {"both kinds, exclusive", "exec flock -x \"$LOG\" " + record + "\"$LOG\" a \"$READY\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zarn::testing::TempDir tmp;
    fs::path file = fs::path(tmp.path()) / "zarn-launcher" / "log";
    fs::path ready = fs::path(tmp.path()) / "ready";
    fs::create_directories(file.parent_path());
    const std::string before = earlierEntries(LauncherLog::kTrimAbove + (1 << 20));
    std::ofstream(file, std::ios::binary) << before;
    ::setenv("LOG", file.c_str(), 1);
    ::setenv("READY", ready.c_str(), 1);
    LockHolder holder(c.command, ready);
    ASSERT_TRUE(fs::exists(ready));
    const int code = inChild([&] {
      LauncherLog log(file.string());
      log.append("run 1 first");
      log.gather();
      log.append("run 1 gathered");
      log.flush();
      log.append("run 1 last");
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(holder.alive());
    std::string text = slurp(file);
    EXPECT_TRUE(text.starts_with(before)) << "the log was cut under the holder's lock";
    EXPECT_EQ(count(text, " run 1 first\n") + count(text, " run 1 gathered\n") +
                  count(text, " run 1 last\n"),
              3)
        << text.substr(before.size());
  }
  ::unsetenv("LOG");
  ::unsetenv("READY");
}

// A launcher's cut of a large log while other launchers write into it, in real processes:
// every entry of the writers ends up once in the cut log, whole, and nothing is written into
// the old file after the cut copied its newest entries. The writers' side of the protection
// (their shared lock, their wait for a cut that runs) is what this holds: without it, the
// entries written while the cut copies go to the old file and are lost.
TEST(LauncherLog, EntriesWrittenWhileAnotherLauncherCutsTheLogAreNeitherLostNorTorn) {
  constexpr int kWriters = 3, kEntries = 5000;
  auto entry = [](int w, int i) {
    return "writer " + std::to_string(w) + " entry " + std::to_string(i);
  };
  int cuts = 0;
  for (int trial = 0; trial < 20 && cuts < 3; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    zarn::testing::TempDir tmp;
    fs::path file = fs::path(tmp.path()) / "zarn-launcher" / "log";
    fs::create_directories(file.parent_path());
    // Below the bound when the writers open it, so that they do not cut it; their entries take
    // it above, and the cutter, opening it then, cuts it while they write. Everything they
    // write is among the newest entries a cut keeps.
    std::ofstream(file, std::ios::binary) << earlierEntries(LauncherLog::kTrimAbove - (64 << 10));
    zarn::base::UniqueFd old(::open(file.c_str(), O_RDONLY));
    ASSERT_TRUE(old);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        try {
          LauncherLog log(file.string());
          for (int i = 0; i < kEntries; ++i) log.append(entry(w, i));
        } catch (...) {
          ::_exit(1);
        }
        ::_exit(0);
      }
      writers.push_back(pid);
    }
    struct stat st {};
    for (int i = 0;
         i < 200000 && ::fstat(old.get(), &st) == 0 && st.st_size <= LauncherLog::kTrimAbove; ++i)
      ::usleep(50);
    // A cut is left to a later run when a writer holds its lock at that instant: launchers
    // open the log, one after the other, until one cuts it or the writers are done.
    auto writing = [&] {
      for (pid_t pid : writers) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == 0)
          return true;
      }
      return false;
    };
    int cutters = 0;
    do {
      const std::string name = "cutter " + std::to_string(cutters++);
      EXPECT_EQ(inChild([&] { LauncherLog(file.string()).append(name); }), 0);
    } while (::fstat(old.get(), &st) == 0 && st.st_nlink != 0 && writing());
    for (pid_t pid : writers) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(::fstat(old.get(), &st), 0);
    if (st.st_nlink != 0) continue;
    ++cuts;
    std::string text = slurp(file);
    std::string oldText(static_cast<std::size_t>(st.st_size), '\0');
    ASSERT_EQ(::pread(old.get(), oldText.data(), oldText.size(), 0),
              static_cast<ssize_t>(oldText.size()));
    // The messages of the cut log's entries, each with how often it came; every line whole.
    std::map<std::string, int> seen;
    std::size_t broken = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.size() < 21 || !isStamp(line.substr(0, 20)) || line[20] != ' ')
        ++broken;
      else
        ++seen[line.substr(21)];
    }
    EXPECT_EQ(broken, 0u);
    int lost = 0, doubled = 0;
    for (int w = 0; w < kWriters; ++w) {
      for (int i = 0; i < kEntries; ++i) {
        auto it = seen.find(entry(w, i));
        lost += it == seen.end();
        doubled += it != seen.end() && it->second > 1;
      }
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(doubled, 0);
    for (int c = 0; c < cutters; ++c) EXPECT_EQ(seen["cutter " + std::to_string(c)], 1) << c;
    ASSERT_TRUE(!text.empty() && text.back() == '\n');
    // The cut log starts with the old file's newest entries, up to the old file's end: the old
    // file got nothing after the cut read it.
    const std::string firstLine = text.substr(0, text.find('\n') + 1);
    const std::size_t at = oldText.find(firstLine);
    ASSERT_NE(at, std::string::npos) << firstLine;
    EXPECT_TRUE(text.starts_with(std::string_view(oldText).substr(at)))
        << "the old file got " << oldText.size() - at << " bytes, of which the cut log starts "
        << "with a different part";
  }
  EXPECT_GT(cuts, 0) << "no trial cut the log while the writers wrote";
}
