/*
 * Turns a parsed Gradle module into the resolver's Project and supplies the copying, comparison
 * and debug text of the module's parts. The path runs through project(), which converts each
 * variant's dependencies and constraints, with constraintOf reducing Gradle's version fields to
 * one constraint. A version shape it cannot express throws and so ends the whole conversion. Each
 * Variant also carries a lazily built attribute map, which the copy and move operations must keep
 * in step with its fields.
 */
#include "resolver/maven/GradleModule.h"

#include "lib/base/TextForms.h"
#include "resolver/core/Module.h"

namespace quarry::maven {

using zarn::base::show;

namespace {

template <class M>
std::string showLinked(const M& m) {
  std::string out = "Map(";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ", ";
    first = false;
    out += k + " -> " + show(v);
  }
  return out + ")";
}

}  // namespace

std::string GradleModule::StringOrSeqString::toString() const {
  if (const auto* s = std::get_if<std::string>(&value)) return "StringOrSeqString(" + *s + ")";
  return "StringOrSeqString(" + show(std::get<1>(value)) + ")";
}

std::string GradleModule::Component::toString() const {
  return "Component(" + group + ", " + module + ", " + version + ", " + showLinked(attributes) +
         ")";
}

GradleModule::ModuleDependency GradleModule::ModuleDependency::fromHelper(Helper h) {
  return ModuleDependency{std::move(h.group), std::move(h.module), std::move(h.version),
                          std::move(h.attributes), h.endorseStrictVersions};
}

// Keeps just the entries whose value is a single string; lists are dropped. For example, requires
// "1.2" with reject ["1.3"] gives requires "1.2" alone, so the list has no effect on the
// constraint.
GradleModule::TextMap GradleModule::ModuleDependency::version() const {
  TextMap out;
  for (const auto& [k, v] : version0)
    if (const auto* s = std::get_if<std::string>(&v.value)) out.putNew(k, *s);
  return out;
}

// Shows version0 itself, so list values that version() leaves out still appear.
std::string GradleModule::ModuleDependency::toString() const {
  return "ModuleDependency(" + group + ", " + module + ", " + showLinked(version0) + ", " +
         showLinked(attributes) + ", " + show(endorseStrictVersions) + ")";
}

std::string GradleModule::ModuleFile::toString() const {
  return "ModuleFile(" + name + ", " + url + ", " + show(size) + ", " + show(sha512) + ", " +
         show(sha256) + ", " + show(sha1) + ", " + show(md5) + ")";
}

std::string GradleModule::Capability::toString() const {
  return "Capability(" + group + ", " + name + ", " + version + ")";
}

std::string GradleModule::AvailableAt::toString() const {
  return "AvailableAt(" + url + ", " + group + ", " + module + ", " + version + ")";
}

// The cache is left out on purpose: the copy builds its own map from its own attributes when first
// asked.
GradleModule::Variant::Variant(const Variant& o)
    : name(o.name),
      attributes(o.attributes),
      dependencies(o.dependencies),
      dependencyConstraints(o.dependencyConstraints),
      files(o.files),
      availableAt(o.availableAt),
      capabilities(o.capabilities) {}

GradleModule::Variant& GradleModule::Variant::operator=(const Variant& o) {
  if (this != &o) {
    // Copying first means that a failure while copying leaves this variant as it was.
    Variant copy(o);
    *this = std::move(copy);
  }
  return *this;
}

GradleModule::Variant::Variant(Variant&& o) noexcept
    : name(std::move(o.name)),
      attributes(std::move(o.attributes)),
      dependencies(std::move(o.dependencies)),
      dependencyConstraints(std::move(o.dependencyConstraints)),
      files(std::move(o.files)),
      availableAt(std::move(o.availableAt)),
      capabilities(std::move(o.capabilities)),
      cache_(std::move(o.cache_)) {
  // The moved-from variant needs a cache again, because attributesMap dereferences it without a
  // null check.
  o.cache_ = std::make_unique<Cache>();
}

GradleModule::Variant& GradleModule::Variant::operator=(Variant&& o) noexcept {
  name = std::move(o.name);
  attributes = std::move(o.attributes);
  dependencies = std::move(o.dependencies);
  dependencyConstraints = std::move(o.dependencyConstraints);
  files = std::move(o.files);
  availableAt = std::move(o.availableAt);
  capabilities = std::move(o.capabilities);
  cache_ = std::make_unique<Cache>();  // the fields changed: compute the map anew
  o.cache_ = std::make_unique<Cache>();
  return *this;
}

