#include "resolver/params/ResolutionParams.h"

#include <algorithm>

#include "lib/base/TextForms.h"
#include "resolver/core/Records.h"

#ifndef ZARN_SCALA_VERSION
#define ZARN_SCALA_VERSION ""
#endif

namespace quarry::internal {

const std::string& Defaults::scalaVersion() {
  static const std::string v = ZARN_SCALA_VERSION;
  return v;
}

const version::VersionConstraintPtr& Defaults::scalaVersionConstraint0() {
  static const version::VersionConstraintPtr c =
      scalaVersion().empty() ? version::VersionConstraintPtr(version::VersionConstraint::empty())
                             : version::VersionConstraint::lazy(scalaVersion());
  return c;
}

}  // namespace quarry::internal

namespace quarry::params {

using version::ConstraintReconciliation;
using version::VersionConstraintPtr;

namespace {

bool isRuleStrategy(const ConstraintReconciliation& s) {
  return s == ConstraintReconciliation::Strict || s == ConstraintReconciliation::SemVer;
}

std::string flag(bool b) { return b ? "true" : "false"; }

template <class T, class F>
std::string optional(const std::optional<T>& o, F&& show) {
  return o ? "Some(" + show(*o) + ")" : std::string("None");
}

std::string showConstraint(const VersionConstraintPtr& c) { return c->toString(); }

}  // namespace

ResolutionParams::ResolutionParams(Fields fields) : f_(std::move(fields)) {}

const std::vector<ResolutionParams::RulePair>& ResolutionParams::actualRules() const {
  std::call_once(lazy_->once, [this] {
    lazy_->rules = f_.rules;
    for (const auto& [matchers, strategy] : f_.reconciliation0) {
      if (!isRuleStrategy(strategy)) continue;
      rule::Strict strict(matchers.include, matchers.exclude, matchers.includeByDefault, true,
                          strategy == ConstraintReconciliation::SemVer);
      lazy_->rules.emplace_back(rule::Strict::make(std::move(strict)), rule::RuleResolution::Fail);
    }
  });
  return lazy_->rules;
}

std::vector<ResolutionParams::ReconciliationPair> ResolutionParams::actualReconciliation() const {
  std::vector<ReconciliationPair> out = f_.reconciliation0;
  for (auto& [matchers, strategy] : out)
    if (isRuleStrategy(strategy)) strategy = ConstraintReconciliation::Default;
  return out;
}

bool ResolutionParams::doForceScalaVersion() const {
  // A language version that the user names is the one its modules are forced to.
  if (f_.forceScalaVersionOpt) return *f_.forceScalaVersionOpt;
  return f_.scalaVersionOpt0.has_value();
}

VersionConstraintPtr ResolutionParams::selectedScalaVersionConstraint() const {
  return f_.scalaVersionOpt0 ? *f_.scalaVersionOpt0 : internal::Defaults::scalaVersionConstraint0();
}

core::VariantSelector::AttributesBased ResolutionParams::finalDefaultVariantAttributes() const {
  if (f_.defaultVariantAttributes) return *f_.defaultVariantAttributes;
  if (auto e = core::VariantSelector::ConfigurationBased{f_.defaultConfiguration}
                   .equivalentAttributesSelector())
    return *e;
  return core::VariantSelector::AttributesBased{};
}

bool ResolutionParams::operator==(const ResolutionParams& o) const {
  const Fields& a = f_;
  const Fields& b = o.f_;
  auto sameForce = [&] {
    if (a.forceVersion0.size() != b.forceVersion0.size()) return false;
    for (const auto& [m, c] : a.forceVersion0) {
      auto it = b.forceVersion0.find(m);
      if (it == b.forceVersion0.end() || !(*it->second == *c)) return false;
    }
    return true;
  };
  auto sameScala = [&] {
    if (a.scalaVersionOpt0.has_value() != b.scalaVersionOpt0.has_value()) return false;
    return !a.scalaVersionOpt0 || **a.scalaVersionOpt0 == **b.scalaVersionOpt0;
  };
  auto sameRules = [&] {
    if (a.rules.size() != b.rules.size()) return false;
    for (std::size_t i = 0; i < a.rules.size(); ++i)
      if (!(*a.rules[i].first == *b.rules[i].first) || !(a.rules[i].second == b.rules[i].second))
        return false;
    return true;
  };
  return a.keepOptionalDependencies == b.keepOptionalDependencies &&
         a.maxIterations == b.maxIterations && sameForce() &&
         a.forcedProperties == b.forcedProperties && a.profiles == b.profiles && sameScala() &&
         a.forceScalaVersionOpt == b.forceScalaVersionOpt && a.typelevel == b.typelevel &&
         sameRules() && a.reconciliation0 == b.reconciliation0 && a.properties == b.properties &&
         a.exclusions == b.exclusions && a.osInfoOpt == b.osInfoOpt &&
         a.jdkVersionOpt0 == b.jdkVersionOpt0 && a.useSystemOsInfo == b.useSystemOsInfo &&
         a.useSystemJdkVersion == b.useSystemJdkVersion &&
         a.defaultConfiguration == b.defaultConfiguration &&
         a.overrideFullSuffixOpt == b.overrideFullSuffixOpt &&
         a.keepProvidedDependencies == b.keepProvidedDependencies &&
         a.forceDepMgmtVersions == b.forceDepMgmtVersions &&
         a.enableDependencyOverrides == b.enableDependencyOverrides &&
         a.defaultVariantAttributes == b.defaultVariantAttributes &&
         a.renderModuleVersion == b.renderModuleVersion;
}

std::size_t ResolutionParams::hashCode() const {
  // The fields' text forms stand for their values: equal records have equal texts.
  return core::RecordHash("ResolutionParams").add(core::textHash(toString())).result();
}

std::string ResolutionParams::toString() const {
  using zarn::base::show;
  const Fields& f = f_;
  std::vector<std::pair<std::string, std::string>> forced;
  for (const auto& [m, c] : f.forceVersion0) forced.emplace_back(m->repr(), showConstraint(c));
  std::sort(forced.begin(), forced.end());
  std::string exclusions = "Set(";
  bool first = true;
  for (const auto& [o, n] : f.exclusions) {
    if (!first) exclusions += ", ";
    first = false;
    exclusions += "(" + o.value() + "," + n.value() + ")";
  }
  exclusions += ")";
  std::string rules = "List(";
  for (std::size_t i = 0; i < f.rules.size(); ++i)
    rules +=
        (i ? ", (" : "(") + f.rules[i].first->toString() + "," + f.rules[i].second.toString() + ")";
  rules += ")";
  std::string reconciliation = "List(";
  for (std::size_t i = 0; i < f.reconciliation0.size(); ++i)
    reconciliation += (i ? ", (" : "(") + f.reconciliation0[i].first.toString() + "," +
                      f.reconciliation0[i].second.toString() + ")";
  reconciliation += ")";
  std::vector<std::string> parts = {
      flag(f.keepOptionalDependencies),
      std::to_string(f.maxIterations),
      zarn::base::showMap(forced),
      zarn::base::showMap(f.forcedProperties),
      zarn::base::showSeq("Set", f.profiles),
      optional(f.scalaVersionOpt0, showConstraint),
      optional(f.forceScalaVersionOpt, flag),
      flag(f.typelevel),
      rules,
      reconciliation,
      show(f.properties),
      exclusions,
      optional(f.osInfoOpt, [](const core::Activation::Os& o) { return o.toString(); }),
      optional(f.jdkVersionOpt0, [](const version::Version& v) { return v.toString(); }),
      flag(f.useSystemOsInfo),
      flag(f.useSystemJdkVersion),
      f.defaultConfiguration.toString(),
      optional(f.overrideFullSuffixOpt, flag),
      optional(f.keepProvidedDependencies, flag),
      optional(f.forceDepMgmtVersions, flag),
      optional(f.enableDependencyOverrides, flag),
      optional(f.defaultVariantAttributes,
               [](const core::VariantSelector::AttributesBased& a) { return a.toString(); }),
      optional(f.renderModuleVersion, [](const Renderer&) { return std::string("<function2>"); }),
  };
  std::string out = "ResolutionParams(";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out + ")";
}

}  // namespace quarry::params
