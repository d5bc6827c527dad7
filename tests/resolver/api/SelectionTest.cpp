// What an artifacts request selects and downloads: the transformation and extra-artifact
// hooks, the types that pass, the variants of modules published with Gradle module metadata,
// and the Gradle module setting of a resolve request; over Debian's Maven repository on disk,
// small repositories in temporary folders and one served on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "ApiSupport.h"
#include "resolver/api/Artifacts.h"
#include "resolver/api/Fetch.h"
#include "resolver/api/Platform.h"
#include "resolver/api/Resolve.h"
#include "resolver/ivy/IvyRepository.h"
#include "resolver/maven/MavenRepository.h"
#include "resolver/params/RepositoryParser.h"
#include "support/TempDir.h"
#include "support/httpd/Httpd.h"

namespace fs = std::filesystem;
using namespace quarry;
using apitest::dep;
using zarn::testing::Httpd;
using zarn::testing::TempDir;

namespace {

const std::string kDebian = "file:///usr/share/maven-repo";
const std::string kJunitPom = kDebian + "/junit/junit/4.13.2/junit-4.13.2.pom";
const std::string kHamcrestPom =
    kDebian + "/org/hamcrest/hamcrest-core/debian/hamcrest-core-debian.pom";

const util::ExecutionContextPtr& ec() { return Platform::globalExecutionContext(); }

std::string fileName(const std::string& url) { return url.substr(url.rfind('/') + 1); }

// The file names of the detailed entries and of the extra artifacts, in order.
struct Names {
  std::vector<std::string> detailed, extra;
  bool operator==(const Names&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Names& n) {
  o << "detailed:";
  for (const auto& d : n.detailed) o << " " << d;
  o << " extra:";
  for (const auto& e : n.extra) o << " " << e;
  return o;
}
Names names(const Artifacts::Result& r) {
  Names n;
  for (const auto& d : r.fullDetailedArtifacts0()) n.detailed.push_back(fileName(d.artifact.url));
  for (const auto& [a, f] : r.fullExtraArtifacts()) n.extra.push_back(fileName(a.url));
  return n;
}

core::ResolutionPtr resolveOrFail(const Resolve& request) {
  auto r = ResolveTaskOps::either(request, ec());
  if (r.isLeft()) {
    ADD_FAILURE() << r.leftValue()->toString();
    return core::Resolution::apply();
  }
  return r.rightValue();
}

core::ResolutionPtr junit(const cache::FileCache& cache) {
  return resolveOrFail(Resolve::apply(cache)
                           .withDependencies({dep("junit", "junit", "4.13.2")})
                           .withRepositories({maven::MavenRepository::apply(kDebian)}));
}

template <class F, class G>
std::shared_ptr<const F> hook(G g) {
  return std::make_shared<const F>(std::move(g));
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

// The hooks on the selection of junit (junit, then hamcrest): transformations of the
// classic entries first, then of all entries; extra artifacts of all entries first, then of
// the classic ones; each artifact downloaded and reported once.
TEST(Selection, HooksTransformTheEntriesAndAddExtraArtifacts) {
  TempDir d;
  auto cache = cache::FileCache::apply(fs::path(d.path()) / "cache");
  auto resolution = junit(cache);
  auto base = Artifacts::apply(cache).withResolutions({resolution});
  using Entries = std::vector<Artifacts::Entry>;
  using Classic = std::vector<Artifacts::ClassicEntry>;
  auto reverse = hook<Artifacts::TransformClassic>([](Classic c) {
    std::reverse(c.begin(), c.end());
    return c;
  });
  auto keepFirst = hook<Artifacts::Transform>([](const Entries& e) { return Entries{e.front()}; });
  auto twice = hook<Artifacts::Transform>([](Entries e) {
    auto copy = e;
    e.insert(e.end(), copy.begin(), copy.end());
    return e;
  });
  auto junitPom = hook<Artifacts::ExtraClassic>(
      [](const Classic&) { return std::vector<util::Artifact>{util::Artifact::apply(kJunitPom)}; });
  auto hamcrestPom = hook<Artifacts::Extra>([](const Entries&) {
    return std::vector<util::Artifact>{util::Artifact::apply(kHamcrestPom)};
  });
  // An extra artifact that an entry already holds is no extra.
  auto sameAsEntry = hook<Artifacts::Extra>(
      [](const Entries& e) { return std::vector<util::Artifact>{std::get<2>(e.front())}; });
  struct Case {
    const char* name;
    Artifacts request;
    Names expected;
  };
  const std::vector<Case> cases = {
      {"no hooks", base, {{"junit-4.13.2.jar", "hamcrest-debian.jar"}, {}}},
      {"classic transformation",
       base.withTransformArtifacts({reverse}),
       {{"hamcrest-debian.jar", "junit-4.13.2.jar"}, {}}},
      {"classic, then all entries",
       base.withTransformArtifacts({reverse}).withTransformArtifacts0({keepFirst}),
       {{"hamcrest-debian.jar"}, {}}},
      {"all-entry transformations in order",
       base.withTransformArtifacts0({keepFirst, twice}),
       {{"junit-4.13.2.jar"}, {}}},
      {"in the other order",
       base.withTransformArtifacts0({twice, keepFirst}),
       {{"junit-4.13.2.jar"}, {}}},
      {"extra artifacts",
       base.withExtraArtifactsSeq({junitPom}).withExtraArtifactsSeq0({hamcrestPom}),
       {{"junit-4.13.2.jar", "hamcrest-debian.jar"},
        {"hamcrest-core-debian.pom", "junit-4.13.2.pom"}}},
      {"extra artifact of an entry",
       base.withExtraArtifactsSeq0({sameAsEntry, sameAsEntry}),
       {{"junit-4.13.2.jar", "hamcrest-debian.jar"}, {}}},
      {"extra artifacts of the transformed entries",
       base.withTransformArtifacts({reverse}).withExtraArtifactsSeq0({sameAsEntry}),
       {{"hamcrest-debian.jar", "junit-4.13.2.jar"}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ArtifactsTaskOps::eitherResult(c.request, ec());
    ASSERT_TRUE(r.isRight()) << r.leftValue()->toString();
    EXPECT_EQ(names(r.rightValue()), c.expected);
    for (const auto& [a, f] : r.rightValue().fullArtifacts()) EXPECT_TRUE(f) << a.url;
  }

  // The classic hooks see the entries as plain (dependency, publication, artifact) triples.
  std::vector<std::string> seen;
  auto record = hook<Artifacts::ExtraClassic>([&seen](const Classic& c) {
    for (const auto& [d, p, a] : c) seen.push_back(d->module()->repr() + " " + p->type().value());
    return std::vector<util::Artifact>{};
  });
  ASSERT_TRUE(ArtifactsTaskOps::eitherResult(base.withExtraArtifactsSeq({record}), ec()).isRight());
  EXPECT_EQ(seen, (std::vector<std::string>{"junit:junit jar", "org.hamcrest:hamcrest jar"}));

  // A hook that throws is no download error: the failure reaches the caller.
  auto boom = hook<Artifacts::Transform>(
      [](const Entries&) -> Entries { throw std::runtime_error("hook failed"); });
  EXPECT_THROW(ArtifactsTaskOps::eitherResult(base.withTransformArtifacts0({boom}), ec()),
               std::runtime_error);

  // Through a fetch request: its files, each file once at its first place, though another
  // artifact (optional, with junit's URL) leads to junit's jar too.
  auto jarAgain = hook<Artifacts::ExtraClassic>([](const Classic& c) {
    auto a = std::get<2>(c.front());
    a.optional = true;
    return std::vector<util::Artifact>{a};
  });
  auto fetched =
      Fetch::apply(cache)
          .withDependencies({dep("junit", "junit", "4.13.2")})
          .withRepositories({maven::MavenRepository::apply(kDebian)})
          .withArtifacts(Artifacts::apply(cache).withExtraArtifactsSeq({junitPom, jarAgain}))
          .ioResult()
          .unsafeRun(ec());
  EXPECT_EQ(fetched.fullArtifacts().size(), 4u);
  std::vector<std::string> files;
  for (const auto& f : fetched.files()) files.push_back(f.filename().string());
  EXPECT_EQ(files, (std::vector<std::string>{"junit-4.13.2.jar", "hamcrest-debian.jar",
                                             "junit-4.13.2.pom"}));
}

namespace {

// A module published with Gradle module metadata (a runtime variant and a sources variant)
// and a POM, and a module with a POM only, in Maven layout below root.
void publishGradleModule(const fs::path& root) {
  const fs::path dir = root / "org/ex/gm/1.0";
  write(dir / "gm-1.0.module", R"({
  "formatVersion": "1.1",
  "component": {"group": "org.ex", "module": "gm", "version": "1.0"},
  "variants": [
    {"name": "runtimeElements",
     "attributes": {"org.gradle.category": "library", "org.gradle.usage": "java-runtime",
                    "org.gradle.libraryelements": "jar",
                    "org.gradle.dependency.bundling": "external"},
     "files": [{"name": "gm-1.0.jar", "url": "gm-1.0.jar"}]},
    {"name": "sourcesElements",
     "attributes": {"org.gradle.category": "documentation", "org.gradle.docstype": "sources",
                    "org.gradle.usage": "java-runtime",
                    "org.gradle.dependency.bundling": "external"},
     "files": [{"name": "gm-1.0-sources.jar", "url": "gm-1.0-sources.jar"}]}
  ]
})");
  write(dir / "gm-1.0.pom",
        "<project><modelVersion>4.0.0</modelVersion><groupId>org.ex</groupId>"
        "<artifactId>gm</artifactId><version>1.0</version></project>");
  // Jars start as zip archives do: the cache keeps no jar that is none.
  write(dir / "gm-1.0.jar", std::string("PK\x03\x04runtime", 11));
  write(dir / "gm-1.0-sources.jar", std::string("PK\x03\x04sources", 11));
}

}  // namespace

TEST(Selection, AttributeSelectorsPickVariantsOfGradleModules) {
  TempDir d, served;
  publishGradleModule(served.path());
  auto cache = cache::FileCache::apply(fs::path(d.path()) / "cache");
  auto repository = maven::MavenRepository::make("file://" + served.path(), std::nullopt,
                                                 std::nullopt, true, true);
  auto resolution = resolveOrFail(Resolve::apply(cache)
                                      .withDependencies({dep("org.ex", "gm", "1.0")})
                                      .withRepositories({repository}));
  auto base = Artifacts::apply(cache).withResolutions({resolution});
  core::VariantSelector::AttributesBased sources;
  sources.matchers.emplace("org.gradle.category",
                           core::VariantSelector::VariantMatcher::Equals("documentation"));
  sources.matchers.emplace("org.gradle.docstype",
                           core::VariantSelector::VariantMatcher::Equals("sources"));
  struct Case {
    const char* name;
    Artifacts request;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"main artifacts", base, {"gm-1.0.jar"}},
      // A selector alone: no main artifacts unless asked for.
      {"selector", base.withAttributes({sources}), {"gm-1.0-sources.jar"}},
      {"selector and main artifacts",
       base.withAttributes({sources}).withMainArtifactsOpt(true),
       {"gm-1.0.jar", "gm-1.0-sources.jar"}},
      // Variant entries pass whatever the types.
      {"types", base.withArtifactTypesOpt(std::set<core::Type>{core::Type("pom")}), {"gm-1.0.jar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ArtifactsTaskOps::eitherResult(c.request, ec());
    ASSERT_TRUE(r.isRight()) << r.leftValue()->toString();
    EXPECT_EQ(names(r.rightValue()).detailed, c.expected);
    for (const auto& e : r.rightValue().fullDetailedArtifacts0())
      EXPECT_TRUE(std::holds_alternative<core::VariantPublication>(e.publication));
  }

  // Classic hooks never see variant entries; after them the variant entries follow.
  std::size_t classicSeen = 99;
  auto countClassic = hook<Artifacts::TransformClassic>([&](const auto& c) {
    classicSeen = c.size();
    return c;
  });
  auto r = ArtifactsTaskOps::eitherResult(base.withTransformArtifacts({countClassic}), ec());
  ASSERT_TRUE(r.isRight());
  EXPECT_EQ(classicSeen, 0u);
  EXPECT_EQ(names(r.rightValue()).detailed, std::vector<std::string>{"gm-1.0.jar"});
}

// A present setting gives every Maven repository of the run (mirrored ones too) the flag
// that decides whether the Gradle module file is read; absent, the repositories are used as
// they are; other kinds of repositories are never changed.
TEST(Resolve, GradleModuleSupportDecidesWhetherModuleFilesAreRead) {
  TempDir served;
  publishGradleModule(served.path());
  Httpd server({.root = served.path()});
  const std::string module = "/org/ex/gm/1.0/gm-1.0.module";
  struct Case {
    const char* name;
    bool repositoryReadsModules;
    std::optional<bool> setting;
    bool mirrored;  // the request names another root that a mirror sends to the server
    bool moduleRead;
  };
  const std::vector<Case> cases = {
      {"absent, repository off", false, std::nullopt, false, false},
      {"absent, repository on", true, std::nullopt, false, true},
      {"on", false, true, false, true},
      {"off", true, false, false, false},
      {"on, through a mirror", false, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    server.reset();
    auto cache = cache::FileCache::apply(fs::path(d.path()) / "cache");
    std::string root = c.mirrored ? "https://elsewhere.example/m2" : server.url("");
    auto f = Resolve::apply(cache)
                 .withDependencies({dep("org.ex", "gm", "1.0")})
                 .withRepositories({maven::MavenRepository::make(root, std::nullopt, std::nullopt,
                                                                 true, c.repositoryReadsModules)})
                 .fields();
    f.gradleModuleSupport = c.setting;
    f.mirrors = {};
    if (c.mirrored) f.mirrors = {params::Mirror::parse(server.url("") + "=" + root).rightValue()};
    auto request = Resolve::apply(cache).withFields(f);
    auto resolution = resolveOrFail(request);
    EXPECT_EQ(server.count(module) > 0, c.moduleRead);
    // A module read from its module file is variant-based: its files come by variant.
    auto r =
        ArtifactsTaskOps::eitherResult(Artifacts::apply(cache).withResolutions({resolution}), ec());
    ASSERT_TRUE(r.isRight()) << r.leftValue()->toString();
    ASSERT_EQ(r.rightValue().fullDetailedArtifacts0().size(), 1u);
    EXPECT_EQ(std::holds_alternative<core::VariantPublication>(
                  r.rightValue().fullDetailedArtifacts0()[0].publication),
              c.moduleRead);
  }

  auto ivy = parse::RepositoryParser::repositories0(
      {"ivy:https://i.example/[organisation]/[module]/[revision]/[artifact].[ext]"});
  ASSERT_TRUE(ivy.isSuccess());
  auto maven = maven::MavenRepository::apply("https://m.example/m2");
  auto mapped = Resolve::withGradleModuleSupport({ivy.value()[0], maven}, true);
  EXPECT_EQ(mapped[0], ivy.value()[0]);
  auto* m = dynamic_cast<const maven::MavenRepository*>(mapped[1].get());
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->checkModule());
  EXPECT_EQ(m->root(), maven->root());
}

namespace {

// org.ex:app:1.0 with its jar and sources jar, depending on a bundle, a test jar, a zip and a
// POM-only module, in Maven layout below root.
void publishTypes(const fs::path& root) {
  auto pom = [&](const std::string& name, const std::string& body) {
    write(root / "org/ex" / name / "1.0" / (name + "-1.0.pom"),
          "<project><modelVersion>4.0.0</modelVersion><groupId>org.ex</groupId><artifactId>" +
              name + "</artifactId><version>1.0</version>" + body + "</project>");
  };
  auto dependency = [](const std::string& name, const std::string& type,
                       const std::string& classifier = "") {
    return "<dependency><groupId>org.ex</groupId><artifactId>" + name +
           "</artifactId><version>1.0</version><type>" + type + "</type>" +
           (classifier.empty() ? "" : "<classifier>" + classifier + "</classifier>") +
           "</dependency>";
  };
  pom("app", "<dependencies>" + dependency("bun", "bundle") + dependency("tj", "test-jar") +
                 dependency("zp", "zip") + dependency("pp", "pom") + "</dependencies>");
  pom("bun", "<packaging>bundle</packaging>");
  pom("tj", "");
  pom("zp", "");
  pom("pp", "<packaging>pom</packaging>");
  for (const char* f : {"app/1.0/app-1.0.jar", "app/1.0/app-1.0-sources.jar", "bun/1.0/bun-1.0.jar",
                        "tj/1.0/tj-1.0-tests.jar", "zp/1.0/zp-1.0.zip"})
    write(root / "org/ex" / f, f);
}

}  // namespace

// Which classic entries pass: the default types, a given type set, the wildcard, and the
// types that the source and documentation classifiers add; each entry's dependency carries
// the classifier of its file and keeps its declared type.
TEST(Selection, TypesAndClassifiersDecideWhichFilesOfClassicModulesPass) {
  TempDir d, served;
  publishTypes(served.path());
  auto cache = cache::FileCache::apply(fs::path(d.path()) / "cache");
  auto resolution = resolveOrFail(
      Resolve::apply(cache)
          .withDependencies({dep("org.ex", "app", "1.0")})
          .withRepositories({maven::MavenRepository::apply("file://" + served.path())}));
  auto base = Artifacts::apply(cache).withResolutions({resolution});
  struct Case {
    const char* name;
    Artifacts request;
    std::vector<std::string> files;  // of the selected entries, in order
  };
  using Types = std::set<core::Type>;
  const std::vector<Case> cases = {
      {"default types", base, {"app-1.0.jar", "bun-1.0.jar", "tj-1.0-tests.jar"}},
      {"a type set", base.withArtifactTypesOpt(Types{core::Type("zip")}), {"zp-1.0.zip"}},
      {"the wildcard",
       base.withArtifactTypesOpt(Types{core::Type("*")}),
       {"app-1.0.jar", "bun-1.0.jar", "tj-1.0-tests.jar", "zp-1.0.zip", "pp-1.0.pom"}},
      {"sources",
       base.withClassifiers({core::Classifier("sources")}),
       {"app-1.0-sources.jar", "bun-1.0-sources.jar", "tj-1.0-sources.jar", "zp-1.0-sources.jar",
        "pp-1.0-sources.jar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> selected;
    for (const auto& r : c.request.resolutions())
      for (const auto& [dependency, publication, artifact] : Artifacts::artifacts0(
               r, c.request.fields().classifiers, c.request.fields().attributes,
               c.request.fields().mainArtifactsOpt, c.request.fields().artifactTypesOpt, true))
        selected.push_back(fileName(artifact.url));
    EXPECT_EQ(selected, c.files);
  }

  // Source files: the entry's dependency has the classifier, its declared type stays; files
  // that are not there are no failure (optional), and are left out of the files.
  auto r =
      ArtifactsTaskOps::eitherResult(base.withClassifiers({core::Classifier("sources")}), ec());
  ASSERT_TRUE(r.isRight()) << r.leftValue()->toString();
  const auto& first = r.rightValue().fullDetailedArtifacts0().front();
  EXPECT_EQ(first.dependency->publication()->classifier(), core::Classifier("sources"));
  EXPECT_EQ(first.dependency->publication()->type(), core::Type(""));
  ASSERT_EQ(r.rightValue().artifacts().size(), 1u);
  EXPECT_EQ(r.rightValue().artifacts()[0].second.filename(), "app-1.0-sources.jar");
}
