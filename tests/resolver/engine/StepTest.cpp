#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <tuple>

#include "resolver/core/Validation.h"
#include "resolver/engine/Merge.h"
#include "resolver/engine/fixture/Fixture.h"

using namespace quarry::core;
using namespace quarry::core::fixture;

namespace {

// The state with the repository's answers for these keys added one by one.
ResolutionPtr cached(ResolutionPtr r, const InMemoryRepository& repo,
                     std::initializer_list<const char*> keys) {
  for (const char* k : keys) r = r->addToProjectCache0({{key(k), repo.find(key(k)).rightValue()}});
  return r;
}

std::set<std::string> names(const DependencySet::FlatSet& s) {
  std::set<std::string> out;
  s.forEach([&](const DependencyPtr& d) { out.insert(text(d)); });
  return out;
}
std::set<std::string> names(const CacheKeySet& s) {
  std::set<std::string> out;
  for (const auto& k : s) out.insert(k.first->repr() + ":" + k.second->asString());
  return out;
}
std::vector<std::string> names(const std::vector<DependencyPtr>& v) {
  std::vector<std::string> out;
  for (const auto& d : v) out.push_back(text(d));
  return out;
}
ResolutionPtr holding(ResolutionPtr r, std::initializer_list<DependencyPtr> deps) {
  return r->withDependencySet(DependencySet::empty().add(deps));
}
DependencyPtr runtime(const char* coordinates) {
  return Dep(coordinates).config("default(runtime)").build();
}

}  // namespace

// ---- the fixed-point step ----

TEST(Step, UnreachableDependenciesLeaveOneLevelPerStep) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:a:1").dependency(Dep("org:b:1")).dependency(Dep("org:x:1")));
  repo->add(ProjectBuilder("org:b:1").dependency(Dep("org:c:1")));
  repo->add(ProjectBuilder("org:b:2"));
  repo->add(ProjectBuilder("org:c:1").dependency(Dep("org:d:1")));
  repo->add(ProjectBuilder("org:x:1"));
  repo->add(ProjectBuilder("org:d:1"));
  ModuleConstraints forced;
  forced.emplace(mod("org:b"), vc("2"));
  auto r = cached(start({Dep("org:a:1")})->withForceVersions0(forced), *repo,
                  {"org:a:1", "org:b:1", "org:b:2", "org:c:1", "org:x:1", "org:d:1"});
  // C was brought by B 1; with B forced to 2 nothing brings it, while C still brings D.
  auto s0 =
      holding(r, {runtime("org:a:1"), runtime("org:b:1"), runtime("org:c:1"), runtime("org:d:1")});
  ASSERT_TRUE(s0->missingFromCache().empty());
  auto s1 = s0->nextNoMissingUnsafe();
  EXPECT_EQ(names(s1->dependencies()),
            (std::set<std::string>{"org:a:1", "org:b:2", "org:x:1", "org:d:1"}));
  auto s2 = s1->nextNoMissingUnsafe();
  EXPECT_EQ(names(s2->dependencies()), (std::set<std::string>{"org:a:1", "org:b:2", "org:x:1"}));
  EXPECT_TRUE(s2->nextIfNoMissing()->isDone());
}

TEST(Step, CyclesRootsAndErrors) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:a:1"));
  repo->add(ProjectBuilder("org:p:1").dependency(Dep("org:q:1")));
  repo->add(ProjectBuilder("org:q:1").dependency(Dep("org:p:1")));
  auto r = cached(start({Dep("org:a:1")}), *repo, {"org:a:1", "org:p:1", "org:q:1"});
  // Two dependencies that only bring each other stay, though no root reaches them.
  auto s =
      holding(r, {runtime("org:a:1"), runtime("org:p:1"), runtime("org:q:1")})->nextIfNoMissing();
  EXPECT_TRUE(s->isDone());
  EXPECT_EQ(names(s->dependencies()), (std::set<std::string>{"org:a:1", "org:p:1", "org:q:1"}));
  // A root stays, even when nothing brings it and its descriptor failed; a key in the error
  // cache is never missing and brings no children.
  auto failed = start({Dep("org:gone:1")})->addToErrorCache0({{key("org:gone:1"), {"not found"}}});
  auto f = failed->nextIfNoMissing();
  EXPECT_TRUE(f->isDone());
  EXPECT_EQ(names(f->dependencies()), (std::set<std::string>{"org:gone:1"}));
  EXPECT_TRUE(f->transitiveDependencies().empty());
  EXPECT_TRUE(f->remainingDependencies().count(runtime("org:gone:1")->clearVersion()));
}

TEST(Step, ConflictsMissingAndLocalSteps) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:a:1").dependency(Dep("org:c:[1,2)")).dependency(Dep("org:b:1")));
  repo->add(ProjectBuilder("org:b:1").dependency(Dep("org:c:[5,6)")));
  auto first = start({Dep("org:a:1")});
  // A state that needs a fetch comes back itself.
  EXPECT_EQ(first->nextIfNoMissing(), first);
  EXPECT_EQ(names(first->missingFromCache()), (std::set<std::string>{"org:a:1"}));
  auto r = cached(first, *repo, {"org:a:1"})->nextIfNoMissing();
  // The roots' children are merged but not fetched: they are missing before they are held.
  EXPECT_EQ(names(r->missingFromCache()), (std::set<std::string>{"org:b:1", "org:c:[1,2)"}));
  r = cached(r, *repo, {"org:b:1"})
          ->addToErrorCache0({{key("org:c:[1,2)"), {"x"}}, {key("org:c:[5,6)"), {"x"}}});
  auto done = r->nextIfNoMissing();
  ASSERT_TRUE(done->isDone());
  // The two constraints of c cannot be reconciled: both stay, in the dependency set and in
  // the conflicts; c has no reconciled version.
  EXPECT_EQ(done->conflicts().size(), 2u);
  for (const auto& c : done->conflicts()) EXPECT_TRUE(done->dependencies().contains(c));
  EXPECT_FALSE(done->reconciledVersions().count(mod("org:c")));
  EXPECT_EQ(*done->nextNoMissingUnsafe(), *done);
}

namespace {

// The merge a state computes, however it reuses the merges of the states before it, is the
// merge of its own roots and children from scratch: the same dependencies in the same order,
// the same conflicts, the same versions in the same order of modules.
void expectFreshMerge(const Resolution& r) {
  std::vector<rules::DependencyRange> ranges;
  const auto& roots = r.processedRootDependencies();
  ranges.push_back({roots.data(), roots.size()});
  for (const auto& list : r.transitiveDependenciesAndErrors().lists)
    ranges.push_back({list->data(), list->size()});
  rules::MergeResult fresh = rules::mergeRanges(ranges, r.forceVersions0(), r.reconciliation0());
  const auto& got = r.nextDependenciesAndConflicts();
  auto same = [](const std::vector<DependencyPtr>& a, const std::vector<DependencyPtr>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].get() != b[i].get()) return false;
    return true;
  };
  EXPECT_TRUE(same(got.merged, fresh.merged));
  EXPECT_TRUE(same(got.conflicting, fresh.conflicting));
  std::vector<std::string> a, b;
  for (const auto& [m, c] : got.retained) a.push_back(m->repr() + ":" + c->asString());
  for (const auto& [m, c] : fresh.retained) b.push_back(m->repr() + ":" + c->asString());
  EXPECT_EQ(a, b);
}

}  // namespace

