// The in-memory repository the resolution tests and benchmarks fetch from: which descriptor
// answers a key, whatever order the versions were added in and however the module is named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resolver/engine/fixture/Fixture.h"

namespace quarry::core::fixture {
namespace {

// "version#n", n telling which of the added descriptors answered; "not found" otherwise.
std::string answer(const InMemoryRepository& repo, const CacheKey& k) {
  auto found = repo.find(k);
  if (found.isLeft()) return "not found";
  const Project& p = *found.rightValue().second;
  return p.version0().repr() + "#" + (p.properties().empty() ? "" : p.properties().front().second);
}

TEST(InMemoryRepository, AnswersWithThePreferredOrTheGreatestVersionInside) {
  auto repo = repository();
  // Added out of order, with two descriptors of one version: the first added answers.
  int n = 0;
  for (const char* v : {"1.1", "2.0", "1.0", "1.1", "1.10"})
    repo->add(ProjectBuilder(std::string("org:a:") + v).property("n", std::to_string(n++)));
  repo->add(ProjectBuilder("org:b:3"));

  struct Case {
    CacheKey key;
    std::string expected;
  } cases[] = {
      {key("org:a:1.0"), "1.0#2"},
      {key("org:a:1.1"), "1.1#0"},
      {key("org:a:1.5"), "not found"},  // a preferred version names that version only
      {key("org:a:[1.0,2.0)"), "1.10#4"},
      {key("org:a:[1.0,1.1]"), "1.1#0"},
      {key("org:a:[1.0,)"), "2.0#1"},
      {key("org:a:[3,)"), "not found"},
      {key("org:a"), "not found"},  // the empty constraint is below every version
      {key("org:b:[1,)"), "3#"},
      {key("org:c:1.0"), "not found"},
      // A module with attributes is a different record, answered by organisation and name.
      {CacheKey(Module::apply(Organization("org"), ModuleName("a"), {{"k", "v"}}), vc("[1.0,1.1]")),
       "1.1#0"},
      {CacheKey(Module::apply(Organization("org"), ModuleName("c"), {{"k", "v"}}), vc("1.0")),
       "not found"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answer(*repo, c.key), c.expected)
        << c.key.first->repr() << ":" << c.key.second->asString();

  // Every call counts, answered or not, per key as asked.
  EXPECT_EQ(repo->fetches(), std::size(cases));
  EXPECT_EQ(repo->fetchesOf(key("org:a:1.1")), 1u);
  EXPECT_EQ(repo->fetchesOf(key("org:c:1.0")), 1u);
  EXPECT_EQ(repo->fetchesOf(key("org:a:9")), 0u);
}

// Fetches are counted per key as keys are equal: by module, attributes included, and by the
// constraint's text, whichever objects stand for them, also for a module added only after it
// was asked for.
TEST(InMemoryRepository, FetchesCountedPerKey) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:a:1.0"));
  const ModulePtr withAttributes =
      Module::apply(Organization("org"), ModuleName("a"), {{"k", "v"}});
  const std::vector<CacheKey> asked{
      key("org:a:1.0"),     key("org:a:[1.0,2)"), key("org:a:1.0"),
      key("org:b:1"),       key("org:b:1"),       CacheKey(withAttributes, vc("1.0")),
      key("org:a:[1.0,2)"), key("org:a:1.0"),
  };
  for (const auto& k : asked) (void)repo->find(k);
  repo->add(ProjectBuilder("org:b:1"));
  (void)repo->find(key("org:b:1"));
  struct Case {
    CacheKey key;
    std::size_t fetches;
  } cases[] = {
      {key("org:a:1.0"), 3},
      {key("org:a:[1.0,2)"), 2},
      {CacheKey(withAttributes, vc("1.0")), 1},
      {CacheKey(withAttributes, vc("[1.0,2)")), 0},
      {key("org:b:1"), 3},
      {key("org:b:2"), 0},
      {key("org:c:1"), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(repo->fetchesOf(c.key), c.fetches)
        << c.key.first->repr() << ":" << c.key.second->asString();
  EXPECT_EQ(repo->fetches(), asked.size() + 1);
}

}  // namespace
}  // namespace quarry::core::fixture
