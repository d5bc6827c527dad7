#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestFetch.h"
#include "resolver/core/Module.h"
#include "resolver/maven/MavenRepository.h"
#include "resolver/maven/PomParser.h"
#include "resolver/maven/XmlParse.h"
#include "resolver/util/ThreadPool.h"

using namespace quarry;
using core::Classifier;
using core::Configuration;
using core::Extension;
using core::Type;
using maven::MavenRepository;
using maven::MavenRepositoryInternal;
using testfetch::run;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using version::Version;

namespace {

const std::string R = "https://repo.example/maven2";

core::ModulePtr mod(const std::string& org, const std::string& name) {
  return core::Module::apply(core::Organization(org), core::ModuleName(name));
}

std::string pomText(const std::string& g, const std::string& a, const std::string& v,
                    const std::string& body = "") {
  return "<project><groupId>" + g + "</groupId><artifactId>" + a + "</artifactId><version>" + v +
         "</version>" + body + "</project>";
}

std::string snapshotMetadata(const std::string& entries, const std::string& extra = "") {
  return "<metadata><groupId>org.example</groupId><artifactId>lib</"
         "artifactId><version>1.0-SNAPSHOT</version>"
         "<versioning>" +
         extra + "<snapshotVersions>" + entries + "</snapshotVersions></versioning></metadata>";
}

std::string entry(const std::string& classifier, const std::string& extension,
                  const std::string& value) {
  return "<snapshotVersion><classifier>" + classifier + "</classifier><extension>" + extension +
         "</extension><value>" + value + "</value></snapshotVersion>";
}

core::DependencyPtr dep(
    const core::ModulePtr& m, const std::string& type = "", const std::string& classifier = "",
    const std::string& name = "", const std::string& ext = "",
    core::VariantSelector selector = core::VariantSelector::emptyConfiguration()) {
  return core::Dependency::apply(
      m, version::VersionConstraint::lazy("1.2"), std::move(selector),
      core::MinimizedExclusions::none(),
      core::Publication::apply(name, Type(type), Extension(ext), Classifier(classifier)), false,
      true);
}

core::Project projectOf(const core::ModulePtr& m, const std::string& version,
                        std::optional<std::string> packaging, bool relocated = false) {
  core::Project::Fields f;
  f.module = m;
  f.version0 = Version(version);
  if (packaging) f.packagingOpt = Type(*packaging);
  f.relocated = relocated;
  return core::Project(f);
}

// (file name, type, classifier, extension, optional) of each artifact.
std::vector<std::string> describe(
    const std::vector<std::pair<core::PublicationPtr, util::Artifact>>& list) {
  std::vector<std::string> out;
  for (const auto& [p, a] : list)
    out.push_back(a.url.substr(a.url.rfind('/') + 1) + " " + p->type().value() + " " +
                  p->classifier().value() + " " + p->ext().value() +
                  (a.optional ? " optional" : ""));
  return out;
}

}  // namespace

TEST(MavenRepositoryRecord, RootDefaultsEqualityAndTextForm) {
  EXPECT_EQ(MavenRepository::apply("http://r/")->root(), "http://r");
  EXPECT_EQ(MavenRepository::apply("http://r//")->root(), "http://r/");
  EXPECT_EQ(MavenRepository::apply("http://r")->root(), "http://r");
  auto r = MavenRepository::apply(R);
  EXPECT_EQ(r->toString(), "MavenRepository(" + R + ", None, None, true, false)");
  EXPECT_FALSE(*r == *r->withVersionsCheckHasModule(false));
  EXPECT_TRUE(*r == *MavenRepository::apply(R + "/"));
  EXPECT_EQ(r->withRoot("http://x/")->root(), "http://x/");  // copies keep what they are given
  EXPECT_EQ(r->hashCode(), MavenRepository::apply(R)->hashCode());

  core::Authentication auth;
  auth.userOpt = "alice";
  auth.passwordOpt = "s3cret-pass";
  auto withAuth =
      MavenRepository::apply("https://bob:hunter2@repo.example/m2")->withAuthentication(auth);
  std::string text = withAuth->toString();
  EXPECT_EQ(text.find("s3cret-pass"), std::string::npos);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_THAT(text, HasSubstr("alice"));
  EXPECT_THAT(text, ::testing::StartsWith(
                        "MavenRepository(https://****@repo.example/m2, Some(Authentication("));
}

