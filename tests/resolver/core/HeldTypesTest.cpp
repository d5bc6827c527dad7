#include <gtest/gtest.h>

#include <random>

#include "resolver/core/Dependency.h"
#include "resolver/core/DependencyManagement.h"
#include "resolver/core/MinimizedExclusions.h"
#include "resolver/core/Overrides.h"
#include "resolver/core/PersistentHashMap.h"
#include "resolver/core/Validation.h"

using namespace quarry::core;
using quarry::version::VersionConstraint;

namespace {
ExclusionPair pair(const char* o, const char* n) { return {Organization(o), ModuleName(n)}; }
DependencyManagement::Key key(const char* o) {
  return {Organization(o), ModuleName("a"), Type::jar(), Classifier()};
}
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

  auto s =
      MinimizedExclusions::apply({pair("*", "N"), pair("O", "*"), pair("a", "b"), pair("O", "c")});
  struct Case {
    const char* org;
    const char* name;
    bool passes;
  };
  for (const Case& c : std::vector<Case>{{"any", "N", false},
                                         {"O", "any", false},
                                         {"a", "b", false},
                                         {"a", "c", true},
                                         {"o", "any", true},
                                         {"a*", "b", true}})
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
            "Impl(Map(Key(Organization(g), ModuleName(a), Type(jar), Classifier()) -> "
            "Values(Configuration(), "
            "VersionConstraint.Lazy(1.0, [unparsed]), MinimizedExclusions(ExcludeNone), false)))");
  EXPECT_TRUE(Overrides::empty().flatten().empty());
  auto global = values("1");
  global.global = true;
  EXPECT_EQ(global.toString(),
            "Values(Configuration(), VersionConstraint.Lazy(1, [unparsed]), "
            "MinimizedExclusions(ExcludeNone), false, true)");
  DependencyManagement::Values onlyGlobal;
  onlyGlobal.global = true;
  EXPECT_TRUE(onlyGlobal.isEmpty());
  // Completing a global entry with something new drops the mark; with nothing new keeps the entry.
  EXPECT_FALSE(global.orElse(values("", "compile")).global);
  EXPECT_TRUE(global.orElse(values("2")).global);
}

// ---- exclusions ----

TEST(MinimizedExclusions, SubsetTable) {
  auto none = MinimizedExclusions::none();
  auto all = MinimizedExclusions::all();
  auto a = MinimizedExclusions::apply({pair("o", "*")});
  auto ab = MinimizedExclusions::apply({pair("o", "*"), pair("*", "n")});
  auto other = MinimizedExclusions::apply({pair("p", "*")});
  struct Case {
    const MinimizedExclusions* x;
    const MinimizedExclusions* y;
    bool subset;
  };
  for (const Case& c : std::vector<Case>{{&none, &none, true},
                                         {&none, &all, true},
                                         {&none, &a, true},
                                         {&all, &none, false},
                                         {&all, &all, true},
                                         {&all, &a, false},
                                         {&a, &none, false},
                                         {&a, &all, false},  // ("*", "*") holds no pair of a
                                         {&a, &ab, true},
                                         {&ab, &a, false},
                                         {&a, &other, false}})
    EXPECT_EQ(c.x->subsetOf(*c.y), c.subset) << c.x->toString() << " in " << c.y->toString();
}

TEST(MinimizedExclusions, JoinGivesBackAnOperand) {
  auto a = MinimizedExclusions::apply({pair("o", "n")});
  auto b = MinimizedExclusions::apply({pair("o", "*")});
  // The union holds what b holds: b itself comes back, not a copy.
  EXPECT_TRUE(a.join(b).sameData(b));
  EXPECT_TRUE(b.join(a).sameData(b));
  EXPECT_TRUE(a.join(MinimizedExclusions::none()).sameData(a));
  EXPECT_TRUE(MinimizedExclusions::all().join(a).sameData(MinimizedExclusions::all()));
  // A pair covered by its own operand's organisations stays; one covered by the other's goes.
  auto own = MinimizedExclusions::apply({pair("o", "*"), pair("o", "x")});
  EXPECT_EQ(own.join(MinimizedExclusions::apply({pair("p", "q")})).size(), 3u);
  auto j = MinimizedExclusions::apply({pair("a", "b")})
               .join(MinimizedExclusions::apply({pair("*", "b")}));
  EXPECT_EQ(j.toSet(), (std::set<ExclusionPair>{pair("*", "b")}));
}

