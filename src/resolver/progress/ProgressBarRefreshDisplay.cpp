/*
 * Draws every entry as a URL line and a status line, finished ones first and those under way below
 * them. An update starts with the cursor at the top of the live area, writes over it, blanks the
 * rows left over and moves back up to the first live block. liveCount_ carries the height of that
 * area from one update to the next and to stop, so it must match what was last drawn. The helpers
 * above turn a record into its status text and do no output themselves.
 */
#include "resolver/progress/ProgressBarRefreshDisplay.h"

#include <time.h>

#include <algorithm>
#include <cmath>

#include "resolver/progress/Terminal.h"

namespace quarry::cache::loggers {

namespace {

// The bar's cells: the fraction's tenths, kept within the bar whatever the fraction is (above
// 1 when more bytes arrive than announced, as with compressed bodies).
int cellsOf(double p) {
  // Written as a negation so that a NaN also ends here, before the cast to int.
  if (!(p > 0)) return 0;
  if (p >= 1) return 10;
  // Truncates, so 0.57 fills five cells and the bar is full only from 1 on.
  return std::clamp(static_cast<int>(p * 10), 0, 10);
}

std::string downloadStatus(const DownloadInfo& d, bool isDone, std::int64_t now) {
  // No bytes come while another process holds the file: no bar at 0 % and no rate.
  if (d.waitingForLock && !isDone) return "waiting for a lock";
  std::optional<double> p = d.fraction();
  // With no known length, a finished transfer shows 100 % and one without any bytes yet shows 0 %;
  // otherwise the fraction stays unknown.
  if (!p && isDone) p = 1.0;
  if (!p && d.downloaded == 0) p = 0.0;
  std::string out;
  if (!p) {
    // Seven blanks take the place of the percentage, so the bar stays in the same column.
    out = "       [          ] ";
  } else {
    double v = detail::finiteFraction(*p);
    int cells = cellsOf(v);
    // A fraction of 0.25 gives " 25.0% [##        ] "; a watched transfer has dots for marks.
    out = detail::padLeft(detail::formatFixed(v * 100, 1), 5) + "% [" +
          std::string(static_cast<std::size_t>(cells), d.watching ? '.' : '#') +
          std::string(static_cast<std::size_t>(10 - cells), ' ') + "] ";
  }
  out += ProgressBarRefreshDisplay::byteCount(d.downloaded);
  if (auto r = d.rate(now)) {
    out += " (" + ProgressBarRefreshDisplay::byteCount(detail::toInt64(*r)) + " / s)";
  }
  return out;
}

std::string checkStatus(const CheckUpdateInfo& c, bool isDone) {
  using D = ProgressBarRefreshDisplay;
  const auto& local = c.currentTimeOpt;
  const auto& remote = c.remoteTimeOpt;
  if (!isDone) return local ? "Checking for updates since " + D::formatTimestamp(*local) : "";
  if (local && remote) {
    if (*remote > *local)
      return "Updated since " + D::formatTimestamp(*local) + " (" + D::formatTimestamp(*remote) +
             ")";
    if (*remote == *local) return "No new update since " + D::formatTimestamp(*local);
    return "Warning: local copy newer than remote one (" + D::formatTimestamp(*local) + " > " +
           D::formatTimestamp(*remote) + ")";
  }
  // From here on at least one of the two times is absent.
  if (local) return "No modified time in response";
  if (remote) return "Last update: " + D::formatTimestamp(*remote);
  return "";
}

}  // namespace

ProgressBarRefreshDisplay::ProgressBarRefreshDisplay()
    : ProgressBarRefreshDisplay([] { return internal::ConsoleDim::width(); },
                                detail::currentTimeMillis) {}

ProgressBarRefreshDisplay::ProgressBarRefreshDisplay(Width width, detail::Clock clock)
    : width_(std::move(width)), clock_(std::move(clock)) {}

std::string ProgressBarRefreshDisplay::byteCount(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + "B";
  // The largest power of 1024 not above the count, in integers: the logarithm ratio can land a
  // hair below a whole number for exact powers.
  int exp = 0;
  // For 1048576, bytes / 1024 is 1024, which passes p = 1 and p = 1024, so exp is 2 and the text
  // "1.0 MiB". Counts below 1024 have returned already, so exp is at least 1 and the unit index is
  // valid; the cap of 6 keeps p within 64 bits.
  for (std::int64_t p = 1; exp < 6 && bytes / 1024 >= p; p *= 1024) ++exp;
  double value = static_cast<double>(bytes) / std::pow(1024.0, exp);
  return detail::formatFixed(value, 1) + " " + "KMGTPE"[exp - 1] + "iB";
}

// For -1500 ms the quotient is -1 and the remainder negative, which gives second -2.
std::string ProgressBarRefreshDisplay::formatTimestamp(std::int64_t ms) {
  // Floor division, so instants before 1970 show the second they fall in.
  std::int64_t secs = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

std::string ProgressBarRefreshDisplay::display(const RefreshInfo& info, bool isDone,
                                               std::int64_t now) {
  if (auto* d = std::get_if<DownloadInfo>(&info)) return downloadStatus(*d, isDone, now);
  return checkStatus(std::get<CheckUpdateInfo>(info), isDone);
}

void ProgressBarRefreshDisplay::update(Writer& out, const Entries& done, const Entries& downloads,
                                       bool changed) {
  // Between changes nothing is redrawn, so the rates shown stand still too.
  if (!changed) return;
  std::int32_t width = width_();
  std::int64_t now = clock_();
  internal::Terminal::Ansi ansi(out);
  std::int32_t shown = 0;
  auto block = [&](const Entry& e, bool isDone) {
    // The cut keeps the URL on one row, as the cursor moves below count two rows per entry.
    truncatedPrintln(out, e.first, width);
    ansi.clearLine(2);
    out.write("  " + display(e.second, isDone, now) + "\n");
  };
  // Skipped entries take up no rows, so they must stay out of shown.
  for (const auto& e : done)
    if (!detail::checksumOrListing(e.first)) {
      block(e, true);
      ++shown;
    }
  for (const auto& e : downloads) block(e, false);
  std::int32_t live = static_cast<std::int32_t>(downloads.size());
  std::int32_t total = shown + live;
  // The new blocks may cover less than the old live area. With 5 live before, 1 printed as
  // finished and 2 live now, 2 blocks remain: 4 rows are blanked and the cursor climbs back over
  // them.
  if (total < liveCount_) {
    for (std::int32_t i = 0; i < 2 * (liveCount_ - total); ++i) {
      ansi.clearLine(2);
      ansi.down(1);
    }
    for (std::int32_t i = 0; i < liveCount_ - total; ++i) ansi.up(2);
  }
  // Climbs over the live blocks only; the finished ones stay above and are not drawn again.
  for (std::int32_t i = 0; i < live; ++i) ansi.up(2);
  ansi.left(10000);
  out.flush();
  liveCount_ = live;
}

void ProgressBarRefreshDisplay::stop(Writer& out) {
  internal::Terminal::Ansi ansi(out);
  // Blanks the live area and returns to its top, so that later output starts there.
  for (std::int32_t i = 0; i < 2 * liveCount_; ++i) {
    ansi.clearLine(2);
    ansi.down(1);
  }
  for (std::int32_t i = 0; i < liveCount_; ++i) ansi.up(2);
  out.flush();
  liveCount_ = 0;
}

}  // namespace quarry::cache::loggers
