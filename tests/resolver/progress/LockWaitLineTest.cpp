// The line of a wait for a lock while a progress display runs: it goes through the display,
// on a line of its own, and the entries are drawn again below it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resolver/cache/LockWait.h"
#include "resolver/progress/FallbackRefreshDisplay.h"
#include "resolver/progress/ProgressBarRefreshDisplay.h"
#include "resolver/progress/RefreshLogger.h"

namespace quarry::cache::loggers {
namespace {

// The bars, refreshed only when the test ticks.
struct TickedBars final : RefreshDisplay {
  ProgressBarRefreshDisplay bars{[] { return 200; }, [] { return std::int64_t{1700000000000}; }};
  void newEntry(Writer& o, const std::string& u, const RefreshInfo& i) override {
    bars.newEntry(o, u, i);
  }
  std::chrono::milliseconds refreshInterval() const override { return std::chrono::hours(24); }
  void removeEntry(Writer& o, const std::string& u, const RefreshInfo& i) override {
    bars.removeEntry(o, u, i);
  }
  bool drawsOver() const override { return bars.drawsOver(); }
  void sizeHint(std::int32_t n) override { bars.sizeHint(n); }
  void stop(Writer& o) override { bars.stop(o); }
  void update(Writer& o, const Entries& d, const Entries& e, bool c) override {
    bars.update(o, d, e, c);
  }
};

// What a terminal shows after the text: printable characters, line feeds, and the controls the
// displays use (erase the line, cursor up, down and to the left).
std::vector<std::string> screenOf(const std::string& text) {
  std::vector<std::string> rows(1);
  std::size_t row = 0, col = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      int n = 0;
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
        n = n * 10 + (text[j++] - '0');
      char op = text[j];
      if (op == 'K') rows[row].clear();
      if (op == 'A') row -= std::min<std::size_t>(row, n);
      if (op == 'B') row += n;
      if (op == 'D') col -= std::min<std::size_t>(col, n);
      i = j;
    } else if (c == '\n') {
      ++row;
      col = 0;
    } else {
      if (rows[row].size() <= col) rows[row].resize(col + 1, ' ');
      rows[row][col++] = c;
    }
    if (rows.size() <= row) rows.resize(row + 1);
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

const std::string kUrl =
    "https://repo.example/maven2/org/acme/a-library-with-a-name-that-goes-on/1.0/"
    "a-library-with-a-name-that-goes-on-and-on-well-past-the-wait-line-1.0.jar";

TEST(LockWaitLine, ABarDisplayPrintsItOnALineOfItsOwnAboveTheEntries) {
  auto out = std::make_shared<StringWriter>();
  auto logger = std::make_shared<RefreshLogger>(out, std::make_shared<TickedBars>());
  logger->init(std::nullopt);
  logger->downloadingArtifact(kUrl, util::Artifact());
  logger->tick();
  const std::string lock = "/cache/https/repo.example/bars.jar.lock";
  ::testing::internal::CaptureStderr();
  noteLockWait(lock);
  std::string err = ::testing::internal::GetCapturedStderr();
  logger->tick();
  auto screen = screenOf(out->text());
  logger->downloadedArtifact(kUrl, true);
  logger->stop();
  EXPECT_EQ(err, "");
  ASSERT_EQ(screen.size(), 3u) << out->text();
  EXPECT_EQ(screen[0], "Waiting for the lock " + lock + ", which another process holds");
  EXPECT_EQ(screen[1], kUrl);
  EXPECT_EQ(screen[2].rfind("  ", 0), 0u) << screen[2];
}

TEST(LockWaitLine, APlainDisplayPrintsItAtOnceAndNoneWhileStoppedGoesThere) {
  auto out = std::make_shared<StringWriter>();
  auto logger = std::make_shared<RefreshLogger>(
      out, std::make_shared<FallbackRefreshDisplay>(false, [] { return std::int64_t{0}; }));
  logger->init(std::nullopt);
  logger->downloadingArtifact(kUrl, util::Artifact());
  const std::string lock = "/cache/https/repo.example/plain.jar.lock";
  noteLockWait(lock);
  logger->downloadedArtifact(kUrl, false);
  logger->stop();
  EXPECT_EQ(out->text(), "Downloading " + kUrl + "\nWaiting for the lock " + lock +
                             ", which another process holds\nFailed to download " + kUrl + "\n");
  // Once the display stops, the lines go to standard error again.
  const std::string later = "/cache/https/repo.example/later.jar.lock";
  ::testing::internal::CaptureStderr();
  noteLockWait(later);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Waiting for the lock " + later + ", which another process holds\n");
}

}  // namespace
}  // namespace quarry::cache::loggers