namespace {

// Each module has three versions; "2.0" also wants the next module at "2.0", so versions
// change from step to step and the children of replaced dependencies leave the input.
// Ranges that cannot meet make conflicts, and an absent module makes fetch errors.
std::shared_ptr<InMemoryRepository> changingVersions(int n = 60) {
  auto repo = repository();
  std::uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  auto name = [](int i) { return "org:m" + std::to_string(i); };
  const char* wanted[] = {":1.0", ":[1.0,2.0)", ":1.1", ":[1.0,1.1]", ":2.0", ":[3.0,4.0)"};
  for (int i = 0; i < n; ++i) {
    std::vector<DependencyPtr> deps;
    for (int k = 1; k <= 3 && 3 * i + k < n; ++k)
      deps.push_back(Dep(name(3 * i + k) + wanted[next() % 4]).build());
    for (int k = 0; k < 3 && i + 1 < n; ++k)
      deps.push_back(
          Dep(name(i + 1 + static_cast<int>(next()) % (n - i - 1)) + wanted[next() % 6]).build());
    if (i % 9 == 4) deps.push_back(Dep("org:absent:1.0").build());
    for (const char* v : {"1.0", "1.1", "2.0"}) {
      ProjectBuilder p(name(i) + ":" + v);
      for (const auto& d : deps) p.dependency(d);
      if (std::string(v) == "2.0" && i + 1 < n) p.dependency(Dep(name(i + 1) + ":2.0").build());
      repo->add(p);
    }
  }
  return repo;
}

// Takes r to its fixed point, one local step or one fetch at a time, handing each state on
// the way to each(state); the number of states is bounded.
template <class Each>
ResolutionPtr walk(ResolutionPtr r, const InMemoryRepository& repo, Each&& each, int bound = 400) {
  for (int states = 0; states < bound && !r->isDone(); ++states) {
    each(*r);
    const CacheKeySet& missing = r->missingFromCache();
    if (missing.empty()) {
      r = r->nextNoMissingUnsafe();
      continue;
    }
    std::vector<std::pair<CacheKey, ProjectCacheEntry>> found;
    std::vector<std::pair<CacheKey, ErrorMessages>> failed;
    for (const auto& k : missing) {
      auto answer = repo.find(k);
      if (answer.isRight())
        found.emplace_back(k, answer.rightValue());
      else
        failed.emplace_back(k, answer.leftValue());
    }
    if (!failed.empty()) r = r->addToErrorCache0(failed);
    if (!found.empty()) r = r->addToProjectCache0(found);
  }
  return r;
}

}  // namespace

TEST(Step, EveryStateMergesAsFromScratch) {
  auto repo = changingVersions();
  for (const char* root : {"org:m0:1.0", "org:m0:2.0"}) {
    int states = 0;
    ResolutionPtr r = walk(start({Dep(root).build(), Dep("org:m5:1.1").build()}), *repo,
                           [&](const Resolution& s) {
                             expectFreshMerge(s);
                             ++states;
                           });
    ASSERT_TRUE(r->isDone()) << root;
    expectFreshMerge(*r);
    EXPECT_GT(states, 6) << root;
    EXPECT_FALSE(r->nextDependenciesAndConflicts().conflicting.empty()) << root;
    EXPECT_FALSE(r->errorCache().empty()) << root;
  }
}

