#include <gtest/gtest.h>

#include <algorithm>

#include <latch>
#include <map>
#include <sstream>
#include <thread>

#include "resolver/core/Validation.h"
#include "resolver/engine/DependencyManagementRules.h"
#include "resolver/engine/Derivation.h"
#include "resolver/engine/LanguageOverrides.h"
#include "resolver/engine/Merge.h"
#include "resolver/engine/Profiles.h"
#include "resolver/engine/Properties.h"
#include "resolver/engine/Relocations.h"
#include "resolver/engine/fixture/Fixture.h"

using namespace quarry::core;
using namespace quarry::core::fixture;
using quarry::version::ConstraintReconciliation;
using quarry::version::VersionConstraint;

namespace {

std::vector<std::string> texts(const std::vector<DependencyPtr>& deps) {
  std::vector<std::string> out;
  for (const auto& d : deps) out.push_back(text(d));
  return out;
}

ModuleConstraints forced(std::initializer_list<std::pair<const char*, const char*>> entries) {
  ModuleConstraints m;
  for (const auto& [module, version] : entries) m.emplace(mod(module), vc(version));
  return m;
}

Overrides globalTable(const char* coordinates, const char* version) {
  auto d = Dep(coordinates).build();
  DependencyManagement::Values v{Configuration(), vc(version), MinimizedExclusions::none(), false,
                                 true};
  return Overrides::apply({{d->depManagementKey(), v}});
}

}  // namespace

// ---- version merging ----

TEST(Merge, StrategyConsultedOnlyWhenNeeded) {
  CountingReconciliation counting;
  // A single dependency without an override constraint is merged as it is, the strategy left
  // alone, whatever its constraint.
  auto r = rules::merge0({Dep("org:a:[1,2)")}, {}, counting.chooser(), false);
  EXPECT_EQ(counting.calls(), 0u);
  EXPECT_EQ(r.retained.at(mod("org:a"))->asString(), "[1,2)");
  // Two equal constraints go through the strategy; both copies carry the result.
  r = rules::merge0({Dep("org:a:1.0"), Dep("org:a:1.0").exclude("x", "*")}, {}, counting.chooser(),
                    false);
  EXPECT_EQ(counting.calls(), 1u);
  EXPECT_EQ(r.merged.size(), 2u);
  // A global override carried by another dependency takes part even for a single dependency.
  auto withGlobal = Dep("org:b:1.0").overrides(globalTable("org:a:0", "[2,3)")).build();
  r = rules::merge0({Dep("org:a:2.5"), withGlobal}, {}, counting.chooser(), true);
  EXPECT_EQ(counting.callsByModule().at("org:a"), 2u);
  EXPECT_EQ(r.retained.at(mod("org:a"))->asString(), "[2,3)&2.5");
  // A module with attributes never receives an override constraint.
  auto attributed =
      Dependency::apply(Module::apply(Organization("org"), ModuleName("a"), {{"k", "v"}}), vc("9"));
  r = rules::merge0({attributed, withGlobal}, {}, counting.chooser(), true);
  EXPECT_EQ(r.retained.at(attributed->module())->asString(), "9");
}

// A version relocated to another version of its module stands for the version its
// relocations end at, before the wanted versions are reconciled: it never wins over its target.
// Relocations that come back to a version they met leave their versions as they are.
TEST(Merge, RelocatedVersionsStandForTheirTargets) {
  auto key = [](const char* module, const char* version) {
    return CacheKey(mod(module), vc(version));
  };
  auto table = rules::SameModuleRelocations::with(nullptr, {{key("org:a", "2.0"), vc("debian")},
                                                            {key("org:a", "3.0"), vc("2.0")},
                                                            {key("org:b", "1.0"), vc("2.0")},
                                                            {key("org:b", "2.0"), vc("1.0")}});
  ASSERT_TRUE(table);
  struct Case {
    std::vector<const char*> input;
    const char* module;
    const char* retained;
    const rules::SameModuleRelocations* relocations;
  } cases[] = {
      {{"org:a:2.0"}, "org:a", "debian", table.get()},
      {{"org:a:3.0"}, "org:a", "debian", table.get()},
      {{"org:a:2.0", "org:a:debian"}, "org:a", "debian", table.get()},
      // The target orders below the other version wanted.
      {{"org:a:2.0", "org:a:1.0"}, "org:a", "1.0", table.get()},
      {{"org:a:2.0", "org:a:4.0"}, "org:a", "4.0", table.get()},
      {{"org:b:1.0"}, "org:b", "1.0", table.get()},
      {{"org:b:1.0", "org:b:2.0"}, "org:b", "2.0", table.get()},
      {{"org:c:2.0"}, "org:c", "2.0", table.get()},
      {{"org:a:2.0", "org:a:debian"}, "org:a", "2.0", nullptr},
  };
  for (const auto& c : cases) {
    std::vector<DependencyPtr> input;
    for (const char* d : c.input) input.push_back(Dep(d).build());
    SCOPED_TRACE(::testing::PrintToString(texts(input)));
    auto r = rules::merge0(input, {}, nullptr, true, c.relocations);
    EXPECT_TRUE(r.conflicting.empty());
    EXPECT_EQ(r.retained.at(mod(c.module))->asString(), c.retained);
    EXPECT_EQ(texts(r.merged),
              std::vector<std::string>(input.size(), std::string(c.module) + ":" + c.retained));
  }
  // A table that gains nothing is the one it was.
  EXPECT_EQ(rules::SameModuleRelocations::with(table, {{key("org:a", "2.0"), vc("1.0")}}), table);
  EXPECT_EQ(rules::SameModuleRelocations::with(nullptr, {}), nullptr);
}

TEST(Merge, ForcedVersionsConflictsAndOrder) {
  // Exact module over "*" organisation over "*" name.
  struct Case {
    ModuleConstraints forced;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{{forced({{"*:a", "2"}}), "2"},
                                         {forced({{"org:a", "1"}, {"*:a", "2"}}), "1"},
                                         {forced({{"*:a", "2"}, {"org:*", "3"}}), "2"},
                                         {forced({{"org:*", "3"}}), "3"},
                                         {forced({{"other:*", "3"}}), nullptr}}) {
    auto r = rules::merge0({Dep("org:a:[1,2)"), Dep("org:a:[5,6)")}, c.forced, nullptr, false);
    if (!c.expected) {
      // Without a forced version these cannot be reconciled: the module conflicts.
      EXPECT_TRUE(r.retained.empty());
      EXPECT_EQ(texts(r.conflicting), (std::vector<std::string>{"org:a:[1,2)", "org:a:[5,6)"}));
      continue;
    }
    EXPECT_TRUE(r.conflicting.empty());
    EXPECT_EQ(r.retained.at(mod("org:a"))->asString(), c.expected);
    EXPECT_EQ(texts(r.merged), (std::vector<std::string>(2, std::string("org:a:") + c.expected)));
  }
  // With the order flag the modules come by first appearance, each in input order.
  auto r = rules::merge0({Dep("org:a:1.0"), Dep("org:b:1.0"), Dep("org:a:1.2")}, {}, nullptr, true);
  EXPECT_EQ(texts(r.merged), (std::vector<std::string>{"org:a:1.2", "org:a:1.2", "org:b:1.0"}));
  r = rules::merge0({}, {}, nullptr, false);
  EXPECT_TRUE(r.merged.empty() && r.conflicting.empty() && r.retained.empty());
}

