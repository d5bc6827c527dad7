/*
 * Pins the behaviour of the parser combinators from the bottom up: positions in the input, message
 * building, terminals, sequencing, repetition with cuts, failure texts, and recursion. Most
 * parsing tests go through one helper that wraps a text as a new input, parses it, and hands back
 * a result that is either a success with value and index or a failure with index, label and stack.
 * Offsets are zero-based UTF-16 units from the start of the input, while rendered positions are
 * one-based line and column. Several expected values are compile-time checks on the type a
 * combined parser yields.
 */
#include <gtest/gtest.h>

#include <thread>

#include "lib/parsing/Combinators.h"

namespace wendlar {
namespace {

using Table = std::vector<std::int32_t>;

// Each table holds the offset at which every line begins, so it starts with 0 even for empty text.
// Both "\r\n" and "\n\r" count as one break, while a repeated "\r" or "\n" counts as two. In
// "a\rb\nc\r\nd\n\re" the breaks end at 2, 4, 7 and 10. In "\r\n\r" the first two units pair up
// and the last "\r" stands alone, giving 2 and 3.
TEST(IndexedParserInput, LineStartTablesAcrossLineBreakKinds) {
  const std::pair<std::u16string, Table> cases[] = {
      {u"", {0}},           {u"ab", {0}},
      {u"ab\ncd", {0, 3}},  {u"ab\r\ncd", {0, 4}},
      {u"\n\r", {0, 2}},    {u"\r\r", {0, 1, 2}},
      {u"\n\n", {0, 1, 2}}, {u"a\rb\nc\r\nd\n\re", {0, 2, 4, 7, 10}},
      {u"ab\n", {0, 3}},    {u"\r\n\r", {0, 2, 3}},
  };
  for (const auto& [text, table] : cases) EXPECT_EQ(Util::lineNumberLookup(text), table);
}

TEST(IndexedParserInput, PrettyIndexAndSlice) {
  IndexedParserInput ab(u"ab");
  EXPECT_EQ(ab.prettyIndex(1), "1:2");
  // The offset just past the last unit is valid too, since failures at the end of input are
  // reported there.
  EXPECT_EQ(ab.prettyIndex(2), "1:3");
  IndexedParserInput lf(u"ab\ncd");
  EXPECT_EQ(lf.prettyIndex(2), "1:3");
  EXPECT_EQ(lf.prettyIndex(3), "2:1");
  EXPECT_EQ(lf.prettyIndex(4), "2:2");
  IndexedParserInput crlf(u"ab\r\ncd");
  EXPECT_EQ(crlf.prettyIndex(3), "1:4");
  EXPECT_EQ(crlf.prettyIndex(4), "2:1");
  IndexedParserInput lfcr(u"a\n\rb");
  EXPECT_EQ(lfcr.prettyIndex(3), "2:1");
  IndexedParserInput cr(u"a\rb");
  EXPECT_EQ(cr.prettyIndex(2), "2:1");
  EXPECT_EQ(IndexedParserInput(u"ab\n").prettyIndex(3), "2:1");
  EXPECT_EQ(IndexedParserInput(u"").prettyIndex(0), "1:1");
  // Columns count UTF-16 units: the emoji takes two.
  EXPECT_EQ(IndexedParserInput::fromUtf8("\xF0\x9F\x98\x80x").prettyIndex(2), "1:3");

  IndexedParserInput five(u"abcde");
  // Bounds outside the text are clamped, and an end before the start gives an empty slice, so
  // callers may ask for a fixed-length excerpt near the end.
  EXPECT_EQ(five.slice(2, 12), u"cde");
  EXPECT_EQ(five.slice(5, 15), u"");
  EXPECT_EQ(five.slice(-3, 2), u"ab");
  EXPECT_EQ(five.slice(4, 2), u"");
  EXPECT_EQ(five, IndexedParserInput(u"abcde"));
}

// Eight threads ask for the table at once and must all receive the same address, which a table
// rebuilt per caller would not give. Each thread writes its own slot of a vector that is already
// full size, and the slots are read after the joins, so the test needs no lock.
TEST(IndexedParserInput, LineTableIsBuiltOnceAcrossThreads) {
  IndexedParserInput in(u"a\nb\nc");
  std::vector<const Table*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = &in.lineNumberLookup(); });
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(*seen[0], (Table{0, 2, 4}));
}

