// The displays in a real terminal: tmux runs the test program, which drives a logger through a
// scripted set of downloads, and the screen is read back with capture-pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "resolver/progress/ProgressBarRefreshDisplay.h"
#include "support/TempDir.h"
#include "support/TmuxPane.h"

namespace quarry::cache::loggers {
namespace {

namespace fs = std::filesystem;

const std::string kRepo = "https://repo.example/maven2/org/acme/";
const std::string kCore = kRepo + "core/1.0/core-1.0.jar";
const std::string kPom = kRepo + "core/1.0/core-1.0.pom";
const std::string kSha1 = kRepo + "core/1.0/core-1.0.jar.sha1";
const std::string kUtil = kRepo + "util/2.0/util-2.0.jar";
const std::string kMissing = kRepo + "missing/1.0/missing-1.0.jar";
const std::string kGzip = kRepo + "compressed/1.0/compressed-1.0.module";
const std::string kEmpty = kRepo + "empty/1.0/empty-1.0.jar";
const std::string kMetadata = kRepo + "core/maven-metadata.xml";
const std::string kLong = kRepo +
                          "a-group-with-a-very-long-name/and-an-artifact-whose-name-goes-on-and-on/"
                          "1.0/and-an-artifact-whose-name-goes-on-and-on-1.0.jar";
const std::string kWide = kRepo +
                          "\xC3\xBCnic\xC3\xB8"
                          "de/\xF0\x9F\x93\xA6/1.0/pkg-1.0.jar";
const std::string kTimestamp = ProgressBarRefreshDisplay::formatTimestamp(1700000000000);

// The driver in a tmux pane, with a folder of its own through which the test and the driver
// hand each other checkpoints.
class Screen {
 public:
  Screen(const std::string& display, int width, int height, const std::string& envPrefix = "")
      : pane_("env -u CI -u INSIDE_EMACS -u QUARRY_NO_TERM -u QUARRY_PROGRESS " + envPrefix + " " +
                  ZARN_PROGRESS_DRIVER + " --display " + display + " --sync " + sync_,
              width, height) {}
  ~Screen() { std::ofstream(sync_ + "/quit") << "\n"; }

  std::string tmux(std::vector<std::string> args) { return pane_.tmux(std::move(args)); }
  std::vector<std::string> capture(bool join = false) { return pane_.capture(join); }
  bool waitFile(const std::string& name) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!fs::exists(sync_ + "/" + name)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  void go(int checkpoint) {
    std::ofstream(sync_ + "/continue-" + std::to_string(checkpoint)) << "\n";
  }
  // Reads the screen until it satisfies ok (the refresh draws every 20 ms, so a frozen state
  // shows up soon), or gives up after a long while with the last screen.
  std::vector<std::string> until(const std::function<bool(const std::vector<std::string>&)>& ok,
                                 bool join = false) {
    return pane_.until(ok, join);
  }