TEST(Merge, ManyModulesGroupByFirstAppearance) {
  // Far more modules than a merge expects for its input, met in a scrambled order, some with
  // several wanted versions: the groups come by first appearance, each in input order, as a
  // plain first-appearance grouping gives them.
  std::vector<DependencyPtr> input;
  for (int i = 0; i < 600; ++i) {
    int m = (i * 37) % 211;
    std::string coordinates = "org:m" + std::to_string(m) + ":";
    if (i % 7 == 4)
      coordinates += "[5.0,6.0)";  // cannot meet the others: the module conflicts
    else
      coordinates += (i % 3 == 0) ? "[1.0,2.0)" : "1." + std::to_string(i % 2);
    input.push_back(Dep(coordinates).build());
  }
  for (int m = 211; m < 1500; ++m)
    input.push_back(Dep("org:m" + std::to_string(m) + ":3.0").build());
  auto r = rules::merge0(input, {}, nullptr, true);

  std::vector<ModulePtr> order;
  std::map<std::string, std::vector<quarry::version::VersionConstraintPtr>> wanted;
  for (const auto& d : input) {
    auto& list = wanted[d->module()->repr()];
    if (list.empty()) order.push_back(d->module());
    list.push_back(d->versionConstraint());
  }
  std::vector<std::string> expected, expectedConflicting;
  for (const auto& m : order) {
    const auto& list = wanted[m->repr()];
    auto merged = ConstraintReconciliation::Default.reconcile(list);
    for (std::size_t i = 0; i < list.size(); ++i) {
      std::string version = merged ? (*merged)->asString() : list[i]->asString();
      (merged ? expected : expectedConflicting).push_back(m->repr() + ":" + version);
    }
    ASSERT_EQ(r.retained.count(m), merged ? 1u : 0u) << m->repr();
    if (merged) {
      EXPECT_EQ(r.retained.at(m)->asString(), (*merged)->asString());
    }
  }
  EXPECT_EQ(texts(r.merged), expected);
  EXPECT_EQ(texts(r.conflicting), expectedConflicting);
  EXPECT_FALSE(expectedConflicting.empty());
}

TEST(Merge, ReconciledVersionsReadFromManyThreads) {
  // The map of reconciled versions is made on first need. Threads that ask for it at once all
  // get one map holding every merged module's version; a conflicting module has none. A copy
  // of the result makes a map of its own with the same entries in the same order.
  std::vector<DependencyPtr> input;
  for (int m = 0; m < 300; ++m) {
    const std::string module = "org:m" + std::to_string(m) + ":";
    input.push_back(Dep(module + "[1.0,2.0)").build());
    input.push_back(
        Dep(module + (m % 10 == 3 ? "[5.0,6.0)" : "1." + std::to_string(m % 4))).build());
  }
  const auto r = rules::merge0(input, {}, nullptr, false);
  std::vector<const ModuleConstraints*> seen(8);
  std::vector<std::size_t> hits(8);
  std::vector<std::thread> threads;
  std::latch ready(static_cast<std::ptrdiff_t>(seen.size()));
  for (std::size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] {
      ready.arrive_and_wait();
      for (const auto& [module, constraint] : r.retained)
        hits[t] += r.retained.find(module) != r.retained.end() && constraint != nullptr;
      seen[t] = &r.retained.map();
    });
  for (auto& t : threads) t.join();
  for (std::size_t t = 0; t < seen.size(); ++t) {
    EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(hits[t], 270u);
  }
  for (int m = 0; m < 300; ++m) {
    const auto module = input[2 * m]->module();
    auto merged = ConstraintReconciliation::Default.reconcile(
        {input[2 * m]->versionConstraint(), input[2 * m + 1]->versionConstraint()});
    ASSERT_EQ(r.retained.count(module), merged ? 1u : 0u) << m;
    ASSERT_EQ(merged.has_value(), m % 10 != 3) << m;
    if (merged) {
      EXPECT_EQ(r.retained.at(module)->asString(), (*merged)->asString()) << m;
    }
  }
  const rules::MergeResult copy = r;
  std::vector<std::string> a, b;
  for (const auto& [m, c] : r.retained) a.push_back(m->repr() + ":" + c->asString());
  for (const auto& [m, c] : copy.retained) b.push_back(m->repr() + ":" + c->asString());
  EXPECT_EQ(a, b);
  EXPECT_NE(&copy.retained.map(), &r.retained.map());
}

TEST(Merge, RepeatedConstraintsReconcileAsTheWholeList) {
  // A dependency met again brings the very constraint it brought before. The group's version
  // is the reconciliation of the whole list, repeats included: bounds that compare equal keep
  // the first one's text, and a constraint met twice is reconciled, not kept as it is.
  const std::vector<const char*> pool = {"[1.0,2.0)", "[1.0.0,3.0]", "(1.0,2.0]",
                                         "1.5",       "1.5.0",       "[1.2,)",
                                         "[3.0,4.0)", "1.+",         "[1.0, 2.0)"};
  std::vector<DependencyPtr> deps;
  for (const char* v : pool) deps.push_back(Dep(std::string("org:a:") + v).build());
  const std::vector<std::vector<int>> cases = {
      {0, 0},          {3, 3},          {0, 1, 0},       {1, 0, 1},       {0, 2, 0, 2},
      {3, 4, 3},       {4, 3, 4},       {0, 3, 5, 3, 0}, {1, 1, 1, 0},    {0, 6, 0},
      {6, 6},          {5, 0, 5, 1, 2}, {2, 2, 0},       {3, 0, 4, 0, 3}, {5, 5, 5},
      {0, 1, 2, 3, 4}, {7, 7},          {8, 8},          {7, 0, 7}};
  for (const auto& c : cases) {
    std::vector<DependencyPtr> input;
    std::vector<quarry::version::VersionConstraintPtr> constraints;
    std::string name;
    for (int i : c) {
      input.push_back(deps[static_cast<std::size_t>(i)]);
      constraints.push_back(input.back()->versionConstraint());
      name += std::string(pool[static_cast<std::size_t>(i)]) + " ";
    }
    auto expected = VersionConstraint::merge(constraints);
    auto r = rules::merge0(input, {}, nullptr, true);
    if (!expected) {
      EXPECT_TRUE(r.retained.empty()) << name;
      EXPECT_EQ(r.conflicting.size(), input.size()) << name;
      continue;
    }
    ASSERT_EQ(r.retained.count(mod("org:a")), 1u) << name;
    const auto& got = *r.retained.at(mod("org:a"));
    EXPECT_EQ(got.asString(), (*expected)->asString()) << name;
    EXPECT_EQ(got.interval(), (*expected)->interval()) << name;
    EXPECT_EQ(got.interval().repr(), (*expected)->interval().repr()) << name;
    EXPECT_EQ(got.preferred(), (*expected)->preferred()) << name;
    EXPECT_EQ(got.latest(), (*expected)->latest()) << name;
    EXPECT_EQ(texts(r.merged),
              std::vector<std::string>(input.size(), "org:a:" + (*expected)->asString()))
        << name;
  }
}

// ---- configurations and parents ----

