/*
 * Checks how a RefreshLogger turns download and update-check events into calls on a display. The
 * tests mostly pair the logger with a StringWriter and a display that records its calls, then
 * compare the recorded lines, the snapshots and the text written. Starting or ending an entry
 * reaches the display at once, while a tick hands it the finished and the ongoing entries and says
 * whether anything changed. The recording display asks for a refresh once a day, so the tests
 * normally call tick themselves; three tests use a short interval or real progress bars to have
 * the refresh thread run beside them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <regex>
#include <thread>

#include "resolver/progress/FallbackRefreshDisplay.h"
#include "resolver/progress/FileTypeRefreshDisplay.h"
#include "resolver/progress/ProgressBarRefreshDisplay.h"
#include "resolver/progress/RefreshLogger.h"

namespace quarry::cache::loggers {
namespace {

// Keeps only the URLs, in the order given, so the expected strings also check sorting: two entries
// give "[a b]", none gives "[]".
std::string describe(const Entries& es) {
  std::string out = "[";
  for (std::size_t i = 0; i < es.size(); ++i) out += (i ? " " : "") + es[i].first;
  return out + "]";
}

// Records every call as a line; its interval never comes unless a test asks for one.
struct Recording : RefreshDisplay {
  // Guards calls and snapshots, which the refresh thread may write while a test reads them. A test
  // that reads snapshots locks it directly, and must not call take() or record() while it does:
  // the mutex is not recursive.
  std::mutex m;
  std::vector<std::string> calls;
  std::vector<std::pair<Entries, Entries>> snapshots;
  // A plain field, so a test that wants another interval sets it before init starts the
  // refreshing.
  std::chrono::milliseconds interval{std::chrono::hours(24)};

  void record(std::string s) {
    std::lock_guard g(m);
    calls.push_back(std::move(s));
  }
  // Empties the list as it returns it, so each expectation sees just the calls made since the
  // previous take().
  std::vector<std::string> take() {
    std::lock_guard g(m);
    return std::exchange(calls, {});
  }
  void newEntry(Writer&, const std::string& url, const RefreshInfo& info) override {
    record("new " + url + " " + toString(info));
  }
  std::chrono::milliseconds refreshInterval() const override { return interval; }
  void removeEntry(Writer&, const std::string& url, const RefreshInfo& info) override {
    record("remove " + url + " " + toString(info));
  }
  void sizeHint(std::int32_t n) override { record("sizeHint " + std::to_string(n)); }
  void stop(Writer& out) override {
    // The mark in the output shows where the call falls among the logger's own messages, which the
    // list of calls can't tell.
    out.write("[stop]");
    record("stop");
  }
  void update(Writer& out, const Entries& done, const Entries& ongoing, bool changed) override {
    out.write("[update]");
    {
      // The lock ends with this block because record() below takes the same mutex; holding it any
      // longer would deadlock.
      std::lock_guard g(m);
      snapshots.emplace_back(done, ongoing);
    }
    record("update " + describe(done) + " " + describe(ongoing) + (changed ? " changed" : ""));
  }
};

// The members are initialized in the order they are declared, so out and display must stay above
// logger, which is built from them. Both options are on, so changing artifacts and picked versions
// produce messages.
struct Fixture {
  std::shared_ptr<StringWriter> out = std::make_shared<StringWriter>();
  std::shared_ptr<Recording> display = std::make_shared<Recording>();
  std::shared_ptr<RefreshLogger> logger = std::make_shared<RefreshLogger>(out, display, true, true);
};

const util::Artifact kArtifact;

// Returns the text of the exception, or a marker when nothing is thrown, so a call that wrongly
// succeeds shows up as a plain string mismatch.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no failure>";
}

TEST(RefreshLogger, Lifecycle) {
  Fixture f;
  auto& l = *f.logger;
  std::string uninit = messageOf([&] { l.downloadingArtifact("u", kArtifact); });
  EXPECT_TRUE(
      std::regex_match(uninit, std::regex("Uninitialized TermDisplay "
                                          "quarry\\.cache\\.loggers\\.RefreshLogger@[0-9a-f]+")))
      << uninit;
  EXPECT_EQ(uninit, "Uninitialized TermDisplay " + l.identity());
  // Each of these calls must fail before init with the very same text, identity included. The four
  // calls after the loop are accepted without init and leave no trace on the display.
  for (auto op : std::vector<std::function<void()>>{
           [&] { l.checkInitialized(); }, [&] { l.checkingUpdates("u", 1); },
           [&] { l.downloadProgress("u", 1); }, [&] { l.downloadLength("u", 1, 0, false); },
           [&] { l.downloadedArtifact("u", true); }, [&] { l.checkingUpdatesResult("u", 1, 2); },
           [&] { l.pickedModuleVersion("m", "1"); }, [&] { l.tick(); }})
    EXPECT_EQ(messageOf(op), uninit);
  l.foundLocally("u");
  l.gettingLength("u");
  l.gettingLengthResult("u", 5);
  l.removedCorruptFile("u", std::nullopt);
  l.stop();  // nothing to stop
  EXPECT_TRUE(f.display->take().empty());

  l.init(5);
  // Brackets nest: two init calls need two stop calls, so the first stop below leaves the display
  // running. Only an init with a number passes a size hint on, hence the single recorded line.
  l.init(std::nullopt);
  l.stop();
  EXPECT_EQ(f.display->take(), std::vector<std::string>{"sizeHint 5"});  // still running
  l.checkInitialized();
  l.stop();
  EXPECT_EQ(f.display->take(), std::vector<std::string>{"stop"});
  // Closed: events still keep the books and reach the display, and nothing ticks any more.
  l.downloadingArtifact("late", kArtifact);
  l.downloadedArtifact("late", true);
  EXPECT_EQ(f.display->take().size(), 2u);
  l.init(std::nullopt);  // a closed logger only counts brackets again
  l.stop();
  EXPECT_EQ(f.display->take(), std::vector<std::string>{"stop"});
}

TEST(RefreshLogger, ClosingALoggerStillRunning) {
  auto out = std::make_shared<StringWriter>();
  auto display = std::make_shared<Recording>();
  {
    // No stop call matches this init; leaving the scope destroys the logger, and that alone must
    // stop the display.
    RefreshLogger l(out, display);
    l.init(std::nullopt);
  }
  EXPECT_EQ(display->take(), std::vector<std::string>{"stop"});
}

TEST(RefreshLogger, EventFailures) {
  Fixture f;
  auto& l = *f.logger;
  l.init(std::nullopt);
  l.downloadingArtifact("https://h/a.jar", kArtifact);
  EXPECT_EQ(messageOf([&] { l.downloadingArtifact("https://h/a.jar", kArtifact); }),
            "assertion failed: Attempts to download https://h/a.jar twice in parallel");
  // Checks and downloads share one set of URLs, so a check can't start while the same URL is being
  // downloaded. The failed attempt leaves the download entry in place, as the check result further
  // down shows.
  EXPECT_EQ(messageOf([&] { l.checkingUpdates("https://h/a.jar", std::nullopt); }),
            "assertion failed: Attempts to download https://h/a.jar twice in parallel");
  EXPECT_EQ(messageOf([&] { l.downloadedArtifact("https://h/b.jar", true); }),
            "assertion failed: https://h/b.jar was not being downloaded");
  EXPECT_EQ(messageOf([&] { l.downloadProgress("https://h/b.jar", 1); }),
            "assertion failed: Incoherent state (https://h/b.jar)");
  EXPECT_EQ(messageOf([&] { l.downloadLength("https://h/b.jar", 1, 0, false); }),
            "assertion failed: Incoherent state (https://h/b.jar)");
  l.checkingUpdates("https://h/m.xml", 5);
  // The URL is known here but belongs to a check, not a download, so the message differs from the
  // one for an unknown URL.
  EXPECT_EQ(messageOf([&] { l.downloadProgress("https://h/m.xml", 1); }),
            "Incoherent display state for https://h/m.xml");
  f.display->take();
  // A check result for a download entry: the entry leaves, nothing else happens.
  EXPECT_EQ(messageOf([&] { l.checkingUpdatesResult("https://h/a.jar", 1, 1); }),
            "Incoherent display state for https://h/a.jar");
  EXPECT_TRUE(f.display->take().empty());
  // The mismatched result has already dropped the entry, so its URL now counts as unknown. The
  // tick below still reports a change, with only the metadata check left.
  EXPECT_EQ(messageOf([&] { l.downloadProgress("https://h/a.jar", 1); }),
            "assertion failed: Incoherent state (https://h/a.jar)");
  l.tick();
  EXPECT_EQ(f.display->take(), std::vector<std::string>{"update [] [https://h/m.xml] changed"});
  l.stop();
}

TEST(RefreshLogger, EntriesAndOutcomes) {
  Fixture f;
  auto& l = *f.logger;
  l.init(std::nullopt);
  l.downloadingArtifact("d", kArtifact);
  l.downloadLength("d", 100, 40, true);
  l.downloadProgress("d", 60);
  l.tick();
  {
    std::lock_guard g(f.display->m);
    auto& d = std::get<DownloadInfo>(f.display->snapshots.back().second.at(0).second);
    EXPECT_EQ(d.length, 100);
    EXPECT_EQ(d.previouslyDownloaded, 40);
    EXPECT_EQ(d.downloaded, 60);
    EXPECT_TRUE(d.watching);
  }
  // A failed download leaves no finished entry: "d" is missing from the list expected at the end.
  l.downloadedArtifact("d", false);
  l.checkingUpdates("none", 10);
  l.checkingUpdatesResult("none", 10, std::nullopt);  // no remote time: nothing newer
  l.checkingUpdates("same", 10);
  l.checkingUpdatesResult("same", 10, 10);
  l.checkingUpdates("older", 10);
  l.checkingUpdatesResult("older", 10, 5);
  l.checkingUpdates("newer", 10);
  l.checkingUpdatesResult("newer", 10, 11);  // an update: no done entry
  l.checkingUpdates("first", std::nullopt);
  // With no local time, any remote time is news, so this counts as an update and leaves no
  // finished entry either.
  l.checkingUpdatesResult("first", std::nullopt, 7);
  // The indexes below follow from one line per start, tick and end: 0 starts "d", 1 is the tick, 2
  // removes "d", 3 and 4 are "none", and so on by pairs up to 10, which removes "newer". Length
  // and progress events add no line.
  auto calls = f.display->take();
  EXPECT_EQ(
      calls[2],
      "remove d DownloadInfo(60, 40, Some(100), " +
          std::to_string(
              std::get<DownloadInfo>(f.display->snapshots.back().second.at(0).second).startTime) +
          ", true, false)");
  EXPECT_EQ(calls[4], "remove none CheckUpdateInfo(Some(10), None, false, true)");
  // The removed entry doesn't carry the remote time: it was 11 here, yet the second value is still
  // None. Only the last flag tells the outcome, true for "none" and false for "newer".
  EXPECT_EQ(calls[10], "remove newer CheckUpdateInfo(Some(10), None, false, false)");
  l.tick();
  // Declared after the fixture, so it is released before the logger is destroyed; the logger then
  // stops the display, which needs this mutex to record the call.
  std::lock_guard g(f.display->m);
  const Entries& done = f.display->snapshots.back().first;
  EXPECT_EQ(describe(done), "[none older same]");
  EXPECT_EQ(std::get<CheckUpdateInfo>(done[0].second),
            (CheckUpdateInfo{10, std::nullopt, true, true}));
  EXPECT_EQ(std::get<CheckUpdateInfo>(done[2].second), (CheckUpdateInfo{10, 10, true, true}));
  EXPECT_TRUE(f.display->snapshots.back().second.empty());
}

TEST(RefreshLogger, SnapshotOrder) {
  Fixture f;
  auto& l = *f.logger;
  l.init(std::nullopt);
  struct Start {
    std::string url;
    std::optional<std::int64_t> length;
    std::int64_t got;
  };
  // Started in this order; the comments give each fraction.
  const Start starts[] = {
      {"unknown-1", std::nullopt, 5},  // none: as 0
      {"quarter", 100, 25},
      {"nan", 0, 0},  // 0/0: after everything
      {"inf", 0, 9},  // 9/0: before everything
      {"half-1", 10, 5},
      {"unknown-2", std::nullopt, 0},
      {"half-2", 4, 2},
      {"zero", 10, 0},
  };
  for (const auto& s : starts) {
    l.downloadingArtifact(s.url, kArtifact);
    if (s.length) l.downloadLength(s.url, *s.length, 0, false);
    l.downloadProgress(s.url, s.got);
  }
  // Finished ones come by URL in UTF-16 order: U+1F600 (a surrogate pair) before U+FF5E.
  for (const char* u : {"b", "\xEF\xBD\x9E", "a", "\xF0\x9F\x98\x80", "B"}) {
    l.downloadingArtifact(u, kArtifact);
    l.downloadedArtifact(u, true);
  }
  l.pickedModuleVersion("org:m", "1.0");
  l.tick();
  std::lock_guard g(f.display->m);
  // Highest fraction first, ties in starting order: 9/0, then 0.5 twice, 0.25, three that count as
  // 0, and 0/0 last. "unknown-1" has received 5 bytes but ranks as 0 because its length isn't
  // known.
  EXPECT_EQ(describe(f.display->snapshots.back().second),
            "[inf half-1 half-2 quarter unknown-1 unknown-2 zero nan]");
  // Comparing UTF-8 bytes would swap the last two, since EF is below F0. In UTF-16, U+1F600 begins
  // with D83D, which is below FF5E. Capital B comes before a for the same reason, by code unit.
  EXPECT_EQ(describe(f.display->snapshots.back().first), "[B a b \xF0\x9F\x98\x80 \xEF\xBD\x9E]");
  EXPECT_EQ(f.out->text(), "Using org:m:1.0\n[update]");  // messages before the display
}

TEST(RefreshLogger, TicksMessagesAndStop) {
  Fixture f;
  auto& l = *f.logger;
  l.init(std::nullopt);
  l.tick();
  EXPECT_EQ(f.display->take(), std::vector<std::string>{"update [] []"});
  EXPECT_EQ(f.out->flushes(), 0u);  // no message: no flush
  util::Artifact changing;
  changing.changing = true;
  l.checkingArtifact("https://h/snap.jar", changing);
  l.checkingArtifact("https://h/fixed.jar", kArtifact);
  l.tick();
  // The first "[update]" is left from the earlier tick. Only the changing artifact gets a message,
  // and it is written and flushed ahead of that tick's own update.
  EXPECT_EQ(f.out->take(), "[update]Checking changing artifact https://h/snap.jar\n[update]");
  EXPECT_EQ(f.out->flushes(), 1u);
  l.pickedModuleVersion("org:last", "2");
  l.stop();
  EXPECT_EQ(f.out->take(), "Using org:last:2\n[stop]");  // queued messages go out before stop
  // A logger built without the options queues nothing.
  auto quiet = std::make_shared<RefreshLogger>(f.out, f.display);
  quiet->init(std::nullopt);
  quiet->checkingArtifact("x", changing);
  quiet->pickedModuleVersion("m", "1");
  quiet->stop();
  EXPECT_EQ(f.out->take(), "[stop]");
}

// A display whose first changed refresh is slow, to see whether stop waits for it.
struct Slow : Recording {
  std::atomic<bool> inUpdate{false};
  std::atomic<bool> entered{false};
  std::atomic<bool> stopDuringUpdate{false};
  void update(Writer& out, const Entries& done, const Entries& ongoing, bool changed) override {
    // Refreshes without a change return unrecorded, so the slow one stays the last line before
    // "stop" however many idle ticks ran earlier.
    if (!changed) return;
    // Set before entered, so once the test wakes up, a stop that doesn't wait is sure to find the
    // refresh still marked as running.
    inUpdate = true;
    entered = true;
    entered.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // far beyond twice the interval
    Recording::update(out, done, ongoing, changed);
    inUpdate = false;
  }
  void stop(Writer& out) override {
    if (inUpdate) stopDuringUpdate = true;
    Recording::stop(out);
  }
};

TEST(RefreshLogger, StopWaitsForARunningRefresh) {
  auto out = std::make_shared<StringWriter>();
  auto display = std::make_shared<Slow>();
  display->interval = std::chrono::milliseconds(5);
  RefreshLogger l(out, display);
  l.init(std::nullopt);
  l.downloadingArtifact("u", kArtifact);
  // Blocks until the refresh thread is inside update, so that stop is called in the middle of it
  // and not before.
  display->entered.wait(false);
  l.stop();
  EXPECT_FALSE(display->stopDuringUpdate);
  auto calls = display->take();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.back(), "stop");
  // The refresh records its line only after the sleep, so finding it just before "stop" proves
  // that stop let it finish.
  EXPECT_EQ(calls[calls.size() - 2], "update [] [u] changed");
}

struct Failing : Recording {
  // Atomic because the refresh thread increments it while the test polls it.
  std::atomic<int> updates{0};
  void update(Writer&, const Entries&, const Entries&, bool) override {
    ++updates;
    throw std::runtime_error("boom");
  }
};

TEST(RefreshLogger, AFailingRefreshIsReportedOnceAndGoesOn) {
  auto out = std::make_shared<StringWriter>();
  auto display = std::make_shared<Failing>();
  RefreshLogger l(out, display);
  l.init(std::nullopt);
  // The exception must not escape from tick: all three calls reach the display, yet the output
  // holds one report.
  for (int i = 0; i < 3; ++i) l.tick();
  EXPECT_EQ(display->updates, 3);
  EXPECT_EQ(out->text(), "Download progress display failed: java.lang.RuntimeException: boom\n");
  // On the refresh thread too: it keeps running after the failure.
  auto threaded = std::make_shared<Failing>();
  // Nobody calls tick on this logger, so five updates can only come from a refresh thread that
  // survived the earlier failures.
  threaded->interval = std::chrono::milliseconds(1);
  auto out2 = std::make_shared<StringWriter>();
  RefreshLogger t(out2, threaded);
  t.init(std::nullopt);
  while (threaded->updates < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  t.stop();
  EXPECT_EQ(out2->text(),
            "Download progress display failed: java.lang.RuntimeException: boom\n[stop]");
}

TEST(RefreshLogger, DisplayChoice) {
  // The first argument wins: when it is true the plain display is chosen whatever the second says.
  // Otherwise the second picks between the file type summary and the bars.
  EXPECT_NE(dynamic_cast<FallbackRefreshDisplay*>(RefreshLogger::defaultDisplay(true, false).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<FallbackRefreshDisplay*>(RefreshLogger::defaultDisplay(true, true).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<FileTypeRefreshDisplay*>(RefreshLogger::defaultDisplay(false, true).get()),
            nullptr);
  EXPECT_NE(
      dynamic_cast<ProgressBarRefreshDisplay*>(RefreshLogger::defaultDisplay(false, false).get()),
      nullptr);
  // Only asks that two calls agree; it doesn't pin the answer itself.
  EXPECT_EQ(RefreshLogger::defaultFallbackMode(), RefreshLogger::defaultFallbackMode());
  EXPECT_NE(RefreshLogger::create(), nullptr);
}

// Many workers report while the refresh thread draws real progress bars: every finished
// download shows up exactly once, and nothing is left of the live area.
TEST(RefreshLogger, ConcurrentWorkersAndRefresh) {
  auto out = std::make_shared<StringWriter>();
  // The clock stands still, so no rate is printed and the finished status line can be compared as
  // fixed text. At 120 columns the short URLs are not cut.
  auto display = std::make_shared<ProgressBarRefreshDisplay>([] { return std::int32_t{120}; },
                                                             [] { return std::int64_t{0}; });
  auto logger = std::make_shared<RefreshLogger>(out, display, false, true);
  const int threads = 8, perThread = 40;
  logger->use([&] {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        for (int i = 0; i < perThread; ++i) {
          std::string url = "https://h/t" + std::to_string(t) + "/f" + std::to_string(i) + ".jar";
          logger->downloadingArtifact(url, kArtifact);
          // No length: a block under way reads "[          ]", a finished one "100.0%".
          for (int k = 1; k <= 10; ++k) logger->downloadProgress(url, k * 100);
          logger->downloadedArtifact(url, true);
          if (i % 10 == 0)
            logger->pickedModuleVersion("org:t" + std::to_string(t), std::to_string(i));
          if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
    // Joined before the waiting begins, so all 8 * 40 = 320 downloads have been reported as
    // finished by then.
    for (auto& w : workers) w.join();
    // The refresh draws what finished at its next tick (stop runs no last one).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Counts finished blocks in everything written so far. The wait has to happen inside use,
    // while refreshes still run; if the deadline passes, the loop just ends and the search below
    // names the missing file.
    auto finished = [&out] {
      std::string t = out->text();
      std::size_t n = 0;
      for (std::size_t p = t.find("100.0% [##########]"); p != std::string::npos;
           p = t.find("100.0% [##########]", p + 1))
        ++n;
      return n;
    };
    while (finished() < threads * perThread && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  std::string text = out->text();
  for (int t = 0; t < threads; ++t)
    for (int i = 0; i < perThread; ++i) {
      // The erase sequence in front and the line feed after ".jar" tie the match to one whole
      // block, so f1 can't match inside f10. A second hit would mean a finished block was drawn
      // again.
      std::string line = "\x1b[2Khttps://h/t" + std::to_string(t) + "/f" + std::to_string(i) +
                         ".jar\n\x1b[2K  100.0% [##########] 1000B\n";
      std::size_t first = text.find(line);
      ASSERT_NE(first, std::string::npos) << t << " " << i;
      EXPECT_EQ(text.find(line, first + 1), std::string::npos) << t << " " << i;
    }
  EXPECT_EQ(display->liveCount(), 0);
}

}  // namespace
}  // namespace quarry::cache::loggers
