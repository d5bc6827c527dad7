// Descriptor lookup, revision listing and artifact selection, against the Ivy-layout repository
// that Ivy itself published under tests/fixtures/ivy/repo and against texts held in memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Fetches.h"
#include "resolver/ivy/IvyRepository.h"
#include "support/TempDir.h"

namespace quarry::ivy {
namespace {

using testing::fileFetch;
using testing::mapFetch;
using testing::Requests;
using testing::run;
using Strings = std::vector<std::string>;

const std::string kRepoDir = std::string(ZARN_FIXTURES_DIR) + "/ivy/repo/";
const std::string kRepo = "file://" + kRepoDir;
// The layout the brief's users write.
const std::string kStandard =
    "[organisation]/[module]/[revision]/[type]s/[artifact](-[classifier]).[ext]";

// Parses a pattern the way a user would give it. When metadata is given, descriptors and listings
// follow that pattern instead of the artifact pattern. A pattern that does not parse is reported
// with its text through EXPECT, since gtest's ASSERT macros need a function returning void.
std::shared_ptr<const IvyRepository> repository(
    const std::string& pattern, const std::optional<std::string>& metadata = std::nullopt,
    bool dropInfoAttributes = false) {
  auto r = IvyRepository::parse(pattern, metadata, std::nullopt, {}, true, true, true,
                                dropInfoAttributes);
  EXPECT_TRUE(r.isRight()) << (r.isLeft() ? r.leftValue() : "");
  // Held by a shared pointer so that a test can check that a lookup hands back this very object as
  // its source.
  return std::make_shared<const IvyRepository>(r.rightValue());
}

core::ModulePtr mod(const std::string& org, const std::string& name,
                    core::Module::AttributeMap attributes = {}) {
  return core::Module::apply(core::Organization(org), core::ModuleName(name),
                             std::move(attributes));
}

// Runs a descriptor lookup to its end. Because run() waits for the outcome, a test may read the
// recorded requests afterwards without taking the mutex.
util::Either<std::string, core::Repository::Found> find(const IvyRepository& repo,
                                                        const core::ModulePtr& m,
                                                        const std::string& version,
                                                        const core::Fetch& fetch) {
  return run(repo.find0(m, version::Version(version), fetch, util::Monad::instance()));
}

// The smallest descriptor these tests accept. It declares revision 9, so a lookup of another
// version tells the declared revision and the requested one apart.
const std::string kMinimal =
    R"(<ivy-module version="2.0"><info organisation="o" module="m" revision="9"/></ivy-module>)";

TEST(IvyFind, DescriptorFromAFileRepository) {
  // For a module without attributes both patterns must lead to the same descriptor URL, so one set
  // of expectations serves both rounds.
  for (const auto& pattern : {kRepo + kStandard, kRepo + "[defaultPattern]"}) {
    auto repo = repository(pattern);
    auto requests = std::make_shared<Requests>();
    auto found = find(*repo, mod("org.example.base", "base-lib"), "1.1", fileFetch(requests));
    ASSERT_TRUE(found.isRight()) << found.leftValue();
    // Compares addresses: the source returned is the repository object itself, not an equal copy.
    EXPECT_EQ(found.rightValue().first.get(), repo.get());
    const core::Project& p = *found.rightValue().second;
    EXPECT_EQ(p.module()->repr(), "org.example.base:base-lib");
    EXPECT_EQ(p.actualVersion0().repr(), "1.1");

    // One request for the whole lookup: checksum and signature locations travel with the artifact
    // as data and are not fetched here.
    ASSERT_EQ(requests->artifacts.size(), 1u);
    const util::Artifact& a = requests->artifacts[0];
    const std::string url = kRepo + "org.example.base/base-lib/1.1/ivys/ivy.xml";
    EXPECT_EQ(a.url, url);
    EXPECT_FALSE(a.changing);
    EXPECT_EQ(a.checksumUrls,
              (std::map<std::string, std::string>{
                  {"MD5", url + ".md5"}, {"SHA-1", url + ".sha1"}, {"SHA-256", url + ".sha256"}}));
    ASSERT_EQ(a.extra.count("sig"), 1u);
    EXPECT_EQ(a.extra.at("sig").url, url + ".asc");
    // The "cache-errors" entry belongs to listing requests (see IvyVersions), so a descriptor must
    // not carry it.
    EXPECT_EQ(a.extra.count("cache-errors"), 0u);
  }
}

TEST(IvyFind, ModuleAttributesChooseTheDirectory) {
  auto repo = repository(kRepo + "[defaultPattern]");
  auto requests = std::make_shared<Requests>();
  auto found = find(
      *repo,
      mod("org.example.plugins", "build-plugin", {{"scalaVersion", "2.12"}, {"sbtVersion", "1.0"}}),
      "0.3", fileFetch(requests));
  ASSERT_TRUE(found.isRight()) << found.leftValue();
  EXPECT_EQ(
      requests->urls(),
      Strings{kRepo + "org.example.plugins/build-plugin/scala_2.12/sbt_1.0/0.3/ivys/ivy.xml"});

  // With scalaVersion alone the sbt directory disappears entirely instead of leaving an empty
  // segment. The map of files is empty, so the lookup fails, but the request is recorded before
  // the answer is made and its URL can still be checked. The dot in "a.b" stays a dot.
  auto base = repository("base/[defaultPattern]");
  auto r2 = std::make_shared<Requests>();
  find(*base, mod("a.b", "m", {{"scalaVersion", "2.13"}}), "1.0", mapFetch(r2, {}));
  EXPECT_EQ(r2->urls(), Strings{"base/a.b/m/scala_2.13/1.0/ivys/ivy.xml"});
}

// A version counts as changing when it ends in upper-case "SNAPSHOT": lower case does not count,
// nor does a suffix after it, as in "1.0-SNAPSHOT-1".
TEST(IvyFind, ChangingFollowsTheVersionUnlessForced) {
  const std::pair<std::string, bool> cases[] = {{"1.0-SNAPSHOT", true},
                                                {"1.0-snapshot", false},
                                                {"1.0-SNAPSHOT-1", false},
                                                {"SNAPSHOT", true},
                                                {"1.0", false}};
  auto repo = repository("[defaultPattern]");
  for (const auto& [version, changing] : cases) {
    auto requests = std::make_shared<Requests>();
    // Nothing is in the map, so the outcome is a failure and is ignored. What matters is the
    // artifact that was asked for.
    find(*repo, mod("o", "m"), version, mapFetch(requests, {}));
    ASSERT_EQ(requests->artifacts.size(), 1u);
    EXPECT_EQ(requests->artifacts[0].changing, changing) << version;
  }
  // Works on a copy of the fields, so the repository used above stays as it was. An explicit
  // changingOpt wins over the version: 1.0-SNAPSHOT is then requested as not changing.
  IvyRepository::Fields f = repo->fields();
  f.changingOpt = false;
  f.withChecksums = false;
  f.withSignatures = false;
  auto requests = std::make_shared<Requests>();
  // The temporary repository lives until the end of this statement, and find() has waited for the
  // task by then.
  find(IvyRepository(f), mod("o", "m"), "1.0-SNAPSHOT", mapFetch(requests, {}));
  EXPECT_FALSE(requests->artifacts.at(0).changing);
  EXPECT_TRUE(requests->artifacts.at(0).checksumUrls.empty());
  // With signatures off no "sig" entry is left, and a descriptor request adds no other extra.
  EXPECT_TRUE(requests->artifacts.at(0).extra.empty());
}

// Builds the deeply nested document below without spelling it out; n of 0 gives an empty string.
std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Each way a lookup can fail must come back as a Left with a readable text. For failures caused by
// the descriptor's content, the content check attached to the request must refuse the same text
// for the same reason.
TEST(IvyFind, FailuresAreTexts) {
  const std::string url = "o/m/1/ivys/ivy.xml";
  // A descriptor that does not parse is named before the parser's text.
  const std::string parseFailure = url + ": quarry.core.compatibility.XmlParseException";
  struct Case {
    std::string name;
    std::optional<std::string> content;  // absent: the fetch fails
    std::string expectedPrefix;
  };
  // The prefixes tell two stages apart: text the XML reader refuses is reported with the URL in
  // front, while well-formed XML with a wrong root, no info or a bad coordinate gives its reason
  // directly. The truncated case stops inside the name of the organisation attribute. In the
  // entity case 10 characters are multiplied by 10 three times, so &d; would stand for 10,000. In
  // the document type case the text after the declaration is kMinimal, which is accepted without
  // it.
  const Case cases[] = {
      {"fetch error", std::nullopt, "not found: o/m/1/ivys/ivy.xml"},
      {"not XML", "this is not xml", parseFailure},
      {"truncated", kMinimal.substr(0, 40), parseFailure},
      {"other root", R"(<ivy><info organisation="o" module="m" revision="1"/></ivy>)",
       "Module definition not found"},
      {"no info", "<ivy-module/>", "Info not found"},
      {"bad coordinate",
       R"(<ivy-module><info organisation="o/x" module="m" revision="1"/></ivy-module>)",
       "organisation o/x contains invalid '/'"},
      {"climbing attribute",
       R"(<ivy-module xmlns:e="http://ant.apache.org/ivy/extra"><info organisation="o" module="m" revision="1" e:scalaVersion=".."/></ivy-module>)",
       "scalaVersion .. contains invalid '..'"},
      {"document type", "<!DOCTYPE ivy-module [<!ENTITY x 'y'>]>" + kMinimal, parseFailure},
      {"entity bomb",
       "<!DOCTYPE d [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
       "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d "
       "'&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>]><ivy-module>&d;</ivy-module>",
       parseFailure},
      {"deep nesting",
       "<ivy-module>" + repeat("<x>", 20000) + repeat("</x>", 20000) + "</ivy-module>",
       parseFailure},
  };
  auto repo = repository("[defaultPattern]");
  zarn::testing::TempDir dir;
  // How the cache judges the descriptor where no checksum vouched for it: the same reading,
  // which refuses the text for the same reason (without the URL, which its message names).
  auto judged = [&](const util::Artifact& a, const std::string& text) {
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the check below reads it; a named stream could leave the text in its buffer.
    // Each call overwrites the previous text.
    std::ofstream(dir / "ivy.xml", std::ios::binary) << text;
    return a.contentCheck->refusal(dir / "ivy.xml");
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> files;
    // Without content the map stays empty, and mapFetch() answers "not found: " and the URL, which
    // the lookup must pass on unchanged.
    if (c.content) files[url] = *c.content;
    auto requests = std::make_shared<Requests>();
    auto found = find(*repo, mod("o", "m"), "1", mapFetch(requests, files));
    ASSERT_TRUE(found.isLeft()) << c.name;
    EXPECT_TRUE(found.leftValue().starts_with(c.expectedPrefix))
        << c.name << ": " << found.leftValue();
    // A failed fetch delivers no text, so there is nothing for the content check to judge.
    if (!c.content) continue;
    ASSERT_EQ(requests->artifacts.size(), 1u);
    const util::Artifact& descriptor = requests->artifacts[0];
    ASSERT_TRUE(descriptor.contentCheck) << c.name;
    EXPECT_EQ(descriptor.contentCheck->what(), "an Ivy file");
    auto refusal = judged(descriptor, *c.content);
    ASSERT_TRUE(refusal) << c.name;
    // Compares the ends because a parse failure from the lookup starts with the URL, which the
    // check cannot know: it is given a local file.
    EXPECT_TRUE(found.leftValue().ends_with(*refusal)) << c.name << ": " << *refusal;
    // The same check accepts a readable descriptor. It declares revision 9 although version 1 was
    // requested, so the check does not compare revisions.
    EXPECT_EQ(judged(descriptor, kMinimal), std::nullopt);
    // A signature is not an Ivy file, so the check must not be handed on to it.
    EXPECT_FALSE(descriptor.extra.at("sig").contentCheck);
  }

  // A missing variable fails before anything is fetched.
  auto requests = std::make_shared<Requests>();
  // The module has no "branch" attribute to fill the variable, so no URL can be built.
  auto branch = repository("[organisation]/[branch]/[module]/[revision]/ivy.xml");
  auto missing = find(*branch, mod("o", "m"), "1", mapFetch(requests, {}));
  EXPECT_EQ(missing.leftValue(), "Variables not found: branch");
  EXPECT_TRUE(requests->artifacts.empty());
}

TEST(IvyFind, ActualVersionAndInfoAttributes) {
  // The descriptor declares 9 but is looked up as 1.0, and it has an "info." attribute on both the
  // info element and the dependency, so the two places can be told apart.
  const std::string text = R"(<ivy-module xmlns:e="http://ant.apache.org/ivy/extra">
      <info organisation="o" module="m" revision="9" e:info.x="y"/>
      <dependencies><dependency org="d" name="n" rev="1" conf="c" e:info.y="x" e:scalaVersion="2.13"/></dependencies>
    </ivy-module>)";
  // The flag affects the dependency's attributes alone: info.y goes when it is set, and
  // scalaVersion stays either way. The project's own version, attributes and number of properties
  // are the same in both rounds.
  for (bool drop : {false, true}) {
    auto repo = repository("[defaultPattern]", std::nullopt, drop);
    auto found = find(*repo, mod("o", "m"), "1.0",
                      mapFetch(std::make_shared<Requests>(), {{"o/m/1.0/ivys/ivy.xml", text}}));
    ASSERT_TRUE(found.isRight()) << found.leftValue();
    const core::Project& p = *found.rightValue().second;
    // version0 is what the descriptor declares, actualVersion0 what the lookup asked for. Artifact
    // URLs are built from the latter (see RecordsAndSwitches).
    EXPECT_EQ(p.version0().repr(), "9");
    EXPECT_EQ(p.actualVersion0().repr(), "1.0");
    EXPECT_TRUE(p.module()->attributes().empty());
    EXPECT_EQ(p.properties().size(), 1u);
    auto expected = drop ? core::Module::AttributeMap{{"scalaVersion", "2.13"}}
                         : core::Module::AttributeMap{{"info.y", "x"}, {"scalaVersion", "2.13"}};
    EXPECT_EQ(p.dependencies0().at(0).second->module()->attributes(), expected) << drop;
  }
}

TEST(IvyFind, RepositoryNotHeldBySharedPointerStillNamesItself) {
  // A copy on the stack, which no shared pointer owns. The lookup must still return a source
  // through a shared pointer, so here equality is required instead of the same address.
  IvyRepository plain = *repository("[defaultPattern]");
  auto found = find(plain, mod("o", "m"), "9",
                    mapFetch(std::make_shared<Requests>(), {{"o/m/9/ivys/ivy.xml", kMinimal}}));
  ASSERT_TRUE(found.isRight()) << found.leftValue();
  // The result is typed as the general repository, so the cast both proves the concrete type and
  // makes its comparison available.
  const auto* source = dynamic_cast<const IvyRepository*>(found.rightValue().first.get());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(*source, plain);
}

// Building a lookup has no effect until it runs, and a lookup keeps no result: running it twice
// fetches twice.
TEST(IvyFind, NothingIsFetchedBeforeTheTaskRuns) {
  auto repo = repository("[defaultPattern]");
  auto requests = std::make_shared<Requests>();
  auto fetch = mapFetch(requests, {{"o/m/9/ivys/ivy.xml", kMinimal}});
  auto lookup = repo->find0(mod("o", "m"), version::Version("9"), fetch, util::Monad::instance());
  EXPECT_TRUE(requests->artifacts.empty());
  EXPECT_TRUE(run(lookup).isRight());
  EXPECT_TRUE(run(lookup).isRight());
  EXPECT_EQ(requests->artifacts.size(), 2u);
}

// Puts a listing on one line so that a single comparison covers latest, release, and the order and
// repeats of the available versions. An absent version shows as nothing after the "=".
std::string versionsText(const core::Versions& v) {
  std::string out =
      "latest=" + v.latest0().repr() + " release=" + v.release0().repr() + " available=";
  for (const auto& x : v.available0()) out += x.repr() + ",";
  return out;
}

TEST(IvyVersions, ListingOfTheRevisionDirectory) {
  auto repo = repository(kRepo + kStandard);
  auto requests = std::make_shared<Requests>();
  auto listing = run(repo->versions(mod("org.example.base", "base-lib"), fileFetch(requests),
                                    util::Monad::instance()));
  ASSERT_TRUE(listing.isRight()) << listing.leftValue();
  // The second value is the directory that was listed, without the ".links" of the request.
  EXPECT_EQ(listing.rightValue().second, kRepo + "org.example.base/base-lib/");
  // The snapshot is the latest version but not a release, so release falls back to 1.1.
  EXPECT_EQ(versionsText(listing.rightValue().first),
            "latest=2.0-SNAPSHOT release=1.1 available=1.0,1.1,2.0-SNAPSHOT,");
  ASSERT_EQ(requests->artifacts.size(), 1u);
  const util::Artifact& a = requests->artifacts[0];
  EXPECT_EQ(a.url, kRepo + "org.example.base/base-lib/.links");
  // A listing grows as revisions are published, so it is requested as changing whatever the
  // versions in it are, and it has no checksums or signature.
  EXPECT_TRUE(a.changing);
  EXPECT_TRUE(a.checksumUrls.empty());
  EXPECT_EQ(a.extra.size(), 1u);
  EXPECT_EQ(a.extra.count("cache-errors"), 1u);

  // The attribute directories come before the revision, so they belong to the listed directory,
  // and this listing holds the revisions for that one pair of Scala and sbt versions.
  auto layout = repository(kRepo + "[defaultPattern]");
  auto plugin = run(layout->versions(
      mod("org.example.plugins", "build-plugin", {{"scalaVersion", "2.12"}, {"sbtVersion", "1.0"}}),
      fileFetch(std::make_shared<Requests>()), util::Monad::instance()));
  ASSERT_TRUE(plugin.isRight()) << plugin.leftValue();
  EXPECT_EQ(plugin.rightValue().second,
            kRepo + "org.example.plugins/build-plugin/scala_2.12/sbt_1.0/");
  EXPECT_EQ(versionsText(plugin.rightValue().first), "latest=0.3 release=0.3 available=0.3,");
}

TEST(IvyVersions, ListingTexts) {
  // A line counts when it ends in "/" and the name before it is a version; files, blank lines and
  // a bare "/" are skipped. Lines are split at "\n" alone, so "1.0/\r" does not end in "/" and 1.0
  // is missing from that case. A snapshot on its own leaves the release empty.
  const std::pair<std::string, std::string> cases[] = {
      {"1.0/\n1.1/\nmaven-metadata.xml\n\n2.0-SNAPSHOT/\n",
       "latest=2.0-SNAPSHOT release=1.1 available=1.0,1.1,2.0-SNAPSHOT,"},
      {"1.0-SNAPSHOT/", "latest=1.0-SNAPSHOT release= available=1.0-SNAPSHOT,"},
      {"1.0/\r\n2.0/", "latest=2.0 release=2.0 available=2.0,"},
      {"", "latest= release= available="},
      {"not a version!/\n/\n3/", "latest=3 release=3 available=3,"},
      // Neither sorted nor made unique; of equal versions the first is the latest.
      {"2.0/\n1.0/\n2.0/\n2/", "latest=2.0 release=2.0 available=2.0,1.0,2.0,2,"},
  };
  auto repo = repository("base/[defaultPattern]");
  for (const auto& [text, expected] : cases) {
    auto listing = run(repo->versions(
        mod("a.b", "m"), mapFetch(std::make_shared<Requests>(), {{"base/a.b/m/.links", text}}),
        util::Monad::instance()));
    ASSERT_TRUE(listing.isRight()) << listing.leftValue();
    EXPECT_EQ(listing.rightValue().second, "base/a.b/m/");
    EXPECT_EQ(versionsText(listing.rightValue().first), expected) << text;
  }
}

// Listing needs a directory whose entries are the revisions. With the revision inside a file name
// the lookup fails; with an optional revision, or none, it succeeds with an empty listing. Neither
// fetches anything. The user information of a URL is masked in the failure text.
TEST(IvyVersions, PatternsThatCannotList) {
  struct Case {
    std::string metadata;
    core::Module::AttributeMap attributes;
    std::string expected;  // "ERROR ..." or the listing URL
    std::size_t fetches;
  };
  const Case cases[] = {
      {"[organisation]/[module]/ivy-[revision].xml",
       {},
       "ERROR Don't know how to list revisions of [organisation]/[module]/ivy-[revision].xml",
       0},
      {"https://u:pw@h/[module]/ivy-[revision].xml",
       {},
       "ERROR Don't know how to list revisions of https://****@h/[module]/ivy-[revision].xml",
       0},
      {"[organisation]/[module]/([revision]/)ivy.xml", {}, "", 0},
      {"[organisation]/[module]/ivy.xml", {}, "", 0},
      {"[organisation]/[branch]/[module]/[revision]/ivy.xml",
       {},
       "ERROR Variables not found: branch",
       0},
      {"[organisation]/[branch]/[module]/[revision]/ivy.xml", {{"branch", "b"}}, "o/b/m/", 1},
      {"base/[defaultPattern]",
       {{"scalaVersion", "2.13"}, {"sbtVersion", "1.0"}},
       "base/o/m/scala_2.13/sbt_1.0/",
       1},
  };
  for (const auto& c : cases) {
    // The two patterns start differently so that the expected URLs prove the listing follows the
    // metadata pattern and not the artifact one.
    auto repo = repository("artifacts/[defaultPattern]", c.metadata);
    auto requests = std::make_shared<Requests>();
    auto listing = run(repo->versions(
        mod("o", "m", c.attributes),
        mapFetch(requests, {{"o/b/m/.links", "1/"}, {"base/o/m/scala_2.13/sbt_1.0/.links", "1/"}}),
        util::Monad::instance()));
    // Folds both outcomes into one string. A successful lookup that listed nothing gives an empty
    // string, and the check below then asks for empty versions too.
    std::string got =
        listing.isLeft() ? "ERROR " + listing.leftValue() : listing.rightValue().second;
    EXPECT_EQ(got, c.expected) << c.metadata;
    if (listing.isRight() && c.fetches == 0) {
      EXPECT_EQ(listing.rightValue().first, core::Versions::empty());
    }
    EXPECT_EQ(requests->artifacts.size(), c.fetches) << c.metadata;
  }
}

TEST(IvyVersions, ConstraintsResolveThroughTheListing) {
  auto repo = repository(kRepo + kStandard);
  // The range and "1.+" settle on 1.1 and pass over 2.0-SNAPSHOT, while "latest.integration" takes
  // the snapshot. An exact version stands for itself.
  const std::pair<std::string, std::string> cases[] = {
      {"[1.0,2.0)", "1.1"}, {"latest.integration", "2.0-SNAPSHOT"}, {"1.0", "1.0"}, {"1.+", "1.1"}};
  for (const auto& [constraint, version] : cases) {
    auto found = run(repo->findFromVersionConstraint(
        mod("org.example.base", "base-lib"), version::VersionConstraint::lazy(constraint),
        fileFetch(std::make_shared<Requests>()), util::Monad::instance()));
    ASSERT_TRUE(found.isRight()) << constraint << ": " << found.leftValue();
    EXPECT_EQ(found.rightValue().second->actualVersion0().repr(), version) << constraint;
  }
}

// The examples' project: actual version 1.0, and the publications given.
core::Project project(
    std::vector<std::pair<std::string, core::PublicationPtr>> publications,
    std::map<core::Configuration, std::vector<core::Configuration>> configurations = {},
    std::string declared = "1.0", std::optional<core::Type> packaging = std::nullopt) {
  core::Project::Fields f;
  f.module = mod("a.b", "m");
  // The declared version may differ from the actual one, which stays 1.0, so a test can see which
  // of them a result is derived from.
  f.version0 = version::Version(declared);
  f.actualVersionOpt0 = version::Version("1.0");
  // The publications are a sequence, not a map, so their order and repeats reach the project; the
  // selection tests rely on both.
  for (auto& [c, p] : publications)
    f.publications0.emplace_back(core::Configuration(c), std::move(p));
  f.configurations = std::move(configurations);
  f.packagingOpt = std::move(packaging);
  return core::Project(std::move(f));
}

// In a dependency, an empty name, type, extension or classifier means that part was not asked for.
core::PublicationPtr pub(const std::string& name, const std::string& type, const std::string& ext,
                         const std::string& classifier = "") {
  return core::Publication::apply(name, core::Type(type), core::Extension(ext),
                                  core::Classifier(classifier));
}

core::DependencyPtr dependency(core::PublicationPtr p,
                               std::optional<std::string> configuration = "compile") {
  // Passing nullopt gives a selector that names no configuration, which is a different case from
  // the default "compile".
  core::VariantSelector selector =
      configuration ? core::VariantSelector::configuration(core::Configuration(*configuration))
                    : core::VariantSelector(core::VariantSelector::AttributesBased{});
  return core::Dependency::apply(mod("a.b", "m"), version::VersionConstraint::lazy("1.0"), selector,
                                 core::MinimizedExclusions::none(), std::move(p), false, true);
}

Strings urls(const std::vector<std::pair<core::PublicationPtr, util::Artifact>>& artifacts) {
  Strings out;
  for (const auto& [p, a] : artifacts) out.push_back(a.url);
  return out;
}

TEST(IvyArtifacts, SelectionRules) {
  auto repo = repository("base/[defaultPattern]");
  auto p1 = pub("p1", "jar", "jar"), p2 = pub("p2", "jar", "jar"), p3 = pub("p3", "jar", "jar"),
       p4 = pub("p4", "src", "src");
  auto src = pub("m", "src", "jar", "sources"), doc = pub("m", "doc", "jar", "javadoc");
  // p1 is given twice under "*" and must be listed once. The other entries are spread over
  // configurations so that each rule below picks a different set, in this order.
  std::vector<std::pair<std::string, core::PublicationPtr>> byConf = {
      {"*", p1},        {"compile", p2}, {"runtime", p3}, {"compile", p4},
      {"runtime", src}, {"test", doc},   {"*", p1}};
  const std::map<core::Configuration, std::vector<core::Configuration>> extending = {
      {core::Configuration("compile"), {core::Configuration("runtime")}}};

  struct Case {
    std::string name;
    core::DependencyPtr dep;
    std::map<core::Configuration, std::vector<core::Configuration>> configurations;
    std::optional<std::vector<core::Classifier>> overrides;
    Strings expected;
  };
  // A dependency that names a file gets that one file, whatever the project publishes; type and
  // extension default to jar, and the type with an "s" is the directory. Without a name, a
  // classifier matches in any configuration. Otherwise the publications of the configuration,
  // those it extends and "*" are taken, filtered by type if given: plain compile yields p1 and p2,
  // and extending runtime adds p3. An attribute selector reaches "*" alone. Override classifiers
  // replace all of this, and an empty list selects nothing.
  const Case cases[] = {
      {"own file", dependency(pub("x", "", "")), {}, std::nullopt, {"base/a.b/m/1.0/jars/x.jar"}},
      {"own file with classifier",
       dependency(pub("x", "", "", "sources")),
       {},
       std::nullopt,
       {"base/a.b/m/1.0/jars/x-sources.jar"}},
      {"own file of a type outside the table",
       dependency(pub("x", "aar", "")),
       {},
       std::nullopt,
       {"base/a.b/m/1.0/aars/x.aar"}},
      {"own file of a jar-like type",
       dependency(pub("x", "test-jar", "")),
       {},
       std::nullopt,
       {"base/a.b/m/1.0/test-jars/x.jar"}},
      {"classifier under any configuration",
       dependency(pub("", "", "", "sources")),
       {},
       std::nullopt,
       {"base/a.b/m/1.0/srcs/m-sources.jar"}},
      {"type, compile not extending runtime",
       dependency(pub("", "jar", "")),
       {},
       std::nullopt,
       {"base/a.b/m/1.0/jars/p1.jar", "base/a.b/m/1.0/jars/p2.jar"}},
      {"type, compile extending runtime",
       dependency(pub("", "jar", "")),
       extending,
       std::nullopt,
       {"base/a.b/m/1.0/jars/p1.jar", "base/a.b/m/1.0/jars/p2.jar", "base/a.b/m/1.0/jars/p3.jar"}},
      {"configuration only",
       dependency(core::Publication::empty()),
       extending,
       std::nullopt,
       {"base/a.b/m/1.0/jars/p1.jar", "base/a.b/m/1.0/jars/p2.jar", "base/a.b/m/1.0/jars/p3.jar",
        "base/a.b/m/1.0/srcs/p4.src", "base/a.b/m/1.0/srcs/m-sources.jar"}},
      {"attribute selector",
       dependency(core::Publication::empty(), std::nullopt),
       extending,
       std::nullopt,
       {"base/a.b/m/1.0/jars/p1.jar"}},
      {"override classifiers",
       dependency(pub("x", "", "")),
       {},
       std::vector<core::Classifier>{core::Classifier("javadoc")},
       {"base/a.b/m/1.0/docs/m-javadoc.jar"}},
      {"empty override classifiers",
       dependency(pub("x", "", "")),
       {},
       std::vector<core::Classifier>{},
       {}},
  };
  for (const auto& c : cases) {
    // The project is built anew for each case, because the configurations it extends are part of
    // what is varied.
    auto got = repo->artifacts(*c.dep, project(byConf, c.configurations), c.overrides);
    EXPECT_EQ(urls(got), c.expected) << c.name;
  }
}

// A request for type "jar" accepts a publication of another type with extension "jar", but only
// when that type is the project's packaging. The URL keeps the publication's own type, hence
// "bundles/b.jar".
TEST(IvyArtifacts, PackagingTypeMatchesAnExtension) {
  auto repo = repository("base/[defaultPattern]");
  auto bundle = pub("b", "bundle", "jar");
  for (const auto& [packaging, expected] :
       std::vector<std::pair<std::optional<core::Type>, Strings>>{
           {core::Type::bundle(), {"base/a.b/m/1.0/bundles/b.jar"}},
           {std::nullopt, {}},
           {core::Type::jar(), {}}}) {
    auto got = repo->artifacts(*dependency(pub("", "jar", "")),
                               project({{"*", bundle}}, {}, "1.0", packaging), std::nullopt);
    EXPECT_EQ(urls(got), expected);
  }
}

TEST(IvyArtifacts, RecordsAndSwitches) {
  // The same publication stands under both "compile" and "*", and both match the dependency below.
  auto p = project({{"compile", pub("p", "jar", "jar")}, {"*", pub("p", "jar", "jar")}}, {},
                   "2.0-SNAPSHOT");
  auto dep = dependency(core::Publication::empty());

  auto repo = repository("base/[defaultPattern]");
  auto got = repo->artifacts(*dep, p, std::nullopt);
  ASSERT_EQ(got.size(), 1u);  // listed once
  const util::Artifact& a = got[0].second;
  EXPECT_EQ(a.url, "base/a.b/m/1.0/jars/p.jar");  // the actual version...
  EXPECT_TRUE(a.changing);                        // ...and the declared one's changing flag
  EXPECT_EQ(a.checksumUrls.size(), 3u);
  EXPECT_EQ(a.extra.count("sig"), 1u);

  IvyRepository::Fields f = repo->fields();
  f.withChecksums = false;
  f.withSignatures = false;
  // Declared as 2.0, which is no snapshot, so the changing flag goes off along with the checksums
  // and signature.
  auto bare = IvyRepository(f).artifacts(*dep, project({{"*", pub("p", "jar", "jar")}}, {}, "2.0"),
                                         std::nullopt);
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_FALSE(bare[0].second.changing);
  EXPECT_TRUE(bare[0].second.checksumUrls.empty());
  EXPECT_TRUE(bare[0].second.extra.empty());

  // This switch makes the selection empty even for a project whose publications were listed above.
  f.withArtifacts = false;
  EXPECT_TRUE(IvyRepository(f).artifacts(*dep, p, std::nullopt).empty());

  // Publications whose URL cannot be built are left out.
  auto branch = repository("base/[organisation]/[module]/[branch]/[artifact].[ext]");
  EXPECT_TRUE(branch->artifacts(*dep, p, std::nullopt).empty());
}

TEST(IvyArtifacts, FilesOfAModulePublishedByIvy) {
  auto repo = repository(kRepo + "[defaultPattern]");
  // One fetch serves every lookup of this test, so descriptors and the files named by them come
  // from the same directory tree.
  auto fetch = fileFetch(std::make_shared<Requests>());
  auto app = find(*repo, mod("org.example.app", "app"), "3.0", fetch);
  ASSERT_TRUE(app.isRight()) << app.leftValue();
  const core::Project& appProject = *app.rightValue().second;

  // Each dependency of the app, resolved in the same repository, lists files that exist.
  Strings files;
  for (const auto& [variant, dep] : appProject.dependencies0()) {
    if (dep->module()->organization().value() == "junit") continue;
    auto found = run(repo->findFromVersionConstraint(dep->module(), dep->versionConstraint(), fetch,
                                                     util::Monad::instance()));
    ASSERT_TRUE(found.isRight()) << dep->toString() << ": " << found.leftValue();
    // Asks the repository that the lookup returned as the source, with the project it found, as a
    // resolver would after choosing a version.
    for (const auto& [p, a] :
         found.rightValue().first->artifacts(*dep, *found.rightValue().second, std::nullopt)) {
      EXPECT_TRUE(std::filesystem::exists(a.url.substr(std::string("file://").size()))) << a.url;
      // Keeps the dependency's configuration in front, so the same jar reached through compile and
      // through runtime gives two distinct entries.
      files.push_back(variant.asConfiguration()->value() + " " + a.url.substr(kRepo.size()));
    }
  }
  EXPECT_EQ(
      files,
      (Strings{"compile org.example.base/base-lib/1.1/jars/base-lib.jar",
               "runtime org.example.base/base-lib/1.1/jars/base-lib.jar",
               "test org.example.base/base-lib/1.1/sources/base-lib-sources.jar",
               "compile "
               "org.example.plugins/build-plugin/scala_2.12/sbt_1.0/0.3/jars/build-plugin.jar"}));

  // dependency() points at a.b:m, so the module is replaced by the app's own to select from the
  // app's publications.
  auto own = repo->artifacts(
      *dependency(core::Publication::empty(), "runtime")->withModule(mod("org.example.app", "app")),
      appProject, std::nullopt);
  // In the order of the project's publications: "compile" (which runtime extends) comes first.
  EXPECT_EQ(urls(own), (Strings{kRepo + "org.example.app/app/3.0/jars/app.jar",
                                kRepo + "org.example.app/app/3.0/jars/app-cli.jar"}));
  for (const auto& u : urls(own)) EXPECT_TRUE(std::filesystem::exists(u.substr(7))) << u;
}

}  // namespace
}  // namespace quarry::ivy