TEST(Configurations, ClosureAndFallbacks) {
  std::map<Configuration, std::vector<Configuration>> m = {
      {Configuration("compile"), {}},
      {Configuration("runtime"), {Configuration("compile")}},
      {Configuration("a"), {Configuration("b")}},
      {Configuration("b"), {Configuration("a"), Configuration("x")}}};
  using S = std::set<Configuration>;
  EXPECT_EQ(rules::parentConfigurations(Configuration("runtime"), m),
            (S{Configuration("runtime"), Configuration("compile")}));
  EXPECT_EQ(rules::parentConfigurations(Configuration("compile"), m),
            (S{Configuration("compile")}));
  EXPECT_EQ(rules::parentConfigurations(Configuration("nope"), m), (S{Configuration("nope")}));
  EXPECT_EQ(rules::parentConfigurations(Configuration("a"), m),
            (S{Configuration("a"), Configuration("b"), Configuration("x")}));
  struct Case {
    const char* text;
    S configurations;
    const char* expected;
  };
  for (const Case& c :
       std::vector<Case>{{"default(runtime)", {Configuration("default")}, "default"},
                         {"default(runtime)", {Configuration("runtime")}, "runtime"},
                         {"default(runtime)", {}, "default(runtime)"},
                         {"compile", {Configuration("runtime")}, "compile"},
                         {"a(b)c", {Configuration("a")}, "a(b)c"},
                         {"a((b))", {Configuration("a")}, "a((b))"},
                         {"(runtime)", {Configuration("")}, ""},
                         {"(runtime)", {Configuration("runtime")}, "runtime"}})
    EXPECT_EQ(rules::actualConfiguration(Configuration(c.text), c.configurations).value(),
              c.expected)
        << c.text;
  auto empty = Dep("org:a:1").build();
  EXPECT_EQ(rules::withDefaultConfig(empty, Configuration::defaultRuntime())->variantSelector(),
            VariantSelector::configuration(Configuration::defaultRuntime()));
  auto compile = Dep("org:a:1").config("compile").build();
  EXPECT_EQ(rules::withDefaultConfig(compile, Configuration::defaultRuntime()), compile);
}

TEST(Configurations, ParentChains) {
  std::map<std::string, ProjectPtr> cache;
  auto lookup = [&cache](const CacheKey& k) -> ProjectPtr {
    auto it = cache.find(k.first->repr() + ":" + k.second->asString());
    return it == cache.end() ? nullptr : it->second;
  };
  ProjectPtr child = ProjectBuilder("org:child:1").parent("org:parent:1");
  cache["org:parent:1"] = ProjectBuilder("org:parent:1").parent("org:grand:1");
  cache["org:root:1"] = ProjectBuilder("org:root:1");
  // The grandparent is not cached, so the chain stops at the parent.
  EXPECT_EQ(rules::parents(*child, lookup).size(), 1u);
  EXPECT_TRUE(rules::parents(*cache["org:root:1"], lookup).empty());
  // Chains that come back to a project already in them end at the repeated key.
  cache["org:self:1"] = ProjectBuilder("org:self:1").parent("org:self:1");
  EXPECT_TRUE(rules::parents(*cache["org:self:1"], lookup).empty());
  cache["org:x:1"] = ProjectBuilder("org:x:1").parent("org:y:1");
  cache["org:y:1"] = ProjectBuilder("org:y:1").parent("org:x:1");
  auto chain = rules::parentChain(*cache["org:x:1"], lookup);
  EXPECT_EQ(chain.projects.size(), 1u);
  ASSERT_TRUE(chain.loop);
  EXPECT_EQ(chain.loop->size(), 3u);
  // Long chains: twelve links, the last leading back to the fourth or to nothing; the loop
  // lists every key walked, in order, then the repeated one.
  auto link = [](int i) { return "org:p" + std::to_string(i) + ":1"; };
  for (int back : {3, 9, -1}) {
    SCOPED_TRACE(back);
    for (int i = 0; i < 12; ++i) {
      ProjectBuilder b(link(i));
      if (i < 11) b.parent(link(i + 1));
      if (i == 11 && back >= 0) b.parent(link(back));
      cache[link(i)] = b;
    }
    auto longChain = rules::parentChain(*cache[link(0)], lookup);
    ASSERT_EQ(longChain.projects.size(), 11u);
    for (int i = 0; i < 11; ++i)
      EXPECT_EQ(longChain.projects[static_cast<std::size_t>(i)], cache[link(i + 1)]);
    ASSERT_EQ(longChain.loop.has_value(), back >= 0);
    if (back < 0) continue;
    std::vector<std::string> walked;
    for (const auto& [m, v] : *longChain.loop) walked.push_back(m->repr() + ":" + v->asString());
    std::vector<std::string> expected;
    for (int i = 0; i < 12; ++i) expected.push_back(link(i));
    expected.push_back(link(back));
    EXPECT_EQ(walked, expected);
  }
}

// ---- property substitution ----

TEST(Properties, SubstituteProps) {
  PropertyMap m = {{"a", "1"}, {"b", "2"}, {"", "empty"}, {"v", " 1.0 "}, {"r", "${b}"}};
  struct Case {
    const char* text;
    bool trim;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{{"abc", false, "abc"},
                                         {"a$b", false, "a$b"},
                                         {"${a}-${b}", false, "1-2"},
                                         {"${a}-${c}", false, "1-${c}"},
                                         {"${c}", false, "${c}"},
                                         {"${a}}", false, "1}"},
                                         {"${a}${b}", false, "12"},
                                         {"${a", false, "${a"},
                                         {"x${", false, "x${"},
                                         {"${}", false, "empty"},
                                         {"$${a}", false, "$1"},
                                         {"${a${b}}", false, "${a${b}}"},
                                         {"${r}", false, "${b}"},
                                         {"${v}", true, "1.0"},
                                         {"${v} ", true, "1.0 "},
                                         {"${v}", false, " 1.0 "}})
    EXPECT_EQ(rules::substituteProps(c.text, m, c.trim), c.expected) << c.text;
  EXPECT_FALSE(rules::hasProps("a$b"));
  EXPECT_FALSE(rules::hasProps("x${"));
  EXPECT_TRUE(rules::hasProps("${}"));
}

TEST(Properties, SubstituteLists) {
  using L = PropertyList;
  EXPECT_EQ(rules::substitute(L{{"a", "${b}"}, {"b", "${a}"}}), (L{{"a", "${b}"}, {"b", "${a}"}}));
  EXPECT_EQ(rules::substitute(L{{"x", "1"}, {"x", "${x}2"}}), (L{{"x", "1"}, {"x", "12"}}));
  EXPECT_EQ(rules::substitute(L{{"c", "${b}z"}, {"b", "${a}y"}, {"a", "x"}}),
            (L{{"c", "xyz"}, {"b", "xy"}, {"a", "x"}}));
  // A long chain resolves one link per pass: every terminating case within the bound.
  L chain;
  for (int i = 0; i < 300; ++i)
    chain.emplace_back("p" + std::to_string(i), "${p" + std::to_string(i + 1) + "}.");
  chain.emplace_back("p300", "end");
  auto resolved = rules::substitute(chain);
  EXPECT_EQ(resolved.front().second, "end" + std::string(300, '.'));
}

TEST(Properties, SubstituteStopsValuesThatDoubleAtEveryLink) {
  // Each property is two copies of the one before: the last would hold 2^40 characters. The
  // substitution ends, and no value passes the length bound.
  PropertyList laughs = {{"a0", "xxxxxxxx"}};
  for (int i = 1; i <= 40; ++i)
    laughs.emplace_back("a" + std::to_string(i),
                        "${a" + std::to_string(i - 1) + "}${a" + std::to_string(i - 1) + "}");
  auto r = rules::substitute(laughs);
  ASSERT_EQ(r.size(), laughs.size());
  for (const auto& [k, v] : r) EXPECT_LE(v.size(), rules::substituteMaxValueLength) << k;
  EXPECT_EQ(r[10].second, std::string(8 << 10, 'x'));  // the values within the bound are resolved
  EXPECT_NE(r.back().second.find("${"), std::string::npos);
}