// Lists that leave the input while nothing arrives for their modules: a parent replaced by a
// version without those children, or by one bringing them in another range. The groups of
// those modules shrink or go, and each merge is still the one from scratch.
TEST(Step, GroupsOfListsThatLeaveMergeAsFromScratch) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::vector<const char*>>> projects;
  };
  const Case cases[] = {
      {"the children go with their parent",
       {{"org:r:1", {"org:p:1", "org:q:1"}},
        {"org:p:1", {"org:x:1", "org:y:1"}},
        {"org:p:2", {}},
        {"org:q:1", {"org:p:2"}},
        {"org:x:1", {}},
        {"org:y:1", {}}}},
      {"another parent still brings one of them",
       {{"org:r:1", {"org:p:1", "org:q:1"}},
        {"org:p:1", {"org:x:1", "org:y:1"}},
        {"org:p:2", {}},
        {"org:q:1", {"org:p:2", "org:x:[1,2)"}},
        {"org:x:1", {}},
        {"org:y:1", {}}}},
      {"a parent of the children goes and its version stays wanted",
       {{"org:r:1", {"org:p:1", "org:q:1", "org:x:1"}},
        {"org:p:1", {"org:x:[1,2)"}},
        {"org:p:2", {"org:y:1"}},
        {"org:q:1", {"org:p:2"}},
        {"org:x:1", {}},
        {"org:y:1", {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto repo = repository();
    for (const auto& [coordinates, deps] : c.projects) {
      ProjectBuilder p(coordinates);
      for (const char* d : deps) p.dependency(Dep(d));
      repo->add(p);
    }
    int states = 0;
    ResolutionPtr r = walk(start({Dep("org:r:1")}), *repo, [&](const Resolution& s) {
      expectFreshMerge(s);
      ++states;
    });
    ASSERT_TRUE(r->isDone());
    expectFreshMerge(*r);
    EXPECT_GT(states, 3);
    EXPECT_FALSE(r->dependencies().contains(runtime("org:p:1")));
  }
}

// Walks from one start state share its memo, and with it the record each merge starts from and
// the reconciled constraints: walks one after the other and walks at once on several threads
// meet records left by other states, and every merge still equals a merge from scratch.
TEST(Step, WalksSharingOneMemoMergeAsFromScratch) {
  auto repo = changingVersions();
  ResolutionPtr first = start({Dep("org:m0:2.0").build(), Dep("org:m5:1.1").build()});
  auto walkAll = [&] {
    int states = 0;
    ResolutionPtr r = walk(first, *repo, [&](const Resolution& s) {
      expectFreshMerge(s);
      ++states;
    });
    expectFreshMerge(*r);
    EXPECT_TRUE(r->isDone());
    EXPECT_GT(states, 6);
  };
  walkAll();
  walkAll();
  std::vector<std::thread> walkers;
  for (int t = 0; t < 4; ++t) walkers.emplace_back(walkAll);
  for (auto& w : walkers) w.join();
}

// The members a state's successor holds when the step is taken from scratch: the merged
// dependencies still brought by a root or a merged dependency, then the conflicting ones.
std::set<std::string> successorFromScratch(const Resolution& s) {
  const auto& next = s.nextDependenciesAndConflicts();
  DependencyHashSet brought;
  for (const auto& r : s.processedRootDependencies()) brought.insert(r->clearVersion());
  for (const auto& p : next.merged) {
    auto children = s.finalDependencies0(p);
    if (children.isRight())
      for (const auto& c : *children.rightValue()) brought.insert(c->clearVersion());
  }
  std::set<std::string> want;
  for (const auto& d : next.merged)
    if (brought.count(d->clearVersion())) want.insert(text(d));
  for (const auto& d : next.conflicting) want.insert(text(d));
  return want;
}

// A step works in tables its thread keeps from the steps before. Walks of graphs of very
// different sizes, taken a state at a time in turn on one thread, hand each other those tables
// in every order of sizes; every merge and every successor is still the one from scratch.
TEST(Step, InterleavedWalksOfSmallAndLargeGraphsStepAsFromScratch) {
  struct Case {
    int modules;
    const char* root;
  };
  const Case cases[] = {{400, "org:m0:2.0"},
                        {60, "org:m0:1.0"},
                        {250, "org:m0:1.0"},
                        {60, "org:m0:2.0"},
                        {400, "org:m0:1.0"}};
  struct Walk {
    std::shared_ptr<InMemoryRepository> repo;
    ResolutionPtr state;
    int steps = 0;
  };
  std::vector<Walk> walks;
  for (const Case& c : cases)
    walks.push_back(
        {changingVersions(c.modules), start({Dep(c.root).build(), Dep("org:m5:1.1").build()})});
  for (bool moved = true; moved;) {
    moved = false;
    for (std::size_t w = 0; w < walks.size(); ++w) {
      Walk& current = walks[w];
      if (current.state->isDone() || current.steps > 400) continue;
      moved = true;
      const Resolution& s = *current.state;
      expectFreshMerge(s);
      if (s.missingFromCache().empty()) {
        ResolutionPtr succ = s.nextNoMissingUnsafe();
        EXPECT_EQ(names(succ->dependencies()), successorFromScratch(s)) << "walk " << w;
        ++current.steps;
      }
      current.state = walk(
          current.state, *current.repo, [](const Resolution&) {}, 1);
    }
  }
  for (std::size_t w = 0; w < walks.size(); ++w) {
    EXPECT_TRUE(walks[w].state->isDone()) << "walk " << w;
    EXPECT_GT(walks[w].steps, 6) << "walk " << w;
  }
}

// Each derived member's children, then each failed one's error, in the state's order.
std::vector<std::string> childrenText(const Resolution& s) {
  const auto& t = s.transitiveDependenciesAndErrors();
  std::vector<std::string> out;
  for (const auto& list : t.lists) {
    std::string line;
    for (const auto& c : *list) line += text(c) + " ";
    out.push_back(line);
  }
  for (const auto& [d, e] : t.errors) out.push_back(text(d) + " failed: " + e->message());
  return out;
}

// Every successor holds what its state's step gives from scratch: the merged dependencies
// still brought by a root or a merged dependency, then the conflicting ones; new conflicts
// iterate as a table of the whole conflicting list, and the successor equals, with the same
// hash and text, a state given the same fields from outside.
TEST(Step, EverySuccessorIsTheStepFromScratch) {
  auto repo = changingVersions();
  int steps = 0, changedConflicts = 0;
  for (const char* root : {"org:m0:1.0", "org:m0:2.0"}) {
    walk(start({Dep(root).build(), Dep("org:m5:1.1").build()}), *repo, [&](const Resolution& s) {
      // Every state's children are those of a state that knows nothing of the steps before.
      EXPECT_EQ(childrenText(s), childrenText(*Resolution::fromFields(s.fields())));
      if (!s.missingFromCache().empty()) return;
      const auto& next = s.nextDependenciesAndConflicts();
      ResolutionPtr succ = s.nextNoMissingUnsafe();
      EXPECT_EQ(names(succ->dependencies()), successorFromScratch(s));
      // The state's own set when the members are the same, else one of the new list.
      if (&succ->conflicts() != &s.conflicts()) {
        DependencyHashSet table(next.conflicting.begin(), next.conflicting.end());
        auto inOrder = [](const DependencyHashSet& t) {
          return names(std::vector<DependencyPtr>(t.begin(), t.end()));
        };
        EXPECT_EQ(inOrder(succ->conflicts()), inOrder(table));
        ++changedConflicts;
      }
      ResolutionPtr outside = Resolution::fromFields(succ->fields());
      EXPECT_TRUE(*outside == *succ && *succ == *outside);
      EXPECT_EQ(outside->hashCode(), succ->hashCode());
      EXPECT_EQ(outside->toString(), succ->toString());
      // So are what a successor derives for them, and what one whose derivation cache is
      // replaced derives.
      for (const ResolutionPtr& state : {succ, succ->withFinalDependenciesCache({})}) {
        ResolutionPtr fresh = Resolution::fromFields(state->fields());
        EXPECT_EQ(childrenText(*state), childrenText(*fresh));
        EXPECT_EQ(state->memoSize(), fresh->memoSize());
      }
      ++steps;
    });
  }
  EXPECT_GT(steps, 6);
  EXPECT_GT(changedConflicts, 1);
}

// A step taken while a merged dependency's descriptor is missing finds no children for it;
// once the descriptor is there, the next state derives them.
// The record of the children a step's merged dependencies brought finds them by address, and
// the states after it take their members' children from it by address: a state that carries
// the record keeps those dependencies alive (its cache of derived children holds them), also
// after the state that made it, its merge and the merge its memo kept are gone, so that no
// dependency made later can sit at one of the addresses.
TEST(Step, BroughtChildrenKeepTheirParentsAlive) {
  auto repo = changingVersions();
  ResolutionPtr r = start({Dep("org:m0:2.0").build(), Dep("org:m5:1.1").build()});
  std::size_t outlivedTheirState = 0;
  for (int states = 0; states < 400 && !r->isDone(); ++states) {
    if (!r->missingFromCache().empty()) {
      r = walk(
          r, *repo, [](const Resolution&) {}, 1);
      continue;
    }
    std::vector<std::weak_ptr<const Dependency>> parents;
    for (const auto& d : r->nextDependenciesAndConflicts().merged) parents.emplace_back(d);
    r = r->nextNoMissingUnsafe();
    if (r->missingFromCache().empty()) continue;
    // One fetch makes a state that carries the record on without the merge holding them.
    ResolutionPtr carried = walk(
        r, *repo, [](const Resolution&) {}, 1);
    r.reset();
    // Another merge of the same resolution replaces the one its memo kept.
    (void)carried->withDependencySet(DependencySet::empty())->nextDependenciesAndConflicts();
    std::set<const Dependency*> members;
    carried->dependencySet().set().forEach(
        [&](const DependencyPtr& d) { members.insert(d.get()); });
    for (const auto& w : parents) {
      DependencyPtr d = w.lock();
      ASSERT_TRUE(d) << "a parent of the carried record was freed";
      if (!members.count(d.get())) ++outlivedTheirState;
    }
    r = carried;
  }
  EXPECT_TRUE(r->isDone());
  EXPECT_GT(outlivedTheirState, 0u);
}

TEST(Step, ChildrenOfADescriptorFetchedAfterAnUnsafeStep) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:a:1").dependency(Dep("org:b:1")));
  repo->add(ProjectBuilder("org:b:1").dependency(Dep("org:c:1")));
  auto first = cached(start({Dep("org:a:1")}), *repo, {"org:a:1"});
  ResolutionPtr withB = first->nextNoMissingUnsafe()->nextNoMissingUnsafe();
  ASSERT_EQ(names(withB->dependencies()), (std::set<std::string>{"org:a:1", "org:b:1"}));
  ResolutionPtr fetched = cached(withB, *repo, {"org:b:1"});
  EXPECT_EQ(childrenText(*fetched), (std::vector<std::string>{"org:b:1 ", "org:c:1 "}));
  EXPECT_EQ(childrenText(*fetched), childrenText(*Resolution::fromFields(fetched->fields())));
}

TEST(Step, RootsAndBillsOfMaterials) {
  auto repo = repository();
  repo->add(
      ProjectBuilder("org:bom:1").packaging("pom").managed(Dep("org:a:2")).managed(Dep("org:b:3")));
  repo->add(ProjectBuilder("org:a:1"));
  // Global bill of materials: an unversioned root takes the managed version; a versioned one
  // keeps its own.
  auto globalBom = start({Dep("org:a"), Dep("org:b:1")})
                       ->withBoms({BomDependency(mod("org:bom"), vc("1"), Configuration(), false)});
  EXPECT_TRUE(globalBom->processedRootDependencies().empty());  // not fetched yet
  EXPECT_EQ(names(globalBom->missingFromCache()), (std::set<std::string>{"org:bom:1"}));
  auto withBom = cached(globalBom, *repo, {"org:bom:1"});
  EXPECT_TRUE(withBom->hasAllBoms());
  EXPECT_EQ(names(withBom->processedRootDependencies()),
            (std::vector<std::string>{"org:a:2", "org:b:1"}));
  // A root's own bills: a forced one wins over the root's version, a plain one only fills in.
  auto forcedRoot = Dep("org:b:1").bom("org:bom:1", true).build();
  auto plainRoot = Dep("org:b:1").bom("org:bom:1", false).build();
  auto emptyRoot = Dep("org:b").bom("org:bom:1", false).build();
  auto roots = cached(start({forcedRoot, plainRoot, emptyRoot}), *repo, {"org:bom:1"})
                   ->processedRootDependencies();
  EXPECT_EQ(names(roots), (std::vector<std::string>{"org:b:3", "org:b:1", "org:b:3"}));
  // No bills at all: roots only get the default configuration.
  auto none = start({Dep("org:a:1")});
  EXPECT_TRUE(none->allBomModuleVersions().empty());
  EXPECT_TRUE(none->hasAllBoms());
  EXPECT_TRUE(none->bomDepMgmtOverrides().isEmpty());
  EXPECT_EQ(none->processedRootDependencies().front()->variantSelector(),
            VariantSelector::configuration(Configuration::defaultRuntime()));
  // A bill that failed keeps the roots out, and the resolution still ends.
  auto failedBom = globalBom->addToErrorCache0({{key("org:bom:1"), {"gone"}}});
  EXPECT_FALSE(failedBom->hasAllBoms());
  EXPECT_TRUE(failedBom->nextIfNoMissing()->isDone());
}

TEST(Step, BomConfigurationsAndOrder) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:bom1:1")
                .managed("compile", Dep("org:a:1"))
                .managed("test", Dep("org:t:1"))
                .managed(Dep("org:e:1")));
  repo->add(ProjectBuilder("org:bom2:1").managed(Dep("org:a:2")).managed(Dep("org:z:2")));
  auto r = cached(start({}), *repo, {"org:bom1:1", "org:bom2:1"});
  auto entries =
      r->bomEntries({BomDependency(mod("org:bom1"), vc("1"), Configuration("compile"), false),
                     BomDependency(mod("org:bom2"), vc("1"), Configuration(), false)});
  auto version = [&](const char* coords) {
    const auto* v = entries.get(Dep(coords).build()->depManagementKey());
    return v ? v->versionConstraint->asString() : std::string("-");
  };
  EXPECT_EQ(version("org:a:0"), "1");  // the first bill wins
  EXPECT_EQ(version("org:e:0"), "1");
  EXPECT_EQ(version("org:z:0"), "2");
  EXPECT_EQ(version("org:t:0"), "-");  // "test" is not among the configurations "compile" accepts
  // Given as (module, version text) and as a reference: both, the text form first.
  auto fields = Resolution::apply()->fields();
  fields.bomModuleVersions = {{mod("org:bom1"), "1"}};
  fields.boms = {BomDependency(mod("org:bom2"), vc("1"), Configuration(), false)};
  auto global = Resolution::fromFields(fields)->globalBomModuleVersions();
  ASSERT_EQ(global.size(), 2u);
  EXPECT_EQ(global[0].module->repr(), "org:bom1");
  EXPECT_EQ(global[0].config, Configuration::defaultRuntime());
}

