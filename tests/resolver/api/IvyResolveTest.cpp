// A whole resolution through an Ivy-layout file repository that Ivy itself published
// (tests/fixtures/ivy/repo), given as a user writes it: "ivy:file:///...[pattern]", with the
// Maven modules it needs from Debian's repository on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ApiSupport.h"
#include "resolver/api/Artifacts.h"
#include "resolver/api/Platform.h"
#include "resolver/api/Resolve.h"
#include "resolver/maven/MavenRepository.h"
#include "resolver/params/RepositoryParser.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace quarry;
using zarn::testing::TempDir;

namespace {

// For organisation org.example.base, module base-lib, revision 1.1 and an artifact base-lib of
// type and extension jar, the pattern gives org.example.base/base-lib/1.1/jars/base-lib.jar. The
// literal "s" after [type] makes the folder plural, and the parenthesised part drops out when
// there is no classifier.
const std::string kIvyRepo = "ivy:file://" + std::string(ZARN_FIXTURES_DIR) +
                             "/ivy/repo/"
                             "[organisation]/[module]/[revision]/[type]s/"
                             "[artifact](-[classifier]).[ext]";

using apitest::dep;

// Order matters only as a list: the Ivy repository comes first, Debian's Maven repository is
// appended. A parse failure is recorded with EXPECT, since ASSERT cannot be used in a function
// that returns a value; the list then holds the Maven repository alone and value() is not touched.
std::vector<RepositoryPtr> repositories() {
  auto ivy = parse::RepositoryParser::repositories0({kIvyRepo});
  EXPECT_TRUE(ivy.isSuccess());
  auto out = ivy.isSuccess() ? ivy.value() : std::vector<RepositoryPtr>{};
  out.push_back(maven::MavenRepository::apply("file:///usr/share/maven-repo"));
  return out;
}

}  // namespace

TEST(IvyResolution, ModulesFromAnIvyRepositoryAndTheirMavenDependencies) {
  TempDir d;
  // A cache folder of its own for each test keeps files of an earlier run from answering in place
  // of the repositories.
  auto cache = cache::FileCache::apply(fs::path(d.path()) / "cache");
  const auto& ec = Platform::globalExecutionContext();
  auto resolution =
      ResolveTaskOps::either(Resolve::apply(cache)
                                 .withDependencies({dep("org.example.base", "base-lib", "1.1")})
                                 .withRepositories(repositories()),
                             ec);
  ASSERT_TRUE(resolution.isRight()) << resolution.leftValue()->toString();

  auto files = ArtifactsTaskOps::eitherResult(
      Artifacts::apply(cache).withResolutions({resolution.rightValue()}), ec);
  ASSERT_TRUE(files.isRight()) << files.leftValue()->toString();
  std::vector<std::string> urls;
  for (const auto& [artifact, file] : files.rightValue().artifacts()) {
    urls.push_back(artifact.url);
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  }
  // The Ivy module's jar from its "jars" folder, then its compile dependency from the Maven
  // repository; the sources artifact of another configuration stays out.
  ASSERT_EQ(urls.size(), 2u) << ::testing::PrintToString(urls);
  // Only the tail of the URL is compared, because what precedes it depends on where the fixtures
  // folder lies.
  EXPECT_NE(urls[0].find("/ivy/repo/org.example.base/base-lib/1.1/jars/base-lib.jar"),
            std::string::npos)
      << urls[0];
  EXPECT_NE(urls[1].find("/commons-io/commons-io/2.11.0/commons-io-2.11.0.jar"), std::string::npos)
      << urls[1];
}

TEST(IvyResolution, AMissingRevisionNamesWhatWasTried) {
  TempDir d;
  auto cache = cache::FileCache::apply(fs::path(d.path()) / "cache");
  auto resolution =
      ResolveTaskOps::either(Resolve::apply(cache)
                                 .withDependencies({dep("org.example.base", "base-lib", "9.9")})
                                 .withRepositories(repositories()),
                             Platform::globalExecutionContext());
  ASSERT_TRUE(resolution.isLeft());
  const std::string text = resolution.leftValue()->toString();
  EXPECT_NE(text.find("org.example.base:base-lib:9.9"), std::string::npos) << text;
  // The pattern filled in for the module's descriptor: type ivy gives the folder "ivys", artifact
  // ivy with extension xml gives "ivy.xml".
  EXPECT_NE(text.find("base-lib/9.9/ivys/ivy.xml"), std::string::npos) << text;
}
