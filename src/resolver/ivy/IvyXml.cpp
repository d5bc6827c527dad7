/*
 * Turns the element tree of an ivy.xml descriptor into a core::Project. The project function
 * drives the work: it reads the info element first, and a failure there ends the conversion.
 * Dependencies, configurations, publications and descriptive data follow, and their results are
 * moved into the project's fields at the end. Dependencies take two passes: the exclude and
 * override elements beside them are first gathered into tables, which then decide which
 * dependencies stay and what each one carries. Nothing mutable is kept between calls.
 */
#include "resolver/ivy/IvyXml.h"

#include "lib/base/Text.h"
#include "resolver/core/Dependency.h"
#include "resolver/core/DependencyManagement.h"
#include "resolver/core/Info.h"
#include "resolver/core/Validation.h"
#include "resolver/core/Variant.h"
#include "resolver/core/VariantSelector.h"
#include "resolver/maven/XmlDateTime.h"

namespace quarry::ivy {

using core::Configuration;
using core::ExclusionPair;
using core::ModuleName;
using core::Organization;
using util::Left;
using util::Right;
using util::Xml::NodePtr;

namespace {

// Tested in two places that must agree: info leaves attributes with this prefix unvalidated, and
// project moves them out of the module into the properties.
constexpr std::string_view kInfoPrefix = "info.";

// Children that are elements with exactly this local name, in document order.
std::vector<NodePtr> childrenNamed(const IvyXml::Node& node, std::string_view label) {
  std::vector<NodePtr> out;
  for (auto& c : node.children())
    if (c->isElement() && c->label() == label) out.push_back(std::move(c));
  return out;
}

// Null when no child matches, so callers test the result before using it. Later elements of the
// same name are ignored: a second "dependencies" element, for example, is not read.
NodePtr firstChild(const IvyXml::Node& node, std::string_view label) {
  for (auto& c : node.children())
    if (c->isElement() && c->label() == label) return std::move(c);
  return nullptr;
}

// Drops the reason an attribute could not be read, for callers that have a default or skip the
// element. An attribute present with an empty value still counts as present, so the callers'
// value_or defaults do not replace it.
std::optional<std::string> attr(const IvyXml::Node& node, const std::string& name) {
  auto a = node.attribute(name);
  if (a.isLeft()) return std::nullopt;
  return std::move(a.rightValue());
}

// Cuts at every separator keeping empty pieces, then drops the empty pieces at the end: an
// empty text gives one empty piece, a text of separators only none.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      break;
    }
    out.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  // Must come before the trimming loop, which would remove the single empty piece of an empty
  // text. With separator ',' the text "a,,b," gives "a", "", "b", while "," gives nothing.
  if (text.empty()) return out;
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Extra attributes go into repository URLs unescaped, like coordinates; beside the coordinate
// characters a descriptor may not climb directories with "..".
util::Either<std::string, std::string> validateAttribute(const std::string& name,
                                                         const std::string& value) {
  // The coordinate check runs first, so its message is the one reported when a value breaks both
  // rules. The ".." test looks for the two characters anywhere: "a..b" is refused although it
  // holds no separator.
  auto v = core::Validation::validateCoordinate(value, name);
  if (v.isLeft()) return v;
  if (value.find("..") != std::string::npos)
    return Left(name + " " + value + " contains invalid '..'");
  return v;
}

// Unlike attr, this keeps the failure text, so info can report which coordinate stopped the
// descriptor. A missing attribute and an invalid value both come back as Left.
util::Either<std::string, std::string> coordinate(const IvyXml::Node& node,
                                                  const std::string& name) {
  auto a = node.attribute(name);
  if (a.isLeft()) return a;
  return core::Validation::validateCoordinate(a.rightValue(), name);
}

}  // namespace