TEST(Msgs, ParenthizeJoinAndLiteralize) {
  using internal::Msgs;
  auto m = [](std::string s) { return Msgs::fromFunction([s] { return s; }); };
  EXPECT_EQ(Msgs::empty().render(), "()");
  EXPECT_EQ(m("t").render(), "t");
  // The later message comes first and the repeated "b" appears once. Parentheses appear for zero
  // or several alternatives, not for a single one.
  EXPECT_EQ((m("a") + m("b") + m("b")).render(), "(b | a)");
  Msgs a = m("a");
  // An empty side adds nothing to a sequence, so the other operand comes back without a dangling
  // "~".
  EXPECT_EQ(internal::Util::joinBinOp(a, Msgs::empty()), a);
  EXPECT_EQ(internal::Util::joinBinOp(Msgs::empty(), a), a);
  EXPECT_EQ(internal::Util::joinBinOp(a, m("b")).render(), "a ~ b");
  EXPECT_EQ(internal::Util::literalize(u"\t\"\x01"), "\"\\t\\\"\\u0001\"");
  EXPECT_EQ(internal::Util::literalize(u"\u00e9\u007f"), "\"\u00e9\x7f\"");
  EXPECT_EQ(internal::Util::literalize(u"\u00e9\u007f", true), "\"\\u00e9\\u007f\"");
  EXPECT_EQ(internal::Util::literalize(u""), "\"\"");
  EXPECT_EQ(internal::Util::literalize(u"\\"), "\"\\\\\"");

  // The text function runs on the first render and its result is kept, so the second render leaves
  // the counter at 1.
  int computed = 0;
  Msgs once = Msgs::fromFunction([&computed] {
    ++computed;
    return std::string("x");
  });
  once.render();
  once.render();
  EXPECT_EQ(computed, 1);
}

template <class P>
auto run(const P& p, std::u16string text, bool verbose = false, std::int32_t start = 0) {
  return parse(ParserInputSource::fromParserInput(std::move(text)), p, verbose, start);
}

TEST(Parse, TerminalsAndEntry) {
  auto end = run(End, u"");
  ASSERT_TRUE(end.isSuccess());
  EXPECT_EQ(end.success().index, 0);
  auto any = run(AnyChar, u"");
  ASSERT_FALSE(any.isSuccess());
  EXPECT_EQ(any.failure().index, 0);
  EXPECT_EQ(any.failure().label, "");
  EXPECT_EQ(any.failure().msg(), "Position 1:1, found \"\"");
  EXPECT_EQ(any.failure().toString(), "Parsed.Failure(Position 1:1, found \"\")");

  // Starting at 3 does not shift the result: the index stays relative to the whole input, so two
  // matched units end at 5.
  auto from3 = run(capture(charsWhileIn(u"x", 0)), u"abcxx", false, 3);
  ASSERT_TRUE(from3.isSuccess());
  EXPECT_EQ(from3.success().value, u"xx");
  EXPECT_EQ(from3.success().index, 5);
  auto nothing = run(lit(u""), u"abc", false, 2);
  EXPECT_EQ(nothing.success().index, 2);

  auto fail4 = run(seq(lit(u"abcd"), End), u"abcdef");
  EXPECT_EQ(fail4.failure().msg(), "Position 1:5, found \"ef\"");
  // The excerpt is cut to ten units before escaping: a, \n, b, \r, c, \t, d, the quote, e and the
  // backslash make ten, so "fghij" is dropped although the escaped text is longer than ten
  // characters.
  auto long11 = run(End, u"a\nb\rc\td\"e\\fghij");
  EXPECT_EQ(long11.failure().msg(), "Position 1:1, found \"a\\nb\\rc\\td\\\"e\\\\\"");
}

