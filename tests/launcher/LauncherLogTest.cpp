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
#include "support/LockHolder.h"
#include "support/SmallDisk.h"
#include "support/TempDir.h"
#include "support/WaitOrKill.h"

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

// A place where no log can be kept (a file where its folder should be, a full disk) used to fail
// every entry with an exception, which the daemon client's retries took for a failed attempt
// and tried again for the whole start-up budget. An entry that cannot be written holds up
// nothing: it is lost, the log says why, and entries go in again once the place takes them.
TEST(LauncherLog, AnEntryThatCannotBeWrittenIsLostAndSaysWhy) {
  zarn::testing::TempDir tmp;
  fs::path dir = tmp.path();
  const fs::path file = dir / "out" / "zarn-launcher" / "log";
  std::ofstream(dir / "out") << "a file where the folder should be";
  {
    LauncherLog log(file.string());
    EXPECT_EQ(log.unwritten(), std::nullopt);
    EXPECT_NO_THROW(log.append("x"));
    EXPECT_NO_THROW(log.append("y"));
    ASSERT_TRUE(log.unwritten());
    EXPECT_EQ(*log.unwritten(), "Cannot create directory " +
                                    (dir / "out" / "zarn-launcher").string() + ": Not a directory");
    fs::remove(dir / "out");
    log.append("z");
    EXPECT_TRUE(entriesAre(slurp(file), {"z"})) << slurp(file);
    // The first failure stays said: entries of the run are missing.
    EXPECT_NE(log.unwritten(), std::nullopt);
  }

  zarn::testing::SmallDisk disk(64 << 10);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const fs::path full = disk / "zarn-launcher" / "log";
  for (bool gathered : {false, true}) {
    SCOPED_TRACE(gathered ? "gathered" : "one at a time");
    fs::remove_all(disk / "zarn-launcher");
    disk.release();
    disk.fill();
    LauncherLog log(full.string());
    if (gathered) log.gather();
    EXPECT_NO_THROW(log.append("lost"));
    EXPECT_NO_THROW(log.flush());
    ASSERT_TRUE(log.unwritten());
    EXPECT_EQ(*log.unwritten(), "Cannot write " + full.string() + ": No space left on device");
    disk.release();
    log.append("kept");
    log.flush();
    EXPECT_TRUE(entriesAre(slurp(full), {"kept"})) << slurp(full);
  }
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

// What earlier runs left: whole, numbered entries, about `size` bytes of them.
std::string earlierEntries(long long size, const std::string& tag = "earlier") {
  std::string text;
  for (int i = 0; static_cast<long long>(text.size()) < size; ++i)
    text += "2026-01-31T23:59:59Z " + tag + " entry " + std::to_string(i) + ", with some words\n";
  return text;
}

// How often each message of the entries comes, and how many lines are no whole entry.
struct Entries {
  std::map<std::string, int> seen;
  std::size_t broken = 0;
};
Entries entriesOf(const std::string& text) {
  Entries out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 21 || !isStamp(line.substr(0, 20)) || line[20] != ' ')
      ++out.broken;
    else
      ++out.seen[line.substr(21)];
  }
  if (!text.empty() && text.back() != '\n') ++out.broken;
  return out;
}

