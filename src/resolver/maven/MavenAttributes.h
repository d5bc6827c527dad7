#pragma once
// How Maven publication types, file extensions and classifiers imply each other.
#include <map>
#include <optional>

#include "resolver/core/Coordinates.h"

namespace quarry::maven {

struct MavenAttributes {
  // Type to extension: the twelve jar-like types give "jar".
  static const std::map<core::Type, core::Extension>& typeExtensions();
  // "test-jar" -> "tests", "javadoc" -> "javadoc", "java-source" -> "sources", "ejb-client" ->
  // "client".
  static const std::map<core::Type, core::Classifier>& typeDefaultClassifiers();
  // ("tests", "jar") -> "test-jar", ("javadoc", "jar") -> "doc", ("sources", "jar") -> "src".
  static const std::map<std::pair<core::Classifier, core::Extension>, core::Type>&
  classifierExtensionDefaultTypes();

  // The table's extension, else the extension of the type's own text ("pom" -> "pom").
  static core::Extension typeExtension(const core::Type& type);
  static std::optional<core::Classifier> typeDefaultClassifierOpt(const core::Type& type);
  // The empty classifier when the table has no row.
  static core::Classifier typeDefaultClassifier(const core::Type& type);
  static std::optional<core::Type> classifierExtensionDefaultTypeOpt(
      const core::Classifier& classifier, const core::Extension& extension);
};

}  // namespace quarry::maven