util::Either<std::string, std::pair<core::ModulePtr, version::Version>> IvyXml::info(
    const Node& info) {
  auto org = coordinate(info, "organisation");
  if (org.isLeft()) return Left(org.leftValue());
  auto name = coordinate(info, "module");
  if (name.isLeft()) return Left(name.leftValue());
  auto revision = coordinate(info, "revision");
  if (revision.isLeft()) return Left(revision.leftValue());
  core::Module::AttributeMap attributes;
  for (auto& [k, v] : info.attributesFromNamespace(util::Xml::kIvyExtraAttributesNamespace)) {
    // "info." attributes become properties of the project, not parts of its URLs.
    if (!std::string_view(k).starts_with(kInfoPrefix)) {
      // Validation has to precede the insertion below, which moves the key and value away. One bad
      // attribute fails the whole descriptor here, whereas in dependencies it costs just the one
      // dependency.
      auto ok = validateAttribute(k, v);
      if (ok.isLeft()) return Left(ok.leftValue());
    }
    attributes.insert_or_assign(std::move(k), std::move(v));
  }
  return Right(
      std::make_pair(core::Module::apply(Organization(org.rightValue()),
                                         ModuleName(name.rightValue()), std::move(attributes)),
                     version::Version(revision.rightValue())));
}

std::vector<std::pair<Configuration, std::vector<Configuration>>> IvyXml::configurations(
    const Node& configurations) {
  std::vector<std::pair<Configuration, std::vector<Configuration>>> out;
  for (const auto& conf : childrenNamed(configurations, "conf")) {
    auto name = attr(*conf, "name");
    // A configuration without a name could not be referred to by "extends", publications or
    // mappings, so it is passed over rather than failing the descriptor.
    if (!name) continue;
    std::vector<Configuration> parents;
    if (auto extends = attr(*conf, "extends"))
      for (auto& p : split(*extends, ',')) parents.emplace_back(std::move(p));
    out.emplace_back(Configuration(std::move(*name)), std::move(parents));
  }
  return out;
}

core::PublicationPtr IvyXml::publication(const Node& artifact) {
  std::string name = attr(artifact, "name").value_or("");
  std::string type = attr(artifact, "type").value_or("jar");
  // The extension follows the type when it is not given: type="zip" alone yields extension "zip",
  // and neither attribute yields "jar" for both. This must be read before type is moved into the
  // publication.
  std::string ext = attr(artifact, "ext").value_or(type);
  std::string classifier = attr(artifact, "classifier").value_or("");
  return core::Publication::apply(std::move(name), core::Type(std::move(type)),
                                  core::Extension(std::move(ext)),
                                  core::Classifier(std::move(classifier)));
}

std::map<Configuration, std::vector<core::PublicationPtr>> IvyXml::publications(
    const Node& publications) {
  std::map<Configuration, std::vector<core::PublicationPtr>> out;
  for (const auto& artifact : childrenNamed(publications, "artifact")) {
    auto p = publication(*artifact);
    auto conf = attr(*artifact, "conf");
    if (!conf) {
      out[Configuration::all()].push_back(p);
      continue;
    }
    // The same publication pointer is filed under each listed configuration: conf="compile,test"
    // puts one shared object into two lists.
    for (auto& c : split(*conf, ',')) out[Configuration(std::move(c))].push_back(p);
  }
  return out;
}

// Entries are separated by ';', and each entry yields the cross product of its two comma lists:
// "a,b->c,d" gives (a,c), (a,d), (b,c), (b,d). An entry without an arrow maps to
// "default(runtime)", so "compile->default;test" gives (compile,default) and
// (test,default(runtime)). Only the first arrow of an entry splits it. An empty text still gives
// one pair, whose from side is empty.
std::vector<std::pair<Configuration, Configuration>> IvyXml::mappings(std::string_view text) {
  std::vector<std::pair<Configuration, Configuration>> out;
  for (const auto& entry : split(text, ';')) {
    std::string from = entry, to = "default(runtime)";
    if (auto arrow = entry.find("->"); arrow != std::string::npos) {
      from = entry.substr(0, arrow);
      to = entry.substr(arrow + 2);
    }
    auto tos = split(to, ',');
    for (const auto& f : split(from, ','))
      for (const auto& t : tos)
        out.emplace_back(Configuration(std::string(zarn::base::trimControl(f))),
                         Configuration(std::string(zarn::base::trimControl(t))));
  }
  return out;
}

