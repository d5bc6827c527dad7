// Property references ("${name}") in descriptors: finding, substituting and resolving them.
#include <cstring>

#include "lib/base/Text.h"
#include "resolver/core/Validation.h"
#include "resolver/engine/ProjectCache.h"
#include "resolver/engine/Properties.h"

namespace quarry::core::rules {

using version::VersionConstraint;
using version::VersionConstraintPtr;

namespace {

// The largest size_t, so no text can be longer and the length tests in substituteFound never fail.
// Callers that pass it dereference the result without a check.
constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

// The end of the reference that starts at position d ("}" position), when one does.
std::optional<std::size_t> referenceEnd(std::string_view s, std::size_t d) {
  // The smallest text accepted is "${}", a reference with an empty name. In "a${b}" the "$" is at
  // 1 and the result is 4; "$b", "${b" and a "$" at the end give nothing.
  if (d + 2 >= s.size() || s[d + 1] != '{') return std::nullopt;
  std::size_t e = s.find('}', d + 2);
  if (e == std::string_view::npos) return std::nullopt;
  return e;
}

// The substitution, or nothing once the result would pass `limit` characters; find(name)
// gives a property's value or nothing.
template <class Find>
std::optional<std::string> substituteFound(const std::string& s, const Find& find, bool trim,
                                           std::size_t limit) {
  const std::size_t n = s.size();
  // A text without "$" comes back as it is: neither the trimming nor the limit applies to it.
  if (s.find('$') == std::string::npos) return s;
  // A text that is one whole reference (a version "${x}") is the value itself.
  if (n > 3 && s[0] == '$' && s[1] == '{' && std::memchr(s.data() + 2, '}', n - 3) == nullptr &&
      s[n - 1] == '}') {
    // The name is what stands between the braces: for "${x}", n is 4 and the name is the one
    // character at 2. The memchr keeps out "${a}${b}", which also starts and ends like a single
    // reference. An unknown name falls through to the loop below, which copies the text unchanged.
    if (const std::string* value = find(std::string_view(s).substr(2, n - 3))) {
      std::string b = trim ? std::string(zarn::base::trimControl(*value)) : *value;
      if (b.size() > limit) return std::nullopt;
      return b;
    }
  }
  std::string b;
  b.reserve(n + 32);
  std::size_t idx = 0;
  // Each turn copies the text before the next "$", then the value of a reference or a lone "$".
  // With v=1, "a-${v}.$x" gives "a-", "1", ".", "$" and "x". Inserted values are not scanned
  // again, so a reference inside a value stays until another pass.
  while (idx < n) {
    std::size_t d = s.find('$', idx);
    if (d == std::string::npos) d = n;
    b.append(s, idx, d - idx);
    idx = d;
    std::optional<std::size_t> e = d < n ? referenceEnd(s, d) : std::nullopt;
    if (!e) {
      if (idx < n) {
        b += '$';
        idx = d + 1;
      }
    } else {
      idx = *e + 1;
      const std::string* value = find(std::string_view(s).substr(d + 2, *e - d - 2));
      if (!value) {
        // An unknown name keeps its whole "${name}" text, so a later pass or another set of
        // properties can still resolve it.
        b.append(s, d, *e - d + 1);
      } else if (trim) {
        b += zarn::base::trimControl(*value);
      } else {
        b += *value;
      }
    }
    // Tested after each turn, so the buffer can pass the limit by what one turn appends before the
    // work stops.
    if (b.size() > limit) return std::nullopt;
  }
  return b;
}

std::optional<std::string> substituteBounded(const std::string& s, const PropertyMap& properties,
                                             bool trim, std::size_t limit) {
  return substituteFound(
      s, [&properties](std::string_view name) { return propertyIn(properties, name); }, trim,
      limit);
}

// The library search itself: a hot test, kept out of the compiler's outlined copies of find.
bool hasDollar(const std::string& s) { return std::memchr(s.data(), '$', s.size()) != nullptr; }

}  // namespace

// The dereference relies on kNoLimit, with which substituteFound has no path to an empty result.
std::string substituteProps(const std::string& s, const PropertyMap& properties, bool trim) {
  return *substituteBounded(s, properties, trim, kNoLimit);
}

// Stricter than hasDollar: a complete "${...}" is needed, so "$5" and "${x" do not count. The
// search goes on after a "$" that starts no reference, which finds the one in "$${a}".
bool hasProps(std::string_view s) {
  for (std::size_t d = s.find('$'); d != std::string_view::npos; d = s.find('$', d + 1))
    if (referenceEnd(s, d)) return true;
  return false;
}

// When a name occurs more than once, its last pair wins. projectProperties relies on this kind of
// reading, as it appends the built-in pairs at the end.
PropertyMap toMap(const PropertyList& properties) {
  PropertyMap m;
  for (const auto& [k, v] : properties) m.insert_or_assign(k, v);
  return m;
}

// Resolves references between properties in passes, keeping the order and number of pairs. With
// a=1, b=${a}, c=${b}, the first pass knows only a and makes b=1; the second knows b as well and
// makes c=1; the third finds no reference and returns.
PropertyList substitute(const PropertyList& properties) {
  PropertyList current = properties;
  // A chain of references may need a pass for each link, so the cap grows with the number of
  // properties.
  const std::size_t maxPasses = properties.size() + substituteMaxExtraPasses;
  for (std::size_t pass = 0; pass < maxPasses; ++pass) {
    PropertyMap resolved;
    bool anyReference = false;
    for (const auto& [k, v] : current) {
      if (!hasProps(v)) {
        // Only values free of references may be inserted into others. A cycle such as a=${b},
        // b=${a} therefore never enters this map, stays as it is and ends at the test for no
        // change.
        resolved.insert_or_assign(k, v);
      } else {
        anyReference = true;
      }
    }
    if (!anyReference) return current;
    bool changed = false, bounded = false;
    PropertyList next;
    next.reserve(current.size());
    for (const auto& [k, v] : current) {
      if (!hasDollar(v)) {
        next.emplace_back(k, v);
        continue;
      }
      // The bound matters because values can double at each link: with a=xx, b=${a}${a} has 4
      // characters and c=${b}${b} has 8, so a short list can describe a huge text.
      std::optional<std::string> nv =
          substituteBounded(v, resolved, false, substituteMaxValueLength);
      if (!nv) {
        // A value that would grow past the bound keeps what it holds, and the passes end here.
        bounded = true;
        next.emplace_back(k, v);
        continue;
      }
      if (*nv != v) changed = true;
      next.emplace_back(k, std::move(*nv));
    }
    // No change means that the references left are unknown or cyclic, and another pass would give
    // the same list. They are returned as text, not reported as an error.
    if (!changed || bounded) return next;
    current = std::move(next);
  }
  // The passes ran out while values were still changing, so references may remain in the result.
  return current;
}

PropertyList staticProjectProperties(const Project& project) {
  const std::string& org = project.module()->organization().value();
  const std::string& name = project.module()->name().value();
  const std::string& version = project.actualVersion0().repr();
  PropertyList out = {
      {"pom.groupId", org},
      {"pom.artifactId", name},
      {"pom.version", version},
      {"groupId", org},
      {"artifactId", name},
      {"version", version},
      {"project.groupId", org},
      {"project.artifactId", name},
      {"project.version", version},
      {"project.packaging", project.packagingOpt() ? project.packagingOpt()->value() : "jar"}};
  // Without a parent these names are not defined here, so a declared property of the same name
  // stays visible.
  if (const auto& parent = project.parent0()) {
    const std::string& porg = parent->first->organization().value();
    const std::string& pname = parent->first->name().value();
    const std::string& pversion = parent->second.repr();
    out.insert(out.end(), {{"project.parent.groupId", porg},
                           {"project.parent.artifactId", pname},
                           {"project.parent.version", pversion},
                           {"parent.groupId", porg},
                           {"parent.artifactId", pname},
                           {"parent.version", pversion}});
  }
  return out;
}

// Precedence grows toward the end: later pairs replace earlier ones, later layers replace earlier
// layers, and the built-in properties replace them all.
PropertyMap finalPropertyMap(const std::vector<const PropertyList*>& layers,
                             const Project& project) {
  PropertyMap m;
  bool anyReference = false;
  for (const PropertyList* layer : layers)
    for (const auto& [k, v] : *layer) anyReference = anyReference || hasProps(v);
  // The layers are joined before the substitution so that a value in one layer can refer to a name
  // in another. The built-in properties take no part: a value "${project.version}" keeps that text
  // unless a layer sets the name.
  if (anyReference) {
    PropertyList all;
    for (const PropertyList* layer : layers) all.insert(all.end(), layer->begin(), layer->end());
    for (auto& [k, v] : substitute(all)) m.insert_or_assign(std::move(k), std::move(v));
  } else {
    // Nothing to resolve: the layers go into the map as they are.
    for (const PropertyList* layer : layers)
      for (const auto& [k, v] : *layer) m.insert_or_assign(k, v);
  }
  // The built-in properties straight into the map, as staticProjectProperties lists them.
  const std::string& org = project.module()->organization().value();
  const std::string& name = project.module()->name().value();
  const std::string& version = project.actualVersion0().repr();
  // insert_or_assign is needed here, since a plain insert would let a declared property named
  // "version" or "groupId" hide the project's own.
  for (const char* k : {"pom.groupId", "groupId", "project.groupId"}) m.insert_or_assign(k, org);
  for (const char* k : {"pom.artifactId", "artifactId", "project.artifactId"})
    m.insert_or_assign(k, name);
  for (const char* k : {"pom.version", "version", "project.version"})
    m.insert_or_assign(k, version);
  m.insert_or_assign("project.packaging",
                     project.packagingOpt() ? project.packagingOpt()->value() : "jar");
  if (const auto& parent = project.parent0()) {
    for (const char* k : {"project.parent.groupId", "parent.groupId"})
      m.insert_or_assign(k, parent->first->organization().value());
    for (const char* k : {"project.parent.artifactId", "parent.artifactId"})
      m.insert_or_assign(k, parent->first->name().value());
    for (const char* k : {"project.parent.version", "parent.version"})
      m.insert_or_assign(k, parent->second.repr());
  }
  return m;
}

// The built-in pairs go last so that a reader who takes the last pair of a name gets them. A
// declared version=9 stays in the list, but toMap gives the project's version.
PropertyList projectProperties(const Project& project) {
  PropertyList out = substitute(project.properties());
  PropertyList builtIn = staticProjectProperties(project);
  out.insert(out.end(), builtIn.begin(), builtIn.end());
  return out;
}

Project withFinalProperties(const Project& project) {
  return project.withProperties(projectProperties(project));
}

bool mayBeImport(const std::pair<Variant, DependencyPtr>& entry) {
  // The substitution changes a configuration variant's text and keeps an attribute selector.
  if (const auto* c = entry.first.asConfigurationVariant()) {
    // Compared as a view: the length first.
    const std::string& name = c->configuration.value();
    // A cautious answer before substitution: a name such as "${scope}" could become "import", so
    // every name with a "$" counts as a possible import.
    return std::string_view(name) == "import" || hasDollar(name);
  }
  return isImport(entry.first, *entry.second);
}

namespace {

// The entry with its texts substituted, each name looked up through find.
template <class Find>
std::pair<Variant, DependencyPtr> entryWithProperties(
    const std::pair<Variant, DependencyPtr>& entry, const Find& find) {
  const auto& [variant, dep] = entry;
  const auto* configurationVariant = variant.asConfigurationVariant();
  // An entry without references is returned with its own dependency pointer, and no new record is
  // built.
  if (!hasPropertyReferences(entry)) return entry;
  // Used for every text but the version, which is substituted separately because its values are
  // trimmed.
  auto sub = [&](const std::string& s) {
    return hasDollar(s) ? *substituteFound(s, find, false, kNoLimit) : s;
  };

  // The variant last, after the version's validation.
  auto variantOut = [&] {
    return configurationVariant && hasDollar(configurationVariant->configuration.value())
               ? Variant::configuration(
                     Configuration(sub(configurationVariant->configuration.value())))
               : variant;
  };
  // Nearly always only the version refers to a property: the record then differs from the
  // declared one by its version alone, and the record remembers its latest such copy. The
  // record tells so itself, without its parts being read.
  if (dep->onlyVersionMayReferToProperties()) {
    // A version without "$" is passed on as it stands, untrimmed; only a substituted one goes
    // through the trimming.
    const std::string& version = dep->versionConstraint()->asString();
    DependencyPtr rewritten =
        hasDollar(version) ? dep->withVersionText(*substituteFound(version, find, true, kNoLimit))
                           : dep->withVersionText(version);
    return {variantOut(), std::move(rewritten)};
  }
  const Module& m = *dep->module();
  const Publication& pub = *dep->publication();
  // A publication with only a plain type and classifier is the one the substitution would
  // make again.
  const bool plainPublication =
      pub.name().empty() && pub.ext().value().empty() && !pub.attributesHaveProperties();
  const auto* cb = dep->variantSelector().asConfigurationBased();
  // The selector may not be based on a configuration, and cb is then null; the test before the
  // read guards that case.
  const bool selectorReferences = cb && hasDollar(cb->configuration.value());
  // The version first: its validation is the one reported when several fields are refused.
  VersionConstraintPtr constraint = dep->versionConstraint();
  if (hasDollar(constraint->asString())) {
    std::string text = *substituteFound(constraint->asString(), find, true, kNoLimit);
    // Must come before the text is moved into the constraint, and before the other fields are
    // built, to keep the order of errors.
    Validation::assertValid(text, "version");
    constraint = VersionConstraint::lazy(std::move(text));
  }
  // Only the organization and the name are substituted; the attributes are carried over as they
  // are.
  ModulePtr module = m.hasProperties()
                         ? Module::apply(Organization(sub(m.organization().value())),
                                         ModuleName(sub(m.name().value())), m.attributes())
                         : dep->module();
  // A rebuilt publication carries only the type and the classifier: its name and extension are set
  // empty, whatever the declared ones were.
  PublicationPtr publication =
      plainPublication ? dep->publication()
                       : Publication::apply("", Type(sub(pub.type().value())), Extension::empty(),
                                            Classifier(sub(pub.classifier().value())));
  VariantSelector selector = dep->variantSelector();
  if (selectorReferences)
    selector = VariantSelector::configuration(Configuration(sub(cb->configuration.value())));
  // Exclusions and a configuration without "$" are what the substitution would make again.
  MinimizedExclusions exclusions = dep->minimizedExclusions().hasProperties()
                                       ? dep->minimizedExclusions().map(sub)
                                       : dep->minimizedExclusions();
  // The flags, BOMs and overrides are passed on from the declared record without substitution.
  DependencyPtr rewritten = Dependency::apply(
      std::move(module), std::move(constraint), std::move(selector), std::move(exclusions),
      std::move(publication), dep->optional(), dep->transitive(), {}, dep->boms(),
      dep->bomDependencies(), dep->overridesMap(), dep->endorseStrictVersions());
  return {variantOut(), std::move(rewritten)};
}

}  // namespace

std::pair<Variant, DependencyPtr> withProperties(const std::pair<Variant, DependencyPtr>& entry,
                                                 const PropertyMap& properties) {
  return entryWithProperties(
      entry, [&properties](std::string_view name) { return propertyIn(properties, name); });
}

// Null means the name is not defined, while an empty value gives a pointer to an empty string and
// makes the reference vanish. The pointer refers into the map, so it must not outlive the entry.
const std::string* propertyIn(const PropertyMap& properties, std::string_view name) {
  auto it = properties.find(std::string(name));
  return it == properties.end() ? nullptr : &it->second;
}

// The lookup comes from the caller, so names can be resolved one at a time without a PropertyMap
// being built.
std::pair<Variant, DependencyPtr> withPropertiesFound(
    const std::pair<Variant, DependencyPtr>& entry, const PropertyFind& find) {
  return entryWithProperties(entry, find);
}

// True also for no layers at all. It is the condition under which finalPropertyMap skips the
// substitution.
bool plainLayers(const std::vector<const PropertyList*>& layers) {
  for (const PropertyList* layer : layers)
    for (const auto& [k, v] : *layer)
      if (hasProps(v)) return false;
  return true;
}

// Looks up one name without building the map. Layer values are returned as declared, so the answer
// matches finalPropertyMap only when plainLayers holds for the same layers. The pointer refers
// into the project or a layer, which must outlive its use.
const std::string* finalProperty(const std::vector<const PropertyList*>& layers,
                                 const Project& project, std::string_view name) {
  // The built-in properties win, as finalPropertyMap puts them last.
  static const std::string jar = "jar";
  auto is = [name](std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
      if (n == name) return true;
    return false;
  };
  // Every built-in name starts with one of these letters; other names go to the layers.
  const bool mayBeBuiltIn =
      !name.empty() && (name[0] == 'p' || name[0] == 'g' || name[0] == 'a' || name[0] == 'v');
  if (mayBeBuiltIn) {
    if (is({"pom.groupId", "groupId", "project.groupId"}))
      return &project.module()->organization().value();
    if (is({"pom.artifactId", "artifactId", "project.artifactId"}))
      return &project.module()->name().value();
    if (is({"pom.version", "version", "project.version"})) return &project.actualVersion0().repr();
    // The default is a static string because the caller receives its address.
    if (name == "project.packaging")
      return project.packagingOpt() ? &project.packagingOpt()->value() : &jar;
    if (const auto& parent = project.parent0()) {
      if (is({"project.parent.groupId", "parent.groupId"}))
        return &parent->first->organization().value();
      if (is({"project.parent.artifactId", "parent.artifactId"}))
        return &parent->first->name().value();
      if (is({"project.parent.version", "parent.version"})) return &parent->second.repr();
    }
  }
  // Else the last pair of the name in the layers.
  for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer)
    for (auto it = (*layer)->rbegin(); it != (*layer)->rend(); ++it)
      if (it->first == name) return &it->second;
  // Null leaves the "${name}" text in place when this serves as the lookup of substituteFound.
  return nullptr;
}