TEST(Parse, SequencingShapes) {
  auto x = capture(lit(u"x"));
  auto y = capture(lit(u"y"));
  auto z = capture(lit(u"z"));
  // Parsers without a value yield Unit, which sequencing drops; a single remaining value is not
  // wrapped in a tuple.
  static_assert(std::is_same_v<ValueOf<decltype(seq(lit(u"a"), x))>, std::u16string>);
  static_assert(std::is_same_v<ValueOf<decltype(seq(x, lit(u"a")))>, std::u16string>);
  static_assert(std::is_same_v<ValueOf<decltype(seq(lit(u"a"), lit(u"b")))>, Unit>);
  using S = std::u16string;
  static_assert(std::is_same_v<ValueOf<decltype(seq(x, y))>, std::tuple<S, S>>);
  // Only a tuple on the left is extended. One on the right stays nested, so grouping changes the
  // value's type.
  static_assert(std::is_same_v<ValueOf<decltype(seq(seq(x, y), z))>, std::tuple<S, S, S>>);
  static_assert(
      std::is_same_v<ValueOf<decltype(seq(x, seq(y, z)))>, std::tuple<S, std::tuple<S, S>>>);
  using T21 = decltype(std::tuple_cat(std::tuple<int, int, int, int, int, int, int>(),
                                      std::tuple<int, int, int, int, int, int, int>(),
                                      std::tuple<int, int, int, int, int, int, int>()));
  // Appending flattens up to 22 elements; a 22-element tuple is then paired with the next value
  // instead of growing to 23.
  static_assert(std::tuple_size_v<Implicits::Sequencer<T21, int>::type> == 22);
  using T22 = Implicits::Sequencer<T21, int>::type;
  static_assert(std::is_same_v<Implicits::Sequencer<T22, int>::type, std::tuple<T22, int>>);

  auto r = run(seq(x, lit(u"-"), y, z), u"x-yz");
  ASSERT_TRUE(r.isSuccess());
  EXPECT_EQ(r.success().value, (std::tuple<S, S, S>(u"x", u"y", u"z")));
  EXPECT_EQ(r.toString(), "Parsed.Success((x,y,z), 4)");
  EXPECT_EQ(run(rep(capture(AnyChar)), u"ab").toString(), "Parsed.Success(List(a, b), 2)");
}

TEST(Parse, RepetitionAlternativeAndCut) {
  auto item = capture(charsWhileIn(u"ab", 1));
  auto list = rep(item, 0, lit(u","));
  auto r = run(seq(list, End), u"a,bb,ab");
  ASSERT_TRUE(r.isSuccess());
  EXPECT_EQ(r.success().value, (std::vector<std::u16string>{u"a", u"bb", u"ab"}));
  // A separator without an element after it is given back.
  auto trailing = run(list, u"a,b,");
  EXPECT_EQ(trailing.success().index, 3);
  EXPECT_TRUE(run(list, u"").success().value.empty());
  auto many = run(rep(capture(AnyChar)), std::u16string(40, u'q'));
  EXPECT_EQ(many.success().value.size(), 40u);
  // rep(1) with nothing fails at its start.
  auto one = run(rep(item, 1), u"c");
  ASSERT_FALSE(one.isSuccess());
  EXPECT_EQ(one.failure().index, 0);

  // Without a cut the alternative backs up and tries the next branch; after a cut it does not.
  auto quoted = seq(cutSeq(lit(u"'"), capture(charsWhileNotIn(u"'", 0))), lit(u"'"));
  auto plain = capture(charsWhileNotIn(u" ", 1));
  // Same grammar as the quoted parser but without the cut, so the two differ only in whether a
  // missing closing quote can be backtracked over.
  auto soft = seq(seq(lit(u"'"), capture(charsWhileNotIn(u"'", 0))), lit(u"'"));
  // The soft branch fails at 4 for want of a closing quote, then the plain branch restarts at 0
  // and takes the opening quote as ordinary text.
  auto backtracks = run(soft | plain, u"'abc");
  ASSERT_TRUE(backtracks.isSuccess());
  EXPECT_EQ(backtracks.success().value, u"'abc");
  auto committed = run(quoted | plain, u"'abc");
  ASSERT_FALSE(committed.isSuccess());
  EXPECT_EQ(committed.failure().index, 4);
  // A committed failure inside a repetition fails the repetition instead of ending it.
  auto words = run(rep(quoted | plain, 0, lit(u" ")), u"a 'b");
  ASSERT_FALSE(words.isSuccess());
  EXPECT_EQ(words.failure().index, 4);
  // An element that fails without a cut ends the repetition at the end of the last element.
  auto stops = run(rep(soft | plain, 0, lit(u" ")), u"a b  c");
  EXPECT_EQ(stops.success().index, 3);

  // A missing optional succeeds without consuming, which leaves "y" for the next parser.
  auto o = run(seq(opt(capture(lit(u"x"))), capture(AnyChar)), u"y");
  ASSERT_TRUE(o.isSuccess());
  EXPECT_EQ(o.success().value,
            (std::tuple<std::optional<std::u16string>, std::u16string>(std::nullopt, u"y")));
  auto o2 = run(opt(capture(lit(u"x"))), u"x");
  EXPECT_EQ(o2.success().value, std::optional<std::u16string>(u"x"));
  static_assert(std::is_same_v<ValueOf<decltype(opt(lit(u"x")))>, Unit>);
  // The cut after the opening quote also binds here: opt passes the failure on instead of turning
  // it into an empty value.
  EXPECT_FALSE(run(opt(quoted), u"'x").isSuccess());

  auto mapped = run(
      map(capture(charsWhileIn(u"0123456789")), [](std::u16string s) { return s.size(); }), u"123");
  EXPECT_EQ(mapped.success().value, 3u);
}

