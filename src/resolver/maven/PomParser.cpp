/*
 * Builds a project from the start, text and end events of a POM without keeping a tree. A static
 * table of element paths is followed alongside the document: one stack holds the table place of
 * the open elements, a second their handlers. Handlers write into one shared state, where sections
 * reset their working fields at the start and turn them into a dependency, profile or license at
 * the end. As those fields are reused, events must arrive properly nested. Once the events are
 * over, the state checks the coordinates, fills gaps from the parent and assembles the project
 * fields.
 */
#include "resolver/maven/PomParser.h"

#include <type_traits>

#include "lib/base/Text.h"
#include "resolver/core/Module.h"
#include "resolver/core/Validation.h"
#include "resolver/core/VariantSelector.h"
#include "resolver/version/VersionParse.h"

namespace quarry::maven {

using core::Configuration;
using core::Dependency;
using core::Module;
using core::ModuleName;
using core::Organization;
using version::VersionConstraint;

namespace {

// Decides which events count: Content acts only at the end, Section ignores text, and Property
// notes its name at the start and acts at the end.
enum class Kind : std::uint8_t { Content, Section, Property };

// What an element does to the state. Content ops take the element's text when it ends;
// section ops act when it starts and when it ends; property ops take the child's name and
// its untrimmed text.
enum class Op : std::uint8_t {
  GroupId,
  ArtifactId,
  Version,
  ParentGroupId,
  ParentArtifactId,
  ParentVersion,
  Description,
  Url,
  Packaging,
  RelocationGroupId,
  RelocationArtifactId,
  RelocationVersion,
  // Shared by the four places a dependency can stand in; the handler's target tells them apart.
  DependencySection,
  DependencyGroupId,
  DependencyArtifactId,
  DependencyVersion,
  DependencyOptional,
  DependencyScope,
  DependencyType,
  DependencyClassifier,
  ExclusionSection,
  ExclusionGroupId,
  ExclusionArtifactId,
  ProjectProperty,
  ProfileSection,
  ProfileId,
  ProfileActiveByDefault,
  ActivationPropertySection,
  ActivationPropertyName,
  ActivationPropertyValue,
  OsArch,
  OsFamily,
  OsName,
  OsVersion,
  Jdk,
  ProfileProperty,
  ScmSection,
  ScmUrl,
  ScmConnection,
  ScmDeveloperConnection,
  LicenseSection,
  LicenseName,
  LicenseUrl,
  LicenseDistribution,
  LicenseComments,
};

// Where a finished dependency goes.
enum class Target : std::uint8_t {
  // The default for handlers that are not dependency sections; each dependency section is
  // registered with a real target.
  None,
  Dependencies,
  DependencyManagement,
  ProfileDependencies,
  ProfileDependencyManagement
};

// The target travels beside the op so that one set of dependency ops can serve four lists.
struct Handler {
  Kind kind;
  Op op;
  Target target;
};

// The handler table as a tree of element names: a path of the table is a walk from the root,
// so the handler of an element is found from its parent's place with one lookup, whatever the
// depth. Every prefix of a table path is a place; places off the table are -1.
struct Table {
  struct Place {
    std::vector<std::pair<std::string, std::int32_t>> children;
    // Stays -1 for a place that is only a step on the way, such as project/dependencies.
    std::int32_t handler = -1;
    std::int32_t wildcard = -1;  // the handler of every child not listed ("*")
  };
  // Place 0 stands above the document element. Both add and startElement begin their walk there,
  // so it must exist before the first add.
  std::vector<Place> places{Place{}};
  std::vector<Handler> handlers;
  // Parallel to handlers: paths[i] is the path that handlers[i] was registered under, so the two
  // must grow together.
  std::vector<std::string> paths;

  // Gives a place, not a handler; the place found may have no handler of its own.
  std::int32_t child(std::int32_t place, std::string_view name) const {
    for (const auto& [n, p] : places[place].children)
      if (n == name) return p;
    return -1;
  }

