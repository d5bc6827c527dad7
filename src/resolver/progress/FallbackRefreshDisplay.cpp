/*
 * Writes plain progress lines for downloads and update checks. newEntry and removeEntry print a
 * line and stamp lastInstant_; update, called periodically, prints a block only once that stamp is
 * old enough. quiet_ silences the start and end lines but not the stamping. previous_ has no lock
 * and is used by update and stop, so those two must not overlap.
 */
#include "resolver/progress/FallbackRefreshDisplay.h"

namespace quarry::cache::loggers {

FallbackRefreshDisplay::FallbackRefreshDisplay(bool quiet, detail::Clock clock)
    : quiet_(quiet), clock_(std::move(clock)) {}

void FallbackRefreshDisplay::newEntry(Writer& out, const std::string& url,
                                      const RefreshInfo& info) {
  lastInstant_.store(clock_());
  if (quiet_) return;
  bool download = std::holds_alternative<DownloadInfo>(info);
  out.write((download ? "Downloading " : "Checking ") + url + "\n");
  out.flush();
}

void FallbackRefreshDisplay::removeEntry(Writer& out, const std::string& url,
                                         const RefreshInfo& info) {
  lastInstant_.store(clock_());
  if (quiet_) return;
  bool download = std::holds_alternative<DownloadInfo>(info);
  bool ok = success(info);
  std::string line = download ? (ok ? "Downloaded " : "Failed to download ")
                              : (ok ? "Checked " : "Failed to check ");
  out.write((watching(info) ? "(watching) " : "") + line + url + "\n");
  out.flush();
}

std::string FallbackRefreshDisplay::describe(const RefreshInfo& info) {
  auto* d = std::get_if<DownloadInfo>(&info);
  if (!d) return "Checking for updates";
  // Nothing is known yet. A known length with 0 bytes still gets a text, while 500 bytes of
  // unknown length without a fraction give "(500)".
  if (!d->length && d->downloaded == 0) return "";
  std::string out = "(";
  if (auto f = d->fraction())
    out += detail::formatFixed(detail::finiteFraction(*f) * 100, 2) + " %, ";
  out += std::to_string(d->downloaded);
  if (d->length) out += " / " + std::to_string(*d->length);
  return out + ")";
}

void FallbackRefreshDisplay::update(Writer& out, const Entries&, const Entries& downloads, bool) {
  std::int64_t now = clock_();
  std::int64_t last = lastInstant_.load();
  // The test is strict: after a line at 10000, a refresh at 15000 prints nothing and one at 15001
  // may. Without the kNone check a block could appear before the first line.
  if (last != kNone && now > last + 5000) {
    // The transfers under way, then those that wait for another process's lock on their file
    // (no bytes come for them: a share of 0 % would be untrue).
    bool any = false;
    for (bool waiting : {false, true}) {
      bool header = false;
      for (const auto& [url, info] : downloads) {
        // Lists only transfers that an earlier update already saw, so one that has just begun is
        // left out of the block.
        if (!previous_.count(url)) continue;
        auto* d = std::get_if<DownloadInfo>(&info);
        // An entry that is not a DownloadInfo counts as not waiting and lands in the first group.
        if ((d && d->waitingForLock) != waiting) continue;
        if (!header) out.write(waiting ? "Waiting for a lock:\n" : "Still downloading:\n");
        header = true;
        out.write(waiting ? url + "\n" : url + " " + describe(info) + "\n");
      }
      if (header) out.write("\n");
      any = any || header;
    }
    // With nothing listed the stamp stays old, so the next refresh tries again rather than waiting
    // another five seconds.
    if (any) {
      out.flush();
      lastInstant_.store(now);
    }
  }
  // Runs on every call, block or not. Finished URLs stay in the set until stop(), without effect,
  // as the loop above walks downloads.
  for (const auto& [url, info] : downloads) previous_.insert(url);
}

void FallbackRefreshDisplay::stop(Writer&) {
  previous_.clear();
  // Back to the initial state: update prints no block until an entry starts or ends again.
  lastInstant_.store(kNone);
}

}  // namespace quarry::cache::loggers