// A child process running `body` (a launcher's use of the log); its exit code, or -1 when it
// was still running after `limit` seconds (it is killed then: a hang fails the test).
int inChild(const std::function<void()>& body, int limit = 30) {
  pid_t pid = ::fork();
  if (pid == 0) {
    try {
      body();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  auto status = zarn::testing::waitOrKill(pid, std::chrono::seconds(limit));
  if (!status) return -1;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 2;
}
}  // namespace

// A log found above the bound when a run opens it is renamed to log.1, whole (an older log.1
// goes), and the run starts a new log; below the bound it is left alone. It used to be cut by
// copying its newest megabyte into a new file.
TEST(LauncherLog, AnOversizedLogIsRotatedWhenARunOpensIt) {
  const long long above = LauncherLog::kRotateAbove;
  struct Case {
    const char* name;
    std::string before;
    bool olderRotated;  // a log.1 of an earlier rotation is there
    bool rotated;
  };
  const Case cases[] = {
      {"just below the bound", earlierEntries(above - 300), true, false},
      {"above the bound", earlierEntries(above + 1), false, true},
      {"above the bound, an older rotated log there", earlierEntries(above + 1), true, true},
      {"far above the bound, one long line at the end",
       earlierEntries(3 * above) + std::string(1 << 20, 'z'), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zarn::testing::TempDir tmp;
    fs::path file = fs::path(tmp.path()) / "zarn-launcher" / "log";
    fs::path older = file.string() + ".1";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << c.before;
    const std::string olderText = entry("an older rotation");
    if (c.olderRotated) std::ofstream(older, std::ios::binary) << olderText;
    {
      LauncherLog log(file.string());
      log.append("new run");
      log.gather();
      log.append("new run, gathered");
    }
    std::string after = slurp(file);
    if (!c.rotated) {
      EXPECT_TRUE(after.starts_with(c.before));
      EXPECT_TRUE(entriesAre(after.substr(c.before.size()), {"new run", "new run, gathered"}));
      EXPECT_EQ(slurp(older), olderText);
      continue;
    }
    EXPECT_TRUE(entriesAre(after, {"new run", "new run, gathered"})) << after.substr(0, 200);
    EXPECT_TRUE(slurp(older) == c.before) << "log.1 is not the log the run found";
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The next run finds it small and appends.
    LauncherLog(file.string()).append("next run");
    EXPECT_TRUE(entriesAre(slurp(file), {"new run", "new run, gathered", "next run"}));
  }
}

// Two dozen processes that open a log above the bound at the same instant, round after round,
// each writing as a run does (a first batch, more entries, a last one), rotate it once: log.1 is
// the file they found, whole, with some of their entries after it; every first and last entry
// is there once, in log.1 or in the new log, every line is whole, and the new log is small.
TEST(LauncherLog, LaunchersOpeningALargeLogAtOnceRotateItOnceAndLoseNoEntry) {
  zarn::testing::TempDir tmp;
  fs::path file = fs::path(tmp.path()) / "zarn-launcher" / "log";
  fs::path rotated = file.string() + ".1";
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
      out << earlierEntries(LauncherLog::kRotateAbove + (1 << 20),
                            "round " + std::to_string(round));
    }
    const std::string found = slurp(file);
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
    const std::string old = slurp(rotated), now = slurp(file);
    ASSERT_TRUE(old.starts_with(found)) << "rotated more than once";
    EXPECT_LT(static_cast<long long>(now.size()), LauncherLog::kRotateAbove);
    Entries all = entriesOf(old.substr(found.size()) + now);
    EXPECT_EQ(all.broken, 0u);
    for (int i = 0; i < kLaunchers; ++i) {
      EXPECT_EQ(all.seen[entry(round, i, "first")], 1) << i;
      EXPECT_EQ(all.seen[entry(round, i, "last")], 1) << i;
    }
  }
}