  // Walks the path and creates the places that are missing, so paths with a common prefix share
  // them.
  void add(const std::vector<std::string>& path, Kind kind, Op op, Target target = Target::None) {
    std::string joined;
    std::int32_t place = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (i) joined += '/';
      joined += path[i];
      if (i + 1 == path.size() && path[i] == "*") break;
      std::int32_t next = child(place, path[i]);
      if (next < 0) {
        // The new index is the size before the append. Places are addressed by index throughout
        // because growing the vector can move them.
        next = static_cast<std::int32_t>(places.size());
        places.emplace_back();
        places[place].children.emplace_back(path[i], next);
      }
      place = next;
    }
    std::int32_t h = static_cast<std::int32_t>(handlers.size());
    handlers.push_back({kind, op, target});
    paths.push_back(joined);
    // A later entry of the same path would win; the table holds none.
    if (path.back() == "*") {
      places[place].wildcard = h;
    } else {
      places[place].handler = h;
    }
  }

  // Takes base by value, so the caller's prefix is unchanged and can be extended again for the
  // next path.
  static std::vector<std::string> under(std::vector<std::string> base,
                                        std::initializer_list<const char*> more) {
    for (const char* m : more) base.emplace_back(m);
    return base;
  }

  // The four dependency lists share these ops and the same working fields. That holds because no
  // dependency path lies inside another one, so at most one is being filled at a time.
  void dependencyHandlers(const std::vector<std::string>& b, Target target) {
    add(b, Kind::Section, Op::DependencySection, target);
    add(under(b, {"groupId"}), Kind::Content, Op::DependencyGroupId);
    add(under(b, {"artifactId"}), Kind::Content, Op::DependencyArtifactId);
    add(under(b, {"version"}), Kind::Content, Op::DependencyVersion);
    add(under(b, {"optional"}), Kind::Content, Op::DependencyOptional);
    add(under(b, {"scope"}), Kind::Content, Op::DependencyScope);
    add(under(b, {"type"}), Kind::Content, Op::DependencyType);
    add(under(b, {"classifier"}), Kind::Content, Op::DependencyClassifier);
    add(under(b, {"exclusions", "exclusion"}), Kind::Section, Op::ExclusionSection);
    add(under(b, {"exclusions", "exclusion", "groupId"}), Kind::Content, Op::ExclusionGroupId);
    add(under(b, {"exclusions", "exclusion", "artifactId"}), Kind::Content,
        Op::ExclusionArtifactId);
  }

  // Steps such as activation and activation/os get a place without a handler and only lead on to
  // their children.
  void profileHandlers(const std::vector<std::string>& p) {
    add(p, Kind::Section, Op::ProfileSection);
    add(under(p, {"id"}), Kind::Content, Op::ProfileId);
    add(under(p, {"activation", "activeByDefault"}), Kind::Content, Op::ProfileActiveByDefault);
    add(under(p, {"activation", "property"}), Kind::Section, Op::ActivationPropertySection);
    add(under(p, {"activation", "property", "name"}), Kind::Content, Op::ActivationPropertyName);
    add(under(p, {"activation", "property", "value"}), Kind::Content, Op::ActivationPropertyValue);
    add(under(p, {"activation", "os", "arch"}), Kind::Content, Op::OsArch);
    add(under(p, {"activation", "os", "family"}), Kind::Content, Op::OsFamily);
    add(under(p, {"activation", "os", "name"}), Kind::Content, Op::OsName);
    add(under(p, {"activation", "os", "version"}), Kind::Content, Op::OsVersion);
    add(under(p, {"activation", "jdk"}), Kind::Content, Op::Jdk);
    dependencyHandlers(under(p, {"dependencies", "dependency"}), Target::ProfileDependencies);
    dependencyHandlers(under(p, {"dependencyManagement", "dependencies", "dependency"}),
                       Target::ProfileDependencyManagement);
    add(under(p, {"properties", "*"}), Kind::Property, Op::ProfileProperty);
  }

  void scmHandlers(const std::vector<std::string>& s) {
    // The section matters for its end, when the three values below are combined.
    add(s, Kind::Section, Op::ScmSection);
    add(under(s, {"url"}), Kind::Content, Op::ScmUrl);
    add(under(s, {"connection"}), Kind::Content, Op::ScmConnection);
    add(under(s, {"developerConnection"}), Kind::Content, Op::ScmDeveloperConnection);
  }

  void licenseHandlers(const std::vector<std::string>& l) {
    add(l, Kind::Section, Op::LicenseSection);
    add(under(l, {"name"}), Kind::Content, Op::LicenseName);
    add(under(l, {"url"}), Kind::Content, Op::LicenseUrl);
    add(under(l, {"distribution"}), Kind::Content, Op::LicenseDistribution);
    add(under(l, {"comments"}), Kind::Content, Op::LicenseComments);
  }

