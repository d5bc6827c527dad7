/*
 * Checks the value types that pick a variant: how they compare, print, hash, parse and turn into
 * one another. Matchers are the lowest layer, and their tests fix the score of a single value and
 * the text each one is parsed from or printed as. The selector tests build on them: a
 * configuration is translated to attribute matchers and back, matched against attribute maps,
 * merged, copied and moved. The last two tests cover the closure of a configuration hierarchy and
 * the parsing of a configuration with a fallback. The tests share no state, only two small
 * helpers, and mostly run over tables of cases.
 */
#include <gtest/gtest.h>

#include <thread>

#include "resolver/core/Orders.h"
#include "resolver/core/Variant.h"
#include "resolver/core/VariantSelector.h"

using namespace quarry::core;
using Matcher = VariantSelector::VariantMatcher;
using AB = VariantSelector::AttributesBased;

namespace {
// Goes through insert_or_assign, so a key listed twice keeps its last matcher. The order of the
// entries has no effect on equality or on the printed form, as later tests check.
AB selector(std::vector<std::pair<std::string, Matcher>> entries) {
  AB a;
  for (auto& [k, v] : entries) a.matchers.insert_or_assign(k, v);
  return a;
}
// Gives "-" for a value that does not match and the score in digits otherwise. The condition is on
// the optional and not on the number, because 0 is the score of a plain match.
std::string score(const Matcher& m, const std::string& v) {
  auto s = m.matches(v);
  return s ? std::to_string(*s) : "-";
}
}  // namespace

TEST(Variant, Identifiers) {
  Variant emptyName = Variant::attributes("");
  // An empty attributes name makes the variant empty, yet it still has no configuration. Emptiness
  // alone therefore does not tell which of the two kinds a variant is.
  EXPECT_TRUE(emptyName.isEmpty());
  EXPECT_FALSE(emptyName.asConfiguration());
  // The kind takes part in equality: the same text as attributes and as a configuration makes two
  // different variants.
  EXPECT_FALSE(Variant::attributes("runtime") == Variant::configuration(Configuration("runtime")));
  Variant compile = Variant::configuration(Configuration::compile());
  EXPECT_EQ(compile.asConfiguration(), Configuration::compile());
  EXPECT_FALSE(compile.isEmpty());
  EXPECT_TRUE(Variant::emptyConfiguration().isEmpty());
  EXPECT_EQ(Variant::emptyConfiguration().asConfiguration(), Configuration::empty());
  // The outer word names the kind of the variant and the inner one is the configuration's own
  // printed form, hence the doubled name.
  EXPECT_EQ(compile.toString(), "Configuration(Configuration(compile))");
  EXPECT_EQ(Variant::attributes("apiElements").toString(), "Attributes(apiElements)");
  EXPECT_EQ((VariantPublication{"a.jar", "a.jar"}).toString(), "VariantPublication(a.jar, a.jar)");
  // Both threads may be the first to ask for the shared empty variant. Equal addresses show that
  // they were handed one object, and the pointers are compared only after both joins, when no
  // thread writes them any more.
  const Variant* p1 = nullptr;
  const Variant* p2 = nullptr;
  std::thread t1([&] { p1 = &Variant::emptyConfiguration(); });
  std::thread t2([&] { p2 = &Variant::emptyConfiguration(); });
  t1.join();
  t2.join();
  EXPECT_EQ(p1, p2);
}

TEST(VariantMatcher, MatchingAndShortForms) {
  struct Case {
    Matcher matcher;
    std::vector<std::pair<std::string, std::string>> valueScores;
    std::string repr;
  };
  // An alternative scores by how many others stand after it: in a | b | c, "a" has two behind it
  // and gets 2, "b" gets 1 and "c" gets 0. An empty list matches nothing, not even the empty text,
  // while an empty suffix matches anything. Versions compare as numbers, so 8 fails against 11
  // although it sorts after it as text.
  const std::vector<Case> cases = {
      {Matcher::Api(),
       {{"api", "0"},
        {"java-api", "0"},
        {"kotlin-api", "0"},
        {"API", "-"},
        {"apis", "-"},
        {"runtime", "-"}},
       "api"},
      {Matcher::Runtime(), {{"runtime", "0"}, {"java-runtime", "0"}, {"api", "-"}}, "runtime"},
      {Matcher::MinimumVersion(quarry::version::Version("11")),
       {{"11", "0"}, {"17", "0"}, {"8", "-"}, {"", "-"}},
       ">= 11"},
      {Matcher::AnyOf({Matcher::Equals("a"), Matcher::Equals("b"), Matcher::Equals("c")}),
       {{"a", "2"}, {"b", "1"}, {"c", "0"}, {"d", "-"}},
       "a | b | c"},
      {Matcher::AnyOf({}), {{"", "-"}}, ""},
      {Matcher::EndsWith(""), {{"anything", "0"}}, "*"},
      {Matcher::EndsWith("-api"), {{"java-api", "0"}, {"api", "-"}}, "*-api"},
      {Matcher::Equals("x"), {{"x", "0"}, {"X", "-"}}, "x"},
  };
  for (const auto& c : cases) {
    for (const auto& [v, s] : c.valueScores)
      EXPECT_EQ(score(c.matcher, v), s) << c.matcher.toString() << " on " << v;
    EXPECT_EQ(c.matcher.repr(), c.repr);
  }
  // toString spells out the nested matcher types, whereas repr above gives the short form a user
  // would write.
  EXPECT_EQ(Matcher::MinimumVersion(quarry::version::Version("17")).toString(),
            "MinimumVersion(Version(17))");
  EXPECT_EQ(Matcher::AnyOf({Matcher::Api(), Matcher::Equals("x")}).toString(),
            "AnyOf(List(Api, Equals(x)))");
}

