/*
 * Turns maven-metadata trees into version listings and snapshot records, and copies a project's
 * optional dependencies into a configuration of their own. Both tree readers take the same path:
 * group and name must be present, then the versioning element, and from there on an absent or
 * unusable value falls back to its default. The snapshot reader collects the listed entries, or
 * makes up a single one from the timestamp and build number when none are listed. No state is kept
 * between calls.
 */
#include "resolver/maven/Pom.h"

#include <algorithm>
#include <climits>

#include "lib/base/Text.h"
#include "lib/base/Utf.h"
#include "lib/unicode/CharClass.h"
#include "resolver/core/Module.h"
#include "resolver/maven/XmlDateTime.h"

namespace quarry::maven {

using util::Xml::Node;
using util::Xml::NodePtr;
using version::Version;

namespace {

// Turns a failed lookup into an absent value and drops its message, which is what makes an element
// optional for the callers.
std::optional<std::string> textOpt(const Node& node, const std::string& name,
                                   const std::string& description) {
  auto t = util::Xml::text(node, name, description);
  if (t.isLeft()) return std::nullopt;
  return std::move(t.rightValue());
}

// Looks at direct children only. The first match wins over later duplicates, and null means none,
// so callers test the result before using it.
NodePtr firstChild(const Node& node, const std::string& name) {
  for (auto& c : node.children())
    if (c->isElement() && c->label() == name) return c;
  return nullptr;
}

// The first text node child, unchanged.
std::optional<std::string> ownText(const Node& node) {
  // The search stops at the first match, so text that follows a nested element is not joined on.
  for (const auto& c : node.children())
    if (auto t = util::Xml::Text::unapply(*c)) return t;
  return std::nullopt;
}

// Absent text gives the same empty version that the records start from, so callers need no
// separate case.
Version versionOrEmpty(const std::optional<std::string>& t) { return t ? Version(*t) : Version(); }

std::optional<core::Versions::DateTime> dateTime(const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  return util::Xml::parseDateTime(*t);
}

// Decimal digits of any script, one UTF-16 unit each. A value past the signed 32-bit range
// counts as absent: wrapping it would name a file that does not exist.
std::optional<std::int32_t> buildNumber(const std::string& text) {
  // Without this test the loop would not run and empty text would pass as build number 0.
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char16_t unit : zarn::base::toUtf16(text)) {
    int d = zarn::unicode::digitValue(unit);
    // One unit that is not a digit rejects the whole text: "12a" gives no number, not 12.
    if (d < 0) return std::nullopt;
    value = value * 10 + d;
    // Tested after each digit, so value is at most 2147483647 before the next multiplication and
    // cannot overflow 64 bits however long the text is. 2147483648 is refused at its tenth digit.
    if (value > INT32_MAX) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

util::Either<std::string, core::Versions> Pom::versions(const Node& root) {
  using Result = util::Either<std::string, core::Versions>;
  // The order of these checks decides which message is returned when several elements are missing.
  if (auto g = util::Xml::text(root, "groupId", "Organization"); g.isLeft())
    return Result::left(g.leftValue());
  if (auto a = util::Xml::text(root, "artifactId", "Name"); a.isLeft())
    return Result::left(a.leftValue());
  NodePtr versioning = firstChild(root, "versioning");
  if (!versioning) return Result::left("Versioning info not found in metadata");
  Version latest = versionOrEmpty(textOpt(*versioning, "latest", "Latest version"));
  Version release = versionOrEmpty(textOpt(*versioning, "release", "Release version"));
  std::vector<Version> available;
  if (NodePtr versions = firstChild(*versioning, "versions")) {
    // Versions keep their document order and duplicates stay. An element without a text node adds
    // nothing, not an empty version.
    for (const auto& c : versions->children()) {
      if (!c->isElement() || c->label() != "version") continue;
      if (auto t = ownText(*c)) available.emplace_back(std::move(*t));
    }
  }
  auto lastUpdated = dateTime(textOpt(*versioning, "lastUpdated", "Last update date and time"));
  return Result::right(
      core::Versions(std::move(latest), std::move(release), std::move(available), lastUpdated));
}

// Unlike the latest and release texts, this one is trimmed before it becomes a version.
Version Pom::readVersion(const Node& root) {
  auto t = textOpt(root, "version", "Version");
  if (!t) return Version();
  return Version(std::string(zarn::base::trimControl(*t)));
}

// Returns an Either although each path ends in right; absent texts become empty strings or the
// empty version.
util::Either<std::string, core::SnapshotVersion> Pom::snapshotVersion(const Node& node) {
  auto textOrEmpty = [&](const std::string& name, const std::string& description) {
    return textOpt(node, name, description).value_or("");
  };
  core::SnapshotVersion v;
  v.classifier = core::Classifier(textOrEmpty("classifier", "Classifier"));
  v.extension = core::Extension(textOrEmpty("extension", "Extensions"));
  v.value0 = versionOrEmpty(textOpt(node, "value", "Value"));
  v.updated = dateTime(textOpt(node, "updated", "Updated"));
  return util::Either<std::string, core::SnapshotVersion>::right(std::move(v));
}

// "1.2-SNAPSHOT" has 12 characters, so "1.2-" is kept; with timestamp "ts" and build number 3 the
// value is "1.2-ts-3". The hyphen before the timestamp comes from the version itself.
core::SnapshotVersion Pom::guessedSnapshotVersion(const std::string& version,
                                                  const std::string& timestamp,
                                                  std::int32_t buildNumber) {
  // Eight characters as UTF-16 counts them.
  std::u16string units = zarn::base::toUtf16(version);
  // The sizes are unsigned, so 5 - 8 would wrap to a huge length; a version of 8 characters or
  // fewer leaves nothing.
  units.resize(units.size() > 8 ? units.size() - 8 : 0);
  core::SnapshotVersion v;
  v.classifier = core::Classifier("*");
  v.extension = core::Extension("*");
  v.value0 = Version(zarn::base::toUtf8(units) + timestamp + "-" + std::to_string(buildNumber));
  return v;
}

util::Either<std::string, core::SnapshotVersioning> Pom::snapshotVersioning(const Node& root) {
  using Result = util::Either<std::string, core::SnapshotVersioning>;
  auto group = util::Xml::text(root, "groupId", "Organization");
  if (group.isLeft()) return Result::left(group.leftValue());
  auto name = util::Xml::text(root, "artifactId", "Name");
  if (name.isLeft()) return Result::left(name.leftValue());
  NodePtr versioning = firstChild(root, "versioning");
  if (!versioning) return Result::left("Versioning info not found in metadata");

  std::vector<core::SnapshotVersion> entries;
  if (NodePtr list = firstChild(*versioning, "snapshotVersions")) {
    for (const auto& c : list->children()) {
      if (!c->isElement() || c->label() != "snapshotVersion") continue;
      auto e = snapshotVersion(*c);
      // A failed entry would end the whole read, not just be skipped.
      if (e.isLeft()) return Result::left(e.leftValue());
      entries.push_back(std::move(e.rightValue()));
    }
  }

  core::SnapshotVersioning s;
  // Has to be set before the fallback at the end, which derives the guessed version from it.
  s.version0 = readVersion(root);
  s.latest0 = versionOrEmpty(textOpt(*versioning, "latest", "Latest version"));
  s.release0 = versionOrEmpty(textOpt(*versioning, "release", "Release version"));
  s.lastUpdated = dateTime(textOpt(*versioning, "lastUpdated", "Last update date and time"));
  if (NodePtr snapshot = firstChild(*versioning, "snapshot")) {
    s.timestamp = textOpt(*snapshot, "timestamp", "Snapshot timestamp").value_or("");
    // Text that is not a usable number leaves the field unset, which also rules out the guessed
    // entry below.
    if (auto b = textOpt(*snapshot, "buildNumber", "Snapshot build number"))
      s.buildNumber = buildNumber(*b);
    if (auto l = textOpt(*snapshot, "localCopy", "Snapshot local copy")) {
      // Exact lower-case words only; other text leaves the field at its default, so "unknown"
      // stays distinct from false.
      if (*l == "true") s.localCopy = true;
      if (*l == "false") s.localCopy = false;
    }
  }
  s.module = core::Module::apply(core::Organization(group.rightValue()),
                                 core::ModuleName(name.rightValue()));
  // Listed entries win over the guess. The guess needs a build number but not a timestamp, and
  // with neither entries nor number the list stays empty.
  if (!entries.empty()) {
    s.snapshotVersions = std::move(entries);
  } else if (s.buildNumber) {
    s.snapshotVersions.push_back(
        guessedSnapshotVersion(s.version0.repr(), s.timestamp, *s.buildNumber));
  }
  return Result::right(std::move(s));
}

void Pom::addOptionalDependenciesInConfig(core::Project::Fields& f,
                                          const std::vector<core::Configuration>& fromConfigs,
                                          const core::Configuration& optionalConfig) {
  // Plain linear search, called once per dependency that sits in a configuration.
  auto isFrom = [&](const core::Configuration& c) {
    return std::find(fromConfigs.begin(), fromConfigs.end(), c) != fromConfigs.end();
  };
  // The copies are gathered apart because appending to dependencies0 inside the loop over it could
  // invalidate the iteration.
  core::Project::VariantDependencies added;
  for (const auto& [variant, dep] : f.dependencies0) {
    const auto* c = variant.asConfigurationVariant();
    if (!c || !isFrom(c->configuration) || !dep->optional()) continue;
    // The original entry stays where it is and stays optional; only the copy changes.
    added.emplace_back(core::Variant::configuration(optionalConfig), dep->withOptional(false));
  }
  std::vector<core::Configuration> extended;
  // What the configuration already extends goes first, and the pass below keeps first occurrences,
  // so that order survives. Existing [a, b] with fromConfigs [b, c] gives [a, b, c].
  if (auto it = f.configurations.find(optionalConfig); it != f.configurations.end())
    extended = it->second;
  for (const auto& c : fromConfigs)
    if (c.nonEmpty()) extended.push_back(c);
  std::vector<core::Configuration> unique;
  for (const auto& c : extended)
    if (std::find(unique.begin(), unique.end(), c) == unique.end()) unique.push_back(c);
  // Written even when no optional dependency was found, so the configuration exists afterwards in
  // either case.
  f.configurations.insert_or_assign(optionalConfig, std::move(unique));
  f.dependencies0.insert(f.dependencies0.end(), std::make_move_iterator(added.begin()),
                         std::make_move_iterator(added.end()));
}

core::Project Pom::addOptionalDependenciesInConfig(
    const core::Project& project, const std::vector<core::Configuration>& fromConfigs,
    const core::Configuration& optionalConfig) {
  // Works on a copy of the fields, so the caller's project is unchanged.
  core::Project::Fields f = project.fields();
  addOptionalDependenciesInConfig(f, fromConfigs, optionalConfig);
  return core::Project(std::move(f));
}

}  // namespace quarry::maven
