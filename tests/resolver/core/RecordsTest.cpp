/*
 * Checks the value types and interned records of the resolver core: coordinates are compared and
 * validated, modules, publications and dependencies are built through their factories, and
 * authentication data is turned into headers and text. Most identity checks compare raw pointers,
 * since equal records that are alive together must be one object. Such a check holds only while
 * the first record is kept in a local or a container, because an unreferenced record is released.
 * The threaded tests write results to one slot per thread or count mismatches in an atomic, then
 * assert after joining. Expected texts are spelled out in full, so a change to a printed form
 * fails here.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "resolver/core/Authentication.h"
#include "resolver/core/Coordinates.h"
#include "resolver/core/Dependency.h"
#include "resolver/core/Module.h"
#include "resolver/core/Publication.h"
#include "resolver/core/Validation.h"

using namespace quarry::core;
using quarry::version::VersionConstraint;
using quarry::version::VersionConstraintPtr;

namespace {
// Goes through the interning factory, so two calls with equal parts give the same pointer while
// the first result is alive. Invalid characters in either name make the call throw, which the
// validation tests rely on.
ModulePtr mod(const std::string& o, const std::string& n, Module::AttributeMap a = {}) {
  return Module::apply(Organization(o), ModuleName(n), std::move(a));
}
// Turns a refusal into a string that can be compared. Returning "no failure" when nothing is
// thrown makes a missing refusal show up as a readable mismatch, while an exception of another
// type passes through and fails the test by itself.
std::string thrownMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const AssertionError& e) {
    return e.message();
  }
  return "no failure";
}
}  // namespace

TEST(Coordinates, ValueTypes) {
  EXPECT_EQ(Configuration::defaultCompile().toString(), "Configuration(default(compile))");
  EXPECT_EQ(Classifier::empty().toString(), "Classifier()");
  EXPECT_EQ(Type::source().value(), "src");
  EXPECT_EQ(Type::javaSource().value(), "java-source");
  EXPECT_TRUE(Type::empty().isEmpty());
  EXPECT_FALSE(Type::empty().nonEmpty());
  EXPECT_FALSE(Type::all().isEmpty());
  EXPECT_EQ(Configuration("x"), Configuration("x"));
  // The hash is that of the bare text, with nothing mixed in for the type.
  EXPECT_EQ(Configuration("x").hashCode(), std::hash<std::string>{}("x"));
  // Order is by code unit and case-sensitive: 'O' is 0x4F and 'o' is 0x6F, so "Org" comes first. A
  // text that is a prefix of another comes before it, as the next line shows.
  EXPECT_LT(Organization("Org"), Organization("org"));
  EXPECT_LT(Organization("org"), Organization("org.example"));
  // UTF-16 order: a character past the basic plane sorts before U+FFFD.
  EXPECT_LT(Organization("\U0001F600"), Organization("\uFFFD"));
  // U+1F600 is stored in UTF-16 as a pair starting with 0xD83D. That unit is above 0x00E9, so it
  // sorts after this letter, yet below 0xFFFD, so it sorts before the replacement character above.
  // Comparing UTF-8 bytes would get the earlier check wrong.
  EXPECT_GT(Organization("\U0001F600"), Organization("\u00e9"));
  // The function receives the text as it was given: the outer spaces survive, so neither
  // construction nor map trims.
  EXPECT_EQ(Organization(" a ").map([](const std::string& s) { return s + "!"; }),
            Organization(" a !"));
}

// Each pair is compared in both directions, so a shortcut for ASCII or for a shared prefix that is
// right one way and wrong the other is caught.
TEST(Coordinates, TextOrderByUtf16Units) {
  // Texts that share a prefix, differ at an ASCII or a wider character, or end early.
  const struct {
    const char* a;
    const char* b;
    // Expected sign of comparing a with b; zero means the texts are equal.
    int sign;
  } cases[] = {
      {"", "", 0},
      {"", "a", -1},
      {"compile", "compile", 0},
      {"compile", "compiler", -1},
      {"runtime", "provided", 1},
      {"org.b", "org.a", 1},
      {"ab", "a\u00e9", -1},          // ASCII before a wider character
      {"x\u00e9", "x\u00e8", 1},      // wider characters after a shared prefix
      {"x\uFF01", "x\U0001F600", 1},  // past the basic plane sorts before U+E000..U+FFFF
      {"x\U0001F600y", "x\U0001F600z", -1},
      {"\u00e9", "\u00e9a", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    // Only the sign of the result is relied on, not its size. A result of 5 becomes 1 - 0 = 1, and
    // -3 becomes 0 - 1 = -1.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    EXPECT_EQ(sign(compareUtf16(c.a, c.b)), c.sign);
    EXPECT_EQ(sign(compareUtf16(c.b, c.a)), -c.sign);
  }
}

// Runs every value through both forms of the check, the one that returns a result and the one that
// throws, and expects the same verdict and wording from each. The forward slash is looked for
// first wherever it stands: "a\b/c" is reported for '/', although the backslash comes earlier in
// the text.
TEST(Coordinates, Validation) {
  struct Case {
    std::string value;
    std::string message;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"a b:c;d", ""},
      {"a/b", "organization a/b contains invalid '/'"},
      {"a\\b", "organization a\\b contains invalid '\\'"},
      {"a\\b/c", "organization a\\b/c contains invalid '/'"},
      {"a/b\\c", "organization a/b\\c contains invalid '/'"},
      {"..", ""},
  };
  for (const auto& c : cases) {
    auto r = Validation::validateCoordinate(c.value, "organization");
    if (c.message.empty()) {
      // ASSERT rather than EXPECT, so that the right value is not read from a result that holds a
      // message.
      ASSERT_TRUE(r.isRight()) << c.value;
      EXPECT_EQ(r.rightValue(), c.value);
      EXPECT_NO_THROW(Validation::assertValid(c.value, "organization"));
    } else {
      ASSERT_TRUE(r.isLeft()) << c.value;
      EXPECT_EQ(r.leftValue(), c.message);
      EXPECT_EQ(thrownMessage([&] { Validation::assertValid(c.value, "organization"); }),
                c.message);
    }
  }
}

TEST(Module, InterningTextAndValidation) {
  // The same two attributes are listed in opposite orders. Identity and text must not depend on
  // that order, so both calls give one module, printed with its keys sorted.
  auto a = mod("org.example", "lib", {{"platform", "linux"}, {"edition", "full"}});
  auto b = mod("org.example", "lib", {{"edition", "full"}, {"platform", "linux"}});
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->repr(), "org.example:lib;edition=full;platform=linux");
  EXPECT_EQ(a->nameWithAttributes(), "lib;edition=full;platform=linux");
  EXPECT_EQ(mod("org.example", "lib")->toString(), "org.example:lib");
  // Empty names are accepted and still print the separating colon.
  EXPECT_EQ(mod("", "")->repr(), ":");
  // Keys are sorted by code, so "B" (0x42) precedes "a" (0x61). A ';' or '=' inside a value is
  // printed without escaping, so this text cannot be split back into attributes reliably.
  EXPECT_EQ(mod("o", "n", {{"a", "1"}, {"B", "x;y=z"}})->attributesStr(), "B=x;y=z;a=1");
  EXPECT_EQ(thrownMessage([] { mod("a\\/b", "n"); }), "organization a\\/b contains invalid '/'");
  // Both parts are invalid here, and the organization is the one reported: it is checked before
  // the module name. The next case has a valid organization, so the name's message appears.
  EXPECT_EQ(thrownMessage([] { mod("a/b", "x\\y"); }), "organization a/b contains invalid '/'");
  EXPECT_EQ(thrownMessage([] { mod("a", "x\\y"); }), "module name x\\y contains invalid '\\'");
  // Trimming removes spaces, tabs and newlines at the ends of both parts, but keeps the space
  // inside "na me".
  auto t = mod(" \torg ", "\tna me\n");
  EXPECT_EQ(t->trim()->repr(), "org:na me");
  auto plain = mod("org", "name");
  // With nothing to trim, the same object comes back.
  EXPECT_EQ(plain->trim().get(), plain.get());
  EXPECT_TRUE(mod("o", "${project.artifactId}")->hasProperties());
  EXPECT_TRUE(mod("o", "n", {{"v", "${lib.version}"}})->hasProperties());
  EXPECT_FALSE(mod("o", "n", {{"v", "1"}})->hasProperties());
  // Changing the name keeps the attributes, which print after the new name.
  EXPECT_EQ(a->withName(ModuleName("other"))->repr(),
            "org.example:other;edition=full;platform=linux");
}

// Starts eight threads on the same three lookups at once and expects a single object of each kind,
// however the race for the first insertion ends.
TEST(Module, InterningFromManyThreads) {
  constexpr int kThreads = 8;
  // Sized before the threads start, so each thread writes only its own element and no lock is
  // needed; the joins make the writes visible to the checks below.
  std::vector<ModulePtr> seen(kThreads);
  std::vector<DependencyPtr> deps(kThreads);
  std::vector<PublicationPtr> pubs(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; ++i) {
    ts.emplace_back([&, i] {
      // A spinning start line: no thread goes on until all eight have been counted. Without it an
      // early thread could finish before the last one starts, and the first insertion would not be
      // contested.
      ready++;
      while (ready.load() < kThreads) {
      }
      seen[i] = mod("org.concurrent", "lib");
      // Each thread passes its own constraint object with the same text, so the records can only
      // meet by value, not by the constraint's address.
      deps[i] = Dependency::apply(seen[i], VersionConstraint::lazy("1.0"));
      pubs[i] = Publication::apply("core", Type::jar(), Extension::jar(), Classifier::empty());
      (void)deps[i]->clearVersion()->hashCode();
    });
  }
  for (auto& t : ts) t.join();
  for (int i = 1; i < kThreads; ++i) {
    EXPECT_EQ(seen[i].get(), seen[0].get());
    EXPECT_EQ(deps[i].get(), deps[0].get());
    EXPECT_EQ(pubs[i].get(), pubs[0].get());
  }
}

// The flag must follow the parts a module has now. The rows that replace a part show this in both
// directions: "${g}" replaced by "org.p" turns it off, and "lib" replaced by "${n}" turns it on.
TEST(Module, PropertyReferencesInAnyPartAndInEveryCopy) {
  struct Case {
    const char* name;
    ModulePtr module;
    bool expected;
  };
  // The array holds the modules themselves, so each one is still alive when the loop below looks
  // it up again by its parts.
  const Case cases[] = {
      {"plain", mod("org.p", "lib"), false},
      {"in the organisation", mod("${g}", "lib"), true},
      {"in the name", mod("org.p", "lib-${v}"), true},
      {"in an attribute's key", mod("org.p", "lib", {{"${k}", "v"}}), true},
      {"in an attribute's value", mod("org.p", "lib", {{"k", "${v}"}}), true},
      {"attributes without one", mod("org.p", "lib", {{"k", "v"}}), false},
      {"the organisation replaced", mod("${g}", "lib")->withOrganization(Organization("org.p")),
       false},
      {"the name replaced", mod("org.p", "lib")->withName(ModuleName("${n}")), true},
      {"the attributes replaced", mod("org.p", "lib", {{"k", "${v}"}})->withAttributes({}), false},
      {"trimmed", mod("org.p", " ${n} ")->trim(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.module->hasProperties(), c.expected);
    // Interned: the same answer through the one shared instance.
    EXPECT_EQ(
        mod(c.module->organization().value(), c.module->name().value(), c.module->attributes())
            ->hasProperties(),
        c.expected);
  }
}

TEST(Dependency, InterningWhileEqualRecordsComeAndGo) {
  // Threads make and drop records of a few values at once, so that a record is often looked
  // up while an equal one is being destroyed: every live pair of equal records is one object,
  // and a released record is not kept.
  constexpr int kThreads = 8;
  // Held for the whole test, so only the dependencies are made and released by the threads, not
  // the module they share.
  auto m = mod("org.churn", "lib");
  std::vector<std::thread> ts;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Three texts spread over eight threads: at any one step, threads 0, 3 and 6 ask for the
        // same text, and their next step moves on to another. Records of each text are therefore
        // repeatedly dropped by one thread while another wants them.
        auto v = VersionConstraint::lazy(std::to_string((i + t) % 3));
        auto a = Dependency::apply(m, v);
        // Reaches the same fields by clearing the version and putting it back. Since a is still
        // held, this detour has to end at the object a points to.
        auto b = Dependency::apply(m, v)->clearVersion()->withVersionConstraint(v);
        if (a.get() != b.get()) ++mismatches;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  // The only owner is the temporary, which dies at the end of this statement. An expired pointer
  // shows that the interning table holds no owning reference; the lookup after it must then make a
  // new record instead of handing out the dead entry.
  std::weak_ptr<const Dependency> gone = Dependency::apply(m, VersionConstraint::lazy("9"));
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(Dependency::apply(m, VersionConstraint::lazy("9"))->versionConstraint()->asString(),
            "9");
}

TEST(Dependency, InterningTellsEveryFieldApart) {
  // A record is found by its values before one is made: a change to any one field gives a
  // record of its own, and the same change made again gives that record back.
  auto m = mod("org.fields", "lib");
  auto base = Dependency::apply(m, VersionConstraint::lazy("1.0"));
  // Only the version is set; the other values stay at their defaults. That is enough to make the
  // table non-empty and so different from the one base has.
  DependencyManagement::Values managed;
  managed.versionConstraint = VersionConstraint::lazy("2.0");
  auto table = Overrides::apply(
      {{DependencyManagement::Key{Organization("g"), ModuleName("a"), Type::jar(), Classifier()},
        managed}});
  // Each change is kept as a function, not as a finished record, so that it can be made a second
  // time and compared with the first.
  const std::vector<std::pair<std::string, std::function<DependencyPtr()>>> changes = {
      {"module", [&] { return base->withModule(mod("org.fields", "other")); }},
      {"version", [&] { return base->withVersionConstraint(VersionConstraint::lazy("1.1")); }},
      {"selector",
       [&] {
         return base->withVariantSelector(VariantSelector::configuration(Configuration("x")));
       }},
      {"exclusions",
       [&] {
         return base->withMinimizedExclusions(MinimizedExclusions::apply(
             std::set<ExclusionPair>{{Organization("x"), ModuleName("*")}}));
       }},
      {"publication",
       [&] {
         return base->withPublication(
             Publication::apply("", Type::testJar(), Extension::empty(), Classifier()));
       }},
      {"optional", [&] { return base->withOptional(true); }},
      {"transitive", [&] { return base->withTransitive(false); }},
      {"overrides", [&] { return base->withOverridesMap(table); }},
      {"endorse", [&] { return base->withEndorseStrictVersions(true); }},
  };
  // Starts with base, so a change that is ignored and gives base back is caught as a repeated
  // address.
  std::set<const Dependency*> seen{base.get()};
  std::vector<DependencyPtr> held;  // so that no address is reused
  for (const auto& [field, change] : changes) {
    SCOPED_TRACE(field);
    DependencyPtr changed = held.emplace_back(change());
    EXPECT_FALSE(*changed == *base);
    // The insertion succeeds only for an address not seen before, which sets each record apart
    // from base and from every earlier change. A field left out of the comparison would make two
    // of them meet.
    EXPECT_TRUE(seen.insert(changed.get()).second);
    // The first result is still held, so repeating the change must find it and not make a second
    // one.
    EXPECT_EQ(change().get(), changed.get());
    EXPECT_EQ(changed->hashCode(), change()->hashCode());
    // The factory that borrows its fields and the one that takes them find the same record.
    const Dependency& c = *changed;
    EXPECT_EQ(Dependency::apply(c.module(), c.versionConstraint(), c.variantSelector(),
                                c.minimizedExclusions(), c.publication(), c.optional(),
                                c.transitive(), c.overrides(), c.boms(), c.bomDependencies(),
                                c.overridesMap(), c.endorseStrictVersions())
                  .get(),
              changed.get());
    EXPECT_EQ(Dependency::applyBorrowing(
                  c.module(), c.versionConstraint(), c.variantSelector(), c.minimizedExclusions(),
                  c.publication(), c.optional(), c.transitive(), c.overrides(), c.boms(),
                  c.bomDependencies(), c.overridesMap(), c.endorseStrictVersions())
                  .get(),
              changed.get());
  }
}

// Builds seven records that differ in nothing but their three lists, then checks identity,
// equality and copying for each of them.
TEST(Dependency, InterningComparesListsOfTheSameSize) {
  // The hash counts the entries of the overrides field, the boms and the bill-of-materials
  // dependencies but not their contents: records whose lists differ only in content meet in
  // one hash and are told apart by the lists themselves.
  auto m = mod("org.lists", "lib");
  auto v = VersionConstraint::lazy("1.0");
  // Fixes every field except the three lists. The lists are taken by value and moved on, so each
  // call builds its record from lists of its own.
  auto make = [&](Dependency::OverridesField overrides, Dependency::Boms boms,
                  std::vector<BomDependency> bomDeps) {
    return Dependency::apply(m, v, VariantSelector::emptyConfiguration(),
                             MinimizedExclusions::none(), Publication::empty(), false, true,
                             std::move(overrides), std::move(boms), std::move(bomDeps),
                             Overrides::empty(), false);
  };
  // Builds a new but equal entry on each call, so finding a record again depends on comparing the
  // entries' contents.
  auto bom = [](const char* name) {
    return BomDependency(Module::apply(Organization("org.boms"), ModuleName(name)),
                         VersionConstraint::lazy("1"), Configuration(), false);
  };
  auto field = [](const char* name) {
    DependencyManagement::Values managed;
    managed.versionConstraint = VersionConstraint::lazy("2.0");
    return Dependency::OverridesField{
        {DependencyManagement::Key{Organization("g"), ModuleName(name), Type::jar(), Classifier()},
         managed}};
  };
  // The row without lists has to stay first: the check of noLists below recognises it by index 0.
  const std::vector<std::pair<std::string, std::function<DependencyPtr()>>> records = {
      {"none", [&] { return make({}, {}, {}); }},
      {"bom dependency x", [&] { return make({}, {}, {bom("x")}); }},
      {"bom dependency y", [&] { return make({}, {}, {bom("y")}); }},
      {"bom x", [&] { return make({}, {bom("x")}, {}); }},
      {"bom y", [&] { return make({}, {bom("y")}, {}); }},
      {"overrides field x", [&] { return make(field("x"), {}, {}); }},
      {"overrides field y", [&] { return make(field("y"), {}, {}); }},
  };
  std::vector<DependencyPtr> held;  // so that no address is reused
  // Here make is the row's own function, which hides the factory of the same name above.
  for (const auto& [name, make] : records) held.push_back(make());
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(records[i].first);
    // Looking only at smaller indexes visits each pair once. All the records are held, so
    // different addresses mean different live records.
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(held[i].get(), held[j].get()) << records[j].first;
    EXPECT_EQ(records[i].second().get(), held[i].get());
    const Dependency& c = *held[i];
    // The lists are kept as given, through copies that change another field and back.
    DependencyPtr optional = c.withOptional(true);
    EXPECT_NE(optional.get(), held[i].get());
    EXPECT_EQ(optional->overrides(), c.overrides());
    EXPECT_EQ(optional->boms(), c.boms());
    EXPECT_EQ(optional->bomDependencies(), c.bomDependencies());
    // Undoing the change must lead back to the held record, which works only if all three lists
    // came through the first copy unchanged.
    EXPECT_EQ(optional->withOptional(false).get(), held[i].get());
    EXPECT_EQ(c.noLists(), i == 0);
    // Equality by value must agree with identity for all 49 combinations, each record against
    // itself included.
    for (std::size_t j = 0; j < records.size(); ++j)
      EXPECT_EQ(c == *held[j], i == j) << records[j].first;
    EXPECT_EQ(Dependency::applyBorrowing(
                  c.module(), c.versionConstraint(), c.variantSelector(), c.minimizedExclusions(),
                  c.publication(), c.optional(), c.transitive(), c.overrides(), c.boms(),
                  c.bomDependencies(), c.overridesMap(), c.endorseStrictVersions())
                  .get(),
              held[i].get());
  }
}

TEST(Dependency, CopyWithAnswersAsInterningDoes) {
  // copyWith remembers its latest answer: asked again with any one field changed, or after the
  // answer is gone, it gives what applyBorrowing gives, and it keeps no answer alive.
  auto source = Dependency::apply(
      mod("org.copies", "lib"), VersionConstraint::lazy("1.0"),
      VariantSelector::configuration(Configuration("runtime")),
      std::set<ExclusionPair>{{Organization("org.x"), ModuleName("*")}},
      Publication::apply("", Type::testJar(), Extension::empty(), Classifier("tests")), false,
      true);
  DependencyManagement::Values managed;
  managed.versionConstraint = VersionConstraint::lazy("2.0");
  auto table = Overrides::apply(
      {{DependencyManagement::Key{Organization("g"), ModuleName("a"), Type::jar(), Classifier()},
        managed}});
  // The arguments of one copyWith call and a name for the trace. Fields that copyWith does not
  // accept, such as the publication and the transitive flag, come from the source.
  struct Fields {
    std::string name;
    VersionConstraintPtr version;
    VariantSelector selector;
    MinimizedExclusions exclusions;
    bool optional;
    Overrides overrides;
  };
  const Fields first{"first",
                     VersionConstraint::lazy("1.1"),
                     VariantSelector::configuration(Configuration("compile")),
                     MinimizedExclusions::none(),
                     false,
                     table};
  std::vector<Fields> asked = {first};
  // Adds the changed request and then the first one again, so the list runs first, changed, first,
  // changed and so on. Every change is thus asked right after the first request and followed by
  // it, which exposes a remembered answer reused for the wrong fields. Seven changes give 15
  // requests.
  auto with = [&](std::string name, auto change) {
    Fields f = first;
    f.name = std::move(name);
    change(f);
    asked.push_back(f);
    asked.push_back(first);
  };
  // Same text, different object: comparing the pointers finds a difference, but the answer must
  // still be the same interned record.
  with("an equal version of another object",
       [](Fields& f) { f.version = VersionConstraint::lazy("1.1"); });
  with("another version", [](Fields& f) { f.version = VersionConstraint::lazy("1.2"); });
  with("another selector",
       [](Fields& f) { f.selector = VariantSelector::configuration(Configuration("default")); });
  with("exclusions", [](Fields& f) {
    f.exclusions = MinimizedExclusions::apply(
        std::set<ExclusionPair>{{Organization("org.y"), ModuleName("z")}});
  });
  with("optional", [](Fields& f) { f.optional = true; });
  with("no overrides", [](Fields& f) { f.overrides = Overrides::empty(); });
  // Takes back everything the first request had changed. Its optional flag is already that of the
  // source, so the expected record is the source itself.
  with("the source's own fields", [&](Fields& f) {
    f.version = source->versionConstraint();
    f.selector = source->variantSelector();
    f.exclusions = source->minimizedExclusions();
    f.overrides = source->overridesMap();
  });
  std::vector<DependencyPtr> held;  // the answers stay alive, so that they can be found again
  for (const Fields& f : asked) {
    SCOPED_TRACE(f.name);
    // Made before copyWith is called and still held during it, so copyWith has to arrive at this
    // very object.
    DependencyPtr expected = Dependency::applyBorrowing(
        source->module(), f.version, f.selector, f.exclusions, source->publication(), f.optional,
        source->transitive(), source->overrides(), source->boms(), source->bomDependencies(),
        f.overrides, source->endorseStrictVersions());
    DependencyPtr got =
        source->copyWith(f.version, f.selector, f.exclusions, f.optional, f.overrides);
    EXPECT_EQ(got.get(), expected.get());
    EXPECT_EQ(got->publication()->classifier().value(), "tests");
    held.push_back(got);
  }
  // Dropped, an answer is gone; asked again, the fields give a record as before.
  held.clear();
  // The last request is dropped at once. If the source owned its remembered answer, the pointer
  // would not have expired.
  std::weak_ptr<const Dependency> gone =
      source->copyWith(first.version, first.selector, first.exclusions, true, first.overrides);
  EXPECT_TRUE(gone.expired());
  // The remembered answer is now dead, so these same fields must yield a working record again. The
  // checks below read its fields, since there is no earlier object left to compare it with.
  DependencyPtr again =
      source->copyWith(first.version, first.selector, first.exclusions, true, first.overrides);
  EXPECT_TRUE(again->optional());
  EXPECT_EQ(again->versionConstraint()->asString(), "1.1");
  EXPECT_EQ(again->minimizedExclusions(), first.exclusions);
}

TEST(Dependency, CopyWithFromManyThreads) {
  // Threads copy one record with alternating fields: each answer is the interned record.
  constexpr int kThreads = 8;
  auto source = Dependency::apply(mod("org.copies", "shared"), VersionConstraint::lazy("1.0"));
  std::vector<VersionConstraintPtr> versions;
  // Built before the threads start and only read by them, so the constraints need no locking.
  for (int i = 0; i < 3; ++i) versions.push_back(VersionConstraint::lazy("2." + std::to_string(i)));
  const VariantSelector selector = VariantSelector::configuration(Configuration("compile"));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const auto& v = versions[static_cast<std::size_t>((i + t) % 3)];
        // The flag changes more slowly than the version. Thread 0 asks for 2.0, 2.1 and 2.2 as
        // optional, then for the same three as not optional, and repeats after six steps. The
        // other threads start elsewhere in that cycle, so the answer remembered by the shared
        // source keeps changing under them.
        const bool optional = (i / 3 + t) % 2 == 0;
        DependencyPtr got = source->copyWith(v, selector, MinimizedExclusions::none(), optional,
                                             Overrides::empty());
        // Reaches the same fields through three single-field copies while got is still held, so
        // both routes must end at one object.
        DependencyPtr expected =
            source->withVersionConstraint(v)->withVariantSelector(selector)->withOptional(optional);
        if (got.get() != expected.get()) ++mismatches;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// The seldom-asked members live in a block made on first request: threads asking a fresh
// record at once, in different orders, share one block and get one answer each, the record
// itself when nothing changes.
TEST(Dependency, SeldomMembersFromManyThreads) {
  // The size limit applies only where pointers have eight bytes; elsewhere the first half of the
  // condition is true and the limit is skipped.
  static_assert(sizeof(void*) != 8 || sizeof(Dependency) <= 216,
                "a record grew: every fresh one costs more cache lines");
  constexpr int kThreads = 6;
  const Overrides managing = Overrides::apply(
      {{DependencyManagement::Key{Organization("org"), ModuleName("a"), Type::jar(), Classifier()},
        DependencyManagement::Values{Configuration(), VersionConstraint::lazy("3"),
                                     MinimizedExclusions::none(), false, false}}});
  auto source = Dependency::apply(mod("org.seldom.threads", "lib"), VersionConstraint::lazy("1"));
  // The remainders by 2 and by 3 together cover all four combinations of overrides and own key
  // within six rounds: round 0 has only the key, 1 only the overrides, 2 neither and 3 both.
  for (int round = 0; round < 40; ++round) {
    // Fresh each round: its block is not made yet.
    DependencyPtr d = source->withVersionText("1." + std::to_string(round));
    if (round % 2) d = d->withOverridesMap(managing);
    // A key of its own, kept with the seldom members, for every third record.
    const bool ownKey = round % 3 == 0;
    if (ownKey)
      d = d->withPublication(
          Publication::apply("", Type::testJar(), Extension::empty(), Classifier("tests")));
    const std::string text = "2." + std::to_string(round);
    std::vector<DependencyPtr> cleared(kThreads), retexted(kThreads), same(kThreads);
    // These point into data kept by the records; d and source stay alive until the checks are
    // done, so the pointers stay valid.
    std::vector<const DependencyManagement::Key*> keys(kThreads);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
      ts.emplace_back([&, t] {
        // Threads 1 and 4 ask for the key first and the others last, while odd threads ask for the
        // new text before clearing the overrides and even ones after. Any of these requests can
        // therefore be the one that finds the block missing.
        if (t % 3 == 1) keys[t] = &d->depManagementKey();
        if (t % 2) retexted[t] = d->withVersionText(text);
        cleared[t] = d->clearOverrides();
        if (t % 2 == 0) retexted[t] = d->withVersionText(text);
        // Asking for the text the record already has must give the record itself, not an equal
        // copy.
        same[t] = d->withVersionText(d->versionConstraint()->asString());
        if (t % 3 != 1) keys[t] = &d->depManagementKey();
      });
    }
    for (auto& t : ts) t.join();
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(cleared[t], cleared[0]) << round;
      EXPECT_EQ(retexted[t], retexted[0]) << round;
      EXPECT_EQ(same[t], d) << round;
      EXPECT_EQ(keys[t], keys[0]) << round;
    }
    // Without a publication of its own, the record hands out the same key object as the source,
    // not just an equal one. A type or classifier of its own requires a separate key.
    EXPECT_EQ(keys[0] == &source->depManagementKey(), !ownKey) << round;
    EXPECT_EQ(keys[0]->type, ownKey ? Type::testJar() : Type::jar()) << round;
    EXPECT_EQ(keys[0]->classifier, ownKey ? Classifier("tests") : Classifier()) << round;
    EXPECT_EQ(d->depManagementKeyHash(), keys[0]->hashCode()) << round;
    // Even rounds have no overrides, so clearing them returns the record itself; odd rounds give
    // another record, with an empty table.
    EXPECT_EQ(cleared[0] == d, round % 2 == 0) << round;
    EXPECT_TRUE(cleared[0]->overridesMap().isEmpty()) << round;
    // Clearing and setting an empty table are two routes to one interned record.
    EXPECT_EQ(cleared[0].get(), d->withOverridesMap(Overrides::empty()).get()) << round;
    EXPECT_EQ(retexted[0]->versionConstraint()->asString(), text) << round;
    EXPECT_EQ(retexted[0]->overridesMap(), d->overridesMap()) << round;
    // Kept: asked again, the same records come back.
    EXPECT_EQ(d->clearOverrides(), cleared[0]) << round;
    EXPECT_EQ(d->withVersionText(text), retexted[0]) << round;
  }
}

// Covers identity, printed text, emptiness and the search for property references, which concerns
// the type and the classifier.
TEST(Publication, InterningAndText) {
  auto p = Publication::apply("core", Type::jar(), Extension::jar(), Classifier::empty());
  EXPECT_EQ(p.get(),
            Publication::apply("core", Type::jar(), Extension::jar(), Classifier::empty()).get());
  EXPECT_EQ(p->withType(Type::jar()).get(), p.get());
  EXPECT_EQ(p->toString(), "Publication(core, Type(jar), Extension(jar), Classifier())");
  EXPECT_TRUE(Publication::empty()->isEmpty());
  // A classifier alone is enough to make a publication non-empty.
  EXPECT_FALSE(
      Publication::apply("", Type::empty(), Extension::empty(), Classifier("x"))->isEmpty());
  EXPECT_TRUE(Publication::apply("", Type("${packaging}"), Extension::empty(), Classifier())
                  ->attributesHaveProperties());
  EXPECT_TRUE(Publication::apply("", Type(), Extension::empty(), Classifier("${my.classifier}"))
                  ->attributesHaveProperties());
  // Dollar signs in the name and the extension do not count here, as neither of them is part of
  // the attributes.
  EXPECT_FALSE(
      Publication::apply("$n", Type(), Extension("$e"), Classifier())->attributesHaveProperties());
  EXPECT_EQ((Attributes{Type::testJar(), Classifier::tests()}).toString(),
            "Attributes(Type(test-jar), Classifier(tests))");
}

// Goes through the different factories and copying methods and pins the text they print. The short
// form leaves out the overrides and the endorsement while these have their default values.
TEST(Dependency, FactoriesCopiesAndText) {
  auto m = mod("org.example", "lib");
  auto d1 = Dependency::apply(m, VersionConstraint::lazy("1.0"));
  EXPECT_EQ(d1->toString(),
            "Dependency(org.example:lib, 1.0, Configuration(), Set(), Publication(, Type(), "
            "Extension(), Classifier()), "
            "false, true)");
  // The long factory with every default written out, and a constraint made from a parsed version
  // instead of a lazy text.
  auto d3 =
      Dependency::apply(m, VersionConstraint::fromVersion(quarry::version::Version("1.0")),
                        VariantSelector::emptyConfiguration(), MinimizedExclusions::none(),
                        Publication::empty(), false, true, {}, {}, {}, Overrides::empty(), false);
  EXPECT_EQ(d1.get(), d3.get());  // constraints are equal by text

  auto cleared = d1->clearVersion();
  // A cleared version is an empty text, not a missing constraint. Clearing it a second time
  // changes nothing and gives the same record.
  EXPECT_EQ(cleared->versionConstraint()->asString(), "");
  EXPECT_EQ(cleared.get(), d1->clearVersion().get());
  EXPECT_EQ(cleared->clearVersion().get(), cleared.get());
  // With no exclusions or overrides to remove, clearing returns the record itself.
  EXPECT_EQ(d1->clearExclusions().get(), d1.get());
  EXPECT_EQ(d1->clearOverrides().get(), d1.get());
  EXPECT_NE(d1.get(), d1->withOptional(true).get());
  EXPECT_FALSE(*d1 == *d1->withOptional(true));

  // Endorsing strict versions adds one more "true" at the end of the text; the default adds
  // nothing.
  auto endorsed = d1->withEndorseStrictVersions(true);
  EXPECT_EQ(endorsed->toString(),
            "Dependency(org.example:lib, 1.0, Configuration(), Set(), Publication(, Type(), "
            "Extension(), Classifier()), "
            "false, true, true)");

  // Uses the overload that takes a plain set of exclusions and a pair of attributes. Empty
  // attributes become a publication whose four parts are all empty.
  auto withExcl = Dependency::apply(m, VersionConstraint::lazy("1.0"),
                                    VariantSelector::configuration(Configuration("compile")),
                                    std::set<ExclusionPair>{{Organization("x"), ModuleName("*")}},
                                    Attributes::empty(), false, true);
  EXPECT_EQ(withExcl->toString(),
            "Dependency(org.example:lib, 1.0, Configuration(compile), "
            "Set((Organization(x),ModuleName(*))), "
            "Publication(, Type(), Extension(), Classifier()), false, true)");
  EXPECT_EQ(withExcl->clearExclusions()->minimizedExclusions(), MinimizedExclusions::none());

  auto withType =
      d1->withPublication(Publication::apply("n", Type::testJar(), Extension::jar(), Classifier()));
  // The publication of d1 has an empty type, but its management key says "jar": an empty type
  // counts as jar there. An explicit type such as test-jar is kept.
  EXPECT_EQ(d1->depManagementKey().type, Type::jar());
  EXPECT_EQ(withType->depManagementKey().type, Type::testJar());
  EXPECT_EQ(withType->depManagementKey().classifier, Classifier::empty());
  // withAttributes replaces the type and the classifier and keeps the name "n" and the extension
  // "jar". The copy call after it builds the publication from the attributes alone, so both of
  // those end up empty.
  EXPECT_EQ(withType->withAttributes({Type("bundle"), Classifier("c")})->publication()->toString(),
            "Publication(n, Type(bundle), Extension(jar), Classifier(c))");
  EXPECT_EQ(withType
                ->copy(m, VersionConstraint::lazy("2"), VariantSelector::emptyConfiguration(),
                       MinimizedExclusions::none(), {Type("bundle"), Classifier("c")}, false, true)
                ->publication()
                ->toString(),
            "Publication(, Type(bundle), Extension(), Classifier(c))");

  auto bom = d1->asBomDependency();
  EXPECT_EQ(bom.toString(),
            "BomDependency(org.example:lib, VersionConstraint.Lazy(1.0, [unparsed]), "
            "Configuration(), false)");
  // A selector based on attributes names no configuration, so the bill-of-materials dependency
  // made from it gets the empty one. In the record's text the selector prints as its matchers.
  VariantSelector::AttributesBased attrs;
  attrs.matchers.emplace("org.gradle.usage", VariantSelector::VariantMatcher::Runtime());
  EXPECT_EQ(d1->withVariantSelector(attrs)->asBomDependency().config, Configuration::empty());
  EXPECT_EQ(d1->withVariantSelector(attrs)->toString(),
            "Dependency(org.example:lib, 1.0, { org.gradle.usage=runtime }, Set(), Publication(, "
            "Type(), Extension(), "
            "Classifier()), false, true)");
}

TEST(Dependency, FactsHeldByTheRecordAgreeWithItsFields) {
  // Records made through every path: the descriptor readers' factory answers its facts when
  // it makes a record, the copies when first asked. Each record's flags and key hash are what
  // its fields say.
  auto m = mod("org.facts", "lib");
  auto dollar = mod("${g}", "lib");
  auto base = Dependency::apply(m, VersionConstraint::lazy("1.0"));
  // Builds the expected key directly from its parts, so that the record's own key is not compared
  // with something it computed itself.
  auto plain = [](const ModulePtr& module, const char* type, const char* classifier) {
    return DependencyManagement::Key(module->organization(), module->name(), Type(type),
                                     Classifier(classifier));
  };
  // One way of making a record, with the facts expected from its fields.
  struct Case {
    const char* name;
    std::function<DependencyPtr()> make;
    // Whether any field of the record refers to a property, the version included.
    bool properties;
    // Whether substituting the properties may change the version text alone.
    bool onlyVersion;
    // The expected type is "jar" where the publication leaves it empty, as in the row with only a
    // classifier.
    DependencyManagement::Key key;
  };
  // The second flag is about the fields other than the version, so it is true even for the plain
  // row, where nothing refers to a property. It is also false for a publication with a name or an
  // extension, although "named" and "zip" refer to none: the answer may be no out of caution, but
  // must not be yes when another field could change.
  const std::vector<Case> cases = {
      {"plain", [&] { return base; }, false, true, plain(m, "jar", "")},
      {"empty version", [&] { return Dependency::apply(m, VersionConstraint::lazy("")); }, false,
       true, plain(m, "jar", "")},
      {"version property", [&] { return base->withVersionText("${v}"); }, true, true,
       plain(m, "jar", "")},
      {"module property", [&] { return base->withModule(dollar); }, true, false,
       plain(dollar, "jar", "")},
      {"selector property",
       [&] {
         return base->withVariantSelector(VariantSelector::configuration(Configuration("${s}")));
       },
       true, false, plain(m, "jar", "")},
      {"exclusion property",
       [&] {
         return base->withMinimizedExclusions(
             MinimizedExclusions::apply({{Organization("x"), ModuleName("${n}")}}));
       },
       true, false, plain(m, "jar", "")},
      {"typed",
       [&] {
         return base->withAttributes(Attributes{Type("pom"), Classifier()});
       },
       false, true, plain(m, "pom", "")},
      {"classifier property",
       [&] {
         return base->withAttributes(Attributes{Type::empty(), Classifier("${c}")});
       },
       true, false, plain(m, "jar", "${c}")},
      {"named publication, version property",
       [&] {
         return base->withVersionText("${v}")->withPublication(
             Publication::apply("named", Type::jar(), Extension::empty(), Classifier()));
       },
       true, false, plain(m, "jar", "")},
      {"publication with an extension",
       [&] {
         return base->withPublication(
             Publication::apply("", Type::jar(), Extension("zip"), Classifier()));
       },
       false, false, plain(m, "jar", "")},
      {"copyWith, cleared version",
       [&] {
         return base->copyWith(VersionConstraint::empty(), base->variantSelector(),
                               MinimizedExclusions::none(), true, Overrides::empty());
       },
       false, true, plain(m, "jar", "")},
      {"clearVersion", [&] { return base->withVersionText("2.0")->clearVersion(); }, false, true,
       plain(m, "jar", "")},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DependencyPtr d = c.make();
    // The key hash asked first, then the flag, then the key: any order gives one answer.
    EXPECT_EQ(d->depManagementKeyHash(), c.key.hashCode());
    EXPECT_EQ(d->hasProperties(), c.properties);
    EXPECT_EQ(d->onlyVersionMayReferToProperties(), c.onlyVersion);
    EXPECT_EQ(d->depManagementKey(), c.key);
    // Asks for the hash again now that the key has been requested, so the value given before and
    // the one given after must agree.
    EXPECT_EQ(d->depManagementKeyHash(), d->depManagementKey().hashCode());
    EXPECT_EQ(d->versionTextEmpty(), d->versionConstraint()->asString().empty());
  }
}

TEST(Dependency, FactsAskedFromManyThreads) {
  // Fresh copies, whose facts are computed on first request, asked by several threads at once
  // in different orders: all see one key and one flag.
  constexpr int kThreads = 6;
  auto source = Dependency::apply(mod("org.facts.threads", "lib"), VersionConstraint::lazy("1"));
  for (int round = 0; round < 50; ++round) {
    // Even rounds have a plain number and odd ones a property, such as "0" and then "${v1}". The
    // text "1" of the source does not come up, because round 1 is odd, so every round gets a
    // record other than the source.
    DependencyPtr d = source->withVersionText(round % 2 ? "${v" + std::to_string(round) + "}"
                                                        : std::to_string(round));
    std::atomic<int> wrong{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
      ts.emplace_back([&, t] {
        // Even threads ask for the key hash first: the comma operator evaluates it, drops it and
        // yields the flag. Odd threads ask for the flag straight away.
        const bool props =
            t % 2 ? d->hasProperties() : (d->depManagementKeyHash(), d->hasProperties());
        const std::size_t h = d->depManagementKeyHash();
        // The version is not part of the key, so all copies must hand out the key object of the
        // source; the addresses are compared, not just the values.
        if (props != (round % 2 == 1) || h != d->depManagementKey().hashCode() ||
            &d->depManagementKey() != &source->depManagementKey())
          ++wrong;
      });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(wrong.load(), 0) << round;
  }
}

// First which fields count as holding a property, then which versions are refused, and last how
// copies through a version text are interned.
TEST(Dependency, PropertiesAndValidation) {
  auto m = mod("org", "lib");
  EXPECT_TRUE(Dependency::apply(m, VersionConstraint::lazy("${project.version}"))->hasProperties());
  EXPECT_TRUE(Dependency::apply(m, VersionConstraint::lazy("1"))
                  ->withVariantSelector(VariantSelector::configuration(Configuration("${scope}")))
                  ->hasProperties());
  // Attribute matchers are not searched for properties: the key "$x" and the value "${y}" leave
  // the flag off, unlike a configuration named "${scope}".
  VariantSelector::AttributesBased attrs;
  attrs.matchers.emplace("$x", VariantSelector::VariantMatcher::Equals("${y}"));
  EXPECT_FALSE(Dependency::apply(m, VersionConstraint::lazy("1"))
                   ->withVariantSelector(attrs)
                   ->hasProperties());
  EXPECT_TRUE(Dependency::apply(m, VersionConstraint::lazy("1"),
                                VariantSelector::emptyConfiguration(),
                                std::set<ExclusionPair>{{Organization("${g}"), ModuleName("n")}},
                                Attributes::empty(), false, true)
                  ->hasProperties());
  EXPECT_EQ(thrownMessage([&] { Dependency::apply(m, VersionConstraint::lazy("1.0\\2")); }),
            "version 1.0\\2 contains invalid '\\'");
  EXPECT_EQ(thrownMessage([&] { Dependency::apply(m, VersionConstraint::lazy("1.0/2")); }),
            "version 1.0/2 contains invalid '/'");
  // A copy is checked as a new record is, and a refusal leaves nothing behind: asked again it
  // is refused again, and the record it was copied from is still the one found.
  auto valid = Dependency::apply(m, VersionConstraint::lazy("1.0"));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(thrownMessage([&] { valid->withVersionConstraint(VersionConstraint::lazy("1/0")); }),
              "version 1/0 contains invalid '/'");
  EXPECT_EQ(Dependency::apply(m, VersionConstraint::lazy("1.0")).get(), valid.get());
  // Every way of copying with a new version checks it, however the copy is asked for; a copy
  // that keeps the record's own version, or clears it, is made.
  const auto runtime = VariantSelector::configuration(Configuration("runtime"));
  const auto none = MinimizedExclusions::none();
  // One way of copying the valid record, with the message expected when it is refused.
  struct Copy {
    const char* name;
    std::function<DependencyPtr()> make;
    const char* refusal;  // null when the copy is made
  };
  for (const Copy& c :
       std::vector<Copy>{{"copyWith, a new version",
                          [&] {
                            return valid->copyWith(VersionConstraint::lazy("2\\0"), runtime, none,
                                                   false, Overrides::empty());
                          },
                          "version 2\\0 contains invalid '\\'"},
                         {"withVersionText", [&] { return valid->withVersionText("3/0"); },
                          "version 3/0 contains invalid '/'"},
                         {"copyWith, the record's version",
                          [&] {
                            return valid->copyWith(valid->versionConstraint(), runtime, none, true,
                                                   Overrides::empty());
                          },
                          nullptr},
                         {"withVersionText, the record's text",
                          [&] { return valid->withVersionText("1.0"); }, nullptr},
                         {"clearVersion", [&] { return valid->clearVersion(); }, nullptr}}) {
    SCOPED_TRACE(c.name);
    // Runs each copy twice, so that a refusal or a remembered answer from the first call cannot
    // change what the second one does.
    for (int i = 0; i < 2; ++i) {
      if (c.refusal) {
        EXPECT_EQ(thrownMessage([&] { c.make(); }), c.refusal);
      } else {
        DependencyPtr made = c.make();
        EXPECT_EQ(made->module(), valid->module());
      }
    }
  }
  // A copy through a version text is the live record of those fields when there is one, and
  // otherwise a new one holding a constraint of its own.
  DependencyPtr live = valid->withVersionConstraint(VersionConstraint::lazy("2.5"));
  // The text alone is enough to find the live record, which was made from a constraint object.
  EXPECT_EQ(valid->withVersionText("2.5").get(), live.get());
  DependencyPtr fresh = valid->withVersionText("2.6");
  EXPECT_EQ(fresh->versionConstraint()->asString(), "2.6");
  // The constraint made from the text hashes like a lazy one of the same text. The next line needs
  // this, as it looks up the same record starting from such a constraint.
  EXPECT_EQ(fresh->versionConstraint()->hash(), VersionConstraint::lazy("2.6")->hash());
  EXPECT_EQ(valid->withVersionConstraint(VersionConstraint::lazy("2.6")).get(), fresh.get());
}

// Adds a table of overrides and removes it again. The table is printed at the end of the text only
// when it is not empty, and removing it leads back to the original record, which is still held.
TEST(Dependency, Overrides) {
  auto m = mod("org", "lib");
  auto d = Dependency::apply(m, VersionConstraint::lazy("1"));
  DependencyManagement::Key k{Organization("g"), ModuleName("a"), Type::jar(), Classifier()};
  DependencyManagement::Values v;
  v.versionConstraint = VersionConstraint::lazy("2.0");
  auto table = Overrides::apply({{k, v}});
  auto withOv = d->addOverrides(table);
  EXPECT_EQ(withOv->overridesMap(), table);
  EXPECT_EQ(
      withOv->toString(),
      "Dependency(org:lib, 1, Configuration(), Set(), Publication(, Type(), Extension(), "
      "Classifier()), false, true, "
      "Map(Key(Organization(g), ModuleName(a), Type(jar), Classifier()) -> Values(Configuration(), "
      "VersionConstraint.Lazy(2.0, [unparsed]), MinimizedExclusions(ExcludeNone), false)))");
  EXPECT_EQ(withOv->clearOverrides().get(), d.get());
  // Adding an empty table changes nothing, so the record itself comes back.
  EXPECT_EQ(d->addOverrides(Overrides::empty()).get(), d.get());
}

// Covers building the headers, hiding secrets in the printed text, and the rule for when only a
// user name is set.
TEST(Authentication, HeadersAndMaskedText) {
  Authentication a;
  a.userOpt = "alice";
  a.passwordOpt = "s3cret";
  auto h = a.allHttpHeaders();
  // Stops the test if the count is wrong, since the next lines index the first element.
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].first, "Authorization");
  EXPECT_EQ(h[0].second, "Basic YWxpY2U6czNjcmV0");
  // The user name is encoded as UTF-8, where U+00F6 takes two bytes. With the colon and the
  // password that makes 7 bytes, which Base64 turns into 12 characters ending in "==".
  EXPECT_EQ(Authentication::basicAuthenticationEncode("j\u00f6rg", "p"), "asO2cmc6cA==");
  EXPECT_EQ(Authentication::basicAuthenticationEncode("ab", "c"), "YWI6Yw==");

  Authentication userOnly = Authentication::userOnlyForm("alice");
  // The password prints as asterisks even when there is none, so the text does not reveal whether
  // one is set. Without a password no header is produced either.
  EXPECT_EQ(userOnly.toString(),
            "Authentication(Some(alice), ****, List(), List(), false, None, true, false)");
  EXPECT_TRUE(userOnly.allHttpHeaders().empty());

  Authentication headers;
  headers.userOpt.reset();
  headers.httpHeaders = {{"Accept", "text/plain"}, {"X-Token", "t0k3n"}};
  // Counts how often the producer runs, to tell when its headers are really requested.
  int calls = 0;
  headers.byNameHttpHeaders.push_back(
      std::make_shared<const Authentication::HeaderProducer>([&calls] {
        ++calls;
        return std::vector<Authentication::Header>{{"X-Late", "v"}};
      }));
  // Header names are printed but their values are masked, and a producer appears as "[lazy]"
  // without being called, so printing has no side effects.
  std::string text = headers.toString();
  EXPECT_EQ(text,
            "Authentication(None, ****, List((Accept,****), (X-Token,****)), List([lazy]), false, "
            "None, true, false)");
  EXPECT_EQ(calls, 0);
  // Two fixed headers and one from the producer make three. This is the first call that runs the
  // producer, and it runs it once.
  EXPECT_EQ(headers.allHttpHeaders().size(), 3u);
  EXPECT_EQ(calls, 1);
  a.toString();
  EXPECT_EQ(a.toString().find("s3cret"), std::string::npos);

  // Only a user name, or nothing at all, is "user only"; anything else is not.
  EXPECT_TRUE(userOnly.userOnly());
  EXPECT_TRUE(Authentication().userOnly());
  EXPECT_FALSE(headers.userOnly());
  EXPECT_FALSE(a.userOnly());
  // Each change alone must end the "user only" state, starting from a form that has it.
  for (auto change : std::vector<std::function<void(Authentication&)>>{
           [](Authentication& x) { x.realmOpt = "r"; },
           [](Authentication& x) { x.optional = true; },
           [](Authentication& x) { x.httpsOnly = false; },
           [](Authentication& x) { x.passOnRedirect = true; },
           [](Authentication& x) { x.passwordOpt = "p"; }}) {
    Authentication x = Authentication::userOnlyForm("bob");
    change(x);
    EXPECT_FALSE(x.userOnly()) << x.toString();
    // Removing the user name does not bring the state back: the other change still counts when no
    // user is set.
    x.userOpt.reset();
    EXPECT_FALSE(x.userOnly()) << x.toString();
  }
  EXPECT_TRUE(a == a);
  EXPECT_FALSE(a == userOnly);
}