TEST(MinimizedExclusions, MapEqualityAndHash) {
  auto x = MinimizedExclusions::apply({pair("${g}", "n"), pair("o", "*")});
  auto f = [](const std::string& s) { return s == "${g}" ? std::string("org") : s; };
  auto mapped = x.map(f);
  EXPECT_EQ(mapped, MinimizedExclusions::apply({pair("org", "n"), pair("o", "*")}));
  EXPECT_FALSE(mapped.hasProperties());
  EXPECT_TRUE(x.hasProperties());
  // Mapping a specific value makes a new one even when nothing changes; the singletons stay.
  EXPECT_FALSE(mapped.map([](const std::string& s) { return s; }).sameData(mapped));
  EXPECT_TRUE(MinimizedExclusions::all().map(f).sameData(MinimizedExclusions::all()));
  // A name turned into "*" is literal afterwards: it excludes only a module named "*".
  auto star = MinimizedExclusions::apply({pair("*", "n")}).map([](const std::string&) {
    return std::string("*");
  });
  EXPECT_TRUE(star.apply(Organization("any"), ModuleName("n")));
  EXPECT_FALSE(star.apply(Organization("any"), ModuleName("*")));
  // Equal sets hash alike whatever the order in which they were given.
  auto p1 = MinimizedExclusions::apply({pair("a", "b"), pair("c", "d"), pair("e", "*")});
  auto p2 = MinimizedExclusions::apply({pair("e", "*"), pair("c", "d"), pair("a", "b")});
  EXPECT_EQ(p1, p2);
  EXPECT_EQ(p1.hashCode(), p2.hashCode());
  EXPECT_NE(MinimizedExclusions::none().hashCode(), MinimizedExclusions::all().hashCode());
  // Equality is on the stored form: the same exclusions built two ways differ.
  auto stored = MinimizedExclusions::apply({pair("o", "*"), pair("o", "n")});
  auto joined = MinimizedExclusions::apply({pair("o", "*")})
                    .join(MinimizedExclusions::apply({pair("o", "n")}));
  EXPECT_FALSE(stored == joined);
  EXPECT_EQ(MinimizedExclusions::none().dataString(), "ExcludeNone");
  EXPECT_EQ(MinimizedExclusions::all().toString(), "MinimizedExclusions(ExcludeAll)");
  EXPECT_EQ(MinimizedExclusions::all().dataArity(), 0);
  EXPECT_EQ(MinimizedExclusions::dataElementName(1), "byModule");
  EXPECT_THROW(MinimizedExclusions::dataElementName(3), IndexOutOfBounds);
}

