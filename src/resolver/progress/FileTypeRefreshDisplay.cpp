/*
 * Keeps a single status line current: finished files tallied by type, a bar, and a transfer rate
 * or the elapsed time. An update merges the entries it gets into done_ and ongoing_, then redraws
 * from those maps, so a finished entry has to be handed over only once. Each redraw leaves the
 * cursor on the status line for the next one to overwrite, and stop draws the last line, steps
 * below it and empties the state.
 */
#include "resolver/progress/FileTypeRefreshDisplay.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/base/Utf.h"
#include "resolver/progress/Terminal.h"

namespace quarry::cache::loggers {

FileTypeRefreshDisplay::FileTypeRefreshDisplay()
    : FileTypeRefreshDisplay([] { return internal::ConsoleDim::width(); },
                             detail::currentTimeMillis) {}

FileTypeRefreshDisplay::FileTypeRefreshDisplay(Width width, detail::Clock clock)
    : width_(std::move(width)), clock_(std::move(clock)) {}

bool FileTypeRefreshDisplay::excluded(const std::string& url) {
  return detail::checksumOrListing(url);
}

std::string FileTypeRefreshDisplay::extension(const std::string& url) {
  std::size_t dot = url.rfind('.');
  return dot == std::string::npos ? "unknown" : url.substr(dot + 1);
}

void FileTypeRefreshDisplay::update(Writer& out, const Entries& done, const Entries& downloads,
                                    bool changed) {
  if (!changed) return;
  // Keyed by URL, so a file that finishes twice is counted once.
  for (const auto& [url, info] : done) done_.insert_or_assign(url, info);
  // Without this, a finished transfer would go on adding to the summed rate.
  for (auto it = ongoing_.begin(); it != ongoing_.end();)
    it = done_.count(it->first) ? ongoing_.erase(it) : std::next(it);
  for (const auto& [url, info] : downloads) ongoing_.insert_or_assign(url, info);
  refresh(out, false);
}

void FileTypeRefreshDisplay::refresh(Writer& out, bool final) {
  std::int32_t width = width_();
  std::map<std::string, std::int64_t> counts;
  for (const auto& [url, info] : done_)
    if (!excluded(url)) ++counts[extension(url)];
  // Largest count first; equal counts by type name, so the line does not flicker.
  std::vector<std::pair<std::string, std::int64_t>> tally(counts.begin(), counts.end());
  // The map yields the types in name order and the stable sort keeps that order among ties.
  std::stable_sort(tally.begin(), tally.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::int32_t lines = 0;
  if (!tally.empty()) {
    std::int64_t now = clock_();
    // Set at the first redraw that has a counted file; the final elapsed time runs from here.
    if (!startTimeOpt_) startTimeOpt_ = now;
    std::int64_t total = 0;
    std::string summary = "Downloaded ";
    for (std::size_t i = 0; i < tally.size(); ++i) {
      const auto& [ext, n] = tally[i];
      total += n;
      if (i) summary += ", ";
      // Short types read as acronyms: "jar" becomes "JAR", while "json" stays as it is.
      std::string type = zarn::base::utf16Length(ext) < 4 ? zarn::base::asciiUpper(ext) : ext;
      summary += std::to_string(n) + " " + type + " files";
    }
    if (sizeHintOpt_ && total <= *sizeHintOpt_) summary += " / " + std::to_string(*sizeHintOpt_);
    std::string bar;
    if (final) {
      bar = std::string(10, '#');
    } else if (sizeHintOpt_) {
      // With 7 of 20 files done, k is 70 / 20 = 3: three marks and seven blanks.
      std::int64_t n = *sizeHintOpt_;
      // A hint of 0 (or less) with files done counts as all done: nothing to divide by.
      std::int64_t k = n <= 0 ? 10 : std::clamp<std::int64_t>(10 * std::min(total, n) / n, 0, 10);
      bar = std::string(static_cast<std::size_t>(k), '#') +
            std::string(static_cast<std::size_t>(10 - k), ' ');
    } else {
      // Without a hint the mark moves one cell per four files, to the right end and back: 48 files
      // give q = 12 and p = 6.
      std::int64_t q = (total / 4) % 19;
      std::int64_t p = q < 10 ? q : 18 - q;
      bar = std::string(static_cast<std::size_t>(p), ' ') + "#" +
            std::string(static_cast<std::size_t>(9 - p), ' ');
    }
    std::string tail;
    if (final) {
      // Adding 500 rounds to the nearest second: 1499 ms shows 1 s, 1500 ms shows 2 s.
      tail = " in " + std::to_string((now - *startTimeOpt_ + 500) / 1000) + " s";
    } else if (sizeHintOpt_) {
      double rate = 0;
      for (const auto& [url, info] : ongoing_)
        if (auto* d = std::get_if<DownloadInfo>(&info))
          if (auto r = d->rate(now)) rate += *r;
      tail = " (" + ProgressBarRefreshDisplay::byteCount(detail::toInt64(rate)) + " / s)";
    }
    truncatedPrintln(out, " [" + bar + "]   " + summary + tail, width);
    lines = 1;
  }
  internal::Terminal::Ansi ansi(out);
  if (lines < currentHeight_) {
    for (std::int32_t i = 0; i < currentHeight_ - lines; ++i) {
      ansi.clearLine(2);
      ansi.down(1);
    }
    ansi.up(currentHeight_ - lines);
  }
  ansi.up(lines);
  ansi.left(10000);
  out.flush();
  currentHeight_ = lines;
}

void FileTypeRefreshDisplay::stop(Writer& out) {
  // Must precede the redraw, or the last line could still carry the " / hint" part.
  sizeHintOpt_.reset();
  refresh(out, true);
  // The redraw left the cursor on the status line, so later output would overwrite it without this
  // step.
  if (currentHeight_ >= 1) internal::Terminal::Ansi(out).down(currentHeight_);
  out.flush();
  startTimeOpt_.reset();
  done_.clear();
  ongoing_.clear();
  currentHeight_ = 0;
}

}  // namespace quarry::cache::loggers
