#include "resolver/version/VersionConstraint.h"

#include <array>
#include <cstdint>

#include "lib/base/TextForms.h"
#include "resolver/version/VersionParse.h"

namespace quarry::version {

using zarn::base::show;

const std::shared_ptr<const VersionConstraint::Eager>& VersionConstraint::empty() {
  static const std::shared_ptr<const Eager> e = std::make_shared<const Eager>(
      std::string(), VersionInterval::belowEmpty(), std::nullopt, std::nullopt);
  return e;
}

std::shared_ptr<const VersionConstraint::Lazy> VersionConstraint::lazy(std::string text) {
  return std::make_shared<const Lazy>(std::move(text));
}

std::shared_ptr<const VersionConstraint::Eager> VersionConstraint::eager(
    std::string asString, VersionInterval interval, std::optional<Version> preferred,
    std::optional<Latest> latest) {
  return std::make_shared<const Eager>(std::move(asString), std::move(interval),
                                       std::move(preferred), latest);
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

int VersionConstraint::compare(const VersionConstraint& other) const {
  return compareKey().compare(other.compareKey());
}

std::string VersionConstraint::generateString(const VersionInterval& interval,
                                              const std::optional<Version>& preferred,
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

VersionConstraintPtr VersionConstraint::fromPreferred(const std::string& text,
                                                      const Version& version) {
  if (text.empty()) return empty();
  return eager(text, VersionInterval::unbounded(), version, std::nullopt);
}

namespace {

// One end of the intersection being folded: the bound borrowed from the constraint that set
// it (the constraints outlive the merge), or none.
struct Bound {
  const Version* version = nullptr;
  bool included = false;
};

bool sameBound(const std::optional<Version>& v, bool included, const Bound& b) {
  if (!v) return b.version == nullptr && included == b.included;
  return b.version && *v == *b.version && included == b.included;
}

// Merges of the same meanings in the same order, for the many constraint lists that repeat
// across modules ("1.0" with "[1.0,2.0)"). A meaning is a parsed constraint: a lazy
// constraint stands for its parsed form, which lazy constraints of one text share, and an
// eager one for itself; every entry holds its meanings, so their addresses are not reused
// while it exists. The merge is a function of the meanings alone, so an entry gives what
// merging again would, down to which input's parsed form comes back. Bounded: a slot keeps
// the latest list that fell on it.
class MergedLists {
 public:
  static constexpr std::size_t kLongest = 6;
  using Meanings = std::array<const VersionConstraint*, kLongest>;

  static const VersionConstraint* meaningOf(const VersionConstraint& c) {
    if (const auto* lazy = c.asLazy()) return &lazy->parsed();
    return &c;
  }
  static std::size_t hashOf(const Meanings& m, std::size_t n) {
    std::size_t h = n;
    for (std::size_t i = 0; i < n; ++i)
      h = (h ^ reinterpret_cast<std::uintptr_t>(m[i])) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
  }

  // The kept merge of these meanings, if any.
  std::optional<std::optional<VersionConstraintPtr>> find(const Meanings& m, std::size_t n,
                                                          std::size_t hash) {
    const std::size_t i = hash & (kSlots - 1);
    std::lock_guard<std::mutex> g(locks_[i & (kLocks - 1)]);
    const Entry& e = slots_[i];
    if (e.hash != hash || e.meanings.size() != n) return std::nullopt;
    for (std::size_t k = 0; k < n; ++k)
      if (e.meanings[k].get() != m[k]) return std::nullopt;
    if (e.conflicting) return std::optional<VersionConstraintPtr>();
    return std::optional<VersionConstraintPtr>(e.result);
  }

  void keep(const std::vector<VersionConstraintPtr>& constraints, std::size_t hash,
            const std::optional<VersionConstraintPtr>& result) {
    Entry e;
    e.hash = hash;
    e.meanings.reserve(constraints.size());
    for (const auto& c : constraints) {
      if (const auto* lazy = c->asLazy()) {
        e.meanings.push_back(lazy->parsedPtr());
      } else {
        e.meanings.push_back(c);
      }
    }
    e.conflicting = !result;
    if (result) e.result = *result;
    const std::size_t i = hash & (kSlots - 1);
    std::lock_guard<std::mutex> g(locks_[i & (kLocks - 1)]);
    // The entry it replaces goes when e does, after the lock.
    std::swap(slots_[i].hash, e.hash);
    slots_[i].meanings.swap(e.meanings);
    slots_[i].result.swap(e.result);
    std::swap(slots_[i].conflicting, e.conflicting);
  }

 private:
  struct Entry {
    std::size_t hash = 0;
    std::vector<VersionConstraintPtr> meanings;
    VersionConstraintPtr result;
    bool conflicting = false;
  };
  static constexpr std::size_t kSlots = 512, kLocks = 16;
  std::mutex locks_[kLocks];
  Entry slots_[kSlots];
};

MergedLists& mergedLists() {
  // Never destroyed, like the parsed texts.
  static MergedLists* lists = new MergedLists;
  return *lists;
}

}  // namespace

std::optional<VersionConstraintPtr> VersionConstraint::merge(
    const std::vector<VersionConstraintPtr>& constraints) {
  if (constraints.empty()) return VersionConstraintPtr(empty());
  if (constraints.size() == 1) {
    if (constraints.front()->isValid()) return constraints.front();
    return std::nullopt;
  }
  const std::size_t n = constraints.size();
  if (n > MergedLists::kLongest) return mergeAll(constraints);
  MergedLists::Meanings meanings{};
  for (std::size_t i = 0; i < n; ++i) meanings[i] = MergedLists::meaningOf(*constraints[i]);
  const std::size_t hash = MergedLists::hashOf(meanings, n);
  if (auto kept = mergedLists().find(meanings, n, hash)) return std::move(*kept);
  auto merged = mergeAll(constraints);
  mergedLists().keep(constraints, hash, merged);
  return merged;
}

std::optional<VersionConstraintPtr> VersionConstraint::mergeAll(
    const std::vector<VersionConstraintPtr>& constraints) {
  // The intervals are intersected in order, as VersionInterval::merge does, keeping the
  // earlier of two equal bounds; every partial intersection must be valid.
  Bound from, to;
  for (const auto& c : constraints) {
    const VersionInterval& i = c->interval();
    if (i.from) {
      if (!from.version) {
        from = Bound{&*i.from, i.fromIncluded};
      } else {
        int k = from.version->compare(*i.from);
        if (k < 0) {
          from = Bound{&*i.from, i.fromIncluded};
        } else if (k == 0) {
          from.included = from.included && i.fromIncluded;
        }
      }
    }
    if (i.to) {
      if (!to.version) {
        to = Bound{&*i.to, i.toIncluded};
      } else {
        int k = to.version->compare(*i.to);
        if (k > 0) {
          to = Bound{&*i.to, i.toIncluded};
        } else if (k == 0) {
          to.included = to.included && i.toIncluded;
        }
      }
    }
    if (from.version && to.version) {
      int k = from.version->compare(*to.version);
      if (!(k < 0 || (k == 0 && from.included && to.included))) return std::nullopt;
    }
    if (!from.version && from.included) return std::nullopt;
    if (!to.version && to.included) return std::nullopt;
  }
  const Version* best = nullptr;
  for (const auto& c : constraints) {
    const auto& p = c->preferred();
    if (!p) continue;
    if (from.version) {
      int k = from.version->compare(*p);
      if (!(k < 0 || (k == 0 && from.included))) continue;
    }
    if (!best || p->compare(*best) > 0) best = &*p;
  }
  std::optional<Latest> latest;
  for (const auto& c : constraints) {
    const auto& l = c->latest();
    if (l && (!latest || l->compare(*latest) > 0)) latest = *l;
  }
  // A result that reads and means what one of the constraints does is that constraint's
  // parsed form: the same text, bounds, preferred and latest version a new one would have.
  for (const auto& c : constraints) {
    const VersionInterval& i = c->interval();
    const auto& p = c->preferred();
    if (!sameBound(i.from, i.fromIncluded, from) || !sameBound(i.to, i.toIncluded, to)) continue;
    if (p.has_value() != (best != nullptr) || (p && !(*p == *best)) || c->latest() != latest)
      continue;
    if (c->asString() != generateString(i, p, latest)) continue;
    if (!c->isValid()) return std::nullopt;
    if (const Lazy* lazy = c->asLazy()) return VersionConstraintPtr(lazy->parsedPtr());
    return c;
  }
  std::optional<Version> lower, upper, preferred;
  if (from.version) lower = *from.version;
  if (to.version) upper = *to.version;
  if (best) preferred = *best;
  VersionInterval acc(std::move(lower), std::move(upper), from.included, to.included);
  std::string text = generateString(acc, preferred, latest);
  auto merged = eager(std::move(text), std::move(acc), std::move(preferred), latest);
  if (!merged->isValid()) return std::nullopt;
  return VersionConstraintPtr(std::move(merged));
}

std::string VersionConstraint::Eager::toString() const {
  return "VersionConstraint.Eager(" + asString() + ", " + interval_.toString() + ", " +
         show(preferred_) + ", " + show(latest_) + ")";
}

namespace {

// Parsed constraints by text, for the lazy constraints of the same text: most texts are met
// again and again (every dependency on "1.0"), and parsing one and then reading its versions
// costs far more than finding it. A parsed constraint is immutable and a function of its text,
// so sharing one changes no value. Bounded: a slot keeps the latest text that fell on it.
class ParsedTexts {
 public:
  std::shared_ptr<const VersionConstraint::Eager> parse(const std::string& text, std::size_t hash) {
    const std::size_t i = hash & (kSlots - 1);
    std::mutex& lock = locks_[i & (kLocks - 1)];
    {
      std::lock_guard<std::mutex> g(lock);
      const auto& kept = slots_[i];
      if (kept && kept->asString() == text) return kept;
    }
    auto parsed = VersionParse::eagerVersionConstraint(text);
    std::lock_guard<std::mutex> g(lock);
    slots_[i] = parsed;
    return parsed;
  }

 private:
  static constexpr std::size_t kSlots = 1024, kLocks = 16;
  std::mutex locks_[kLocks];
  std::shared_ptr<const VersionConstraint::Eager> slots_[kSlots];
};

ParsedTexts& parsedTexts() {
  // Never destroyed: constraints parsed while statics go away still find it.
  static ParsedTexts* texts = new ParsedTexts;
  return *texts;
}

}  // namespace

// Borrowed, not copied: every reading of the meaning passes here, and copying a handle is a
// locked instruction.
const VersionConstraint::Eager& VersionConstraint::Lazy::parsed() const {
  parseOnce_.call([this] {
    parsed_ = parsedTexts().parse(asString(), hash());
    parsedDone_.store(true, std::memory_order_release);
  });
  return *parsed_;
}

std::shared_ptr<const VersionConstraint::Eager> VersionConstraint::Lazy::parsedPtr() const {
  (void)parsed();
  return parsed_;
}

std::string VersionConstraint::Lazy::toString() const {
  if (!isParsed()) return "VersionConstraint.Lazy(" + asString() + ", [unparsed])";
  const Eager& p = *parsed_;
  return "VersionConstraint.Lazy(" + asString() + ", " + p.interval().toString() + ", " +
         show(p.preferred()) + ", " + show(p.latest()) + ")";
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