TEST(Parse, VerboseFailuresCarryALabel) {
  auto g = rule("digits", seq(lit(u"a"), charsWhileIn(u"0123456789")));
  auto quiet = run(g, u"ax");
  EXPECT_EQ(quiet.failure().label, "");
  auto loud = run(g, u"ax", true);
  ASSERT_FALSE(loud.isSuccess());
  EXPECT_FALSE(loud.failure().label.empty());
  EXPECT_EQ(loud.failure().msg().rfind("Expected ", 0), 0u) << loud.failure().msg();
  EXPECT_NE(loud.failure().msg().find(", found \"x\""), std::string::npos);
  ASSERT_FALSE(loud.failure().extra.stack.empty());
  EXPECT_EQ(loud.failure().extra.stack[0].first, "digits");
}

TEST(Parse, VerboseMessageForms) {
  // Reads the short message from the raw run, so the same helper serves parsers that succeed and
  // ones that fail.
  auto shortOf = [](const auto& p, std::u16string text) {
    auto in = std::make_shared<const IndexedParserInput>(std::move(text));
    ParsingRun run = parseInputRaw(in, p, true, 0, -1);
    return run.shortMsg.render();
  };
  EXPECT_EQ(shortOf(seq(lit(u"a"), lit(u"b")), u"ab"), "\"a\" ~ \"b\"");
  EXPECT_EQ(shortOf(lit(u"a") | lit(u"b"), u"c"), "(\"a\" | \"b\")");
  EXPECT_EQ(shortOf(rep(lit(u"a"), 1), u"aab"), "\"a\".rep(1)");
  EXPECT_EQ(shortOf(rep(lit(u"a")), u"b"), "\"a\".rep");
  EXPECT_EQ(shortOf(opt(lit(u"a")), u"b"), "\"a\".?");
  EXPECT_EQ(shortOf(rule("name", lit(u"a")), u"a"), "name");
  EXPECT_EQ(shortOf(AnyChar, u""), "any-char");
  EXPECT_EQ(shortOf(End, u"x"), "end-of-input");
  // The label names what was possible at the failing offset 1, both alternatives, and leaves out
  // the "a" already matched.
  auto labelled = run(seq(lit(u"a"), lit(u"b") | lit(u"c")), u"ad", true);
  EXPECT_EQ(labelled.failure().msg(), "Expected (\"b\" | \"c\"):1:2, found \"d\"");
}

TEST(Parse, RecursiveRules) {
  // Nested brackets: "[" items "]" where an item is a letter or another bracket group.
  RuleRef<std::int32_t> group("group");
  auto letter = map(charsWhileIn(u"abc", 1), [](Unit) { return std::int32_t{0}; });
  // The rule object exists before its definition so that the body can refer to it. A letter run
  // counts as depth 0 and a group as one more than its deepest item, so empty brackets give 1.
  group.define(map(seq(cutSeq(lit(u"["), rep(letter | group.self())), lit(u"]")),
                   [](std::vector<std::int32_t> depths) {
                     std::int32_t d = 0;
                     for (auto x : depths) d = std::max(d, x);
                     return d + 1;
                   }));
  // Here [c] gives 1, [b[c]] gives 2, and the outer group max(0, 2, 0) + 1 = 3.
  auto r = run(seq(group, End), u"[a[b[c]]a]");
  ASSERT_TRUE(r.isSuccess());
  EXPECT_EQ(r.success().value, 3);
  // The inner group closes at offset 4, so the missing bracket is the outer one, reported at the
  // end of input, 5.
  auto bad = run(seq(group, End), u"[a[b]");
  ASSERT_FALSE(bad.isSuccess());
  EXPECT_EQ(bad.failure().index, 5);
}

}  // namespace
}  // namespace wendlar
