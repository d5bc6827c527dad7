// Real roots resolved from Debian's Maven repository on disk, compared with the classpath that
// Debian's Maven puts together for each from the same repository (fixtures in
// tests/fixtures/maven-classpath, made by its make-fixtures.sh). The two agree module for
// module; only the version of a module that both hold may differ, where several versions are
// wanted: this resolver keeps the highest of them, Maven the nearest, so ours is never lower.
// Then the relocations of a small written repository (tests/fixtures/maven-relocations, with
// Maven's classpaths made the same way), where the two agree version for version, and the
// dependency tree of each root shows what the resolution took.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "ApiSupport.h"
#include "lib/base/FileIo.h"
#include "resolver/api/Artifacts.h"
#include "resolver/api/Platform.h"
#include "resolver/api/Resolve.h"
#include "resolver/engine/DependencyTree.h"
#include "resolver/maven/MavenRepository.h"
#include "resolver/version/Version.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quarry;
using zarn::testing::TempDir;

namespace {

const std::string kFixtures = std::string(ZARN_FIXTURES_DIR) + "/maven-classpath/";
const std::string kRelocations = std::string(ZARN_FIXTURES_DIR) + "/maven-relocations/";

// Module ("group:artifact") to version.
using Classpath = std::map<std::string, std::string>;

struct Root {
  std::string group, artifact, version;
  std::string what;  // the case, for a written repository
};

// The roots of a fixture folder's roots.txt: one a line, its group, artifact and version,
// then what the case is.
std::vector<Root> roots(const std::string& folder) {
  std::istringstream in(zarn::base::readFile(folder + "roots.txt"));
  std::vector<Root> out;
  Root r;
  while (in >> r.group >> r.artifact >> r.version) {
    std::getline(in, r.what);
    r.what.erase(0, r.what.find_first_not_of(' '));
    out.push_back(r);
  }
  return out;
}

Classpath mavens(const std::string& folder, const Root& root) {
  std::istringstream in(zarn::base::readFile(folder + root.artifact + "-" + root.version + ".txt"));
  Classpath out;
  std::string line;
  while (std::getline(in, line)) {
    auto at = line.rfind(':');
    if (at != std::string::npos) out[line.substr(0, at)] = line.substr(at + 1);
  }
  return out;
}

util::Either<error::ResolutionError::Ptr, core::ResolutionPtr> resolve(
    const cache::FileCache& cache, const Root& root, const std::string& repository) {
  return ResolveTaskOps::either(
      Resolve::apply(cache)
          .withDependencies({apitest::dep(root.group, root.artifact, root.version)})
          .withRepositories({maven::MavenRepository::apply("file://" + repository)}),
      Platform::globalExecutionContext());
}

// The modules whose files a resolution of the root puts on the classpath, with the version
// each file is of (its folder in the repository), or the resolution's error.
std::variant<Classpath, std::string> ours(const Root& root,
                                          const std::string& repository = "/usr/share/maven-repo") {
  TempDir d;
  auto cache = cache::FileCache::apply(fs::path(d.path()) / "cache");
  const auto& ec = Platform::globalExecutionContext();
  auto resolution = resolve(cache, root, repository);
  if (resolution.isLeft()) return resolution.leftValue()->toString();
  auto files = ArtifactsTaskOps::eitherResult(
      Artifacts::apply(cache).withResolutions({resolution.rightValue()}), ec);
  if (files.isLeft()) return files.leftValue()->toString();
  Classpath out;
  for (const auto& entry : files.rightValue().fullDetailedArtifacts0()) {
    if (!entry.file) continue;
    const auto& module = *entry.dependency->module();
    const std::string& url = entry.artifact.url;
    auto fileAt = url.rfind('/');
    auto versionAt = url.rfind('/', fileAt - 1);
    out[module.organization().value() + ":" + module.name().value()] =
        url.substr(versionAt + 1, fileAt - versionAt - 1);
  }
  return out;
}

// The nodes below n, n included, as "group:artifact:version" (the version the resolution
// kept for the node's module).
void treeNodes(const graph::DependencyTree::Node& n, std::set<std::string>& out) {
  const auto& module = *n.dependency()->module();
  std::string line = module.organization().value() + ":" + module.name().value() + ":" +
                     n.retainedVersion0().repr();
  if (!out.insert(line).second) return;  // met before: its subtree is listed
  for (const auto& c : n.children()) treeNodes(c, out);
}
// Every node of the root's dependency tree, each once, or the resolution's error.
std::variant<std::set<std::string>, std::string> tree(const Root& root,
                                                      const std::string& repository) {
  TempDir d;
  auto resolution =
      resolve(cache::FileCache::apply(fs::path(d.path()) / "cache"), root, repository);
  if (resolution.isLeft()) return resolution.leftValue()->toString();
  std::set<std::string> out;
  for (const auto& n : graph::DependencyTree::apply(resolution.rightValue(), false))
    treeNodes(n, out);
  return out;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : " ") + i;
  return out.empty() ? "-" : out;
}

}  // namespace