TEST(MavenLayout, SnapshotsAndBaseVersions) {
  const std::string S = "20240101.123456-7";
  struct Case {
    std::string version;
    bool snapshot;
    std::string base;
  };
  const Case cases[] = {
      {"1.0-SNAPSHOT", true, "1.0-SNAPSHOT"},
      {"1.0-" + S, true, "1.0-SNAPSHOT"},
      {"1.0-rc-" + S, true, "1.0-rc-SNAPSHOT"},
      {S, true, "SNAPSHOT"},
      {"1.0", false, "1.0"},
      {"1.0-snapshot", false, "1.0-snapshot"},
      {"1.0-20240101.123456", false, "1.0-20240101.123456"},
      {"1.0-2024010.123456-7", false, "1.0-2024010.123456-7"},
      {"1.0" + S, false, "1.0" + S},
      {"1.0-20240101.123456-", false, "1.0-20240101.123456-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MavenRepositoryInternal::isSnapshot(Version(c.version)), c.snapshot) << c.version;
    EXPECT_EQ(MavenRepositoryInternal::toBaseVersion(Version(c.version)), c.base) << c.version;
  }
}

TEST(MavenLayout, PathsAndUrls) {
  using S = MavenRepositoryInternal::Segments;
  struct Case {
    std::string org;
    S path;
  };
  const Case cases[] = {{"a.b.c", {"a", "b", "c", "m"}},
                        {"a..b", {"a", "", "b", "m"}},
                        {"a.b.", {"a", "b", "m"}},
                        {"", {"", "m"}},
                        {".", {"m"}},
                        {"..a", {"", "", "a", "m"}}};
  for (const auto& c : cases)
    EXPECT_EQ(MavenRepositoryInternal::modulePath(*mod(c.org, "m")), c.path) << c.org;
  auto repo = MavenRepository::apply(R);
  const auto& in = repo->internal();
  EXPECT_EQ(in.urlFor({"a", "b", "x.pom"}, false), R + "/a/b/x.pom");
  EXPECT_EQ(in.urlFor({"a", "b", "x.pom"}, true), R + "/a/b/x.pom/");
  EXPECT_EQ(in.urlFor({}, false), R + "/");
  EXPECT_EQ(MavenRepositoryInternal::moduleVersionPath(*mod("o.x", "m"),
                                                       Version("2.0-20240101.123456-1")),
            (S{"o", "x", "m", "2.0-SNAPSHOT"}));
}

TEST(MavenLayout, SnapshotEntryChoice) {
  core::SnapshotVersioning sv;
  sv.snapshotVersions = {{Classifier("sources"), Extension("jar"), Version("s"), std::nullopt},
                         {Classifier("*"), Extension("*"), Version("star"), std::nullopt}};
  EXPECT_EQ(MavenRepositoryInternal::mavenVersioning(sv, Classifier(""), Extension("jar")),
            Version("star"));
  sv.snapshotVersions.front() = {Classifier(""), Extension("jar"), Version(""), std::nullopt};
  EXPECT_EQ(MavenRepositoryInternal::mavenVersioning(sv, Classifier(""), Extension("jar")),
            std::nullopt);
  EXPECT_EQ(MavenRepositoryInternal::mavenVersioning(sv, Classifier("x"), Extension("pom")),
            Version("star"));
}

TEST(MavenLayout, ArtifactsOfWhatTheRepositoryReads) {
  auto repo = MavenRepository::apply(R);
  const auto& in = repo->internal();
  auto dir = MavenRepositoryInternal::moduleVersionPath(*mod("org.example", "lib"), Version("1.2"));
  auto pom = in.pomArtifact(Version("1.2"), dir, "lib", std::nullopt);
  EXPECT_EQ(pom.url, R + "/org/example/lib/1.2/lib-1.2.pom");
  EXPECT_FALSE(pom.changing);
  EXPECT_FALSE(pom.optional);
  EXPECT_EQ(pom.checksumUrls,
            (std::map<std::string, std::string>{{"MD5", pom.url + ".md5"},
                                                {"SHA-1", pom.url + ".sha1"},
                                                {"SHA-256", pom.url + ".sha256"}}));
  ASSERT_EQ(pom.extra.size(), 1u);
  EXPECT_EQ(pom.extra.at("sig").url, pom.url + ".asc");
  EXPECT_TRUE(pom.extra.at("sig").optional);
  EXPECT_EQ(in.baseModuleArtifact(Version("1.2"), dir, "lib", std::nullopt).url,
            R + "/org/example/lib/1.2/lib-1.2.module");

  auto snapDir = MavenRepositoryInternal::moduleVersionPath(*mod("org.example", "lib"),
                                                            Version("1.0-SNAPSHOT"));
  auto snap =
      in.pomArtifact(Version("1.0-SNAPSHOT"), snapDir, "lib", Version("1.0-20240101.123456-3"));
  EXPECT_EQ(snap.url, R + "/org/example/lib/1.0-SNAPSHOT/lib-1.0-20240101.123456-3.pom");
  EXPECT_TRUE(snap.changing);

  auto meta = in.versionsArtifact(*mod("org.example", "lib"));
  EXPECT_EQ(meta.url, R + "/org/example/lib/maven-metadata.xml");
  EXPECT_TRUE(meta.changing);
  EXPECT_EQ(meta.extra.at("cache-errors"), MavenRepositoryInternal::markerArtifact());
  EXPECT_EQ(meta.extra.at("cache-errors").url, "");
  EXPECT_TRUE(meta.extra.count("sig"));
  auto vmeta =
      in.actualSnapshotVersioningArtifact(*mod("org.example", "lib"), Version("1.0-SNAPSHOT"));
  EXPECT_EQ(vmeta.url, R + "/org/example/lib/1.0-SNAPSHOT/maven-metadata.xml");
  EXPECT_TRUE(vmeta.changing);
  EXPECT_EQ(vmeta.extra.size(), 1u);

  auto page = in.artifactFor(R + "/org/example/lib/", true);
  EXPECT_TRUE(page.checksumUrls.empty());
  EXPECT_TRUE(page.extra.empty());

  // With the module check on, the POM names the module file as the one extra it needs.
  auto checked =
      repo->withCheckModule(true)->internal().pomArtifact(Version("1.2"), dir, "lib", std::nullopt);
  ASSERT_EQ(checked.extra.size(), 1u);
  const auto& check = checked.extra.at("check");
  EXPECT_EQ(check.url, R + "/org/example/lib/1.2/lib-1.2.module");
  EXPECT_EQ(check.checksumUrls.size(), 3u);
  EXPECT_TRUE(check.extra.count("sig"));
  // A set changing flag wins over the version's.
  auto fixed = MavenRepository::make(R, std::nullopt, false, true, false);
  EXPECT_FALSE(fixed->internal()
                   .pomArtifact(Version("1.0-SNAPSHOT"), snapDir, "lib", std::nullopt)
                   .changing);
}

TEST(MavenLookup, ReleaseAndSnapshotRoads) {
  auto repo = MavenRepository::apply(R);
  const std::string base = R + "/org/example/lib/";
  testfetch::Memory m;
  m.put(base + "1.2/lib-1.2.pom", pomText("org.example", "lib", "1.2"));
  m.put(base + "1.0-SNAPSHOT/lib-1.0-SNAPSHOT.pom", pomText("org.example", "lib", "1.0-SNAPSHOT"));

  auto found = run(
      repo->find0(mod("org.example", "lib"), Version("1.2"), m.fetch(), util::Monad::instance()));
  ASSERT_TRUE(found.isRight());
  EXPECT_EQ(found.rightValue().first.get(), static_cast<const core::ArtifactSource*>(repo.get()));
  EXPECT_FALSE(found.rightValue().second->actualVersionOpt0());

  // A missing release POM is the fetch error; no metadata is read.
  auto missing =
      run(repo->find0(mod("org.example", "lib"), Version("9"), m.fetch(), util::Monad::instance()));
  EXPECT_EQ(missing.leftValue(), "not found: " + base + "9/lib-9.pom");
  EXPECT_THAT(m.fetched(), ::testing::Each(::testing::Not(HasSubstr("maven-metadata"))));

  // A snapshot whose plain POM exists is found without its metadata.
  auto snap = run(repo->find0(mod("org.example", "lib"), Version("1.0-SNAPSHOT"), m.fetch(),
                              util::Monad::instance()));
  ASSERT_TRUE(snap.isRight());
  EXPECT_FALSE(snap.rightValue().second->snapshotVersioning());
  EXPECT_THAT(m.fetched(), ::testing::Each(::testing::Not(HasSubstr("maven-metadata"))));
}

TEST(MavenLookup, TimestampedSnapshot) {
  auto repo = MavenRepository::apply(R);
  const std::string dir = R + "/org/example/lib/2.0-SNAPSHOT/";
  testfetch::Memory m;
  m.put(dir + "maven-metadata.xml",
        "<metadata><groupId>org.example</groupId><artifactId>lib</"
        "artifactId><version>2.0-SNAPSHOT</version>"
        "<versioning><snapshotVersions>" +
            entry("sources", "jar", "2.0-20240101.000000-1") +
            entry("", "jar", "2.0-20240102.000000-2") +
            "</snapshotVersions></versioning></metadata>");
  // The POM declares its time-stamped version; the project remembers the one asked for.
  m.put(dir + "lib-2.0-20240102.000000-2.pom",
        pomText("org.example", "lib", "2.0-20240102.000000-2"));
  auto r = run(repo->find0(mod("org.example", "lib"), Version("2.0-SNAPSHOT"), m.fetch(),
                           util::Monad::instance()));
  ASSERT_TRUE(r.isRight()) << r.leftValue();
  const auto& p = *r.rightValue().second;
  ASSERT_TRUE(p.snapshotVersioning());
  EXPECT_EQ(p.snapshotVersioning()->snapshotVersions.size(), 2u);
  EXPECT_EQ(p.actualVersionOpt0(), Version("2.0-SNAPSHOT"));
  EXPECT_EQ(p.version0(), Version("2.0-20240102.000000-2"));
  EXPECT_THAT(m.fetched(), ElementsAre(dir + "lib-2.0-SNAPSHOT.pom", dir + "maven-metadata.xml",
                                       dir + "lib-2.0-20240102.000000-2.pom"));
}

TEST(MavenLookup, FailedSnapshotRetryKeepsTheFirstError) {
  auto repo = MavenRepository::apply(R);
  const std::string dir = R + "/org/example/lib/1.0-SNAPSHOT/";
  const std::string firstError = "not found: " + dir + "lib-1.0-SNAPSHOT.pom";
  const std::string cases[] = {
      "",  // no metadata
      "<other/>",
      snapshotMetadata(entry("sources", "jar", "1.0-20240101.000000-1")),
      snapshotMetadata(entry("", "jar", "")),
      snapshotMetadata(
          entry("", "jar", "1.0-20240101.000000-1")),  // listed, but its POM is missing
      "<metadata><groupId>g</groupId></metadata>",
  };
  for (const auto& metadata : cases) {
    testfetch::Memory m;
    if (!metadata.empty()) m.put(dir + "maven-metadata.xml", metadata);
    auto r = run(repo->find0(mod("org.example", "lib"), Version("1.0-SNAPSHOT"), m.fetch(),
                             util::Monad::instance()));
    ASSERT_TRUE(r.isLeft()) << metadata;
    EXPECT_EQ(r.leftValue(), firstError) << metadata;
  }
  // Metadata that does not parse is named after the first error: it is the file to look at.
  {
    testfetch::Memory m;
    m.put(dir + "maven-metadata.xml", "not xml");
    auto r = run(repo->find0(mod("org.example", "lib"), Version("1.0-SNAPSHOT"), m.fetch(),
                             util::Monad::instance()));
    ASSERT_TRUE(r.isLeft());
    EXPECT_THAT(r.leftValue(),
                ::testing::StartsWith(firstError + "\n" + dir +
                                      "maven-metadata.xml: "
                                      "quarry.core.compatibility.XmlParseException: "));
  }
  // Inside the retry the reasons are its own.
  testfetch::Memory m;
  m.put(dir + "maven-metadata.xml", snapshotMetadata(entry("sources", "jar", "x")));
  EXPECT_EQ(run(repo->internal().withSnapshotVersioning(mod("org.example", "lib"),
                                                        Version("1.0-SNAPSHOT"), m.fetch(),
                                                        util::Monad::instance()))
                .leftValue(),
            "No snapshot versioning value found");
  m.put(dir + "maven-metadata.xml", "<other/>");
  EXPECT_EQ(
      run(repo->internal().snapshotVersioning(mod("org.example", "lib"), Version("1.0-SNAPSHOT"),
                                              m.fetch(), util::Monad::instance()))
          .leftValue(),
      "Metadata not found");
}

TEST(MavenLookup, PomProjectsGetTheStandardConfigurations) {
  auto repo = MavenRepository::apply(R);
  testfetch::Memory m;
  m.put(R + "/g/a/1/a-1.pom", pomText("g", "a", "1",
                                      "<dependencies><dependency><groupId>x</"
                                      "groupId><artifactId>y</artifactId><optional>true</optional>"
                                      "</dependency></dependencies>"));
  auto r = run(repo->find0(mod("g", "a"), Version("1"), m.fetch(), util::Monad::instance()));
  ASSERT_TRUE(r.isRight());
  const auto& p = *r.rightValue().second;
  EXPECT_EQ(p.configurations(), (std::map<Configuration, std::vector<Configuration>>{
                                    {Configuration("compile"), {}},
                                    {Configuration("runtime"), {Configuration("compile")}},
                                    {Configuration("default"), {Configuration("runtime")}},
                                    {Configuration("test"), {Configuration("runtime")}},
                                    {Configuration("optional"), {Configuration("default")}}}));
  ASSERT_EQ(p.dependencies0().size(), 2u);
  EXPECT_EQ(p.dependencies0()[1].first, core::Variant::configuration(Configuration("optional")));
  EXPECT_FALSE(p.dependencies0()[1].second->optional());
}

TEST(MavenLookup, ModuleFileOrPom) {
  auto repo = MavenRepository::apply(R)->withCheckModule(true);
  const std::string dir = R + "/org/example/lib/1.2/";
  {
    testfetch::Memory m;
    auto r = run(
        repo->find0(mod("org.example", "lib"), Version("1.2"), m.fetch(), util::Monad::instance()));
    EXPECT_EQ(r.leftValue(),
              "not found: " + dir + "lib-1.2.module\nnot found: " + dir + "lib-1.2.pom");
    EXPECT_THAT(m.fetched(), ElementsAre(dir + "lib-1.2.module", dir + "lib-1.2.pom"));
  }
  {
    testfetch::Memory m;
    m.put(dir + "lib-1.2.module", "{\"formatVersion\": 1}");
    m.put(dir + "lib-1.2.pom", pomText("org.example", "lib", "1.2"));
    auto r = run(
        repo->find0(mod("org.example", "lib"), Version("1.2"), m.fetch(), util::Monad::instance()));
    ASSERT_TRUE(r.isLeft());
    EXPECT_THAT(r.leftValue(),
                ::testing::StartsWith("Error reading " + dir +
                                      "lib-1.2.module: "
                                      "jsonpull.core.JsonReaderException: expected '\"'"));
    EXPECT_THAT(m.fetched(), ElementsAre(dir + "lib-1.2.module"));
    // The module file is fetched with the marker as its one extra.
    EXPECT_EQ(m.lastArtifact().extra.size(), 1u);
    EXPECT_TRUE(m.lastArtifact().extra.count("cache-errors"));
  }
  {
    testfetch::Memory m;
    m.put(dir + "lib-1.2.module",
          R"({"formatVersion":"1.1","component":{"group":"other","module":"thing","version":"9"},
              "variants":[{"name":"apiElements","attributes":{"org.gradle.usage":"java-api"}}]})");
    auto r = run(
        repo->find0(mod("org.example", "lib"), Version("1.2"), m.fetch(), util::Monad::instance()));
    ASSERT_TRUE(r.isRight()) << r.leftValue();
    const auto& p = *r.rightValue().second;
    EXPECT_EQ(p.module()->repr(), "org.example:lib");
    EXPECT_EQ(p.version0(), Version("1.2"));
    EXPECT_EQ(p.variants().size(), 1u);
    // No POM post-processing for module files.
    EXPECT_EQ(p.configurations().size(), 3u);
  }
  // Without the check, the module file is never asked for.
  testfetch::Memory m;
  run(MavenRepository::apply(R)->find0(mod("org.example", "lib"), Version("1.2"), m.fetch(),
                                       util::Monad::instance()));
  EXPECT_THAT(m.fetched(), ElementsAre(dir + "lib-1.2.pom"));
}

