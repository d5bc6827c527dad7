#pragma once
// The user-level settings of one resolution, with their defaults: what dependencies to keep,
// the iteration bound, forced versions and properties, profiles, the language version,
// post-resolution rules and reconciliation strategies, the platform facts for profile
// activation, default configuration and variant attributes, and the renderer of conflict
// messages. An immutable record: copies are made with the with-operations.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "resolver/core/Coordinates.h"
#include "resolver/core/MinimizedExclusions.h"
#include "resolver/core/Module.h"
#include "resolver/core/Profile.h"
#include "resolver/core/VariantSelector.h"
#include "resolver/engine/ResolverErrors.h"
#include "resolver/params/Rules.h"
#include "resolver/version/Version.h"
#include "resolver/version/VersionConstraint.h"

namespace quarry::internal {

struct Defaults {
  // The language library version the resolver is built with (the build setting
  // ZARN_SCALA_VERSION); the empty text when the build names none.
  static const std::string& scalaVersion();
  // The constraint of scalaVersion; made once.
  static const version::VersionConstraintPtr& scalaVersionConstraint0();
};

}  // namespace quarry::internal

namespace quarry::params {

class ResolutionParams {
 public:
  using ForceVersions =
      std::unordered_map<core::ModulePtr, version::VersionConstraintPtr,
                         core::ValueHash<core::Module>, core::ValueEq<core::Module>>;
  using RulePair = std::pair<rule::RulePtr, rule::RuleResolution>;
  using ReconciliationPair = std::pair<util::ModuleMatchers, version::ConstraintReconciliation>;
  using Renderer = std::shared_ptr<const error::ResolutionError::ModuleVersionRenderer>;

  struct Fields {
    bool keepOptionalDependencies = false;
    std::int32_t maxIterations = 200;
    ForceVersions forceVersion0;
    std::map<std::string, std::string> forcedProperties;
    std::set<std::string> profiles;
    std::optional<version::VersionConstraintPtr> scalaVersionOpt0;
    std::optional<bool> forceScalaVersionOpt;
    bool typelevel = false;
    std::vector<RulePair> rules;
    std::vector<ReconciliationPair> reconciliation0;
    std::vector<std::pair<std::string, std::string>> properties;
    std::set<core::ExclusionPair> exclusions;
    std::optional<core::Activation::Os> osInfoOpt;
    std::optional<version::Version> jdkVersionOpt0;
    bool useSystemOsInfo = true;
    bool useSystemJdkVersion = true;
    core::Configuration defaultConfiguration = core::Configuration::defaultRuntime();
    std::optional<bool> overrideFullSuffixOpt;
    std::optional<bool> keepProvidedDependencies;
    std::optional<bool> forceDepMgmtVersions;
    std::optional<bool> enableDependencyOverrides;
    std::optional<core::VariantSelector::AttributesBased> defaultVariantAttributes;
    // Compared by identity.
    std::optional<Renderer> renderModuleVersion;
  };

  ResolutionParams() : ResolutionParams(Fields{}) {}
  explicit ResolutionParams(Fields fields);
  // Every setting at its default.
  static ResolutionParams apply() { return ResolutionParams(); }

  const Fields& fields() const noexcept { return f_; }

#define QUARRY_PARAM(NAME, WITH)                                          \
  const decltype(Fields::NAME)& NAME() const noexcept { return f_.NAME; } \
  ResolutionParams WITH(decltype(Fields::NAME) v) const {                 \
    Fields f = f_;                                                        \
    f.NAME = std::move(v);                                                \
    return ResolutionParams(std::move(f));                                \
  }
  QUARRY_PARAM(keepOptionalDependencies, withKeepOptionalDependencies)
  QUARRY_PARAM(maxIterations, withMaxIterations)
  QUARRY_PARAM(forceVersion0, withForceVersion0)
  QUARRY_PARAM(forcedProperties, withForcedProperties)
  QUARRY_PARAM(profiles, withProfiles)
  QUARRY_PARAM(scalaVersionOpt0, withScalaVersionOpt0)
  QUARRY_PARAM(forceScalaVersionOpt, withForceScalaVersionOpt)
  QUARRY_PARAM(typelevel, withTypelevel)
  QUARRY_PARAM(rules, withRules)
  QUARRY_PARAM(reconciliation0, withReconciliation0)
  QUARRY_PARAM(properties, withProperties)
  QUARRY_PARAM(exclusions, withExclusions)
  QUARRY_PARAM(osInfoOpt, withOsInfoOpt)
  QUARRY_PARAM(jdkVersionOpt0, withJdkVersionOpt0)
  QUARRY_PARAM(useSystemOsInfo, withUseSystemOsInfo)
  QUARRY_PARAM(useSystemJdkVersion, withUseSystemJdkVersion)
  QUARRY_PARAM(defaultConfiguration, withDefaultConfiguration)
  QUARRY_PARAM(overrideFullSuffixOpt, withOverrideFullSuffixOpt)
  QUARRY_PARAM(keepProvidedDependencies, withKeepProvidedDependencies)
  QUARRY_PARAM(forceDepMgmtVersions, withForceDepMgmtVersions)
  QUARRY_PARAM(enableDependencyOverrides, withEnableDependencyOverrides)
  QUARRY_PARAM(defaultVariantAttributes, withDefaultVariantAttributes)
  QUARRY_PARAM(renderModuleVersion, withRenderModuleVersion)
#undef QUARRY_PARAM

  // The rules, then a strict rule (failing) for every reconciliation entry whose strategy is
  // the strict or the semantic-versioning one; computed once.
  const std::vector<RulePair>& actualRules() const;
  // The reconciliation entries with the strict and semantic-versioning strategies replaced by
  // the default one.
  std::vector<ReconciliationPair> actualReconciliation() const;
  // forceScalaVersionOpt when set; otherwise whether a language version is given.
  bool doForceScalaVersion() const;
  bool doOverrideFullSuffix() const { return f_.overrideFullSuffixOpt.value_or(false); }
  version::VersionConstraintPtr selectedScalaVersionConstraint() const;
  core::VariantSelector::AttributesBased finalDefaultVariantAttributes() const;

  bool operator==(const ResolutionParams& o) const;
  std::size_t hashCode() const;
  // "ResolutionParams(" the 23 fields joined by ", " ")".
  std::string toString() const;

 private:
  struct Lazy {
    std::once_flag once;
    std::vector<RulePair> rules;
  };
  Fields f_;
  std::shared_ptr<Lazy> lazy_ = std::make_shared<Lazy>();
};

}  // namespace quarry::params
