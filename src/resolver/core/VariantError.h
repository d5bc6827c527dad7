/*
 * Carries a failed variant choice as an exception with both a finished message and the data behind
 * it. NoVariantFound and FoundTooManyVariants pass the same inputs to compose for the text and to
 * the protected base constructor for the fields, so a handler need not parse the message.
 * CannotFindEquivalentVariants goes through the message-only constructor and leaves those fields
 * at their defaults. The concrete classes are declared inside VariantError but defined after it,
 * since a class can be derived from only once it is complete.
 */
#pragma once
// The two failures of choosing a variant of a variant-based module: none matches, or several
// tie. Their messages are composed when they are built.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/Exception.h"
#include "resolver/core/Module.h"
#include "resolver/core/Variant.h"
#include "resolver/core/VariantSelector.h"
#include "resolver/version/Version.h"
#include "resolver/version/VersionConstraint.h"

namespace quarry::error {

// Errors about one dependency's declaration, apart from the resolution errors.
class DependencyError : public zarn::base::Exception {
 public:
  using Exception::Exception;
  std::string_view typeName() const noexcept override { return "quarry.error.DependencyError"; }
};

// The constructors are protected, so code throws one of the nested classes and can catch them all
// by this type.
class VariantError : public DependencyError {
 public:
  using Candidate = std::pair<core::Variant::Attributes, std::map<std::string, std::string>>;

  // Null when the error was built from a message alone, so test it before use.
  const core::ModulePtr& module() const noexcept { return module_; }
  const version::Version& version() const noexcept { return version_; }
  const core::VariantSelector::AttributesBased& selector() const noexcept { return selector_; }
  // Empty for a message-only error, otherwise in the order of the blocks in the message.
  const std::vector<Candidate>& candidates() const noexcept { return candidates_; }
  // A subclass that did not override this again would report the base's name.
  std::string_view typeName() const noexcept override { return "quarry.error.VariantError"; }

  class NoVariantFound;
  class FoundTooManyVariants;
  class CannotFindEquivalentVariants;

  // "name: {\n  key: value\n...}", attributes without a leading "$" first, each group sorted.
  static std::string describe(const Candidate& c);

 protected:
  // A failure that names no candidate variant: only the message is kept.
  explicit VariantError(std::string message) : DependencyError(std::move(message)) {}
  VariantError(std::string message, core::ModulePtr module, version::Version version,
               core::VariantSelector::AttributesBased selector, std::vector<Candidate> candidates)
      : DependencyError(std::move(message)),
        module_(std::move(module)),
        version_(std::move(version)),
        selector_(std::move(selector)),
        candidates_(std::move(candidates)) {}
  // Static, as it runs while the arguments of the base constructor are evaluated, before any
  // member exists.
  static std::string compose(std::string_view head, const core::ModulePtr& module,
                             const version::Version& version,
                             const core::VariantSelector::AttributesBased& selector,
                             std::string_view tail, const std::vector<Candidate>& candidates);

 private:
  core::ModulePtr module_;
  version::Version version_;
  core::VariantSelector::AttributesBased selector_;
  std::vector<Candidate> candidates_;
};

class VariantError::NoVariantFound final : public VariantError {
 public:
  // The parameters are copied into the base, not moved: compose reads them in the same argument
  // list, whose evaluation order is unspecified, so a move could empty them first.
  NoVariantFound(core::ModulePtr module, version::Version version,
                 core::VariantSelector::AttributesBased selector, std::vector<Candidate> candidates)
      : VariantError(
            compose("No variant found in ", module, version, selector, " among:", candidates),
            module, version, selector, candidates) {}
  std::string_view typeName() const noexcept override {
    return "quarry.error.VariantError.NoVariantFound";
  }
};

class VariantError::FoundTooManyVariants final : public VariantError {
 public:
  // Copies its parameters for the same reason as NoVariantFound; the heading ends in ":" instead
  // of " among:".
  FoundTooManyVariants(core::ModulePtr module, version::Version version,
                       core::VariantSelector::AttributesBased selector,
                       std::vector<Candidate> candidates)
      : VariantError(
            compose("Found too many variants in ", module, version, selector, ":", candidates),
            module, version, selector, candidates) {}
  std::string_view typeName() const noexcept override {
    return "quarry.error.VariantError.FoundTooManyVariants";
  }
};

// A configuration asked of a variant-based module that no attribute selector stands for.
class VariantError::CannotFindEquivalentVariants final : public VariantError {
 public:
  // Both pointers may be null: a null module prints as "null" and a null constraint as nothing, so
  // with both null the message ends in " of null:".
  CannotFindEquivalentVariants(const core::ModulePtr& module,
                               const version::VersionConstraintPtr& versionConstraint,
                               const core::Configuration& configuration)
      : VariantError("Cannot find equivalent variants for configuration " + configuration.value() +
                     " of " + (module ? module->repr() : std::string("null")) + ":" +
                     (versionConstraint ? versionConstraint->asString() : std::string())) {}
  std::string_view typeName() const noexcept override {
    return "quarry.error.VariantError.CannotFindEquivalentVariants";
  }
};

}  // namespace quarry::error
