#pragma once
// The streaming POM reader: element events of one POM document fill a reader state, which then
// becomes a project. An element is recognised only at its exact place, by its full path from
// the document root (project/dependencies/dependency/groupId and so on); everything else, and
// every attribute, is ignored. Texts are stored as written (trimmed, except property values):
// property references stay in place, versions stay unparsed constraints.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/Exception.h"
#include "resolver/core/Coordinates.h"
#include "resolver/core/Dependency.h"
#include "resolver/core/Info.h"
#include "resolver/core/Profile.h"
#include "resolver/core/Project.h"
#include "resolver/core/Variant.h"
#include "resolver/util/Either.h"
#include "resolver/util/SaxHandler.h"
#include "resolver/version/VersionConstraint.h"
#include "resolver/version/VersionInterval.h"
#include "resolver/version/Versions.h"

namespace quarry::maven {

// A section of the POM that cannot be read ("Organization not found" for a dependency without
// "groupId", "Name not found" without "artifactId"): the read of the whole POM ends with it.
class PomParserException : public zarn::base::Exception {
 public:
  using Exception::Exception;
  std::string_view typeName() const noexcept override { return "quarry.maven.PomParserException"; }
};

class PomParser final : public util::SaxHandler {
 public:
  // What the element handlers accumulate for one document.
  struct State {
    using ConfigDependencies = std::vector<std::pair<core::Configuration, core::DependencyPtr>>;
    using Jdk = core::Activation::Jdk;

    std::string groupId;
    std::optional<std::string> artifactIdOpt;
    std::string version;
    std::optional<std::string> parentGroupIdOpt;
    std::optional<std::string> parentArtifactIdOpt;
    std::string parentVersion;
    std::string description;
    std::string url;
    std::vector<core::Info::License> licenses;
    std::string licenseName;
    std::optional<std::string> licenseUrl;
    std::optional<std::string> licenseDistribution;
    std::optional<std::string> licenseComments;
    std::vector<core::Info::Developer> developers;        // no element fills it
    std::optional<core::Versions::DateTime> publication;  // no element fills it
    std::optional<core::Info::Scm> scmOpt;
    std::optional<std::string> scmUrl;
    std::optional<std::string> scmConnection;
    std::optional<std::string> scmDeveloperConnection;
    std::optional<core::Type> packagingOpt;
    core::Project::VariantDependencies dependencies;
    core::Project::VariantDependencies dependencyManagement;
    std::vector<std::pair<std::string, std::string>> properties;
    std::optional<core::Organization> relocationGroupIdOpt;
    std::optional<core::ModuleName> relocationArtifactIdOpt;
    std::optional<version::VersionConstraintPtr> relocationVersionOpt;
    std::optional<core::Organization> dependencyGroupIdOpt;
    std::optional<core::ModuleName> dependencyArtifactIdOpt;
    std::string dependencyVersion;
    bool dependencyOptional = false;
    core::Configuration dependencyScope;
    core::Type dependencyType;
    core::Classifier dependencyClassifier;
    std::set<core::ExclusionPair> dependencyExclusions;
    std::string dependencyExclusionGroupId = "*";
    std::string dependencyExclusionArtifactId = "*";
    std::optional<std::string> propertyNameOpt;
    std::string profileId;
    ConfigDependencies profileDependencies;
    ConfigDependencies profileDependencyManagement;
    std::map<std::string, std::string> profileProperties;
    std::vector<std::pair<std::string, std::optional<std::string>>> profileActivationProperties;
    std::optional<bool> profileActiveByDefaultOpt;
    std::optional<std::string> profilePropertyNameOpt;
    std::optional<std::string> profilePropertyValueOpt;
    std::optional<std::string> profileActivationOsArchOpt;
    std::optional<std::string> profileActivationOsFamilyOpt;
    std::optional<std::string> profileActivationOsNameOpt;
    std::optional<std::string> profileActivationOsVersionOpt;
    std::optional<Jdk> profileActivationJdkOpt;
    std::vector<core::Profile> profiles;

    // The project the document describes, or why it has none: "No organization found", "No
    // artifactId found", "No version found", "Parent organization missing", "No parent version
    // found", or a coordinate check's text. Reads the state only; never throws.
    util::Either<std::string, core::Project> project() const;
    // The same as the fields of the project, taken out of the state (which is left empty).
    util::Either<std::string, core::Project::Fields> takeProjectFields() &&;
  };

  PomParser();

  void startElement(std::string_view tagName) override;
  void characters(std::string_view text) override;
  void endElement(std::string_view tagName) override;

  State& state() noexcept { return state_; }
  const State& state() const noexcept { return state_; }

  // The paths of the handler table, outermost element first and joined by "/", in the order
  // the table lists them.
  static const std::vector<std::string>& handlerPaths();

 private:
  State state_;
  std::vector<std::int32_t> nodes_;     // per open element: its place in the table, or -1
  std::vector<std::int32_t> handlers_;  // per open element: its handler, or -1
  std::string textBuffer_;
};

}  // namespace quarry::maven
