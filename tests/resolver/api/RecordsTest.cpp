// The requests and their results as values: equality over every field, a hash that follows
// it, and text forms that never show a secret.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "ApiSupport.h"
#include "resolver/api/Artifacts.h"
#include "resolver/api/Fetch.h"
#include "resolver/api/Resolve.h"
#include "resolver/config/Credentials.h"
#include "resolver/maven/MavenRepository.h"
#include "resolver/params/RepositoryParser.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quarry;
using apitest::dep;
using zarn::testing::TempDir;

namespace {

RepositoryPtr repo(const std::string& root) { return maven::MavenRepository::apply(root); }

// A request whose every field is known, so that its text form is too.
Resolve known(const cache::FileCache& cache) {
  // Starts from the defaults and empties the mirrors, so that their place in the text is List()
  // whatever apply() put there. The expected texts below rely on this.
  auto f = Resolve::apply(cache).fields();
  f.mirrors = {};
  return Resolve::apply(cache)
      .withFields(f)
      .withDependencies({dep("org.ex", "a", "1.0")})
      .withRepositories({repo("https://repo.example/m2")});
}

// Equality alone would not do: equal requests must also hash alike, or they would be lost as keys
// of a hashed container, and print alike. The texts are printed on failure to show which field
// differs.
template <class R>
void expectSame(const R& a, const R& b) {
  EXPECT_TRUE(a == b) << a.toString() << "\n" << b.toString();
  EXPECT_EQ(a.hashCode(), b.hashCode());
  EXPECT_EQ(a.toString(), b.toString());
}

// A hash may in general collide for unequal values, but these inputs are fixed, so equal hashes
// here point to a field that equality reads and the hash leaves out.
template <class R>
void expectDifferent(const R& a, const R& b) {
  EXPECT_FALSE(a == b) << a.toString();
  EXPECT_NE(a.hashCode(), b.hashCode());
}

}  // namespace