// A process that holds a lock of a large log (a launcher stopped in a debugger, `flock log
// sleep`, another program's record lock) holds up no run: the run writes its entries and ends
// while the holder still holds the lock. A flock of the log is what a rotating run tries: while
// another process holds one, the log is left for a later run to rotate; a record lock is no
// lock of the log's rule, and the run rotates the log as it would without it.
TEST(LauncherLog, ALockHeldByAnotherProcessHoldsUpNoRun) {
  const std::string record =
      "python3 -c 'import fcntl, sys\n"
      "f = open(sys.argv[1], sys.argv[2])\n"
      "fcntl.lockf(f, fcntl.LOCK_SH if sys.argv[2] == \"r\" else fcntl.LOCK_EX)\n"
      "open(sys.argv[3], \"w\").close()\n"
      "sys.stdin.read()' ";
  struct Case {
    const char* name;
    // The holder's command: $LOG is the log, $0 the file it touches once it holds the lock.
    std::string command;
    bool rotated;
  };
  const Case cases[] = {
      {"flock, exclusive", "exec flock -x \"$LOG\" sh -c ': > \"$0\"; read _' \"$0\"", false},
      {"flock, shared", "exec flock -s \"$LOG\" sh -c ': > \"$0\"; read _' \"$0\"", false},
      {"record lock, exclusive", "exec " + record + "\"$LOG\" a \"$0\"", true},
      {"record lock, shared", "exec " + record + "\"$LOG\" r \"$0\"", true},
      {"both kinds, exclusive", "exec flock -x \"$LOG\" " + record + "\"$LOG\" a \"$0\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zarn::testing::TempDir tmp;
    fs::path file = fs::path(tmp.path()) / "zarn-launcher" / "log";
    fs::path ready = fs::path(tmp.path()) / "ready";
    fs::create_directories(file.parent_path());
    const std::string before = earlierEntries(LauncherLog::kRotateAbove + (1 << 20));
    std::ofstream(file, std::ios::binary) << before;
    ::setenv("LOG", file.c_str(), 1);
    zarn::testing::LockHolder holder(c.command, ready);
    ASSERT_TRUE(holder.holding());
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
    if (c.rotated) {
      EXPECT_EQ(slurp(file.string() + ".1"), before);
      EXPECT_TRUE(entriesAre(text, {"run 1 first", "run 1 gathered", "run 1 last"}))
          << text.substr(0, 200);
    } else {
      EXPECT_FALSE(fs::exists(file.string() + ".1"));
      EXPECT_TRUE(text.starts_with(before)) << "the log was rotated under the holder's lock";
      EXPECT_TRUE(
          entriesAre(text.substr(before.size()), {"run 1 first", "run 1 gathered", "run 1 last"}));
    }
  }
  ::unsetenv("LOG");
}

// A launcher's rotation of a large log while other launchers write into it, in real processes:
// every entry of the writers ends up once in log.1 or the new log, whole; log.1 is the file the
// writers opened; and each writer, finding it renamed away, goes on in the new log.
TEST(LauncherLog, EntriesWrittenWhileAnotherLauncherRotatesTheLogAreNeitherLostNorTorn) {
  constexpr int kWriters = 3, kEntries = 5000;
  auto entry = [](int w, int i) {
    return "writer " + std::to_string(w) + " entry " + std::to_string(i);
  };
  zarn::testing::TempDir tmp;
  fs::path file = fs::path(tmp.path()) / "zarn-launcher" / "log";
  fs::create_directories(file.parent_path());
  // Below the bound when the writers open it, so that they do not rotate it; their entries take
  // it above, and the rotating launcher, opening it then, renames it while they write.
  std::ofstream(file, std::ios::binary) << earlierEntries(LauncherLog::kRotateAbove - (64 << 10));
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
       i < 200000 && ::fstat(old.get(), &st) == 0 && st.st_size <= LauncherLog::kRotateAbove; ++i)
    ::usleep(50);
  EXPECT_EQ(inChild([&] { LauncherLog(file.string()).append("rotating"); }), 0);
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  struct stat rotated {};
  ASSERT_EQ(::stat((file.string() + ".1").c_str(), &rotated), 0) << "the log was not rotated";
  ASSERT_EQ(::fstat(old.get(), &st), 0);
  EXPECT_EQ(rotated.st_ino, st.st_ino);
  const std::string now = slurp(file);
  Entries all = entriesOf(slurp(file.string() + ".1") + now);
  EXPECT_EQ(all.broken, 0u);
  int lost = 0, doubled = 0;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kEntries; ++i) {
      auto it = all.seen.find(entry(w, i));
      lost += it == all.seen.end();
      doubled += it != all.seen.end() && it->second > 1;
    }
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(doubled, 0);
  EXPECT_EQ(all.seen["rotating"], 1);
  Entries after = entriesOf(now);
  EXPECT_EQ(after.seen["rotating"], 1);
  // A writer still writing when the log was renamed goes on in the new one.
  for (int w = 0; w < kWriters; ++w)
    EXPECT_EQ(after.seen[entry(w, kEntries - 1)], 1) << "writer " << w << " stayed in log.1";
}
