// The fetch function over repositories: repositories asked in order, fallback fetchers after
// the main one, and latest.integration chosen across every repository's listing. The
// repositories here read everything through the artifact fetcher they are handed, as real ones
// do, so the fetchers decide what each of them can see.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "resolver/engine/ResolutionProcess.h"
#include "resolver/engine/fixture/Fixture.h"

using namespace quarry::core;
using namespace quarry::core::fixture;
using quarry::util::Artifact;
using quarry::util::EitherT;
using quarry::util::Task;

namespace {

using Names = std::vector<std::string>;
using Text = quarry::util::Either<std::string, std::string>;
using FoundResult = quarry::util::Either<std::string, Repository::Found>;

// A repository named N: a module's listing is the artifact "N/org:name/versions" (its content
// the versions, one a line), a version's descriptor the artifact "N/org:name/version". It gives
// the projects it holds, when the fetcher lets it read them.
class ScriptedRepository : public Repository::VersionApi {
 public:
  explicit ScriptedRepository(std::string name) : name_(std::move(name)) {}
  std::shared_ptr<ScriptedRepository> add(const std::string& coordinatesWithVersion) {
    ProjectPtr p = ProjectBuilder(coordinatesWithVersion).build();
    projects_[p->module()->repr() + "/" + p->version0().repr()] = p;
    return std::static_pointer_cast<ScriptedRepository>(shared_from_this());
  }
  std::string url(const Module& m, const std::string& what) const {
    return name_ + "/" + m.repr() + "/" + what;
  }

  EitherT<std::string, Found> find0(const ModulePtr& module,
                                    const quarry::version::Version& version, const Fetch& fetch,
                                    const quarry::util::Monad&) const override {
    auto self = std::static_pointer_cast<const ScriptedRepository>(shared_from_this());
    std::string id = module->repr() + "/" + version.repr();
    return fetch(Artifact::fromUrl(url(*module, version.repr())))
        .flatMap([self, id](const std::string&) {
          auto it = self->projects_.find(id);
          if (it == self->projects_.end())
            return EitherT<std::string, Found>::fromEither(
                FoundResult::left("no " + id + " in " + self->name_));
          return EitherT<std::string, Found>::fromEither(
              FoundResult::right(Found(self, it->second)));
        });
  }

  EitherT<std::string, Listing> versions(const ModulePtr& module, const Fetch& fetch,
                                         const quarry::util::Monad&) const override {
    std::string origin = url(*module, "versions");
    return fetch(Artifact::fromUrl(origin)).map([origin](const std::string& content) {
      std::vector<quarry::version::Version> listed;
      std::size_t start = 0;
      while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        if (end > start) listed.emplace_back(content.substr(start, end - start));
        start = end + 1;
      }
      return Listing(Versions(quarry::version::Version(""), quarry::version::Version(""),
                              std::move(listed), std::nullopt),
                     origin);
    });
  }

  std::vector<std::pair<PublicationPtr, Artifact>> artifacts(
      const Dependency&, const Project&,
      const std::optional<std::vector<Classifier>>&) const override {
    return {};
  }

 private:
  std::string name_;
  std::map<std::string, ProjectPtr> projects_;
};

std::shared_ptr<ScriptedRepository> repo(const std::string& name) {
  return std::make_shared<ScriptedRepository>(name);
}

// An artifact fetcher that answers the URLs it holds, fails the others with "F: no URL", and
// records every URL it was asked for.
struct ScriptedFetch {
  std::string name;
  std::map<std::string, std::string> contents;
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<Names> asked = std::make_shared<Names>();

  Fetch function() const {
    auto self = *this;
    return [self](const Artifact& a) {
      {
        std::lock_guard g(*self.mutex);
        self.asked->push_back(a.url);
      }
      auto it = self.contents.find(a.url);
      return EitherT<std::string, std::string>::fromEither(
          it == self.contents.end() ? Text::left(self.name + ": no " + a.url)
                                    : Text::right(it->second));
    };
  }
};

ResolutionProcess::FetchOneResult::Value fetchOne(
    const std::vector<std::shared_ptr<const Repository>>& repositories, const std::string& key,
    const ScriptedFetch& main, const std::vector<ScriptedFetch>& fallbacks = {}) {
  std::vector<Fetch> more;
  for (const auto& f : fallbacks) more.push_back(f.function());
  auto k = fixture::key(key);
  return ResolutionProcess::fetchOne(repositories, k.first, k.second, main.function(), more)
      .run.unsafeRun(quarry::util::InlineExecutionContext::instance());
}

