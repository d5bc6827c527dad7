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

namespace {

// The text of the one group of s, each member's text replaced by its label.
std::string groupText(const DependencySet& s,
                      const std::vector<std::pair<std::string, DependencyPtr>>& labels) {
  std::string text;
  s.groups().forEach(
      [&](const DependencyPtr&, const DependencySet::Group::Ptr& g) { text += g->toString(); });
  for (const auto& [label, d] : labels) {
    const std::string full = d->toString();
    for (std::size_t at; (at = text.find(full)) != std::string::npos;)
      text.replace(at, full.size(), label);
  }
  return text;
}

std::string labelsOf(const std::vector<DependencyPtr>& v,
                     const std::vector<std::pair<std::string, DependencyPtr>>& labels) {
  std::string out;
  for (const auto& d : v)
    for (const auto& [label, l] : labels)
      if (l == d) out += label;
  return out;
}

}  // namespace

TEST(DependencySet, GroupsKeepTheirOrdersThroughAddsAndRemovals) {
  // a excludes nothing, b one organisation, c and d two, e three, f four: a covers every
  // other, b covers c, e and f, c covers e and f, d covers f.
  auto a = excluding({});
  auto b = excluding({"x"});
  auto c = excluding({"x", "y"});
  auto d = excluding({"z", "w"});
  auto e = excluding({"x", "y", "z"});
  auto f = excluding({"x", "y", "z", "w"});
  const std::vector<std::pair<std::string, DependencyPtr>> labels{{"a", a}, {"b", b}, {"c", c},
                                                                  {"d", d}, {"e", e}, {"f", f}};
  struct Case {
    const char* name;
    std::vector<DependencyPtr> add, remove;
    const char* text;
    const char* roots;
  };
  // Each step from the set the step before left.
  const std::vector<Case> steps{
      {"one member", {e}, {}, "Sets(Map(3 -> Set(e)),Map(e -> Set()),Map())", "e"},
      {"roots of two sizes, the smaller first",
       {d, c},
       {},
       "Sets(Map(2 -> Set(d, c), 3 -> Set(e)),Map(e -> Set(), d -> Set(), c -> Set()),Map())",
       "edc"},
      {"members that nothing covers are roots",
       {b, a},
       {},
       "Sets(Map(0 -> Set(a), 1 -> Set(b), 2 -> Set(d, c), 3 -> Set(e)),Map(e -> Set(), d -> "
       "Set(), c -> Set(), b -> Set(), a -> Set()),Map())",
       "edcba"},
      {"removing roots without children",
       {},
       {a, b},
       "Sets(Map(2 -> Set(d, c), 3 -> Set(e)),Map(e -> Set(), d -> Set(), c -> Set()),Map())",
       "edc"},
      {"removing the last root of a size",
       {},
       {e},
       "Sets(Map(2 -> Set(d, c)),Map(d -> Set(), c -> Set()),Map())",
       "dc"},
      {"the smallest covering root takes a member",
       {a, e, b},
       {},
       "Sets(Map(0 -> Set(a), 2 -> Set(d, c)),Map(d -> Set(), c -> Set(), a -> Set(e, b)),Map(e -> "
       "a, b -> a))",
       "dca"},
      {"removing a root adds its children again, in their order",
       {},
       {a},
       "Sets(Map(1 -> Set(b), 2 -> Set(d, c)),Map(d -> Set(), c -> Set(e), b -> Set()),Map(e -> "
       "c))",
       "dcb"},
      {"removing a covered member",
       {},
       {e},
       "Sets(Map(1 -> Set(b), 2 -> Set(d, c)),Map(d -> Set(), c -> Set(), b -> Set()),Map())",
       "dcb"},
      {"a smaller root comes before a larger one",
       {f},
       {},
       "Sets(Map(1 -> Set(b), 2 -> Set(d, c)),Map(d -> Set(), c -> Set(), b -> Set(f)),Map(f -> "
       "b))",
       "dcb"},
      {"within one size the first root covers",
       {},
       {b},
       "Sets(Map(2 -> Set(d, c)),Map(d -> Set(f), c -> Set()),Map(f -> d))",
       "dc"},
      {"a member added again after its removal",
       {e, b},
       {},
       "Sets(Map(1 -> Set(b), 2 -> Set(d, c)),Map(d -> Set(f), c -> Set(e), b -> Set()),Map(f -> "
       "d, e -> c))",
       "dcb"},
  };
  DependencySet s = DependencySet::empty();
  std::string before;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const DependencySet previous = s;
    if (!step.add.empty()) s = s.add(step.add);
    if (!step.remove.empty()) s = s.removeNoCheck(step.remove);
    ASSERT_EQ(s.groupCount(), 1u);
    EXPECT_EQ(groupText(s, labels), step.text);
    EXPECT_EQ(labelsOf(s.minimizedSet(), labels), step.roots);
    // The set it came from shares its group records and still reads as before.
    if (previous.groupCount()) {
      EXPECT_EQ(groupText(previous, labels), before);
    }
    before = step.text;
  }
}

