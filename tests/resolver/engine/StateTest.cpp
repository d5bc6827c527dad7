#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "resolver/engine/fixture/Fixture.h"

using namespace quarry::core;
using namespace quarry::core::fixture;

namespace {

// A state that has fetched its root A (which depends on B) and B.
ResolutionPtr fetchedTwo(ResolutionPtr start) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:a:1.0").dependency(Dep("org:b:1.0")));
  repo->add(ProjectBuilder("org:b:1.0"));
  auto r = start;
  for (const char* k : {"org:a:1.0", "org:b:1.0"})
    r = r->addToProjectCache0({{key(k), repo->find(key(k)).rightValue()}});
  return r;
}

}  // namespace

TEST(State, DefaultsAndConstants) {
  auto a = Resolution::apply();
  auto b = Resolution::apply();
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->hashCode(), b->hashCode());
  EXPECT_EQ(a->toString(), b->toString());
  EXPECT_TRUE(a->enableDependencyOverrides());
  EXPECT_FALSE(a->keepProvidedDependencies());
  EXPECT_FALSE(a->forceDepMgmtVersions());
  std::string text = a->toString();
  EXPECT_EQ(text.rfind("Resolution(List(), DependencySet(Set(), 0 groups), Map(), Set(), Map(), "
                       "Map(), Map(), None, None, ",
                       0),
            0u)
      << text;
  EXPECT_NE(
      text.find(", Configuration(default(runtime)), false, false, true, List(), List(), List(), "),
      std::string::npos)
      << text;
  EXPECT_EQ(text.substr(text.size() - a->defaultVariantAttributes().toString().size() - 1),
            a->defaultVariantAttributes().toString() + ")");
  // With no roots a state is done at once.
  EXPECT_TRUE(a->missingFromCache().empty());
  EXPECT_TRUE(a->isDone());
  std::set<Type> types = Resolution::defaultTypes();
  EXPECT_EQ(types.size(), 9u);
  for (const char* t : {"jar", "test-jar", "bundle", "maven-plugin", "eclipse-plugin", "hk2-jar",
                        "orbit", "scala-jar", "klib"})
    EXPECT_TRUE(types.count(Type(t))) << t;
  EXPECT_FALSE(types.count(Type("pom")));
  EXPECT_FALSE(types.count(Type("doc")));
}

TEST(State, CopiersEqualityAndRecordView) {
  auto base = Resolution::apply()->withRootDependencies({Dep("org:a:1.0")});
  // A copier always makes a new state, equal to the old one when given the same value, with
  // nothing computed and no derived children of its own.
  (void)base->nextDependenciesAndConflicts();
  auto copy = base->withDefaultConfiguration(base->defaultConfiguration());
  EXPECT_NE(copy.get(), base.get());
  EXPECT_EQ(*copy, *base);
  EXPECT_FALSE(copy->mergeComputed());
  EXPECT_TRUE(base->mergeComputed());
  EXPECT_EQ(copy->memoSize(), 0u);
  // Function-valued settings are equal only to themselves.
  auto f = std::make_shared<const std::function<bool(const DependencyPtr&)>>(
      [](const DependencyPtr&) { return true; });
  auto g = std::make_shared<const std::function<bool(const DependencyPtr&)>>(
      [](const DependencyPtr&) { return true; });
  EXPECT_EQ(*base->withFilter(f), *base->withFilter(f));
  EXPECT_FALSE(*base->withFilter(f) == *base->withFilter(g));
  auto m = std::make_shared<const std::function<DependencyPtr(const DependencyPtr&)>>(
      [](const DependencyPtr& d) { return d; });
  EXPECT_FALSE(*base->withMapDependencies(m) == *base);
  EXPECT_EQ(Resolution::productArity(), 23);
  EXPECT_EQ(Resolution::productElementName(0), "rootDependencies");
  EXPECT_EQ(Resolution::productElementName(22), "defaultVariantAttributes");
  for (int bad : {23, -1}) {
    try {
      (void)Resolution::productElementName(bad);
      FAIL() << bad;
    } catch (const IndexOutOfBounds& e) {
      EXPECT_EQ(e.message(), std::to_string(bad));
    }
  }
  EXPECT_THROW(base->productElement(23), IndexOutOfBounds);
  EXPECT_EQ(std::any_cast<bool>(base->productElement(18)), true);
}