// The kind is told by the data alone: every value of a kind answers for it, whichever way it
// was made, and only specific values hold sets to read.
TEST(MinimizedExclusions, KindsToldByTheirData) {
  static_assert(sizeof(MinimizedExclusions) == 2 * sizeof(void*));
  using Kind = MinimizedExclusions::Kind;
  const auto specific = MinimizedExclusions::apply({pair("o", "n")});
  struct Case {
    const char* name;
    MinimizedExclusions value;
    Kind kind;
    std::size_t size;
  } cases[] = {
      {"none", MinimizedExclusions::none(), Kind::ExcludeNone, 0},
      {"none from no pairs", MinimizedExclusions::apply({}), Kind::ExcludeNone, 0},
      {"all", MinimizedExclusions::all(), Kind::ExcludeAll, 1},
      {"all from pairs", MinimizedExclusions::apply({pair("g", "n"), pair("*", "*")}),
       Kind::ExcludeAll, 1},
      {"all joined", specific.join(MinimizedExclusions::all()), Kind::ExcludeAll, 1},
      {"specific", specific, Kind::ExcludeSpecific, 1},
      {"specific again", MinimizedExclusions::apply({pair("o", "n")}), Kind::ExcludeSpecific, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.kind(), c.kind) << c.name;
    EXPECT_EQ(c.value.isEmpty(), c.kind == Kind::ExcludeNone) << c.name;
    EXPECT_EQ(c.value.specificData() != nullptr, c.kind == Kind::ExcludeSpecific) << c.name;
    EXPECT_EQ(c.value.size(), c.size) << c.name;
    EXPECT_EQ(c.value.apply(Organization("o"), ModuleName("n")), c.kind == Kind::ExcludeNone)
        << c.name;
    EXPECT_EQ(c.value.apply(Organization("p"), ModuleName("q")), c.kind != Kind::ExcludeAll)
        << c.name;
  }
  // Equal exactly within a kind (specific values by their sets); the same data only for copies
  // and for the singletons.
  for (const auto& a : cases)
    for (const auto& b : cases) {
      EXPECT_EQ(a.value == b.value, a.kind == b.kind) << a.name << " / " << b.name;
      EXPECT_EQ(a.value.hashCode() == b.value.hashCode(), a.kind == b.kind)
          << a.name << " / " << b.name;
      const bool copies =
          a.kind != Kind::ExcludeSpecific || (std::string_view(a.name) != "specific again") ==
                                                 (std::string_view(b.name) != "specific again");
      EXPECT_EQ(a.value.sameData(b.value), a.kind == b.kind && copies) << a.name << " / " << b.name;
    }
}

// ---- dependency-management tables ----

namespace {
using Values = DependencyManagement::Values;
Values managed(const char* version, const char* config = "", bool optional = false,
               MinimizedExclusions x = MinimizedExclusions::none(), bool global = false) {
  return Values{Configuration(config), VersionConstraint::lazy(version), std::move(x), optional,
                global};
}
}  // namespace

TEST(DependencyManagement, AddAndAddAll) {
  DependencyManagement::Table start;
  // The starting table itself comes back when there is nothing to add.
  EXPECT_TRUE(DependencyManagement::add(start, {}, true).empty());
  std::vector<DependencyManagement::Entry> entries = {{key("g"), managed("1.0")},
                                                      {key("g"), managed("2.0", "test")}};
  auto completed = DependencyManagement::add(start, entries, true);
  EXPECT_EQ(completed.at(key("g")).versionConstraint->asString(), "1.0");
  EXPECT_EQ(completed.at(key("g")).config, Configuration("test"));
  auto kept = DependencyManagement::add(start, entries, false);
  EXPECT_EQ(kept.at(key("g")), managed("1.0"));
  // Exclusions of both are united, in either order, and the optional marks or-ed.
  auto x1 = MinimizedExclusions::apply({pair("a", "*")});
  auto x2 = MinimizedExclusions::apply({pair("b", "*")});
  for (bool reversed : {false, true}) {
    std::vector<DependencyManagement::Entry> e = {{key("g"), managed("", "", false, x1)},
                                                  {key("g"), managed("", "", true, x2)}};
    if (reversed) std::swap(e[0], e[1]);
    auto t = DependencyManagement::add(start, e, true);
    EXPECT_EQ(t.at(key("g")).minimizedExclusions.toSet(),
              (std::set<ExclusionPair>{pair("a", "*"), pair("b", "*")}));
    EXPECT_TRUE(t.at(key("g")).optional);
  }
  DependencyManagement::Table t1 = {{key("g"), managed("1.0")}};
  DependencyManagement::Table t2 = {{key("g"), managed("2.0", "compile")},
                                    {key("h"), managed("3")}};
  DependencyManagement::Table empty;
  auto merged = DependencyManagement::addAll(start, {&t1, &t2}, true);
  EXPECT_EQ(merged.at(key("g")), managed("1.0", "compile"));
  EXPECT_EQ(merged.at(key("h")), managed("3"));
  EXPECT_TRUE(DependencyManagement::addAll(start, {&empty, &empty}, true).empty());
}

