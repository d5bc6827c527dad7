#include <gtest/gtest.h>

#include "resolver/engine/fixture/Fixture.h"

using namespace quarry::core;
using namespace quarry::core::fixture;

TEST(Scenarios, Diamond) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:app:1.0")
                .dependency(Dep("org:left:1.0"))
                .dependency(Dep("org:right:1.0")));
  repo->add(ProjectBuilder("org:left:1.0").dependency(Dep("org:base:1.0")));
  repo->add(ProjectBuilder("org:right:1.0").dependency(Dep("org:base:1.2")));
  repo->add(ProjectBuilder("org:base:1.0"));
  repo->add(ProjectBuilder("org:base:1.2"));
  auto run = resolve(start({Dep("org:app:1.0")}), *repo);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(ordered(*run.resolution), (std::vector<std::string>{"org:app:1.0", "org:left:1.0",
                                                                "org:right:1.0", "org:base:1.2"}));
  EXPECT_TRUE(run.resolution->errors0().empty());
}
