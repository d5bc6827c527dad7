// Whole resolutions against the in-memory repository: the rules working together, and
// descriptors that would otherwise make a resolution hang or fail outright.
#include <gtest/gtest.h>

#include "resolver/engine/LanguageOverrides.h"
#include "resolver/engine/fixture/Fixture.h"

using namespace quarry::core;
using namespace quarry::core::fixture;

namespace {

using Names = std::vector<std::string>;
using Retained = std::map<std::string, std::string>;

RunResult run(const InMemoryRepository& repo, std::vector<DependencyPtr> roots,
              const std::function<ResolutionPtr(ResolutionPtr)>& setUp = nullptr) {
  ResolutionPtr first = start(std::move(roots));
  if (setUp) first = setUp(first);
  RunResult r = resolve(first, repo);
  EXPECT_TRUE(r.done);
  return r;
}

}  // namespace

TEST(Scenarios, Diamond) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:app:1.0")
                .dependency(Dep("org:left:1.0"))
                .dependency(Dep("org:right:1.0")));
  repo->add(ProjectBuilder("org:left:1.0").dependency(Dep("org:base:1.0")));
  repo->add(ProjectBuilder("org:right:1.0").dependency(Dep("org:base:1.2")));
  repo->add(ProjectBuilder("org:base:1.0").dependency(Dep("org:old:1")));
  repo->add(ProjectBuilder("org:base:1.2"));
  repo->add(ProjectBuilder("org:old:1"));
  auto r = run(*repo, {Dep("org:app:1.0")});
  EXPECT_EQ(ordered(*r.resolution),
            (Names{"org:app:1.0", "org:left:1.0", "org:right:1.0", "org:base:1.2"}));
  EXPECT_TRUE(r.resolution->errors0().empty());
  // Each descriptor is fetched once; the dependency of the version that lost is dropped.
  EXPECT_EQ(repo->fetchesOf(key("org:base:1.2")), 1u);
  EXPECT_FALSE(versions(*r.resolution).count("org:old"));
}

TEST(Scenarios, ParentsAndBillOfMaterials) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:bom:1")
                .packaging("pom")
                .managed(Dep("org:json:2.1"))
                .managed(Dep("org:log:1.5")));
  repo->add(ProjectBuilder("org:parent:1")
                .packaging("pom")
                .property("log.version", "1.4")
                .importBom("org:bom:1")
                .managed(Dep("org:log:${log.version}"))
                .dependency(Dep("org:common:1")));
  repo->add(ProjectBuilder("org:app:1")
                .parent("org:parent:1")
                .dependency(Dep("org:json"))
                .dependency(Dep("org:log")));
  for (const char* m : {"org:json:2.1", "org:log:1.4", "org:log:1.5", "org:common:1"})
    repo->add(ProjectBuilder(m));
  auto r = run(*repo, {Dep("org:app:1")});
  // The parent's own management wins over the bill it imports; the bill fills in the rest;
  // the parent's dependencies are the project's too.
  EXPECT_EQ(
      versions(*r.resolution),
      (Retained{{"org:app", "1"}, {"org:json", "2.1"}, {"org:log", "1.4"}, {"org:common", "1"}}));
  // Parent and bill are fetched to prepare the project, but are not dependencies.
  EXPECT_EQ(repo->fetchesOf(key("org:parent:1")), 1u);
  EXPECT_EQ(repo->fetchesOf(key("org:bom:1")), 1u);
  EXPECT_EQ(r.resolution->dependencies().size(), 4u);
}

TEST(Scenarios, DependencyManagementOfTransitiveDependencies) {
  auto repo = repository();
  // The root's project manages lib at 3.0 and excludes junk from it; the child asks for 1.0.
  repo->add(ProjectBuilder("org:app:1")
                .managed(Dep("org:lib:3.0").exclude("org", "junk"))
                .dependency(Dep("org:mid:1")));
  repo->add(ProjectBuilder("org:mid:1").dependency(Dep("org:lib:1.0")));
  repo->add(ProjectBuilder("org:lib:1.0"));
  repo->add(
      ProjectBuilder("org:lib:3.0").dependency(Dep("org:junk:1")).dependency(Dep("org:good:1")));
  repo->add(ProjectBuilder("org:junk:1"));
  repo->add(ProjectBuilder("org:good:1"));
  auto r = run(*repo, {Dep("org:app:1")});
  EXPECT_EQ(versions(*r.resolution),
            (Retained{{"org:app", "1"}, {"org:mid", "1"}, {"org:lib", "3.0"}, {"org:good", "1"}}));
  // With overrides off, the version the child declares stands.
  auto off = run(*repo, {Dep("org:app:1")},
                 [](ResolutionPtr s) { return s->withEnableDependencyOverrides(false); });
  EXPECT_EQ(versions(*off.resolution).at("org:lib"), "1.0");
}

