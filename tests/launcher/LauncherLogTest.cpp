// The launcher log keeps one file open for a run; its entries and their order stay those of
// one append per entry.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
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