// ---- the caches ----

TEST(Caches, AddingDescriptorsAndErrors) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:a:1").property("p", "own").property("forced", "own"));
  auto r = start({Dep("org:a:1")})
               ->withExtraProperties({{"extra", "e"}})
               ->withForceProperties({{"forced", "f"}});
  (void)r->finalDependencies0(runtime("org:a:1"));
  auto same = r->addToProjectCache0({});
  EXPECT_TRUE(same->projectCache0().sameRoot(r->projectCache0()));
  auto sameErrors = r->addToErrorCache0({});
  EXPECT_TRUE(sameErrors->errorCache().sameRoot(r->errorCache()));
  auto added = cached(r, *repo, {"org:a:1"});
  const auto& props = added->projectCache0().find(key("org:a:1"))->second->properties();
  // The extra properties, the descriptor's own without the forced names, the forced ones.
  EXPECT_EQ(props, (PropertyList{{"extra", "e"}, {"p", "own"}, {"forced", "f"}}));
  try {
    (void)added->addToProjectCache0({{key("org:a:1"), repo->find(key("org:a:1")).rightValue()},
                                     {key("org:a:1"), repo->find(key("org:a:1")).rightValue()}});
    FAIL() << "no failure";
  } catch (const AssertionError& e) {
    std::string k = showKey(key("org:a:1"));
    EXPECT_EQ(e.message(),
              "assertion failed: Projects already added in resolution: " + k + ", " + k);
  }
}

TEST(Caches, ParentsAndImportsToFetchFirst) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:parent:1").property("bom.version", "3"));
  repo->add(ProjectBuilder("org:bom:3").parent("org:bomparent:1"));
  ProjectPtr child =
      ProjectBuilder("org:child:1").parent("org:parent:1").importBom("org:bom:${bom.version}");
  auto r = start({});
  // The parent first, even though the project imports a bill as well.
  EXPECT_EQ(names(r->dependencyManagementMissing0(*child)),
            (std::set<std::string>{"org:parent:1"}));
  // With the parent cached, the import's version comes from the parent's property.
  auto withParent = cached(r, *repo, {"org:parent:1"});
  EXPECT_EQ(names(withParent->dependencyManagementMissing0(*child)),
            (std::set<std::string>{"org:bom:3"}));
  // The cached bill's own parent is what is missing next.
  auto withBom = cached(withParent, *repo, {"org:bom:3"});
  EXPECT_EQ(names(withBom->dependencyManagementMissing0(*child)),
            (std::set<std::string>{"org:bomparent:1"}));
  // A parent that failed stops counting; the imports are looked at.
  auto parentFailed = r->addToErrorCache0({{key("org:parent:1"), {"gone"}}});
  EXPECT_EQ(names(parentFailed->dependencyManagementMissing0(*child)),
            (std::set<std::string>{"org:bom:${bom.version}"}));
  // An import of the descriptor's own coordinates names nothing.
  ProjectPtr self = ProjectBuilder("org:self:1").importBom("org:self:1");
  EXPECT_TRUE(r->dependencyManagementMissing0(*self).empty());
}

TEST(Caches, DependenciesFindTheirKeysHoweverTheyWereMade) {
  // Records made by other factories and copies, with constraint records of their own, find
  // the cache entries of equal keys: a found descriptor shows as its child being the one
  // thing missing, a failed key as nothing.
  auto repo = repository();
  repo->add(ProjectBuilder("org:a:1").dependency(Dep("org:kid:1")));
  auto r = cached(start({}), *repo, {"org:a:1"})->addToErrorCache0({{key("org:b:1"), {"gone"}}});
  auto a = runtime("org:a:1");
  const std::set<std::string> kid{"org:kid:1"}, nothing;
  const std::vector<std::tuple<std::string, DependencyPtr, std::set<std::string>>> found = {
      {"form 1", Dependency::apply(mod("org:a"), vc("1")), kid},
      {"builder", a, kid},
      {"version cleared and set again", a->clearVersion()->withVersionConstraint(vc("1")), kid},
      {"module changed back", a->withModule(mod("org:x"))->withModule(mod("org:a")), kid},
      {"other fields", a->withEndorseStrictVersions(true), kid},
      {"failed", Dep("org:b:1").build(), nothing},
      {"failed, version changed", Dep("org:b:2").build()->withVersionConstraint(vc("1")), nothing},
  };
  for (const auto& [how, d, missing] : found) {
    SCOPED_TRACE(how);
    EXPECT_EQ(names(holding(r, {d})->missingFromCache()), missing);
  }
  // Changed keys are missing, under the changed key.
  EXPECT_EQ(names(holding(r, {a->withVersionConstraint(vc("2")), a->withModule(mod("org:c")),
                              Dep("org:b:1").build()})
                      ->missingFromCache()),
            (std::set<std::string>{"org:a:2", "org:c:1"}));
}