TEST(Properties, SingleNamesAsTheFinalMapHoldsThem) {
  // Two layers that share a name and set built-in ones, for projects with and without a
  // parent or packaging: every name of the final map, and a few it lacks, read one at a time.
  PropertyList ancestors = {{"a", "1"}, {"shared", "from-parent"}, {"version", "0"}};
  PropertyList own = {{"shared", "own"}, {"shared", "own-last"}, {"parent.groupId", "x"}};
  std::vector<const PropertyList*> layers{&ancestors, &own};
  ASSERT_TRUE(rules::plainLayers(layers));
  const ProjectPtr projects[] = {
      ProjectBuilder("org:lib:1.0"),
      ProjectBuilder("org:lib:1.0").parent("org.p:p:2").packaging("bundle"),
  };
  for (const auto& p : projects) {
    PropertyMap map = rules::finalPropertyMap(layers, *p);
    for (const auto& [k, v] : map) {
      const std::string* found = rules::finalProperty(layers, *p, k);
      ASSERT_NE(found, nullptr) << k;
      EXPECT_EQ(*found, v) << k;
    }
    for (const char* missing : {"b", "", "project.parent.version.x"})
      EXPECT_EQ(rules::finalProperty(layers, *p, missing), nullptr) << missing;
  }
  // A value that refers to a property is resolved with the map, not read as it stands.
  PropertyList referring = {{"b", "${a}"}};
  EXPECT_FALSE(rules::plainLayers({&ancestors, &referring}));
}

TEST(Properties, VersionReferenceAcrossContexts) {
  // One declared record substituted under changing values: each answer carries the value of
  // its own call, is the record the general road makes, and an invalid value is refused even
  // right after a valid one.
  DependencyPtr declared = Dep("org:shared:${v}").exclude("org.x", "*").optional();
  std::pair<Variant, DependencyPtr> entry(Variant::configuration(Configuration("${c}")), declared);
  const std::vector<std::pair<std::string, std::string>> values = {
      {"1.0", "compile"}, {"1.0", "test"},          {"2.0", "compile"}, {" 1.0\t", "compile"},
      {"1.0", "compile"}, {"[1.0,2.0)", "runtime"}, {"2.0", "compile"}};
  std::vector<DependencyPtr> held;  // alive, so that a remembered answer can be found again
  for (const auto& [v, c] : values) {
    SCOPED_TRACE(v + " " + c);
    auto rewritten = rules::withProperties(entry, {{"v", v}, {"c", c}});
    EXPECT_EQ(rewritten.first, Variant::configuration(Configuration(c)));
    const std::string trimmed = v == " 1.0\t" ? "1.0" : v;
    EXPECT_EQ(rewritten.second->versionConstraint()->asString(), trimmed);
    EXPECT_TRUE(rewritten.second->optional());
    EXPECT_FALSE(
        rewritten.second->minimizedExclusions().apply(Organization("org.x"), ModuleName("y")));
    EXPECT_EQ(rewritten.second.get(),
              declared->withVersionConstraint(VersionConstraint::lazy(trimmed)).get());
    const std::string* found = nullptr;
    auto viaFind = rules::withPropertiesFound(entry, [&](std::string_view name) {
      found = name == "v" ? &v : name == "c" ? &c : nullptr;
      return found;
    });
    EXPECT_EQ(viaFind.second.get(), rewritten.second.get());
    held.push_back(rewritten.second);
  }
  try {
    (void)rules::withProperties(entry, {{"v", "1\\0"}, {"c", "compile"}});
    FAIL() << "no failure";
  } catch (const AssertionError& e) {
    EXPECT_EQ(e.message(), "version 1\\0 contains invalid '\\'");
  }
  // A value the table does not know leaves the reference in place.
  EXPECT_EQ(
      rules::withProperties(entry, {{"c", "compile"}}).second->versionConstraint()->asString(),
      "${v}");
}

TEST(Properties, ProjectPropertiesAndRewrites) {
  ProjectPtr p = ProjectBuilder("org:lib:1.0")
                     .property("project.version", "9")
                     .property("ver", "${project.version}")
                     .property("group", "${project.groupId}");
  auto list = rules::projectProperties(*p);
  auto map = rules::toMap(list);
  // The built-in value wins in the map, but the descriptor's own properties are resolved
  // among themselves only, before the built-in ones are added.
  EXPECT_EQ(map.at("project.version"), "1.0");
  EXPECT_EQ(map.at("ver"), "9");
  EXPECT_EQ(map.at("group"), "${project.groupId}");
  EXPECT_EQ(map.at("project.packaging"), "jar");
  EXPECT_FALSE(map.count("parent.version"));
  ProjectPtr withParent = ProjectBuilder("org:lib:1.0").parent("org:p:2").packaging("bundle");
  auto pm = rules::toMap(rules::staticProjectProperties(*withParent));
  EXPECT_EQ(pm.size(), 16u);
  EXPECT_EQ(pm.at("project.parent.version"), "2");
  EXPECT_EQ(pm.at("project.packaging"), "bundle");
  // A pair without "$" comes back as it is; one with an unknown reference is still rebuilt.
  std::pair<Variant, DependencyPtr> plain(Variant::configuration(Configuration("compile")),
                                          Dep("org:a:1.0"));
  EXPECT_EQ(rules::withProperties(plain, {}).second, plain.second);
  std::pair<Variant, DependencyPtr> unknown(
      Variant::configuration(Configuration("${c}")),
      Dep("${g}:a:${v}").classifier("${k}").exclude("${g}", "*"));
  auto rewritten = rules::withProperties(unknown, {{"g", "org"}, {"c", "test"}, {"k", "tests"}});
  EXPECT_EQ(rewritten.first, Variant::configuration(Configuration("test")));
  EXPECT_EQ(text(rewritten.second), "org:a:${v}");
  EXPECT_EQ(rewritten.second->publication()->classifier(), Classifier("tests"));
  EXPECT_FALSE(rewritten.second->minimizedExclusions().apply(Organization("org"), ModuleName("z")));
  // The version is validated first, then the organisation.
  std::pair<Variant, DependencyPtr> bad(Variant::configuration(Configuration("compile")),
                                        Dep("${g}:a:${v}"));
  try {
    (void)rules::withProperties(bad, {{"g", "a/b"}, {"v", "1\\0"}});
    FAIL() << "no failure";
  } catch (const AssertionError& e) {
    EXPECT_EQ(e.message(), "version 1\\0 contains invalid '\\'");
  }
  // Tables: none when no entry changes; entries meeting on one key are completed.
  auto k1 = Dep("org:${x}:1").build()->depManagementKey();
  auto k2 = Dep("org:b:1").build()->depManagementKey();
  DependencyManagement::Table table = {
      {k1, DependencyManagement::Values{Configuration(), vc("1"), MinimizedExclusions::none(),
                                        false, false}},
      {k2, DependencyManagement::Values{Configuration("test"), vc(""), MinimizedExclusions::none(),
                                        false, false}}};
  EXPECT_FALSE(rules::withProperties(table, {{"y", "b"}}));
  auto merged = rules::withProperties(table, {{"x", "b"}});
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->size(), 1u);
  EXPECT_EQ(merged->begin()->second.config, Configuration("test"));
}

// ---- profile activation ----

