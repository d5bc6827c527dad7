/*
 * Answers lookups between Maven types, extensions and classifiers from three constant tables. Each
 * table is built on the first call of its accessor and then shared by reference, and the lookup
 * functions search it and return copies. A missing row is not an error: it yields a fallback value
 * or an empty optional, depending on the function called.
 */
#include "resolver/maven/MavenAttributes.h"

namespace quarry::maven {

using core::Classifier;
using core::Extension;
using core::Type;

const std::map<Type, Extension>& MavenAttributes::typeExtensions() {
  // The lambda fills the map before it becomes const; initialization of a local static runs once
  // even when threads race on the first call.
  static const std::map<Type, Extension> m = [] {
    std::map<Type, Extension> t;
    for (const char* type : {"eclipse-plugin", "maven-plugin", "hk2-jar", "orbit", "scala-jar",
                             "jar", "bundle", "doc", "src", "test-jar", "ejb", "ejb-client"})
      t.emplace(Type(type), Extension::jar());
    return t;
  }();
  return m;
}

const std::map<Type, Classifier>& MavenAttributes::typeDefaultClassifiers() {
  static const std::map<Type, Classifier> m{{Type("test-jar"), Classifier("tests")},
                                            {Type("javadoc"), Classifier("javadoc")},
                                            {Type("java-source"), Classifier("sources")},
                                            {Type("ejb-client"), Classifier("client")}};
  return m;
}

// This does not invert the default classifiers: "ejb-client" gives "client", yet ("client", "jar")
// has no row here.
const std::map<std::pair<Classifier, Extension>, Type>&
MavenAttributes::classifierExtensionDefaultTypes() {
  static const std::map<std::pair<Classifier, Extension>, Type> m{
      {{Classifier("tests"), Extension::jar()}, Type("test-jar")},
      {{Classifier("javadoc"), Extension::jar()}, Type("doc")},
      {{Classifier("sources"), Extension::jar()}, Type("src")}};
  return m;
}

// A listed type such as "bundle" gives "jar", while an unlisted "zip" becomes the extension "zip".
Extension MavenAttributes::typeExtension(const Type& type) {
  const auto& m = typeExtensions();
  auto it = m.find(type);
  return it == m.end() ? Extension(type.value()) : it->second;
}

std::optional<Classifier> MavenAttributes::typeDefaultClassifierOpt(const Type& type) {
  const auto& m = typeDefaultClassifiers();
  auto it = m.find(type);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

Classifier MavenAttributes::typeDefaultClassifier(const Type& type) {
  return typeDefaultClassifierOpt(type).value_or(Classifier::empty());
}

// Both parts must match a row, so ("sources", "zip") gives nullopt.
std::optional<Type> MavenAttributes::classifierExtensionDefaultTypeOpt(const Classifier& classifier,
                                                                       const Extension& extension) {
  const auto& m = classifierExtensionDefaultTypes();
  auto it = m.find({classifier, extension});
  if (it == m.end()) return std::nullopt;
  return it->second;
}

}  // namespace quarry::maven