TEST(Scenarios, Profiles) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:app:1")
                .profile(ProfileBuilder("extra").activeByDefault().dependency("compile",
                                                                              Dep("org:extra:1")))
                .profile(ProfileBuilder("jdk")
                             .whenProperty("flavour", "fast")
                             .dependency("compile", Dep("org:fast:1"))));
  repo->add(ProjectBuilder("org:extra:1"));
  repo->add(ProjectBuilder("org:fast:1"));
  EXPECT_EQ(versions(*run(*repo, {Dep("org:app:1")}).resolution),
            (Retained{{"org:app", "1"}, {"org:extra", "1"}}));
  // A user's choice turns the default off; an extra property turns the other profile on.
  auto chosen = run(*repo, {Dep("org:app:1")}, [](ResolutionPtr s) {
    return s->withUserActivations(std::map<std::string, bool>{{"extra", false}})
        ->withExtraProperties({{"flavour", "fast"}});
  });
  EXPECT_EQ(versions(*chosen.resolution), (Retained{{"org:app", "1"}, {"org:fast", "1"}}));
}

TEST(Scenarios, ExclusionsOptionalAndProvided) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:app:1")
                .dependency(Dep("org:lib:1").exclude("org", "unwanted"))
                .dependency(Dep("org:opt:1").optional())
                .dependency("provided", Dep("org:servlet:1")));
  repo->add(ProjectBuilder("org:lib:1")
                .dependency(Dep("org:unwanted:1"))
                .dependency(Dep("org:wanted:1")));
  for (const char* m : {"org:unwanted:1", "org:wanted:1", "org:opt:1", "org:servlet:1"})
    repo->add(ProjectBuilder(m));
  EXPECT_EQ(versions(*run(*repo, {Dep("org:app:1")}).resolution),
            (Retained{{"org:app", "1"}, {"org:lib", "1"}, {"org:wanted", "1"}}));
  // Kept provided dependencies are followed; an optional root is resolved as asked.
  auto kept = run(*repo, {Dep("org:app:1"), Dep("org:opt:1").optional()},
                  [](ResolutionPtr s) { return s->withKeepProvidedDependencies(true); });
  EXPECT_EQ(versions(*kept.resolution).count("org:servlet"), 1u);
  EXPECT_EQ(versions(*kept.resolution).count("org:opt"), 1u);
}

TEST(Scenarios, VersionConflict) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:app:1").dependency(Dep("org:a:1")).dependency(Dep("org:b:1")));
  repo->add(ProjectBuilder("org:a:1").dependency(Dep("org:lib:[1,2)")));
  repo->add(ProjectBuilder("org:b:1").dependency(Dep("org:lib:[2,3)")));
  repo->add(ProjectBuilder("org:lib:1.5"));
  repo->add(ProjectBuilder("org:lib:2.5"));
  auto r = run(*repo, {Dep("org:app:1")});
  // The ranges cannot meet: both dependencies stay as conflicts, lib has no version, and the
  // views that read retained versions still answer.
  EXPECT_EQ(r.resolution->conflicts().size(), 2u);
  EXPECT_FALSE(r.resolution->reconciledVersions().count(mod("org:lib")));
  EXPECT_NO_THROW(r.resolution->minDependencies(true));
  EXPECT_NO_THROW(r.resolution->retainedVersions());
  // Listing the artifacts of such a resolution fails on the conflict, as specified.
  EXPECT_THROW(r.resolution->dependencyArtifacts0(std::nullopt, std::nullopt, true),
               zarn::base::Exception);
  // Forcing a version settles it.
  ModuleConstraints forced;
  forced.emplace(mod("org:lib"), vc("2.5"));
  auto settled = run(*repo, {Dep("org:app:1")},
                     [&](ResolutionPtr s) { return s->withForceVersions0(forced); });
  EXPECT_TRUE(settled.resolution->conflicts().empty());
  EXPECT_EQ(versions(*settled.resolution).at("org:lib"), "2.5");
}