TEST(Caches, SuccessorsLookUpAgainWhenTheirCachesDiffer) {
  // A step's successor with the same caches skips the look-ups its state made; once a cache
  // is another map, every dependency is looked up again: taking entries away makes them
  // missing, whatever the state before found.
  auto repo = repository();
  repo->add(ProjectBuilder("org:a:1").dependency(Dep("org:b:1")));
  repo->add(ProjectBuilder("org:b:1").dependency(Dep("org:c:1")));
  auto r = cached(start({Dep("org:a:1")}), *repo, {"org:a:1", "org:b:1"})
               ->addToErrorCache0({{key("org:c:1"), {"gone"}}});
  auto s0 = holding(r, {runtime("org:a:1"), runtime("org:b:1"), runtime("org:c:1")});
  ASSERT_TRUE(s0->missingFromCache().empty());
  auto s1 = s0->nextNoMissingUnsafe();
  ASSERT_TRUE(s1->missingFromCache().empty());
  auto s2 = s1->nextNoMissingUnsafe();
  EXPECT_TRUE(s2->missingFromCache().empty());
  EXPECT_TRUE(Resolution::fromFields(s2->fields())->missingFromCache().empty());
  const std::vector<std::tuple<std::string, ResolutionPtr, std::set<std::string>>> changed = {
      {"no descriptors", s2->withProjectCache0({}), {"org:a:1", "org:b:1"}},
      {"no errors", s2->withErrorCache({}), {"org:c:1"}},
      {"one descriptor", cached(s2->withProjectCache0({}), *repo, {"org:a:1"}), {"org:b:1"}},
  };
  for (const auto& [how, s, missing] : changed) {
    SCOPED_TRACE(how);
    EXPECT_EQ(names(s->missingFromCache()), missing);
    EXPECT_EQ(names(Resolution::fromFields(s->fields())->missingFromCache()), missing);
  }
}

TEST(Caches, WhatWasFoundStaysFoundAsCachesGrow) {
  // A state made from another with more cache entries, as in a fetch round, takes over what
  // that one found and looks up the rest: what was missing and is still missing stays so. An
  // error cache that loses a key makes its dependency missing again.
  auto repo = repository();
  for (const char* k : {"org:a:1", "org:b:1", "org:c:1"}) repo->add(ProjectBuilder(k));
  // Each state is asked in turn, as a run asks, before the next is made from it; a state
  // without any record tells what each should find.
  auto expectMissing = [](const char* how, const ResolutionPtr& s, std::set<std::string> missing) {
    SCOPED_TRACE(how);
    EXPECT_EQ(names(s->missingFromCache()), missing);
    EXPECT_EQ(names(Resolution::fromFields(s->fields())->missingFromCache()), missing);
  };
  auto s0 = cached(start({Dep("org:a:1"), Dep("org:b:1"), Dep("org:c:1"), Dep("org:d:1")}), *repo,
                   {"org:a:1"});
  expectMissing("one cached", s0, {"org:b:1", "org:c:1", "org:d:1"});
  auto s1 = cached(s0, *repo, {"org:b:1"});
  expectMissing("one fetched", s1, {"org:c:1", "org:d:1"});
  auto s2 = s1->addToErrorCache0({{key("org:d:1"), {"gone"}}});
  expectMissing("one failed", s2, {"org:c:1"});
  auto s3 = cached(s2, *repo, {"org:c:1"});
  expectMissing("the last fetched", s3, {});
  auto s4 = s3->nextNoMissingUnsafe();
  ASSERT_EQ(s4->dependencies().size(), 4u);
  expectMissing("its successor", s4, {});
  expectMissing("errors dropped",
                s4->copyWithCache(s4->rootDependencies(), s4->dependencySet(), s4->conflicts(), {}),
                {"org:d:1"});
  expectMissing("errors dropped, then a step", s4->withErrorCache({})->nextNoMissingUnsafe(),
                {"org:d:1"});
  expectMissing("descriptors dropped", s4->withProjectCache0({}),
                {"org:a:1", "org:b:1", "org:c:1"});
}

TEST(Caches, MembersTakenFromTheStepStandForItsSetOnly) {
  // A successor knows its members from the step that made it, and so do the states that keep
  // its set; a state given another set, even one the step's members include, finds its own.
  // Here x, a member of the successor, is no member of the smaller set but still a merged
  // dependency there, which is looked up as one.
  auto repo = repository();
  repo->add(ProjectBuilder("org:a:1").dependency(Dep("org:x:1")));
  auto s0 = cached(start({Dep("org:a:1")}), *repo, {"org:a:1"});
  auto s1 = s0->nextIfNoMissing();
  ASSERT_EQ(names(s1->missingFromCache()), std::set<std::string>{"org:x:1"});
  auto s2 = s1->addToErrorCache0({{key("org:x:1"), {"gone"}}})->nextNoMissingUnsafe();
  ASSERT_EQ(s2->dependencies().size(), 2u);
  auto withoutErrors = s2->withErrorCache({});
  auto smaller = DependencySet::empty().add({runtime("org:a:1")});
  const std::vector<std::tuple<std::string, ResolutionPtr, std::set<std::string>>> cases = {
      {"the successor", s2, {}},
      {"its set, without errors", withoutErrors, {"org:x:1"}},
      {"a smaller set", withoutErrors->withDependencySet(smaller), {"org:x:1"}},
      {"a smaller set with the caches",
       withoutErrors->copyWithCache(withoutErrors->rootDependencies(), smaller,
                                    withoutErrors->conflicts(), {}),
       {"org:x:1"}},
      {"the same set again", withoutErrors->withDependencySet(s2->dependencySet()), {"org:x:1"}},
      {"a step from the smaller set",
       withoutErrors->withDependencySet(smaller)->nextIfNoMissing(),
       {"org:x:1"}},
  };
  for (const auto& [how, s, missing] : cases) {
    SCOPED_TRACE(how);
    EXPECT_EQ(names(s->missingFromCache()), missing);
    EXPECT_EQ(names(Resolution::fromFields(s->fields())->missingFromCache()), missing);
    // A step that needs nothing goes on as one from scratch.
    if (missing.empty()) {
      EXPECT_EQ(names(s->nextNoMissingUnsafe()->dependencies()),
                names(Resolution::fromFields(s->fields())->nextNoMissingUnsafe()->dependencies()));
    }
  }
}

// ---- final results ----

TEST(Results, OrderedAndMinimised) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:a:1").dependency(Dep("org:b:1")).dependency(Dep("org:c:1")));
  repo->add(ProjectBuilder("org:b:1").dependency(Dep("org:c:1")));
  repo->add(ProjectBuilder("org:c:1").dependency(Dep("org:a:1")));
  auto run = resolve(start({Dep("org:a:1")}), *repo);
  ASSERT_TRUE(run.done);
  // Each once, breadth-first, the cycle cut.
  EXPECT_EQ(ordered(*run.resolution), (std::vector<std::string>{"org:a:1", "org:b:1", "org:c:1"}));
  auto b = runtime("org:b:1");
  auto of = run.resolution->dependenciesOf0(b, false, true, false);
  ASSERT_TRUE(of.isRight());
  EXPECT_EQ(of.rightValue(), *run.resolution->finalDependencies0(b).rightValue());
  EXPECT_EQ(run.resolution->minDependencies().size(), 3u);
  EXPECT_TRUE(run.resolution->errors0().empty());
}

