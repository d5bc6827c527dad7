#include <gtest/gtest.h>

#include <algorithm>

#include "resolver/engine/DependencySet.h"
#include "resolver/engine/fixture/Fixture.h"

using namespace quarry::core;
using namespace quarry::core::fixture;

namespace {

// The same dependency excluding the given organisations.
DependencyPtr excluding(std::initializer_list<const char*> orgs) {
  Dep d("org:lib:1.0");
  for (const char* o : orgs) d.exclude(o, "*");
  return d.build();
}

bool holds(const std::vector<DependencyPtr>& v, const DependencyPtr& d) {
  return std::find(v.begin(), v.end(), d) != v.end();
}

}  // namespace

TEST(DependencySet, CoveringDependsOnTheOrderOfInsertion) {
  auto d1 = excluding({});
  auto d2 = excluding({"a"});
  // d1 first: d2 is covered by it, the minimised set holds d1 alone.
  auto s = DependencySet::empty().add({d1}).add({d2});
  EXPECT_EQ(s.groupCount(), 1u);
  EXPECT_EQ(s.minimizedSet(), std::vector<DependencyPtr>{d1});
  EXPECT_TRUE(s.covers(d2));
  // d2 first: both are roots; d2 is still covered, being a member.
  auto t = DependencySet::empty().add({d2}).add({d1});
  EXPECT_EQ(t.minimizedSet().size(), 2u);
  EXPECT_TRUE(t.covers(d2));
  // A dependency excluding more is covered by a root of smaller size that excludes less.
  auto only2 = DependencySet::empty().add({d2});
  EXPECT_TRUE(only2.covers(excluding({"a", "b"})));
  EXPECT_FALSE(only2.covers(d1));
  EXPECT_FALSE(only2.covers(Dep("org:other:1.0").build()));
  // Equal flat sets are equal sets with equal hashes, whatever their grouping.
  EXPECT_EQ(s, t);
  EXPECT_EQ(s.hashCode(), t.hashCode());
}

TEST(DependencySet, UpdatesAndIdentity) {
  auto d1 = excluding({});
  auto d2 = excluding({"a"});
  auto other = Dep("org:other:1.0").build();
  auto s = DependencySet::empty().add({d1, d2, other});
  EXPECT_TRUE(s.add({d1, other}).sameInstance(s));
  EXPECT_TRUE(s.addNoCheck({}).sameInstance(s));
  EXPECT_TRUE(s.removeNoCheck({}).sameInstance(s));
  // Removing the root: its child becomes a root and the group stays.
  auto r = s.removeNoCheck({d1});
  EXPECT_EQ(r.size(), 2u);
  EXPECT_TRUE(holds(r.minimizedSet(), d2));
  EXPECT_TRUE(r.containsModule(*mod("org:lib")));
  // Removing the only member drops the group and its module.
  auto gone = r.removeNoCheck({other});
  EXPECT_FALSE(gone.containsModule(*mod("org:other")));
  EXPECT_EQ(gone.groupCount(), 1u);
  // Removing a dependency that is not a member changes nothing but the flat set's identity.
  auto same = gone.removeNoCheck({other});
  EXPECT_EQ(same, gone);
  EXPECT_EQ(same.groupCount(), gone.groupCount());
  // setValues gives exactly the target.
  DependencyHashSet target{d1, other};
  auto set = s.setValues(target);
  EXPECT_EQ(set.size(), 2u);
  for (const auto& d : target) EXPECT_TRUE(set.set().contains(d));
  EXPECT_FALSE(set.set().contains(d2));
}

TEST(DependencySet, TextAndRecordView) {
  EXPECT_EQ(DependencySet::empty().toString(), "DependencySet(Set(), 0 groups)");
  EXPECT_EQ(DependencySet::productElementName(0), "");
  EXPECT_THROW(DependencySet::productElementName(1), IndexOutOfBounds);
  try {
    DependencySet::empty().productElement(2);
    FAIL() << "no failure";
  } catch (const NoSuchElement& e) {
    EXPECT_EQ(e.message(), "Element at index 2 in DependencySet");
  }
  auto s = DependencySet::empty().add({excluding({})});
  auto group = s.groups();
  std::string sets;
  group.forEach(
      [&](const DependencyPtr&, const DependencySet::Group::Ptr& g) { sets = g->toString(); });
  EXPECT_EQ(sets.rfind("Sets(Map(0 -> Set(Dependency(org:lib, 1.0", 0), 0u) << sets;
}

TEST(DependencySet, ManyVariantsOfOneDependency) {
  // A group with many variants: members found covered stay out of the minimised set, and
  // removing roots in any order keeps every member reachable as a root or a child.
  std::vector<DependencyPtr> variants;
  for (int i = 0; i < 40; ++i) {
    Dep d("org:lib:1.0");
    for (int j = 0; j <= i % 5; ++j) d.exclude("o" + std::to_string(j), "*");
    if (i >= 5) d.exclude("x" + std::to_string(i), "*");
    variants.push_back(d.build());
  }
  auto s = DependencySet::empty().add(variants);
  EXPECT_EQ(s.size(), 40u);
  for (const auto& v : variants) EXPECT_TRUE(s.covers(v));
  for (std::size_t i = 0; i < variants.size(); i += 2) s = s.removeNoCheck({variants[i]});
  EXPECT_EQ(s.size(), 20u);
  for (std::size_t i = 1; i < variants.size(); i += 2) EXPECT_TRUE(s.covers(variants[i]));
  std::size_t members = 0;
  s.groups().forEach(
      [&](const DependencyPtr&, const DependencySet::Group::Ptr& g) { members += g->size(); });
  EXPECT_EQ(members, 20u);
}
