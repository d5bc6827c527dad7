// Pinning the language's own modules, and full cross-version names, to one language version.
#include <optional>
#include <set>
#include <string_view>

#include "resolver/engine/LanguageOverrides.h"

namespace quarry::core::rules {

namespace {

// The first two dot-separated parts of a version text (fewer when there are fewer).
std::string compatibilityVersion(const std::string& version) {
  std::size_t first = version.find('.');
  if (first == std::string::npos) return version;
  std::size_t second = version.find('.', first + 1);
  // For "2.13.8" the dots are at 1 and 4, so the first four characters, "2.13", are kept; "2.13"
  // has no second dot and comes back whole.
  return second == std::string::npos ? version : version.substr(0, second);
}

bool endsWith(const std::string& s, const std::string& suffix) {
  // The size test must come first: the subtraction is unsigned and would wrap for a suffix longer
  // than the text.
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The characters a full cross-version tail may hold (the set as written, its doubled digit
// included).
constexpr std::string_view kTailCharacters = "01234566789MRC-.";

std::optional<std::string> fullCrossVersionBase(const Module& module, const std::string& version,
                                                const std::string& compatibility) {
  if (!module.attributes().empty()) return std::nullopt;
  const std::string& name = module.name().value();
  // A name that already carries this version needs no rewrite.
  if (endsWith(name, "_" + version)) return std::nullopt;
  const std::string marker = "_" + compatibility + ".";
  // The last marker counts, so an earlier occurrence stays in the base.
  std::size_t at = name.rfind(marker);
  if (at == std::string::npos) return std::nullopt;
  std::string_view tail = std::string_view(name).substr(at + marker.size());
  // With version "2.13.8", "foo_2.13.6" leaves the tail "6" and gives "foo"; "foo_2.13.6_x" is
  // refused, since the underscore is not in the set.
  if (tail.empty() || tail.find_first_not_of(kTailCharacters) != std::string_view::npos)
    return std::nullopt;
  return name.substr(0, at);
}

}  // namespace

std::function<DependencyPtr(const DependencyPtr&)> overrideScalaModule(
    const version::VersionConstraintPtr& version, const Organization& organization) {
  std::string compatibility = compatibilityVersion(version->asString());
  std::set<std::string> names;
  // True only when the text starts with '3': the search may match at position 0 alone.
  if (compatibility.rfind('3', 0) == 0) {
    names = {"scala3-library", "scala3-compiler"};
  } else {
    names = {"scala-library", "scala-compiler", "scala-reflect", "scalap"};
  }
  // The captures are copies, so the function can outlive the factory's arguments.
  return
      [version, organization, names = std::move(names)](const DependencyPtr& d) -> DependencyPtr {
        const Module& m = *d->module();
        if (!(m.organization() == organization) || !names.count(m.name().value())) return d;
        return d->withVersionConstraint(version);
      };
}

std::function<DependencyPtr(const DependencyPtr&)> overrideFullSuffix(const std::string& version) {
  std::string compatibility = compatibilityVersion(version);
  return [version, compatibility](const DependencyPtr& d) -> DependencyPtr {
    const Module& m = *d->module();
    auto base = fullCrossVersionBase(m, version, compatibility);
    // A dependency that does not match comes back as the same pointer, not as an equal copy.
    if (!base) return d;
    // The attributes are empty here, as fullCrossVersionBase refuses modules that have some.
    return d->withModule(
        Module::apply(m.organization(), ModuleName(*base + "_" + version), m.attributes()));
  };
}

}  // namespace quarry::core::rules
