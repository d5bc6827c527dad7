// What POMs mean for the classpath, over small repositories each test writes into a temporary
// folder and resolves through file://: relocations, and dependencies and dependency management
// that a child inherits from its parent.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ApiSupport.h"
#include "resolver/api/Artifacts.h"
#include "resolver/api/Platform.h"
#include "resolver/api/Resolve.h"
#include "resolver/maven/MavenRepository.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quarry;
using zarn::testing::TempDir;

namespace {

// A Maven-layout repository of group org.ex in a temporary folder.
class Repo {
 public:
  // The POM of name:version with the body inside <project>, and its jar unless the packaging
  // is pom.
  void pom(const std::string& name, const std::string& version, const std::string& body,
           bool jar = true) const {
    const std::string at = "org/ex/" + name + "/" + version + "/" + name + "-" + version;
    dir_.file(at + ".pom",
              "<project><modelVersion>4.0.0</modelVersion><groupId>org.ex</groupId><artifactId>" +
                  name + "</artifactId><version>" + version + "</version>" + body + "</project>");
    if (jar) dir_.file(at + ".jar", name);
  }
  // A stub of name:version relocated to the given coordinates (version alone, or a module).
  void relocated(const std::string& name, const std::string& version,
                 const std::string& relocation) const {
    pom(name, version,
        "<distributionManagement><relocation>" + relocation +
            "</relocation></distributionManagement>",
        false);
  }
  // Another file of name:version, such as a classified jar.
  void file(const std::string& name, const std::string& version, const std::string& suffix) const {
    dir_.file("org/ex/" + name + "/" + version + "/" + name + "-" + version + suffix, name);
  }
  std::string url() const { return "file://" + dir_.path(); }

 private:
  TempDir dir_;
};

std::string dependency(const std::string& name, const std::string& version,
                       const std::string& more = "") {
  return "<dependency><groupId>org.ex</groupId><artifactId>" + name + "</artifactId>" +
         (version.empty() ? "" : "<version>" + version + "</version>") + more + "</dependency>";
}

std::string dependencies(const std::vector<std::string>& items) {
  std::string out = "<dependencies>";
  for (const auto& i : items) out += i;
  return out + "</dependencies>";
}

struct Outcome {
  std::string error;                 // the resolution's, when it failed
  std::vector<std::string> jars;     // the files of the classpath, in order
  std::vector<std::string> modules;  // the resolution's dependencies, name:version
};

Outcome resolve(const Repo& repo, const std::vector<std::pair<std::string, std::string>>& roots) {
  TempDir d;
  auto cache = cache::FileCache::apply(fs::path(d.path()) / "cache");
  const auto& ec = Platform::globalExecutionContext();
  std::vector<core::DependencyPtr> deps;
  for (const auto& [name, version] : roots) deps.push_back(apitest::dep("org.ex", name, version));
  Outcome out;
  auto resolution =
      ResolveTaskOps::either(Resolve::apply(cache).withDependencies(deps).withRepositories(
                                 {maven::MavenRepository::apply(repo.url())}),
                             ec);
  if (resolution.isLeft()) {
    out.error = resolution.leftValue()->toString();
    return out;
  }
  for (const auto& d : resolution.rightValue()->orderedDependencies())
    out.modules.push_back(d->module()->name().value() + ":" + d->versionConstraint()->asString());
  auto files = ArtifactsTaskOps::eitherResult(
      Artifacts::apply(cache).withResolutions({resolution.rightValue()}), ec);
  if (files.isLeft()) {
    out.error = files.leftValue()->toString();
    return out;
  }
  for (const auto& [artifact, file] : files.rightValue().artifacts())
    out.jars.push_back(file.filename().string());
  return out;
}

using Jars = std::vector<std::string>;

}  // namespace

// A stub relocated to another version of its own module stands for that version: the module
// resolves to the target, whose jar and dependencies are on the classpath, whichever of the
// two is wanted and however many stubs lead there. The target orders below the stub, as
// Debian's "debian" versions do below the numbered stubs that point at them.
TEST(PomRules, ARelocationToAnotherVersionOfTheModuleResolvesToTheTarget) {
  Repo repo;
  repo.relocated("lib", "2.0", "<version>debian</version>");
  repo.relocated("lib", "3.0", "<version>2.0</version>");  // a chain of two stubs
  repo.pom("lib", "debian", dependencies({dependency("dep", "1.0")}));
  repo.pom("dep", "1.0", "");
  repo.pom("app", "1.0", dependencies({dependency("lib", "2.0")}));
  repo.pom("both", "1.0", dependencies({dependency("lib", "2.0"), dependency("lib2", "1.0")}));
  repo.pom("lib2", "1.0", dependencies({dependency("lib", "debian")}));
  // Stubs pointing at each other stand for nothing.
  repo.relocated("loop", "1.0", "<version>2.0</version>");
  repo.relocated("loop", "2.0", "<version>1.0</version>");

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> roots;
    Jars jars;
  } cases[] = {
      {"the stub as a transitive dependency",
       {{"app", "1.0"}},
       {"app-1.0.jar", "lib-debian.jar", "dep-1.0.jar"}},
      {"the stub as the root", {{"lib", "2.0"}}, {"lib-debian.jar", "dep-1.0.jar"}},
      {"a chain of stubs", {{"lib", "3.0"}}, {"lib-debian.jar", "dep-1.0.jar"}},
      {"the stub and its target both wanted",
       {{"both", "1.0"}},
       {"both-1.0.jar", "lib-debian.jar", "lib2-1.0.jar", "dep-1.0.jar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = resolve(repo, c.roots);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.jars, c.jars);
  }
  // Their versions keep replacing each other, which the resolution ends with and reports.
  auto loop = resolve(repo, {{"loop", "1.0"}});
  EXPECT_NE(loop.error.find("Versions of org.ex:loop keep changing each other"), std::string::npos)
      << loop.error;
}

// A stub relocated to another module brings that module as its dependency and stays in the
// resolution itself, without a file.
TEST(PomRules, ARelocationToAnotherModuleAddsThatModule) {
  Repo repo;
  repo.relocated("old", "1.0", "<artifactId>new</artifactId>");
  repo.relocated("older", "1.0", "<artifactId>new</artifactId><version>2.0</version>");
  repo.pom("new", "1.0", "");
  repo.pom("new", "2.0", "");
  repo.pom("app", "1.0", dependencies({dependency("old", "1.0"), dependency("older", "1.0")}));
  auto r = resolve(repo, {{"app", "1.0"}});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.jars, (Jars{"app-1.0.jar", "new-2.0.jar"}));
  EXPECT_EQ(r.modules, (std::vector<std::string>{"app:1.0", "old:1.0", "older:1.0", "new:2.0"}));
}