std::string versionOf(const ResolutionProcess::FetchOneResult::Value& r) {
  return r.rightValue().second->version0().repr();
}

}  // namespace

TEST(FetchOne, RepositoriesInOrderAndTheFirstThatHasItWins) {
  auto a = repo("A")->add("org:m:1");
  auto b = repo("B")->add("org:m:1");
  ScriptedFetch fetch{"main", {{"A/org:m/1", ""}, {"B/org:m/1", ""}}};
  auto r = fetchOne({a, b}, "org:m:1", fetch);
  ASSERT_TRUE(r.isRight());
  EXPECT_EQ(r.rightValue().first, a);
  EXPECT_EQ(*fetch.asked, (Names{"A/org:m/1"}));  // the second is not asked

  // A repository that fails adds its one text; the next is asked only then.
  ScriptedFetch onlyB{"main", {{"B/org:m/1", ""}}};
  auto second = fetchOne({a, b}, "org:m:1", onlyB);
  ASSERT_TRUE(second.isRight());
  EXPECT_EQ(second.rightValue().first, b);

  auto none = fetchOne({a, b}, "org:m:2", fetch);
  ASSERT_TRUE(none.isLeft());
  EXPECT_EQ(none.leftValue(), (Names{"main: no A/org:m/2", "main: no B/org:m/2"}));
  auto empty = fetchOne({}, "org:m:1", fetch);
  ASSERT_TRUE(empty.isLeft());
  EXPECT_TRUE(empty.leftValue().empty());
}

TEST(FetchOne, FallbackFetchersInOrderOnlyTheLastAttemptsErrorsKept) {
  auto a = repo("A")->add("org:m:1");
  auto b = repo("B")->add("org:m:1");
  ScriptedFetch main{"main", {}};
  ScriptedFetch first{"first", {}};
  ScriptedFetch second{"second", {{"B/org:m/1", ""}}};
  ScriptedFetch third{"third", {{"A/org:m/1", ""}}};
  auto r = fetchOne({a, b}, "org:m:1", main, {first, second, third});
  ASSERT_TRUE(r.isRight());
  EXPECT_EQ(r.rightValue().first, b);
  EXPECT_EQ(*main.asked, (Names{"A/org:m/1", "B/org:m/1"}));
  EXPECT_EQ(*first.asked, (Names{"A/org:m/1", "B/org:m/1"}));
  EXPECT_TRUE(third.asked->empty());  // not used after a success

  // Kept as specified: when every attempt fails, the errors of the last attempt alone.
  auto failed = fetchOne({a, b}, "org:m:1", main, {first});
  ASSERT_TRUE(failed.isLeft());
  EXPECT_EQ(failed.leftValue(), (Names{"first: no A/org:m/1", "first: no B/org:m/1"}));
}

TEST(FetchOne, LatestKindsAndIntervals) {
  // latest.release and latest.stable choose within each repository, the first that has one.
  auto a = repo("A")->add("org:m:1.0");
  auto b = repo("B")->add("org:m:2.0");
  ScriptedFetch fetch{"main",
                      {{"A/org:m/versions", "1.0\n"},
                       {"B/org:m/versions", "1.0\n2.0\n"},
                       {"A/org:m/1.0", ""},
                       {"B/org:m/2.0", ""}}};
  for (const char* k : {"org:m:latest.release", "org:m:latest.stable"}) {
    auto r = fetchOne({a, b}, k, fetch);
    ASSERT_TRUE(r.isRight()) << k;
    EXPECT_EQ(r.rightValue().first, a) << k;
    EXPECT_EQ(versionOf(r), "1.0");
  }
  // latest.integration: the greatest of all listings, from the repository that listed it.
  auto r = fetchOne({a, b}, "org:m:latest.integration", fetch);
  ASSERT_TRUE(r.isRight());
  EXPECT_EQ(r.rightValue().first, b);
  EXPECT_EQ(versionOf(r), "2.0");
}