TEST(DependencyManagement, ValuesIdentityAndGlobal) {
  Values v = managed("1.0", "compile", true);
  // Completing a value with itself, or with one that sets nothing new, gives it back.
  EXPECT_TRUE(v.orElse(v).versionConstraint == v.versionConstraint);
  EXPECT_EQ(v.orElse(managed("")), v);
  Values global = managed("1", "", false, MinimizedExclusions::none(), true);
  EXPECT_TRUE(global.orElse(managed("2")).global);  // adds nothing: kept as it was
  EXPECT_FALSE(global.orElse(managed("", "test")).global);
  EXPECT_TRUE(managed("", "", false, MinimizedExclusions::none(), true).isEmpty());
  // Rewriting: the receiver itself when nothing changes; a changed configuration drops the
  // global mark, a changed version keeps it.
  auto id = [](const std::string& s) { return s; };
  EXPECT_TRUE(global.mapVersion(id).versionConstraint == global.versionConstraint);
  auto bumped = global.mapVersion([](const std::string&) { return std::string("9"); });
  EXPECT_EQ(bumped.versionConstraint->asString(), "9");
  EXPECT_TRUE(bumped.global);
  EXPECT_FALSE(
      global.mapButVersion([](const std::string& s) { return s.empty() ? std::string("c") : s; })
          .global);
  EXPECT_TRUE(global.mapButVersion(id).global);
  DependencyManagement::Key k = key("g");
  EXPECT_EQ(k.map(id), k);
  EXPECT_EQ(k.map([](const std::string& s) { return s == "g" ? std::string("h") : s; }), key("h"));
  EXPECT_EQ(managed("1.0").hashCode(), managed("1.0").hashCode());
  EXPECT_NE(managed("1.0").hashCode(),
            managed("1.0", "", false, MinimizedExclusions::none(), true).hashCode());
  EXPECT_EQ(k.toString(), "Key(Organization(g), ModuleName(a), Type(jar), Classifier())");
  EXPECT_EQ(DependencyManagement::Key::productElementName(3), "classifier");
  EXPECT_EQ(Values::productElementName(4), "global");
  EXPECT_THROW(Values::productElementName(5), IndexOutOfBounds);
}

TEST(DependencyManagement, EntriesAndFakeDependencies) {
  auto m = Module::apply(Organization("org"), ModuleName("lib"));
  auto plain = Dependency::apply(m, VersionConstraint::lazy("1.0"));
  // An empty type counts as "jar" in the key.
  EXPECT_EQ(plain->depManagementKey().type, Type::jar());
  auto first = Dependency::apply(m, VersionConstraint::lazy("1.0"));
  auto second = Dependency::apply(m, VersionConstraint::lazy("2.0"));
  auto table = DependencyManagement::addDependencies(
      {}, {{Configuration("compile"), first}, {Configuration(""), second}}, true);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.begin()->second, managed("1.0", "compile"));
  auto fake = managed("1.0").fakeDependency(plain->depManagementKey());
  EXPECT_EQ(*fake->module(), *m);
  EXPECT_TRUE(fake->module()->attributes().empty());
  EXPECT_EQ(fake->variantSelector(), VariantSelector::configuration(Configuration::empty()));
  EXPECT_EQ(fake->publication()->type(), Type::jar());
  EXPECT_EQ(fake->versionConstraint()->asString(), "1.0");
  DependencyManagement::Key bad{Organization("a/b"), ModuleName("n"), Type::jar(), Classifier()};
  EXPECT_THROW(bad.fakeModule(), AssertionError);
}

// ---- override tables ----

