#pragma once
// Progress bars: each entry is a block of two lines, its URL cut to the terminal width and an
// indented status line. Finished entries are printed once and scroll up with the output;
// entries under way form a live area below them, redrawn in place every 20 ms.
#include <cstdint>
#include <functional>
#include <string>

#include "resolver/progress/RefreshDisplay.h"
#include "resolver/progress/detail/Format.h"

namespace quarry::cache::loggers {

class ProgressBarRefreshDisplay final : public RefreshDisplay {
 public:
  using Width = std::function<std::int32_t()>;
  ProgressBarRefreshDisplay();
  ProgressBarRefreshDisplay(Width width, detail::Clock clock);

  void newEntry(Writer&, const std::string&, const RefreshInfo&) override {}
  std::chrono::milliseconds refreshInterval() const override {
    return std::chrono::milliseconds(20);
  }
  void removeEntry(Writer&, const std::string&, const RefreshInfo&) override {}
  bool drawsOver() const override { return true; }
  void sizeHint(std::int32_t) override {}
  void stop(Writer& out) override;
  void update(Writer& out, const Entries& done, const Entries& downloads, bool changed) override;

  std::int32_t liveCount() const { return liveCount_; }

  // 1024-based: "1023B", "1.5 KiB", "1024.0 KiB" (the unit is chosen before rounding).
  static std::string byteCount(std::int64_t bytes);
  // "yyyy-MM-dd HH:mm:ss" in the local time zone.
  static std::string formatTimestamp(std::int64_t ms);
  // The status line's text (without its two-space indent).
  static std::string display(const RefreshInfo& info, bool isDone, std::int64_t nowMs);

 private:
  Width width_;
  detail::Clock clock_;
  std::int32_t liveCount_ = 0;
};

}  // namespace quarry::cache::loggers