TEST(MavenLookup, UnreadablePomsFailTheEffectOnPoolThreads) {
  auto repo = MavenRepository::apply(R);
  auto pool = std::make_shared<util::FixedThreadPool>(2, std::chrono::milliseconds(1000));
  struct Case {
    std::string name, text;
  };
  const Case cases[] = {
      {"not well-formed", "<project><groupId>g</groupId>"},
      {"dependency without group", pomText("g", "a", "1",
                                           "<dependencies><dependency><artifactId>x</artifactId>"
                                           "</dependency></dependencies>")},
      {"refused dependency name",
       pomText("g", "a", "1",
               "<dependencies><dependency><groupId>x</groupId>"
               "<artifactId>y/z</artifactId></dependency></dependencies>")},
      {"external DTD", "<!DOCTYPE project SYSTEM 'file:///etc/passwd'>" + pomText("g", "a", "1")},
  };
  for (const auto& c : cases) {
    testfetch::Memory m;
    m.put(R + "/g/a/1/a-1.pom", c.text);
    auto task = repo->find0(mod("g", "a"), Version("1"), m.fetch(), util::Monad::instance()).run;
    // Run on the pool: the failure comes back through the future, whatever thread raised it.
    auto outcome = task.attempt().unsafeRun(pool);
    ASSERT_TRUE(outcome.isLeft()) << c.name;
    EXPECT_FALSE(zarn::base::messageOf(outcome.leftValue()).empty()) << c.name;
  }
  testfetch::Memory m;
  m.put(R + "/g/a/1/a-1.pom", "<project><groupId>g</groupId>");
  auto task = repo->find0(mod("g", "a"), Version("1"), m.fetch(), util::Monad::instance()).run;
  EXPECT_THROW(task.unsafeRun(pool), core::compatibility::XmlParseException);
}