TEST(State, DerivedChildrenCarriedForward) {
  auto r = fetchedTwo(start({Dep("org:a:1.0")}));
  auto a = r->rootDependencies().front();
  // A derivation lands in the state's own memo, not in its carried cache, and reaches the
  // next state through copyWithCache.
  ASSERT_TRUE(r->finalDependencies0(a).isRight());
  EXPECT_EQ(r->memoSize(), 1u);
  EXPECT_EQ(r->finalDependenciesCache().size(), 0u);
  auto next =
      r->copyWithCache(r->rootDependencies(), r->dependencySet(), r->conflicts(), r->errorCache());
  EXPECT_EQ(next->finalDependenciesCache().size(), 1u);
  EXPECT_EQ(next->memoSize(), 0u);
  // The states differ only by that cache, so they are not equal.
  EXPECT_FALSE(*next == *r);
  // A memoised entry for a dependency already carried replaces the carried one.
  auto stale = std::make_shared<const std::vector<DependencyPtr>>();
  auto carried = r->withFinalDependenciesCache(FinalDependenciesCache().insert(a, stale));
  EXPECT_TRUE(carried->finalDependencies0(a).rightValue() ==
              stale);  // the carried entry is read first
  auto fresh = r->finalDependencies0(a).rightValue();
  EXPECT_EQ(fresh->size(), 1u);
}

TEST(State, FailedComputationIsRetried) {
  // A filter that fails on its first call: the member that derives children fails, stays
  // not computed, and the next request computes it.
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto filter = std::make_shared<const std::function<bool(const DependencyPtr&)>>(
      [calls](const DependencyPtr& d) {
        if (calls->fetch_add(1) == 0) throw std::runtime_error("first call");
        return !d->optional();
      });
  auto r = fetchedTwo(start({Dep("org:a:1.0")})->withFilter(filter));
  EXPECT_THROW(r->nextNoMissingUnsafe(), std::runtime_error);
  EXPECT_FALSE(r->nextComputed());
  auto s = r->nextNoMissingUnsafe();
  EXPECT_TRUE(r->nextComputed());
  EXPECT_TRUE(r->nextNoMissingUnsafe() == s);
  EXPECT_EQ(s->dependencies().size(), 1u);
  EXPECT_EQ(s->nextDependenciesAndConflicts().merged.size(), 2u);
}

TEST(State, SharedAcrossThreads) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:a:1.0").dependency(Dep("org:b:1.0")).dependency(Dep("org:c:1.0")));
  repo->add(ProjectBuilder("org:b:1.0").dependency(Dep("org:c:1.1")));
  repo->add(ProjectBuilder("org:c:1.0"));
  repo->add(ProjectBuilder("org:c:1.1"));
  auto run = resolve(start({Dep("org:a:1.0")}), *repo);
  ASSERT_TRUE(run.done);
  // A fresh copy of the finished state, read by several threads at once: each member is
  // computed once and every thread sees the same values.
  auto shared = run.resolution->withDependencySet(run.resolution->dependencySet());
  std::vector<std::thread> threads;
  std::vector<const Resolution*> nexts(8);
  std::vector<std::vector<std::string>> orders(8);
  std::vector<std::size_t> missing(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      nexts[i] = shared->nextNoMissingUnsafe().get();
      orders[i] = ordered(*shared);
      missing[i] = shared->missingFromCache().size();
      (void)shared->errors0();
      (void)shared->retainedVersions();
      (void)shared->minDependencies();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 1; i < 8; ++i) {
    EXPECT_EQ(nexts[i], nexts[0]);
    EXPECT_EQ(orders[i], orders[0]);
    EXPECT_EQ(missing[i], missing[0]);
  }
  EXPECT_EQ(orders[0], (std::vector<std::string>{"org:a:1.0", "org:b:1.0", "org:c:1.1"}));
}

TEST(State, ResolutionsFromOneStateOnManyThreads) {
  // Several resolutions started from one state share its caches and the results its states
  // keep for one another; each must reach the same end.
  auto repo = repository();
  repo->add(ProjectBuilder("org:parent:1").managed(Dep("org:c:1.1")).property("v", "1.0"));
  repo->add(ProjectBuilder("org:a:1.0")
                .parent("org:parent:1")
                .dependency(Dep("org:b:${v}"))
                .dependency(Dep("org:c")));
  repo->add(ProjectBuilder("org:b:1.0").dependency(Dep("org:c:[1,2)")).dependency(Dep("org:d:1")));
  repo->add(ProjectBuilder("org:c:1.1"));
  repo->add(ProjectBuilder("org:d:1").dependency(Dep("org:a:1.0")));
  auto first = start({Dep("org:a:1.0")});
  std::vector<std::vector<std::string>> results(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      auto r = resolve(first, *repo);
      if (r.done) results[i] = ordered(*r.resolution);
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(results[i],
              (std::vector<std::string>{"org:a:1.0", "org:b:1.0", "org:c:1.1", "org:d:1"}));
}