TEST(Profiles, Activation) {
  ProjectPtr p = ProjectBuilder("org:a:1")
                     .profile(ProfileBuilder("A").activeByDefault())
                     .profile(ProfileBuilder("B").whenProperty("on", "yes"))
                     .profile(ProfileBuilder("C").activeByDefault(false).whenProperty("on", "no"));
  PropertyMap props = {{"on", "yes"}};
  auto ids = [&](const std::optional<std::map<std::string, bool>>& user) {
    std::vector<std::string> out;
    for (const Profile* pr :
         rules::profiles0(*p, props, Activation::Os::empty(), std::nullopt, user))
      out.push_back(pr->id);
    return out;
  };
  EXPECT_EQ(ids(std::nullopt), (std::vector<std::string>{"A", "B"}));
  // User activations switch active-by-default off for every profile.
  EXPECT_EQ(ids(std::map<std::string, bool>{}), (std::vector<std::string>{"B"}));
  EXPECT_EQ(ids(std::map<std::string, bool>{{"B", false}, {"A", true}}),
            (std::vector<std::string>{"A"}));
  EXPECT_EQ(ids(std::map<std::string, bool>{{"C", true}, {"nope", true}}),
            (std::vector<std::string>{"B", "C"}));
  ProjectPtr none = ProjectBuilder("org:b:1");
  EXPECT_TRUE(
      rules::profiles0(*none, props, Activation::Os::empty(), std::nullopt, std::nullopt).empty());
}

// ---- dependency management of a project ----

namespace {

DependencyManagement::Values mv(const char* version, const char* config = "") {
  return DependencyManagement::Values{Configuration(config), vc(version),
                                      MinimizedExclusions::none(), false, false};
}
Overrides table(
    std::initializer_list<std::pair<const char*, DependencyManagement::Values>> entries) {
  Overrides::Map m;
  for (const auto& [coords, v] : entries) m.emplace(Dep(coords).build()->depManagementKey(), v);
  return Overrides::apply(m);
}
VariantDependencies declared(std::initializer_list<std::pair<const char*, DependencyPtr>> entries) {
  VariantDependencies out;
  for (const auto& [c, d] : entries) out.emplace_back(Variant::configuration(Configuration(c)), d);
  return out;
}
const VariantFilter followCompile = [](const Variant& v) {
  return v.asConfiguration() && v.asConfiguration()->value() == "compile";
};

}  // namespace

TEST(DependencyManagementRules, Versions) {
  auto project = table({{"org:k:0", mv("2.0")}});
  auto deps = declared({{"compile", Dep("org:k:1.0")}, {"compile", Dep("org:k")}});
  struct Case {
    std::optional<Overrides> inherited;
    bool force;
    const char* declaredVersion;
    const char* unversioned;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, false, "2.0", "2.0"},
                                         {Overrides::empty(), false, "1.0", "2.0"},
                                         {Overrides::empty(), true, "2.0", "2.0"},
                                         {table({{"org:k:0", mv("3.0")}}), false, "3.0", "3.0"}}) {
    auto out = rules::depsWithDependencyManagement0(deps, {}, c.inherited, project, c.force,
                                                    followCompile);
    EXPECT_EQ(text(out[0].second), std::string("org:k:") + c.declaredVersion);
    EXPECT_EQ(text(out[1].second), std::string("org:k:") + c.unversioned);
  }
  // A managed entry without a version changes no version; exclusions that exclude nothing leave
  // the record untouched.
  auto noVersion = table({{"org:k:0", mv("", "test")}});
  auto out =
      rules::depsWithDependencyManagement0(deps, {}, std::nullopt, noVersion, false, followCompile);
  EXPECT_EQ(out[0].second, deps[0].second);
  EXPECT_TRUE(rules::depsWithDependencyManagement0({}, {}, Overrides::empty(), project, false,
                                                   followCompile)
                  .empty());
}

TEST(DependencyManagementRules, ConfigurationAndOptionalComeFromTheProjectOnly) {
  DependencyManagement::Values optionalTest = mv("", "test");
  optionalTest.optional = true;
  auto deps =
      VariantDependencies{{Variant::configuration(Configuration("")), Dep("org:k:1")},
                          {Variant::configuration(Configuration("runtime")), Dep("org:k:1")}};
  auto fromProject = rules::depsWithDependencyManagement0(
      deps, {}, Overrides::empty(), table({{"org:k:0", optionalTest}}), false, followCompile);
  EXPECT_EQ(fromProject[0].first, Variant::configuration(Configuration("test")));
  EXPECT_EQ(fromProject[1].first, Variant::configuration(Configuration("runtime")));
  EXPECT_TRUE(fromProject[0].second->optional());
  auto fromInherited = rules::depsWithDependencyManagement0(
      deps, {}, table({{"org:k:0", optionalTest}}), Overrides::empty(), false, followCompile);
  EXPECT_EQ(fromInherited[0].first, Variant::configuration(Configuration("")));
  EXPECT_FALSE(fromInherited[0].second->optional());
}

TEST(DependencyManagementRules, HandDown) {
  // The inherited table lacks K; the project declares K at 1.0 and manages it at 2.0.
  auto inherited = table({{"org:l:0", mv("5.0")}});
  auto project = table({{"org:k:0", mv("2.0")}, {"org:t:0", mv("7", "test")}});
  auto deps = declared({{"compile", Dep("org:k:1.0")}, {"compile", Dep("org:other:1")}});
  auto handedTo = [](const VariantDependencies& out) { return out[1].second->overridesMap(); };
  auto off =
      rules::depsWithDependencyManagement0(deps, {}, inherited, project, false, followCompile);
  EXPECT_EQ(text(off[0].second), "org:k:1.0");
  auto handed = handedTo(off);
  // The blanked entry for K reaches the children, next to the inherited one; the "test" entry,
  // which the followed configurations reject, does not.
  const auto* k = handed.get(Dep("org:k:0").build()->depManagementKey());
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->versionConstraint->asString(), "");
  EXPECT_NE(handed.get(Dep("org:l:0").build()->depManagementKey()), nullptr);
  EXPECT_EQ(handed.get(Dep("org:t:0").build()->depManagementKey()), nullptr);
  auto on = rules::depsWithDependencyManagement0(deps, {}, inherited, project, true, followCompile);
  EXPECT_EQ(text(on[0].second), "org:k:2.0");
  EXPECT_EQ(
      handedTo(on).get(Dep("org:k:0").build()->depManagementKey())->versionConstraint->asString(),
      "2.0");
  // An empty inherited table and nothing to hand down change no dependency's table.
  auto none = rules::depsWithDependencyManagement0(
      deps, {}, Overrides::empty(), table({{"org:t:0", mv("7", "test")}}), false, followCompile);
  EXPECT_TRUE(none[1].second->overridesMap().isEmpty());
  EXPECT_EQ(none[1].second, deps[1].second);
}

