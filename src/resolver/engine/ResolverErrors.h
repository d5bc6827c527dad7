#pragma once
// The resolver's errors: values that are exceptions at the same time. Each builds its whole
// message when it is created. A finished resolution that failed in several ways gives one
// error that lists them all (ResolutionError::from).
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/Exception.h"
#include "resolver/cache/ArtifactError.h"
#include "resolver/core/Module.h"
#include "resolver/core/VariantError.h"
#include "resolver/engine/DependencySet.h"
#include "resolver/engine/Resolution.h"
#include "resolver/util/Artifact.h"
#include "resolver/util/Print.h"
#include "resolver/version/VersionConstraint.h"

namespace quarry::error {

// What the errors keep of a post-resolution rule: the rule, shown by its text form. The rules
// themselves are resolution parameters, which build on these errors.
class RuleDescription {
 public:
  virtual ~RuleDescription() = default;
  virtual std::string toString() const = 0;
};
using RulePtr = std::shared_ptr<const RuleDescription>;

class QuarryError : public zarn::base::Exception {
 public:
  using Exception::Exception;
  std::string_view typeName() const noexcept override { return "quarry.error.QuarryError"; }
};

class ResolutionError : public QuarryError {
 public:
  // The text of a module at a version in a conflict message: "org:name:version" by default.
  using ModuleVersionRenderer = std::function<std::string(const core::Module&, const std::string&)>;
  static const ModuleVersionRenderer& defaultRenderer();

  const core::ResolutionPtr& resolution() const noexcept { return resolution_; }
  std::string_view typeName() const noexcept override { return "quarry.error.ResolutionError"; }

  class Simple;
  class MaximumIterationReached;
  class CantDownloadModule;
  class ConflictingDependencies;
  class UnsatisfiableRule;
  class Several;

  using Ptr = std::shared_ptr<const ResolutionError>;
  // One error for all: the simple errors of every argument, in order (a Several gives its
  // own); one simple error is returned itself.
  static Ptr from(const Ptr& first, const std::vector<Ptr>& more = {});

  // The conflict message: each conflicting module with the versions wanted and the tree of
  // the modules that want them, read towards the roots.
  static std::string conflictingDependenciesErrorMessage(const core::ResolutionPtr& resolution,
                                                         const ModuleVersionRenderer& renderer,
                                                         const util::Print::Colors& colors);

 protected:
  ResolutionError(std::string message, core::ResolutionPtr resolution,
                  std::exception_ptr cause = nullptr)
      : QuarryError(message, std::move(cause)), resolution_(std::move(resolution)) {}

 private:
  core::ResolutionPtr resolution_;
};

class ResolutionError::Simple : public ResolutionError {
 public:
  std::string_view typeName() const noexcept override {
    return "quarry.error.ResolutionError$Simple";
  }

 protected:
  using ResolutionError::ResolutionError;
};
using SimplePtr = std::shared_ptr<const ResolutionError::Simple>;

class ResolutionError::MaximumIterationReached final : public ResolutionError::Simple {
 public:
  explicit MaximumIterationReached(core::ResolutionPtr resolution)
      : Simple("Maximum number of iterations reached", std::move(resolution)) {}
  std::string_view typeName() const noexcept override {
    return "quarry.error.ResolutionError$MaximumIterationReached";
  }
};

class ResolutionError::CantDownloadModule final : public ResolutionError::Simple {
 public:
  CantDownloadModule(core::ResolutionPtr resolution, core::ModulePtr module,
                     version::VersionConstraintPtr versionConstraint,
                     std::vector<std::string> perRepositoryErrors);
  const core::ModulePtr& module() const noexcept { return module_; }
  const version::VersionConstraintPtr& versionConstraint() const noexcept { return constraint_; }
  const std::vector<std::string>& perRepositoryErrors() const noexcept { return perRepository_; }
  std::string_view typeName() const noexcept override {
    return "quarry.error.ResolutionError$CantDownloadModule";
  }

