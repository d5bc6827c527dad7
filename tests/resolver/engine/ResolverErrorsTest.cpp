// The resolver's error family: the exact messages, causes, and the grouping of several.
#include <gtest/gtest.h>

#include "resolver/engine/ResolverErrors.h"
#include "resolver/engine/fixture/Fixture.h"

using namespace quarry::core;
using namespace quarry::core::fixture;
using namespace quarry::error;

namespace {

class NamedRule final : public RuleDescription {
 public:
  std::string toString() const override { return "NamedRule(x)"; }
};

class Violation final : public conflict::UnsatisfiedRule {
 public:
  Violation(RulePtr rule, std::string detail)
      : UnsatisfiedRule(std::move(rule), std::move(detail)) {}
  std::string_view typeName() const noexcept override { return "test.Violation"; }
  [[noreturn]] void raise() const override { throw *this; }
};

}  // namespace

TEST(ResolverErrors, Messages) {
  auto r = start({});
  struct Case {
    std::shared_ptr<const zarn::base::Exception> error;
    std::string message;
  };
  const Case cases[] = {
      {std::make_shared<ResolutionError::MaximumIterationReached>(r),
       "Maximum number of iterations reached"},
      {std::make_shared<ResolutionError::CantDownloadModule>(r, mod("org:m"), vc("1.0"),
                                                             std::vector<std::string>{}),
       "Error downloading org:m:1.0\n"},
      {std::make_shared<ResolutionError::CantDownloadModule>(
           r, mod("org:m"), vc("[1,2)"), std::vector<std::string>{"a\nb", "c", ""}),
       "Error downloading org:m:[1,2)\n  a\n  b\n  c\n  "},
      {std::make_shared<FetchError::DownloadingArtifacts>(
           std::vector<FetchError::DownloadingArtifacts::Failure>{}),
       "Error fetching artifacts:\n"},
      {std::make_shared<
           FetchError::DownloadingArtifacts>(std::vector<FetchError::DownloadingArtifacts::Failure>{
           {quarry::util::Artifact::fromUrl("https://u:secret@h.example/a.jar"),
            std::make_shared<quarry::cache::ArtifactError::NotFound>("https://h.example/a.jar")},
           {quarry::util::Artifact::fromUrl("https://h.example/b.jar"),
            std::make_shared<quarry::cache::ArtifactError::Forbidden>("https://h.example/b.jar")}}),
       "Error fetching artifacts:\nhttps://****@h.example/a.jar: not found: "
       "https://h.example/a.jar\n"
       "https://h.example/b.jar: forbidden: https://h.example/b.jar\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error->message(), c.message);
  EXPECT_FALSE(cases[3].error->cause());
  // The first artifact's error is the cause, as its own kind.
  EXPECT_THROW(std::rethrow_exception(cases[4].error->cause()),
               quarry::cache::ArtifactError::NotFound);
}

TEST(ResolverErrors, RulesAndTheirViolations) {
  auto r = start({});
  auto rule = std::make_shared<const NamedRule>();
  auto violation = std::make_shared<const Violation>(rule, "two modules evicted");
  EXPECT_EQ(violation->message(), "Unsatisfied rule NamedRule(x): two modules evicted");
  conflict::StrictRule error(r, rule, violation);
  EXPECT_EQ(error.message(),
            "Rule NamedRule(x) not satisfied: test.Violation: Unsatisfied rule NamedRule(x): two "
            "modules evicted");
  EXPECT_EQ(error.rule(), rule);
  EXPECT_EQ(error.violation(), violation);
  EXPECT_EQ(error.resolution(), r);
  EXPECT_THROW(std::rethrow_exception(error.cause()), Violation);
}

TEST(ResolverErrors, SeveralGathersSimpleErrorsInOrder) {
  auto r1 = start({Dep("org:a:1")});
  auto r2 = start({Dep("org:b:1")});
  ResolutionError::Ptr e1 = std::make_shared<ResolutionError::MaximumIterationReached>(r1);
  ResolutionError::Ptr e2 = std::make_shared<ResolutionError::CantDownloadModule>(
      r2, mod("org:m"), vc("1"), std::vector<std::string>{"gone"});
  ResolutionError::Ptr e3 = std::make_shared<ResolutionError::MaximumIterationReached>(r2);
  // One simple error is itself.
  EXPECT_EQ(ResolutionError::from(e1), e1);
  auto two = ResolutionError::from(e1, {e2});
  auto several = std::dynamic_pointer_cast<const ResolutionError::Several>(two);
  ASSERT_NE(several, nullptr);
  // A Several given again is opened up: its members join the others, in order.
  auto three =
      std::dynamic_pointer_cast<const ResolutionError::Several>(ResolutionError::from(two, {e3}));
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->head(), e1);
  ASSERT_EQ(three->tail().size(), 2u);
  EXPECT_EQ(three->tail()[0], e2);
  EXPECT_EQ(three->tail()[1], e3);
  EXPECT_EQ(three->message(),
            "Maximum number of iterations reached\nError downloading org:m:1\n  gone\nMaximum "
            "number of iterations reached");
  EXPECT_EQ(three->resolution(), r1);  // the first simple error's
  EXPECT_FALSE(three->cause());
}
