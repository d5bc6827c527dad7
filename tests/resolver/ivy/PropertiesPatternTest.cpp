/*
 * Checks the text grammar of properties patterns and the step that resolves them to plain
 * patterns. Text is parsed into constants, variables, optional parts and property references;
 * substitution then puts each reference's default in its place or reports the name. The grammar
 * tests compare debugging text or the failure message, the substitution tests mostly compare the
 * resolved text. Position, nesting and size limits are checked with generated inputs, and a last
 * test parses from several threads at once.
 */
#include "resolver/ivy/PropertiesPattern.h"

#include <gtest/gtest.h>

#include <thread>

namespace quarry::ivy {
namespace {

// The debugging text of the parsed chunks, or "ERROR " and the parse failure.
std::string parsed(const std::string& text) {
  auto p = PropertiesPattern::parse(text);
  if (p.isLeft()) return "ERROR " + p.leftValue();
  std::string s = p.rightValue().toString();
  // Cuts the 18 characters of "PropertiesPattern(" from the front and the closing bracket from the
  // end, 19 in all: "PropertiesPattern(List())" has 25 characters and leaves the 6 of "List()".
  return s.substr(std::string("PropertiesPattern(").size(),
                  s.size() - std::string("PropertiesPattern()").size());
}

// The resolved pattern's text form, or "ERROR " and the substitution failure.
std::string resolved(const std::string& text) {
  auto p = PropertiesPattern::parse(text);
  // A parse failure gets a prefix of its own, so a case that expects a substitution error can't be
  // met by a text that never parsed.
  if (p.isLeft()) return "PARSE " + p.leftValue();
  auto s = p.rightValue().substituteProperties({});
  return s.isRight() ? s.rightValue().string() : "ERROR " + s.leftValue();
}

TEST(PropertiesPatternGrammar, ChunkKinds) {
  // A reference without a hyphen has no default (None), while "${a-}" has an empty one
  // (Some(List())). Substitution depends on the difference: the first is an error, the second
  // resolves to nothing.
  const std::pair<std::string, std::string> cases[] = {
      {"", "List()"},
      {"plain/text-1.0", "List(Const(plain/text-1.0))"},
      {"[a-b c]", "List(Var(a-b c))"},
      {"${a}", "List(Prop(a, None))"},
      {"${a-}", "List(Prop(a, Some(List())))"},
      // The first hyphen ends the name; later ones belong to the default.
      {"${a b}", "List(Prop(a b, None))"},
      {"${a-b-c}", "List(Prop(a, Some(List(Const(b-c)))))"},
      {"${a-${b}x}", "List(Prop(a, Some(List(Prop(b, None), Const(x)))))"},
      {"${a-[v](o)}", "List(Prop(a, Some(List(Var(v), Opt(List(Const(o)))))))"},
      {"()", "List(Opt(List()))"},
      {"((c))", "List(Opt(List(Opt(List(Const(c))))))"},
      {"a(b[c]${d-e})f",
       "List(Const(a), Opt(List(Const(b), Var(c), Prop(d, Some(List(Const(e)))))), Const(f))"},
      {"[defaultPattern]", "List(Var(defaultPattern))"},
      {"(scala_[scalaVersion]/)(sbt_[sbtVersion]/)[organisation]/[module]/[type]s/"
       "[artifact]-[revision](-[classifier])."
       "[ext]",
       "List(Opt(List(Const(scala_), Var(scalaVersion), Const(/))), Opt(List(Const(sbt_), "
       "Var(sbtVersion), Const(/))), "
       "Var(organisation), Const(/), Var(module), Const(/), Var(type), Const(s/), Var(artifact), "
       "Const(-), Var(revision), "
       "Opt(List(Const(-), Var(classifier))), Const(.), Var(ext))"},
      // Non-ASCII text stays one constant.
      {"d\xC3\xA9p\xF0\x9F\x98\x80/[x]", "List(Const(d\xC3\xA9p\xF0\x9F\x98\x80/), Var(x))"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parsed(text), expected) << text;
}

TEST(PropertiesPatternGrammar, TextLeftAfterTheLastChunkFailsAtTheFirstUnreadCharacter) {
  // In the first case "[organisation]", "/" and "[module]" take 14 + 1 + 8 = 23 characters, so the
  // stray bracket is at column 24. The quoted rest stops after ten characters, hence "]/[revisio".
  const std::pair<std::string, std::string> cases[] = {
      // A stray closing bracket (the typo that once went unnoticed).
      {"[organisation]/[module]]/[revision]", R"~(Position 1:24, found "]/[revisio")~"},
      {"[]", R"~(Position 1:1, found "[]")~"},
      {"a[b", R"~(Position 1:2, found "[b")~"},
      {"x/(a[b]", R"~(Position 1:3, found "(a[b]")~"},
      {"${}", R"~(Position 1:1, found "${}")~"},
      {"${-x}", R"~(Position 1:1, found "${-x}")~"},
      {"${a", R"~(Position 1:1, found "${a")~"},
      {"a$b", R"~(Position 1:2, found "$b")~"},
      {"a{b}", R"~(Position 1:2, found "{b}")~"},
      {"a)", R"~(Position 1:2, found ")")~"},
      // A failure deep inside backs out to the start of the outermost enclosing chunk.
      {"ok/(x(y[z)w)", R"~(Position 1:4, found "(x(y[z)w)")~"},
      {"a/${p-(q}", R"~(Position 1:3, found "${p-(q}")~"},
      // Lines and columns count from 1; the quoted text is escaped.
      {"a\nb\tc]", R"~(Position 2:4, found "]")~"},
      {"x\n]\"\\\x01", R"~(Position 2:1, found "]\"\\\u0001")~"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parsed(text), "ERROR " + expected) << text;
}

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PropertiesPatternGrammar, NestingIsBounded) {
  const std::size_t max = PropertiesPattern::kMaxNesting;
  // At the bound, optional parts and defaults, also mixed, read and resolve.
  EXPECT_EQ(resolved(repeat("(", max) + "x" + repeat(")", max)),
            repeat("(", max) + "x" + repeat(")", max));
  // Each default takes the place of its reference, so all the levels collapse to the innermost
  // constant.
  EXPECT_EQ(resolved(repeat("${p-", max) + "x" + repeat("}", max)), "x");
  // Each repeat opens two levels, an optional part and a default, so half as many repeats reach
  // the same bound. Only the brackets of the optional parts survive resolving.
  EXPECT_EQ(resolved(repeat("(${p-", max / 2) + "x" + repeat("})", max / 2)),
            repeat("(", max / 2) + "x" + repeat(")", max / 2));

  const std::string tooDeep =
      "Optional parts and property defaults nested deeper than 256 levels at position ";
  // The position is the one just after the opening that goes too deep: 257 brackets fill columns 1
  // to 257, which gives 258.
  EXPECT_EQ(parsed(repeat("(", max + 1) + "x" + repeat(")", max + 1)),
            "ERROR " + tooDeep + "1:258");
  // The same rule with longer openings: 2 characters for "a/" and 4 for each of 257 openings make
  // 1030, so the position is 1031.
  EXPECT_EQ(parsed("a/" + repeat("${p-", max + 1) + "}"),
            "ERROR " + tooDeep + "1:" + std::to_string(2 + 4 * (max + 1) + 1));
  // Hostile inputs: deep, unclosed or huge texts end with an error or a pattern, quickly.
  EXPECT_EQ(parsed(repeat("(", 10000)), "ERROR " + tooDeep + "1:258");
  // The position is the same with and without the closing brackets, since reading stops at the
  // 257th opening.
  EXPECT_EQ(parsed(repeat("(", 10000) + repeat(")", 10000)), "ERROR " + tooDeep + "1:258");
  // 257 openings of 4 characters fill 1028 columns, hence 1029.
  EXPECT_EQ(parsed(repeat("${a-", 10000)), "ERROR " + tooDeep + "1:1029");
  // The bound is on depth, not on number, so 100000 optional parts side by side are accepted. The
  // last one has no ", " after it, which is the 2 taken off.
  EXPECT_EQ(parsed(repeat("()", 100000)).size(),
            std::string("List()").size() + 100000 * std::string("Opt(List()), ").size() - 2);
  // 9 characters times 131072 give a constant of 1179648 characters.
  std::string big = repeat("abcdefgh/", 1 << 17);
  EXPECT_EQ(resolved(big + "[x]"), big + "[x]");
  EXPECT_EQ(parsed(big + "]"),
            "ERROR Position 1:" + std::to_string(big.size() + 1) + R"~(, found "]")~");
  // The variables fill 3 * 100000 columns, so the unclosed bracket is at 300001.
  EXPECT_EQ(parsed(repeat("[v]", 100000) + "("), R"~(ERROR Position 1:300001, found "(")~");
}

TEST(PropertiesPatternSubstitution, PropertiesGiveTheirDefaultsOrAreReported) {
  // A failure inside a default or an optional part enters the outer list as its complete message,
  // not as a bare name. That is why "${a}(${b})" gives "a, Property(ies) not found: b" and why the
  // prefix appears twice when only the inner name is missing.
  const std::pair<std::string, std::string> cases[] = {
      {"${a}", "ERROR Property(ies) not found: a"},
      {"${a}/${a}", "ERROR Property(ies) not found: a, a"},
      {"${a-x}", "x"},
      {"${a-[b]}", "[b]"},
      {"p/${a-(q[b])}/r", "p/(q[b])/r"},
      {"${a-}", ""},
      {"${a-${b}}", "ERROR Property(ies) not found: Property(ies) not found: b"},
      {"${a}(${b})", "ERROR Property(ies) not found: a, Property(ies) not found: b"},
      {"(${b-c})", "(c)"},
      // An optional part does not hide an unresolved property.
      {"x(${b}[v])", "ERROR Property(ies) not found: Property(ies) not found: b"},
      {"[defaultPattern]", "[defaultPattern]"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(resolved(text), expected) << text;
}

TEST(PropertiesPatternSubstitution, ConstantsAroundAReferenceStaySeparate) {
  using C = Pattern::Chunk;
  auto p = PropertiesPattern::parse("x${a-y}z").rightValue().substituteProperties({});
  // Compares chunks because the text "xyz" would be the same if the constants had been merged.
  EXPECT_EQ(p.rightValue(), Pattern({C::constant("x"), C::constant("y"), C::constant("z")}));
  auto o = PropertiesPattern::parse("p/${a-(q[b])}/r").rightValue().substituteProperties({});
  EXPECT_EQ(o.rightValue(), Pattern({C::constant("p/"), C::opt({C::constant("q"), C::var("b")}),
                                     C::constant("/r")}));
  // An empty default adds no chunk at all, not even an empty constant.
  EXPECT_TRUE(PropertiesPattern::parse("${a-}")
                  .rightValue()
                  .substituteProperties({})
                  .rightValue()
                  .chunks()
                  .empty());
  // The map gives no values.
  EXPECT_TRUE(
      PropertiesPattern::parse("${a}").rightValue().substituteProperties({{"a", "v"}}).isLeft());
}

TEST(PropertiesPatternGrammar, ParsesOnManyThreadsAtOnce) {
  // One slot per thread, sized beforehand, so the threads share no result.
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 50; ++n) results[i] = resolved("b/${p-(s_[v]/)}[defaultPattern]");
    });
  for (auto& t : threads) t.join();
  // The reference resolves to its default, while defaultPattern stays a variable because resolving
  // properties does not expand it.
  for (const auto& r : results) EXPECT_EQ(r, "b/(s_[v]/)[defaultPattern]");
}

}  // namespace
}  // namespace quarry::ivy
