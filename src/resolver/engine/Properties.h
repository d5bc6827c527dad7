#pragma once
// Property references ("${name}") in descriptors: finding them, substituting them in texts,
// dependencies and management tables, and resolving a project's properties among themselves.
// Pure functions of their arguments; only the rewrite of a dependency can fail, through the
// validation of its coordinates.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resolver/core/Dependency.h"
#include "resolver/core/DependencyManagement.h"
#include "resolver/core/Overrides.h"
#include "resolver/core/Project.h"
#include "resolver/core/Variant.h"
#include "resolver/engine/ResolutionTypes.h"

namespace quarry::core::rules {

std::string substituteProps(const std::string& s, const PropertyMap& properties, bool trim);
bool hasProps(std::string_view s);
// Passes of substitution until nothing changes. Bounded: at most the number of pairs plus
// substituteMaxExtraPasses passes, and no value grows past substituteMaxValueLength; a
// list that reaches a bound comes back as the last pass left it.
PropertyList substitute(const PropertyList& properties);
inline constexpr std::size_t substituteMaxExtraPasses = 64;
inline constexpr std::size_t substituteMaxValueLength = 1 << 20;
PropertyList staticProjectProperties(const Project& project);
PropertyList projectProperties(const Project& project);
Project withFinalProperties(const Project& project);
std::pair<Variant, DependencyPtr> withProperties(const std::pair<Variant, DependencyPtr>& entry,
                                                 const PropertyMap& properties);
VariantDependencies withProperties0(const VariantDependencies& entries,
                                    const PropertyMap& properties);
DependencyManagement::Entry withProperties(const DependencyManagement::Entry& entry,
                                           const PropertyMap& properties);
std::optional<DependencyManagement::Table> withProperties(const DependencyManagement::Table& table,
                                                          const PropertyMap& properties);
Overrides withProperties(const Overrides& overrides, const PropertyMap& properties);
PropertyMap toMap(const PropertyList& properties);
// The map of substitute(the layers one after the other) followed by the built-in
// properties of the project, the later pair of a name winning.
PropertyMap finalPropertyMap(const std::vector<const PropertyList*>& layers,
                             const Project& project);
// One property by name, or nothing; lets a substitution run without a map.
using PropertyFind = std::function<const std::string*(std::string_view)>;
// The map's value for a name, or nothing.
const std::string* propertyIn(const PropertyMap& properties, std::string_view name);
// Whether finalPropertyMap takes the layers as they are: no value refers to a property.
bool plainLayers(const std::vector<const PropertyList*>& layers);
// The value finalPropertyMap(layers, project) holds for a name, read from the layers and
// the project without building the map; only for plainLayers.
const std::string* finalProperty(const std::vector<const PropertyList*>& layers,
                                 const Project& project, std::string_view name);
// withProperties of an entry, each name looked up through find.
std::pair<Variant, DependencyPtr> withPropertiesFound(
    const std::pair<Variant, DependencyPtr>& entry, const PropertyFind& find);
// Whether the pair rewrite would change the entry (a "$" in its variant's configuration or
// in the dependency). Asked of every declared dependency of every derivation: inline, the
// dependency's cached flag first.
inline bool hasPropertyReferences(const std::pair<Variant, DependencyPtr>& entry) {
  if (entry.second->hasProperties()) return true;
  const auto* c = entry.first.asConfigurationVariant();
  return c && c->configuration.value().find('$') != std::string::npos;
}
// Whether an entry can be an import once substituted.
bool mayBeImport(const std::pair<Variant, DependencyPtr>& entry);

}  // namespace quarry::core::rules