TEST(Overrides, IdentityRules) {
  auto t = Overrides::apply({{key("g"), values("1.0")}, {key("h"), values("2.0")}});
  auto same = [&](const Overrides& o) { return o.sameInstance(t); };
  EXPECT_TRUE(same(t.filter([](const auto&, const auto&) { return true; })));
  EXPECT_TRUE(
      t.filter([](const auto&, const auto&) { return false; }).sameInstance(Overrides::empty()));
  EXPECT_EQ(t.filter([](const auto& k, const auto&) { return k == key("g"); }).size(), 1u);
  EXPECT_TRUE(same(t.map([](const auto& k, const auto& v) { return std::make_pair(k, v); })));
  EXPECT_TRUE(
      same(t.mapMap([](const Overrides::Map&) { return std::optional<Overrides::Map>(); })));
  EXPECT_TRUE(same(Overrides::add({Overrides::empty(), t, Overrides::empty()})));
  EXPECT_TRUE(t.global().sameInstance(Overrides::empty()));
  auto g = t.enforceGlobalStrictVersions();
  EXPECT_EQ(g.size(), 2u);
  EXPECT_TRUE(g.get(key("g"))->global);
  EXPECT_TRUE(g.global().sameInstance(g));
  EXPECT_TRUE(g.enforceGlobalStrictVersions().sameInstance(g));
  // A result of map with two entries on one key keeps the later one.
  auto collapsed = t.map([](const auto&, const auto& v) { return std::make_pair(key("x"), v); });
  EXPECT_EQ(collapsed.size(), 1u);
  EXPECT_FALSE(t.hasProperties());
  DependencyManagement::Key dollar{Organization("g"), ModuleName("a"), Type::jar(),
                                   Classifier("${c}")};
  EXPECT_TRUE(Overrides::apply({{dollar, values("1")}}).hasProperties());
  EXPECT_EQ(Overrides::productElementName(0), "map");
  EXPECT_THROW(Overrides::productElementName(1), IndexOutOfBounds);
  EXPECT_THROW(t.productElement(-1), IndexOutOfBounds);
}

TEST(Overrides, EqualityHashAndEmptyEntries) {
  // Equal maps are equal however they were built, and hash alike.
  Overrides::Map entries;
  for (int i = 0; i < 200; ++i)
    entries.emplace(key(("g" + std::to_string(i)).c_str()), values(std::to_string(i).c_str()));
  auto whole = Overrides::apply(entries);
  Overrides acc = Overrides::empty();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    acc = Overrides::add({acc, Overrides::apply({*it})});
  EXPECT_EQ(acc, whole);
  EXPECT_TRUE(acc.sameInstance(whole));  // equal live tables are one object
  EXPECT_EQ(acc.hashCode(), whole.hashCode());
  EXPECT_EQ(acc.flatten(), entries);
  auto changed = whole.updated({{key("g7"), values("x")}}, {key("g8")});
  EXPECT_FALSE(changed == whole);
  EXPECT_EQ(changed.get(key("g7"))->versionConstraint->asString(), "x");
  EXPECT_EQ(changed.get(key("g8")), nullptr);
  EXPECT_EQ(whole.get(key("g7"))->versionConstraint->asString(), "7");  // the original stays
  // A blank entry kept by keepingEmptyEntries counts for nothing but stays in the map.
  auto blank = Overrides::keepingEmptyEntries({{key("k"), values("")}});
  EXPECT_TRUE(blank.isEmpty());
  EXPECT_EQ(blank.size(), 1u);
  EXPECT_TRUE(Overrides::add({blank, Overrides::empty()}).sameInstance(Overrides::empty()));
  auto merged = Overrides::mergeKeepingEmpty(Overrides::apply({{key("l"), values("1")}}), blank);
  EXPECT_EQ(merged.size(), 2u);
  EXPECT_TRUE(merged.nonEmpty());
  ASSERT_NE(merged.get(key("k")), nullptr);
  EXPECT_TRUE(merged.get(key("k"))->isEmpty());
}

