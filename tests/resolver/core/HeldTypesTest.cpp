#include <gtest/gtest.h>

#include "resolver/core/DependencyManagement.h"
#include "resolver/core/MinimizedExclusions.h"
#include "resolver/core/Overrides.h"

using namespace quarry::core;
using quarry::version::VersionConstraint;

namespace {
ExclusionPair pair(const char* o, const char* n) { return {Organization(o), ModuleName(n)}; }
DependencyManagement::Key key(const char* o) { return {Organization(o), ModuleName("a"), Type::jar(), Classifier()}; }
DependencyManagement::Values values(const char* version, const char* config = "") {
  DependencyManagement::Values v;
  v.config = Configuration(config);
  v.versionConstraint = VersionConstraint::lazy(version);
  return v;
}
}  // namespace

TEST(MinimizedExclusions, CompactForms) {
  auto none = MinimizedExclusions::apply({});
  EXPECT_TRUE(none.isEmpty());
  EXPECT_EQ(none.size(), 0u);
  EXPECT_TRUE(none.toSet().empty());
  EXPECT_TRUE(none.apply(Organization("x"), ModuleName("y")));
  auto all = MinimizedExclusions::apply({pair("g", "n"), pair("*", "*")});
  EXPECT_EQ(all, MinimizedExclusions::all());
  EXPECT_EQ(all.size(), 1u);
  EXPECT_EQ(all.toSet(), (std::set<ExclusionPair>{pair("*", "*")}));
  EXPECT_FALSE(all.apply(Organization("x"), ModuleName("y")));

  auto s = MinimizedExclusions::apply({pair("*", "N"), pair("O", "*"), pair("a", "b"), pair("O", "c")});
  struct Case {
    const char* org;
    const char* name;
    bool passes;
  };
  for (const Case& c : std::vector<Case>{{"any", "N", false}, {"O", "any", false}, {"a", "b", false}, {"a", "c", true},
                                         {"o", "any", true}, {"a*", "b", true}})
    EXPECT_EQ(s.apply(Organization(c.org), ModuleName(c.name)), c.passes) << c.org << ":" << c.name;
  EXPECT_EQ(s.size(), 4u);  // (O, c) stays although O is excluded wholesale
  EXPECT_EQ(MinimizedExclusions::apply(s.toSet()), s);
  EXPECT_EQ(s.toString(),
            "MinimizedExclusions(ExcludeSpecific(Set(Organization(O)), Set(ModuleName(N)), "
            "Set((Organization(O),ModuleName(c)), (Organization(a),ModuleName(b)))))");
  EXPECT_FALSE(s.hasProperties());
  EXPECT_TRUE(MinimizedExclusions::apply({pair("${g}", "n")}).hasProperties());
}

TEST(MinimizedExclusions, Join) {
  auto x = MinimizedExclusions::apply({pair("a", "b")});
  EXPECT_EQ(MinimizedExclusions::none().join(x), x);
  EXPECT_EQ(x.join(MinimizedExclusions::all()), MinimizedExclusions::all());
  auto org = MinimizedExclusions::apply({pair("a", "*")});
  auto j = x.join(org);
  EXPECT_EQ(j.toSet(), (std::set<ExclusionPair>{pair("a", "*")}));
  EXPECT_FALSE(j == MinimizedExclusions::apply({pair("a", "*"), pair("a", "b")}));
  EXPECT_EQ(x.join(x), x);
}

TEST(Overrides, BuildAddAndText) {
  EXPECT_EQ(Overrides::apply({}), Overrides::empty());
  EXPECT_EQ(Overrides::apply({{key("g"), values("")}}), Overrides::empty());
  auto one = Overrides::apply({{key("g"), values("")}, {key("h"), values("1.0")}});
  EXPECT_EQ(one.map().size(), 1u);
  EXPECT_TRUE(Overrides::empty().isEmpty());
  EXPECT_EQ(Overrides::add({}), Overrides::empty());
  EXPECT_EQ(Overrides::add({Overrides::empty(), one, Overrides::empty()}).map().size(), 1u);
  auto first = Overrides::apply({{key("g"), values("1.0")}});
  auto second = Overrides::apply({{key("g"), values("2.0", "test")}, {key("k"), values("3")}});
  auto merged = Overrides::add({first, second});
  EXPECT_EQ(merged.map().at(key("g")).versionConstraint->asString(), "1.0");
  EXPECT_EQ(merged.map().at(key("g")).config, Configuration("test"));
  EXPECT_EQ(merged.map().size(), 2u);
  EXPECT_EQ(first, Overrides::apply({{key("g"), values("1.0")}}));
  EXPECT_EQ(first.hashCode(), Overrides::apply({{key("g"), values("1.0")}}).hashCode());
  EXPECT_EQ(first.toString(),
            "Impl(Map(Key(Organization(g), ModuleName(a), Type(jar), Classifier()) -> Values(Configuration(), "
            "VersionConstraint.Lazy(1.0, [unparsed]), MinimizedExclusions(ExcludeNone), false)))");
  EXPECT_TRUE(Overrides::empty().flatten().empty());
  auto global = values("1");
  global.global = true;
  EXPECT_EQ(global.toString(),
            "Values(Configuration(), VersionConstraint.Lazy(1, [unparsed]), MinimizedExclusions(ExcludeNone), false, true)");
  DependencyManagement::Values onlyGlobal;
  onlyGlobal.global = true;
  EXPECT_TRUE(onlyGlobal.isEmpty());
  // Completing a global entry with something new drops the mark; with nothing new keeps the entry.
  EXPECT_FALSE(global.orElse(values("", "compile")).global);
  EXPECT_TRUE(global.orElse(values("2")).global);
}
