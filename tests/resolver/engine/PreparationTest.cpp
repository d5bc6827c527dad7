// Preparing a fetched descriptor: imports taken out of its dependencies wherever they stand,
// its parent's dependencies added, and the fetched list kept as it is when nothing changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace quarry::core::fixture
