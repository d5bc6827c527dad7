// The resolution process against the fixture's in-memory repository, served through a fetch
// function on a thread pool: rounds, the iteration bound, failures per pair, imports fetched
// before the projects that need them.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "resolver/engine/ResolutionProcess.h"
#include "resolver/engine/fixture/Fixture.h"
#include "resolver/util/ThreadPool.h"

using namespace quarry::core;
using namespace quarry::core::fixture;
using quarry::util::Task;

namespace {

using Names = std::vector<std::string>;

std::shared_ptr<quarry::util::FixedThreadPool> pool() {
  static auto p =
      std::make_shared<quarry::util::FixedThreadPool>(4, std::chrono::milliseconds(2000));
  return p;
}

// "org:name:constraint".
std::string pairText(const CacheKey& k) { return k.first->repr() + ":" + k.second->asString(); }

// Answers from the repository, every pair of a batch on a pool thread of its own, and keeps
// the batches it was given.
struct MemoryFetch {
  std::shared_ptr<InMemoryRepository> repo;
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::vector<std::string>>> batches =
      std::make_shared<std::vector<std::vector<std::string>>>();

  FetchFunction function() const {
    auto self = *this;
    return [self](const std::vector<CacheKey>& batch) {
      {
        std::lock_guard g(*self.mutex);
        std::vector<std::string> names;
        for (const auto& k : batch) names.push_back(pairText(k));
        std::sort(names.begin(), names.end());
        self.batches->push_back(std::move(names));
      }
      std::vector<Task<FetchAnswer>> tasks;
      for (const auto& key : batch) {
        auto repo = self.repo;
        tasks.push_back(Task<FetchAnswer>::schedule(
            pool(), [repo, key] { return FetchAnswer(key, repo->find(key)); }));
      }
      return quarry::util::gather(std::move(tasks));
    };
  }
  std::size_t rounds() const {
    std::lock_guard g(*mutex);
    return batches->size();
  }
};

// The serial context of the front end: the steps on the waiting thread, one at a time.
quarry::util::ExecutionContextPtr serial() {
  static auto c = std::make_shared<quarry::util::SerialExecutionContext>(std::chrono::seconds(2));
  return c;
}

ResolutionPtr run(const ResolutionPtr& first, const FetchFunction& fetch, int bound,
                  const quarry::util::ExecutionContextPtr& ec = pool()) {
  return ResolutionProcess::apply(first)->run0(fetch, bound).unsafeRun(ec);
}

std::shared_ptr<InMemoryRepository> chain() {
  auto repo = repository();
  repo->add(ProjectBuilder("org:a:1").dependency(Dep("org:b:1")));
  repo->add(ProjectBuilder("org:b:1").dependency(Dep("org:c:1")));
  repo->add(ProjectBuilder("org:c:1"));
  return repo;
}

}  // namespace

TEST(Process, FirstStatesAndBounds) {
  // Nothing to fetch: Done at once, whatever the bound.
  auto empty = start({});
  auto first = ResolutionProcess::apply(empty);
  ASSERT_NE(dynamic_cast<const ResolutionProcess::Done*>(first.get()), nullptr);
  MemoryFetch none{repository()};
  for (int bound : {0, 1, -1}) EXPECT_TRUE(run(empty, none.function(), bound)->isDone());
  EXPECT_EQ(none.rounds(), 0u);

  auto repo = chain();
  auto root = start({Dep("org:a:1")});
  auto missing = ResolutionProcess::apply(root);
  auto* m = dynamic_cast<const ResolutionProcess::Missing*>(missing.get());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->missing0().size(), 1u);

  struct Case {
    int bound;
    std::size_t rounds;
    bool done;
    std::size_t cached;
  };
  // An ordinary cycle is a fetch step and then a chain of continuations: two units.
  const Case cases[] = {{0, 0, false, 0}, {1, 1, false, 1}, {2, 1, false, 1},  {3, 2, false, 2},
                        {5, 3, false, 3}, {6, 3, true, 3},  {200, 3, true, 3}, {-1, 3, true, 3}};
  for (const auto& c : cases) {
    MemoryFetch fetch{repo};
    auto r = run(root, fetch.function(), c.bound);
    EXPECT_EQ(fetch.rounds(), c.rounds) << c.bound;
    EXPECT_EQ(r->isDone(), c.done) << c.bound;
    EXPECT_EQ(r->projectCache0().size(), c.cached) << c.bound;
  }
  // The task fetches nothing until it runs, and every run fetches again.
  MemoryFetch lazy{repo};
  auto task = ResolutionProcess::apply(root)->run0(lazy.function(), -1);
  EXPECT_EQ(lazy.rounds(), 0u);
  task.unsafeRun(pool());
  task.unsafeRun(pool());
  EXPECT_EQ(lazy.rounds(), 6u);
}