  // Each path begins with project, so a document with another root element matches nothing. The
  // order of the calls is the order handlerPaths reports.
  Table() {
    const std::vector<std::string> project{"project"};
    add(under(project, {"groupId"}), Kind::Content, Op::GroupId);
    add(under(project, {"artifactId"}), Kind::Content, Op::ArtifactId);
    add(under(project, {"version"}), Kind::Content, Op::Version);
    add(under(project, {"parent", "groupId"}), Kind::Content, Op::ParentGroupId);
    add(under(project, {"parent", "artifactId"}), Kind::Content, Op::ParentArtifactId);
    add(under(project, {"parent", "version"}), Kind::Content, Op::ParentVersion);
    add(under(project, {"description"}), Kind::Content, Op::Description);
    add(under(project, {"url"}), Kind::Content, Op::Url);
    add(under(project, {"packaging"}), Kind::Content, Op::Packaging);
    add(under(project, {"distributionManagement", "relocation", "groupId"}), Kind::Content,
        Op::RelocationGroupId);
    add(under(project, {"distributionManagement", "relocation", "artifactId"}), Kind::Content,
        Op::RelocationArtifactId);
    add(under(project, {"distributionManagement", "relocation", "version"}), Kind::Content,
        Op::RelocationVersion);
    dependencyHandlers(under(project, {"dependencies", "dependency"}), Target::Dependencies);
    dependencyHandlers(under(project, {"dependencyManagement", "dependencies", "dependency"}),
                       Target::DependencyManagement);
    add(under(project, {"properties", "*"}), Kind::Property, Op::ProjectProperty);
    profileHandlers(under(project, {"profiles", "profile"}));
    scmHandlers(under(project, {"scm"}));
    licenseHandlers(under(project, {"licenses", "license"}));
  }
};

const Table& table() {
  // Built on first use and constant afterwards, so all parsers share it; C++ makes the
  // initialization of a local static thread-safe.
  static const Table t;
  return t;
}

// The first form that parses wins: one interval, then several, then a single version wrapped in a
// list of one. Text that fits none gives an absent value, as if the element were not there.
std::optional<core::Activation::Jdk> parseJdk(std::string_view text) {
  using version::VersionParse;
  if (auto i = VersionParse::versionInterval(text)) return core::Activation::Jdk(std::move(*i));
  if (auto i = VersionParse::multiVersionInterval(text))
    return core::Activation::Jdk(std::move(*i));
  if (auto v = VersionParse::version(text))
    return core::Activation::Jdk(std::vector<version::Version>{std::move(*v)});
  return std::nullopt;
}

// Clears what the previous section of the same kind left behind. Without it, a dependency with no
// scope that follows one with scope "test" would take over "test".
void sectionStart(PomParser::State& s, const Handler& h) {
  switch (h.op) {
    case Op::DependencySection:
      s.dependencyGroupIdOpt.reset();
      s.dependencyArtifactIdOpt.reset();
      s.dependencyVersion.clear();
      s.dependencyOptional = false;
      s.dependencyScope = Configuration();
      s.dependencyType = core::Type();
      s.dependencyClassifier = core::Classifier();
      s.dependencyExclusions.clear();
      break;
    case Op::ExclusionSection:
      // The wildcard stands for a part that is not given, so an exclusion with only a groupId
      // covers every name in that group.
      s.dependencyExclusionGroupId = "*";
      s.dependencyExclusionArtifactId = "*";
      break;
    case Op::ProfileSection:
      // The profile's lists have to be emptied here too, or a second profile would also carry the
      // dependencies and properties of the first.
      s.profileId.clear();
      s.profileActiveByDefaultOpt.reset();
      s.profileDependencies.clear();
      s.profileDependencyManagement.clear();
      s.profileProperties.clear();
      s.profileActivationProperties.clear();
      s.profileActivationOsArchOpt.reset();
      s.profileActivationOsFamilyOpt.reset();
      s.profileActivationOsNameOpt.reset();
      s.profileActivationOsVersionOpt.reset();
      s.profileActivationJdkOpt.reset();
      break;
    case Op::ActivationPropertySection:
      // Name and value are reset together, so a property with no value cannot pick up the value of
      // the one before it.
      s.profilePropertyNameOpt.reset();
      s.profilePropertyValueOpt.reset();
      break;
    case Op::LicenseSection:
      s.licenseName.clear();
      s.licenseUrl.reset();
      s.licenseDistribution.reset();
      s.licenseComments.reset();
      break;
    default:
      break;  // SCM: nothing
  }
}

// Reports a missing group or name by throwing, so the error leaves through endElement and not
// through the Either of project().
core::DependencyPtr finishDependency(const PomParser::State& s) {
  // Only a missing element is caught here; an empty one is still a value and goes on to
  // Module::apply.
  if (!s.dependencyGroupIdOpt) throw PomParserException("Organization not found");
  if (!s.dependencyArtifactIdOpt) throw PomParserException("Name not found");
  auto module = Module::apply(*s.dependencyGroupIdOpt, *s.dependencyArtifactIdOpt);
  // The scope is not part of the dependency: sectionEnd stores it beside the dependency in the
  // target list.
  return Dependency::apply(std::move(module), VersionConstraint::lazy(s.dependencyVersion),
                           core::VariantSelector::emptyConfiguration(), s.dependencyExclusions,
                           core::Attributes{s.dependencyType, s.dependencyClassifier},
                           s.dependencyOptional, true);
}

// Runs after the children have ended, so their values are complete whatever order they came in.
void sectionEnd(PomParser::State& s, const Handler& h) {
  switch (h.op) {
    case Op::DependencySection: {
      auto dep = finishDependency(s);
      switch (h.target) {
        case Target::Dependencies:
          // Project lists wrap the scope in a variant, while the profile lists below store the
          // bare configuration.
          s.dependencies.emplace_back(core::Variant::configuration(s.dependencyScope),
                                      std::move(dep));
          break;
        case Target::DependencyManagement:
          s.dependencyManagement.emplace_back(core::Variant::configuration(s.dependencyScope),
                                              std::move(dep));
          break;
        case Target::ProfileDependencies:
          s.profileDependencies.emplace_back(s.dependencyScope, std::move(dep));
          break;
        case Target::ProfileDependencyManagement:
          s.profileDependencyManagement.emplace_back(s.dependencyScope, std::move(dep));
          break;
        case Target::None:
          break;
      }
      break;
    }
    case Op::ExclusionSection:
      s.dependencyExclusions.emplace(Organization(s.dependencyExclusionGroupId),
                                     ModuleName(s.dependencyExclusionArtifactId));
      break;
    case Op::ProfileSection: {
      // Holds no entry or one: without a family element the set is empty rather than holding an
      // empty string.
      std::set<std::string> families;
      if (s.profileActivationOsFamilyOpt) families.insert(*s.profileActivationOsFamilyOpt);
      core::Activation::Os os(s.profileActivationOsArchOpt, std::move(families),
                              s.profileActivationOsNameOpt, s.profileActivationOsVersionOpt);
      core::Profile p;
      p.id = s.profileId;
      p.activeByDefault = s.profileActiveByDefaultOpt;
      p.activation = core::Activation::apply(s.profileActivationProperties, std::move(os),
                                             s.profileActivationJdkOpt);
      // Copied, not moved; the working lists are emptied when the next profile starts.
      p.dependencies = s.profileDependencies;
      p.dependencyManagement = s.profileDependencyManagement;
      p.properties = s.profileProperties;
      s.profiles.push_back(std::move(p));
      break;
    }
    case Op::ActivationPropertySection:
      // A property without a name is dropped. One with a name but no value is kept with the value
      // absent.
      if (s.profilePropertyNameOpt)
        s.profileActivationProperties.emplace_back(*s.profilePropertyNameOpt,
                                                   s.profilePropertyValueOpt);
      break;
    case Op::ScmSection:
      s.scmOpt = core::Info::Scm::apply(s.scmUrl, s.scmConnection, s.scmDeveloperConnection);
      break;
    case Op::LicenseSection:
      s.licenses.push_back(core::Info::License::apply(s.licenseName, s.licenseUrl,
                                                      s.licenseDistribution, s.licenseComments));
      break;
    default:
      break;
  }
}

// Stores one element's trimmed text. A repeated element overwrites the earlier value, and an empty
// one sets an optional field to the empty string, which is not the same as leaving it unset.
void content(PomParser::State& s, Op op, std::string_view raw) {
  std::string text(zarn::base::trimControl(raw));
  switch (op) {
    case Op::GroupId:
      s.groupId = std::move(text);
      break;
    case Op::ArtifactId:
      s.artifactIdOpt = std::move(text);
      break;
    case Op::Version:
      s.version = std::move(text);
      break;
    case Op::ParentGroupId:
      s.parentGroupIdOpt = std::move(text);
      break;
    case Op::ParentArtifactId:
      s.parentArtifactIdOpt = std::move(text);
      break;
    case Op::ParentVersion:
      s.parentVersion = std::move(text);
      break;
    case Op::Description:
      s.description = std::move(text);
      break;
    case Op::Url:
      s.url = std::move(text);
      break;
    case Op::Packaging:
      s.packagingOpt = core::Type(std::move(text));
      break;
    case Op::RelocationGroupId:
      s.relocationGroupIdOpt = Organization(std::move(text));
      break;
    case Op::RelocationArtifactId:
      s.relocationArtifactIdOpt = ModuleName(std::move(text));
      break;
    case Op::RelocationVersion:
      s.relocationVersionOpt = VersionConstraint::lazy(std::move(text));
      break;
    case Op::DependencyGroupId:
      s.dependencyGroupIdOpt = Organization(std::move(text));
      break;
    case Op::DependencyArtifactId:
      s.dependencyArtifactIdOpt = ModuleName(std::move(text));
      break;
    case Op::DependencyVersion:
      s.dependencyVersion = std::move(text);
      break;
    case Op::DependencyOptional:
      // Only the exact text "true" counts; "TRUE" or an unresolved placeholder gives false.
      s.dependencyOptional = text == "true";
      break;
    case Op::DependencyScope:
      s.dependencyScope = Configuration(std::move(text));
      break;
    case Op::DependencyType:
      s.dependencyType = core::Type(std::move(text));
      break;
    case Op::DependencyClassifier:
      s.dependencyClassifier = core::Classifier(std::move(text));
      break;
    case Op::ExclusionGroupId:
      s.dependencyExclusionGroupId = std::move(text);
      break;
    case Op::ExclusionArtifactId:
      s.dependencyExclusionArtifactId = std::move(text);
      break;
    case Op::ProfileId:
      s.profileId = std::move(text);
      break;
    case Op::ProfileActiveByDefault:
      // Three outcomes: true, false or not stated. Other text clears the field, even if an earlier
      // element had set it.
      if (text == "true") {
        s.profileActiveByDefaultOpt = true;
      } else if (text == "false") {
        s.profileActiveByDefaultOpt = false;
      } else {
        s.profileActiveByDefaultOpt.reset();
      }
      break;
    case Op::ActivationPropertyName:
      s.profilePropertyNameOpt = std::move(text);
      break;
    case Op::ActivationPropertyValue:
      s.profilePropertyValueOpt = std::move(text);
      break;
    case Op::OsArch:
      s.profileActivationOsArchOpt = std::move(text);
      break;
    case Op::OsFamily:
      s.profileActivationOsFamilyOpt = std::move(text);
      break;
    case Op::OsName:
      s.profileActivationOsNameOpt = std::move(text);
      break;
    case Op::OsVersion:
      s.profileActivationOsVersionOpt = std::move(text);
      break;
    case Op::Jdk:
      // Text that cannot be parsed clears the field, so the profile then has no JDK condition.
      s.profileActivationJdkOpt = parseJdk(text);
      break;
    case Op::ScmUrl:
      s.scmUrl = std::move(text);
      break;
    case Op::ScmConnection:
      s.scmConnection = std::move(text);
      break;
    case Op::ScmDeveloperConnection:
      s.scmDeveloperConnection = std::move(text);
      break;
    case Op::LicenseName:
      s.licenseName = std::move(text);
      break;
    case Op::LicenseUrl:
      s.licenseUrl = std::move(text);
      break;
    case Op::LicenseDistribution:
      s.licenseDistribution = std::move(text);
      break;
    case Op::LicenseComments:
      s.licenseComments = std::move(text);
      break;
    default:
      break;
  }
}

// Project properties are appended, so duplicates stay in document order. In a profile the later
// value replaces the earlier: a=1 then a=2 leaves two entries for the project but only a=2 for a
// profile.
void property(PomParser::State& s, Op op, std::string_view text) {
  // The name was stored by startElement, since the end event does not hand it on.
  std::string name = s.propertyNameOpt.value_or("");
  if (op == Op::ProjectProperty) {
    s.properties.emplace_back(std::move(name), std::string(text));
  } else {
    s.profileProperties.insert_or_assign(std::move(name), std::string(text));
  }
  s.propertyNameOpt.reset();
}

}  // namespace

