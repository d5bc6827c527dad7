/*
 * Checks a finished resolution against rules and turns a violation into an error, a warning or a
 * repaired resolution. Control enters at Rule::enforce, which calls the rule's check and lets the
 * given RuleResolution pick the outcome. Strict::check gathers the conflicts, drops those that a
 * forced version accounts for or that its matchers do not cover, and wraps the rest in one
 * violation. The violation keeps a shared pointer to the rule, so a Strict must be owned by a
 * shared_ptr before it is enforced.
 */
#include "resolver/params/Rules.h"

#include <algorithm>

#include "lib/base/Text.h"
#include "resolver/core/Records.h"

namespace {

std::string showSet(const std::set<quarry::util::ModuleMatcher>& s) {
  std::string out = "Set(";
  bool first = true;
  for (const auto& m : s) {
    if (!first) out += ", ";
    first = false;
    out += m.toString();
  }
  return out + ")";
}

}  // namespace

namespace quarry::util {

ModuleMatcher ModuleMatcher::apply(const std::string& organization, const std::string& name) {
  return ModuleMatcher{
      core::Module::apply(core::Organization(organization), core::ModuleName(name))};
}

bool ModuleMatcher::matches(const core::Module& module) const {
  if (!zarn::base::globMatch(matcher->organization().value(), module.organization().value()))
    return false;
  if (!zarn::base::globMatch(matcher->name().value(), module.name().value())) return false;
  // Attributes are compared one way: each one the matcher names must be present with an equal
  // value, while further attributes on the module are ignored.
  for (const auto& [k, v] : matcher->attributes()) {
    auto it = module.attributes().find(k);
    if (it == module.attributes().end() || it->second != v) return false;
  }
  return true;
}

// Include wins over exclude: with include {a:*} and exclude {a:b}, a:b is covered. A module c:d
// then depends on includeByDefault alone; when that is false, exclude has no effect.
bool ModuleMatchers::matches(const core::Module& module) const {
  auto any = [&](const std::set<ModuleMatcher>& s) {
    return std::any_of(s.begin(), s.end(),
                       [&](const ModuleMatcher& m) { return m.matches(module); });
  };
  if (any(include)) return true;
  return includeByDefault && !any(exclude);
}

std::string ModuleMatchers::toString() const {
  return "ModuleMatchers(" + showSet(exclude) + ", " + showSet(include) + ", " +
         (includeByDefault ? "true" : "false") + ")";
}

}  // namespace quarry::util