TEST(Process, MatchesTheFixtureLoopOnAWholeGraph) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:app:1")
                .dependency(Dep("org:left:1.0"))
                .dependency(Dep("org:right:1.0"))
                .dependency(Dep("org:missing:1")));
  repo->add(ProjectBuilder("org:left:1.0").dependency(Dep("org:base:1.0")));
  repo->add(ProjectBuilder("org:right:1.0").dependency(Dep("org:base:[1.1,2)")));
  repo->add(ProjectBuilder("org:base:1.0"));
  repo->add(ProjectBuilder("org:base:1.2"));
  auto first = start({Dep("org:app:1")});
  auto expected = resolve(first, *repo).resolution;
  MemoryFetch fetch{repo};
  auto r = run(first, fetch.function(), 200);
  ASSERT_TRUE(r->isDone());
  EXPECT_EQ(ordered(*r), ordered(*expected));
  EXPECT_EQ(errors(*r), errors(*expected));
  EXPECT_EQ(errors(*r).at("org:missing:1"), (Names{"not found: org:missing:1"}));
  // Every pair is fetched once: a failure is recorded and never asked for again.
  for (const char* k : {"org:app:1", "org:missing:1", "org:base:1.0", "org:base:[1.1,2)"})
    EXPECT_LE(repo->fetchesOf(key(k)), 2u) << k;  // once by each loop
}

// Wide enough that each round gives the pool's threads children to derive and descriptors to
// prepare: a tree of modules under one parent with managed versions and an imported bill,
// ranges, versions of one module that meet, and pairs that cannot be found.
std::shared_ptr<InMemoryRepository> wideGraph(int n) {
  auto repo = repository();
  auto name = [](int i) { return "org:m" + std::to_string(i); };
  repo->add(ProjectBuilder("org:parent:1")
                .packaging("pom")
                .property("shared.version", "1.1")
                .managed(Dep("org:shared:${shared.version}")));
  repo->add(ProjectBuilder("org:bom:1").packaging("pom").managed(Dep("org:lib:2")));
  for (const char* v : {"1.0", "1.1", "1.2"})
    repo->add(ProjectBuilder(std::string("org:shared:") + v));
  repo->add(ProjectBuilder("org:lib:2"));
  // A range picks the module's later version, which brings the same children.
  auto module = [&](int i, const std::string& version) {
    ProjectBuilder b(name(i) + ":" + version);
    b.parent("org:parent:1").dependency(Dep("org:shared"));
    if (i % 3 == 0) b.importBom("org:bom:1").dependency(Dep("org:lib"));
    if (i % 5 == 0) b.dependency(Dep("org:shared:1." + std::to_string(i % 3)));
    if (i % 37 == 0) b.dependency(Dep("org:gone:" + std::to_string(i)));
    for (int c : {2 * i + 1, 2 * i + 2})
      if (c < n) b.dependency(Dep(name(c) + (c % 4 == 0 ? ":[1.0,2)" : ":1.0")));
    repo->add(std::move(b));
  };
  for (int i = 0; i < n; ++i) {
    module(i, "1.0");
    if (i % 4 == 0) module(i, "1.5");
  }
  return repo;
}

TEST(Process, OnAPoolOrTheSerialContextTheRunEndsInTheStateItReachesOnOneThread) {
  auto repo = wideGraph(400);
  auto first = start({Dep("org:m0:1.0")});
  MemoryFetch alone{repo};
  auto expected = ResolutionProcess::apply(first)
                      ->run0(alone.function(), -1)
                      .unsafeRun(quarry::util::InlineExecutionContext::instance());
  ASSERT_TRUE(expected->isDone());
  ASSERT_GT(expected->dependencies().size(), 300u);
  ASSERT_FALSE(errors(*expected).empty());
  // On the pool, with the threads of the run's own, and on the serial context; several runs,
  // for the interleavings of the threads.
  using Context = std::pair<std::string, quarry::util::ExecutionContextPtr>;
  for (const auto& [name, ec] : {Context{"pool", pool()}, Context{"serial", serial()}}) {
    for (int round = 0; round < 3; ++round) {
      MemoryFetch fetch{repo};
      auto r = run(first, fetch.function(), -1, ec);
      ASSERT_TRUE(r->isDone()) << name;
      EXPECT_EQ(ordered(*r), ordered(*expected)) << name;
      EXPECT_EQ(errors(*r), errors(*expected)) << name;
      EXPECT_EQ(*fetch.batches, *alone.batches) << name;
      // The whole record: caches, derived children carried, conflicts.
      EXPECT_TRUE(*r == *expected) << name;
    }
    // Cut short by the bound, in the middle of the rounds as at their first steps.
    for (int bound : {1, 2, 3, 6, 9}) {
      MemoryFetch one{repo}, many{repo};
      auto e = ResolutionProcess::apply(first)
                   ->run0(one.function(), bound)
                   .unsafeRun(quarry::util::InlineExecutionContext::instance());
      auto r = run(first, many.function(), bound, ec);
      EXPECT_TRUE(*r == *e) << name << " " << bound;
      EXPECT_EQ(*many.batches, *one.batches) << name << " " << bound;
    }
  }
}