TEST(ResolveRecord, TextFormListsTheSeventeenFieldsInOrder) {
  TempDir d;
  auto cache = cache::FileCache::apply(fs::path(d.path()) / "c");
  auto r = known(cache);
  auto params = params::ResolutionParams::apply();
  // The cache, the dependency and the parameters contribute their own toString(), so this pins
  // only the order of the fields and how lists, options and flags are written: an absent option is
  // None, an empty list List().
  EXPECT_EQ(r.toString(),
            "Resolve(" + cache.toString() + ", List(" + dep("org.ex", "a", "1.0")->toString() +
                "), List(MavenRepository(https://repo.example/m2, None, None, true, false)), "
                "List(), List(), " +
                params.toString() +
                ", None, None, None, List(), true, None, List(), List(), List(), None, TaskSync)");

  // Every optional field, present.
  auto f = r.fields();
  // What the hooks do is irrelevant, as none is run here. A hook that is present prints as
  // Some(<function1>), so identity functions are enough.
  f.throughOpt = std::make_shared<const Resolve::Through>([](auto t) { return t; });
  f.transformFetcherOpt =
      std::make_shared<const Resolve::TransformFetcher>([](auto x) { return x; });
  f.mapDependenciesOpt = std::make_shared<const Resolve::MapDependencies>([](auto x) { return x; });
  f.gradleModuleSupport = true;
  f.preferConfFileDefaultRepositories = false;
  f.confFiles = {"/etc/a.json"};
  f.mirrorConfFiles = {params::MirrorConfFile("/etc/mirror.properties", true)};
  f.bomModuleVersions = {{dep("org.ex", "bom", "1")->module(), "1.2"}};
  auto text = r.withFields(f).toString();
  // Compares the end of the text only, from the mirror configuration files on; the cache,
  // dependencies and repositories before them are covered by the full comparison above. The pair
  // of module and version prints as (org.ex:bom,1.2), without a space after the comma.
  auto tail = ", List(MirrorConfFile(/etc/mirror.properties, true)), List(), " + params.toString() +
              ", Some(<function1>), Some(<function1>), None, List(/etc/a.json), false, "
              "Some(<function1>), List(), List((org.ex:bom,1.2)), List(), Some(true), TaskSync)";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

TEST(ResolveRecord, EqualityAndHashCoverEveryField) {
  TempDir d;
  auto cache = cache::FileCache::apply(fs::path(d.path()) / "c");
  auto base = known(cache);
  // The two roads to the same request.
  expectSame(Resolve::apply(cache)
                 .withDependencies({dep("org.ex", "a", "1.0")})
                 .withRepositories({repo("https://repo.example/m2")}),
             Resolve::apply()
                 .withCache(cache)
                 .withDependencies({dep("org.ex", "a", "1.0")})
                 .withRepositories({repo("https://repo.example/m2")}));
  // Equal values in fresh objects are equal.
  expectSame(base, known(cache));

  // Made once and captured by reference, so that applying the throughOpt change twice stores the
  // same object both times. The loop below counts on that when it expects the two results to be
  // equal.
  auto hook = std::make_shared<const Resolve::Through>([](auto t) { return t; });
  // A cache's logger is its own: one other cache for both changes below.
  auto other = cache::FileCache::apply(fs::path(d.path()) / "other");
  using Change = std::function<void(Resolve::Fields&)>;
  // Each entry alters a single field of a copy of the base request, and its name labels a failure.
  // A field added to the request needs an entry here, otherwise nothing in this table notices when
  // equality or the hash ignores it.
  const std::vector<std::pair<const char*, Change>> changes = {
      {"cache", [&](auto& f) { f.cache = other; }},
      {"dependencies", [](auto& f) { f.dependencies = {dep("org.ex", "a", "2.0")}; }},
      {"repositories", [](auto& f) { f.repositories = {repo("https://other.example/m2")}; }},
      {"mirrorConfFiles",
       [](auto& f) { f.mirrorConfFiles = {params::MirrorConfFile("/m", true)}; }},
      {"mirrors",
       [](auto& f) { f.mirrors = {params::Mirror::parse("https://m/=*").rightValue()}; }},
      {"resolutionParams",
       [](auto& f) { f.resolutionParams = f.resolutionParams.withMaxIterations(3); }},
      {"throughOpt", [&](auto& f) { f.throughOpt = hook; }},
      {"transformFetcherOpt",
       [](auto& f) {
         // Unlike throughOpt, this builds a new function object at each call, so two applications
         // of the change give unequal requests. mapDependenciesOpt does the same, and the loop
         // names both as exceptions.
         f.transformFetcherOpt =
             std::make_shared<const Resolve::TransformFetcher>([](auto x) { return x; });
       }},
      {"initialResolution", [](auto& f) { f.initialResolution = core::Resolution::apply(); }},
      {"confFiles", [](auto& f) { f.confFiles = {"/c.json"}; }},
      {"preferConfFileDefaultRepositories",
       [](auto& f) { f.preferConfFileDefaultRepositories = false; }},
      {"mapDependenciesOpt",
       [](auto& f) {
         f.mapDependenciesOpt =
             std::make_shared<const Resolve::MapDependencies>([](auto x) { return x; });
       }},
      {"bomDependencies", [](auto& f) { f.bomDependencies = {dep("org.ex", "bom", "1")}; }},
      {"bomModuleVersions",
       [](auto& f) {
         f.bomModuleVersions = {{dep("org.ex", "bom", "1")->module(), "1"}};
       }},
      {"boms", [](auto& f) { f.boms = {dep("org.ex", "bom", "1")->asBomDependency()}; }},
      {"gradleModuleSupport", [](auto& f) { f.gradleModuleSupport = false; }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // A copy of the fields, so the change leaves base as it was for the next entry.
    auto f = base.fields();
    change(f);
    auto changed = base.withFields(f);
    expectDifferent(base, changed);
    // The same change made twice gives equal requests: hooks by identity, values by value.
    auto g = base.fields();
    change(g);
    // The name is a const char*, so it is turned into a string first; comparing it directly with a
    // literal would compare addresses.
    if (std::string(name) != "transformFetcherOpt" && std::string(name) != "mapDependenciesOpt")
      expectSame(changed, base.withFields(g));
    else
      EXPECT_FALSE(changed == base.withFields(g));  // another function object
  }
}

TEST(ArtifactsRecord, TextEqualityAndHash) {
  TempDir d;
  auto cache = cache::FileCache::apply(fs::path(d.path()) / "c");
  auto base = Artifacts::apply(cache);
  EXPECT_EQ(base.toString(), "Artifacts(" + cache.toString() +
                                 ", List(), Set(), None, None, List(), List(), true, List(), "
                                 "List(), List(), List(), TaskSync)");
  expectSame(base, Artifacts::apply(cache));

  // Returns no artifacts and is not called here: only its presence in the text and its identity in
  // comparisons count.
  auto extra = std::make_shared<const Artifacts::ExtraClassic>(
      [](const auto&) { return std::vector<util::Artifact>{}; });
  // The same hook is given twice on purpose: the sequence keeps duplicates, so the text shows
  // <function1> two times.
  auto all = base.withClassifiers({core::Classifier("sources")})
                 .withMainArtifactsOpt(true)
                 .withArtifactTypesOpt(std::set<core::Type>{core::Type("jar")})
                 .withExtraArtifactsSeq({extra, extra})
                 .withClasspathOrder(false);
  EXPECT_EQ(all.toString(), "Artifacts(" + cache.toString() +
                                ", List(), Set(Classifier(sources)), Some(true), "
                                "Some(Set(Type(jar))), List(), List(<function1>, <function1>), "
                                "false, List(), List(), List(), List(), TaskSync)");

  auto other = cache::FileCache::apply(fs::path(d.path()) / "o");
  auto transform = std::make_shared<const Artifacts::Transform>([](const auto& e) { return e; });
  auto classic =
      std::make_shared<const Artifacts::TransformClassic>([](const auto& e) { return e; });
  auto extra0 = std::make_shared<const Artifacts::Extra>(
      [](const auto&) { return std::vector<util::Artifact>{}; });
  core::VariantSelector::AttributesBased sources;
  sources.matchers.emplace("org.gradle.docstype",
                           core::VariantSelector::VariantMatcher::Equals("sources"));
  // The two options are set to values easily mistaken for absence: false for mainArtifactsOpt and
  // an empty set for artifactTypesOpt. Both must still differ from None in equality, hash and
  // text.
  const std::vector<std::pair<const char*, Artifacts>> changes = {
      {"cache", base.withCache(other)},
      {"resolutions", base.withResolutions({core::Resolution::apply()})},
      {"classifiers", base.withClassifiers({core::Classifier("javadoc")})},
      {"mainArtifactsOpt", base.withMainArtifactsOpt(false)},
      {"artifactTypesOpt", base.withArtifactTypesOpt(std::set<core::Type>{})},
      {"otherCaches", base.withOtherCaches({other})},
      {"extraArtifactsSeq", base.withExtraArtifactsSeq({extra})},
      {"classpathOrder", base.withClasspathOrder(false)},
      {"transformArtifacts", base.withTransformArtifacts({classic})},
      {"transformArtifacts0", base.withTransformArtifacts0({transform})},
      {"extraArtifactsSeq0", base.withExtraArtifactsSeq0({extra0})},
      {"attributes", base.withAttributes({sources})},
  };
  for (const auto& [name, changed] : changes) {
    SCOPED_TRACE(name);
    expectDifferent(base, changed);
    EXPECT_NE(base.toString(), changed.toString());
  }
  // Hooks by identity: the same hook object is the same field value.
  expectSame(base.withTransformArtifacts0({transform}), base.withTransformArtifacts0({transform}));
  // A lambda written the same way but held by another object is a different value, as two
  // functions cannot be compared by what they do.
  EXPECT_FALSE(base.withTransformArtifacts0({transform}) ==
               base.withTransformArtifacts0({std::make_shared<const Artifacts::Transform>(
                   [](const auto& e) { return e; })}));
}

TEST(ResultRecords, TextEqualityAndHash) {
  auto a = util::Artifact::apply("https://repo.example/m2/a.jar");
  auto b = util::Artifact::apply("https://repo.example/m2/b.jar");
  auto d = dep("org.ex", "a", "1.0");
  auto pub = core::Publication::apply("a", core::Type("jar"), core::Extension("jar"),
                                      core::Classifier(""));
  // One entry with a file and one extra artifact without, so that a single text shows both forms:
  // Some(/c/a.jar) and None.
  Artifacts::Result r({{d, pub, a, fs::path("/c/a.jar")}}, {{b, std::nullopt}});
  EXPECT_EQ(r.toString(), "Result(List((" + d->toString() + "," + pub->toString() + "," +
                              a.toString() + ",Some(/c/a.jar))), List((" + b.toString() +
                              ",None)))");
  expectSame(r, Artifacts::Result({{d, pub, a, fs::path("/c/a.jar")}}, {{b, std::nullopt}}));
  expectDifferent(r, r.withFullExtraArtifacts({{b, fs::path("/c/b.jar")}}));
  // The same dependency, publication and artifact, but no file: whether an artifact was obtained
  // is part of the result's value.
  expectDifferent(r, r.withFullDetailedArtifacts0({{d, pub, a, std::nullopt}}));

  auto resolution = core::Resolution::apply();
  Fetch::Result f(resolution, r.fullDetailedArtifacts0(), r.fullExtraArtifacts());
  // "Result(" is seven characters long, so substr(7) leaves the two lists and the closing
  // parenthesis. A fetch result thus prints as an artifacts result with the resolution put in
  // front.
  EXPECT_EQ(f.toString(), "Result(" + resolution->toString() + ", " + r.toString().substr(7));
  expectSame(f, Fetch::Result(core::Resolution::apply(), r.fullDetailedArtifacts0(),
                              r.fullExtraArtifacts()));
  expectDifferent(f, f.withFullExtraArtifacts({}));
  expectDifferent(f, f.withResolution(resolution->withRootDependencies({d})));
}

TEST(FetchRecord, TextEqualityAndHash) {
  TempDir d;
  auto cache = cache::FileCache::apply(fs::path(d.path()) / "c");
  auto f = Fetch::apply(cache);
  EXPECT_EQ(f.toString(),
            "Fetch(" + f.resolve().toString() + ", " + f.artifacts().toString() + ", None)");
  expectSame(f, Fetch::apply(cache));
  // Other dependencies and repositories change the resolve request only.
  auto g = f.withDependencies({dep("org.ex", "a", "1.0")}).withRepositories({repo("https://r/m2")});
  EXPECT_TRUE(g.artifacts() == f.artifacts());
  expectDifferent(f, g);
  expectDifferent(f, f.withFetchCacheOpt(fs::path("/tmp/fetch")));
  // The text without a fetch cache ends in "None)", five characters. Cutting the new text at that
  // same offset yields just what replaced them, "Some(/tmp/fetch))".
  EXPECT_EQ(f.withFetchCacheOpt(fs::path("/tmp/fetch")).toString().substr(f.toString().size() - 5),
            "Some(/tmp/fetch))");
  expectDifferent(f, f.withArtifacts(f.artifacts().withClasspathOrder(false)));
}

// Credentials of the cache, the repositories and the mirrors never show in a text form.
TEST(Records, TextFormsMaskEverySecret) {
  TempDir d;
  const std::string secret = "s3cr3t-pw";
  // The cache carries the password in a credentials object, while the repositories and the mirror
  // below carry it inside their URLs, so both ways of holding it are printed.
  auto cache = cache::FileCache::apply(fs::path(d.path()) / "c")
                   .withCredentials({std::make_shared<const credentials::DirectCredentials>(
                       credentials::DirectCredentials::apply("repo.example", "user", secret))});
  auto parsed = parse::RepositoryParser::repositories0(
      {"https://user:" + secret + "@repo.example/m2",
       "ivy:https://user:" + secret +
           "@repo.example/ivy/[organisation]/[module]/[revision]/"
           "[type]s/[artifact].[ext]"});
  ASSERT_TRUE(parsed.isSuccess());
  auto repositories = parsed.value();
  // Added without the parser, which leaves the user and password for the repository's own text
  // form to deal with in the root it was given.
  repositories.push_back(maven::MavenRepository::apply("https://user:" + secret + "@raw.example"));
  auto mirror = params::Mirror::parse("https://user:" + secret + "@mirror.example/m2=*");
  ASSERT_TRUE(mirror.isRight());
  auto f = Resolve::apply(cache).withRepositories(repositories).fields();
  f.mirrors = {mirror.rightValue()};
  auto request = Resolve::apply(cache).withFields(f);
  auto artifacts = Artifacts::apply(cache).withOtherCaches({cache});
  auto fetch = Fetch::apply(cache).withRepositories(repositories);
  // The search for the mask makes sure that something was printed in the password's place. The
  // artifacts request has no repositories or mirrors, so there the mask must come from its caches.
  // In the other two one mask is enough for that check, and the absence of the password is what
  // covers each source.
  for (const auto& text : {request.toString(), artifacts.toString(), fetch.toString()}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_NE(text.find("****"), std::string::npos) << text;
  }
}
