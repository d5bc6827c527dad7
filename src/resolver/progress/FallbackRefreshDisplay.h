#pragma once
// The plain rendering for outputs that must not receive control sequences: one line when an
// entry starts, one when it ends, and after more than five seconds without a line, a block
// listing the transfers still running. Refreshed once a second.
#include <atomic>
#include <climits>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "resolver/progress/RefreshDisplay.h"
#include "resolver/progress/detail/Format.h"

namespace quarry::cache::loggers {

class FallbackRefreshDisplay final : public RefreshDisplay {
 public:
  explicit FallbackRefreshDisplay(bool quiet = false,
                                  detail::Clock clock = detail::currentTimeMillis);

  void newEntry(Writer& out, const std::string& url, const RefreshInfo& info) override;
  std::chrono::milliseconds refreshInterval() const override {
    return std::chrono::milliseconds(1000);
  }
  void removeEntry(Writer& out, const std::string& url, const RefreshInfo& info) override;
  void sizeHint(std::int32_t) override {}
  void stop(Writer& out) override;
  void update(Writer& out, const Entries& done, const Entries& downloads, bool changed) override;

  // "(45.67 %, 1234 / 2702)", "Checking for updates", or "" before anything is known.
  static std::string describe(const RefreshInfo& info);

 private:
  static constexpr std::int64_t kNone = INT64_MIN;
  bool quiet_;
  detail::Clock clock_;
  std::unordered_set<std::string> previous_;
  // The time of the last line or block; written by the reporting threads and the refresh.
  std::atomic<std::int64_t> lastInstant_{kNone};
};

}  // namespace quarry::cache::loggers