TEST(VariantMatcher, FromString) {
  struct Case {
    std::string name, value, resultName, matcher;
  };
  // A trailing "!" on the name takes the value literally, so its "|" does not split, and just one
  // "!" is removed: "x!!" becomes "x!". Elsewhere an unescaped "|" splits the value, a trailing
  // one leaves an empty alternative, and an escaped one stays in its piece with the backslash. For
  // the JVM version only a value made of digits, of any script, becomes a minimum; "1.8", "17+"
  // and the empty text are compared exactly.
  const std::vector<Case> cases = {
      {"org.gradle.usage", "api|runtime", "org.gradle.usage", "AnyOf(List(Api, Runtime))"},
      {"org.gradle.usage!", "api|runtime", "org.gradle.usage", "Equals(api|runtime)"},
      {"org.gradle.usage", "java-api", "org.gradle.usage", "Equals(java-api)"},
      {"org.gradle.jvm.version", "17", "org.gradle.jvm.version", "MinimumVersion(Version(17))"},
      {"org.gradle.jvm.version", "\u0661\u0667", "org.gradle.jvm.version",
       "MinimumVersion(Version(\u0661\u0667))"},
      {"org.gradle.jvm.version", "1.8", "org.gradle.jvm.version", "Equals(1.8)"},
      {"org.gradle.jvm.version", "17+", "org.gradle.jvm.version", "Equals(17+)"},
      {"org.gradle.jvm.version", "", "org.gradle.jvm.version", "Equals()"},
      {"x!!", "v", "x!", "Equals(v)"},
      {"other", "a\\|b|c", "other", "AnyOf(List(Equals(a\\|b), Equals(c)))"},
      {"other", "a|", "other", "AnyOf(List(Equals(a), Equals()))"},
      {"other", "", "other", "Equals()"},
  };
  for (const auto& c : cases) {
    auto [n, m] = Matcher::fromString(c.name, c.value);
    EXPECT_EQ(n, c.resultName) << c.name << "=" << c.value;
    EXPECT_EQ(m.toString(), c.matcher) << c.name << "=" << c.value;
  }
}

TEST(VariantSelector, Translations) {
  // These configurations have no attributes to stand for them, so the result is empty. For
  // "import" the way back does exist, as the platform case further down shows.
  for (const char* c : {"test", "provided", "import", "optional", ""})
    EXPECT_FALSE(
        VariantSelector::ConfigurationBased{Configuration(c)}.equivalentAttributesSelector())
        << c;
  struct Case {
    const char* config;
    const char* back;
  };
  // The way there and back is not the identity: the fallback forms lose their wrapper, and
  // "default" comes back as "runtime".
  for (const Case& c : std::vector<Case>{{"compile", "compile"},
                                         {"default(compile)", "compile"},
                                         {"runtime", "runtime"},
                                         {"default(runtime)", "runtime"},
                                         {"default", "runtime"}}) {
    auto a =
        VariantSelector::ConfigurationBased{Configuration(c.config)}.equivalentAttributesSelector();
    // The optional is dereferenced on the next line, so a missing value has to end the test here.
    ASSERT_TRUE(a) << c.config;
    EXPECT_EQ(a->equivalentConfiguration(), Configuration(c.back)) << c.config;
  }
  auto runtime =
      *VariantSelector::ConfigurationBased{Configuration::runtime()}.equivalentAttributesSelector();
  EXPECT_EQ(runtime.repr(), "{ org.gradle.category=library, org.gradle.usage=runtime }");
  EXPECT_EQ(
      runtime.toString(),
      "AttributesBased(Map(org.gradle.category -> Equals(library), org.gradle.usage -> Runtime))");
  EXPECT_EQ(AB::empty().repr(), "{  }");
  // The category decides: usage api together with category platform gives import, whereas with a
  // library it would stand for compile.
  EXPECT_EQ(selector({{"org.gradle.category", Matcher::Equals("platform")},
                      {"org.gradle.usage", Matcher::Api()}})
                .equivalentConfiguration(),
            Configuration::import_());
  // A usage that allows either api or runtime fits two configurations, so neither is chosen and
  // the result is empty.
  EXPECT_FALSE(
      selector({{"org.gradle.category", Matcher::Equals("library")},
                {"org.gradle.usage", Matcher::AnyOf({Matcher::Api(), Matcher::Runtime()})}})
          .equivalentConfiguration());
  EXPECT_FALSE(AB::empty().equivalentConfiguration());
  // Entries print in byte order of their keys, in which upper case comes before lower case: B, a,
  // z.
  EXPECT_EQ(
      selector(
          {{"z", Matcher::Equals("1")}, {"B", Matcher::Equals("2")}, {"a", Matcher::Equals("3")}})
          .repr(),
      "{ B=2, a=3, z=1 }");
}

