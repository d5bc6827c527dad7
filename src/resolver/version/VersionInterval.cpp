/*
 * Tests, validates, intersects and prints version ranges in which either end may be missing. A
 * missing end sets no limit, so bounds are compared only where present. The fields may hold any
 * combination, and merge relies on isValid to turn an impossible intersection into an absent
 * result.
 */
#include "resolver/version/VersionInterval.h"

#include "lib/base/TextForms.h"

namespace quarry::version {

const VersionInterval& VersionInterval::unbounded() {
  static const VersionInterval v;
  return v;
}

const VersionInterval& VersionInterval::belowEmpty() {
  static const VersionInterval v(std::nullopt, Version(), false, false);
  return v;
}

bool VersionInterval::contains(const Version& v) const {
  if (from) {
    int c = from->compare(v);
    if (!(c < 0 || (c == 0 && fromIncluded))) return false;
  }
  if (to) {
    int c = v.compare(*to);
    if (!(c < 0 || (c == 0 && toIncluded))) return false;
  }
  return true;
}

// Equal bounds pass only when both ends are included: [1.0,1.0] is valid, [1.0,1.0) is not. A
// missing bound must not be marked as included.
bool VersionInterval::isValid() const {
  if (from && to) {
    int c = from->compare(*to);
    if (!(c < 0 || (c == 0 && fromIncluded && toIncluded))) return false;
  }
  if (!from && fromIncluded) return false;
  if (!to && toIncluded) return false;
  return true;
}

// Takes the higher of the lower bounds and the lower of the upper bounds, each with its own
// inclusion flag. Where only one range has a bound, that bound is used.
std::optional<VersionInterval> VersionInterval::merge(const VersionInterval& other) const {
  std::optional<Version> f;
  bool fi = false;
  if (from && other.from) {
    int c = from->compare(*other.from);
    if (c < 0) {
      f = other.from;
      fi = other.fromIncluded;
    } else if (c > 0) {
      f = from;
      fi = fromIncluded;
    } else {
      f = from;
      // A shared bound stays included only if both ranges include it.
      fi = fromIncluded && other.fromIncluded;
    }
  } else if (from) {
    f = from;
    fi = fromIncluded;
  } else if (other.from) {
    f = other.from;
    fi = other.fromIncluded;
  }
  std::optional<Version> t;
  bool ti = false;
  if (to && other.to) {
    int c = to->compare(*other.to);
    if (c < 0) {
      t = to;
      ti = toIncluded;
    } else if (c > 0) {
      t = other.to;
      ti = other.toIncluded;
    } else {
      t = to;
      ti = toIncluded && other.toIncluded;
    }
  } else if (to) {
    t = to;
    ti = toIncluded;
  } else if (other.to) {
    t = other.to;
    ti = other.toIncluded;
  }
  VersionInterval r(std::move(f), std::move(t), fi, ti);
  // [1.0,2.0) with [2.0,3.0] gives 2.0 included to 2.0 excluded, which isValid rejects, so the
  // result is absent.
  if (!r.isValid()) return std::nullopt;
  return r;
}

std::string VersionInterval::repr() const {
  std::string out = fromIncluded ? "[" : "(";
  if (from) out += from->repr();
  out += ",";
  if (to) out += to->repr();
  out += toIncluded ? "]" : ")";
  return out;
}

std::size_t VersionInterval::hash() const noexcept {
  std::size_t h = std::hash<std::string_view>{}("VersionInterval");
  auto mix = [&](std::size_t x) { h = h * 31 + x; };
  mix(from ? from->hash() : 0x51u);
  mix(to ? to->hash() : 0x52u);
  mix(fromIncluded ? 1231 : 1237);
  mix(toIncluded ? 1231 : 1237);
  return h;
}

std::string VersionInterval::toString() const {
  return "VersionInterval(" + zarn::base::show(from) + ", " + zarn::base::show(to) + ", " +
         zarn::base::show(fromIncluded) + ", " + zarn::base::show(toIncluded) + ")";
}

}  // namespace quarry::version