TEST(Results, CoveredDependenciesInTheOrder) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:x:1"));
  repo->add(ProjectBuilder("org:y:1"));
  auto excludingY = Dep("org:x:1").exclude("org", "y").build();
  auto whole = Dep("org:x:1").build();
  // The one without the exclusion first covers the other; in the opposite order both stay.
  auto wholeFirst = resolve(start({whole, excludingY}), *repo);
  EXPECT_EQ(wholeFirst.resolution->orderedDependencies().size(), 1u);
  auto excludingFirst = resolve(start({excludingY, whole}), *repo);
  EXPECT_EQ(excludingFirst.resolution->orderedDependencies().size(), 2u);
  // Two roots of one module with different constraints follow each other with the merged
  // constraint, at the module's first place; the second is dropped when they become equal.
  repo->add(ProjectBuilder("org:m:1.5"));
  auto equal = resolve(start({Dep("org:m:1.5"), Dep("org:x:1"), Dep("org:m:[1,2)")}), *repo);
  EXPECT_EQ(ordered(*equal.resolution), (std::vector<std::string>{"org:m:[1,2)&1.5", "org:x:1"}));
  auto differ = resolve(
      start({Dep("org:m:1.5").exclude("org", "z"), Dep("org:x:1"), Dep("org:m:[1,2)")}), *repo);
  EXPECT_EQ(ordered(*differ.resolution),
            (std::vector<std::string>{"org:m:[1,2)&1.5", "org:m:[1,2)&1.5", "org:x:1"}));
}

TEST(Results, RetainedVersionsAndFailedFetches) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:a:1").dependency(Dep("org:gone:[1,2)")));
  auto run = resolve(start({Dep("org:a:1")}), *repo);
  ASSERT_TRUE(run.done);
  const Resolution& r = *run.resolution;
  try {
    (void)r.retainedVersions();
    FAIL() << "no failure";
  } catch (const zarn::base::Exception& e) {
    EXPECT_EQ(e.message(), "Cannot find org:gone:[1,2) in projectCache");
  }
  // Asked again, it fails again: nothing was stored.
  EXPECT_THROW(r.retainedVersions(), zarn::base::Exception);
  EXPECT_THROW(r.minDependencies(), zarn::base::Exception);
  // The loose forms never fail: the missing module takes its constraint's generated text, or
  // is left out.
  EXPECT_EQ(r.retainedVersionsLoose().at(mod("org:gone")).repr(), "[1,2)");
  EXPECT_FALSE(r.retainedVersionsFound().count(mod("org:gone")));
  EXPECT_EQ(r.retainedVersionsFound().at(mod("org:a")).repr(), "1");
  EXPECT_EQ(r.minDependencies(true).size(), 2u);
  EXPECT_EQ(r.orderedDependencies0(false, false, true).size(), 2u);
  auto errs = errors(r);
  EXPECT_EQ(errs.at("org:gone:[1,2)"), std::vector<std::string>{"not found: org:gone:[1,2)"});
  // configsOf: a cached project without variants gives its configurations, a missing one the
  // empty set, a module without a reconciled version fails.
  EXPECT_EQ(r.configsOf(runtime("org:gone:1"))->size(), 0u);
  EXPECT_EQ(r.configsOf(runtime("org:a:1"))->size(), 4u);
  try {
    (void)r.configsOf(runtime("org:never:1"));
    FAIL() << "no failure";
  } catch (const zarn::base::Exception& e) {
    EXPECT_EQ(e.message(), "No reconciled version found for org:never");
  }
  // updated: with both version switches only the retained versions count; with none the
  // dependency comes back equal.
  auto d = Dep("org:a:0").build();
  EXPECT_EQ(text(r.updated(d, true, true, false, true)), "org:a:1");
  EXPECT_EQ(*r.updated(d, false, false, false, false), *d);
  EXPECT_EQ(text(r.updated(Dep("org:zz:5"), true, true, false, true)), "org:zz:5");
}

TEST(Results, Artifacts) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:a:1").dependency(Dep("org:b:1").classifier("sources")));
  repo->add(ProjectBuilder("org:b:1"));
  auto run = resolve(start({Dep("org:a:1")}), *repo);
  ASSERT_TRUE(run.done);
  auto urls = [](const std::vector<Resolution::DependencyArtifact>& as) {
    std::vector<std::string> out;
    for (const auto& a : as) out.push_back(std::get<2>(a).url);
    return out;
  };
  EXPECT_EQ(urls(run.resolution->dependencyArtifacts0(std::nullopt, std::nullopt, true)),
            (std::vector<std::string>{"mem://org/a/1/a-1.jar", "mem://org/b/1/b-1-sources.jar"}));
  EXPECT_EQ(
      urls(run.resolution->dependencyArtifacts0(std::vector<Classifier>{Classifier("javadoc")},
                                                std::nullopt, true)),
      (std::vector<std::string>{"mem://org/a/1/a-1-javadoc.jar", "mem://org/b/1/b-1-javadoc.jar",
                                "mem://org/b/1/b-1-sources.jar"}));
  auto unordered = urls(run.resolution->dependencyArtifacts0(std::nullopt, std::nullopt, false));
  EXPECT_EQ(unordered.size(), 2u);
  // A publication for the source's own listing, never a variant publication from a source
  // that does not list variants.
  for (const auto& a : run.resolution->dependencyArtifacts0(std::nullopt, std::nullopt, true))
    EXPECT_TRUE(std::holds_alternative<PublicationPtr>(std::get<1>(a)));
}

// ---- derived children of a state ----

TEST(Children, FilterMapperAndMemo) {
  auto repo = repository();
  repo->add(
      ProjectBuilder("org:a:1").dependency(Dep("org:b:1")).dependency(Dep("org:o:1").optional()));
  auto a = runtime("org:a:1");
  auto r = cached(start({Dep("org:a:1")}), *repo, {"org:a:1"});
  EXPECT_EQ(names(*r->finalDependencies0(a).rightValue()), (std::vector<std::string>{"org:b:1"}));
  // Not transitive: no children, whatever is cached or memoised.
  EXPECT_TRUE(r->finalDependencies0(Dep("org:a:1").config("default(runtime)").intransitive())
                  .rightValue()
                  ->empty());
  // No project: no children and no error.
  auto none = r->finalDependencies0(runtime("org:zz:1"));
  EXPECT_TRUE(none.isRight() && none.rightValue()->empty());
  // A filter that accepts everything keeps the optional child; the mapper sees only the
  // children that passed.
  auto all = std::make_shared<const std::function<bool(const DependencyPtr&)>>(
      [](const DependencyPtr&) { return true; });
  auto seen = std::make_shared<std::vector<std::string>>();
  auto mapper = std::make_shared<const std::function<DependencyPtr(const DependencyPtr&)>>(
      [seen](const DependencyPtr& d) {
        seen->push_back(text(d));
        return d;
      });
  auto filtered = r->withFilter(all)->withMapDependencies(mapper);
  EXPECT_EQ(filtered->finalDependencies0(a).rightValue()->size(), 2u);
  auto defaultFilter = r->withMapDependencies(mapper);
  seen->clear();
  (void)defaultFilter->finalDependencies0(a);
  EXPECT_EQ(*seen, (std::vector<std::string>{"org:b:1"}));
}

