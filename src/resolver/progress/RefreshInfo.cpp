/*
 * Implements the two record types and the functions that work on either through the variant. Each
 * with method copies the record, sets one field and returns the copy, so calls can be chained and
 * the source record stays as it was. The free functions dispatch on the alternative held, which
 * lets callers sort, mark and print entries without knowing their kind.
 */
#include "resolver/progress/RefreshInfo.h"

#include <functional>

#include "lib/base/TextForms.h"
#include "resolver/progress/detail/Format.h"

namespace quarry::cache::loggers {

namespace {
// Depends on order: the same values mixed in another sequence generally give another hash.
std::size_t mix(std::size_t h, std::size_t v) { return h * 31 + v; }
std::size_t hashOpt(const std::optional<std::int64_t>& v) {
  // Absent counts as 0, so it may collide with a present value; operator== still tells them apart.
  return v ? std::hash<std::int64_t>()(*v) : 0;
}
}  // namespace

std::optional<double> DownloadInfo::fraction() const {
  if (!length) return std::nullopt;
  // Divides as doubles, so a length of 0 gives infinity or NaN rather than an integer division
  // error.
  return static_cast<double>(downloaded) / static_cast<double>(*length);
}

std::optional<double> DownloadInfo::rate(std::int64_t now) const {
  // Also covers a clock that was set back, which would give a negative rate.
  if (now <= startTime) return std::nullopt;
  // Bytes from an earlier attempt are left out: 3000 downloaded with 1000 of them from before,
  // over 500 ms, is 2000 / 500 * 1000 = 4000 bytes per second.
  return static_cast<double>(downloaded - previouslyDownloaded) /
         static_cast<double>(now - startTime) * 1000.0;
}

std::optional<double> DownloadInfo::rate() const { return rate(detail::currentTimeMillis()); }

DownloadInfo DownloadInfo::withLength(std::optional<std::int64_t> v) const {
  DownloadInfo d = *this;
  d.length = v;
  return d;
}
DownloadInfo DownloadInfo::withPreviouslyDownloaded(std::int64_t v) const {
  DownloadInfo d = *this;
  d.previouslyDownloaded = v;
  return d;
}
DownloadInfo DownloadInfo::withWatching(bool v) const {
  DownloadInfo d = *this;
  d.watching = v;
  return d;
}
DownloadInfo DownloadInfo::withDownloaded(std::int64_t v) const {
  DownloadInfo d = *this;
  d.downloaded = v;
  return d;
}
DownloadInfo DownloadInfo::withSuccess(bool v) const {
  DownloadInfo d = *this;
  d.success = v;
  return d;
}

DownloadInfo DownloadInfo::withWaitingForLock(bool v) const {
  DownloadInfo d = *this;
  d.waitingForLock = v;
  return d;
}

// Takes in each field that operator== compares. A new field may be left out without breaking the
// rule that equal records hash alike, but a field outside the comparison must not be added.
std::size_t DownloadInfo::hashCode() const {
  std::size_t h = std::hash<std::int64_t>()(downloaded);
  h = mix(h, std::hash<std::int64_t>()(previouslyDownloaded));
  h = mix(h, hashOpt(length));
  h = mix(h, std::hash<std::int64_t>()(startTime));
  h = mix(h, watching);
  h = mix(h, waitingForLock);
  return mix(h, success);
}

std::string DownloadInfo::toString() const {
  using zarn::base::show;
  return "DownloadInfo(" + show(downloaded) + ", " + show(previouslyDownloaded) + ", " +
         show(length) + ", " + show(startTime) + ", " + show(watching) + ", " + show(success) + ")";
}

CheckUpdateInfo CheckUpdateInfo::withRemoteTimeOpt(std::optional<std::int64_t> v) const {
  CheckUpdateInfo c = *this;
  c.remoteTimeOpt = v;
  return c;
}
CheckUpdateInfo CheckUpdateInfo::withIsDone(bool v) const {
  CheckUpdateInfo c = *this;
  c.isDone = v;
  return c;
}
CheckUpdateInfo CheckUpdateInfo::withSuccess(bool v) const {
  CheckUpdateInfo c = *this;
  c.success = v;
  return c;
}

std::size_t CheckUpdateInfo::hashCode() const {
  std::size_t h = hashOpt(currentTimeOpt);
  h = mix(h, hashOpt(remoteTimeOpt));
  h = mix(h, isDone);
  return mix(h, success);
}

std::string CheckUpdateInfo::toString() const {
  using zarn::base::show;
  return "CheckUpdateInfo(" + show(currentTimeOpt) + ", " + show(remoteTimeOpt) + ", " +
         show(isDone) + ", " + show(success) + ")";
}

std::optional<double> fraction(const RefreshInfo& info) {
  return std::visit([](const auto& i) { return i.fraction(); }, info);
}

bool watching(const RefreshInfo& info) {
  auto* d = std::get_if<DownloadInfo>(&info);
  // An update check holds no such flag and counts as not watching.
  return d && d->watching;
}

bool success(const RefreshInfo& info) {
  return std::visit([](const auto& i) { return i.success; }, info);
}

RefreshInfo withSuccess(const RefreshInfo& info, bool v) {
  // The spelled-out return type is needed: the alternatives return different types, and std::visit
  // requires a single one.
  return std::visit([v](const auto& i) -> RefreshInfo { return i.withSuccess(v); }, info);
}

std::string toString(const RefreshInfo& info) {
  return std::visit([](const auto& i) { return i.toString(); }, info);
}

}  // namespace quarry::cache::loggers