TEST(Scenarios, ConflictNextToAFailedFetch) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:app:1")
                .dependency(Dep("org:a:1"))
                .dependency(Dep("org:b:1"))
                .dependency(Dep("org:missing:1")));
  repo->add(ProjectBuilder("org:a:1").dependency(Dep("org:lib:[1,2)")));
  repo->add(ProjectBuilder("org:b:1").dependency(Dep("org:lib:[2,3)")));
  auto r = run(*repo, {Dep("org:app:1")});
  // retainedVersions fails as specified, while the views' loose forms answer.
  EXPECT_THROW(r.resolution->retainedVersions(), zarn::base::Exception);
  EXPECT_NO_THROW(r.resolution->minDependencies(true));
  EXPECT_EQ(versions(*r.resolution).count("org:missing"), 0u);
  EXPECT_EQ(errors(*r.resolution).count("org:missing:1"), 1u);
}

TEST(Scenarios, LanguageThreeForcedThroughTheForcedVersions) {
  // The front end forces the version-3 library and compiler under their "_3" names; the
  // dependency mapper touches only the names without suffix. Both together must reach the
  // module the descriptors name.
  auto repo = repository();
  repo->add(ProjectBuilder("org:app:1")
                .dependency(Dep("org.scala-lang:scala3-library_3:3.1.0"))
                .dependency(Dep("org:plugin_3.3.0:1")));
  repo->add(ProjectBuilder("org.scala-lang:scala3-library_3:3.1.0"));
  repo->add(ProjectBuilder("org.scala-lang:scala3-library_3:3.3.1"));
  repo->add(ProjectBuilder("org:plugin_3.3.0:1"));
  repo->add(ProjectBuilder("org:plugin_3.3.1:1"));
  ModuleConstraints forced;
  forced.emplace(mod("org.scala-lang:scala3-library_3"), vc("3.3.1"));
  forced.emplace(mod("org.scala-lang:scala3-compiler_3"), vc("3.3.1"));
  auto pin = rules::overrideScalaModule(vc("3.3.1"), Organization("org.scala-lang"));
  auto suffix = rules::overrideFullSuffix("3.3.1");
  auto mapper = std::make_shared<const std::function<DependencyPtr(const DependencyPtr&)>>(
      [pin, suffix](const DependencyPtr& d) { return suffix(pin(d)); });
  auto r = run(*repo, {Dep("org:app:1")}, [&](ResolutionPtr s) {
    return s->withForceVersions0(forced)->withMapDependencies(mapper);
  });
  auto v = versions(*r.resolution);
  EXPECT_EQ(v.at("org.scala-lang:scala3-library_3"), "3.3.1");
  EXPECT_EQ(v.count("org:plugin_3.3.1"), 1u);
  EXPECT_EQ(v.count("org:plugin_3.3.0"), 0u);
}

TEST(Scenarios, BlankedHandDownReachesGrandchildren) {
  // app manages k at 2.0 but declares k 1.0 itself: its children receive k with the version
  // blanked (next to l, managed as well). The blanked entry still marks k as managed above
  // leaf, so leaf's own management (k 4.0) decides the version of the k that leaf declares
  // (1.5), as it would under a managed entry with a version.
  auto repo = repository();
  repo->add(ProjectBuilder("org:app:1")
                .managed(Dep("org:k:2.0"))
                .managed(Dep("org:l:1"))
                .dependency(Dep("org:k:1.0"))
                .dependency(Dep("org:leaf:1")));
  repo->add(ProjectBuilder("org:leaf:1").managed(Dep("org:k:4.0")).dependency(Dep("org:k:1.5")));
  for (const char* m : {"org:k:1.0", "org:k:1.5", "org:k:2.0", "org:k:4.0"})
    repo->add(ProjectBuilder(m));
  auto r = run(*repo, {Dep("org:app:1")});
  bool handedDown = false;
  r.resolution->dependencies().forEach([&](const DependencyPtr& d) {
    if (d->module()->repr() != "org:leaf") return;
    const auto* k = d->overridesMap().get(Dep("org:k:0").build()->depManagementKey());
    handedDown = k && k->versionConstraint->asString().empty();
  });
  EXPECT_TRUE(handedDown);
  EXPECT_EQ(versions(*r.resolution).at("org:k"), "4.0");
}

// ---- descriptors that must not hang or break a resolution ----