TEST(Overrides, StructureAgainstAnOrderedMap) {
  // Random insertions, removals and merges against std::map; keys share hash prefixes often
  // enough at this size that sub-nodes are split and folded back.
  std::mt19937 rng(7);
  Overrides::Map reference;
  Overrides table = Overrides::empty();
  for (int step = 0; step < 3000; ++step) {
    auto k = key(("k" + std::to_string(rng() % 500)).c_str());
    if (rng() % 3 == 0) {
      reference.erase(k);
      table = table.updated({}, {k});
    } else {
      Values v = values(std::to_string(rng() % 7).c_str());
      reference.insert_or_assign(k, v);
      table = table.updated({{k, v}}, {});
    }
    if (step % 500 == 0) {
      ASSERT_EQ(table.flatten(), reference) << step;
    }
  }
  EXPECT_EQ(table.flatten(), reference);
  EXPECT_EQ(table, Overrides::keepingEmptyEntries(reference));
  // A merge keeps the first table's values and adds the second's other keys.
  Overrides::Map second;
  for (int i = 0; i < 300; ++i)
    second.emplace(key(("k" + std::to_string(i * 2)).c_str()), values("m", "test"));
  auto merged = Overrides::mergeKeepingEmpty(table, Overrides::keepingEmptyEntries(second));
  Overrides::Map expected = reference;
  for (const auto& [k, v] : second) {
    auto it = expected.find(k);
    if (it == expected.end()) {
      expected.emplace(k, v);
    } else {
      it->second = it->second.orElse(v);
    }
  }
  EXPECT_EQ(merged.flatten(), expected);
  // Merging a table with itself, or with one that adds nothing, gives it back.
  EXPECT_TRUE(Overrides::mergeKeepingEmpty(merged, merged).sameInstance(merged));
  EXPECT_TRUE(Overrides::mergeKeepingEmpty(merged, table).sameInstance(merged));
}

// ---- the shared-structure map under the tables ----

namespace {
// Few distinct hashes: equal hashes go down every level to the nodes that hold collisions.
struct FewHashes {
  std::size_t operator()(int x) const { return static_cast<std::size_t>(x % 3); }
};
using SmallMap = quarry::core::PersistentHashMap<int, int, FewHashes, std::equal_to<int>>;
std::map<int, int> contents(const SmallMap& m) {
  std::map<int, int> out;
  m.forEach([&](int k, int v) { out.emplace(k, v); });
  return out;
}
}  // namespace

TEST(PersistentHashMap, CollisionsRemovalsAndMerges) {
  std::mt19937 rng(11);
  std::map<int, int> reference;
  SmallMap m;
  for (int step = 0; step < 2000; ++step) {
    int k = static_cast<int>(rng() % 60);
    if (rng() % 3 == 0) {
      reference.erase(k);
      m = m.erase(k);
    } else {
      reference[k] = step;
      m = m.insert(k, step);
    }
    ASSERT_EQ(m.size(), reference.size());
  }
  EXPECT_EQ(contents(m), reference);
  for (const auto& [k, v] : reference) EXPECT_EQ(*m.find(k), v);
  EXPECT_EQ(m.find(1000), nullptr);
  // Built in another order, the map is equal; erasing a missing key gives the map itself.
  SmallMap other;
  for (auto it = reference.rbegin(); it != reference.rend(); ++it)
    other = other.insert(it->first, it->second);
  EXPECT_TRUE(m.equals(other, std::equal_to<int>()));
  EXPECT_TRUE(m.erase(1000).sameRoot(m));
  // Removing everything folds the map back to nothing.
  SmallMap gone = m;
  for (const auto& [k, v] : reference) gone = gone.erase(k);
  EXPECT_TRUE(gone.empty());
  // A merge keeps the receiver's values for shared keys.
  SmallMap later;
  for (int k = 50; k < 80; ++k) later = later.insert(k, -k);
  SmallMap merged = m.mergeWith(
      later, [](int first, int) { return first; }, std::equal_to<int>());
  std::map<int, int> expected = reference;
  for (int k = 50; k < 80; ++k) expected.emplace(k, -k);
  EXPECT_EQ(contents(merged), expected);
  EXPECT_TRUE(m.mergeWith(
                   SmallMap(), [](int a, int) { return a; }, std::equal_to<int>())
                  .sameRoot(m));
}