TEST(MavenLookup, DotSegmentsFromDescriptorsAreRefused) {
  auto repo = MavenRepository::apply(R);
  testfetch::Memory m;
  for (auto [org, name, version] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"g", "..", "1"}, {"g", ".", "1"}, {"g", "a", ".."}, {"g", "a", "."}}) {
    auto r = run(repo->find0(mod(org, name), Version(version), m.fetch(), util::Monad::instance()));
    ASSERT_TRUE(r.isLeft());
    EXPECT_THAT(r.leftValue(), HasSubstr("is not usable as a path segment"));
  }
  auto v = run(repo->versions(mod("g", ".."), m.fetch(), util::Monad::instance()));
  EXPECT_THAT(v.leftValue(), HasSubstr("is not usable as a path segment"));
  EXPECT_TRUE(m.fetched().empty());
  EXPECT_THROW(
      repo->artifacts(*dep(mod("g", "..")), projectOf(mod("g", ".."), "1", "jar"), std::nullopt),
      zarn::base::IllegalArgument);
  // Names that merely hold dots are fine.
  EXPECT_FALSE(MavenRepositoryInternal::refusedSegments(*mod("g", "a..b"), Version("1..2")));
}

TEST(MavenVersions, DirectoryPageThenMetadata) {
  auto repo = MavenRepository::apply(R);
  const std::string page = R + "/org/example/lib/";
  const std::string metadata = page + "maven-metadata.xml";
  auto links = [](std::vector<std::string> hrefs) {
    std::string s = "<html><body>";
    for (const auto& h : hrefs) s += "<a href=\"" + h + "\">" + h + "</a>";
    return s + "</body></html>";
  };
  const std::string metaText =
      "<metadata><groupId>org.example</groupId><artifactId>lib</artifactId><versioning><latest>3</"
      "latest>"
      "<versions><version>3</version></versions></versioning></metadata>";
  {
    testfetch::Memory m;
    m.put(page, links({"../", "1.0/", "2.0-alpha/", "1.5/", "notes.txt"}));
    auto r = run(repo->versions(mod("org.example", "lib"), m.fetch(), util::Monad::instance()));
    ASSERT_TRUE(r.isRight()) << r.leftValue();
    const auto& [v, url] = r.rightValue();
    EXPECT_EQ(v.latest0(), Version("2.0-alpha"));
    EXPECT_EQ(v.release0(), Version("1.5"));
    EXPECT_EQ(v.available0(),
              (std::vector<Version>{Version("1.0"), Version("2.0-alpha"), Version("1.5")}));
    EXPECT_FALSE(v.lastUpdated());
    EXPECT_EQ(url, page);
    EXPECT_TRUE(m.lastArtifact().changing);
  }
  {
    testfetch::Memory m;
    m.put(page, links({"1.0-rc1/", "2.0-beta/"}));
    auto r = run(repo->versions(mod("org.example", "lib"), m.fetch(), util::Monad::instance()));
    EXPECT_EQ(r.rightValue().first.release0(), Version("2.0-beta"));
  }
  // Pages that hold a metadata file, that link no directory, or that cannot be fetched lead to
  // the metadata file.
  for (std::string p : {links({"1.0/", "maven-metadata.xml"}), links({"a.jar"}), std::string()}) {
    testfetch::Memory m;
    if (!p.empty()) m.put(page, p);
    m.put(metadata, metaText);
    auto r = run(repo->versions(mod("org.example", "lib"), m.fetch(), util::Monad::instance()));
    ASSERT_TRUE(r.isRight()) << p;
    EXPECT_EQ(r.rightValue().first.latest0(), Version("3"));
    EXPECT_EQ(r.rightValue().second, metadata);
  }
  {
    testfetch::Memory m;
    m.put(page, links({"a.jar"}));
    auto r = run(repo->versions(mod("org.example", "lib"), m.fetch(), util::Monad::instance()));
    EXPECT_EQ(r.leftValue(), "not found: " + metadata);  // only the fallback's error
    m.put(metadata, "<notmetadata/>");
    EXPECT_EQ(run(repo->versions(mod("org.example", "lib"), m.fetch(), util::Monad::instance()))
                  .leftValue(),
              "Metadata not found");
  }
  // The two messages of the page road itself.
  testfetch::Memory m;
  m.put(page, links({"a.jar"}));
  EXPECT_EQ(run(repo->internal().versionsFromListing(mod("org.example", "lib"), m.fetch(),
                                                     util::Monad::instance()))
                .leftValue(),
            "No versions found at " + page);
  m.put(page, links({"1.0/", "maven-metadata.xml"}));
  EXPECT_EQ(run(repo->internal().versionsFromListing(mod("org.example", "lib"), m.fetch(),
                                                     util::Monad::instance()))
                .leftValue(),
            "maven-metadata.xml found, not listing version from directory listing");
  // A changing repository reads the metadata file only.
  testfetch::Memory c;
  c.put(page, links({"1.0/"}));
  c.put(metadata, metaText);
  auto changing = MavenRepository::make(R, std::nullopt, true, true, false);
  EXPECT_EQ(run(changing->versions(mod("org.example", "lib"), c.fetch(), util::Monad::instance()))
                .rightValue()
                .second,
            metadata);
  EXPECT_THAT(c.fetched(), ElementsAre(metadata));
}

