/*
 * Checks descriptors as values, the members they compute on demand and keep, their choice of a
 * variant, and a repository's road from a version constraint to a descriptor. Descriptors start
 * from plain fields, which copies may share, so many tests change one copy and then look at the
 * others. Kept members are recognised by their address or by counting how often the function that
 * makes them runs. The repository tests run against an in-memory one that records the listings and
 * versions asked for, so both the answer and the road to it are checked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "resolver/core/Project.h"
#include "resolver/core/Repository.h"
#include "resolver/util/Future.h"
#include "resolver/version/VersionConstraint.h"
#include "resolver/version/VersionParse.h"

using namespace quarry::core;
using quarry::version::Version;
using quarry::version::VersionConstraint;
using Matcher = VariantSelector::VariantMatcher;
using AB = VariantSelector::AttributesBased;

namespace {

ModulePtr mod(const std::string& o, const std::string& n) {
  return Module::apply(Organization(o), ModuleName(n));
}

// The smallest descriptor the tests use, built anew on each call. Its module and version appear as
// org.example:lib:1.0 in the expected error texts below.
Project::Fields base() {
  Project::Fields f;
  f.module = mod("org.example", "lib");
  f.version0 = Version("1.0");
  return f;
}

// A later entry for the same attribute replaces an earlier one.
AB selector(std::vector<std::pair<std::string, Matcher>> entries) {
  AB a;
  for (auto& [k, v] : entries) a.matchers.insert_or_assign(k, v);
  return a;
}

// A one-entry override table managing org:a at `version`.
Overrides managing(const std::string& version) {
  // The version text is all that varies, so it serves as a mark: comparing a table with
  // managing("1") tells which maker's result a test got back.
  return Overrides::apply(
      {{DependencyManagement::Key{Organization("org"), ModuleName("a"), Type::jar(), Classifier()},
        DependencyManagement::Values{Configuration(), VersionConstraint::lazy(version),
                                     MinimizedExclusions::none(), false, false}}});
}

// Folds both outcomes into one text, the variant's name or the error's type and message, so that a
// test compares a single string.
std::string lookup(const Project& p, const AB& s) {
  auto r = p.variantFor(s);
  if (r.isRight()) return "variant " + r.rightValue().variantName;
  return std::string(r.leftValue()->typeName()) + ": " + r.leftValue()->message();
}

}  // namespace

TEST(Project, FieldsCopiesAndCaches) {
  Project p(base());
  // With no actual version set, the accessor falls back to the plain version.
  EXPECT_EQ(p.actualVersion0(), Version("1.0"));
  // Setting the actual version to the value it would fall back to leaves the accessor's answer
  // alone but still makes another descriptor: equality looks at the stored field, not at the
  // resolved one.
  auto withActual = p.withActualVersionOpt0(Version("1.0"));
  EXPECT_EQ(withActual.actualVersion0(), Version("1.0"));
  EXPECT_FALSE(withActual == p);
  auto relocated = p.withRelocated(true);
  EXPECT_FALSE(relocated == p);
  Project q(base());
  (void)p.hashCode();
  // p has already been asked for its hash and q has not; that difference must not enter into
  // equality.
  EXPECT_TRUE(p == q);
  EXPECT_EQ(p.hashCode(), q.hashCode());
  auto same = p.withVersion0(Version("1.0"));
  EXPECT_TRUE(same == p);
  EXPECT_EQ(same.hashCode(), p.hashCode());
  // p's hash was computed before this copy was made, so a copy that took it over along with the
  // fields would fail here.
  EXPECT_NE(p.withVersion0(Version("2.0")).hashCode(), p.hashCode());
  EXPECT_TRUE(p.allConfigurations().empty());
  EXPECT_TRUE(p.depMgmtEquivalentConfigurations().empty());
  std::string text = p.toString();
  // rfind from position 0 can match only at the very start, so a result of 0 means the text begins
  // this way.
  EXPECT_EQ(text.rfind("Project(org.example:lib, Version(1.0), ", 0), 0u) << text;
  EXPECT_NE(text.find(", false, None, List(), Info("), std::string::npos) << text;
}

// Copies of the fields share their lists and maps; changing one copy, whichever way a
// descriptor reader does it, leaves every other copy as it was.
TEST(Project, SharedFieldsChangeOnlyTheCopyChanged) {
  // The fields start with a and c; b is what the changes add, so its place among the names shows
  // where each change put it.
  DependencyPtr a = Dependency::apply(mod("org", "a"), VersionConstraint::lazy("1"));
  DependencyPtr b = Dependency::apply(mod("org", "b"), VersionConstraint::lazy("1"));
  DependencyPtr c = Dependency::apply(mod("org", "c"), VersionConstraint::lazy("1"));
  Variant compile = Variant::configuration(Configuration("compile"));
  Project::Fields original = base();
  original.dependencies0 = {{compile, a}, {compile, c}};
  original.configurations = {{Configuration("compile"), {}}};
  // Built before any change, as the yardstick for the original at the end of each round.
  const Project before(original);

  using Change = void (*)(Project::Fields&, const Variant&, const DependencyPtr&);
  // The lambdas capture nothing, so they convert to the plain function pointer, which also fixes
  // their auto parameters. The configurations count is 1 where the single compile entry stays
  // alone and 2 where a change adds another.
  struct Case {
    const char* name;
    Change change;
    std::vector<std::string> deps;  // of the changed copy
    std::size_t configurations;
  } cases[] = {
      {"emplace_back",
       [](auto& f, const auto& v, const auto& d) { f.dependencies0.emplace_back(v, d); },
       {"a", "c", "b"},
       1},
      {"push_back",
       [](auto& f, const auto& v, const auto& d) {
         f.dependencies0.push_back(std::make_pair(v, d));
       },
       {"a", "c", "b"},
       1},
      {"insert in the middle",
       [](auto& f, const auto& v, const auto& d) {
         // Inserting at begin() + 1 of the two entries a and c puts b between them. The position
         // is taken from the copy's list, not from the original's.
         std::vector<std::pair<Variant, DependencyPtr>> one{{v, d}};
         f.dependencies0.insert(f.dependencies0.begin() + 1, one.begin(), one.end());
       },
       {"a", "b", "c"},
       1},
      {"clear", [](auto& f, const auto&, const auto&) { f.dependencies0.clear(); }, {}, 1},
      {"assign",
       [](auto& f, const auto& v, const auto& d) {
         f.dependencies0 = {{v, d}};
       },
       {"b"},
       1},
      {"insert_or_assign",
       [](auto& f, const auto&, const auto&) {
         // A new key, so the copy ends with two configurations while the original keeps one.
         f.configurations.insert_or_assign(Configuration("runtime"),
                                           std::vector<Configuration>{Configuration("compile")});
       },
       {"a", "c"},
       2},
      {"emplace",
       [](auto& f, const auto&, const auto&) {
         f.configurations.emplace(Configuration("test"), std::vector<Configuration>{});
       },
       {"a", "c"},
       2},
  };
  for (const auto& k : cases) {
    // Each round copies the original again, so a change that leaked into it would also upset the
    // rounds that follow.
    Project::Fields copy = original;
    k.change(copy, compile, b);
    Project changed(copy);
    std::vector<std::string> names;
    for (const auto& [v, d] : changed.dependencies0()) names.push_back(d->module()->name().value());
    EXPECT_EQ(names, k.deps) << k.name;
    EXPECT_EQ(changed.configurations().size(), k.configurations) << k.name;
    // The original and a descriptor built from it are untouched.
    EXPECT_EQ(original.dependencies0.size(), 2u) << k.name;
    EXPECT_EQ(original.configurations.size(), 1u) << k.name;
    // Compares a descriptor built now from the original with the one built before the changes,
    // which also catches an altered entry that leaves the sizes alone.
    EXPECT_TRUE(Project(original) == before) << k.name;
    EXPECT_EQ(before.dependencies0().size(), 2u) << k.name;
  }

  // Equal values are equal descriptors with equal hashes, shared or not, empty or emptied.
  Project::Fields rebuilt = base();
  // These lists are made separately and share nothing with the original's but the dependencies a
  // and c they point to.
  rebuilt.dependencies0 = {{compile, a}, {compile, c}};
  rebuilt.configurations = {{Configuration("compile"), {}}};
  EXPECT_TRUE(Project(rebuilt) == before);
  EXPECT_EQ(Project(rebuilt).hashCode(), before.hashCode());
  // Clearing lists that once held entries has to give the same value and hash as fields that never
  // had them, so no trace of the earlier contents may count.
  Project::Fields emptied = original;
  emptied.dependencies0.clear();
  emptied.configurations.clear();
  EXPECT_TRUE(Project(emptied) == Project(base()));
  EXPECT_EQ(Project(emptied).hashCode(), Project(base()).hashCode());
}

// Threads copying one set of fields, changing their copies and dropping them leave the shared
// lists as they were; a list emptied in place is still its own once shared.
TEST(Project, SharedFieldsCopiedAndChangedFromManyThreads) {
  DependencyPtr a = Dependency::apply(mod("org", "a"), VersionConstraint::lazy("1"));
  DependencyPtr b = Dependency::apply(mod("org", "b"), VersionConstraint::lazy("1"));
  Variant compile = Variant::configuration(Configuration("compile"));
  Project::Fields original = base();
  // The same entry stands twice on purpose of the count: duplicates are kept, so the size is 2
  // here and 3 after one more.
  original.dependencies0 = {{compile, a}, {compile, a}};
  original.configurations = {{Configuration("compile"), {}}};
  const Project before(original);
  // The threads count mismatches here, and the test checks the sum once they have been joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 6; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        Project::Fields copy = original;
        // Adding the thread's number makes neighbouring threads take different branches in the
        // same round, so one extends the dependencies while another extends the configurations of
        // copies from the same original.
        if ((i + t) % 2) {
          copy.dependencies0.push_back(std::make_pair(compile, b));
        } else {
          copy.configurations.emplace(Configuration("test"), std::vector<Configuration>{});
        }
        Project p(copy);
        Project q = p;
        // An odd sum added one dependency, giving 2 + 1 = 3 with 1 configuration. An even sum
        // added one configuration, giving 2 dependencies and 1 + 1 = 2 configurations.
        const std::size_t deps = (i + t) % 2 ? 3 : 2, configs = (i + t) % 2 ? 1 : 2;
        if (q.dependencies0().size() != deps || q.configurations().size() != configs ||
            original.dependencies0.size() != 2 || before.configurations().size() != 1)
          ++wrong;
      }
    });
  // The threads use locals of this test by reference, so they have to end before the count is read
  // and before the test returns.
  for (auto& t : ts) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(Project(original) == before);

  // An entry-less insert leaves a list that holds nothing; a copy changed afterwards is apart.
  Project::Fields emptied = base();
  std::vector<std::pair<Variant, DependencyPtr>> none;
  // Inserting an empty range may still touch the list's storage. The result has to count as empty,
  // equal to a list never touched, and must not take in what a later copy adds.
  emptied.dependencies0.insert(emptied.dependencies0.begin(), none.begin(), none.end());
  Project::Fields changed = emptied;
  changed.dependencies0.push_back(std::make_pair(compile, b));
  EXPECT_TRUE(emptied.dependencies0.empty());
  EXPECT_EQ(changed.dependencies0.size(), 1u);
  EXPECT_TRUE(Project(emptied) == Project(base()));
}

// The descriptive fields (versions listing, snapshot versioning, info) are held apart from the
// others and shared by copies. Each reaches the accessors, the record and equality alike, made
// in any of the ways the readers make them; a copy that changes one changes only itself, and
// a copy that changes another field keeps them.
TEST(Project, DescriptiveFieldsKeptThroughEveryCopy) {
  Info info = Info::apply("A library.", "https://lib.example/", {{"Apache-2.0", std::nullopt}}, {},
                          std::nullopt, std::nullopt);
  // The first two arguments are the latest version and the latest release, followed by the
  // available versions and the time of the last update.
  Versions versions(Version("2.0"), Version("2.0"), {Version("1.0"), Version("2.0")}, std::nullopt);
  SnapshotVersioning snapshot;
  snapshot.module = mod("org.example", "lib");
  snapshot.version0 = Version("1.0-SNAPSHOT");
  snapshot.timestamp = "20200101.000000";
  using Set = void (*)(Project::Fields&);
  // Each row sets one descriptive field in another way: writing into a member, assigning a whole
  // value, and assigning a default one. The last matters because a default snapshot versioning
  // that is present must still differ from having none.
  const std::pair<const char*, Set> changes[] = {
      {"info", [](Project::Fields& f) { f.info.description = "A library."; }},
      {"versions",
       [](Project::Fields& f) {
         f.versions = Versions(Version("2.0"), Version("2.0"), {Version("2.0")}, std::nullopt);
       }},
      {"snapshot", [](Project::Fields& f) { f.snapshotVersioning = SnapshotVersioning{}; }},
  };
  for (const auto& [name, change] : changes) {
    Project::Fields f = base();
    change(f);
    // Copied rather than moved, since f is compared with the descriptor's accessors below.
    const Project p(f);
    Project::Fields g = base();
    change(g);
    const Project q(std::move(g));  // built apart: equal by value
    EXPECT_TRUE(p == q) << name;
    EXPECT_EQ(p.hashCode(), q.hashCode()) << name;
    EXPECT_FALSE(p == Project(base())) << name;
    EXPECT_NE(p.toString(), Project(base()).toString()) << name;
    // Reads the fields back as a record, a different road from the accessors checked further down;
    // both have to give the same values.
    EXPECT_TRUE(p.fields().info == f.info && p.fields().versions == f.versions &&
                p.fields().snapshotVersioning == f.snapshotVersioning)
        << name;
    // Copies that change a common field keep the descriptive ones, and the other way round.
    const Project moved = p.withVersion0(Version("3.0"));
    EXPECT_TRUE(moved.info() == f.info && moved.versions() == f.versions &&
                moved.snapshotVersioning() == f.snapshotVersioning)
        << name;
    EXPECT_EQ(moved.version0(), Version("3.0")) << name;
    // Going to version 3.0 and back to 1.0 has to give the starting value again, descriptive field
    // included.
    EXPECT_TRUE(moved.withVersion0(Version("1.0")) == p) << name;
    // All three are reset though just one was set, so resetting a field that is already unset has
    // to change nothing, and the result equals the plain descriptor in value and hash.
    const Project cleared =
        p.withInfo(Info()).withVersions(std::nullopt).withSnapshotVersioning(std::nullopt);
    EXPECT_TRUE(cleared == Project(base())) << name;
    EXPECT_EQ(cleared.hashCode(), Project(base()).hashCode()) << name;
    EXPECT_TRUE(p.info() == f.info && p.versions() == f.versions) << name;  // p untouched
  }
  // All three at once, then each replaced in a copy.
  Project::Fields f = base();
  f.info = info;
  f.versions = versions;
  f.snapshotVersioning = snapshot;
  const Project p(f);
  // at() throws when the entry is missing, where an index would read past the end.
  EXPECT_EQ(p.info().licenseInfo.at(0).name, "Apache-2.0");
  EXPECT_EQ(p.versions()->available0().size(), 2u);
  EXPECT_EQ(p.snapshotVersioning()->timestamp, "20200101.000000");
  // Replacing the info must leave the two other descriptive fields with the copy, and must leave
  // p's own info alone.
  const Project other = p.withInfo(Info());
  EXPECT_TRUE(other.info() == Info());
  EXPECT_TRUE(other.versions() == f.versions && other.snapshotVersioning() == f.snapshotVersioning);
  EXPECT_TRUE(p.info() == info);
  EXPECT_FALSE(other == p);
  // Assigning over a descriptor with other contents has to replace the descriptive fields as well
  // as the common ones.
  Project assigned(base());
  assigned = p;
  EXPECT_TRUE(assigned == p);
  EXPECT_EQ(assigned.hashCode(), p.hashCode());
  EXPECT_EQ(assigned.info().description, "A library.");
}

TEST(Project, ComputedMembersFromManyThreads) {
  auto f = base();
  // runtime extends compile, so its full set below has 2 members, runtime itself and compile.
  f.configurations = {{Configuration("runtime"), {Configuration("compile")}},
                      {Configuration("compile"), {}}};
  // Two of the four variants end up in the equivalence table, the ones with both a category and a
  // usage. platformBare lacks the usage and plain lacks the category.
  f.variants = {
      {{"platformApi"}, {{"org.gradle.category", "platform"}, {"org.gradle.usage", "java-api"}}},
      {{"platformBare"}, {{"org.gradle.category", "platform"}}},
      {{"plain"}, {{"org.gradle.usage", "java-api"}}},
      {{"runtimeElements"},
       {{"org.gradle.category", "library"}, {"org.gradle.usage", "java-runtime"}}}};
  f.parent0 = std::make_pair(mod("org", "parent"), Version("1"));
  Project p(std::move(f));
  std::vector<std::thread> ts;
  // The threads store addresses here, each in its own slot, so no lock is needed. Equal addresses
  // afterwards mean that all threads were given the same kept object.
  std::vector<const void*> configs(6), eq(6);
  std::vector<std::size_t> hashes(6);
  // Starts at -1 so that a slot no thread wrote differs from both answers, 0 and 1. The elements
  // are int because vector<bool> packs its elements, and threads could not write neighbouring ones
  // at the same time.
  std::vector<int> imports(6, -1);
  std::vector<const void*> parents(6);
  // Threads asking for either kind of the own table: one kind is made once and kept, the
  // other made on every request; each thread gets its kind's table.
  std::vector<Overrides> own(6, Overrides::empty());
  std::atomic<int> made[2] = {0, 0};
  for (int i = 0; i < 6; ++i)
    ts.emplace_back([&, i] {
      configs[i] = &p.allConfigurations();
      eq[i] = &p.depMgmtEquivalentConfigurations();
      hashes[i] = p.hashCode();
      // The descriptor has no dependencies and no management entries, so the answer is no,
      // whatever the predicate says.
      imports[i] = p.mayImport([](const auto& e) { return e.second == nullptr; });
      parents[i] = p.parentConstraint().get();
      // Even threads ask for one kind and odd ones for the other, so each kind is requested three
      // times, and the counter is picked by the same parity.
      own[i] = p.ownManagement(i % 2 == 0, [&] {
        ++made[i % 2];
        return managing(i % 2 == 0 ? "1" : "2");
      });
    });
  for (auto& t : ts) t.join();
  for (int i = 1; i < 6; ++i) {
    // The addresses are compared, not the contents: two equal tables made by two threads would
    // fail here.
    EXPECT_EQ(configs[i], configs[0]);
    EXPECT_EQ(eq[i], eq[0]);
    EXPECT_EQ(hashes[i], hashes[0]);
    EXPECT_EQ(imports[i], 0);
    EXPECT_EQ(parents[i], parents[0]);
  }
  for (int i = 0; i < 6; ++i) EXPECT_EQ(own[i], managing(i % 2 == 0 ? "1" : "2")) << i;
  // The kind that gets in first is made once for its three threads, the other once per request,
  // three times. Which one wins depends on scheduling, so the counts are compared as a multiset: 1
  // and 3 in either order.
  EXPECT_EQ(std::multiset<int>({made[0].load(), made[1].load()}), (std::multiset<int>{1, 3}));
  EXPECT_EQ(p.allConfigurations().at(Configuration("runtime")).size(), 2u);
  const auto& m = p.depMgmtEquivalentConfigurations();
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at({"platformApi"}),
            Configuration::compile());  // a platform stands for a library here
  EXPECT_EQ(m.at({"runtimeElements"}), Configuration::runtime());
}

// The own management table is made on the first request and kept for the kind asked then;
// the other kind is made on every request, and copies make their own.
TEST(Project, OwnManagementKeptForTheKindFirstAsked) {
  Project p(base());
  int made = 0;
  // Returns a maker whose table carries the given version and which counts its runs, so a test
  // sees both whose table it got and whether the maker ran at all.
  auto make = [&](const char* version) {
    return [&made, version] {
      ++made;
      return managing(version);
    };
  };
  EXPECT_EQ(p.ownManagement(false, make("1")), managing("1"));
  // The maker for "9" must not run: the table for this kind is kept from the request before, so
  // "1" comes back and the count stays at 1.
  EXPECT_EQ(p.ownManagement(false, make("9")), managing("1"));
  EXPECT_EQ(made, 1);
  // The other kind finds the place taken, so both requests run their makers, and the count goes
  // from 1 to 3.
  EXPECT_EQ(p.ownManagement(true, make("2")), managing("2"));
  EXPECT_EQ(p.ownManagement(true, make("3")), managing("3"));
  EXPECT_EQ(made, 3);
  // The copy starts with nothing kept, so the kind it is first asked for, true, becomes the kept
  // one. Its second request returns "4" again, and the count rises by one, to 4.
  Project copy = p.withProperties({{"k", "v"}});
  EXPECT_EQ(copy.ownManagement(true, make("4")), managing("4"));
  EXPECT_EQ(copy.ownManagement(true, make("5")), managing("4"));
  EXPECT_EQ(made, 4);
  Project assigned(base());
  // Assignment counts as a new start too: the maker for "6" runs and takes the count to 5.
  assigned = p;
  EXPECT_EQ(assigned.ownManagement(true, make("6")), managing("6"));
  EXPECT_EQ(made, 5);
}

// The derived override tables: one per kind, each made once whichever thread asks first and
// whatever else was asked before; every form made from the descriptor, copied or assigned,
// makes its own.
TEST(Project, DerivedOverridesPerKindAndPerDescriptor) {
  using Kind = Project::DerivedOverrides;
  Project p(base());
  // Indexed by the kind's numeric value, so both kinds have to convert to 0 or 1.
  std::atomic<int> made[2] = {0, 0};
  auto make = [&](Kind kind, const char* version) {
    return [&made, kind, version] {
      ++made[static_cast<int>(kind)];
      return managing(version);
    };
  };
  // Addresses into p, used to the end of the test, so p must outlive them and must not move a
  // table once it has handed it out.
  std::vector<const Overrides*> tables(8);
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      // Half of the threads ask another rarely asked member first.
      if (i % 4 < 2) (void)p.allConfigurations();
      // The parity picks the kind, while the condition above holds for threads 0, 1, 4 and 5. So
      // either kind is requested both by threads that asked for the configurations first and by
      // threads that did not.
      const Kind kind = i % 2 ? Kind::allProperties : Kind::staticProperties;
      tables[i] = &p.derivedOverrides(kind, make(kind, i % 2 ? "all" : "static"));
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(made[0].load(), 1);
  EXPECT_EQ(made[1].load(), 1);
  for (int i = 0; i < 8; ++i) {
    // tables[i % 2] is the table that thread 0 or 1 got, so all threads of one kind are held to
    // the same address.
    EXPECT_EQ(tables[i], tables[i % 2]) << i;
    EXPECT_EQ(*tables[i], managing(i % 2 ? "all" : "static")) << i;
  }
  EXPECT_NE(tables[0], tables[1]);
  // The table is already there, so the maker for "x" does not run and the address stays the same.
  EXPECT_EQ(&p.derivedOverrides(Kind::staticProperties, make(Kind::staticProperties, "x")),
            tables[0]);
  Project assigned(base());
  (void)assigned.derivedOverrides(Kind::staticProperties, make(Kind::staticProperties, "old"));
  // The target already keeps a table marked "old". Assignment has to drop it, or the loop below
  // would get "old" back in place of "assigned".
  assigned = p;
  // form is a reference so that the assigned row tests that very object; a value member would test
  // a copy of it. Temporaries bound in the braces of an aggregate live as long as the array.
  struct Case {
    const char* name;
    const Project& form;
  } cases[] = {{"withProperties", p.withProperties({{"k", "v"}})},
               {"copied", Project(p)},
               {"assigned", assigned}};
  for (const auto& c : cases) {
    const Overrides& own =
        c.form.derivedOverrides(Kind::staticProperties, make(Kind::staticProperties, c.name));
    EXPECT_EQ(own, managing(c.name)) << c.name;
    EXPECT_NE(&own, tables[0]) << c.name;
    EXPECT_TRUE(c.form.allConfigurations().empty()) << c.name;
  }
  // The two are one run by the threads and one for the "old" table, the three are one for each
  // form in the loop. The maker for "x" adds nothing.
  EXPECT_EQ(made[0].load(), 2 + 3);
  // The first table is still in place and unchanged after p was copied and assigned from.
  EXPECT_EQ(*tables[0], managing("static"));
}

// Whether a descriptor may import is asked of each entry of both lists once, on the first
// request; copies with other lists ask again and answer for their own.
TEST(Project, MayImportAskedOncePerDescriptor) {
  auto dep = [](const std::string& name) {
    return Dependency::apply(mod("org", name), VersionConstraint::lazy("1"));
  };
  auto entry = [&](const std::string& config, const std::string& name) {
    return std::make_pair(Variant::configuration(Configuration(config)), dep(name));
  };
  // Asks for the configuration without a check, which suits the entries made here, as all of them
  // are configuration variants.
  auto isImport = [](const std::pair<Variant, DependencyPtr>& e) {
    return e.first.asConfigurationVariant()->configuration.value() == "import";
  };
  // In the rows that expect yes, the import entry is the last of its list, so a search that looked
  // at first entries alone would fail. The third row has it among the management entries, so both
  // lists have to be searched.
  struct Case {
    const char* name;
    Project::VariantDependencies dependencies, management;
    bool mayImport;
  } cases[] = {
      {"none", {entry("compile", "a"), entry("runtime", "b")}, {entry("", "m")}, false},
      {"last dependency", {entry("compile", "a"), entry("import", "b")}, {}, true},
      {"management only", {entry("compile", "a")}, {entry("", "m"), entry("import", "n")}, true},
  };
  for (const auto& c : cases) {
    auto f = base();
    f.dependencies0 = c.dependencies;
    f.dependencyManagement0 = c.management;
    Project p(std::move(f));
    std::size_t asked = 0;
    // Counts the questions, so that an answer that was kept can be told from one worked out again.
    auto counting = [&](const std::pair<Variant, DependencyPtr>& e) {
      ++asked;
      return isImport(e);
    };
    EXPECT_EQ(p.mayImport(counting), c.mayImport) << c.name;
    // Checks no exact number, so a search may stop at the first entry that imports.
    EXPECT_GT(asked, 0u) << c.name;
    // With the counter back at 0, the second request has to answer without asking the predicate.
    // The kept answer therefore stands for whatever predicate comes later, and callers have to
    // pass the same question each time.
    asked = 0;
    EXPECT_EQ(p.mayImport(counting), c.mayImport) << c.name;
    EXPECT_EQ(asked, 0u) << c.name;
    // Copies answer for their own lists, whatever this one answered.
    EXPECT_TRUE(p.withDependencies0({entry("import", "x")}).mayImport(isImport)) << c.name;
    // Both lists have to be emptied: in the third row the management entries alone would still
    // give yes.
    EXPECT_FALSE(p.withDependencies0({}).withDependencyManagement0({}).mayImport(isImport))
        << c.name;
    EXPECT_TRUE(Project(p).withDependencyManagement0({entry("import", "y")}).mayImport(isImport))
        << c.name;
  }
}

// The constraint by which a descriptor's parent is looked up names exactly the parent's
// version; it is made once, kept by the forms made from the descriptor that keep its parent,
// and made anew for a form with another parent.
TEST(Project, ParentConstraintFollowsTheParent) {
  auto f = base();
  f.parent0 = std::make_pair(mod("org", "parent"), Version("1.2"));
  Project p(std::move(f));
  // Held as a reference to the place inside p, so the check below can compare addresses and show
  // that a second request makes nothing new.
  const auto& made = p.parentConstraint();
  EXPECT_EQ(made->asString(), "1.2");
  EXPECT_EQ(made->preferred(), Version("1.2"));
  EXPECT_EQ(&p.parentConstraint(), &made);
  // shared tells whether the form must hold the very constraint object of p, not merely an equal
  // one.
  struct Case {
    const char* name;
    Project form;
    const char* expected;
    bool shared;
  } cases[] = {
      {"same parent", p.withVersion0(Version("2.0")), "1.2", true},
      {"same version, other module",
       p.withParent0(std::make_pair(mod("org", "other"), Version("1.2"))), "1.2", true},
      {"other version", p.withParent0(std::make_pair(mod("org", "parent"), Version("1.3"))), "1.3",
       false},
      {"copied", Project(p), "1.2", false},
  };
  // The constraint holds a version and no module, so changing the parent's module alone keeps it,
  // while 1.3 in place of 1.2 makes another. A plain copy makes its own, with the same text.
  for (const auto& c : cases) {
    EXPECT_EQ(c.form.parentConstraint()->asString(), c.expected) << c.name;
    EXPECT_EQ(c.form.parentConstraint() == made, c.shared) << c.name;
  }
  // Made from a descriptor that never made its own: made anew.
  auto g = base();
  g.parent0 = std::make_pair(mod("org", "parent"), Version("1.2"));
  Project fresh(std::move(g));
  // fresh has not been asked for its constraint yet, so the form made from it has nothing to take
  // over. Both then make their own: the text agrees, the objects differ.
  Project fromFresh = fresh.withVersion0(Version("3"));
  EXPECT_EQ(fromFresh.parentConstraint()->asString(), "1.2");
  EXPECT_NE(fromFresh.parentConstraint(), fresh.parentConstraint());
}

TEST(Project, VariantLookup) {
  auto f = base();
  // Two library variants differ in usage, and the third has a docs type and no category. Selectors
  // that ask for category library therefore leave sources out.
  f.variants = {
      {{"runtimeElements"},
       {{"org.gradle.usage", "java-runtime"}, {"org.gradle.category", "library"}}},
      {{"apiElements"},
       {{"org.gradle.usage", "java-api"}, {"org.gradle.category", "library"}, {"$x", "1"}}},
      {{"sources"}, {{"org.gradle.usage", "java-runtime"}, {"org.gradle.docstype", "sources"}}}};
  Project p(std::move(f));
  // Fixes the category to library and leaves the usage to the caller.
  auto usage = [](Matcher m) {
    return selector(
        {{"org.gradle.usage", std::move(m)}, {"org.gradle.category", Matcher::Equals("library")}});
  };
  EXPECT_EQ(lookup(p, usage(Matcher::Runtime())),
            "variant runtimeElements");  // (2, 0) beats (1, 0)
  EXPECT_EQ(lookup(p, usage(Matcher::Api())), "variant apiElements");
  // AnyOf holds when one of its parts does. apiElements is the variant with the java-api usage,
  // and nothing here has "other".
  EXPECT_EQ(lookup(p, selector({{"org.gradle.usage",
                                 Matcher::AnyOf({Matcher::Api(), Matcher::Equals("other")})}})),
            "variant apiElements");
  // Both library variants fit equally well, so the choice is refused rather than made by order.
  // The error lists the two that fit, by name and not in the order they were declared, and leaves
  // out sources.
  EXPECT_EQ(
      lookup(p, selector({{"org.gradle.category", Matcher::Equals("library")}})),
      "quarry.error.VariantError.FoundTooManyVariants: Found too many variants in "
      "org.example:lib:1.0 for "
      "{ org.gradle.category=library }:\n"
      "apiElements: {\n  org.gradle.category: library\n  org.gradle.usage: java-api\n  $x: 1\n}\n"
      "runtimeElements: {\n  org.gradle.category: library\n  org.gradle.usage: java-runtime\n}");
  // The message names the actual version, 1.0.1, not the plain one. Since nothing fits, it lists
  // all three variants, and the selector's attributes come out sorted although usage was given
  // first.
  EXPECT_EQ(
      lookup(p.withActualVersionOpt0(Version("1.0.1")), usage(Matcher::Equals("none"))),
      "quarry.error.VariantError.NoVariantFound: No variant found in org.example:lib:1.0.1 for "
      "{ org.gradle.category=library, org.gradle.usage=none } among:\n"
      "apiElements: {\n  org.gradle.category: library\n  org.gradle.usage: java-api\n  $x: 1\n}\n"
      "runtimeElements: {\n  org.gradle.category: library\n  org.gradle.usage: java-runtime\n}\n"
      "sources: {\n  org.gradle.docstype: sources\n  org.gradle.usage: java-runtime\n}");
  // With no variants even an empty selector finds nothing; its braces then hold two spaces, and
  // the list after "among:" is empty.
  EXPECT_EQ(lookup(Project(base()), AB::empty()),
            "quarry.error.VariantError.NoVariantFound: No variant found in org.example:lib:1.0 for "
            "{  } among:\n");
}

TEST(Project, PlatformRetryForBoms) {
  auto f = base();
  f.variants = {{{"platformElements"},
                 {{"org.gradle.category", "platform"}, {"org.gradle.usage", "java-api"}}}};
  // Management entries without dependencies are what make this descriptor count as a bill of
  // materials below.
  f.dependencyManagement0 = {{Variant::emptyConfiguration(),
                              Dependency::apply(mod("g", "a"), VersionConstraint::lazy("1"))}};
  Project bom(f);
  auto library = selector(
      {{"org.gradle.category", Matcher::Equals("library")}, {"org.gradle.usage", Matcher::Api()}});
  // The request asks for a library and the descriptor offers just a platform, so this succeeds
  // through a second try with the category changed to platform.
  EXPECT_EQ(lookup(bom, library), "variant platformElements");
  // With one dependency added the descriptor gets no second try, and the error shows the category
  // as it was asked, library.
  f.dependencies0 = f.dependencyManagement0;
  EXPECT_EQ(
      lookup(Project(f), library)
          .rfind("quarry.error.VariantError.NoVariantFound: No variant found in "
                 "org.example:lib:1.0 for { org.gradle.category=library, org.gradle.usage=api }",
                 0),
      0u);
  // The single variant offers java-api, so a runtime request fails in the second try too. The
  // error then shows category platform, the selector of that second try, not the one the caller
  // passed.
  auto runtimeLibrary = selector({{"org.gradle.category", Matcher::Equals("library")},
                                  {"org.gradle.usage", Matcher::Runtime()}});
  EXPECT_EQ(
      lookup(bom, runtimeLibrary)
          .rfind(
              "quarry.error.VariantError.NoVariantFound: No variant found in "
              "org.example:lib:1.0 for { org.gradle.category=platform, org.gradle.usage=runtime }",
              0),
      0u);
}

TEST(Project, RelocatedVariants) {
  auto target = Dependency::apply(mod("new", "lib"), VersionConstraint::lazy("2"));
  auto other = Dependency::apply(mod("new", "other"), VersionConstraint::lazy("2"));
  auto f = base();
  // Just "moved" passes. "upper" and "yes" fail because the mark has to be exactly "true", "twice"
  // because it has two dependencies, and "none" because it has no dependency to point to.
  f.variants = {{{"moved"}, {{"$relocated", "true"}}},
                {{"upper"}, {{"$relocated", "TRUE"}}},
                {{"twice"}, {{"$relocated", "true"}}},
                {{"none"}, {{"$relocated", "true"}}},
                {{"yes"}, {{"$relocated", "yes"}}}};
  // The second entry belongs to a configuration that is also called moved. It must not count as
  // the variant's, or moved would have two targets and fail like twice. The last entry names a
  // variant that does not exist.
  f.dependencies0 = {{Variant::attributes("moved"), target},
                     {Variant::configuration(Configuration("moved")), other},
                     {Variant::attributes("upper"), target},
                     {Variant::attributes("twice"), target},
                     {Variant::attributes("twice"), other},
                     {Variant::attributes("yes"), target},
                     {Variant::attributes("absent"), target}};
  Project p(f);
  // Stops the test here if there is no result, since the next line dereferences it.
  ASSERT_TRUE(p.isRelocatedVariant({"moved"}));
  EXPECT_EQ(p.isRelocatedVariant({"moved"})->get(), target.get());
  for (const char* v : {"upper", "twice", "none", "yes", "absent"})
    EXPECT_FALSE(p.isRelocatedVariant({v})) << v;
}

// A repository of fixed projects that counts how often it is asked.
class FakeRepository : public Repository {
 public:
  // Keyed by the version's text alone; the module asked for plays no part in a lookup.
  std::map<std::string, ProjectPtr> projects;
  // When set, a listing fails with this text, whatever the listing field holds.
  std::optional<std::string> listingError;
  Versions listing = Versions::empty();
  // Mutable because the overridden methods that record their calls are const.
  mutable int listings = 0;
  mutable std::vector<std::string> asked;

  std::vector<std::pair<PublicationPtr, quarry::util::Artifact>> artifacts(
      const Dependency&, const Project&,
      const std::optional<std::vector<Classifier>>&) const override {
    return {};
  }
  quarry::util::EitherT<std::string, Found> find0(const ModulePtr&, const Version& version,
                                                  const Fetch& fetch,
                                                  const quarry::util::Monad& F) const override {
    // Goes through the given fetch first, so the caller's counter sees an attempt for each version
    // tried, found or not. The version is recorded in the step after that. The step holds a plain
    // pointer to the repository, which therefore has to outlive the run.
    return fetch(quarry::util::Artifact::apply("mem:" + version.repr()))
        .flatMap(
            [this, version](const std::string&) -> quarry::util::EitherT<std::string, Found> {
              asked.push_back(version.repr());
              auto it = projects.find(version.repr());
              using E = quarry::util::Either<std::string, Found>;
              if (it == projects.end())
                return quarry::util::EitherT<std::string, Found>::fromEither(
                    E::left("not found: " + version.repr()));
              // The first half of the pair, the source, is null, so a test may read just the
              // descriptor in the second half.
              return quarry::util::EitherT<std::string, Found>::point(Found(nullptr, it->second));
            },
            F);
  }
  quarry::util::EitherT<std::string, Listing> versions(const ModulePtr&, const Fetch&,
                                                       const quarry::util::Monad&) const override {
    // Counted as soon as the method is called, before the returned value is run. The fetch it is
    // given is not used, so a listing never adds to the fetch count.
    ++listings;
    using E = quarry::util::Either<std::string, Listing>;
    if (listingError)
      return quarry::util::EitherT<std::string, Listing>::fromEither(E::left(*listingError));
    return quarry::util::EitherT<std::string, Listing>::point(Listing(listing, "mem:listing"));
  }
};

// The test framework makes a new fixture for each test, so the repository starts empty and the
// counts start at 0.
class RepositoryLookup : public ::testing::Test {
 protected:
  std::shared_ptr<FakeRepository> repo = std::make_shared<FakeRepository>();
  int fetches = 0;
  // Succeeds with the same content for any artifact, so failures in these tests come from the
  // repository. It captures the fixture, which has to be alive while a lookup runs.
  Fetch fetch = [this](const quarry::util::Artifact&) {
    ++fetches;
    return quarry::util::EitherT<std::string, std::string>::point("content");
  };

  // Adds descriptors but leaves the listing alone. The two are set apart so that a version can be
  // listed and still not be found.
  void have(std::initializer_list<const char*> versions) {
    for (const char* v : versions) {
      auto f = base();
      f.version0 = Version(v);
      repo->projects[v] = std::make_shared<const Project>(f);
    }
  }
  // Runs a whole lookup on the calling thread's inline context and folds the outcome into one
  // text, so the expected results fit in a table.
  std::string find(const std::string& constraint) {
    auto r = repo->findFromVersionConstraint(mod("org.example", "lib"),
                                             VersionConstraint::lazy(constraint), fetch,
                                             quarry::util::Monad::instance())
                 .run.unsafeRun(quarry::util::InlineExecutionContext::instance());
    return r.isRight() ? "found " + r.rightValue().second->version0().repr()
                       : "error " + r.leftValue();
  }
};

TEST_F(RepositoryLookup, Roads) {
  have({"0.9", "1.0", "1.5", "2.0"});
  // Latest is 2.0 and the release is 1.5, set apart so that a result shows which of the two was
  // used.
  repo->listing =
      Versions(Version("2.0"), Version("1.5"),
               {Version("0.9"), Version("1.0"), Version("1.5"), Version("2.0")}, std::nullopt);
  struct Case {
    std::string constraint;
    std::string result;
    int listings;
    std::vector<std::string> asked;
  };
  // A single version is asked for directly, without a listing, even when it does not exist. An
  // interval prefers the release: [1.0,2.0) gives 1.5, while [1.6,3.0) leaves 1.5 out and gives
  // 2.0. When no listed version fits, as for [3.0,4.0), the lookup ends after the listing and asks
  // for none.
  const std::vector<Case> cases = {
      {"1.0", "found 1.0", 0, {"1.0"}},
      {"3.0", "error not found: 3.0", 0, {"3.0"}},
      {"latest.release", "found 1.5", 1, {"1.5"}},
      {"latest.integration", "found 2.0", 1, {"2.0"}},
      {"[1.0,2.0)", "found 1.5", 1, {"1.5"}},
      {"[1.6,3.0)", "found 2.0", 1, {"2.0"}},
      {"[3.0,4.0)", "error No version available in [3.0,4.0)", 1, {}},
  };
  // A latest kind takes the latest road, whatever preferred version the constraint also has.
  auto both = repo->findFromVersionConstraint(
                      mod("o", "n"),
                      VersionConstraint::eager("1.0;latest.release",
                                               quarry::version::VersionInterval::unbounded(),
                                               Version("1.0"), quarry::version::Latest::Release),
                      fetch, quarry::util::Monad::instance())
                  .run.unsafeRun(quarry::util::InlineExecutionContext::instance());
  ASSERT_TRUE(both.isRight());
  // Version 1.0 is available as well, so getting 1.5 shows that the latest kind decided and not
  // the preferred version.
  EXPECT_EQ(both.rightValue().second->version0().repr(), "1.5");
  for (const auto& c : cases) {
    // Also clears what the lookup before the loop left behind.
    repo->listings = 0;
    repo->asked.clear();
    EXPECT_EQ(find(c.constraint), c.result) << c.constraint;
    EXPECT_EQ(repo->listings, c.listings) << c.constraint;
    EXPECT_EQ(repo->asked, c.asked) << c.constraint;
  }
}

TEST_F(RepositoryLookup, LatestOutsideIntervalAndFailedListing) {
  // The only version, 2.0, lies just outside [1.0,2.0), whose upper end is open.
  repo->listing = Versions(Version("2.0"), Version("2.0"), {Version("2.0")}, std::nullopt);
  auto r = repo->findFromVersionConstraint(
                   mod("o", "n"),
                   VersionConstraint::eager(
                       "x", *quarry::version::VersionParse::versionInterval("[1.0,2.0)"),
                       std::nullopt, quarry::version::Latest::Release),
                   fetch, quarry::util::Monad::instance())
               .run.unsafeRun(quarry::util::InlineExecutionContext::instance());
  ASSERT_TRUE(r.isLeft());
  // The kind in the message comes from the constraint's latest kind, not from its text "x". The
  // release is not replaced by some other version: if it is outside the interval, the lookup
  // fails.
  EXPECT_EQ(r.leftValue(), "No version for latest.release available in [1.0,2.0)");
  repo->listing = Versions::empty();
  // An empty listing gives the same kind of message, with the unbounded interval written as (,).
  EXPECT_EQ(find("latest.stable"), "error No version for latest.stable available in (,)");
  // A failed listing is passed on with its own text, for a latest kind and for an interval alike,
  // and is not turned into a message that no version is available.
  repo->listingError = "listing failed";
  EXPECT_EQ(find("latest.stable"), "error listing failed");
  EXPECT_EQ(find("[1,2]"), "error listing failed");
  // Every lookup in this test ended at the listing, before a version was asked for, and the
  // listing itself does not fetch.
  EXPECT_EQ(fetches, 0);
}

TEST_F(RepositoryLookup, CandidatesOneAfterAnother) {
  // One of the four listed versions exists, so the lookup has to get past the others to find it.
  have({"1.1"});
  // Latest and release are empty, so neither can be preferred and the order of the candidates
  // follows from the list alone.
  repo->listing =
      Versions(Version(""), Version(""),
               {Version("1.0"), Version("1.1"), Version("1.2"), Version("1.3")}, std::nullopt);
  EXPECT_EQ(find("[1.0,2.0)"), "found 1.1");
  // Candidates are tried from the newest down, one at a time, and the search stops at the first
  // success: 1.3 and 1.2 fail, 1.1 is found, and 1.0 is not asked for. That makes the three
  // fetches below.
  EXPECT_EQ(repo->asked, (std::vector<std::string>{"1.3", "1.2", "1.1"}));
  EXPECT_EQ(fetches, 3);
  repo->asked.clear();
  // When all candidates fail, their errors are joined by line breaks with the last tried first:
  // 1.3 was asked before 1.2 but stands after it.
  EXPECT_EQ(find("[1.2,2.0)"), "error not found: 1.2\nnot found: 1.3");
  EXPECT_EQ(repo->asked, (std::vector<std::string>{"1.3", "1.2"}));
}

TEST(ArtifactExtensions, ChecksumsAndSignature) {
  // One checksum address is of a kind that has a default, MD5, and the other is not, SHA-512, so
  // the result shows what happens to either.
  quarry::util::Artifact a("https://repo/a.jar", {{"MD5", "elsewhere"}, {"SHA-512", "x.sha512"}},
                           {}, true, false, std::nullopt);
  auto c = Repository::ArtifactExtensions::withDefaultChecksums(a);
  // The defaults are the artifact's address with an ending added, and they replace an entry of the
  // same kind: "elsewhere" is gone. SHA-512 has no default here, so the given entry stays.
  EXPECT_EQ(c.checksumUrls,
            (std::map<std::string, std::string>{{"MD5", "https://repo/a.jar.md5"},
                                                {"SHA-1", "https://repo/a.jar.sha1"},
                                                {"SHA-256", "https://repo/a.jar.sha256"},
                                                {"SHA-512", "x.sha512"}}));
  // The signature is added as an extra artifact under "sig", and the checksums of the artifact
  // itself stay as they were.
  auto s = Repository::ArtifactExtensions::withDefaultSignature(c);
  EXPECT_EQ(s.checksumUrls, c.checksumUrls);
  const auto& sig = s.extra.at("sig");
  EXPECT_EQ(sig.url, "https://repo/a.jar.asc");
  EXPECT_TRUE(sig.optional);
  EXPECT_TRUE(sig.changing);
  EXPECT_TRUE(sig.extra.empty());
  // The signature's checksums are built from its own address, hence .asc.md5. The artifact's
  // SHA-512 entry is not passed on to it.
  EXPECT_EQ(sig.checksumUrls,
            (std::map<std::string, std::string>{{"MD5", "https://repo/a.jar.asc.md5"},
                                                {"SHA-1", "https://repo/a.jar.asc.sha1"},
                                                {"SHA-256", "https://repo/a.jar.asc.sha256"}}));
}