TEST(Scenarios, StatesThatRepeatACycleEnd) {
  // a 2 brings x 2, which brings nothing; x 1 brings a 2. Retaining a 2 retains x 2, which drops
  // the dependency that raised a to 2, so a falls back to 1, x to 1, and so on for ever.
  auto repo = repository();
  repo->add(ProjectBuilder("org:r:1").dependency(Dep("org:a:1")).dependency(Dep("org:x:1")));
  repo->add(ProjectBuilder("org:a:1"));
  repo->add(ProjectBuilder("org:a:2").dependency(Dep("org:x:2")));
  repo->add(ProjectBuilder("org:x:1").dependency(Dep("org:a:2")));
  repo->add(ProjectBuilder("org:x:2"));
  auto r = run(*repo, {Dep("org:r:1")});
  auto errs = errors(*r.resolution);
  ASSERT_EQ(errs.count("org:a:2"), 1u);
  EXPECT_EQ(errs.at("org:a:2"),
            Names{"Versions of org:a, org:x keep changing each other; org:a:2 kept"});
  EXPECT_EQ(errs.at("org:x:2"),
            Names{"Versions of org:a, org:x keep changing each other; org:x:2 kept"});
  EXPECT_EQ(versions(*r.resolution), (Retained{{"org:r", "1"}, {"org:a", "2"}, {"org:x", "2"}}));
}

TEST(Scenarios, ParentChainsThatLoop) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:self:1")
                .parent("org:self:1")
                .property("p", "1")
                .dependency(Dep("org:lib:${p}")));
  repo->add(ProjectBuilder("org:x:1").parent("org:y:1").dependency(Dep("org:lib:1")));
  repo->add(ProjectBuilder("org:y:1").parent("org:x:1"));
  repo->add(ProjectBuilder("org:lib:1"));
  auto self = run(*repo, {Dep("org:self:1")});
  EXPECT_EQ(versions(*self.resolution).at("org:lib"), "1");
  EXPECT_EQ(errors(*self.resolution).at("org:self:1"),
            Names{"Parent chain of org:self:1 leads back to itself: org:self:1 -> org:self:1 -> "
                  "org:self:1"});
  auto mutual = run(*repo, {Dep("org:x:1")});
  EXPECT_EQ(versions(*mutual.resolution).at("org:lib"), "1");
  bool reported = false;
  for (const auto& [k, msgs] : errors(*mutual.resolution))
    for (const auto& m : msgs)
      reported = reported || m.find("leads back to itself") != std::string::npos;
  EXPECT_TRUE(reported);
}

TEST(Scenarios, BillsOfMaterialsThatImportThemselves) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:self:1").importBom("org:self:1").managed(Dep("org:lib:1")));
  repo->add(ProjectBuilder("org:b1:1").importBom("org:b2:1").managed(Dep("org:lib:1")));
  repo->add(ProjectBuilder("org:b2:1").importBom("org:b1:1"));
  repo->add(ProjectBuilder("org:app:1").importBom("org:b1:1").dependency(Dep("org:lib")));
  repo->add(ProjectBuilder("org:lib:1"));
  auto self = run(*repo, {Dep("org:self:1")});
  EXPECT_TRUE(self.resolution->errors0().empty());
  auto mutual = run(*repo, {Dep("org:app:1")});
  EXPECT_EQ(versions(*mutual.resolution).at("org:lib"), "1");
}

TEST(Scenarios, PropertiesThatExpandBeyondBounds) {
  auto repo = repository();
  ProjectBuilder p("org:app:1");
  p.property("a0", "xxxxxxxx");
  for (int i = 1; i <= 40; ++i)
    p.property("a" + std::to_string(i),
               "${a" + std::to_string(i - 1) + "}${a" + std::to_string(i - 1) + "}");
  p.dependency(Dep("org:lib:${a40}"));
  repo->add(p);
  auto r = run(*repo, {Dep("org:app:1")});
  // The dependency's version stays unresolved; fetching it fails, which is an error value.
  EXPECT_EQ(r.resolution->errors0().size(), 1u);
}

TEST(Scenarios, DotCoordinatesAndRefusedCharacters) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:app:1").dependency(Dep("..:..:1")).dependency(Dep(".:lib:1")));
  repo->add(ProjectBuilder("org:bad:1").property("g", "../x/y").dependency(Dep("${g}:lib:1")));
  auto dots = run(*repo, {Dep("org:app:1")});
  // Nothing here builds paths: such names are only not found, like any other.
  auto errs = errors(*dots.resolution);
  EXPECT_EQ(errs.count("..:..:1"), 1u);
  EXPECT_EQ(errs.count(".:lib:1"), 1u);
  auto refused = run(*repo, {Dep("org:bad:1")});
  EXPECT_EQ(errors(*refused.resolution).at("org:bad:1"),
            Names{"organization ../x/y contains invalid '/'"});
}