TEST(MavenVersions, ConstraintGoesThroughTheListing) {
  auto repo = MavenRepository::apply(R);
  testfetch::Memory m;
  m.put(R + "/g/a/", "<a href=\"1.0/\">1.0/</a><a href=\"1.5/\">1.5/</a><a href=\"2.0/\">2.0/</a>");
  m.put(R + "/g/a/1.5/a-1.5.pom", pomText("g", "a", "1.5"));
  auto r = run(repo->findFromVersionConstraint(mod("g", "a"),
                                               version::VersionConstraint::lazy("[1.0,2.0)"),
                                               m.fetch(), util::Monad::instance()));
  ASSERT_TRUE(r.isRight()) << r.leftValue();
  EXPECT_EQ(r.rightValue().second->version0(), Version("1.5"));
}

TEST(MavenArtifacts, PomRoad) {
  auto repo = MavenRepository::apply(R);
  auto lib = mod("org.example", "lib");
  struct Case {
    std::string name;
    core::DependencyPtr dependency;
    std::optional<std::string> packaging;
    std::optional<std::vector<Classifier>> overrides;
    std::vector<std::string> expected;
  };
  auto testScope = core::VariantSelector::configuration(Configuration("test"));
  const Case cases[] = {
      {"plain jar", dep(lib), "jar", std::nullopt, {"lib-1.2.jar jar  jar"}},
      {"no packaging", dep(lib), std::nullopt, std::nullopt, {"lib-1.2.jar jar  jar optional"}},
      {"pom packaging",
       dep(lib),
       "pom",
       std::nullopt,
       {"lib-1.2.pom pom  pom", "lib-1.2.jar jar  jar optional"}},
      {"bundle", dep(lib), "bundle", std::nullopt, {"lib-1.2.jar bundle  jar"}},
      {"test scope",
       dep(lib, "", "", "", "", testScope),
       "jar",
       std::nullopt,
       {"lib-1.2.jar jar  jar", "lib-1.2-tests.jar test-jar tests jar optional"}},
      {"test-jar type",
       dep(lib, "test-jar"),
       "jar",
       std::nullopt,
       {"lib-1.2-tests.jar test-jar tests jar"}},
      {"named publication",
       dep(lib, "", "", "other"),
       "jar",
       std::nullopt,
       {"lib-1.2.jar jar  jar"}},
      {"sources classifier",
       dep(lib, "", "sources"),
       "jar",
       std::nullopt,
       {"lib-1.2-sources.jar src sources jar"}},
      {"override classifiers",
       dep(lib),
       "jar",
       std::vector<Classifier>{Classifier("sources"), Classifier("javadoc")},
       {"lib-1.2-sources.jar src sources jar optional",
        "lib-1.2-javadoc.jar doc javadoc jar optional"}},
      {"override with the empty classifier",
       dep(lib),
       "jar",
       std::vector<Classifier>{Classifier(""), Classifier("sources"), Classifier("sources")},
       {"lib-1.2.jar jar  jar", "lib-1.2-sources.jar src sources jar optional",
        "lib-1.2-sources.jar src sources jar optional"}},
      {"empty override list", dep(lib), "jar", std::vector<Classifier>{}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        describe(repo->artifacts(*c.dependency, projectOf(lib, "1.2", c.packaging), c.overrides)),
        c.expected)
        << c.name;

  auto named =
      repo->artifacts(*dep(lib, "", "", "other"), projectOf(lib, "1.2", "jar"), std::nullopt);
  EXPECT_EQ(named[0].first->name(), "other");

  auto one = repo->artifacts(*dep(lib), projectOf(lib, "1.2", "jar"), std::nullopt);
  ASSERT_EQ(one.size(), 1u);
  const auto& a = one[0].second;
  EXPECT_EQ(a.url, R + "/org/example/lib/1.2/lib-1.2.jar");
  EXPECT_EQ(a.checksumUrls.size(), 3u);
  EXPECT_EQ(a.extra.at("sig").url, a.url + ".asc");
  EXPECT_EQ(a.extra.at("metadata").url, R + "/org/example/lib/1.2/lib-1.2.pom");
  EXPECT_TRUE(a.extra.at("metadata").optional);
  EXPECT_FALSE(a.changing);

  EXPECT_TRUE(repo->artifacts(*dep(lib), projectOf(lib, "1.2", "jar", true), std::nullopt).empty());
}

TEST(MavenArtifacts, SnapshotFilesAndSelectors) {
  auto repo = MavenRepository::apply(R);
  auto lib = mod("org.example", "lib");
  core::SnapshotVersioning sv;
  sv.snapshotVersions = {
      {Classifier(""), Extension("jar"), Version("1.0-20240101.000000-4"), std::nullopt}};
  auto p = projectOf(lib, "1.0-SNAPSHOT", "jar").withSnapshotVersioning(sv);
  auto list = repo->artifacts(*dep(lib), p, std::nullopt);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].second.url, R + "/org/example/lib/1.0-SNAPSHOT/lib-1.0-20240101.000000-4.jar");
  EXPECT_TRUE(list[0].second.changing);
  auto fixed = MavenRepository::make(R, std::nullopt, false, true, false);
  EXPECT_FALSE(fixed->artifacts(*dep(lib), p, std::nullopt)[0].second.changing);

  // Attribute selectors: the POM road for projects without variants, nothing for the others.
  core::VariantSelector byAttributes(core::VariantSelector::AttributesBased{});
  auto attrDep = dep(lib, "", "", "", "", byAttributes);
  EXPECT_EQ(repo->artifacts(*attrDep, projectOf(lib, "1.2", "jar"), std::nullopt).size(), 1u);
  auto variantBased = projectOf(lib, "1.2", std::nullopt)
                          .withVariants({{core::Variant::Attributes{"runtime"},
                                          {{"org.gradle.usage", "java-runtime"}}}});
  EXPECT_TRUE(repo->artifacts(*attrDep, variantBased, std::nullopt).empty());
}

