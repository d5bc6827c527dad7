#pragma once
// Readers of maven-metadata.xml trees (a module's version listing, a snapshot version's
// time-stamped files) and the optional-dependencies configuration of POM projects.
#include <cstdint>
#include <string>
#include <vector>

#include "resolver/core/Coordinates.h"
#include "resolver/core/Project.h"
#include "resolver/core/SnapshotVersioning.h"
#include "resolver/util/Either.h"
#include "resolver/util/Xml.h"
#include "resolver/version/Version.h"
#include "resolver/version/Versions.h"

namespace quarry::maven {

struct Pom {
  // The root ("metadata") of a module's maven-metadata.xml. Fails only with "Organization not
  // found", "Name not found" or "Versioning info not found in metadata"; every missing or
  // malformed optional element takes its default.
  static util::Either<std::string, core::Versions> versions(const util::Xml::Node& root);

  // The root of a snapshot version's maven-metadata.xml; the same three failures. An
  // organisation or name that the module record refuses throws its validation failure.
  static util::Either<std::string, core::SnapshotVersioning> snapshotVersioning(
      const util::Xml::Node& root);
  // One snapshotVersion element; never fails.
  static util::Either<std::string, core::SnapshotVersion> snapshotVersion(
      const util::Xml::Node& node);
  // version without its last 8 characters, then timestamp, "-" and buildNumber; classifier and
  // extension "*" (any), no update time.
  static core::SnapshotVersion guessedSnapshotVersion(const std::string& version,
                                                      const std::string& timestamp,
                                                      std::int32_t buildNumber);
  // The root's "version" text, trimmed; the empty version when absent.
  static version::Version readVersion(const util::Xml::Node& root);

  // The project with optionalConfig extending fromConfigs (the empty configuration left out)
  // and listing, non-optional, a copy of every optional dependency declared under one of
  // fromConfigs (in that order, appended after the existing dependencies).
  static core::Project addOptionalDependenciesInConfig(
      const core::Project& project, const std::vector<core::Configuration>& fromConfigs,
      const core::Configuration& optionalConfig);
  // The same on the fields of a project being built.
  static void addOptionalDependenciesInConfig(core::Project::Fields& fields,
                                              const std::vector<core::Configuration>& fromConfigs,
                                              const core::Configuration& optionalConfig);
};

}  // namespace quarry::maven
