#pragma once
// The entry records of the refreshing logger: one transfer (DownloadInfo) or one update check
// (CheckUpdateInfo) of one URL. Records are values; a change makes a new one.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quarry::cache::loggers {

struct DownloadInfo {
  std::int64_t downloaded = 0;
  std::int64_t previouslyDownloaded = 0;
  std::optional<std::int64_t> length;
  std::int64_t startTime = 0;
  bool watching = false;
  bool success = true;
  // The transfer waits for the lock of its file, which another process holds.
  bool waitingForLock = false;

  // downloaded / length when the length is known (not clamped: above 1, infinite or not a
  // number when the length is 0 or was announced too small).
  std::optional<double> fraction() const;
  // Bytes of this transfer per second since startTime; nothing when no time has passed.
  std::optional<double> rate(std::int64_t nowMs) const;
  std::optional<double> rate() const;

  DownloadInfo withLength(std::optional<std::int64_t> v) const;
  DownloadInfo withPreviouslyDownloaded(std::int64_t v) const;
  DownloadInfo withWatching(bool v) const;
  DownloadInfo withDownloaded(std::int64_t v) const;
  DownloadInfo withSuccess(bool v) const;
  DownloadInfo withWaitingForLock(bool v) const;

  bool operator==(const DownloadInfo&) const = default;
  std::size_t hashCode() const;
  std::string toString() const;
};

struct CheckUpdateInfo {
  std::optional<std::int64_t> currentTimeOpt;
  std::optional<std::int64_t> remoteTimeOpt;
  bool isDone = false;
  bool success = true;

  std::optional<double> fraction() const { return std::nullopt; }
  CheckUpdateInfo withRemoteTimeOpt(std::optional<std::int64_t> v) const;
  CheckUpdateInfo withIsDone(bool v) const;
  CheckUpdateInfo withSuccess(bool v) const;

  bool operator==(const CheckUpdateInfo&) const = default;
  std::size_t hashCode() const;
  std::string toString() const;
};

using RefreshInfo = std::variant<DownloadInfo, CheckUpdateInfo>;
using Entry = std::pair<std::string, RefreshInfo>;
using Entries = std::vector<Entry>;

std::optional<double> fraction(const RefreshInfo& info);
bool watching(const RefreshInfo& info);
bool success(const RefreshInfo& info);
RefreshInfo withSuccess(const RefreshInfo& info, bool v);
std::string toString(const RefreshInfo& info);

}  // namespace quarry::cache::loggers