 private:
  zarn::testing::TempDir syncDir_;
  const std::string sync_ = syncDir_.path();
  zarn::testing::TmuxPane pane_;
};

std::string dump(const std::vector<std::string>& screen) {
  return zarn::testing::TmuxPane::dump(screen);
}

std::size_t find(const std::vector<std::string>& screen, const std::string& line,
                 std::size_t from = 0) {
  for (std::size_t i = from; i < screen.size(); ++i)
    if (screen[i] == line) return i;
  return std::string::npos;
}

std::string cut(const std::string& url, std::size_t width) {
  return RefreshDisplay::truncated(url, static_cast<std::int32_t>(width), false);
}

const std::string kRate = "( \\([0-9.]+ ?[KMGTPE]?i?B / s\\))?";

// A URL line and the status line under it, the status given as a pattern.
struct Block {
  std::string url;
  std::string status;
};

bool hasBlocks(const std::vector<std::string>& screen, const std::vector<Block>& blocks,
               std::size_t width) {
  std::size_t at = 0;
  for (const auto& b : blocks) {
    at = find(screen, cut(b.url, width), at);
    if (at == std::string::npos || at + 1 >= screen.size()) return false;
    if (!std::regex_match(screen[at + 1], std::regex(b.status))) return false;
    at += 2;
  }
  return true;
}

const std::vector<Block> kLive = {
    // Under way, by fraction: more than announced first, unknown lengths last.
    {kGzip, "  150\\.0% \\[##########\\] 1\\.5 KiB" + kRate},
    {kCore, "   50\\.0% \\[#####     \\] 1\\.5 MiB" + kRate},
    {kLong, "   25\\.0% \\[\\.\\.        \\] 1\\.0 KiB" + kRate},
    {kWide, "   25\\.0% \\[##        \\] 25B" + kRate},
    {kUtil, "         \\[          \\] 512\\.0 KiB" + kRate},
    {kMetadata, "  Checking for updates since " + kTimestamp},
};

const std::vector<Block> kDone = {
    {kCore, "  100\\.0% \\[##########\\] 3\\.0 MiB" + kRate},
    {kPom, "  100\\.0% \\[##########\\] 2\\.0 KiB" + kRate},
    {kUtil, "  100\\.0% \\[##########\\] 683\\.6 KiB" + kRate},
    {kGzip, "  150\\.0% \\[##########\\] 1\\.5 KiB" + kRate},
    {kLong, "  100\\.0% \\[\\.\\.\\.\\.\\.\\.\\.\\.\\.\\.\\] 4\\.0 KiB" + kRate},
    {kWide, "  100\\.0% \\[##########\\] 100B" + kRate},
    {kEmpty, "  100\\.0% \\[##########\\] 10B" + kRate},
    {kMetadata, "  No new update since " + kTimestamp},
};

// The final screen of the bars: the message, each finished entry once (in the order the
// refresh met them), "DRIVER DONE", and nothing else: no live line left, no broken line. After
// a resize the terminal may have scrolled the message away (it rewraps the wider lines).
void checkFinalBars(const std::vector<std::string>& screen, std::size_t width,
                    bool resized = false) {
  ASSERT_FALSE(screen.empty());
  if (!resized || screen.front().rfind("Using", 0) == 0) {
    EXPECT_EQ(screen.front(), "Using org.acme:core:1.0") << dump(screen);
  }
  EXPECT_EQ(screen.back(), "DRIVER DONE") << dump(screen);
  std::vector<bool> accounted(screen.size(), false);
  accounted.front() = screen.front() == "Using org.acme:core:1.0";
  accounted.back() = true;
  for (const auto& b : kDone) {
    std::size_t at = find(screen, cut(b.url, width));
    ASSERT_NE(at, std::string::npos) << b.url << "\n" << dump(screen);
    EXPECT_EQ(find(screen, cut(b.url, width), at + 1), std::string::npos) << b.url << "\n"
                                                                          << dump(screen);
    ASSERT_LT(at + 1, screen.size());
    EXPECT_TRUE(std::regex_match(screen[at + 1], std::regex(b.status))) << screen[at + 1] << "\n"
                                                                        << dump(screen);
    accounted[at] = accounted[at + 1] = true;
  }
  for (std::size_t i = 0; i < screen.size(); ++i) {
    if (!accounted[i]) {
      EXPECT_EQ(screen[i], "") << "line " << i << "\n" << dump(screen);
    }
  }
  for (const auto& l : screen) {
    EXPECT_EQ(l.find(kSha1), std::string::npos);
    EXPECT_EQ(l.find("missing-1.0"), std::string::npos);
  }
}

TEST(ScreenBars, LiveAreaAndFinalScreen) {
  const int width = 100;
  Screen s("bars", width, 45);
  ASSERT_TRUE(s.waitFile("checkpoint-1"));
  auto live = s.until([&](const auto& sc) { return hasBlocks(sc, kLive, width); });
  ASSERT_TRUE(hasBlocks(live, kLive, width)) << dump(live);
  EXPECT_EQ(live.front(), "Using org.acme:core:1.0");
  EXPECT_EQ(cut(kLong, width).size(), kLong.substr(0, width - 1).size() + 3);  // "…" is 3 bytes
  s.go(1);
  ASSERT_TRUE(s.waitFile("checkpoint-2"));
  s.go(2);
  ASSERT_TRUE(s.waitFile("exit"));
  auto final = s.until([](const auto& sc) { return !sc.empty() && sc.back() == "DRIVER DONE"; });
  checkFinalBars(final, width);
}

TEST(ScreenBars, RedrawnAtTheNewWidthAfterAResize) {
  Screen s("bars", 100, 45);
  ASSERT_TRUE(s.waitFile("checkpoint-1"));
  auto before = s.until([&](const auto& sc) { return hasBlocks(sc, kLive, 100); });
  ASSERT_TRUE(hasBlocks(before, kLive, 100)) << dump(before);
  s.tmux({"resize-window", "-t", "main", "-x", "60", "-y", "45"});
  s.go(1);  // the next progress step redraws the live area
  ASSERT_TRUE(s.waitFile("checkpoint-2"));
  std::vector<Block> narrow = kLive;
  narrow[1].status = "   66\\.7% \\[######    \\] 2\\.0 MiB" + kRate;
  auto after = s.until([&](const auto& sc) { return hasBlocks(sc, narrow, 60); });
  ASSERT_TRUE(hasBlocks(after, narrow, 60)) << dump(after);
  EXPECT_NE(find(after, kLong.substr(0, 59) + "\u2026"), std::string::npos);
  s.go(2);
  ASSERT_TRUE(s.waitFile("exit"));
  auto final = s.until([](const auto& sc) { return !sc.empty() && sc.back() == "DRIVER DONE"; });
  checkFinalBars(final, 60, true);
}

TEST(ScreenOtherDisplays, FileTypeSummary) {
  Screen s("filetype", 100, 30);
  ASSERT_TRUE(s.waitFile("checkpoint-1"));
  s.go(1);
  ASSERT_TRUE(s.waitFile("checkpoint-2"));
  s.go(2);
  ASSERT_TRUE(s.waitFile("exit"));
  auto final = s.until([](const auto& sc) { return !sc.empty() && sc.back() == "DRIVER DONE"; });
  ASSERT_EQ(final.size(), 3u) << dump(final);
  EXPECT_EQ(final[0], "Using org.acme:core:1.0");
  EXPECT_TRUE(
      std::regex_match(final[1], std::regex(" \\[##########\\]   Downloaded 5 JAR files, 1 "
                                            "module files, 1 POM files, 1 XML files in [0-9]+ s")))
      << dump(final);
}

// The plain lines: each start before its end, nothing redrawn, nothing lost.
void checkPlain(const std::vector<std::string>& screen) {
  auto order = [&](const std::string& first, const std::string& second) {
    std::size_t a = find(screen, first);
    std::size_t b = find(screen, second);
    EXPECT_NE(a, std::string::npos) << first << "\n" << dump(screen);
    EXPECT_NE(b, std::string::npos) << second << "\n" << dump(screen);
    EXPECT_LT(a, b) << first;
  };
  for (const auto& u : {kCore, kPom, kSha1, kUtil, kGzip, kWide, kEmpty})
    order("Downloading " + u, "Downloaded " + u);
  order("Downloading " + kLong, "(watching) Downloaded " + kLong);
  order("Downloading " + kMissing, "Failed to download " + kMissing);
  order("Checking " + kMetadata, "Checked " + kMetadata);
  EXPECT_EQ(screen.back(), "DRIVER DONE");
  // 10 starts, 10 ends, the message, the last line; no line of any other kind.
  std::size_t known = 0;
  for (const auto& l : screen)
    if (l.rfind("Downloading ", 0) == 0 || l.rfind("Downloaded ", 0) == 0 ||
        l.rfind("Checking ", 0) == 0 || l.rfind("Checked ", 0) == 0 ||
        l.rfind("Failed to download ", 0) == 0 || l.rfind("(watching) Downloaded ", 0) == 0 ||
        l == "Using org.acme:core:1.0" || l == "DRIVER DONE")
      ++known;
  EXPECT_EQ(known, screen.size()) << dump(screen);
  EXPECT_EQ(screen.size(), 22u) << dump(screen);
}

TEST(ScreenOtherDisplays, PlainFallback) {
  Screen s("fallback", 100, 40);
  ASSERT_TRUE(s.waitFile("checkpoint-1"));
  s.go(1);
  ASSERT_TRUE(s.waitFile("checkpoint-2"));
  s.go(2);
  ASSERT_TRUE(s.waitFile("exit"));
  checkPlain(
      s.until([](const auto& sc) { return !sc.empty() && sc.back() == "DRIVER DONE"; }, true));
}

TEST(ScreenOtherDisplays, TheDefaultFollowsTheTerminalAndEnvironment) {
  {
    // A terminal and nothing that forbids ANSI output: progress bars.
    Screen s("default", 100, 45);
    ASSERT_TRUE(s.waitFile("checkpoint-1"));
    auto live = s.until([&](const auto& sc) { return hasBlocks(sc, kLive, 100); });
    EXPECT_TRUE(hasBlocks(live, kLive, 100)) << dump(live);
    s.go(1);
    s.go(2);
  }
  {
    // CI set: plain lines, even in a terminal. The logger built without options shows no
    // picked versions, so there is no message line.
    Screen s("default", 100, 40, "CI=1");
    ASSERT_TRUE(s.waitFile("checkpoint-1"));
    s.go(1);
    s.go(2);
    ASSERT_TRUE(s.waitFile("exit"));
    auto screen =
        s.until([](const auto& sc) { return !sc.empty() && sc.back() == "DRIVER DONE"; }, true);
    EXPECT_EQ(find(screen, "Downloaded " + kCore) != std::string::npos, true) << dump(screen);
    for (const auto& l : screen) EXPECT_EQ(l.find("[#"), std::string::npos) << dump(screen);
  }
}

}  // namespace
}  // namespace quarry::cache::loggers
