#pragma once
// The ivy.xml reader: an Ivy module descriptor, already parsed into a tree of XML node views,
// becomes the resolver's project: module, revision, configurations, publications, dependencies
// with their configuration mappings, exclusions and overrides. Only a missing or invalid module
// coordinate fails a descriptor; every other missing part takes a fixed default, and a
// dependency that does not fit is left out.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "resolver/core/Coordinates.h"
#include "resolver/core/MinimizedExclusions.h"
#include "resolver/core/Module.h"
#include "resolver/core/Overrides.h"
#include "resolver/core/Project.h"
#include "resolver/core/Publication.h"
#include "resolver/util/Either.h"
#include "resolver/util/Xml.h"
#include "resolver/version/Version.h"
#include "resolver/version/VersionConstraint.h"

namespace quarry::ivy {

struct IvyXml {
  using Node = util::Xml::Node;
  using ExclusionEntry = std::pair<core::Configuration, core::ExclusionPair>;
  using ExclusionTable = std::map<core::Configuration, std::set<core::ExclusionPair>>;
  // (from-configuration, organisation, module name): whether a dependency is kept.
  using Keep =
      std::function<bool(const core::Configuration&, const std::string&, const std::string&)>;
  using OverrideEntry =
      std::tuple<core::Organization, core::ModuleName, version::VersionConstraintPtr>;

  // The project of the descriptor whose root element this is (its label is not looked at).
  static util::Either<std::string, core::Project> project(const Node& root);

  // The module and revision of the "info" element. Its extra attributes become the module's
  // attributes; one whose value holds "/", "\" or ".." fails the descriptor, since these values
  // end up in URLs.
  static util::Either<std::string, std::pair<core::ModulePtr, version::Version>> info(
      const Node& info);
  // Each "conf" with a name, with the configurations it extends, in document order.
  static std::vector<std::pair<core::Configuration, std::vector<core::Configuration>>>
  configurations(const Node& configurations);
  // The "artifact" elements grouped by the configurations of their "conf" ("*" without one).
  static std::map<core::Configuration, std::vector<core::PublicationPtr>> publications(
      const Node& publications);
  // One "artifact": name (""), type ("jar"), ext (the type) and classifier ("").
  static core::PublicationPtr publication(const Node& artifact);

  // The (variant, dependency) pairs of the "dependency" elements: one per element, mapping pair
  // of its "conf" and file it names.
  static core::Project::VariantDependencies dependencies(const Node& dependencies,
                                                         const ExclusionTable& globalExcludes,
                                                         const Keep& keep,
                                                         const core::Overrides& overrides);
  // The (from, to) pairs of a configuration-mapping text such as "compile->default;test".
  static std::vector<std::pair<core::Configuration, core::Configuration>> mappings(
      std::string_view text);
  // One exclusion entry per configuration of an "exclude" element.
  static std::vector<ExclusionEntry> exclude(const Node& exclude);
  // The entry of an "override" element; nothing without a non-empty "rev".
  static std::optional<OverrideEntry> override0(const Node& override);

  // The exclusion entries grouped by configuration.
  static ExclusionTable exclusionTable(const std::vector<ExclusionEntry>& entries);
  // Whether a dependency reached through a from-configuration passes the global exclusions.
  static Keep keepTest(const ExclusionTable& globalExcludes);
  // The overrides of the "override" elements, a later one replacing an earlier of one module.
  static core::Overrides overrideTable(const std::vector<OverrideEntry>& entries);
};

}  // namespace quarry::ivy