std::vector<IvyXml::ExclusionEntry> IvyXml::exclude(const Node& exclude) {
  std::string org = attr(exclude, "org").value_or("*");
  // Either attribute may name the module; "module" wins over "name", and "*" stands in when both
  // are missing.
  std::string module = attr(exclude, "module").value_or(attr(exclude, "name").value_or("*"));
  std::vector<std::string> confs;
  // An empty "conf" is treated like a missing one. Without the emptiness test, split would return
  // one empty piece and the exclusion would be filed under a configuration with an empty name
  // instead of "*".
  if (auto conf = attr(exclude, "conf"); conf && !conf->empty())
    confs = split(*conf, ',');
  else
    confs = {"*"};
  std::vector<ExclusionEntry> out;
  for (auto& c : confs)
    out.emplace_back(Configuration(std::move(c)),
                     ExclusionPair(Organization(org), ModuleName(module)));
  return out;
}

std::optional<IvyXml::OverrideEntry> IvyXml::override0(const Node& override) {
  auto rev = attr(override, "rev");
  // An override without a revision has nothing to impose, so it is dropped before the wildcards
  // for organisation and module are filled in.
  if (!rev || rev->empty()) return std::nullopt;
  std::string org = attr(override, "org").value_or("*");
  std::string module = attr(override, "module").value_or(attr(override, "name").value_or("*"));
  return OverrideEntry(Organization(std::move(org)), ModuleName(std::move(module)),
                       version::VersionConstraint::lazy(std::move(*rev)));
}

IvyXml::ExclusionTable IvyXml::exclusionTable(const std::vector<ExclusionEntry>& entries) {
  ExclusionTable t;
  for (const auto& [conf, pair] : entries) t[conf].insert(pair);
  return t;
}

// Minimizes each configuration's exclusions once, up front, because the returned test runs for
// each mapping pair of each dependency. The closure owns the result through a shared pointer, so
// it may outlive globalExcludes and its copies share one table.
IvyXml::Keep IvyXml::keepTest(const ExclusionTable& globalExcludes) {
  auto minimized = std::make_shared<std::map<Configuration, core::MinimizedExclusions>>();
  for (const auto& [conf, pairs] : globalExcludes)
    minimized->emplace(conf, core::MinimizedExclusions::apply(pairs));
  return [minimized](const Configuration& from, const std::string& org, const std::string& name) {
    Organization o(org);
    ModuleName n(name);
    auto allows = [&](const Configuration& c) {
      auto it = minimized->find(c);
      // A configuration with no exclusions of its own allows everything. The dependency has to
      // pass both the "*" exclusions and those of its from-configuration.
      return it == minimized->end() || it->second.apply(o, n);
    };
    return allows(Configuration::all()) && allows(from);
  };
}

core::Overrides IvyXml::overrideTable(const std::vector<OverrideEntry>& entries) {
  core::DependencyManagement::Table table;
  for (const auto& [org, name, version] : entries) {
    // Type and classifier are fixed, so the key varies by organisation and name alone and two
    // overrides of one module meet in the same slot.
    core::DependencyManagement::Key key{org, name, core::Type::jar(), core::Classifier::empty()};
    core::DependencyManagement::Values values{Configuration::empty(), version,
                                              core::MinimizedExclusions::none(), false, false};
    table.insert_or_assign(std::move(key), std::move(values));
  }
  return core::Overrides::apply(table);
}

