// Preparing a fetched descriptor: imports taken out of its dependencies wherever they stand,
// its parent's dependencies and properties added, the fetched lists kept as they are when
// nothing changes, the tables of parents and bills of materials substituted as each taker
// needs them, and its own management section's table as an ordered map of it gives.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "resolver/core/Validation.h"
#include "resolver/engine/fixture/Fixture.h"

namespace quarry::core::fixture {
namespace {

TEST(Preparation, DependenciesWithoutImportsAndWithTheParents) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:bom:1").managed(Dep("org:m:5")));
  repo->add(ProjectBuilder("org:plain:1"));
  repo->add(ProjectBuilder("org:giving:1").dependency(Dep("org:p:1")));
  auto r = start({});
  for (const char* k : {"org:bom:1", "org:plain:1", "org:giving:1"})
    r = r->addToProjectCache0({{key(k), repo->find(key(k)).rightValue()}});

  const DependencyPtr import = Dep("org:bom:1").type("pom");
  struct Case {
    const char* name;
    std::vector<std::string> configs;  // "import" entries import the bill
    const char* parent;
    std::vector<std::string> expected;
    bool managed;  // whether the bill's entry reached the overrides
  } cases[] = {
      {"none", {"compile", "runtime"}, nullptr, {"org:d0:1", "org:d1:1"}, false},
      {"first", {"import", "compile", "runtime"}, nullptr, {"org:d1:1", "org:d2:1"}, true},
      {"middle", {"compile", "import", "runtime"}, nullptr, {"org:d0:1", "org:d2:1"}, true},
      {"last", {"compile", "runtime", "import"}, nullptr, {"org:d0:1", "org:d1:1"}, true},
      {"only", {"import"}, nullptr, {}, true},
      {"parent without dependencies", {"compile"}, "org:plain:1", {"org:d0:1"}, false},
      {"parent with dependencies", {"compile"}, "org:giving:1", {"org:d0:1", "org:p:1"}, false},
      {"both", {"import", "compile"}, "org:giving:1", {"org:d1:1", "org:p:1"}, true},
  };
  for (const auto& c : cases) {
    ProjectBuilder b("org:lib:1");
    if (c.parent) b.parent(c.parent);
    for (std::size_t i = 0; i < c.configs.size(); ++i) {
      if (c.configs[i] == "import") {
        b.dependency("import", import);
      } else {
        b.dependency(c.configs[i], Dep("org:d" + std::to_string(i) + ":1"));
      }
    }
    ProjectPtr fetched = b;
    Project prepared = r->withDependencyManagement(*fetched);
    std::vector<std::string> deps;
    for (const auto& [v, d] : prepared.dependencies0()) deps.push_back(text(d));
    EXPECT_EQ(deps, c.expected) << c.name;
    EXPECT_EQ(prepared.overrides().get(Dep("org:m:0").build()->depManagementKey()) != nullptr,
              c.managed)
        << c.name;
    // Untouched lists are the fetched ones, not copies.
    bool unchanged = c.expected.size() == fetched->dependencies0().size() && !c.managed &&
                     (!c.parent || std::string(c.parent) == "org:plain:1");
    EXPECT_EQ(&prepared.dependencies0() == &fetched->dependencies0(), unchanged) << c.name;
    EXPECT_EQ(&prepared.configurations() == &fetched->configurations(), true) << c.name;
  }
}

// A prepared descriptor keeps the fetched one's descriptive fields, whether it is prepared on
// its own or stored in the cache, and whether or not its other fields change.
TEST(Preparation, DescriptiveFieldsAsFetched) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:parent:1").property("p", "1").dependency(Dep("org:p:1")));
  auto r = start({});
  r = r->addToProjectCache0({{key("org:parent:1"), repo->find(key("org:parent:1")).rightValue()}});
  for (const char* parent : {static_cast<const char*>(nullptr), "org:parent:1"}) {
    ProjectBuilder b("org:lib:1");
    if (parent) b.parent(parent);
    ProjectPtr built = b.dependency(Dep("org:d:${p}"));
    Project::Fields f = built->fields();
    f.info.description = "Described.";
    f.versions = Versions(version::Version("1"), version::Version("1"), {version::Version("1")},
                          std::nullopt);
    auto fetched = std::make_shared<const Project>(f);
    Project prepared = r->withDependencyManagement(*fetched);
    EXPECT_EQ(prepared.info().description, "Described.") << (parent ? parent : "none");
    EXPECT_TRUE(prepared.versions() == f.versions);
    auto stored = r->addToProjectCache0({{key("org:lib:1"), {repo, fetched}}});
    const ProjectCacheEntry* e = stored->projectCache0().find(key("org:lib:1"));
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->second->info() == f.info && e->second->versions() == f.versions);
    EXPECT_TRUE(*e->second == prepared);
  }
}