TEST(VariantSelector, MatchingAndCombining) {
  auto s = selector({{"org.gradle.usage", Matcher::Runtime()}});
  using M = std::map<std::string, std::string>;
  // The first number counts the attributes that matched, here 1 for the usage. The category is not
  // named by the selector, so it neither counts nor refuses.
  EXPECT_EQ(s.matches(M{{"org.gradle.usage", "java-runtime"}, {"org.gradle.category", "library"}}),
            std::make_pair(1, 0));
  EXPECT_FALSE(s.matches(M{{"org.gradle.usage", "java-api"}}));
  // An attribute the candidate lacks does not refuse it but just adds nothing, unlike the present
  // and different value above.
  EXPECT_EQ(s.matches(M{}), std::make_pair(0, 0));
  EXPECT_EQ(AB::empty().matches(M{{"x", "y"}}), std::make_pair(0, 0));
  auto a = selector({{"k", Matcher::Equals("1")}, {"j", Matcher::Equals("x")}});
  auto b = selector({{"k", Matcher::Equals("2")}});
  // The empty selector is neutral on either side of the sum. Where both sides name a key the right
  // one wins, so "k" goes from 1 to 2.
  EXPECT_EQ(AB::empty() + b, b);
  EXPECT_EQ(a + AB::empty(), a);
  EXPECT_EQ((a + b).matchers.at("k"), Matcher::Equals("2"));
  EXPECT_EQ(a.addAttributes({}), a);
  // Additions apply in the order given and replace what is there: "k" goes from 1 to 3 and then to
  // 4.
  EXPECT_EQ(
      a.addAttributes({{"k", Matcher::Equals("3")}, {"k", Matcher::Equals("4")}}).matchers.at("k"),
      Matcher::Equals("4"));
  EXPECT_TRUE(VariantSelector::emptyConfiguration().isEmpty());
  EXPECT_EQ(VariantSelector::emptyConfiguration().toString(),
            "ConfigurationBased(Configuration())");
  // Two selectors without content still differ when one is made of attributes and the other of a
  // configuration.
  EXPECT_FALSE(VariantSelector(AB::empty()) == VariantSelector::emptyConfiguration());
}