TEST(DependencyManagementRules, EachDependencyIsManagedAsIfAlone) {
  // A list with keys declared twice, without a version, in configurations the filter
  // rejects, managed by the inherited table, by the project's or by neither: each entry comes
  // out as it does in a list of its own (the table handed down, which depends on the whole
  // list, left aside).
  auto project = table({{"org:b:0", mv("2.0")},
                        {"org:c:0", mv("2.0")},
                        {"org:d:0", mv("2.0")},
                        {"org:a:0", mv("9.0")}});
  auto deps = declared({{"compile", Dep("org:e:1")},
                        {"compile", Dep("org:a:1.0")},
                        {"test", Dep("org:b:1.0")},
                        {"compile", Dep("org:c")},
                        {"compile", Dep("org:c:1.0")},
                        {"compile", Dep("org:d:1.0")},
                        {"compile", Dep("org:d:1.5")},
                        {"test", Dep("org:d")},
                        {"compile", Dep("org:l:1")},
                        {"compile", Dep("org:q:${v}")},
                        {"runtime", Dep("org:a:2.0")}});
  // The same list past the length a call keeps on its stack, its first entries repeated, and
  // a version that refers to a property last.
  auto longer = deps;
  for (int i = 0; i < 12; ++i)
    longer.push_back(i % 3 == 0 ? deps[static_cast<std::size_t>(i)]
                                : std::make_pair(Variant::configuration(Configuration("compile")),
                                                 Dep("org:p" + std::to_string(i) + ":1").build()));
  longer.push_back(
      std::make_pair(Variant::configuration(Configuration("compile")), Dep("org:s:${v}").build()));
  const PropertyMap properties{{"v", "4.0"}};
  struct Case {
    const char* name;
    std::optional<Overrides> inherited;
    bool force;
  };
  for (const auto& list : {deps, longer})
    for (const Case& c : std::vector<Case>{
             {"no inherited table", std::nullopt, false},
             {"an empty one", Overrides::empty(), false},
             {"a plain one", table({{"org:a:0", mv("3.0")}, {"org:l:0", mv("5.0")}}), false},
             {"a plain one, forced", table({{"org:a:0", mv("3.0")}, {"org:d:0", mv("")}}), true},
             {"one with a property", table({{"org:a:0", mv("${v}")}, {"org:c:0", mv("1.1")}}),
              false}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(list.size()) + " entries");
      auto whole = rules::depsWithDependencyManagement0(list, properties, c.inherited, project,
                                                        c.force, followCompile);
      ASSERT_EQ(whole.size(), list.size());
      EXPECT_EQ(whole[9].second->versionConstraint()->asString(), "4.0");
      if (list.size() > deps.size()) {
        EXPECT_EQ(whole.back().second->versionConstraint()->asString(), "4.0");
      }
      for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        auto alone = rules::depsWithDependencyManagement0({list[i]}, properties, c.inherited,
                                                          project, c.force, followCompile);
        ASSERT_EQ(alone.size(), 1u);
        EXPECT_EQ(whole[i].first, alone[0].first);
        EXPECT_EQ(whole[i].second->clearOverrides(), alone[0].second->clearOverrides());
      }
    }
}

TEST(DependencyManagementRules, ItemsBorrowTheirEntriesAndOutliveAMove) {
  // A managed list's items read their declared records in the caller's list, or among the
  // rewritten ones the list holds: moved into another list (and the first one reused), every
  // item still reads what it did, and a record management leaves alone is the declared one.
  auto project = table({{"org:a:0", mv("2.0")}});
  auto deps = declared({{"compile", Dep("org:a:1.0")},
                        {"compile", Dep("org:b:${v}")},
                        {"compile", Dep("org:c:1.0")},
                        {"compile", Dep("org:d:${v}")}});
  for (int i = 0; i < 20; ++i)
    deps.push_back(
        std::make_pair(Variant::configuration(Configuration("compile")),
                       Dep("org:e" + std::to_string(i) + (i % 2 ? ":${v}" : ":1")).build()));
  const PropertyMap properties{{"v", "4.0"}};
  const rules::PropertySource source = [&]() -> const PropertyMap& { return properties; };
  const auto expected = rules::depsWithDependencyManagement0(deps, properties, std::nullopt,
                                                             project, false, followCompile);
  rules::ManagedDependencies first =
      rules::managedDependencies(deps, source, std::nullopt, project, false, followCompile);
  rules::ManagedDependencies moved = std::move(first);
  // The room left behind is filled again, from another list.
  auto other = declared({{"compile", Dep("org:x:${v}")}});
  rules::managedDependencies(first, other, source, std::nullopt, project, false, followCompile, {});
  ASSERT_EQ(moved.items.size(), deps.size());
  for (std::size_t i = 0; i < deps.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& item = moved.items[i];
    EXPECT_EQ(item.build(), expected[i].second);
    EXPECT_EQ(item.variant(), expected[i].first);
    const bool rewritten = deps[i].second->hasProperties();
    EXPECT_EQ(item.dependency() == deps[i].second, !rewritten);
    if (!item.changed) {
      EXPECT_EQ(item.build(), item.dependency());
    }
  }
  ASSERT_EQ(first.items.size(), 1u);
  EXPECT_EQ(text(first.items[0].build()), "org:x:4.0");
}

TEST(DependencyManagementRules, AddDependencies) {
  auto a1 = Dep("org:a:1").build(), a2 = Dep("org:a:2").build(), b1 = Dep("org:b:1").build();
  using L = std::vector<std::pair<int, DependencyPtr>>;
  EXPECT_EQ(rules::addDependencies<int>({L{{1, a1}, {2, b1}}, L{{3, a2}}}), (L{{3, a2}, {2, b1}}));
  EXPECT_EQ(rules::addDependencies<int>({L{{1, a1}, {2, a2}}}), (L{{1, a1}, {2, a2}}));
  EXPECT_TRUE(rules::addDependencies<int>({}).empty());
}

// ---- the language's own modules ----

TEST(LanguageOverrides, Modules) {
  auto pin = rules::overrideScalaModule(vc("2.13.12"), Organization("org.scala-lang"));
  EXPECT_EQ(text(pin(Dep("org.scala-lang:scala-reflect:2.13.1"))),
            "org.scala-lang:scala-reflect:2.13.12");
  for (const char* untouched :
       {"other:scala-library:2.13.1", "org.scala-lang:scala3-library:3.1.0"})
    EXPECT_EQ(text(pin(Dep(untouched))), untouched);
  auto pin3 = rules::overrideScalaModule(vc("3.3.1"), Organization("org.scala-lang"));
  EXPECT_EQ(text(pin3(Dep("org.scala-lang:scala3-compiler:3.1.0"))),
            "org.scala-lang:scala3-compiler:3.3.1");
  for (const char* untouched :
       {"org.scala-lang:scala3-library_3:3.1.0", "org.scala-lang:scala-library:2.13.1"})
    EXPECT_EQ(text(pin3(Dep(untouched))), untouched);
}

TEST(LanguageOverrides, FullSuffixes) {
  auto rewrite = rules::overrideFullSuffix("2.13.12");
  struct Case {
    const char* name;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{{"plugin_2.13.8", "plugin_2.13.12"},
                                         {"plugin_2.13.0-RC1", "plugin_2.13.12"},
                                         {"plugin_2.13.0-M3", "plugin_2.13.12"},
                                         {"plugin_2.13.12", "plugin_2.13.12"},
                                         {"plugin_2.13", "plugin_2.13"},
                                         {"plugin_2.12.15", "plugin_2.12.15"},
                                         {"plugin_2.13.0-bin-abc", "plugin_2.13.0-bin-abc"},
                                         {"plugin_2.13.", "plugin_2.13."},
                                         {"a_2.13.1_b_2.13.5", "a_2.13.1_b_2.13.12"}}) {
    auto d = rewrite(Dep(std::string("org:") + c.name + ":1"));
    EXPECT_EQ(d->module()->name().value(), c.expected) << c.name;
  }
  auto attributed = Dependency::apply(
      Module::apply(Organization("org"), ModuleName("p_2.13.8"), {{"k", "v"}}), vc("1"));
  EXPECT_EQ(rewrite(attributed), attributed);
}

