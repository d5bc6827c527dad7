#pragma once
// The quiet rendering: one status line counting the finished downloads by file type, with a
// ten-cell bar, the summed rate while work is under way and the elapsed seconds at the end.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "resolver/progress/ProgressBarRefreshDisplay.h"
#include "resolver/progress/RefreshDisplay.h"

namespace quarry::cache::loggers {

class FileTypeRefreshDisplay final : public RefreshDisplay {
 public:
  using Width = ProgressBarRefreshDisplay::Width;
  FileTypeRefreshDisplay();
  FileTypeRefreshDisplay(Width width, detail::Clock clock);

  void newEntry(Writer&, const std::string&, const RefreshInfo&) override {}
  std::chrono::milliseconds refreshInterval() const override {
    return std::chrono::milliseconds(20);
  }
  void removeEntry(Writer&, const std::string&, const RefreshInfo&) override {}
  bool drawsOver() const override { return true; }
  void sizeHint(std::int32_t count) override { sizeHintOpt_ = count; }
  void stop(Writer& out) override;
  void update(Writer& out, const Entries& done, const Entries& downloads, bool changed) override;

  // Checksum files and directory listings, never counted.
  static bool excluded(const std::string& url);
  // The text after the last "." of the URL, or "unknown".
  static std::string extension(const std::string& url);

 private:
  void refresh(Writer& out, bool final);

  Width width_;
  detail::Clock clock_;
  std::optional<std::int32_t> sizeHintOpt_;
  std::optional<std::int64_t> startTimeOpt_;
  std::map<std::string, RefreshInfo> done_;
  std::map<std::string, RefreshInfo> ongoing_;
  std::int32_t currentHeight_ = 0;
};

}  // namespace quarry::cache::loggers
