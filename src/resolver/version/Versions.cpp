/*
 * Offers the versions of a module listing as candidate sequences for a latest kind or an interval.
 * Each request picks a short head from the listing's latest and release versions, and make adds a
 * tail drawn from the available versions, filtered and sorted highest first. The tail is computed
 * only when next has used up the head, so a caller satisfied by the head pays for no sorting. A
 * sequence owns copies of what it needs and does not refer back to the listing.
 */
#include "resolver/version/Versions.h"

#include <algorithm>
#include <unordered_set>

#include "lib/base/TextForms.h"
#include "lib/base/Utf.h"
#include "lib/unicode/CharClass.h"

namespace quarry::core {

// The first differing field decides, from year down to second: January 31 comes before February 1
// of the same year because month is compared before day.
int Versions::DateTime::compare(const DateTime& o) const noexcept {
  const std::int32_t a[] = {year, month, day, hour, minute, second};
  const std::int32_t b[] = {o.year, o.month, o.day, o.hour, o.minute, o.second};
  for (int i = 0; i < 6; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

std::size_t Versions::DateTime::hash() const noexcept {
  std::size_t h = 17;
  for (std::int32_t x : {year, month, day, hour, minute, second})
    h = h * 31 + static_cast<std::size_t>(x);
  return h;
}

std::string Versions::DateTime::toString() const {
  return "DateTime(" + std::to_string(year) + ", " + std::to_string(month) + ", " +
         std::to_string(day) + ", " + std::to_string(hour) + ", " + std::to_string(minute) + ", " +
         std::to_string(second) + ")";
}

std::optional<Version> Versions::Candidates::next() {
  if (headPos_ < head_.size()) return head_[headPos_++];
  // The tail is built at most once. Clearing the function afterwards frees the listing, head and
  // filter it captured; a sequence without one simply ends after its head.
  if (!tail_) {
    tail_ = makeTail_ ? makeTail_() : std::vector<Version>{};
    makeTail_ = nullptr;
  }
  if (tailPos_ < tail_->size()) return (*tail_)[tailPos_++];
  return std::nullopt;
}

// Takes only what next has not yet handed out, and leaves the sequence used up.
std::vector<Version> Versions::Candidates::toVector() {
  std::vector<Version> out;
  while (auto v = next()) out.push_back(std::move(*v));
  return out;
}

const Versions& Versions::empty() {
  static const Versions e(Version(), Version(), {}, std::nullopt);
  return e;
}

namespace {
bool endsWithSnapshot(const Version& v) {
  const std::string& r = v.repr();
  // The size test keeps the subtraction from wrapping on texts shorter than the suffix.
  return r.size() >= 8 && r.compare(r.size() - 8, 8, "SNAPSHOT") == 0;
}
bool usable(const Version& v) { return !v.repr().empty(); }
}  // namespace

bool Versions::isStable(const Version& v) {
  if (endsWithSnapshot(v)) return false;
  std::u16string s = zarn::base::toUtf16(v.repr());
  std::size_t piece = 0;
  for (char16_t c : s) {
    if (zarn::unicode::isLetter(c)) return false;
    if (c == u'.' || c == u'-') {
      // piece counts the characters since the last "." or "-", so 1.12345 is stable and 1.123456
      // is not. Other characters such as "_" add to the count.
      piece = 0;
    } else if (++piece >= 6) {
      return false;
    }
  }
  return true;
}

// The filter applies only to the tail; callers must check what they put in the head themselves.
Versions::Candidates Versions::make(std::vector<Version> head,
                                    std::function<bool(const Version&)> filter) const {
  Candidates c;
  // Copied, not moved, because the tail needs the head too, to leave out versions already offered.
  c.head_ = head;
  // The listing outlives no candidate sequence's need: copy what the tail needs.
  std::vector<Version> available = available0_;
  c.makeTail_ = [available = std::move(available), head = std::move(head),
                 filter = std::move(filter)]() {
    // The first of each text, in the listing's order: copies of a text compare as equal, so
    // the stable sort below puts the first copy where sorting them all and keeping the first
    // of each text would. A set of the texts seen costs a listing of n versions n look-ups
    // (a search of those kept cost n * n comparisons), and the sort has no copies to order.
    std::unordered_set<Version> seen;
    seen.reserve(available.size());
    std::vector<Version> unique;
    for (const auto& v : available) {
      if (!filter(v)) continue;
      if (std::find(head.begin(), head.end(), v) != head.end()) continue;
      if (seen.insert(v).second) unique.push_back(v);
    }
    std::stable_sort(unique.begin(), unique.end(),
                     [](const Version& a, const Version& b) { return a.compare(b) < 0; });
    // Versions that compare as equal but differ in text come out in the reverse of their listing
    // order, as the stable sort keeps that order and this turns it round.
    std::reverse(unique.begin(), unique.end());
    return unique;
  };
  return c;
}

Versions::Candidates Versions::latestIntegrationCandidates() const {
  std::vector<Version> head;
  if (usable(latest0_)) head.push_back(latest0_);
  if (usable(release0_)) head.push_back(release0_);
  return make(std::move(head), [](const Version&) { return true; });
}

// The release goes first without a snapshot test; the latest version follows only if it is no
// snapshot.
Versions::Candidates Versions::latestReleaseCandidates() const {
  std::vector<Version> head;
  if (usable(release0_)) head.push_back(release0_);
  if (usable(latest0_) && !endsWithSnapshot(latest0_)) head.push_back(latest0_);
  return make(std::move(head), [](const Version& v) { return !endsWithSnapshot(v); });
}

Versions::Candidates Versions::latestStableCandidates() const {
  std::vector<Version> head;
  // usable is asked as well because isStable finds nothing to object to in an empty text.
  if (usable(release0_) && isStable(release0_)) head.push_back(release0_);
  if (usable(latest0_) && isStable(latest0_)) head.push_back(latest0_);
  return make(std::move(head), [](const Version& v) { return isStable(v); });
}

Versions::Candidates Versions::candidatesInInterval(const VersionInterval& interval) const {
  std::vector<Version> head;
  // A release inside the interval comes before higher listed versions: with release 2.0 and 2.5
  // listed, [1.0,3.0) offers 2.0 first. The latest version gets no such place and appears only if
  // it is listed.
  if (interval.contains(release0_)) head.push_back(release0_);
  // The interval is captured by value because the filter runs later, when the caller's reference
  // may be gone.
  return make(std::move(head), [interval](const Version& v) { return interval.contains(v); });
}

Versions::Candidates Versions::candidates(Latest kind) const {
  if (kind == Latest::Integration) return latestIntegrationCandidates();
  if (kind == Latest::Release) return latestReleaseCandidates();
  return latestStableCandidates();
}

// Sorts the listing only when the head is empty.
std::optional<Version> Versions::latest(Latest kind) const { return candidates(kind).next(); }

// The order of the available versions affects the hash, in line with equality, which compares them
// in order.
std::size_t Versions::hash() const noexcept {
  std::size_t h = latest0_.hash() * 31 + release0_.hash();
  for (const auto& v : available0_) h = h * 31 + v.hash();
  return h * 31 + (lastUpdated_ ? lastUpdated_->hash() : 0);
}

std::string Versions::toString() const {
  using zarn::base::show;
  return "Versions(" + latest0_.toString() + ", " + release0_.toString() + ", " +
         show(available0_) + ", " + show(lastUpdated_) + ")";
}

}  // namespace quarry::core