// Built once, so later edits to attributes do not show; set them before the first call. The
// reference points into this variant's cache and must not be used after the variant is assigned to
// or destroyed.
const std::map<std::string, std::string>& GradleModule::Variant::attributesMap() const {
  std::call_once(cache_->once, [&] {
    for (const auto& [k, v] : attributes) cache_->map.emplace(k, v.value);
  });
  return cache_->map;
}

// The cache is not compared, so having asked for the map does not make a variant unequal to its
// copy.
bool GradleModule::Variant::operator==(const Variant& o) const {
  return name == o.name && attributes == o.attributes && dependencies == o.dependencies &&
         dependencyConstraints == o.dependencyConstraints && files == o.files &&
         availableAt == o.availableAt && capabilities == o.capabilities;
}

std::string GradleModule::Variant::toString() const {
  return "Variant(" + name + ", " + showLinked(attributes) + ", " + show(dependencies) + ", " +
         show(dependencyConstraints) + ", " + show(files) + ", " + show(availableAt) + ", " +
         show(capabilities) + ")";
}

std::string GradleModule::toString() const {
  return "GradleModule(" + formatVersion + ", " + component.toString() + ", " + show(variants) +
         ")";
}

// Maps each configuration to those it directly extends: test reaches compile only by way of
// runtime.
const std::map<core::Configuration, std::vector<core::Configuration>>&
GradleModule::configurations() {
  using core::Configuration;
  static const std::map<Configuration, std::vector<Configuration>> m{
      {Configuration::compile(), {}},
      {Configuration::runtime(), {Configuration::compile()}},
      {Configuration::test(), {Configuration::runtime()}}};
  return m;
}

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

std::string showEntries(const Entries& e) {
  std::string out = "Map(";
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (i) out += ", ";
    out += e[i].first + " -> " + e[i].second;
  }
  return out + ")";
}

// The pointer leads into e, so it holds only until e is changed.
const std::string* find(const Entries& e, std::string_view key) {
  for (const auto& [k, v] : e)
    if (k == key) return &v;
  return nullptr;
}

void removeKey(Entries& e, std::string_view key) {
  std::erase_if(e, [&](const auto& kv) { return kv.first == key; });
}

// Works in two steps: drop fields that a stronger one overrides, then combine what is left. With
// strictly "[1,2)", requires "1.5" and prefers "1.5", requires goes, strictly becomes the base,
// and prefers is merged into it.
version::VersionConstraintPtr constraintOf(const GradleModule::ModuleDependency& d,
                                           const GradleModule::Component& actual) {
  using version::VersionConstraint;
  Entries v;
  for (const auto& [k, t] : d.version()) v.emplace_back(k, t);
  if (find(v, "strictly") && find(v, "requires")) removeKey(v, "requires");
  if (find(v, "strictly") && find(v, "reject")) removeKey(v, "reject");
  // A reject string beside requires alone, or on its own, survives these removals and ends in the
  // exception below.
  if (find(v, "prefers") && find(v, "reject")) removeKey(v, "reject");

  version::VersionConstraintPtr preferred;
  if (const std::string* p = find(v, "prefers")) {
    auto lazy = VersionConstraint::lazy(*p);
    // When the text yields no preferred version, the prefers entry stays in rest, where it too
    // leads to the exception.
    if (lazy->preferred()) preferred = lazy;
  }
  if (preferred && v.size() == 1) return preferred;

  Entries rest = v;
  if (preferred) removeKey(rest, "prefers");
  version::VersionConstraintPtr base;
  // Reached only when the dependency has no string version field, as a lone usable prefers has
  // already returned.
  if (rest.empty()) {
    base = VersionConstraint::empty();
  } else if (rest.size() == 1 && (rest[0].first == "requires" || rest[0].first == "strictly")) {
    base = VersionConstraint::lazy(rest[0].second);
  } else {
    throw GradleModuleException("Unrecognized dependency version shape for " + d.group + ":" +
                                d.module + " in " + actual.group + ":" + actual.module + ":" +
                                actual.version + ": " + showEntries(rest));
  }
  if (!preferred) return base;
  auto merged = VersionConstraint::merge({base, preferred});
  // The merge gives nothing when the base and the preferred version cannot be reconciled.
  if (!merged) throw GradleModuleException("Invalid version specification: " + showEntries(rest));
  return *merged;
}