TEST(Children, FilteredChildrenKeepTheirOrder) {
  // Dropped children first, between and last: the survivors keep their order, whether the
  // list is taken whole, filtered or mapped.
  auto repo = repository();
  repo->add(ProjectBuilder("org:a:1")
                .dependency(Dep("org:o1:1").optional())
                .dependency(Dep("org:b:1"))
                .dependency(Dep("org:o2:1").optional())
                .dependency(Dep("org:c:1"))
                .dependency(Dep("org:o3:1").optional()));
  repo->add(ProjectBuilder("org:p:1").dependency(Dep("org:b:1")).dependency(Dep("org:c:1")));
  auto r = cached(start({Dep("org:a:1")}), *repo, {"org:a:1", "org:p:1"});
  auto a = runtime("org:a:1");
  const std::vector<std::string> survivors{"org:b:1", "org:c:1"};
  EXPECT_EQ(names(*r->finalDependencies0(a).rightValue()), survivors);
  EXPECT_EQ(names(*r->finalDependencies0(runtime("org:p:1")).rightValue()), survivors);
  auto notB = std::make_shared<const std::function<bool(const DependencyPtr&)>>(
      [](const DependencyPtr& d) { return d->module()->name().value() != "b"; });
  EXPECT_EQ(names(*r->withFilter(notB)->finalDependencies0(a).rightValue()),
            (std::vector<std::string>{"org:o1:1", "org:o2:1", "org:c:1", "org:o3:1"}));
  auto seen = std::make_shared<std::vector<std::string>>();
  auto mapper = std::make_shared<const std::function<DependencyPtr(const DependencyPtr&)>>(
      [seen](const DependencyPtr& d) {
        seen->push_back(text(d));
        return d->withOptional(true);
      });
  auto mapped = r->withMapDependencies(mapper)->finalDependencies0(runtime("org:p:1"));
  EXPECT_EQ(names(*mapped.rightValue()), survivors);
  EXPECT_EQ(seen->size(), 2u);
  for (const auto& child : *mapped.rightValue()) EXPECT_TRUE(child->optional());
}

// A state finds the list it derived for each member by the member's address, those without
// children as well: the very list derivation gives, never another member's; nothing for a
// dependency that is no member.
TEST(Children, EachMemberFindsTheListItDerived) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:a:1").dependency(Dep("org:b:1")).dependency(Dep("org:c:1")));
  repo->add(ProjectBuilder("org:b:1").dependency(Dep("org:d:1")).dependency(Dep("org:gone:1")));
  repo->add(ProjectBuilder("org:c:1"));
  repo->add(ProjectBuilder("org:d:1").dependency(Dep("org:c:1")));
  ResolutionPtr r = walk(start({Dep("org:a:1").build()}), *repo, [](const Resolution&) {});
  ASSERT_TRUE(r->isDone());
  const struct {
    const char* member;
    std::vector<std::string> children;
  } cases[] = {{"org:a:1", {"org:b:1", "org:c:1"}},
               {"org:b:1", {"org:d:1", "org:gone:1"}},
               {"org:c:1", {}},
               {"org:d:1", {"org:c:1"}},
               {"org:gone:1", {}}};
  std::map<std::string, DependencyPtr> members;
  r->dependencySet().set().forEach([&](const DependencyPtr& d) { members[text(d)] = d; });
  ASSERT_EQ(members.size(), std::size(cases));
  const auto& derived = r->transitiveDependenciesAndErrors();
  for (const auto& c : cases) {
    const DependencyPtr& m = members.at(c.member);
    Children found = derived.childrenOf(m.get());
    ASSERT_TRUE(found) << c.member;
    EXPECT_EQ(names(*found), c.children) << c.member;
    EXPECT_EQ(found.get(), r->finalDependencies0(m).rightValue().get()) << c.member;
  }
  EXPECT_FALSE(derived.childrenOf(runtime("org:a:2").get()));
}

// The states of one fetch round hold one set, but each finds by member the children it
// derived itself: those of a descriptor fetched since, a failure that is now none. So do
// states given other conflicts, or another set, made from them.
TEST(Children, EveryStateFindsItsOwnChildrenByMember) {
  auto childrenByMember = [](const Resolution& s) {
    std::map<std::string, std::string> out;
    const auto& derived = s.transitiveDependenciesAndErrors();
    s.dependencySet().set().forEach([&](const DependencyPtr& d) {
      Children c = derived.childrenOf(d.get());
      std::string line = c ? "" : "none";
      if (c)
        for (const auto& child : *c) line += text(child) + " ";
      out[text(d)] = line;
    });
    return out;
  };
  auto expectOwnChildren = [&](const char* how, const Resolution& s) {
    SCOPED_TRACE(how);
    EXPECT_EQ(childrenByMember(s), childrenByMember(*Resolution::fromFields(s.fields())));
  };
  auto repo = changingVersions();
  int states = 0, withConflicts = 0;
  walk(start({Dep("org:m0:2.0").build(), Dep("org:m5:1.1").build()}), *repo,
       [&](const Resolution& s) {
         ++states;
         expectOwnChildren("as walked", s);
         if (s.conflictSet().empty()) return;
         ++withConflicts;
         expectOwnChildren("without conflicts", *s.withConflicts({}));
         expectOwnChildren("with the set of its successor",
                           *s.withDependencySet(s.nextNoMissingUnsafe()->dependencySet()));
       });
  EXPECT_GT(states, 6);
  EXPECT_GT(withConflicts, 0);
}

TEST(Children, FailuresAreValuesAndNotMemoised) {
  auto repo = repository();
  // A descriptor whose substituted coordinates are refused.
  repo->add(ProjectBuilder("org:a:1").property("g", "bad/org").dependency(Dep("${g}:b:1")));
  auto r = cached(start({Dep("org:a:1")}), *repo, {"org:a:1"});
  auto a = runtime("org:a:1");
  auto result = r->finalDependencies0(a);
  ASSERT_TRUE(result.isLeft());
  EXPECT_EQ(result.leftValue()->message(), "organization bad/org contains invalid '/'");
  EXPECT_EQ(r->memoSize(), 0u);
  auto run = resolve(start({Dep("org:a:1")}), *repo);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(errors(*run.resolution).at("org:a:1"),
            std::vector<std::string>{"organization bad/org contains invalid '/'"});
}

// ---- preparing a fetched project ----

TEST(Prepared, FoldsParentsProfilesAndManagement) {
  auto repo = repository();
  repo->add(ProjectBuilder("org:grand:1").property("shared", "grand").property("v", "1"));
  repo->add(ProjectBuilder("org:parent:1")
                .parent("org:grand:1")
                .property("shared", "parent")
                .managed(Dep("org:m:${v}"))
                .dependency(Dep("org:fromparent:1")));
  repo->add(ProjectBuilder("org:bom:1").managed(Dep("org:b:5")));
  repo->add(ProjectBuilder("org:lib:${v}")
                .packaging("${pack}")
                .property("pack", "bundle")
                .parent("org:parent:1")
                .importBom("org:bom:1")
                .dependency("import", Dep("org:absent:1"))
                .managed(Dep("org:m:7"))
                .dependency(Dep("org:own:1"))
                .profile(ProfileBuilder("p")
                             .activeByDefault()
                             .managed("", Dep("org:m:8"))
                             .dependency("compile", Dep("org:own:2"))));
  auto r = cached(start({}), *repo, {"org:grand:1", "org:parent:1", "org:bom:1"});
  auto prepared = r->withDependencyManagement(*repo->find(key("org:lib:${v}")).rightValue().second);
  EXPECT_EQ(prepared.version0().repr(), "1");
  EXPECT_EQ(prepared.packagingOpt()->value(), "bundle");
  EXPECT_TRUE(prepared.dependencyManagement0().empty());
  // The import entries are gone from the dependencies; the profile's own:2 replaced own:1;
  // the parent's dependencies follow.
  std::vector<std::string> deps;
  for (const auto& [v, d] : prepared.dependencies0()) deps.push_back(text(d));
  EXPECT_EQ(deps, (std::vector<std::string>{"org:own:2", "org:fromparent:1"}));
  auto managedVersion = [&](const char* coords) {
    const auto* v = prepared.overrides().get(Dep(coords).build()->depManagementKey());
    return v ? v->versionConstraint->asString() : std::string("-");
  };
  EXPECT_EQ(managedVersion("org:m:0"),
            "7");  // the project's own over its profile's and its parent's
  EXPECT_EQ(managedVersion("org:b:0"), "5");  // from the imported bill
  // A property both ancestors define: in the maps of the preparation the grandparent's value
  // is the one (the rule as it stands), though the parent's definition comes later in the
  // prepared list. The derivation of children reads that list, so there the parent's wins.
  ProjectPtr lib =
      ProjectBuilder("org:lib:${shared}").parent("org:parent:1").dependency(Dep("org:x:${shared}"));
  auto r2 = cached(start({}), *repo, {"org:grand:1", "org:parent:1"});
  auto preparedLib = r2->withDependencyManagement(*lib);
  EXPECT_EQ(preparedLib.version0().repr(), "grand");
  auto props = preparedLib.properties();
  auto parentAt = std::find(props.begin(), props.end(),
                            std::make_pair(std::string("shared"), std::string("parent")));
  auto grandAt = std::find(props.begin(), props.end(),
                           std::make_pair(std::string("shared"), std::string("grand")));
  EXPECT_LT(grandAt - props.begin(), parentAt - props.begin());
  auto r3 = r2->addToProjectCache0({{key("org:lib:1"), ProjectCacheEntry(repo, lib)}});
  auto kids = r3->finalDependencies0(runtime("org:lib:1"));
  ASSERT_TRUE(kids.isRight());
  EXPECT_EQ(names(*kids.rightValue()),
            (std::vector<std::string>{"org:x:parent", "org:fromparent:1"}));
}

