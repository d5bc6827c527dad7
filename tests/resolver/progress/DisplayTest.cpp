/*
 * Checks the exact text and cursor movements that the progress displays write, along with the
 * number formatting and truncation they rely on. Output is collected in a StringWriter, where
 * take() empties the buffer and text() leaves it, so each expectation covers what was written
 * since the last take(). Width and clock are passed in as functions, and time moves only when a
 * test changes its variable. Displays remember earlier updates, such as lines drawn, files counted
 * and URLs seen, so the order of calls within a test is part of what it checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "resolver/progress/FallbackRefreshDisplay.h"
#include "resolver/progress/FileTypeRefreshDisplay.h"
#include "resolver/progress/ProgressBarRefreshDisplay.h"
#include "resolver/progress/detail/Format.h"

namespace quarry::cache::loggers {
namespace {

// Start of a terminal control sequence. In the expected texts nA moves the cursor up n lines, nB
// down and nD to the left, so 10000D reaches the first column on any usual width.
const std::string E = "\x1b[";
// Erases the whole line but leaves the cursor in place, so moving on takes a newline or a separate
// 1B.
const std::string kClear = E + "2K";

// Mind the order: the helper takes the start time before the bytes already present, while the
// record has those bytes second and the start fourth.
DownloadInfo download(std::int64_t downloaded, std::optional<std::int64_t> length,
                      std::int64_t start = 0, std::int64_t previously = 0, bool watching = false) {
  return DownloadInfo{downloaded, previously, length, start, watching, true};
}

TEST(Truncated, UnitsAndMarkers) {
  struct Case {
    std::string text;
    std::int32_t width;
    bool windows;
    std::string want;
  };
  // The marker counts towards the width: at 9, eight characters and the ellipsis remain. A width
  // of zero or less still gives the bare marker for text that is not empty.
  const Case cases[] = {
      {"0123456789", 10, false, "0123456789"},
      {"0123456789", 9, false, "01234567\u2026"},
      {"0123456789", 8, true, "0123..."},
      {"0123456789", 0, false, "\u2026"},
      {"0123456789", -5, false, "\u2026"},
      {"0123456789", 0, true, "..."},
      {"0123456789", 3, true, "..."},
      {"", 0, false, ""},
      // Widths count UTF-16 units: é is one, the package emoji two.
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 3, false, "\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3, false, "\xC3\xA9\xC3\xA9\u2026"},
      {"ab\xF0\x9F\x93\xA6", 4, false, "ab\xF0\x9F\x93\xA6"},
      {"ab\xF0\x9F\x93\xA6x", 4, false, "ab\u2026"},  // never half a character
      {"a\xF0\x9F\x93\xA6xyz", 5, false, "a\xF0\x9F\x93\xA6x\u2026"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RefreshDisplay::truncated(c.text, c.width, c.windows), c.want)
        << c.text << " " << c.width << (c.windows ? " windows" : "");
  EXPECT_EQ(RefreshDisplay::truncated("0123456789", 9), "01234567\u2026");  // this is Linux
}

TEST(RefreshInfo, DerivedValuesAndCopies) {
  EXPECT_EQ(download(50, std::nullopt).fraction(), std::nullopt);
  EXPECT_EQ(download(50, 200).fraction(), 0.25);
  EXPECT_EQ(download(150, 100).fraction(), 1.5);
  // Division by a zero length is done in floating point and gives infinity or NaN, which the
  // displays must catch before printing.
  EXPECT_TRUE(std::isinf(*download(5, 0).fraction()));
  EXPECT_TRUE(std::isnan(*download(0, 0).fraction()));
  // A rate needs time to have passed: at the start time itself, or before it, there is none.
  EXPECT_EQ(download(3000, 5000, 1000, 1000).rate(1000), std::nullopt);
  EXPECT_EQ(download(3000, 5000, 1000, 1000).rate(999), std::nullopt);
  // 3000 bytes less the 1000 present beforehand, over 2000 ms, make 1000 bytes per second.
  EXPECT_EQ(download(3000, 5000, 1000, 1000).rate(3000), 1000.0);  // only this transfer counts
  CheckUpdateInfo c{5, std::nullopt, false, true};
  EXPECT_EQ(fraction(c), std::nullopt);
  EXPECT_FALSE(watching(c));
  EXPECT_TRUE(watching(download(0, 1, 0, 0, true)));
  RefreshInfo d = download(1, 2);
  RefreshInfo failed = withSuccess(d, false);
  EXPECT_FALSE(success(failed));
  // Going back to true must equal d, which also shows that the earlier withSuccess returned a copy
  // and left d as it was.
  EXPECT_EQ(std::get<DownloadInfo>(failed).withSuccess(true), std::get<DownloadInfo>(d));
  EXPECT_EQ(std::get<CheckUpdateInfo>(withSuccess(c, false)),
            (CheckUpdateInfo{5, std::nullopt, false, false}));
  EXPECT_EQ(toString(d), "DownloadInfo(1, 0, Some(2), 0, false, true)");
  EXPECT_EQ(toString(c), "CheckUpdateInfo(Some(5), None, false, true)");
  EXPECT_EQ(std::get<DownloadInfo>(d).hashCode(), download(1, 2).hashCode());
}

TEST(NumberText, ByteCountsAndRounding) {
  struct Case {
    std::int64_t bytes;
    std::string want;
  };
  // The unit is chosen before rounding, so 1048575 bytes stay in KiB and print as 1024.0 instead
  // of moving up to 1.0 MiB.
  const Case cases[] = {
      {0, "0B"},
      {-5, "-5B"},
      {1023, "1023B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      // An exact half rounds up: 1280 bytes are 1.25 KiB exactly.
      {1280, "1.3 KiB"},
      {1178, "1.2 KiB"},  // 1.150390625: above the half
      {1075, "1.0 KiB"},  // 1.0498046875: below it
      {5000000, "4.8 MiB"},
      {1048575, "1024.0 KiB"},
      {1048576, "1.0 MiB"},
      {1073741824, "1.0 GiB"},
      {std::int64_t{1} << 50, "1.0 PiB"},
      {std::int64_t{1} << 60, "1.0 EiB"},
      {std::numeric_limits<std::int64_t>::max(), "8.0 EiB"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProgressBarRefreshDisplay::byteCount(c.bytes), c.want) << c.bytes;
  struct Fixed {
    double v;
    int decimals;
    std::string want;
  };
  // Rounding follows the decimal digits as written, not the binary value: 0.15 and 2.675 are
  // stored slightly below the half and still go up. Negative halves move away from zero, and a
  // result of zero loses its minus sign.
  const Fixed fixed[] = {
      {1.25, 1, "1.3"},
      {1.35, 1, "1.4"},
      {0.15, 1, "0.2"},
      {2.675, 2, "2.68"},
      {99.95, 1, "100.0"},
      {9.999, 2, "10.00"},
      {0, 1, "0.0"},
      {-0.04, 1, "0.0"},
      {-1.25, 1, "-1.3"},
      {45.67, 2, "45.67"},
      {1e20, 1, "100000000000000000000.0"},
      {std::nan(""), 1, "NaN"},
  };
  for (const auto& f : fixed) EXPECT_EQ(detail::formatFixed(f.v, f.decimals), f.want) << f.v;
}

std::int32_t width40() { return 40; }

TEST(ProgressBars, FramesByteForByte) {
  StringWriter w;
  ProgressBarRefreshDisplay d(width40, [] { return std::int64_t{0}; });
  d.update(w, {}, {{"u", download(0, 10)}}, false);
  EXPECT_EQ(w.text(), "");  // nothing changed: nothing at all
  d.update(w, {}, {{"http://x/a.jar", download(0, 10)}}, true);
  // An entry takes two lines, URL and status. The cursor then returns to the first of them, so the
  // next frame overwrites this one.
  EXPECT_EQ(w.take(), kClear + "http://x/a.jar\n" + kClear + "    0.0% [          ] 0B\n" + E +
                          "2A" + E + "10000D");
  EXPECT_EQ(d.liveCount(), 1);
  // The checksum file is drawn while under way, never once finished; the erased lines below
  // the new (empty) drawing are walked back over.
  d.update(w, {{"http://x/a.jar.sha1", download(40, 40)}}, {}, true);
  EXPECT_EQ(w.take(), kClear + E + "1B" + kClear + E + "1B" + E + "2A" + E + "10000D");
  EXPECT_EQ(d.liveCount(), 0);
  // Three live entries, then one finished and one under way.
  d.update(w, {}, {{"a", download(0, 1)}, {"b", download(0, 1)}, {"c", download(0, 1)}}, true);
  // Drops the six lines drawn for the three entries; the next check is about the following frame
  // alone.
  w.take();
  d.update(w, {{"http://x/done.pom", download(5, 5)}}, {{"b", download(1, 2)}}, true);
  // The previous frame had six lines. This one writes four and erases two, then goes up two over
  // the erased lines and two over the live entry. The finished entry therefore stays above the
  // cursor and is not drawn over again.
  EXPECT_EQ(w.take(), kClear + "http://x/done.pom\n" + kClear + "  100.0% [##########] 5B\n" +
                          kClear + "b\n" + kClear + "   50.0% [#####     ] 1B\n" + kClear + E +
                          "1B" + kClear + E + "1B" + E + "2A" + E + "2A" + E + "10000D");
  EXPECT_EQ(d.liveCount(), 1);
  std::size_t flushes = w.flushes();
  d.stop(w);
  // Stopping erases the two lines of the live entry and goes back to where they began, this time
  // with no move to the left.
  EXPECT_EQ(w.take(), kClear + E + "1B" + kClear + E + "1B" + E + "2A");
  EXPECT_EQ(w.flushes(), flushes + 1);
  EXPECT_EQ(d.liveCount(), 0);
  ProgressBarRefreshDisplay fresh(width40, [] { return std::int64_t{0}; });
  // A display that has drawn nothing writes nothing when stopped, but it still flushes.
  fresh.stop(w);
  EXPECT_EQ(w.take(), "");
  EXPECT_EQ(w.flushes(), flushes + 2);
  // URL lines are cut to the width, status lines are not.
  std::string url = "https://repo.example/" + std::string(40, 'x');
  fresh.update(w, {}, {{url, download(1, 4, 0, 0)}}, true);
  std::string text = w.take();
  // The URL has 61 characters; 39 of them and the ellipsis fill the width of 40.
  EXPECT_NE(text.find(url.substr(0, 39) + "\u2026\n"), std::string::npos) << text;
}

TEST(ProgressBars, StatusTexts) {
  const std::int64_t now = 10000;
  struct Case {
    const char* name;
    RefreshInfo info;
    bool isDone;
    std::string want;
  };
  // In the first case 1572864 bytes in 3000 ms are 524288 per second, or 512 KiB. Most other cases
  // start at now, so no time has passed and no rate is shown. Cells are rounded down, so 9.9 %
  // fills none. Above 100 % the percentage goes on growing while the bar stays at ten cells. A
  // finished transfer shows its bar even if it is still marked as waiting.
  const Case cases[] = {
      {"half way with a rate", download(1572864, 3145728, 7000), false,
       " 50.0% [#####     ] 1.5 MiB (512.0 KiB / s)"},
      {"known length, nothing yet", download(0, 100, now), false, "  0.0% [          ] 0B"},
      {"no length, nothing yet", download(0, std::nullopt, now), false, "  0.0% [          ] 0B"},
      {"no length, bytes received", download(2048, std::nullopt, now), false,
       "       [          ] 2.0 KiB"},
      {"finished without a length", download(2048, std::nullopt, now), true,
       "100.0% [##########] 2.0 KiB"},
      {"watched", download(30, 100, now, 0, true), false, " 30.0% [...       ] 30B"},
      {"just under a tenth", download(99, 1000, now), false, "  9.9% [          ] 99B"},
      // Fractions with no defined bar: the cells stay within the bar, percentages finite.
      {"more than announced", download(1500, 1000, now), false, "150.0% [##########] 1.5 KiB"},
      {"far more than announced", download(1000000, 1, now), false,
       "100000000.0% [##########] 976.6 KiB"},
      {"length 0, bytes received", download(10, 0, now), false, "100.0% [##########] 10B"},
      {"length 0, nothing received", download(0, 0, now), false, "  0.0% [          ] 0B"},
      {"negative count", download(-10, 100, now), false, "-10.0% [          ] -10B"},
      // Another process holds the file's lock: no bytes come, whatever was watched before.
      {"waiting for a lock", download(0, 21999, now, 0, true).withWaitingForLock(true), false,
       "waiting for a lock"},
      {"waiting, part of it seen", download(30, 100, now, 0, true).withWaitingForLock(true), false,
       "waiting for a lock"},
      {"got the lock and finished", download(100, 100, now).withWaitingForLock(true), true,
       "100.0% [##########] 100B"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProgressBarRefreshDisplay::display(c.info, c.isDone, now), c.want) << c.name;

  using D = ProgressBarRefreshDisplay;
  const std::int64_t t1 = 1709301909000, t2 = t1 + 60000;
  // The expected texts are built with the formatter under test, so they hold in any time zone; the
  // formatter's own output is checked for length alone.
  const std::string l = D::formatTimestamp(t1), r = D::formatTimestamp(t2);
  EXPECT_EQ(l.size(), 19u);
  struct Check {
    CheckUpdateInfo info;
    bool isDone;
    std::string want;
  };
  // The first time is that of the local copy, the second that of the remote one. Before the check
  // is done a remote time alone gives no text. In the row with 400 ms both times print alike, yet
  // it counts as an update.
  const Check checks[] = {
      {{t1, std::nullopt, false, true}, false, "Checking for updates since " + l},
      {{std::nullopt, t2, false, true}, false, ""},
      {{t1, t2, true, true}, true, "Updated since " + l + " (" + r + ")"},
      {{t1, t1 + 400, true, true}, true, "Updated since " + l + " (" + l + ")"},  // raw ms compared
      {{t1, t1, true, true}, true, "No new update since " + l},
      {{t2, t1, true, true},
       true,
       "Warning: local copy newer than remote one (" + r + " > " + l + ")"},
      {{t1, std::nullopt, true, true}, true, "No modified time in response"},
      {{std::nullopt, t2, true, true}, true, "Last update: " + r},
      {{std::nullopt, std::nullopt, true, true}, true, ""},
      {{t1, t2, false, true},
       true,
       "Updated since " + l + " (" + r + ")"},  // the record's isDone is not read
  };
  for (const auto& c : checks) EXPECT_EQ(D::display(c.info, c.isDone, now), c.want) << c.want;
}

TEST(FileTypeSummary, LineBarAndTail) {
  std::int64_t now = 1000;
  StringWriter w;
  FileTypeRefreshDisplay d([] { return std::int32_t{200}; }, [&now] { return now; });
  // Returns the first redrawn line without its erase sequence, or an empty string if none was
  // drawn. It empties the writer, so it can be asked once per update.
  auto line = [&w]() {
    std::string t = w.take();
    std::size_t a = t.find(kClear);
    if (a == std::string::npos) return std::string();
    std::size_t b = t.find('\n', a);
    return t.substr(a + kClear.size(), b - a - kClear.size());
  };
  // Only checksum files and listings: nothing drawn, before or at the end.
  d.update(
      w,
      {{"h/a.jar.sha1", download(1, 1)}, {"h/dir/", download(1, 1)}, {"h/b.md5", download(1, 1)}},
      {}, true);
  // Excluded files add nothing to the count, and just the move to the first column is written.
  EXPECT_EQ(w.take(), E + "10000D");
  d.sizeHint(40);
  Entries done;
  for (int i = 0; i < 10; ++i) done.push_back({"h/l" + std::to_string(i) + ".jar", download(1, 1)});
  done.push_back({"h/x.pom", download(1, 1)});
  done.push_back({"h/y.asc", download(1, 1)});
  // Twelve finished files against a hint of 40 are 30 %, hence three cells. The busy download has
  // 2048 bytes after 1000 ms, which gives the rate; the check for updates adds none.
  d.update(w, done,
           {{"h/busy.jar", download(2048, 4096, now - 1000)}, {"h/meta", CheckUpdateInfo{}}}, true);
  EXPECT_EQ(line(),
            " [###       ]   Downloaded 10 JAR files, 1 ASC files, 1 POM files / 40 (2.0 KiB / s)");
  // The same finished URL again is not counted twice; a hint below the count drops " / n".
  // The entry still under way keeps its rate until it is reported finished.
  d.sizeHint(11);
  d.update(w, {{"h/l0.jar", download(1, 1)}}, {}, true);
  EXPECT_EQ(line(),
            " [##########]   Downloaded 10 JAR files, 1 ASC files, 1 POM files (2.0 KiB / s)");
  d.sizeHint(0);  // a zero hint divides nothing: the bar is full
  // Finishing busy.jar raises the JAR count to 11 and takes its rate out of the sum, which leaves
  // 0B.
  d.update(w, {{"h/z.module", download(1, 1)}, {"h/busy.jar", download(4096, 4096)}}, {}, true);
  EXPECT_EQ(
      line(),
      " [##########]   Downloaded 11 JAR files, 1 ASC files, 1 module files, 1 POM files (0B / s)");
  // One millisecond short of a second and a half, so the duration rounds down to 1 s.
  now += 1499;
  d.stop(w);
  std::string stopped = w.text();
  EXPECT_NE(
      stopped.find("Downloaded 11 JAR files, 1 ASC files, 1 module files, 1 POM files in 1 s\n"),
      std::string::npos)
      << stopped;
  // These four characters are one cursor move down, the last thing that stop writes here.
  EXPECT_EQ(stopped.substr(stopped.size() - 4), E + "1B");
  w.take();

  // Without a hint the mark walks one cell per four files, there and back.
  struct Mark {
    int files;
    int cell;
  };
  // Take the count divided by four as the step. Steps 0 to 9 go right and 10 to 18 come back, so
  // 40 files give step 10 and cell 8. Step 19 begins again at cell 0, which is why 72 to 79 files
  // all stay there and 80 gives cell 1.
  for (const Mark& m : {Mark{1, 0}, Mark{3, 0}, Mark{4, 1}, Mark{36, 9}, Mark{39, 9}, Mark{40, 8},
                        Mark{43, 8}, Mark{72, 0}, Mark{79, 0}, Mark{80, 1}}) {
    // A new display for each row, because finished files add up within one display.
    FileTypeRefreshDisplay f([] { return std::int32_t{200}; }, [] { return std::int64_t{5}; });
    Entries files;
    for (int i = 0; i < m.files; ++i)
      files.push_back({"h/f" + std::to_string(i) + ".jar", download(1, 1)});
    f.update(w, files, {}, true);
    std::string l = line();
    std::string bar(10, ' ');
    bar[static_cast<std::size_t>(m.cell)] = '#';
    // Fourteen characters cover the leading space, the brackets, the ten cells and the space after
    // them.
    EXPECT_EQ(l.substr(0, 14), " [" + bar + "] ") << m.files << ": " << l;
  }
  // 1,500 ms round to 2 s; the final bar is full whatever the count.
  std::int64_t t = 0;
  FileTypeRefreshDisplay g([] { return std::int32_t{200}; }, [&t] { return t; });
  g.sizeHint(100);
  g.update(w, {{"h/a.jar", download(1, 1)}}, {}, true);
  w.take();
  t = 1500;
  g.stop(w);
  EXPECT_NE(w.text().find(" [##########]   Downloaded 1 JAR files in 2 s\n"), std::string::npos)
      << w.text();
  // The extension is what follows the last dot of the whole URL, even if that dot belongs to a
  // directory.
  EXPECT_EQ(FileTypeRefreshDisplay::extension("https://host.example/dir.v2/file"), "v2/file");
  EXPECT_EQ(FileTypeRefreshDisplay::extension("nodot"), "unknown");
  // Unlike the .sha1 and .md5 files above, a .sha512 file counts as an ordinary file.
  EXPECT_FALSE(FileTypeRefreshDisplay::excluded("h/a.sha512"));
}

// Transfers that wait for another process's lock on their file are listed apart, not as
// downloads at 0 %.
TEST(FallbackLines, WaitsForALockAreNoDownloads) {
  std::int64_t now = 100000;
  StringWriter w;
  FallbackRefreshDisplay d(false, [&now] { return now; });
  d.newEntry(w, "https://h/a.jar", download(0, std::nullopt));
  d.newEntry(w, "https://h/b.jar", download(0, std::nullopt));
  w.take();
  // The byte count and length of a waiting transfer are set here but must not show up in its line.
  Entries waiting{{"https://h/a.jar", download(0, 21999, 0, 0, true).withWaitingForLock(true)}};
  Entries both{{"https://h/b.jar", download(50, 100)}, waiting[0]};
  now += 6000;
  // This update is the first to report both entries, so they are noted but not listed, although
  // 6000 ms have passed.
  d.update(w, {}, both, true);
  EXPECT_EQ(w.take(), "");
  now += 1;
  d.update(w, {}, waiting, true);
  EXPECT_EQ(w.take(), "Waiting for a lock:\nhttps://h/a.jar\n\n");
  now += 5001;
  d.update(w, {}, both, true);
  // Downloads and waiting transfers get a heading and a closing blank line each, with the
  // downloads first.
  EXPECT_EQ(w.take(),
            "Still downloading:\nhttps://h/b.jar (50.00 %, 50 / 100)\n\nWaiting for a "
            "lock:\nhttps://h/a.jar\n\n");
}

TEST(FallbackLines, StartEndAndStillDownloading) {
  std::int64_t now = 100000;
  StringWriter w;
  FallbackRefreshDisplay d(false, [&now] { return now; });
  d.update(w, {}, {{"u", download(0, 1)}}, true);  // nothing started since construction
  EXPECT_EQ(w.take(), "");
  d.newEntry(w, "https://h/a.jar", download(0, std::nullopt));
  d.newEntry(w, "https://h/m.xml", CheckUpdateInfo{});
  EXPECT_EQ(w.take(), "Downloading https://h/a.jar\nChecking https://h/m.xml\n");
  // The last entry was never announced by newEntry; being reported by an earlier update is enough
  // for it to be listed.
  Entries running{{"https://h/a.jar", download(1234, 2702)},
                  {"https://h/m.xml", CheckUpdateInfo{}},
                  {"https://h/new.jar", download(0, std::nullopt)}};
  now += 6000;
  d.update(w, {}, running, true);  // the first update that reports them lists nothing
  EXPECT_EQ(w.take(), "");
  now += 1;
  d.update(w, {}, running, true);
  // With neither a length nor any bytes there is nothing to describe, so a bare space follows the
  // last URL. 1234 of 2702 is 45.67 %.
  EXPECT_EQ(w.take(),
            "Still downloading:\nhttps://h/a.jar (45.67 %, 1234 / 2702)\nhttps://h/m.xml Checking "
            "for updates\nhttps://h/new.jar \n\n");
  now += 5000;
  d.update(w, {}, running, false);  // exactly 5000 ms later: not yet
  EXPECT_EQ(w.take(), "");
  now += 1;
  // The interval must be longer than 5000 ms. The list is written even though the flag says that
  // nothing changed.
  d.update(w, {}, running, false);
  EXPECT_NE(w.take(), "");
  // An update without entries writes nothing, so the text checked below comes from the four
  // removals.
  d.update(w, {}, {}, false);
  // The watching flag adds the prefix and the success flag picks the wording.
  d.removeEntry(w, "https://h/a.jar", withSuccess(download(1, 1, 0, 0, true), false));
  d.removeEntry(w, "https://h/b.jar", download(1, 1));
  d.removeEntry(w, "https://h/m.xml", CheckUpdateInfo{1, 1, true, false});
  d.removeEntry(w, "https://h/n.xml", CheckUpdateInfo{1, 1, true, true});
  EXPECT_EQ(w.take(),
            "(watching) Failed to download https://h/a.jar\nDownloaded https://h/b.jar\nFailed to "
            "check https://h/m.xml\nChecked https://h/n.xml\n");
  // Fractions without a number print as numbers too.
  EXPECT_EQ(FallbackRefreshDisplay::describe(download(10, 0)), "(100.00 %, 10 / 0)");
  EXPECT_EQ(FallbackRefreshDisplay::describe(download(0, 0)), "(0.00 %, 0 / 0)");
  EXPECT_EQ(FallbackRefreshDisplay::describe(download(7, std::nullopt)), "(7)");
  d.stop(w);
  now += 100000;
  d.update(w, {}, running, true);
  EXPECT_EQ(w.take(), "");  // stop forgets the last line and the URLs seen
  // With true as first argument neither the start nor the end of a transfer is written.
  FallbackRefreshDisplay quiet(true, [&now] { return now; });
  quiet.newEntry(w, "x", download(0, 1));
  quiet.removeEntry(w, "x", download(0, 1));
  EXPECT_EQ(w.take(), "");
}

}  // namespace
}  // namespace quarry::cache::loggers