core::Project::VariantDependencies IvyXml::dependencies(const Node& dependencies,
                                                        const ExclusionTable& globalExcludes,
                                                        const Keep& keep,
                                                        const core::Overrides& overrides) {
  core::Project::VariantDependencies out;
  // Returns a pointer into the table, or null when the configuration has no entry, so the sets are
  // not copied before they are merged. The tables must stay unchanged while these pointers are in
  // use.
  auto set = [](const ExclusionTable& t, const Configuration& c) -> const std::set<ExclusionPair>* {
    auto it = t.find(c);
    return it == t.end() ? nullptr : &it->second;
  };
  for (const auto& dep : childrenNamed(dependencies, "dependency")) {
    std::vector<core::PublicationPtr> publications;
    for (const auto& artifact : childrenNamed(*dep, "artifact"))
      publications.push_back(publication(*artifact));
    // The placeholder makes the innermost loop run once. Without it, a dependency that names no
    // artifact would produce no entry at all.
    if (publications.empty()) publications.push_back(core::Publication::empty());

    std::vector<ExclusionEntry> entries;
    for (const auto& ex : childrenNamed(*dep, "exclude")) {
      auto e = exclude(*ex);
      entries.insert(entries.end(), e.begin(), e.end());
    }
    ExclusionTable local = exclusionTable(entries);

    core::Module::AttributeMap attributes;
    bool validAttributes = true;
    for (auto& [k, v] : dep->attributesFromNamespace(util::Xml::kIvyExtraAttributesNamespace)) {
      // Checked before the move on the next line empties k and v. After the first invalid
      // attribute the remaining ones are no longer checked, since the dependency is skipped
      // anyway.
      validAttributes = validAttributes && validateAttribute(k, v).isRight();
      attributes.insert_or_assign(std::move(k), std::move(v));
    }
    if (!validAttributes) continue;

    auto transitiveAttr = attr(*dep, "transitive");
    // Only the exact text "false" switches transitivity off; a missing attribute or another value
    // leaves it on.
    bool transitive = !(transitiveAttr && *transitiveAttr == "false");

    auto org = coordinate(*dep, "org");
    auto name = coordinate(*dep, "name");
    auto rev = coordinate(*dep, "rev");
    auto conf = attr(*dep, "conf");
    // Organisation, name, revision and "conf" are all required. A dependency lacking one is left
    // out silently, and the rest of the descriptor is still read.
    if (org.isLeft() || name.isLeft() || rev.isLeft() || !conf) continue;

    auto module = core::Module::apply(Organization(org.rightValue()), ModuleName(name.rightValue()),
                                      attributes);
    auto constraint = version::VersionConstraint::lazy(rev.rightValue());
    // One element can produce several entries: conf="compile->default;test" with two artifacts
    // gives 2 x 2 = 4, ordered by mapping and then by artifact. The keep test applies per
    // from-configuration, so a dependency may be dropped for "compile" and remain for "test".
    for (const auto& [from, to] : mappings(*conf)) {
      if (!keep(from, org.rightValue(), name.rightValue())) continue;
      std::set<ExclusionPair> excluded;
      // Global exclusions act twice: keep has already used them to drop the dependency itself, and
      // here they join the exclusions it carries. The element's own "exclude" children act only
      // here, so they do not remove the dependency that contains them. The set absorbs duplicates,
      // including those from looking up "*" twice when from is itself "*".
      for (const auto* s : {set(globalExcludes, Configuration::all()), set(globalExcludes, from),
                            set(local, Configuration::all()), set(local, from)})
        if (s) excluded.insert(s->begin(), s->end());
      auto exclusions = core::MinimizedExclusions::apply(excluded);
      for (const auto& p : publications) {
        auto d =
            core::Dependency::apply(module, constraint, core::VariantSelector::configuration(to),
                                    exclusions, p, false, transitive, {}, {}, {}, overrides, false);
        out.emplace_back(core::Variant::configuration(from), std::move(d));
      }
    }
  }
  return out;
}