namespace quarry::params::rule {

using core::ResolutionPtr;
using error::ViolationPtr;

std::string RuleResolution::toString() const {
  return id_ == 0 ? "Fail" : id_ == 1 ? "Warn" : "TryResolve";
}

// Without a violation the outcome is an empty Success, whatever how says. Under TryResolve the
// rule's own repair decides: a left becomes a Failure, a right a Success with the new resolution.
// Strict gives only a left, so a violated Strict fails under TryResolve too.
Rule::Outcome Rule::enforce(const ResolutionPtr& resolution, const RuleResolution& how) const {
  auto violation = check(resolution);
  if (!violation) return Success{std::nullopt};
  if (how == RuleResolution::Fail) {
    return Failure{std::make_shared<const error::conflict::StrictRule>(
        resolution, std::static_pointer_cast<const RuleDescription>(shared_from_this()),
        *violation)};
  }
  if (how == RuleResolution::Warn) return Warning{*violation};
  auto repaired = tryResolve(resolution, *violation);
  if (repaired.isLeft()) return Failure{repaired.leftValue()};
  return Success{repaired.rightValue()};
}

Strict::Strict(std::set<util::ModuleMatcher> include, std::set<util::ModuleMatcher> exclude,
               bool includeByDefault, bool ignoreIfForcedVersion, bool semVer)
    : include(std::move(include)),
      exclude(std::move(exclude)),
      includeByDefault(includeByDefault),
      ignoreIfForcedVersion(ignoreIfForcedVersion),
      semVer(semVer) {}

// Each with-operation returns a new plain value that no shared_ptr owns; pass it through make
// before enforcing it.
Strict Strict::withInclude(std::set<util::ModuleMatcher> v) const {
  return Strict(std::move(v), exclude, includeByDefault, ignoreIfForcedVersion, semVer);
}
Strict Strict::withExclude(std::set<util::ModuleMatcher> v) const {
  return Strict(include, std::move(v), includeByDefault, ignoreIfForcedVersion, semVer);
}
Strict Strict::withIncludeByDefault(bool v) const {
  return Strict(include, exclude, v, ignoreIfForcedVersion, semVer);
}
Strict Strict::withIgnoreIfForcedVersion(bool v) const {
  return Strict(include, exclude, includeByDefault, v, semVer);
}
Strict Strict::withSemVer(bool v) const {
  return Strict(include, exclude, includeByDefault, ignoreIfForcedVersion, v);
}

// The braces follow the field order of ModuleMatchers, exclude first. Both sets have the same
// type, so swapping them would still compile but reverse their roles.
bool Strict::covers(const core::Module& module) const {
  return util::ModuleMatchers{exclude, include, includeByDefault}.matches(module);
}

std::optional<ViolationPtr> Strict::check(const ResolutionPtr& resolution) const {
  std::vector<graph::Conflict::Conflicted> kept;
  for (auto& c : graph::Conflict::conflicted(resolution, false, semVer)) {
    graph::Conflict conflict = c.conflict();
    if (ignoreIfForcedVersion) {
      const auto& forced = resolution->forceVersions0();
      auto it = forced.find(conflict.module);
      if (it != forced.end()) {
        // The forced constraint excuses a conflict only when it admits the conflict's version:
        // inside the interval and equal to the preferred version, if one is named. With 1.2
        // preferred, a conflict at 1.2 can be skipped, but one at 1.3 is still reported.
        const auto& f = *it->second;
        bool admits = f.interval().contains(conflict.version0) &&
                      (!f.preferred() || *f.preferred() == conflict.version0);
        if (admits) continue;
      }
    }
    if (!covers(*conflict.module)) continue;
    kept.push_back(std::move(c));
  }
  if (kept.empty()) return std::nullopt;
  // Throws std::bad_weak_ptr if no shared_ptr owns this rule.
  auto self = std::static_pointer_cast<const Strict>(shared_from_this());
  return std::make_shared<const EvictedDependencies>(self, std::move(kept));
}

util::Either<UnsatisfiableRulePtr, ResolutionPtr> Strict::tryResolve(
    const ResolutionPtr& resolution, const ViolationPtr& violation) const {
  auto self = std::static_pointer_cast<const Strict>(shared_from_this());
  return util::Either<UnsatisfiableRulePtr, ResolutionPtr>::left(
      std::make_shared<const UnsatisfiableRule>(resolution, self, violation));
}

bool Strict::equals(const Rule& o) const {
  auto s = dynamic_cast<const Strict*>(&o);
  return s && s->include == include && s->exclude == exclude &&
         s->includeByDefault == includeByDefault &&
         s->ignoreIfForcedVersion == ignoreIfForcedVersion && s->semVer == semVer;
}

std::size_t Strict::hashCode() const {
  using core::RecordHash;
  // Summing the element hashes, with 32-bit wraparound, makes the result independent of element
  // order. The five fields hashed below are those that equals compares; hashing one that equals
  // ignores would give equal rules different hashes.
  auto setHash = [](const std::set<util::ModuleMatcher>& s) {
    std::uint32_t h = 0;
    for (const auto& m : s) h += RecordHash::fold(m.matcher->hashCode());
    return h;
  };
  return RecordHash("Strict")
      .add(setHash(include))
      .add(setHash(exclude))
      .add(RecordHash::of(includeByDefault))
      .add(RecordHash::of(ignoreIfForcedVersion))
      .add(RecordHash::of(semVer))
      .result();
}

std::string Strict::toString() const {
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  return "Strict(" + showSet(include) + ", " + showSet(exclude) + ", " + flag(includeByDefault) +
         ", " + flag(ignoreIfForcedVersion) + ", " + flag(semVer) + ")";
}

namespace {

std::string evictedText(const std::vector<graph::Conflict::Conflicted>& evicted) {
  std::string out = "Found evicted dependencies:\n";
  for (const auto& c : evicted) out += c.repr() + "\n";
  return out;
}

// Throwing the violation and catching it at once yields an exception_ptr, which can be stored as
// the cause of another error.
std::exception_ptr causeOf(const ViolationPtr& violation) {
  try {
    violation->raise();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace

// The base is initialised before the members, so evictedText reads the list, and rule is copied,
// before either is moved from.
Strict::EvictedDependencies::EvictedDependencies(std::shared_ptr<const Strict> rule,
                                                 std::vector<graph::Conflict::Conflicted> evicted)
    : UnsatisfiedRule(rule, evictedText(evicted)),
      strict_(std::move(rule)),
      evicted_(std::move(evicted)) {}

// Several arguments read violation and their evaluation order is not fixed, so it is copied here
// and not moved.
Strict::UnsatisfiableRule::UnsatisfiableRule(ResolutionPtr resolution,
                                             std::shared_ptr<const Strict> rule,
                                             ViolationPtr violation)
    : error::ResolutionError::UnsatisfiableRule(violation->message(), std::move(resolution),
                                                std::move(rule), violation, causeOf(violation)) {}

}  // namespace quarry::params::rule
