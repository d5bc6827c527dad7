/*
 * Exercises the resolved Ivy pattern: its text forms, filling in variables, replacing a named
 * variable by other chunks, work on its constant prefix, and equality. Patterns come from direct
 * chunk lists where the exact split into chunks matters, and otherwise from text that is parsed as
 * a properties pattern and resolved with an empty property map. Substitution results are flattened
 * to one string, so a single table can hold successes and failures.
 */
#include "resolver/ivy/Pattern.h"

#include <gtest/gtest.h>

#include <thread>

#include "resolver/ivy/PropertiesPattern.h"

namespace quarry::ivy {
namespace {

using C = Pattern::Chunk;
using Vars = Pattern::Variables;

// Patterns written as text go through the grammar; the grammar's own tests check it.
Pattern pat(const std::string& text) {
  // A gtest ASSERT can only be used in a function returning void, so this helper reports with
  // EXPECT and carries on. Texts passed here must therefore parse and must give each property a
  // default.
  auto p = PropertiesPattern::parse(text);
  EXPECT_TRUE(p.isRight()) << text;
  auto s = p.rightValue().substituteProperties({});
  EXPECT_TRUE(s.isRight()) << text;
  return s.rightValue();
}

// The "ERROR " prefix keeps a failure from being mistaken for a substituted path.
std::string subst(const Pattern& p, const Vars& vars) {
  auto r = p.substituteVariables(vars);
  return r.isRight() ? r.rightValue() : "ERROR " + r.leftValue();
}

TEST(Pattern, DefaultLayoutTextAndShape) {
  const Pattern& d = Pattern::defaultLayout();
  EXPECT_EQ(d.string(),
            "[organisation]/[module]/(scala_[scalaVersion]/)(sbt_[sbtVersion]/)[revision]/[type]s/"
            "[artifact](-[classifier]).[ext]");
  // Only top-level chunks count, an optional part being one: organisation, /, module, /, the scala
  // part, the sbt part, revision, /, type, s/, artifact, the classifier part, the dot and ext make
  // 14. That puts "s/" at index 9 and the classifier at 11.
  ASSERT_EQ(d.chunks().size(), 14u);
  EXPECT_EQ(d.chunks()[9], C::constant("s/"));
  EXPECT_EQ(d.chunks()[11], C::opt({C::constant("-"), C::var("classifier")}));
  // Equal addresses show that callers share one instance instead of getting a copy each.
  EXPECT_EQ(&Pattern::defaultLayout(), &d);
}

TEST(Pattern, SubstituteVariables) {
  const Vars base{{"organisation", "grp"}, {"module", "mod"},   {"revision", "1.0"},
                  {"type", "jar"},         {"artifact", "mod"}, {"ext", "jar"}};
  // Works on a copy of base, so cases don't affect each other; an entry in extra replaces a base
  // entry of the same name.
  auto with = [&](Vars extra) {
    Vars v = base;
    for (auto& [k, x] : extra) v[k] = x;
    return v;
  };
  const struct {
    std::string pattern;
    Vars vars;
    std::string expected;
  } cases[] = {
      {Pattern::defaultLayout().string(), base, "grp/mod/1.0/jars/mod.jar"},
      {Pattern::defaultLayout().string(), with({{"classifier", "sources"}}),
       "grp/mod/1.0/jars/mod-sources.jar"},
      {Pattern::defaultLayout().string(), with({{"scalaVersion", "2.13"}}),
       "grp/mod/scala_2.13/1.0/jars/mod.jar"},
      {Pattern::defaultLayout().string(), with({{"scalaVersion", "2.13"}, {"sbtVersion", "1.0"}}),
       "grp/mod/scala_2.13/sbt_1.0/1.0/jars/mod.jar"},
      // Every missing name of the top level, in chunk order; optional parts report nothing.
      {Pattern::defaultLayout().string(),
       {},
       "ERROR Variables not found: organisation, module, revision, type, artifact, ext"},
      {"[a]/[a]", {}, "ERROR Variables not found: a, a"},
      // An optional part is written only when its direct variables are all given.
      {"x(y[a](z[b]))", {{"a", "1"}}, "xy1"},
      {"x(y[a](z[b]))", {{"b", "2"}}, "x"},
      {"x(y[a](z[b]))", {{"a", "1"}, {"b", "2"}}, "xy1z2"},
      {"()", {}, ""},
      {"(abc)", {}, "abc"},
      {"", {{"a", "1"}}, ""},
      // Names are case-sensitive; unused entries are ignored.
      {"[Module]", {{"module", "m"}}, "ERROR Variables not found: Module"},
      // Values go in as they are.
      {"[a]/x", {{"a", "../[b]"}}, "../[b]/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(subst(pat(c.pattern), c.vars), c.expected) << c.pattern;
}

TEST(Pattern, TextFormKeepsReservedCharactersOfConstants) {
  // Built from chunks because the grammar would not read "a[b(c" as a single constant.
  Pattern p({C::constant("a[b(c"), C::var("x"), C::opt({C::constant(")")})});
  // Constants are written without escaping: the optional ")" becomes "())", so parsing this text
  // would not give the same chunks back.
  EXPECT_EQ(p.string(), "a[b(c[x]())");
  EXPECT_EQ(p.toString(), "Pattern(List(Const(a[b(c), Var(x), Opt(List(Const())))))");
}

TEST(Pattern, SubstituteReplacesAtAnyDepth) {
  Pattern p({C::constant("b/"), C::opt({C::constant("o/"), C::opt({C::var("defaultPattern")})}),
             C::var("defaultPattern")});
  Pattern s = p.substituteDefault();
  EXPECT_EQ(s.string(), "b/(o/(" + Pattern::defaultLayout().string() + "))" +
                            Pattern::defaultLayout().string());
  // The replacement is not looked at again, and a pattern without the name stays equal.
  Pattern self =
      Pattern({C::var("x")}).substitute("x", {C::constant("<"), C::var("x"), C::constant(">")});
  // One pass turns x into <, x, >. If the inserted x were replaced as well, the substitution would
  // never end.
  EXPECT_EQ(self.string(), "<[x]>");
  EXPECT_EQ(Pattern::defaultLayout().substituteDefault(), Pattern::defaultLayout());
}

TEST(Pattern, PrefixOperations) {
  Pattern p({C::constant("ab"), C::constant("cd"), C::var("x"), C::constant("ef")});
  // Joins the leading constants up to the first other chunk, so "ef" behind the variable does not
  // count.
  EXPECT_EQ(p.constStart(), "abcd");
  EXPECT_TRUE(p.startsWith("abc"));
  EXPECT_TRUE(p.startsWith(""));
  EXPECT_FALSE(p.startsWith("abcdx"));
  EXPECT_EQ(p.stripPrefix("abc"), Pattern({C::constant("d"), C::var("x"), C::constant("ef")}));
  // A prefix that doesn't match removes nothing, yet the leading constants still come back merged
  // into one chunk.
  EXPECT_EQ(p.stripPrefix("zz"), Pattern({C::constant("abcd"), C::var("x"), C::constant("ef")}));
  // Stripping the whole constant start leaves an empty constant, not a missing chunk; a pattern
  // that begins with a variable likewise gains one below.
  EXPECT_EQ(p.stripPrefix("abcd"), Pattern({C::constant(""), C::var("x"), C::constant("ef")}));

  Pattern v({C::var("x"), C::constant("a")});
  EXPECT_EQ(v.constStart(), "");
  EXPECT_TRUE(v.startsWith(""));
  EXPECT_FALSE(v.startsWith("a"));
  EXPECT_EQ(v.stripPrefix("a"), Pattern({C::constant(""), C::var("x"), C::constant("a")}));
  EXPECT_EQ(Pattern().constStart(), "");

  Pattern e({C::constant(""), C::var("x")});
  Pattern prefixed = e.addPrefix("base/");
  // The prefix becomes a chunk of its own and is not merged with the constant after it, so even an
  // empty prefix raises the count from 2 to 3.
  EXPECT_EQ(prefixed, Pattern({C::constant("base/"), C::constant(""), C::var("x")}));
  EXPECT_EQ(prefixed.constStart(), "base/");
  EXPECT_EQ(prefixed.string(), "base/[x]");
  EXPECT_EQ(e.addPrefix("").chunks().size(), 3u);
  EXPECT_EQ(e.prepend(C::var("y")).string(), "[y][x]");
  // The receiver is unchanged.
  EXPECT_EQ(e.chunks().size(), 2u);
}

TEST(Pattern, EqualityIgnoresTheCachedConstantStart) {
  Pattern a({C::constant("x"), C::var("y")});
  Pattern b({C::constant("x"), C::var("y")});
  (void)a.constStart();
  // By now only a has been asked for its constant start, so the two differ in cached state alone.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hashCode(), b.hashCode());
  EXPECT_NE(a, Pattern({C::constant("x"), C::opt({C::var("y")})}));
  EXPECT_NE(C::constant("y"), C::var("y"));
}

TEST(Pattern, ConstantStartIsComputedOnceAcrossThreads) {
  Pattern p({C::constant("a"), C::constant("b"), C::var("c")});
  // Sized before the threads start, so each one writes only its own slot and the vector never
  // reallocates under them.
  std::vector<const std::string*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = &p.constStart(); });
  for (auto& t : threads) t.join();
  for (const auto* s : seen) {
    // Comparing addresses, not just text, shows that all threads were handed the same stored
    // string.
    EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(*s, "ab");
  }
}

}  // namespace
}  // namespace quarry::ivy
