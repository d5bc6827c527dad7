#pragma once
// Post-resolution rules: conditions a finished resolution must meet, each paired with what
// happens when it does not (fail, warn, or let the rule repair the resolution). The one rule
// there is, the strict rule, forbids evicted dependencies: modules kept at a version that does
// not meet what some dependee wanted. Module matchers say which modules a rule or a
// reconciliation strategy covers.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "resolver/core/Module.h"
#include "resolver/engine/Conflict.h"
#include "resolver/engine/Resolution.h"
#include "resolver/engine/ResolverErrors.h"
#include "resolver/util/Either.h"

namespace quarry::util {

// A module pattern, "org:name" with "*" standing for any run of characters in either part;
// attributes, when given, must be equal.
struct ModuleMatcher {
  core::ModulePtr matcher;

  static ModuleMatcher apply(const std::string& organization, const std::string& name);
  bool matches(const core::Module& module) const;
  bool operator==(const ModuleMatcher& o) const { return *matcher == *o.matcher; }
  bool operator<(const ModuleMatcher& o) const { return matcher->repr() < o.matcher->repr(); }
  // "ModuleMatcher(org:name)"
  std::string toString() const { return "ModuleMatcher(" + matcher->repr() + ")"; }
};

// Modules covered: those an include pattern matches; else, with includeByDefault, those no
// exclude pattern matches; else none.
struct ModuleMatchers {
  std::set<ModuleMatcher> exclude;
  std::set<ModuleMatcher> include;
  bool includeByDefault = true;

  static ModuleMatchers all() { return ModuleMatchers{}; }
  bool matches(const core::Module& module) const;
  bool operator==(const ModuleMatchers&) const = default;
  // "ModuleMatchers(Set(...), Set(...), true)"
  std::string toString() const;
};

}  // namespace quarry::util

namespace quarry::params::rule {

class RuleResolution {
 public:
  static const RuleResolution Fail;
  static const RuleResolution Warn;
  static const RuleResolution TryResolve;
  constexpr bool operator==(const RuleResolution&) const = default;
  std::string toString() const;

 private:
  constexpr explicit RuleResolution(int id) : id_(id) {}
  int id_;
};
inline constexpr RuleResolution RuleResolution::Fail{0};
inline constexpr RuleResolution RuleResolution::Warn{1};
inline constexpr RuleResolution RuleResolution::TryResolve{2};

class Rule;
using RulePtr = std::shared_ptr<const Rule>;
using UnsatisfiableRulePtr = std::shared_ptr<const error::ResolutionError::UnsatisfiableRule>;

class Rule : public error::RuleDescription, public std::enable_shared_from_this<Rule> {
 public:
  // What enforcing a rule gives: a failure with its error, a warning with the violation, or a
  // success with a repaired resolution or nothing.
  struct Failure {
    UnsatisfiableRulePtr error;
  };
  struct Warning {
    error::ViolationPtr violation;
  };
  struct Success {
    std::optional<core::ResolutionPtr> resolution;
  };
  using Outcome = std::variant<Failure, Warning, Success>;

  // The violation, when the finished resolution breaks the rule.
  virtual std::optional<error::ViolationPtr> check(const core::ResolutionPtr& resolution) const = 0;
  virtual util::Either<UnsatisfiableRulePtr, core::ResolutionPtr> tryResolve(
      const core::ResolutionPtr& resolution, const error::ViolationPtr& violation) const = 0;
  Outcome enforce(const core::ResolutionPtr& resolution, const RuleResolution& how) const;

  virtual bool equals(const Rule& o) const = 0;
  virtual std::size_t hashCode() const = 0;
  bool operator==(const Rule& o) const { return equals(o); }
};

class Strict final : public Rule {
 public:
  std::set<util::ModuleMatcher> include = {util::ModuleMatcher::apply("*", "*")};
  std::set<util::ModuleMatcher> exclude;
  bool includeByDefault = false;
  bool ignoreIfForcedVersion = true;
  bool semVer = false;

  Strict() = default;
  Strict(std::set<util::ModuleMatcher> include, std::set<util::ModuleMatcher> exclude,
         bool includeByDefault, bool ignoreIfForcedVersion, bool semVer);
  static std::shared_ptr<const Strict> make(Strict s) {
    return std::make_shared<const Strict>(std::move(s));
  }
  Strict withInclude(std::set<util::ModuleMatcher> v) const;
  Strict withExclude(std::set<util::ModuleMatcher> v) const;
  Strict withIncludeByDefault(bool v) const;
  Strict withIgnoreIfForcedVersion(bool v) const;
  Strict withSemVer(bool v) const;

  // Whether the rule covers conflicts on that module.
  bool covers(const core::Module& module) const;

  class EvictedDependencies;
  class UnsatisfiableRule;

  std::optional<error::ViolationPtr> check(const core::ResolutionPtr& resolution) const override;
  util::Either<UnsatisfiableRulePtr, core::ResolutionPtr> tryResolve(
      const core::ResolutionPtr& resolution, const error::ViolationPtr& violation) const override;
  bool equals(const Rule& o) const override;
  std::size_t hashCode() const override;
  // "Strict(Set(...), Set(...), includeByDefault, ignoreIfForcedVersion, semVer)"
  std::string toString() const override;
};

class Strict::EvictedDependencies final : public error::conflict::UnsatisfiedRule {
 public:
  EvictedDependencies(std::shared_ptr<const Strict> rule,
                      std::vector<graph::Conflict::Conflicted> evicted);
  const std::shared_ptr<const Strict>& strictRule() const noexcept { return strict_; }
  const std::vector<graph::Conflict::Conflicted>& evicted() const noexcept { return evicted_; }
  std::string_view typeName() const noexcept override {
    return "quarry.params.rule.Strict$EvictedDependencies";
  }
  [[noreturn]] void raise() const override { throw *this; }

 private:
  std::shared_ptr<const Strict> strict_;
  std::vector<graph::Conflict::Conflicted> evicted_;
};

// The strict rule cannot repair a resolution; its message is the violation's.
class Strict::UnsatisfiableRule final : public error::ResolutionError::UnsatisfiableRule {
 public:
  UnsatisfiableRule(core::ResolutionPtr resolution, std::shared_ptr<const Strict> rule,
                    error::ViolationPtr violation);
  std::string_view typeName() const noexcept override {
    return "quarry.params.rule.Strict$UnsatisfiableRule";
  }
};

}  // namespace quarry::params::rule