TEST(Prepared, PlainProjectsAndFailedParents) {
  auto r = start({})->addToErrorCache0({{key("org:parent:1"), {"gone"}}});
  ProjectPtr p = ProjectBuilder("org:p:1").parent("org:parent:1").dependency(Dep("org:a:1"));
  auto prepared = r->withDependencyManagement(*p);
  EXPECT_TRUE(prepared.overrides().isEmpty());
  EXPECT_EQ(prepared.dependencies0().size(), 1u);
  EXPECT_TRUE(prepared.properties().empty());
  // An import with endorsed strict versions makes every entry of that bill global.
  auto repo = repository();
  repo->add(ProjectBuilder("org:bom:1").managed(Dep("org:k:1")));
  ProjectPtr importer = ProjectBuilder("org:i:1").managed(
      "import", Dep("org:bom:1").type("pom").endorseStrictVersions());
  auto withBom = cached(start({}), *repo, {"org:bom:1"});
  auto endorsed = withBom->withDependencyManagement(*importer);
  EXPECT_TRUE(endorsed.overrides().get(Dep("org:k:0").build()->depManagementKey())->global);
}

namespace {

// A source that lists the files of variants, as a Maven repository does for variant-based
// modules: one file per dependency with an attribute selector, none for a configuration.
// It records the attribute override it was handed.
class VariantSource : public ArtifactSource, public ArtifactSource::ModuleBased {
 public:
  std::vector<std::pair<PublicationPtr, quarry::util::Artifact>> artifacts(
      const Dependency&, const Project& project,
      const std::optional<std::vector<Classifier>>&) const override {
    return {{Publication::apply("main", Type::jar(), Extension::jar(), Classifier()),
             quarry::util::Artifact::apply("mem://" + project.module()->name().value() + ".jar")}};
  }
  std::vector<std::pair<VariantPublication, quarry::util::Artifact>> moduleArtifacts(
      const Dependency& dependency, const Project& project,
      const std::optional<VariantSelector::AttributesBased>& override) const override {
    overrides.push_back(override ? override->repr() : "none");
    if (dependency.variantSelector().isConfigurationBased()) return {};
    return {{VariantPublication{"variant", "mem://v"},
             quarry::util::Artifact::apply("mem://" + project.module()->name().value() +
                                           "-variant.jar")}};
  }
  mutable std::vector<std::string> overrides;
};

}  // namespace

TEST(Results, VariantArtifactsFromSourcesThatListThem) {
  auto source = std::make_shared<VariantSource>();
  VariantSelector::AttributesBased runtime;
  runtime.matchers.emplace("org.gradle.usage", VariantSelector::VariantMatcher::Runtime());
  auto r = start({Dep("org:lib:1"), Dep("org:var:1").attributes(runtime)})
               ->addToProjectCache0(
                   {{key("org:lib:1"), {source, ProjectBuilder("org:lib:1")}},
                    {key("org:var:1"),
                     {source, ProjectBuilder("org:var:1")
                                  .configurations({})
                                  .variant("runtime", {{"org.gradle.usage", "java-runtime"}})}}});
  auto done = r->nextIfNoMissing();
  ASSERT_TRUE(done->isDone());
  VariantSelector::AttributesBased jvm;
  jvm.matchers.emplace("org.gradle.jvm.version", VariantSelector::VariantMatcher::Equals("17"));
  for (bool ordered : {true, false}) {
    SCOPED_TRACE(ordered);
    source->overrides.clear();
    auto artifacts = done->dependencyArtifacts0(std::nullopt, jvm, ordered);
    // The configuration-based dependency gets only the source's own listing; the
    // attribute-based one also the files of its variant, tagged as a variant publication.
    std::vector<std::string> listed;
    for (const auto& [dep, pub, artifact] : artifacts)
      listed.push_back(dep->module()->repr() + " " +
                       (std::holds_alternative<PublicationPtr>(pub) ? "file " : "variant ") +
                       artifact.url);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed,
              (std::vector<std::string>{"org:lib file mem://lib.jar", "org:var file mem://var.jar",
                                        "org:var variant mem://var-variant.jar"}));
    // The override reaches the listing unchanged, once per dependency.
    EXPECT_EQ(source->overrides, std::vector<std::string>(2, jvm.repr()));
  }
}

// Conflicts that arrive all at once, many more than the state had, from groups whose members
// alternate between two dependencies (each parent brings its own range of every module): the
// successor holds each conflicting dependency once, and the fixed point is the state itself.
TEST(Step, ManyConflictsArrivingAtOnceAllStay) {
  struct Case {
    int modules;
    int parents;
  };
  const Case cases[] = {{1, 2}, {12, 3}, {40, 4}, {300, 3}};
  const char* ranges[] = {":[1,2)", ":[5,6)"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.modules) + " modules, " + std::to_string(c.parents) + " parents");
    auto repo = repository();
    ProjectBuilder root("org:root:1");
    for (int p = 0; p < c.parents; ++p) {
      const std::string parent = "org:p" + std::to_string(p) + ":1";
      ProjectBuilder project(parent);
      for (int m = 0; m < c.modules; ++m)
        project.dependency(Dep("org:c" + std::to_string(m) + ranges[p % 2]));
      repo->add(project);
      root.dependency(Dep(parent));
    }
    repo->add(root);
    int steps = 0;
    ResolutionPtr r = walk(start({Dep("org:root:1")}), *repo, [&](const Resolution& s) {
      if (!s.missingFromCache().empty()) return;
      ResolutionPtr succ = s.nextNoMissingUnsafe();
      EXPECT_EQ(names(succ->dependencies()), successorFromScratch(s));
      ++steps;
    });
    ASSERT_TRUE(r->isDone());
    EXPECT_GT(steps, 1);
    EXPECT_EQ(r->conflicts().size(), 2u * static_cast<std::size_t>(c.modules));
    EXPECT_EQ(r->conflictSet().members().size(), r->conflicts().size());
    for (const auto& d : r->conflicts()) EXPECT_TRUE(r->dependencies().contains(d));
    EXPECT_EQ(*r->nextNoMissingUnsafe(), *r);
  }
}