// A child's dependency replaces the parent's of the same group, artifact, type and classifier,
// whatever scope or version either gives; the parent's others still follow the child's own,
// in their order. The parent's own replace the grandparent's the same way (c at 0.5 is gone).
TEST(PomRules, AChildsDependencyReplacesTheParentsOfTheSameKey) {
  Repo repo;
  repo.pom(
      "grand", "1.0",
      "<packaging>pom</packaging>" + dependencies({dependency("g", "1.0"), dependency("c", "0.5")}),
      false);
  repo.pom("parent", "1.0",
           "<packaging>pom</packaging><parent><groupId>org.ex</groupId><artifactId>grand</"
           "artifactId><version>1.0</version></parent>" +
               dependencies({
                   dependency("a", "1.0"),
                   dependency("b", "1.0"),
                   dependency("c", "1.0", "<scope>test</scope>"),
                   dependency("e", "1.0", "<classifier>tests</classifier>"),
                   dependency("f", "1.0"),
               }),
           false);
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) repo.pom(name, "1.0", "");
  repo.pom("c", "0.5", "");
  repo.pom("c", "2.0", "");
  repo.file("e", "1.0", "-tests.jar");
  const std::string parent =
      "<parent><groupId>org.ex</groupId><artifactId>parent</artifactId><version>1.0</version>"
      "</parent>";
  // Redeclared: a as provided (so not followed), c at another version and scope, f as
  // optional; e without the parent's classifier is another artifact, and both stay.
  repo.pom("child", "1.0",
           parent +
               dependencies({
                   dependency("c", "2.0"),
                   dependency("a", "", "<scope>provided</scope>"),
                   dependency("e", "1.0"),
                   dependency("f", "1.0", "<optional>true</optional>"),
                   dependency("d", "1.0"),
               }) +
               "<dependencyManagement>" + dependencies({dependency("a", "1.0")}) +
               "</dependencyManagement>");
  // An active profile's dependency counts as the child's.
  repo.pom("profiled", "1.0",
           parent + dependencies({dependency("d", "1.0")}) +
               "<profiles><profile><id>p</id><activation><activeByDefault>true</"
               "activeByDefault></activation>" +
               dependencies({dependency("b", "1.0", "<scope>test</scope>")}) +
               "</profile></profiles>");
  // A profile that is not active does not.
  repo.pom("inactive", "1.0",
           parent +
               "<profiles><profile><id>p</id><activation><property><name>none.such</name>"
               "</property></activation>" +
               dependencies({dependency("b", "1.0", "<scope>test</scope>")}) +
               "</profile></profiles>");

  struct Case {
    const char* root;
    Jars jars;
  } cases[] = {
      {"child",
       {"child-1.0.jar", "c-2.0.jar", "e-1.0.jar", "d-1.0.jar", "b-1.0.jar", "e-1.0-tests.jar",
        "g-1.0.jar"}},
      {"profiled",
       {"profiled-1.0.jar", "d-1.0.jar", "a-1.0.jar", "e-1.0-tests.jar", "f-1.0.jar", "g-1.0.jar"}},
      {"inactive",
       {"inactive-1.0.jar", "a-1.0.jar", "b-1.0.jar", "e-1.0-tests.jar", "f-1.0.jar", "g-1.0.jar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    auto r = resolve(repo, {{c.root, "1.0"}});
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.jars, c.jars);
  }
}

// Managed versions and scopes are handed down the same way: the child's entry for a key stands
// over the parent's, which only fills in what the child's leaves out.
TEST(PomRules, AChildsManagedEntryStandsOverTheParents) {
  Repo repo;
  repo.pom("parent", "1.0",
           "<packaging>pom</packaging><dependencyManagement>" +
               dependencies({dependency("m", "1.0", "<scope>test</scope>"),
                             dependency("n", "1.0", "<scope>test</scope>")}) +
               "</dependencyManagement>",
           false);
  for (const char* v : {"1.0", "2.0"}) {
    repo.pom("m", v, "");
    repo.pom("n", v, "");
  }
  repo.pom(
      "child", "1.0",
      "<parent><groupId>org.ex</groupId><artifactId>parent</artifactId><version>1.0</"
      "version></parent>" +
          dependencies({dependency("m", ""), dependency("n", "")}) + "<dependencyManagement>" +
          dependencies({dependency("m", "2.0", "<scope>compile</scope>"), dependency("n", "2.0")}) +
          "</dependencyManagement>");
  auto r = resolve(repo, {{"child", "1.0"}});
  EXPECT_EQ(r.error, "");
  // m: the child's version and scope; n: the child's version, the parent's scope.
  EXPECT_EQ(r.jars, (Jars{"child-1.0.jar", "m-2.0.jar"}));
}