TEST(VariantSelector, EqualSelectorsHashAlikeHoweverMade) {
  // Selectors keep their hash from construction: equal ones must agree whichever way they
  // were built, copied or moved, and a moved-from one is the empty configuration's selector.
  auto runtimeAttributes = [] {
    return *VariantSelector::ConfigurationBased{Configuration::runtime()}
                .equivalentAttributesSelector();
  };
  struct Case {
    const char* name;
    VariantSelector a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"same configuration", VariantSelector::configuration(Configuration("compile")),
       VariantSelector::configuration(Configuration::compile()), true},
      {"empty configuration", VariantSelector::configuration(Configuration()),
       VariantSelector::emptyConfiguration(), true},
      // Past the length a text holds in place.
      {"long configuration", VariantSelector::configuration(Configuration("default(runtime)")),
       VariantSelector::configuration(Configuration::defaultRuntime()), true},
      {"long configurations differing last",
       VariantSelector::configuration(Configuration("default(runtime)x")),
       VariantSelector::configuration(Configuration("default(runtime)y")), false},
      {"attributes in another order",
       VariantSelector(selector({{"org.gradle.usage", Matcher::Runtime()},
                                 {"org.gradle.category", Matcher::Equals("library")}})),
       VariantSelector(runtimeAttributes()), true},
      {"other configuration", VariantSelector::configuration(Configuration("a")),
       VariantSelector::configuration(Configuration("b")), false},
      {"configuration and its attributes", VariantSelector::configuration(Configuration::runtime()),
       VariantSelector(runtimeAttributes()), false},
      {"other matcher", VariantSelector(selector({{"k", Matcher::Equals("1")}})),
       VariantSelector(selector({{"k", Matcher::EndsWith("1")}})), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    // Hashes are compared for equal pairs only, since two different selectors may share a hash by
    // chance.
    if (c.equal) {
      EXPECT_EQ(c.a.hashCode(), c.b.hashCode());
    }

    VariantSelector copy = c.a;
    EXPECT_TRUE(copy == c.a);
    EXPECT_EQ(copy.repr(), c.a.repr());
    VariantSelector moved = std::move(copy);
    // The value moved away from a copy stays with the original.
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(moved.repr(), c.a.repr());
    EXPECT_EQ(moved == c.b, c.equal);
    EXPECT_EQ(moved.hashCode(), c.a.hashCode());
    // Reading the moved-from copy is intended here: the move must leave it with a definite value,
    // and with a hash that fits that value.
    EXPECT_TRUE(copy == VariantSelector::emptyConfiguration());
    EXPECT_EQ(copy.hashCode(), VariantSelector::emptyConfiguration().hashCode());
    // Starts from another value, so that a move assignment which kept the old text or the old hash
    // would show.
    VariantSelector assigned = VariantSelector::configuration(Configuration("x"));
    assigned = std::move(moved);
    EXPECT_TRUE(assigned == c.a);
    EXPECT_EQ(assigned.hashCode(), c.a.hashCode());
    EXPECT_TRUE(moved == VariantSelector::emptyConfiguration());
    // A moved-from selector can be assigned again and then takes both value and hash from its new
    // source.
    moved = c.b;
    EXPECT_TRUE(moved == c.b);
    EXPECT_EQ(moved.hashCode(), c.b.hashCode());
  }
}

TEST(Orders, AllConfigurations) {
  using C = Configuration;
  // Maps a configuration to those it extends directly. "provided" is named as a parent but has no
  // entry of its own.
  std::map<C, std::vector<C>> m = {{C("compile"), {}},
                                   {C("runtime"), {C("compile")}},
                                   {C("test"), {C("runtime"), C("provided")}}};
  auto all = Orders::allConfigurations0(m);
  // Only keys of the input get an entry, so "provided" appears inside the set of "test" but not as
  // a fourth key. The size is checked first because the [] lookups below would insert a missing
  // key.
  EXPECT_EQ(all.size(), 3u);
  EXPECT_EQ(all[C("compile")], (std::set<C>{C("compile")}));
  EXPECT_EQ(all[C("runtime")], (std::set<C>{C("runtime"), C("compile")}));
  EXPECT_EQ(all[C("test")], (std::set<C>{C("test"), C("runtime"), C("compile"), C("provided")}));
  // Cycles must end the walk: "a" and "b" reach each other and get the same set, and "s", its own
  // parent, is listed once.
  auto cyc =
      Orders::allConfigurations0({{C("a"), {C("b")}}, {C("b"), {C("a")}}, {C("s"), {C("s")}}});
  EXPECT_EQ(cyc[C("a")], (std::set<C>{C("a"), C("b")}));
  EXPECT_EQ(cyc[C("b")], (std::set<C>{C("a"), C("b")}));
  EXPECT_EQ(cyc[C("s")], (std::set<C>{C("s")}));
  EXPECT_TRUE(Orders::allConfigurations0({}).empty());
}

TEST(Parse, FallbackConfig) {
  struct Case {
    const char* text;
    const char* result;
  };
  // Accepted is one opening parenthesis with its closing one as the last character. Either part
  // may be empty and blanks are kept, while a second parenthesis or text after the closing one
  // gives no result.
  const std::vector<Case> cases = {
      {"default(compile)", "default|compile"},
      {"(compile)", "|compile"},
      {"runtime()", "runtime|"},
      {"()", "|"},
      {"compile", "none"},
      {"", "none"},
      {"default(compile", "none"},
      {"a(b)c", "none"},
      {"a(b)(c)", "none"},
      {"a((b))", "none"},
      {"a)b(c)", "none"},
      {" a ( b )", " a | b "},
  };
  for (const auto& c : cases) {
    auto r = Parse::withFallbackConfig(c.text);
    EXPECT_EQ(r ? r->first.value() + "|" + r->second.value() : "none", c.result) << c.text;
  }
}