core::DependencyPtr convert(const GradleModule::ModuleDependency& d,
                            const GradleModule::Component& actual) {
  auto constraint = constraintOf(d, actual);
  auto module = core::Module::apply(core::Organization(d.group), core::ModuleName(d.module));
  core::VariantSelector::AttributesBased selector;
  for (const auto& [name, value] : d.attributes) {
    auto [n, m] = core::VariantSelector::VariantMatcher::fromString(name, value.value);
    // If two attributes come out under the same matcher name, the later one wins.
    selector.matchers.insert_or_assign(std::move(n), std::move(m));
  }
  return core::Dependency::apply(
      std::move(module), std::move(constraint), core::VariantSelector(std::move(selector)),
      core::MinimizedExclusions::none(), core::Publication::empty(), false, true, {}, {}, {},
      core::Overrides::empty(), d.endorseStrictVersions.value_or(false));
}

// A variant that declares no capabilities counts as a match. Otherwise one of them must name the
// component itself: for g:m:1.0, a capability g:m with an empty version matches, while g:m-extra
// does not.
bool capabilityMatch(const GradleModule::Variant& v, const GradleModule::Component& actual) {
  if (v.capabilities.empty()) return true;
  for (const auto& c : v.capabilities)
    if (c.group == actual.group && c.name == actual.module &&
        (c.version.empty() || c.version == actual.version))
      return true;
  return false;
}

}  // namespace

core::Project GradleModule::project(const std::optional<Component>& actualComponent) const {
  // A given component replaces the declared one throughout: in the project's identity, the
  // capability match and the error texts.
  const Component& actual = actualComponent ? *actualComponent : component;
  core::Project::Fields f;
  f.module = core::Module::apply(core::Organization(actual.group), core::ModuleName(actual.module));
  f.version0 = version::Version(actual.version);
  f.configurations = configurations();

  // Starts false for a module without variants, which would otherwise count as relocated. A single
  // variant without availableAt also clears it.
  bool allAvailableAt = !variants.empty();
  for (const auto& v : variants) {
    if (!v.availableAt) {
      allAvailableAt = false;
      continue;
    }
    const AvailableAt& a = *v.availableAt;
    auto module = core::Module::apply(core::Organization(a.group), core::ModuleName(a.module));
    auto dep = core::Dependency::apply(
        std::move(module), version::VersionConstraint::fromVersion(version::Version(a.version)),
        core::VariantSelector(core::VariantSelector::AttributesBased{}),
        core::MinimizedExclusions::none(), core::Publication::empty(), false, true);
    // The variant's real location becomes a dependency of the variant. This loop runs first, so
    // these come before all the declared dependencies.
    f.dependencies0.emplace_back(core::Variant::attributes(v.name), std::move(dep));
  }
  f.relocated = allAvailableAt;
  for (const auto& v : variants)
    for (const auto& d : v.dependencies)
      f.dependencies0.emplace_back(core::Variant::attributes(v.name), convert(d, actual));
  for (const auto& v : variants)
    for (const auto& d : v.dependencyConstraints)
      f.dependencyManagement0.emplace_back(core::Variant::attributes(v.name), convert(d, actual));

  std::map<core::Variant::Attributes, core::Project::AttributeMap> variantMap;
  std::map<core::Variant::Attributes, std::vector<core::VariantPublication>> publications;
  for (const auto& v : variants) {
    core::Variant::Attributes key{v.name};
    // A variant that fails the match gets no attributes entry, though its dependencies and files
    // are still recorded.
    if (capabilityMatch(v, actual)) {
      // Must be a copy: the relocation mark belongs to this project and not to the variant's
      // cached map.
      auto attrs = v.attributesMap();
      if (v.availableAt) attrs.insert_or_assign("$relocated", "true");
      variantMap.insert_or_assign(key, std::move(attrs));
    }
    std::vector<core::VariantPublication> files;
    for (const auto& file : v.files) files.push_back({file.name, file.url});
    // If two variants share a name, the later one's files replace the earlier one's, whereas their
    // dependencies were added up above.
    publications.insert_or_assign(key, std::move(files));
  }
  return core::Project(std::move(f))
      .withVariants(std::move(variantMap))
      .withVariantPublications(std::move(publications));
}

}  // namespace quarry::maven