PomParser::PomParser() {
  // Only saves early reallocations; deeper documents and longer texts still grow the buffers.
  nodes_.reserve(16);
  handlers_.reserve(16);
  textBuffer_.reserve(16);
}

const std::vector<std::string>& PomParser::handlerPaths() { return table().paths; }

void PomParser::startElement(std::string_view name) {
  const Table& t = table();
  // With no element open, the walk starts at the table's root place.
  std::int32_t parent = nodes_.empty() ? 0 : nodes_.back();
  std::int32_t place = -1, handler = -1;
  // Below an element that is off the table nothing can match, so the whole subtree is passed over
  // without a lookup.
  if (parent >= 0) {
    place = t.child(parent, name);
    if (place >= 0) handler = t.places[place].handler;
    // A named handler goes before the wildcard. For project/properties/foo no child is listed, so
    // foo takes the wildcard while its place stays -1, and elements nested in foo are ignored.
    if (handler < 0) handler = t.places[parent].wildcard;
  }
  // Pushed even when both are -1, because endElement pops one entry per element whatever it was.
  nodes_.push_back(place);
  handlers_.push_back(handler);
  // Text seen before a nested element is dropped with this: for a property holding "a", a child
  // element and "c", only "c" remains.
  textBuffer_.clear();
  if (handler < 0) return;
  const Handler& h = t.handlers[handler];
  if (h.kind == Kind::Section) {
    sectionStart(state_, h);
  } else if (h.kind == Kind::Property) {
    // Kept in the state until the end event, when the value is known.
    state_.propertyNameOpt = std::string(name);
  }
}