 private:
  core::ModulePtr module_;
  version::VersionConstraintPtr constraint_;
  std::vector<std::string> perRepository_;
};

class ResolutionError::ConflictingDependencies final : public ResolutionError::Simple {
 public:
  // Coloured when the colour switch is on at this moment.
  ConflictingDependencies(core::ResolutionPtr resolution, core::DependencyHashSet dependencies,
                          ModuleVersionRenderer renderer = defaultRenderer());
  const core::DependencyHashSet& dependencies() const noexcept { return dependencies_; }
  const ModuleVersionRenderer& renderer() const noexcept { return renderer_; }
  std::string_view typeName() const noexcept override {
    return "quarry.error.ResolutionError$ConflictingDependencies";
  }

 private:
  core::DependencyHashSet dependencies_;
  ModuleVersionRenderer renderer_;
};

namespace conflict {
class UnsatisfiedRule;
}
using ViolationPtr = std::shared_ptr<const conflict::UnsatisfiedRule>;

class ResolutionError::UnsatisfiableRule : public ResolutionError::Simple {
 public:
  const RulePtr& rule() const noexcept { return rule_; }
  const ViolationPtr& violation() const noexcept { return violation_; }
  std::string_view typeName() const noexcept override {
    return "quarry.error.ResolutionError$UnsatisfiableRule";
  }

 protected:
  UnsatisfiableRule(std::string message, core::ResolutionPtr resolution, RulePtr rule,
                    ViolationPtr violation, std::exception_ptr cause)
      : Simple(std::move(message), std::move(resolution), std::move(cause)),
        rule_(std::move(rule)),
        violation_(std::move(violation)) {}

 private:
  RulePtr rule_;
  ViolationPtr violation_;
};

class ResolutionError::Several final : public ResolutionError {
 public:
  Several(SimplePtr head, std::vector<SimplePtr> tail);
  const SimplePtr& head() const noexcept { return head_; }
  const std::vector<SimplePtr>& tail() const noexcept { return tail_; }
  std::string_view typeName() const noexcept override {
    return "quarry.error.ResolutionError$Several";
  }

 private:
  SimplePtr head_;
  std::vector<SimplePtr> tail_;
};

namespace conflict {

// A post-resolution rule broken by a finished resolution; not a resolver error of its own.
class UnsatisfiedRule : public zarn::base::Exception {
 public:
  const RulePtr& rule() const noexcept { return rule_; }
  const std::string& detail() const noexcept { return detail_; }
  std::string_view typeName() const noexcept override {
    return "quarry.error.conflict.UnsatisfiedRule";
  }
  // The concrete violation, thrown (so that it can be the cause of another error).
  [[noreturn]] virtual void raise() const = 0;

 protected:
  // "Unsatisfied rule " + the rule + ": " + detail.
  UnsatisfiedRule(RulePtr rule, std::string detail);

 private:
  RulePtr rule_;
  std::string detail_;
};

// A rule that failed the resolution: "Rule R not satisfied: " + the violation's text form.
class StrictRule final : public ResolutionError::UnsatisfiableRule {
 public:
  StrictRule(core::ResolutionPtr resolution, RulePtr rule, ViolationPtr violation);
  std::string_view typeName() const noexcept override { return "quarry.error.conflict.StrictRule"; }
};

}  // namespace conflict

class FetchError : public QuarryError {
 public:
  using QuarryError::QuarryError;
  std::string_view typeName() const noexcept override { return "quarry.error.FetchError"; }

  class DownloadingArtifacts;
};

class FetchError::DownloadingArtifacts final : public FetchError {
 public:
  using Failure = std::pair<util::Artifact, cache::ArtifactErrorPtr>;
  explicit DownloadingArtifacts(std::vector<Failure> errors);
  const std::vector<Failure>& errors() const noexcept { return errors_; }
  std::string_view typeName() const noexcept override {
    return "quarry.error.FetchError$DownloadingArtifacts";
  }

 private:
  std::vector<Failure> errors_;
};

}  // namespace quarry::error