TEST(DependencySet, GroupsAreEqualByContentWhateverTheOrder) {
  auto a = excluding({});
  auto b = excluding({"x"});
  auto c = excluding({"x", "y"});
  auto d = excluding({"z", "w"});
  auto groupOf = [](const std::vector<DependencyPtr>& deps) {
    DependencySet::Group::Ptr out;
    DependencySet::empty().add(deps).groups().forEach(
        [&](const DependencyPtr&, const DependencySet::Group::Ptr& g) { out = g; });
    return out;
  };
  struct Case {
    const char* name;
    std::vector<DependencyPtr> left, right;
    bool equal;
  };
  const std::vector<Case> cases{
      {"roots in another order", {c, d}, {d, c}, true},
      {"children in another order", {a, c, d}, {a, d, c}, true},
      {"the same members, one covering the other or both roots", {a, b}, {b, a}, false},
      {"another member", {a, c}, {a, d}, false},
      {"one member more", {c}, {c, d}, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(*groupOf(k.left) == *groupOf(k.right), k.equal);
    EXPECT_EQ(*groupOf(k.right) == *groupOf(k.left), k.equal);
  }
}

TEST(DependencySet, GroupsMadeInOneBatchOutliveTheSetsThatMadeThem) {
  // One batch makes one-member groups side by side; each must stay whole as long as some set
  // holds it, whatever becomes of the others and of the set that made them.
  std::vector<DependencyPtr> deps;
  for (int i = 0; i < 12; ++i) deps.push_back(Dep("org:m" + std::to_string(i) + ":1.0").build());
  auto kept = deps[7];
  auto grown = excluding({"x"});
  DependencySet last = DependencySet::empty();
  {
    std::vector<DependencyPtr> batch = deps;
    batch.push_back(grown);
    DependencySet made = DependencySet::empty().add(batch);
    std::vector<DependencyPtr> others;
    for (const auto& d : deps)
      if (d != kept) others.push_back(d);
    // The group of `grown` gains a member, the other groups but one leave.
    last = made.removeNoCheck(others).add({excluding({})});
    EXPECT_EQ(made.size(), 13u);
  }
  EXPECT_EQ(last.size(), 3u);
  EXPECT_EQ(last.groupCount(), 2u);
  EXPECT_TRUE(last.covers(kept));
  EXPECT_TRUE(last.covers(grown));
  EXPECT_TRUE(last.containsModule(*mod("org:m7")));
  EXPECT_FALSE(last.containsModule(*mod("org:m3")));
  std::size_t members = 0;
  last.groups().forEach(
      [&](const DependencyPtr&, const DependencySet::Group::Ptr& g) { members += g->size(); });
  EXPECT_EQ(members, 3u);
}

TEST(DependencySet, GroupsMadeTogetherBeyondTheirRoomTakeANewBlock) {
  // Handles point into their block: one made once the room is full must not move the others.
  std::vector<DependencyPtr> deps;
  for (int i = 0; i < 5; ++i) deps.push_back(Dep("org:n" + std::to_string(i) + ":1.0").build());
  std::vector<DependencySet::Group::Ptr> groups;
  {
    DependencySet::Group::Singles singles(2);
    for (const auto& d : deps) groups.push_back(singles.make(d, 0));
  }
  for (std::size_t i = 0; i < deps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(groups[i]->size(), 1u);
    EXPECT_TRUE(groups[i]->contains(deps[i]));
    EXPECT_EQ(*groups[i], *DependencySet::Group::single(deps[i], 0));
  }
  groups.erase(groups.begin(), groups.begin() + 3);
  EXPECT_TRUE(groups[0]->contains(deps[3]));
  EXPECT_TRUE(groups[1]->contains(deps[4]));
}

TEST(DependencySet, TheMinimizedSetFollowsEveryGroupAsItChangesKind) {
  // A group is either its key alone (a member excluding nothing) or something else: a member
  // with exclusions alone, or several members. After every change the minimised set must be
  // the roots the groups hold, in their order, whichever kind each group has become.
  auto plain = excluding({});
  auto x = excluding({"x"});
  auto xy = excluding({"x", "y"});
  auto other = Dep("org:other:1.0").build();
  auto otherX = Dep("org:other:1.0").exclude("x", "*").build();
  struct Step {
    const char* name;
    std::vector<DependencyPtr> add, remove;
  };
  const Step steps[] = {
      {"a member with exclusions alone", {x}, {}},
      {"its key joins it", {plain}, {}},
      {"the member with exclusions leaves", {}, {x}},
      {"another group of its key alone", {other}, {}},
      {"the key leaves, a member with exclusions stays", {xy}, {plain}},
      {"a group's key replaced by its member with exclusions", {otherX}, {other}},
      {"both groups their key alone again", {plain, other}, {xy, otherX}},
      {"everything leaves", {}, {plain, other}},
  };
  DependencySet s = DependencySet::empty();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (!step.add.empty()) s = s.add(step.add);
    if (!step.remove.empty()) s = s.removeNoCheck(step.remove);
    std::vector<DependencyPtr> roots;
    s.groups().forEach([&](const DependencyPtr&, const DependencySet::Group::Ptr& g) {
      g->forEachRoot([&](const DependencyPtr& r) { roots.push_back(r); });
    });
    EXPECT_EQ(s.minimizedSet(), roots);
    for (const auto& r : roots) EXPECT_TRUE(s.set().contains(r));
    // Every member is still in its group.
    for (const auto& d : s.toVector()) EXPECT_TRUE(s.covers(d)) << d->toString();
  }
  EXPECT_EQ(s.size(), 0u);
}
