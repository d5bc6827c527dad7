#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "lib/base/SystemProperties.h"
#include "resolver/ivy/IvyRepository.h"
#include "resolver/maven/MavenRepository.h"
#include "resolver/params/Repositories.h"
#include "resolver/params/RepositoryParser.h"

namespace quarry {
namespace {

using zarn::base::SystemProperties;

// The local repositories are computed once per process, so each case runs in a fresh child
// process of this test program with its own system properties.
class LocalRepositoriesTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

#define IN_FRESH_PROCESS(body)                            \
  EXPECT_EXIT(                                            \
      {                                                   \
        body;                                             \
        std::exit(::testing::Test::HasFailure() ? 1 : 0); \
      },                                                  \
      ::testing::ExitedWithCode(0), "")

TEST_F(LocalRepositoriesTest, IvyHomeFromTheUserHome) {
  IN_FRESH_PROCESS({
    SystemProperties::remove("quarry.ivy.home");
    SystemProperties::remove("ivy.home");
    SystemProperties::set("user.home", "/home/some one");
    EXPECT_EQ(LocalRepositories::ivy2HomeUri(), "file:/home/some%20one/.ivy2/");
    EXPECT_EQ(LocalRepositories::ivy2Local()->pattern().constStart(),
              "file:/home/some%20one/.ivy2/local/");
    EXPECT_EQ(LocalRepositories::Dangerous::maven2Local()->root(),
              "file:/home/some%20one/.m2/repository");
    // Computed once: a later change of the properties has no effect.
    SystemProperties::set("user.home", "/elsewhere");
    EXPECT_EQ(LocalRepositories::ivy2HomeUri(), "file:/home/some%20one/.ivy2/");
  });
}

TEST_F(LocalRepositoriesTest, IvyHomePropertiesInOrder) {
  IN_FRESH_PROCESS({
    auto cwd = std::filesystem::current_path().string();
    SystemProperties::set("ivy.home", "/ignored");
    SystemProperties::set("quarry.ivy.home", "rel/ivy");
    EXPECT_EQ(LocalRepositories::ivy2HomeUri(), "file:" + cwd + "/rel/ivy/");
  });
  IN_FRESH_PROCESS({
    SystemProperties::remove("quarry.ivy.home");
    SystemProperties::set("ivy.home", "/opt/ivy//home/");
    EXPECT_EQ(LocalRepositories::ivy2HomeUri(), "file:/opt/ivy/home/");
  });
}

TEST_F(LocalRepositoriesTest, ShapesOfTheThreeLocalRepositories) {
  IN_FRESH_PROCESS({
    SystemProperties::set("quarry.ivy.home", "/ivy(home)");
    const auto& local = *LocalRepositories::ivy2Local();
    EXPECT_EQ(local.pattern().string(),
              "file:/ivy(home)/local/" + ivy::Pattern::defaultLayout().string());
    EXPECT_TRUE(local.dropInfoAttributes());
    EXPECT_TRUE(local.withChecksums() && local.withSignatures() && local.withArtifacts());
    EXPECT_FALSE(local.metadataPatternOpt());
  });
  IN_FRESH_PROCESS({
    SystemProperties::set("quarry.ivy.home", "/ivy");
    const auto& cache = *LocalRepositories::Dangerous::ivy2Cache();
    EXPECT_EQ(cache.pattern().string(),
              "file:/ivy/cache/(scala_[scalaVersion]/)(sbt_[sbtVersion]/)[organisation]/[module]/"
              "[type]s/[artifact]-[revision](-[classifier]).[ext]");
    EXPECT_EQ(cache.metadataPatternOpt()->string(),
              "file:/ivy/cache/(scala_[scalaVersion]/)(sbt_[sbtVersion]/)[organisation]/[module]/"
              "[type]-[revision](-[classifier]).[ext]");
    EXPECT_FALSE(cache.withChecksums() || cache.withSignatures());
    EXPECT_TRUE(cache.withArtifacts() && cache.dropInfoAttributes());
  });
}

TEST_F(LocalRepositoriesTest, LocalNamesInRepositoryStrings) {
  IN_FRESH_PROCESS({
    SystemProperties::set("quarry.ivy.home", "/ivy");
    SystemProperties::set("user.home", "/u");
    using internal::PlatformRepositoryParser;
    for (const char* name : {"ivy2local", "ivy2Local"})
      EXPECT_EQ(PlatformRepositoryParser::repository(name).rightValue(),
                LocalRepositories::ivy2Local());
    for (const char* name : {"ivy2cache", "ivy2Cache"})
      EXPECT_EQ(PlatformRepositoryParser::repository(name).rightValue(),
                LocalRepositories::Dangerous::ivy2Cache());
    for (const char* name : {"m2local", "m2Local"})
      EXPECT_EQ(PlatformRepositoryParser::repository(name).rightValue(),
                LocalRepositories::Dangerous::maven2Local());
    EXPECT_TRUE(PlatformRepositoryParser::repository("M2local").isLeft());
  });
}

}  // namespace
}  // namespace quarry