VariantDependencies withProperties0(const VariantDependencies& entries,
                                    const PropertyMap& properties) {
  VariantDependencies out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(withProperties(e, properties));
  return out;
}

DependencyManagement::Entry withProperties(const DependencyManagement::Entry& entry,
                                           const PropertyMap& properties) {
  auto f = [&](const std::string& s) {
    return hasDollar(s) ? substituteProps(s, properties, false) : s;
  };
  auto g = [&](const std::string& s) {
    return hasDollar(s) ? substituteProps(s, properties, true) : s;
  };
  // The version goes through g, which trims the values put in, and the rest through f, which does
  // not. The key is mapped too, so it can change and meet another key of the table.
  return {entry.first.map(f), entry.second.mapButVersion(f).mapVersion(g)};
}

// Nothing is returned when no entry changed, so the caller can tell that case without comparing
// tables.
std::optional<DependencyManagement::Table> withProperties(const DependencyManagement::Table& table,
                                                          const PropertyMap& properties) {
  DependencyManagement::Table m;
  bool changed = false;
  for (const auto& e : table) {
    auto [k, v] = withProperties(e, properties);
    // The comparison has to come before the emplace below, which moves k and v away. Once a change
    // is found, no further entries are compared.
    if (!changed && (!(k == e.first) || !(v == e.second))) changed = true;
    auto it = m.find(k);
    if (it != m.end()) {
      // Two keys can become equal: with a=x, "${a}" and "x" both end as "x". The value met first
      // is then combined with the later one through orElse instead of being replaced.
      it->second = it->second.orElse(v);
    } else {
      m.emplace(std::move(k), std::move(v));
    }
  }
  if (!changed) return std::nullopt;
  return m;
}

Overrides withProperties(const Overrides& overrides, const PropertyMap& properties) {
  // Overrides without references are returned at once, without any of their tables being walked.
  if (!overrides.hasProperties()) return overrides;
  return overrides.mapMap([&](const Overrides::Map& m) { return withProperties(m, properties); });
}

}  // namespace quarry::core::rules