// Appends, since a parser may deliver the text of one element in several pieces.
void PomParser::characters(std::string_view text) {
  if (handlers_.empty() || handlers_.back() < 0) return;
  // Text directly inside a section is usually just the white space between its children.
  if (table().handlers[handlers_.back()].kind == Kind::Section) return;
  textBuffer_.append(text);
}

// The name is not needed: the top of the stack tells which handler belongs to the element that
// ends.
void PomParser::endElement(std::string_view) {
  // More ends than starts is an error here; popping an empty vector would be undefined behaviour.
  if (nodes_.empty()) throw zarn::base::Exception("tail of empty list");
  std::int32_t handler = handlers_.back();
  // Popped before the handler runs, so the stacks already show the element as closed if the
  // handler throws.
  nodes_.pop_back();
  handlers_.pop_back();
  if (handler >= 0) {
    const Handler& h = table().handlers[handler];
    switch (h.kind) {
      case Kind::Property:
        property(state_, h.op, textBuffer_);
        break;
      case Kind::Content:
        content(state_, h.op, textBuffer_);
        break;
      case Kind::Section:
        sectionEnd(state_, h);
        break;
    }
  }
  // Keeps the text of a finished child from being taken as part of its parent's text.
  textBuffer_.clear();
}

namespace {

// The assembly over a state that is read (const) or taken apart (rvalue).
template <class S>
util::Either<std::string, core::Project::Fields> assemble(S&& s) {
  using Result = util::Either<std::string, core::Project::Fields>;
  using core::Validation;
  // Lets one body serve both callers. Called on a const state, S&& is an lvalue reference and the
  // member is copied; called on an rvalue state, the member is moved out.
  auto take = [](auto& member) -> decltype(auto) {
    if constexpr (std::is_rvalue_reference_v<S&&>) {
      return std::move(member);
    } else {
      return (member);
    }
  };

  // The project's own groupId wins, and the parent's fills in when it is empty. With neither, the
  // value stays absent and is reported below.
  std::optional<std::string> group;
  if (!s.groupId.empty()) {
    group = s.groupId;
  } else if (s.parentGroupIdOpt && !s.parentGroupIdOpt->empty()) {
    group = *s.parentGroupIdOpt;
  }
  // Same rule as for the group: an empty version takes the parent's.
  std::optional<std::string> effectiveVersion;
  if (!s.version.empty()) {
    effectiveVersion = s.version;
  } else if (!s.parentVersion.empty()) {
    effectiveVersion = s.parentVersion;
  }

  // Stays null when a parent coordinate is missing or invalid. That alone is no failure; the
  // parent is then left out and its version is not demanded below.
  core::ModulePtr parentModule;
  if (s.parentGroupIdOpt && s.parentArtifactIdOpt &&
      Validation::validateCoordinate(*s.parentGroupIdOpt, "parent groupId").isRight() &&
      Validation::validateCoordinate(*s.parentArtifactIdOpt, "parent artifactId").isRight())
    parentModule =
        Module::apply(Organization(*s.parentGroupIdOpt), ModuleName(*s.parentArtifactIdOpt));

  // The checks run in a fixed order and the first failure is the one returned, so a POM lacking
  // both group and version reports the group.
  if (!group) return Result::left("No organization found");
  if (auto v = Validation::validateCoordinate(*group, "groupId"); v.isLeft())
    return Result::left(v.leftValue());
  if (!s.artifactIdOpt) return Result::left("No artifactId found");
  if (auto v = Validation::validateCoordinate(*s.artifactIdOpt, "artifactId"); v.isLeft())
    return Result::left(v.leftValue());
  if (!effectiveVersion) return Result::left("No version found");
  if (auto v = Validation::validateCoordinate(*effectiveVersion, "version"); v.isLeft())
    return Result::left(v.leftValue());
  if (parentModule && parentModule->organization().value().empty())
    return Result::left("Parent organization missing");
  // A parent version is required only once the parent's module is usable.
  if (parentModule && s.parentVersion.empty()) return Result::left("No parent version found");

  core::Project::Fields f;
  f.module = Module::apply(Organization(*group), ModuleName(*s.artifactIdOpt));
  f.version0 = version::Version(*effectiveVersion);

  // One relocation element is enough; the parts not given come from the project itself. For g:a:1
  // with only artifactId b, the relocation points to g:b:1.
  if (s.relocationGroupIdOpt || s.relocationArtifactIdOpt || s.relocationVersionOpt) {
    // Building the module or dependency can refuse its values with an assertion error, which is
    // turned into an ordinary failure here.
    try {
      auto module = Module::apply(s.relocationGroupIdOpt.value_or(f.module->organization()),
                                  s.relocationArtifactIdOpt.value_or(f.module->name()),
                                  f.module->attributes());
      auto constraint = s.relocationVersionOpt ? *s.relocationVersionOpt
                                               : VersionConstraint::fromVersion(f.version0);
      auto dep = Dependency::apply(std::move(module), std::move(constraint),
                                   core::VariantSelector::emptyConfiguration(), {},
                                   core::Attributes::empty(), false, true);
      // Added first, so the relocation stands ahead of the declared dependencies.
      f.dependencies0.emplace_back(core::Variant::emptyConfiguration(), std::move(dep));
      f.relocated = true;
    } catch (const core::AssertionError& e) {
      return Result::left(e.message());
    }
  }
  // Empty here means there was no relocation, so the list can be taken whole; otherwise the
  // declared dependencies are appended behind it. No failure is returned from this point on, so a
  // state being taken apart is still complete whenever a failure is returned.
  if (f.dependencies0.empty()) {
    f.dependencies0 = take(s.dependencies);
  } else {
    f.dependencies0.insert(f.dependencies0.end(), s.dependencies.begin(), s.dependencies.end());
  }
  // An invalid parent version does not fail the project; it is built without a parent.
  if (parentModule && Validation::validateCoordinate(s.parentVersion, "parent version").isRight())
    f.parent0 = std::make_pair(parentModule, version::Version(s.parentVersion));
  f.dependencyManagement0 = take(s.dependencyManagement);
  f.properties = take(s.properties);
  f.profiles = take(s.profiles);
  f.packagingOpt = s.packagingOpt;
  f.info.description = take(s.description);
  f.info.homePage = take(s.url);
  f.info.developers = take(s.developers);
  f.info.publication = s.publication;
  f.info.scm = take(s.scmOpt);
  f.info.licenseInfo = take(s.licenses);
  return Result::right(std::move(f));
}

}  // namespace

// Reads the state through a const reference and copies, so it can be called again and parsing
// state is kept.
util::Either<std::string, core::Project> PomParser::State::project() const {
  auto f = assemble(*this);
  if (f.isLeft()) return util::Either<std::string, core::Project>::left(f.leftValue());
  return util::Either<std::string, core::Project>::right(core::Project(std::move(f.rightValue())));
}

// Moves the large lists out instead of copying them, so the state should not be read afterwards.
// The fields can still be changed before a project is built from them.
util::Either<std::string, core::Project::Fields> PomParser::State::takeProjectFields() && {
  return assemble(std::move(*this));
}

}  // namespace quarry::maven