// A parent's management reaches its children with the built-in properties substituted; the
// same descriptor imported as a bill of materials gives its own properties too. Each kind is
// made once per descriptor, and neither may stand in for the other, whichever comes first.
TEST(Preparation, ParentAndBillTablesSubstituteAsEachTakerNeeds) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:both:1")
                .property("v", "7")
                .managed(Dep("org:a:${v}"))
                .managed(Dep("org:b:${project.version}")));
  auto managed = [](const Project& p) {
    std::map<std::string, std::string> out;
    for (const char* m : {"org:a", "org:b"}) {
      const auto* values =
          p.overrides().get(Dep(std::string(m) + ":0").build()->depManagementKey());
      out[m] = values ? values->versionConstraint->asString() : "-";
    }
    return out;
  };
  const std::map<std::string, std::string> asParent{{"org:a", "${v}"}, {"org:b", "1"}};
  const std::map<std::string, std::string> asBill{{"org:a", "7"}, {"org:b", "1"}};
  ProjectPtr child = ProjectBuilder("org:child:1").parent("org:both:1");
  ProjectPtr sibling = ProjectBuilder("org:sibling:1").parent("org:both:1").property("w", "2");
  ProjectPtr importer = ProjectBuilder("org:importer:1").importBom("org:both:1");
  for (bool billFirst : {false, true}) {
    auto r = start({});
    r = r->addToProjectCache0({{key("org:both:1"), repo->find(key("org:both:1")).rightValue()}});
    ProjectPtr parent = r->projectCache0().find(key("org:both:1"))->second;
    std::optional<Project> bill;
    if (billFirst) bill = r->withDependencyManagement(*importer);
    Project first = r->withDependencyManagement(*child);
    Project second = r->withDependencyManagement(*sibling);
    if (!billFirst) bill = r->withDependencyManagement(*importer);
    EXPECT_EQ(managed(first), asParent) << billFirst;
    EXPECT_EQ(managed(second), asParent) << billFirst;
    EXPECT_EQ(managed(*bill), asBill) << billFirst;
    EXPECT_TRUE(first.overrides().sameInstance(second.overrides())) << billFirst;
    // The parent's properties, then the child's own; a child without any shares the parent's.
    EXPECT_EQ(&first.properties(), &parent->properties()) << billFirst;
    EXPECT_EQ(second.properties(), (Project::PropertyList{{"v", "7"}, {"w", "2"}})) << billFirst;
    EXPECT_TRUE(bill->properties().empty()) << billFirst;
  }
}

// Keys of one round that reach one fetched descriptor share its prepared form, or its refusal;
// every other key keeps the form prepared from its own descriptor, wherever it stands.
TEST(Preparation, KeysReachingOneDescriptorShareItsPreparedForm) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:parent:1").property("p", "1").dependency(Dep("org:fromparent:1")));
  repo->add(ProjectBuilder("org:m:1.0").parent("org:parent:1").dependency(Dep("org:x:1")));
  repo->add(ProjectBuilder("org:m:1.1").parent("org:parent:1").dependency(Dep("org:y:${p}")));
  repo->add(ProjectBuilder("org:n:1").dependency(Dep("org:z:1")));
  repo->add(ProjectBuilder("org:bad:1")
                .property("g", "bad/org")
                .managed("import", Dep("${g}:bom:1").type("pom")));
  auto r = start({});
  r = r->addToProjectCache0({{key("org:parent:1"), repo->find(key("org:parent:1")).rightValue()}});
  const std::vector<std::string> keys{"org:m:1.1",       "org:bad:1",    "org:n:1",
                                      "org:m:[1.0,1.1]", "org:m:1.0",    "org:n:[1,2]",
                                      "org:bad:[1,2]",   "org:m:[1.1,2)"};
  std::vector<std::pair<CacheKey, ProjectCacheEntry>> round;
  for (const auto& k : keys) round.emplace_back(key(k), repo->find(key(k)).rightValue());
  auto stored = r->addToProjectCache0(round);
  std::map<const Project*, const Project*> preparedOf;  // fetched to stored, one each
  for (const auto& [k, entry] : round) {
    const std::string name = k.first->repr() + ":" + k.second->asString();
    const ProjectCacheEntry* e = stored->projectCache0().find(k);
    if (k.first->name().value() == "bad") {
      EXPECT_FALSE(e) << name;
      EXPECT_EQ(errors(*stored).at(name),
                std::vector<std::string>{"organization bad/org contains invalid '/'"});
      continue;
    }
    ASSERT_TRUE(e) << name;
    EXPECT_TRUE(*e->second == r->withDependencyManagement(*entry.second)) << name;
    auto [at, first] = preparedOf.emplace(entry.second.get(), e->second.get());
    EXPECT_EQ(at->second, e->second.get()) << name;
  }
  // m 1.1 (three keys), m 1.0, n (two keys): three prepared forms.
  std::set<const Project*> distinct;
  for (const auto& [fetched, prepared] : preparedOf) distinct.insert(prepared);
  EXPECT_EQ(distinct.size(), 3u);
}