// A builder that inserts and erases in place gives the very shape the one-at-a-time updates
// give, and leaves untouched every map it started from or handed out before.
TEST(PersistentHashMap, BuilderErasesInPlaceLikeErase) {
  using WideMap = quarry::core::PersistentHashMap<int, int, std::hash<int>, std::equal_to<int>>;
  for (unsigned seed : {3u, 17u}) {
    std::mt19937 rng(seed);
    for (int round = 0; round < 40; ++round) {
      // Keys from a narrow range collide in FewHashes down to the collision nodes; the wide
      // map spreads them over several levels.
      SmallMap start;
      WideMap wideStart;
      std::map<int, int> reference;
      for (int i = 0; i < 30; ++i) {
        int k = static_cast<int>(rng() % 90);
        start = start.insert(k, i);
        wideStart = wideStart.insert(k * 977, i);
        reference[k] = i;
      }
      const std::map<int, int> startContents = contents(start);
      SmallMap oneByOne = start;
      WideMap wideOneByOne = wideStart;
      SmallMap::Builder b(start);
      WideMap::Builder wb(wideStart);
      for (int step = 0; step < 60; ++step) {
        int k = static_cast<int>(rng() % 90);
        if (rng() % 2) {
          bool there = reference.erase(k) > 0;
          EXPECT_EQ(b.erase(k), there);
          EXPECT_EQ(wb.erase(k * 977), there);
          oneByOne = oneByOne.erase(k);
          wideOneByOne = wideOneByOne.erase(k * 977);
        } else {
          reference[k] = -step;
          b.insert(k, -step);
          wb.insert(k * 977, -step);
          oneByOne = oneByOne.insert(k, -step);
          wideOneByOne = wideOneByOne.insert(k * 977, -step);
        }
      }
      SmallMap built = std::move(b).result();
      WideMap wideBuilt = std::move(wb).result();
      ASSERT_EQ(built.size(), reference.size());
      ASSERT_EQ(wideBuilt.size(), reference.size());
      EXPECT_EQ(contents(built), reference);
      EXPECT_TRUE(built.equals(oneByOne, std::equal_to<int>()));
      EXPECT_TRUE(wideBuilt.equals(wideOneByOne, std::equal_to<int>()));
      EXPECT_EQ(contents(start), startContents);
      EXPECT_EQ(wideStart.size(), startContents.size());
      // Erasing what is left through a builder folds the map back to nothing.
      SmallMap::Builder empty(built);
      for (const auto& [k, v] : reference) EXPECT_TRUE(empty.erase(k));
      EXPECT_FALSE(empty.erase(1000));
      EXPECT_TRUE(std::move(empty).result().empty());
      EXPECT_EQ(contents(built), reference);
    }
  }
}

TEST(Overrides, LookUpWithAKnownHashFindsWhatTheKeyFinds) {
  // The hash the caller hands over stands for the key's own: every table finds, or misses,
  // each key exactly as the plain look-up does, also in a table large enough to have levels.
  Overrides::Map many;
  static const char* const orgs[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  for (const char* o : orgs) many.emplace(key(o), values(o));
  for (int i = 0; i < 200; ++i) {
    const std::string o = "org" + std::to_string(i);
    many.emplace(
        DependencyManagement::Key{Organization(o), ModuleName("a"), Type::jar(), Classifier()},
        values("1"));
  }
  const DependencyManagement::Key other{Organization("a"), ModuleName("a"), Type("pom"),
                                        Classifier()};
  const Overrides tables[] = {Overrides::empty(), Overrides::apply({{key("g"), values("1.0")}}),
                              Overrides::apply({{key("g"), values("1.0")}, {other, values("2")}}),
                              Overrides::apply(many)};
  std::vector<DependencyManagement::Key> asked = {key("g"),    key("a"),      key("zz"),    other,
                                                  key("org7"), key("org199"), key("org200")};
  for (const auto& [k, v] : many) asked.push_back(k);
  for (const Overrides& t : tables) {
    SCOPED_TRACE(t.size());
    for (const auto& k : asked) {
      SCOPED_TRACE(k.toString());
      EXPECT_EQ(t.get(k, k.hashCode()), t.get(k));
    }
  }
  // A key asked with the hash of another finds nothing of its own.
  EXPECT_EQ(tables[1].get(key("g"), key("h").hashCode()), nullptr);
}