// ---- deriving a dependency's children ----

namespace {

// "compile", "runtime" extending "compile", "test" extending "runtime".
ProjectBuilder scoped(const char* coordinates) {
  ProjectBuilder b(coordinates);
  b.configurations({{Configuration("compile"), {}},
                    {Configuration("runtime"), {Configuration("compile")}},
                    {Configuration("test"), {Configuration("runtime")}}});
  return b;
}

std::vector<std::string> children(
    const DependencyPtr& from, const ProjectPtr& project, bool keepProvided = false,
    const Configuration& defaultConfiguration = Configuration::defaultRuntime()) {
  auto r = rules::finalDependencies(
      from, *project, defaultConfiguration, VariantSelector::AttributesBased::empty(),
      [](const CacheKey&) { return ProjectPtr(); }, keepProvided, false, true);
  if (r.isLeft()) return {"error: " + r.leftValue()->message()};
  std::vector<std::string> out;
  for (const auto& c : *r.rightValue()) out.push_back(text(c) + "@" + c->variantSelector().repr());
  return out;
}

}  // namespace

TEST(Derivation, ConfigurationMapping) {
  ProjectPtr p = scoped("org:p:1")
                     .dependency("compile", Dep("org:c:1"))
                     .dependency("runtime", Dep("org:r:1"))
                     .dependency("test", Dep("org:t:1"))
                     .dependency("provided", Dep("org:pr:1"))
                     .dependency("", Dep("org:e:1"))
                     .dependency("compile", Dep("org:own:1").config("special"));
  using V = std::vector<std::string>;
  EXPECT_EQ(children(Dep("org:p:1").config("compile"), p),
            (V{"org:c:1@default(runtime)", "org:e:1@default(runtime)", "org:own:1@special"}));
  EXPECT_EQ(children(Dep("org:p:1").config("runtime"), p),
            (V{"org:c:1@runtime", "org:r:1@runtime", "org:e:1@runtime", "org:own:1@special"}));
  EXPECT_EQ(children(Dep("org:p:1").config("test"), p),
            (V{"org:c:1@runtime", "org:r:1@runtime", "org:t:1@runtime", "org:e:1@runtime",
               "org:own:1@special"}));
  EXPECT_EQ(children(Dep("org:p:1").config("compile"), p, true),
            (V{"org:c:1@default(runtime)", "org:pr:1@default(runtime)", "org:e:1@default(runtime)",
               "org:own:1@special"}));
  // Derivations under different default configurations, one after another, each map to their
  // own.
  const Configuration defaultCompile("default(compile)");
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(children(Dep("org:p:1").config("compile"), p, false, defaultCompile),
              (V{"org:c:1@default(compile)", "org:e:1@default(compile)", "org:own:1@special"}));
    EXPECT_EQ(children(Dep("org:p:1").config("compile"), p),
              (V{"org:c:1@default(runtime)", "org:e:1@default(runtime)", "org:own:1@special"}));
  }
  // A configuration the project lacks follows exactly that configuration, selectors kept.
  EXPECT_EQ(children(Dep("org:p:1").config("provided"), p), (V{"org:pr:1@"}));
  // Neither part of the default configuration: the selector stays "default(runtime)".
  auto r = rules::finalSelector(
      *Dep("org:p:1").build(), std::set<Configuration>{Configuration("x")},
      Configuration::defaultRuntime(), VariantSelector::AttributesBased::empty());
  EXPECT_EQ(r.rightValue(), VariantSelector::configuration(Configuration::defaultRuntime()));
  // Fallback texts resolved to different configurations one after another: each call selects
  // its own, however the previous one ended.
  const std::set<Configuration> both{Configuration::compile(), Configuration::runtime()};
  for (int round = 0; round < 2; ++round) {
    for (const auto& [text, wanted] : std::vector<std::pair<std::string, Configuration>>{
             {"default(compile)", Configuration::compile()},
             {"default(runtime)", Configuration::runtime()},
             {"x(runtime)", Configuration::runtime()},
             {"default(compile)", Configuration::compile()}}) {
      SCOPED_TRACE(text);
      auto s = rules::finalSelector(*Dep("org:p:1").config(text).build(), both,
                                    Configuration::defaultRuntime(),
                                    VariantSelector::AttributesBased::empty());
      ASSERT_TRUE(s.isRight());
      EXPECT_EQ(s.rightValue(), VariantSelector::configuration(wanted));
      EXPECT_EQ(s.rightValue().hashCode(), VariantSelector::configuration(wanted).hashCode());
    }
  }
}

TEST(Derivation, OptionalAndExclusions) {
  ProjectPtr p = scoped("org:p:1")
                     .dependency("compile", Dep("org:c:1"))
                     .dependency("compile", Dep("org:o:1").optional())
                     .dependency("compile", Dep("other:n:1"));
  auto from = Dep("org:p:1").config("compile").optional().exclude("*", "n").build();
  auto r = rules::finalDependencies(
      from, *p, Configuration::defaultRuntime(), VariantSelector::AttributesBased::empty(),
      [](const CacheKey&) { return ProjectPtr(); }, false, false, true);
  ASSERT_TRUE(r.isRight());
  const auto& kids = *r.rightValue();
  ASSERT_EQ(kids.size(), 2u);  // the child named n is excluded
  for (const auto& k : kids) {
    EXPECT_TRUE(k->optional());
    EXPECT_FALSE(k->minimizedExclusions().apply(Organization("x"), ModuleName("n")));
  }
}