TEST(Process, ConstraintsOfOneModuleGoInSuccessiveBatchesGreatestFirst) {
  auto keys = [](std::vector<std::string> texts) {
    std::vector<CacheKey> out;
    for (const auto& t : texts) out.push_back(key(t));
    return out;
  };
  auto show = [](const std::vector<std::vector<CacheKey>>& batches) {
    std::vector<Names> out;
    for (const auto& b : batches) {
      Names names;
      for (const auto& k : b) names.push_back(pairText(k));
      out.push_back(names);
    }
    return out;
  };
  struct Case {
    std::vector<std::string> pairs;
    std::vector<Names> batches;
  };
  const Case cases[] = {
      {{"org:a:1", "org:b:2"}, {{"org:a:1", "org:b:2"}}},
      {{"org:a:1", "org:a:2", "org:b:1"}, {{"org:a:2", "org:b:1"}, {"org:a:1"}}},
      {{"org:a:[1,2)", "org:a:3", "org:a:1.5"}, {{"org:a:3"}, {"org:a:1.5"}, {"org:a:[1,2)"}}},
      // Equal keys: the first of them is taken.
      {{"org:a:2", "org:a:2.0", "org:b:1"}, {{"org:a:2", "org:b:1"}, {"org:a:2.0"}}},
      {{}, {{}}},
      // A batch keeps the order in which the modules first came.
      {{"org:c:1", "org:a:1", "org:b:1", "org:a:2", "org:d:1"},
       {{"org:c:1", "org:a:2", "org:b:1", "org:d:1"}, {"org:a:1"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(show(ResolutionProcess::uniqueModules(keys(c.pairs))), c.batches);

  // Through the loop: both versions of base wanted at once, fetched greater first.
  auto repo = repository();
  repo->add(
      ProjectBuilder("org:app:1").dependency(Dep("org:left:1")).dependency(Dep("org:right:1")));
  repo->add(ProjectBuilder("org:left:1").dependency(Dep("org:base:1.0")));
  repo->add(ProjectBuilder("org:right:1").dependency(Dep("org:base:2.0")));
  repo->add(ProjectBuilder("org:base:1.0"));
  repo->add(ProjectBuilder("org:base:2.0"));
  MemoryFetch fetch{repo};
  auto r = run(start({Dep("org:app:1")}), fetch.function(), -1);
  ASSERT_TRUE(r->isDone());
  EXPECT_EQ(*fetch.batches,
            (std::vector<Names>{{"org:app:1"}, {"org:left:1", "org:right:1"}, {"org:base:2.0"}}));
}

TEST(Process, ImportsAreStoredBeforeTheProjectsThatNeedThem) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:bom:1").packaging("pom").managed(Dep("org:lib:2")));
  repo->add(ProjectBuilder("org:app:1").importBom("org:bom:1").dependency(Dep("org:lib")));
  repo->add(ProjectBuilder("org:lib:2"));
  auto first = start({Dep("org:app:1")});
  MemoryFetch fetch{repo};
  auto r = run(first, fetch.function(), -1);
  ASSERT_TRUE(r->isDone());
  EXPECT_EQ(versions(*r).at("org:lib"), "2");
  EXPECT_EQ(*fetch.batches, (std::vector<Names>{{"org:app:1"}, {"org:bom:1"}, {"org:lib:2"}}));

  // The bound used up right after the import's fetch: the project waits in the continuation.
  auto waiting = run(first, MemoryFetch{repo}.function(), 2);
  EXPECT_FALSE(waiting->projectCache0().find(key("org:app:1")));
  EXPECT_TRUE(waiting->projectCache0().find(key("org:bom:1")));

  // A failed import blocks nothing: the project is stored all the same.
  auto broken = repository();
  broken->add(ProjectBuilder("org:app:1").importBom("org:nobom:1").dependency(Dep("org:lib:2")));
  broken->add(ProjectBuilder("org:lib:2"));
  auto b = run(first, MemoryFetch{broken}.function(), -1);
  ASSERT_TRUE(b->isDone());
  EXPECT_TRUE(b->projectCache0().find(key("org:app:1")));
  EXPECT_EQ(errors(*b).count("org:nobom:1"), 1u);
}

TEST(Process, AProjectFetchedWithItsImportIsFetchedAgainAsTheImportAndStoredOnce) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:bom:1").packaging("pom").managed(Dep("org:lib:2")));
  repo->add(ProjectBuilder("org:app:1").importBom("org:bom:1").dependency(Dep("org:lib")));
  repo->add(ProjectBuilder("org:lib:2"));
  // Both roots at once: the bill comes in the first batch beside the project that imports it.
  MemoryFetch fetch{repo};
  auto r = run(start({Dep("org:app:1"), Dep("org:bom:1")}), fetch.function(), -1);
  ASSERT_TRUE(r->isDone());
  EXPECT_EQ(repo->fetchesOf(key("org:bom:1")), 2u);
  EXPECT_EQ(versions(*r).at("org:lib"), "2");

  // next0_ directly: a success for a pair already cached is dropped without an error.
  auto state = start({Dep("org:bom:1")});
  auto stored =
      state->addToProjectCache0({{key("org:bom:1"), repo->find(key("org:bom:1")).rightValue()}});
  ResolutionProcess::Missing m({key("org:bom:1")}, stored,
                               ResolutionProcess::Continuation::apply());
  auto next = m.next0_({{key("org:bom:1"), repo->find(key("org:bom:1"))}});
  ASSERT_NE(dynamic_cast<const ResolutionProcess::Continue*>(next.get()), nullptr);
  EXPECT_EQ(next->current(), stored);
}

TEST(Process, AFailingFetchTaskFailsTheRun) {
  FetchFunction failing = [](const std::vector<CacheKey>&) {
    return Task<std::vector<FetchAnswer>>::fail(std::runtime_error("network down"));
  };
  auto task = ResolutionProcess::apply(start({Dep("org:a:1")}))->run0(failing, -1);
  EXPECT_THROW(
      {
        try {
          task.unsafeRun(pool());
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "network down");
          throw;
        }
      },
      std::runtime_error);
}

TEST(Process, StatesAndTheirTextForms) {
  auto r = start({});
  ResolutionProcess::Done done(r);
  EXPECT_EQ(done, ResolutionProcess::Done(r));
  EXPECT_EQ(done.toString(), "Done(" + r->toString() + ")");
  auto apply = ResolutionProcess::Continuation::apply();
  ResolutionProcess::Continue cont(r, apply);
  EXPECT_EQ(cont, ResolutionProcess::Continue(r, ResolutionProcess::Continuation::apply()));
  EXPECT_FALSE(cont == done);
  EXPECT_EQ(cont.toString(), "Continue(" + r->toString() + ", <function1>)");
  ResolutionProcess::Missing missing({key("org:a:1")}, r, apply);
  EXPECT_EQ(missing.toString(),
            "Missing(List(" + showKey(key("org:a:1")) + "), " + r->toString() + ", <function1>)");
  EXPECT_EQ(missing.current(), r);
}

// The descriptors of one round are prepared on threads of their own and kept side by side:
// each stays whole as long as it is held, whatever becomes of the state that stored it, of the
// round, of the others and of a preparation that was refused.
TEST(Process, DescriptorsPreparedInOneRoundOutliveTheStateAndEachOther) {
  auto repo = repository();
  std::vector<std::pair<CacheKey, ProjectCacheEntry>> round;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "org:p" + std::to_string(i) + ":1";
    repo->add(ProjectBuilder(name).dependency(Dep("org:q:1")));
    round.emplace_back(key(name), repo->find(key(name)).rightValue());
  }
  repo->add(ProjectBuilder("org:bad:1")
                .property("g", "bad/org")
                .managed("import", Dep("${g}:bom:1").type("pom")));
  round.insert(round.begin() + 3,
               std::make_pair(key("org:bad:1"), repo->find(key("org:bad:1")).rightValue()));
  Resolution::ForEach threads = [](std::size_t count, const std::function<void(std::size_t)>& one) {
    std::vector<std::thread> running;
    for (std::size_t i = 0; i < count; ++i) running.emplace_back(one, i);
    for (auto& t : running) t.join();
  };
  ProjectPtr kept;
  {
    auto stored = start({})->addToProjectCache0(round, threads);
    EXPECT_EQ(errors(*stored).count("org:bad:1"), 1u);
    EXPECT_FALSE(stored->projectCache0().contains(key("org:bad:1")));
    for (int i = 0; i < 8; ++i) {
      const ProjectCacheEntry* e =
          stored->projectCache0().find(key("org:p" + std::to_string(i) + ":1"));
      ASSERT_NE(e, nullptr) << i;
      EXPECT_EQ(e->second->module()->repr(), "org:p" + std::to_string(i)) << i;
    }
    kept = stored->projectCache0().find(key("org:p5:1"))->second;
    round.clear();
  }
  EXPECT_EQ(kept->module()->repr(), "org:p5");
  ASSERT_EQ(kept->dependencies0().size(), 1u);
  EXPECT_EQ(kept->dependencies0()[0].second->module()->repr(), "org:q");
}