TEST(DebianClasspath, EveryRootHoldsTheModulesOfMavensClasspath) {
  const auto all = roots(kFixtures);
  ASSERT_FALSE(all.empty());
  for (const auto& root : all) {
    const std::string name = root.group + ":" + root.artifact + ":" + root.version;
    SCOPED_TRACE(name);
    const Classpath expected = mavens(kFixtures, root);
    ASSERT_FALSE(expected.empty());
    auto got = ours(root);
    if (auto* error = std::get_if<std::string>(&got)) {
      ADD_FAILURE() << *error;
      continue;
    }
    const Classpath& actual = std::get<Classpath>(got);
    std::vector<std::string> onlyMaven, onlyOurs, versions;
    for (const auto& [module, version] : expected) {
      auto it = actual.find(module);
      if (it == actual.end()) {
        onlyMaven.push_back(module + ":" + version);
      } else if (it->second != version) {
        versions.push_back(module + ":" + version + "->" + it->second);
        // Of several wanted versions, the highest: never below the nearest.
        EXPECT_FALSE(version::Version(it->second) < version::Version(version))
            << module << ": " << it->second << " below Maven's " << version;
      }
    }
    for (const auto& [module, version] : actual)
      if (!expected.count(module)) onlyOurs.push_back(module + ":" + version);
    EXPECT_TRUE(onlyMaven.empty()) << "only on Maven's classpath: " << joined(onlyMaven);
    EXPECT_TRUE(onlyOurs.empty()) << "only on ours: " << joined(onlyOurs);
    std::cout << name << ": only Maven's " << onlyMaven.size() << ", only ours " << onlyOurs.size()
              << ", other versions: " << joined(versions) << "\n";
  }
}

// Relocation stubs that are more than a relocation (their own dependencies, a parent's, an
// active profile's), and version ranges whose candidates are stubs: the classpath is the
// one Maven makes, module for module and version for version.
TEST(DebianClasspath, RelocationsResolveAsMavenResolvesThem) {
  const auto all = roots(kRelocations);
  ASSERT_FALSE(all.empty());
  for (const auto& root : all) {
    SCOPED_TRACE(root.artifact + ":" + root.version + ", " + root.what);
    auto got = ours(root, kRelocations + "repo");
    if (auto* error = std::get_if<std::string>(&got)) {
      ADD_FAILURE() << *error;
      continue;
    }
    EXPECT_EQ(std::get<Classpath>(got), mavens(kRelocations, root));
  }
}

// The tree shows what the resolution took: a stub stands for its target, whatever else it
// declares (a stub of another module with a dependency of its own shows as that module, not
// as the stub with its target below it), so the tree's nodes are the classpath's modules at
// their versions.
TEST(DebianClasspath, TheTreeOfARelocationShowsWhatTheResolutionTook) {
  const auto all = roots(kRelocations);
  ASSERT_FALSE(all.empty());
  for (const auto& root : all) {
    SCOPED_TRACE(root.artifact + ":" + root.version + ", " + root.what);
    auto got = tree(root, kRelocations + "repo");
    if (auto* error = std::get_if<std::string>(&got)) {
      ADD_FAILURE() << *error;
      continue;
    }
    std::set<std::string> expected;
    for (const auto& [module, version] : mavens(kRelocations, root))
      expected.insert(module + ":" + version);
    EXPECT_EQ(std::get<std::set<std::string>>(got), expected);
  }
}