util::Either<std::string, core::Project> IvyXml::project(const Node& root) {
  auto infoElem = firstChild(root, "info");
  if (!infoElem) return Left(std::string("Info not found"));
  auto moduleVersion = info(*infoElem);
  if (moduleVersion.isLeft()) return Left(moduleVersion.leftValue());
  auto [module, version] = moduleVersion.rightValue();

  std::vector<std::pair<std::string, std::string>> properties;
  core::Module::AttributeMap others;
  for (const auto& [k, v] : module->attributes()) {
    if (std::string_view(k).starts_with(kInfoPrefix))
      properties.emplace_back(k, v);
    else
      others.emplace(k, v);
  }
  // Rebuilds the module without the "info." attributes, and keeps the existing object when there
  // were none. The reassignment has to wait until the loop ends, because the loop walks the
  // attributes of the module being replaced.
  if (!properties.empty())
    module = core::Module::apply(module->organization(), module->name(), std::move(others));

  core::Project::VariantDependencies deps;
  if (auto dependenciesElem = firstChild(root, "dependencies")) {
    // The "exclude" and "override" elements are collected before any dependency is read, so they
    // also apply to dependencies placed ahead of them in the document.
    std::vector<ExclusionEntry> globalEntries;
    for (const auto& ex : childrenNamed(*dependenciesElem, "exclude")) {
      auto e = exclude(*ex);
      globalEntries.insert(globalEntries.end(), e.begin(), e.end());
    }
    ExclusionTable globalExcludes = exclusionTable(globalEntries);
    std::vector<OverrideEntry> overrideEntries;
    for (const auto& ov : childrenNamed(*dependenciesElem, "override"))
      if (auto e = override0(*ov)) overrideEntries.push_back(std::move(*e));
    deps = dependencies(*dependenciesElem, globalExcludes, keepTest(globalExcludes),
                        overrideTable(overrideEntries));
  }

  // Kept as a list because document order decides the order of the publications below. A missing
  // "configurations" element gives the single default configuration, while one that is present but
  // has no named "conf" gives none.
  std::vector<std::pair<Configuration, std::vector<Configuration>>> configs;
  if (auto configurationsElem = firstChild(root, "configurations"))
    configs = configurations(*configurationsElem);
  else
    configs = {{Configuration::default_(), {}}};

  // The optional separates a missing "publications" element from an empty one: the first yields a
  // default jar further down, the second a project that publishes nothing.
  std::optional<std::map<Configuration, std::vector<core::PublicationPtr>>> publicationMap;
  if (auto publicationsElem = firstChild(root, "publications"))
    publicationMap = publications(*publicationsElem);

  std::string description, homePage;
  if (auto descriptionElem = firstChild(*infoElem, "description")) {
    description = std::string(zarn::base::trimControl(descriptionElem->textContent()));
    // The home page is an attribute of the description element, so without that element both texts
    // stay empty.
    homePage = attr(*descriptionElem, "homepage").value_or("");
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> licenses;
  // A license without a name is skipped; one without a URL is kept with the URL unset.
  for (const auto& license : childrenNamed(*infoElem, "license"))
    if (auto name = attr(*license, "name"))
      licenses.emplace_back(std::move(*name), attr(*license, "url"));
  std::optional<core::Versions::DateTime> publication;
  if (auto date = attr(*infoElem, "publication")) publication = util::Xml::parseDateTime(*date);

  std::map<Configuration, std::vector<Configuration>> configMap;
  // When two "conf" elements share a name, the parents of the later one are kept in the map.
  for (const auto& [c, parents] : configs) configMap.insert_or_assign(c, parents);

  std::vector<std::pair<Configuration, core::PublicationPtr>> projectPublications;
  if (!publicationMap) {
    // Without a "publications" element the project is taken to publish one jar named after the
    // module, for all configurations. This reads module, so it must run before the module is moved
    // into the fields.
    projectPublications.emplace_back(
        Configuration::all(),
        core::Publication::apply(module->name().value(), core::Type::jar(), core::Extension::jar(),
                                 core::Classifier::empty()));
  } else {
    // Gives the lambda below something lasting to refer to when a configuration has no
    // publications, as it returns a reference rather than a copy.
    static const std::vector<core::PublicationPtr> none;
    auto under = [&](const Configuration& c) -> const std::vector<core::PublicationPtr>& {
      auto it = publicationMap->find(c);
      return it == publicationMap->end() ? none : it->second;
    };
    const auto& shared = under(Configuration::all());
    // Publications under "*" are spread over the declared configurations, after each one's own.
    // With configurations compile and test, artifact a without "conf" and artifact b with
    // conf="test", the result is (compile,a), (test,b), (test,a). An artifact filed under an
    // undeclared configuration does not appear.
    for (const auto& [c, parents] : configs) {
      for (const auto& p : under(c)) projectPublications.emplace_back(c, p);
      for (const auto& p : shared) projectPublications.emplace_back(c, p);
    }
  }

  // The moves below empty the local values, so anything derived from them has to be computed above
  // this point.
  core::Project::Fields f;
  f.module = std::move(module);
  f.version0 = std::move(version);
  f.dependencies0 = std::move(deps);
  f.configurations = std::move(configMap);
  f.properties = std::move(properties);
  f.publications0 = std::move(projectPublications);
  f.info = core::Info::apply(std::move(description), std::move(homePage), licenses, {}, publication,
                             std::nullopt);
  // Left empty at project level because each dependency already carries the override table passed
  // to dependencies.
  f.overrides = core::Overrides::empty();
  return Right(core::Project(std::move(f)));
}

}  // namespace quarry::ivy