TEST(Derivation, DerivationsOneAfterAnotherOnAThreadAreEachAsIfFirst) {
  // Projects that rewrite entries through properties, their own or a parent's, whose
  // management changes versions, exclusions and tables, with no dependency, or whose
  // substituted version is refused:
  // derived one after another on one thread, in every order, each gives what a thread deriving
  // only it gives, and once its children are dropped nothing made for it stays alive.
  DependencyManagement::Values excluding = mv("2.0");
  excluding.minimizedExclusions =
      MinimizedExclusions::apply({{Organization("x"), ModuleName("y")}});
  ProjectPtr declaredRich =
      scoped("org:rich:1")
          .property("v", "4.0")
          .dependency("compile", Dep("org:q:${v}"))
          .dependency("compile", Dep("org:k"))
          .dependency("runtime", Dep("org:r:1"))
          .dependency("compile",
                      Dep("org:o:1").optional().overrides(table({{"org:u:0", mv("6")}})));
  ProjectPtr rich = std::make_shared<const Project>(
      declaredRich->withOverrides(table({{"org:k:0", excluding}, {"org:r:0", mv("3")}})));
  ProjectPtr plain = scoped("org:plain:1").dependency("compile", Dep("org:c:1"));
  ProjectPtr empty = scoped("org:empty:1");
  ProjectPtr refused =
      scoped("org:refused:1").property("w", "1/2").dependency("compile", Dep("org:z:${w}"));
  ProjectPtr child =
      scoped("org:child:1").parent("org:parent:1").dependency("compile", Dep("org:w:${pv}"));
  const std::vector<std::pair<std::string, ProjectPtr>> projects{
      {"rich", rich}, {"plain", plain}, {"empty", empty}, {"refused", refused}, {"child", child}};
  // The parent of the latest derivation, which made it for that derivation alone.
  std::weak_ptr<const Project> parentMade;
  auto derive = [&parentMade](const ProjectPtr& p) -> std::vector<std::string> {
    ProjectPtr parent = scoped("org:parent:1").property("pv", "7");
    parentMade = parent;
    auto lookup = [parent](const CacheKey& k) {
      return k.first->name().value() == "parent" ? parent : ProjectPtr();
    };
    auto from = Dep(p->module()->repr() + ":1")
                    .config("runtime")
                    .overrides(table({{"org:r:0", mv("5")}}))
                    .build();
    try {
      auto r = rules::finalDependencies(from, *p, Configuration::defaultRuntime(),
                                        VariantSelector::AttributesBased::empty(), lookup, false,
                                        false, true);
      if (r.isLeft()) return {"error: " + r.leftValue()->message()};
      std::vector<std::string> out;
      for (const auto& c : *r.rightValue())
        out.push_back(c->toString() + "@" + c->variantSelector().repr());
      return out;
    } catch (const AssertionError& e) {
      return {"refused: " + e.message()};
    }
  };
  std::map<std::string, std::vector<std::string>> alone;
  for (const auto& [name, p] : projects)
    std::thread([&, p = p, name = name] { alone[name] = derive(p); }).join();
  ASSERT_EQ(alone["rich"].size(), 4u);
  EXPECT_EQ(alone["rich"][1].substr(0, 50), "Dependency(org:k, 2.0, Configuration(runtime), Set");
  EXPECT_EQ(alone["plain"].size(), 1u);
  EXPECT_TRUE(alone["empty"].empty());
  ASSERT_EQ(alone["refused"].size(), 1u);
  EXPECT_EQ(alone["refused"][0].substr(0, 9), "refused: ");
  ASSERT_EQ(alone["child"].size(), 1u);
  EXPECT_EQ(alone["child"][0].substr(0, 20), "Dependency(org:w, 7,");
  for (const char* order : {"rich plain rich empty rich", "refused rich refused plain child",
                            "child plain rich child rich refused empty child rich"}) {
    SCOPED_TRACE(order);
    std::istringstream names(order);
    for (std::string name; names >> name;) {
      SCOPED_TRACE(name);
      const auto& p = std::find_if(projects.begin(), projects.end(), [&](const auto& e) {
                        return e.first == name;
                      })->second;
      EXPECT_EQ(derive(p), alone[name]);
      // The substituted entry, as declared: only the derivation held it.
      std::weak_ptr<const Dependency> substituted = Dep("org:q:4.0").build();
      EXPECT_TRUE(substituted.expired());
      EXPECT_TRUE(parentMade.expired());
    }
  }
}

TEST(Derivation, EachDerivationFollowsItsOwnProjectsConfigurations) {
  // Projects whose maps of configurations differ in what one configuration extends, derived
  // one after another under the same few configurations, through maps that live on and maps
  // made anew for each derivation: each derivation follows its own project's map, as a thread
  // deriving only it does.
  using Map = std::map<Configuration, std::vector<Configuration>>;
  const Map extending{{Configuration("compile"), {}},
                      {Configuration("runtime"), {Configuration("compile")}},
                      {Configuration("test"), {Configuration("runtime")}}};
  const Map apart{{Configuration("compile"), {}},
                  {Configuration("runtime"), {}},
                  {Configuration("test"), {Configuration("compile")}}};
  const Map withDefault{{Configuration("compile"), {}},
                        {Configuration("runtime"), {Configuration("compile")}},
                        {Configuration("default"), {Configuration("runtime")}}};
  auto project = [](const Map& m) -> ProjectPtr {
    ProjectBuilder b("org:p:1");
    b.configurations(m);
    return b.dependency("compile", Dep("org:c:1"))
        .dependency("runtime", Dep("org:r:1"))
        .dependency("test", Dep("org:t:1"))
        .dependency("provided", Dep("org:pr:1"));
  };
  const std::vector<const Map*> maps{&extending, &apart, &withDefault};
  const ProjectPtr kept[] = {project(extending), project(apart), project(withDefault)};
  struct Step {
    int map;  // in maps
    bool fresh;
    const char* configuration;
  };
  const std::vector<Step> steps{{0, false, "runtime"},
                                {1, false, "runtime"},
                                {0, false, "test"},
                                {1, false, "test"},
                                {0, true, "runtime"},
                                {1, true, "runtime"},
                                {0, true, "runtime"},
                                {0, false, "provided"},
                                {0, false, "runtime"},
                                {1, true, "test"},
                                {0, true, "test"},
                                {2, false, "default(compile)"},
                                {0, false, "default(compile)"},
                                {2, true, "default(compile)"},
                                {0, true, "default(compile)"},
                                {2, false, "default(compile)"},
                                {1, false, "default(runtime)"},
                                {2, false, "default(runtime)"}};
  auto derive = [](const ProjectPtr& p, const char* configuration) {
    return children(Dep("org:p:1").config(configuration), p);
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(i);
    ProjectPtr p = s.fresh ? project(*maps[static_cast<std::size_t>(s.map)]) : kept[s.map];
    std::vector<std::string> alone;
    std::thread([&] { alone = derive(p, s.configuration); }).join();
    EXPECT_EQ(derive(p, s.configuration), alone);
  }
  using V = std::vector<std::string>;
  EXPECT_EQ(derive(kept[0], "runtime"), (V{"org:c:1@runtime", "org:r:1@runtime"}));
  EXPECT_EQ(derive(kept[1], "runtime"), (V{"org:r:1@runtime"}));
  EXPECT_EQ(derive(kept[1], "test"), (V{"org:c:1@runtime", "org:t:1@runtime"}));
  EXPECT_EQ(derive(kept[0], "provided"), (V{"org:pr:1@"}));
  EXPECT_EQ(derive(kept[0], "default(compile)"), (V{"org:c:1@default(runtime)"}));
  EXPECT_EQ(derive(kept[2], "default(compile)"),
            (V{"org:c:1@default(runtime)", "org:r:1@default(runtime)"}));
}

TEST(Derivation, VariantBasedProjects) {
  ProjectPtr variants =
      ProjectBuilder("org:v:1")
          .variant("api", {{"org.gradle.usage", "java-api"}, {"org.gradle.category", "library"}})
          .variant("runtime",
                   {{"org.gradle.usage", "java-runtime"}, {"org.gradle.category", "library"}})
          .variantDependency("api",
                             Dep("org:x:1").attributes(VariantSelector::AttributesBased::empty()))
          .variantDependency("runtime",
                             Dep("org:y:1").attributes(VariantSelector::AttributesBased::empty()));
  auto test = children(Dep("org:v:1").config("test"), variants);
  ASSERT_EQ(test.size(), 1u);
  EXPECT_EQ(test[0], "error: Cannot find equivalent variants for configuration test of org:v:1");
  auto runtime = children(Dep("org:v:1").config("runtime"), variants);
  ASSERT_EQ(runtime.size(), 1u);
  EXPECT_EQ(runtime[0].substr(0, 10), "org:y:1@{ ") << runtime[0];
  // fallbackConfigIfNecessary: the dependency itself when the selector stays, its own selector
  // when none can be chosen.
  auto keep = Dep("org:v:1").config("compile").build();
  EXPECT_EQ(rules::fallbackConfigIfNecessary(
                keep, std::set<Configuration>{Configuration("compile")},
                Configuration::defaultRuntime(), VariantSelector::AttributesBased::empty()),
            keep);
  auto failing = Dep("org:v:1").config("test").build();
  EXPECT_EQ(rules::fallbackConfigIfNecessary(failing, std::nullopt, Configuration::defaultRuntime(),
                                             VariantSelector::AttributesBased::empty()),
            failing);
}
