#include "resolver/version/VersionConstraint.h"

#include "lib/base/TextForms.h"
#include "resolver/version/VersionParse.h"

namespace quarry::version {

using zarn::base::show;

const std::shared_ptr<const VersionConstraint::Eager>& VersionConstraint::empty() {
  static const std::shared_ptr<const Eager> e =
      std::make_shared<const Eager>(std::string(), VersionInterval::belowEmpty(), std::nullopt, std::nullopt);
  return e;
}

std::shared_ptr<const VersionConstraint::Lazy> VersionConstraint::lazy(std::string text) {
  return std::make_shared<const Lazy>(std::move(text));
}

std::shared_ptr<const VersionConstraint::Eager> VersionConstraint::eager(std::string asString, VersionInterval interval,
                                                                         std::optional<Version> preferred,
                                                                         std::optional<Latest> latest) {
  return std::make_shared<const Eager>(std::move(asString), std::move(interval), std::move(preferred), latest);
}

bool VersionConstraint::isValid() const {
  const VersionInterval& i = interval();
  if (!i.isValid()) return false;
  const auto& p = preferred();
  if (!p) return true;
  if (i.contains(*p)) return true;
  if (!i.to) return true;
  int c = p->compare(*i.to);
  return c < 0 || (c == 0 && i.toIncluded);
}

const Version& VersionConstraint::compareKey() const {
  keyOnce_.call([this] {
    if (const auto& p = preferred()) {
      key_ = *p;
    } else if (const auto& f = interval().from) {
      key_ = *f;
    } else {
      key_ = Version();
    }
  });
  return *key_;
}

int VersionConstraint::compare(const VersionConstraint& other) const { return compareKey().compare(other.compareKey()); }

std::string VersionConstraint::generateString(const VersionInterval& interval, const std::optional<Version>& preferred,
                                              const std::optional<Latest>& latest) {
  if (!preferred && !latest) {
    if (interval == VersionInterval::belowEmpty()) return std::string();
    return interval.repr();
  }
  std::string parts;
  if (preferred) parts = preferred->repr();
  if (latest) {
    if (!parts.empty() || preferred) parts += ";";
    parts += latest->asString();
  }
  if (interval == VersionInterval::unbounded()) return parts;
  return interval.repr() + "&" + parts;
}

VersionConstraintPtr VersionConstraint::fromVersion(const Version& version) {
  if (version.repr().empty()) return empty();
  return eager(version.repr(), VersionInterval::unbounded(), version, std::nullopt);
}

VersionConstraintPtr VersionConstraint::fromPreferred(const std::string& text, const Version& version) {
  if (text.empty()) return empty();
  return eager(text, VersionInterval::unbounded(), version, std::nullopt);
}

std::optional<VersionConstraintPtr> VersionConstraint::merge(const std::vector<VersionConstraintPtr>& constraints) {
  if (constraints.empty()) return VersionConstraintPtr(empty());
  if (constraints.size() == 1) {
    if (constraints.front()->isValid()) return constraints.front();
    return std::nullopt;
  }
  VersionInterval acc = VersionInterval::unbounded();
  for (const auto& c : constraints) {
    auto m = acc.merge(c->interval());
    if (!m) return std::nullopt;
    acc = std::move(*m);
  }
  std::optional<Version> best;
  for (const auto& c : constraints) {
    const auto& p = c->preferred();
    if (!p) continue;
    if (acc.from) {
      int k = acc.from->compare(*p);
      if (!(k < 0 || (k == 0 && acc.fromIncluded))) continue;
    }
    if (!best || p->compare(*best) > 0) best = *p;
  }
  std::optional<Latest> latest;
  for (const auto& c : constraints) {
    const auto& l = c->latest();
    if (l && (!latest || l->compare(*latest) > 0)) latest = *l;
  }
  std::string text = generateString(acc, best, latest);
  auto merged = eager(std::move(text), std::move(acc), std::move(best), latest);
  if (!merged->isValid()) return std::nullopt;
  return VersionConstraintPtr(std::move(merged));
}

std::string VersionConstraint::Eager::toString() const {
  return "VersionConstraint.Eager(" + asString() + ", " + interval_.toString() + ", " + show(preferred_) + ", " +
         show(latest_) + ")";
}

const VersionConstraint::Eager& VersionConstraint::Lazy::parsed() const { return *parsedPtr(); }

std::shared_ptr<const VersionConstraint::Eager> VersionConstraint::Lazy::parsedPtr() const {
  parseOnce_.call([this] {
    parsed_ = VersionParse::eagerVersionConstraint(asString());
    parsedDone_.store(true, std::memory_order_release);
  });
  return parsed_;
}

std::string VersionConstraint::Lazy::toString() const {
  if (!isParsed()) return "VersionConstraint.Lazy(" + asString() + ", [unparsed])";
  const Eager& p = *parsed_;
  return "VersionConstraint.Lazy(" + asString() + ", " + p.interval().toString() + ", " + show(p.preferred()) + ", " +
         show(p.latest()) + ")";
}

std::string ConstraintReconciliation::toString() const {
  switch (id_) {
    case 0:
      return "Default";
    case 1:
      return "SemVer";
    default:
      return "Strict";
  }
}

}  // namespace quarry::version