TEST(FetchOne, LatestIntegrationChoiceAndItsErrors) {
  auto a = repo("A")->add("org:m:1.2");
  auto b = repo("B")->add("org:m:1.10");
  auto c = repo("C");
  auto d = repo("D");
  ScriptedFetch fetch{"main",
                      {{"A/org:m/versions", "1.2\n"},
                       {"B/org:m/versions", "1.10\n"},
                       {"C/org:m/versions", ""},
                       {"A/org:m/1.2", ""},
                       {"B/org:m/1.10", ""}}};
  // "1.10" is greater than "1.2" by version order.
  auto r = fetchOne({a, b}, "org:m:latest.integration", fetch);
  ASSERT_TRUE(r.isRight());
  EXPECT_EQ(versionOf(r), "1.10");

  // The interval form: "latest.integration" cannot carry one in its text, so the constraint
  // is built with both.
  auto k = fixture::key("org:m:1.0");
  auto constraint = quarry::version::VersionConstraint::eager(
      "latest.integration-in-[1.0,1.5)",
      quarry::version::VersionInterval(quarry::version::Version("1.0"),
                                       quarry::version::Version("1.5"), true, false),
      std::nullopt, quarry::version::Latest::Integration);
  auto excluded =
      ResolutionProcess::fetchOne({a, b, c, d, b}, k.first, constraint, fetch.function(), {})
          .run.unsafeRun(quarry::util::InlineExecutionContext::instance());
  ASSERT_TRUE(excluded.isLeft());
  EXPECT_EQ(
      excluded.leftValue(),
      (Names{"Latest integration Version(1.2) from A/org:m/versions not retained",
             "Latest integration Version(1.10) from B/org:m/versions not in [1.0,1.5)",
             "No latest integration version found in C/org:m/versions", "main: no D/org:m/versions",
             "Latest integration Version(1.10) from B/org:m/versions not in [1.0,1.5)"}));

  // No listing has a version: one text per repository, and no project fetched.
  ScriptedFetch empty{"main", {{"C/org:m/versions", ""}}};
  auto none = fetchOne({c, d}, "org:m:latest.integration", empty);
  ASSERT_TRUE(none.isLeft());
  EXPECT_EQ(none.leftValue(), (Names{"No latest integration version found in C/org:m/versions",
                                     "main: no D/org:m/versions"}));
  EXPECT_EQ(*empty.asked, (Names{"C/org:m/versions", "D/org:m/versions"}));

  // The chosen repository cannot give the project: its error at its place (every place it
  // holds), "" elsewhere.
  ScriptedFetch noProject{"main", {{"A/org:m/versions", "1.2\n"}, {"B/org:m/versions", "1.10\n"}}};
  auto lost = fetchOne({a, b, c, b}, "org:m:latest.integration", noProject);
  ASSERT_TRUE(lost.isLeft());
  EXPECT_EQ(lost.leftValue(), (Names{"", "main: no B/org:m/1.10", "", "main: no B/org:m/1.10"}));

  // The listings go through the main fetcher then the fallbacks; so does the project.
  ScriptedFetch main{"main", {}};
  ScriptedFetch fallback{"fb", {{"A/org:m/versions", "1.2\n"}, {"A/org:m/1.2", ""}}};
  auto viaFallback = fetchOne({a}, "org:m:latest.integration", main, {fallback});
  ASSERT_TRUE(viaFallback.isRight());
  EXPECT_EQ(versionOf(viaFallback), "1.2");
  EXPECT_EQ(*main.asked, (Names{"A/org:m/versions", "A/org:m/1.2"}));
}

TEST(FetchOne, ABatchAnswersInItsOrder) {
  auto a = repo("A")->add("org:x:1")->add("org:y:1")->add("org:z:1");
  ScriptedFetch fetch{"main", {{"A/org:x/1", ""}, {"A/org:z/1", ""}}};
  auto f = ResolutionProcess::fetch0({a}, fetch.function(), {});
  auto answers = f({key("org:x:1"), key("org:y:1"), key("org:z:1")})
                     .unsafeRun(quarry::util::InlineExecutionContext::instance());
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].first.first->repr() + ":" + answers[0].first.second->asString(), "org:x:1");
  EXPECT_TRUE(answers[0].second.isRight());
  EXPECT_EQ(answers[1].second.leftValue(), (Names{"main: no A/org:y/1"}));
  EXPECT_TRUE(answers[2].second.isRight());
}