// A round holding a key cached already is refused as a whole, every such key named, whatever
// else the round holds and wherever the key stands; a key given twice in one round is not
// cached already.
TEST(Preparation, RoundsWithKeysCachedAlready) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:old:1"));
  repo->add(ProjectBuilder("org:new:1"));
  repo->add(ProjectBuilder("org:bad:1")
                .property("g", "bad/org")
                .managed("import", Dep("${g}:bom:1").type("pom")));
  auto r = start({});
  r = r->addToProjectCache0({{key("org:old:1"), repo->find(key("org:old:1")).rightValue()},
                             {key("org:old:[1,2]"), repo->find(key("org:old:1")).rightValue()}});
  const std::string old = showKey(key("org:old:1")), range = showKey(key("org:old:[1,2]"));
  // Each key of a round, with the key whose descriptor it brings ("=" names another).
  struct Case {
    std::vector<std::string> round;
    std::string refused;  // the keys named, or empty when the round is taken
  } cases[] = {
      {{"org:old:1"}, old},
      {{"org:new:1", "org:old:1"}, old},
      {{"org:bad:1", "org:old:1"}, old},
      {{"org:old:[1,2]", "org:bad:1", "org:new:1", "org:old:1"}, range + ", " + old},
      {{"org:new:1", "org:old:[1,2]=org:bad:1"}, range},
      {{"org:new:1", "org:bad:1", "org:new:1"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<CacheKey, ProjectCacheEntry>> round;
    for (const auto& k : c.round) {
      auto split = k.find('=');
      const std::string asked = k.substr(0, split);
      const std::string brought = split == std::string::npos ? asked : k.substr(split + 1);
      round.emplace_back(key(asked), repo->find(key(brought)).rightValue());
    }
    std::string refused;
    try {
      auto stored = r->addToProjectCache0(round);
      EXPECT_TRUE(stored->projectCache0().contains(key("org:new:1"))) << c.refused;
      EXPECT_EQ(errors(*stored).count("org:bad:1"), 1u);
    } catch (const AssertionError& e) {
      refused = e.message();
    }
    EXPECT_EQ(refused,
              c.refused.empty()
                  ? ""
                  : "assertion failed: Projects already added in resolution: " + c.refused);
  }
}

// A descriptor's own management section gives the table that completing an ordered map of its
// entries gives, entry for entry and in the same walking order (keys sharing a hash
// included), with later entries of a key completing the first or not as the resolution asks.
// Each descriptor makes each kind once: later preparations get the very same table.
TEST(Preparation, OwnManagementTablesAsAnOrderedMapGivesThem) {
  using Entries = std::vector<std::pair<std::string, DependencyPtr>>;  // configuration, entry
  const DependencyPtr colliding = Dep("org.c:m76990:1"), collidingToo = Dep("org.c:m56250:2");
  ASSERT_EQ(colliding->depManagementKey().hashCode(), collidingToo->depManagementKey().hashCode())
      << "the two keys no longer share a hash: pick two that do";
  struct Case {
    const char* name;
    Entries entries;
  } cases[] = {
      {"distinct keys",
       {{"", Dep("org:a:1.0")},
        {"compile", Dep("org:b:2.0")},
        {"", Dep("org:a:3").classifier("tests")},
        {"", Dep("org:a:4").type("pom")}}},
      {"a key repeated",
       {{"", Dep("org:a:1.0")},
        {"test", Dep("org:a")},
        {"", Dep("org:a:2.0").optional(true).exclude("x", "y")},
        {"", Dep("org:b:1")}}},
      {"an empty entry completed later", {{"", Dep("org:a")}, {"", Dep("org:a:3")}}},
      {"only empty entries", {{"", Dep("org:a")}, {"", Dep("org:b")}}},
      {"keys sharing a hash, against key order",
       {{"", colliding}, {"", collidingToo}, {"compile", Dep("org.c:m76990")}}},
      {"an import among them",
       {{"", Dep("org:a:1")}, {"import", Dep("org:bom:1").type("pom")}, {"", Dep("org:b:1")}}},
  };
  auto walked = [](const Overrides& o) {
    std::vector<std::string> out;
    o.forEach([&](const auto& k, const auto& v) { out.push_back(k.toString() + v.toString()); });
    return out;
  };
  for (const auto& c : cases) {
    ProjectBuilder b("org:lib:1");
    std::vector<std::pair<Configuration, DependencyPtr>> own;
    for (const auto& [config, d] : c.entries) {
      b.managed(config, d);
      if (config != "import") own.emplace_back(Configuration(config), d);
    }
    ProjectPtr fetched = b;
    // Both kinds from one descriptor, each twice, so that neither may stand in for the other.
    for (bool complete : {true, false, true, false}) {
      const std::string name = std::string(c.name) + (complete ? ", completed" : ", first only");
      Overrides expected =
          Overrides::apply(DependencyManagement::addDependencies({}, own, complete));
      Project prepared =
          start({})->withEnableDependencyOverrides(complete)->withDependencyManagement(*fetched);
      EXPECT_EQ(prepared.overrides(), expected) << name;
      EXPECT_EQ(prepared.overrides().hashCode(), expected.hashCode()) << name;
      EXPECT_EQ(walked(prepared.overrides()), walked(expected)) << name;
      // Equal live tables are one object.
      EXPECT_TRUE(prepared.overrides().sameInstance(expected)) << name;
    }
  }
}

}  // namespace
}  // namespace quarry::core::fixture