TEST(MavenArtifacts, VariantRoad) {
  core::Authentication auth;
  auth.userOpt = "u";
  auth.passwordOpt = "p";
  auto repo = MavenRepository::apply(R)->withAuthentication(auth);
  auto lib = mod("org.example", "lib");
  auto p = projectOf(lib, "1.2", std::nullopt)
               .withVariants(
                   {{core::Variant::Attributes{"runtime"}, {{"org.gradle.usage", "java-runtime"}}},
                    {core::Variant::Attributes{"api"}, {{"org.gradle.usage", "java-api"}}}})
               .withVariantPublications({{core::Variant::Attributes{"runtime"},
                                          {{"lib-1.2.jar", "lib-1.2.jar"},
                                           {"up", "../../other/x.jar"},
                                           {"abs", "https://cdn.example/files/l\u00e9.jar"},
                                           {"space", "a%20b.jar"}}}});
  core::VariantSelector::AttributesBased runtime;
  runtime.matchers.emplace("org.gradle.usage",
                           core::VariantSelector::VariantMatcher::Equals("java-runtime"));
  auto d = dep(lib, "", "", "", "", core::VariantSelector(runtime));
  auto list = repo->moduleArtifacts(*d, p, std::nullopt);
  std::vector<std::string> urls;
  for (const auto& [vp, a] : list) {
    urls.push_back(a.url);
    EXPECT_TRUE(a.checksumUrls.empty());
    EXPECT_TRUE(a.extra.empty());
    EXPECT_FALSE(a.changing);
    EXPECT_FALSE(a.optional);
    EXPECT_FALSE(a.authentication);
  }
  EXPECT_THAT(
      urls,
      ElementsAre(R + "/org/example/lib/1.2/lib-1.2.jar", R + "/org/example/other/x.jar",
                  "https://cdn.example/files/l%C3%A9.jar", R + "/org/example/lib/1.2/a%20b.jar"));
  EXPECT_EQ(list[1].first.name, "up");

  // The api variant has no files.
  core::VariantSelector::AttributesBased api;
  api.matchers.emplace("org.gradle.usage",
                       core::VariantSelector::VariantMatcher::Equals("java-api"));
  EXPECT_TRUE(
      repo->moduleArtifacts(*dep(lib, "", "", "", "", core::VariantSelector(api)), p, std::nullopt)
          .empty());

  core::VariantSelector::AttributesBased none;
  none.matchers.emplace("org.gradle.usage",
                        core::VariantSelector::VariantMatcher::Equals("nothing"));
  auto noMatch = dep(lib, "", "", "", "", core::VariantSelector(none));
  EXPECT_THROW(repo->moduleArtifacts(*noMatch, p, std::nullopt),
               error::VariantError::NoVariantFound);
  EXPECT_TRUE(repo->moduleArtifacts(*noMatch, p, none).empty());
  EXPECT_TRUE(repo->moduleArtifacts(*dep(lib), p, std::nullopt).empty());  // configuration-based

  auto bad =
      p.withVariantPublications({{core::Variant::Attributes{"runtime"}, {{"x", "a b.jar"}}}});
  EXPECT_THROW(repo->moduleArtifacts(*d, bad, std::nullopt), zarn::base::Exception);
}
