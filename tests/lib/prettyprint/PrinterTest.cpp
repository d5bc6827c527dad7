/*
 * Tests the printer at two levels. Trees built by hand go straight to the Renderer, which decides
 * between the one-line and the multi-line form and reports line measures. Values go through the
 * whole printer, which turns them into trees, lays these out, colours them and cuts the result at
 * the given height. Both paths produce text as a stream, so endless or very deep values can be cut
 * off without being read in full.
 */
#include <gtest/gtest.h>

#include "lib/prettyprint/DebugLines.h"
#include "lib/prettyprint/Glenther.h"
#include "lib/prettyprint/Renderer.h"
#include "lib/prettyprint/TPrint.h"

namespace glenth {
namespace {

using krovi::Str;

TreePtr lit(const char* s) { return std::make_shared<Literal>(s); }
TreePtr kv(const char* k, TreePtr v) { return std::make_shared<KeyValue>(k, v); }
// The children go into a single-pass iterator, so such a tree can be laid out once. Tests that
// need two layouts build the tree twice.
TreePtr app(const char* prefix, std::vector<TreePtr> children) {
  return std::make_shared<Apply>(prefix, iteratorOf(std::move(children)));
}
TreePtr point(const char* x, const char* y) {
  return app("Point", {kv("x", lit(x)), kv("y", lit(y))});
}

// The laid-out text with the two measures the renderer reports for it.
struct Laid {
  std::string text;
  int32_t completed, last;
};

// Starts at nesting depth 0. The stream is drained before the measures are read, because they are
// not available earlier.
Laid layout(const TreePtr& tree, int32_t width, int32_t leftOffset = 0, int32_t step = 2) {
  Renderer r(width, krovi::Attrs::Empty(), krovi::Attrs::Empty(), step);
  ResultPtr res = r.rec(tree, leftOffset, 0);
  std::string text;
  while (res->iter()->hasNext()) text += res->iter()->next().plainText();
  return {text, res->completedLineCount(), res->lastLineLength()};
}

// One printer without colours serves the tests; its defaults hardly matter because print passes
// its own settings on each call.
const Glenther& plainPrinter() {
  static const Glenther p(100, 500, 2, false, true, krovi::Attrs::Empty(), krovi::Attrs::Empty());
  return p;
}

std::string print(const Value& v, int32_t width = 100, int32_t height = 500, bool names = true,
                  bool unicode = false) {
  // Mind the order: apply takes the unicode flag before the field-name flag, while print declares
  // them the other way round.
  return plainPrinter().apply(v, width, height, 2, 0, unicode, names).plainText();
}

TEST(Renderer, WorkedExamples) {
  // The one-line form is exactly 19 columns: 6 for "Point(", 5 + 2 + 5 for the fields and the
  // comma, 1 for the closing parenthesis. A width of 18 forces the split.
  Laid fits = layout(point("1", "2"), 19);
  EXPECT_EQ(fits.text, "Point(x = 1, y = 2)");
  EXPECT_EQ(fits.completed, 0);
  // 10 is the length of the two fields alone, 5 + 5; the prefix, the comma and the parentheses are
  // not in it.
  EXPECT_EQ(fits.last, 10);

  Laid split = layout(point("1", "2"), 18);
  EXPECT_EQ(split.text, "Point(\n  x = 1,\n  y = 2\n)");
  EXPECT_EQ(split.completed, 2);
  // The last line holds just the closing parenthesis.
  EXPECT_EQ(split.last, 1);

  // The name has 12 characters, so with "()" it needs 14 columns. Below that even a node without
  // children takes the multi-line form.
  EXPECT_EQ(layout(app("ABCDEFGHIJKL", {}), 10).text, "ABCDEFGHIJKL(\n)");
  Laid emptyFits = layout(app("ABCDEFGHIJKL", {}), 14);
  EXPECT_EQ(emptyFits.text, "ABCDEFGHIJKL()");
  EXPECT_EQ(emptyFits.completed, 0);
  EXPECT_EQ(emptyFits.last, 0);

  // A function, because each layout uses up the tree's iterators.
  auto list = [] { return app("List", {point("1", "2"), point("3", "4")}); };
  // The whole list needs 46 columns, so it splits at 30, while an indented Point ends at column 2
  // + 19 = 21 and stays on one line. At width 20 the same 21 columns no longer fit and the points
  // split too.
  EXPECT_EQ(layout(list(), 30).text, "List(\n  Point(x = 1, y = 2),\n  Point(x = 3, y = 4)\n)");
  EXPECT_EQ(layout(list(), 100).text, "List(Point(x = 1, y = 2), Point(x = 3, y = 4))");
  EXPECT_EQ(layout(list(), 100).text.size(), 46u);
  EXPECT_EQ(
      layout(list(), 20).text,
      "List(\n  Point(\n    x = 1,\n    y = 2\n  ),\n  Point(\n    x = 3,\n    y = 4\n  )\n)");
}

TEST(Renderer, FormsAndOffsets) {
  EXPECT_EQ(layout(app("", {lit("1"), lit("2")}), 100).text, "(1, 2)");
  // a child spanning lines forces the multi-line form however short the node is
  EXPECT_EQ(layout(app("L", {lit("a\nb"), lit("c")}), 100).text, "L(\n  a\nb,\n  c\n)");
  // the prefix alone is too wide: every child on its own line, laid out when reached
  EXPECT_EQ(layout(app("LongPrefix", {lit("1"), lit("2")}), 5).text, "LongPrefix(\n  1,\n  2\n)");
  // the right operand starts at the left operand's last-line length, not at the node's offset
  TreePtr infix = std::make_shared<Infix>(lit("abc"), "->", app("P", {lit("1"), lit("2")}));
  // "P(1, 2)" takes 7 columns, and 3 + 7 = 10 fits into 12. Starting from the node's offset of 50
  // would have split it.
  EXPECT_EQ(layout(infix, 12, 50).text, "abc -> P(1, 2)");
  // a key-value's value starts after the key and " = "
  EXPECT_EQ(layout(kv("key", app("P", {lit("1")})), 10).text, "key = P(1)");
  // "key = " takes 6 columns and "P(1)" 4, so width 10 was just enough and 9 splits the value.
  EXPECT_EQ(layout(kv("key", app("P", {lit("1")})), 9).text, "key = P(\n  1\n)");
  // nested indentation follows the step
  EXPECT_EQ(layout(app("A", {app("B", {lit("1"), lit("2")})}), 5, 0, 3).text,
            "A(\n   B(\n      1,\n      2\n   )\n)");
}

TEST(Renderer, IndentsAndNegativeStep) {
  Str a = Renderer::indent(63);
  Str b = Renderer::indent(63);
  // Equal addresses show that both calls share one character buffer, so this width comes from a
  // cache.
  EXPECT_EQ(&a.chars(), &b.chars());
  Str wide = Renderer::indent(64);
  EXPECT_EQ(wide.plainText(), std::string(64, ' '));
  // Width 64 gets new storage on each call. wide is still alive here, so the two addresses cannot
  // match by reuse of freed memory.
  EXPECT_NE(&wide.chars(), &Renderer::indent(64).chars());
  EXPECT_EQ(Renderer::indent(-5).length(), 0);
  // a negative step indents nothing rather than failing
  EXPECT_EQ(layout(point("1", "2"), 10, 0, -4).text, "Point(\nx = 1,\ny = 2\n)");
  // The same rule through the full printer, with the negative step passed as the indent argument.
  EXPECT_EQ(plainPrinter().apply(Value::list({1, 2}), 3, 500, -1, 0, false, true).plainText(),
            "List(\n1,\n2\n)");
}

TEST(Renderer, LazyTextIsMeasuredThroughTruncation) {
  std::string longText(250, 'x');
  TreePtr lazy =
      std::make_shared<Lazy>([longText](const Ctx&) { return singleIterator(longText); });
  Laid l = layout(lazy, 100);
  // No line breaks are put into the text; wrapping affects the measures only. 250 characters make
  // two full lines of 100 and a rest of 50.
  EXPECT_EQ(l.text, longText);
  EXPECT_EQ(l.completed, 2);  // wrapped at 100 columns
  EXPECT_EQ(l.last, 50);
}

TEST(Walker, Literals) {
  // Long and float values carry the suffixes L and F; byte, short, int and double carry none.
  // Floating-point numbers are written plainly from 0.001 up to just below ten million and with an
  // exponent outside that range, as the pairs 0.001 and 1.0E-4, 9999999.0 and 1.0E7 show. A string
  // with a line feed or carriage return goes into triple quotes with its content unescaped; other
  // strings are escaped within plain quotes. A custom value that yields no text prints as null.
  struct Case {
    Value value;
    const char* text;
  } cases[] = {
      {Value(), "null"},
      {Value(true), "true"},
      {Value(int64_t{5}), "5L"},
      {Value(1.5f), "1.5F"},
      {Value(1.5), "1.5"},
      {Value::ofByte(-3), "-3"},
      {Value::ofShort(300), "300"},
      {Value(-7), "-7"},
      {Value(1e7f), "1.0E7F"},
      {Value(100.0), "100.0"},
      {Value(0.001), "0.001"},
      {Value(1e-4), "1.0E-4"},
      {Value(1e7), "1.0E7"},
      {Value(9999999.0), "9999999.0"},
      {Value(123456789.125), "1.23456789125E8"},
      {Value(0.1f), "0.1F"},
      {Value(-0.0), "-0.0"},
      {Value(0.0), "0.0"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {Value(-std::numeric_limits<double>::infinity()), "-Infinity"},
      {Value(4.9e-324), "4.9E-324"},
      {Value(1e-5f), "1.0E-5F"},
      {Value(2e22), "2.0E22"},
      {Value(3.0f), "3.0F"},
      {Value(1.4e-45f), "1.4E-45F"},
      {Value::ofChar(u'a'), "'a'"},
      {Value::ofChar(u'\''), "'''"},
      {Value::ofChar(u'\n'), "'\\n'"},
      {Value("plain \"q\" \\"), "\"plain \\\"q\\\" \\\\\""},
      {Value("two\nlines \"q\" \\ \xc3\xa9"), "\"\"\"two\nlines \"q\" \\ \xc3\xa9\"\"\""},
      {Value("cr\r"), "\"\"\"cr\r\"\"\""},
      {Value::symbol("sym"), "'sym"},
      {Value::none(), "None"},
      {Value::other([] { return std::optional<std::string>("Custom<1>"); }), "Custom<1>"},
      {Value::other([] { return std::optional<std::string>(); }), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(print(c.value), c.text);
  // The two UTF-8 bytes form one character, so they become a single escape and not one per byte.
  EXPECT_EQ(print(Value("\xc3\xa9"), 100, 500, true, true), "\"\\u00e9\"");
  EXPECT_EQ(print(Value::ofChar(0xe9), 100, 500, true, true), "'\\u00e9'");
}

TEST(Walker, Containers) {
  EXPECT_EQ(print(Value::list({1, 2})), "List(1, 2)");
  EXPECT_EQ(print(Value::list({})), "List()");
  EXPECT_EQ(print(Value::set({Value("a")})), "Set(\"a\")");
  EXPECT_EQ(print(Value::arraySeq({1})), "Seq(1)");
  EXPECT_EQ(print(Value::array({1, 2})), "Array(1, 2)");
  // Takes a function that makes an iterator, so the elements are produced when the value is
  // printed.
  EXPECT_EQ(print(Value::collection("Vector", [] { return iteratorOf<Value>({Value(true)}); })),
            "Vector(true)");
  EXPECT_EQ(print(Value::map({{Value("a"), Value(1)}, {Value("b"), Value::list({2})}})),
            "Map(\"a\" -> 1, \"b\" -> List(2))");
  EXPECT_EQ(print(Value::map("ListMap",
                             [] {
                               return iteratorOf<Value::Entry>({{Value(1), Value(2)}});
                             })),
            "ListMap(1 -> 2)");
  EXPECT_EQ(print(Value::tuple({1, Value("a")})), "(1, \"a\")");
  // The name Tuple1 appears because "(1)" would read as a plain parenthesised value.
  EXPECT_EQ(print(Value::tuple({1})), "Tuple1(1)");
  EXPECT_EQ(print(Value::record("Empty", {})), "Empty()");
  // A record with a single field leaves the field name out even when names are switched on.
  EXPECT_EQ(print(Value::record("One", {{"only", 1}})), "One(1)");
  EXPECT_EQ(print(Value::record("Two", {{"a", 1}, {"b", 2}})), "Two(a = 1, b = 2)");
  EXPECT_EQ(print(Value::record("Two", {{"a", 1}, {"b", 2}}), 100, 500, false), "Two(1, 2)");
  // Names that cannot stand as plain identifiers get backticks: one with a space, the empty one
  // and one starting with a digit. A leading underscore, a dollar sign or accented letters need
  // none.
  EXPECT_EQ(print(Value::record(
                "Keys",
                {{"a b", 1}, {"", 2}, {"_x", 3}, {"$y", 4}, {"1z", 5}, {"\xc3\xa9t\xc3\xa9", 6}})),
            "Keys(`a b` = 1, `` = 2, _x = 3, $y = 4, `1z` = 5, \xc3\xa9t\xc3\xa9 = 6)");
  // A two-field record with a symbolic name is printed as an infix expression, without field
  // names.
  EXPECT_EQ(print(Value::record("::", {{"head", 1}, {"tail", Value::list({})}})), "1 :: List()");

  auto it = iteratorOf<Value>({1, 2});
  // Printing an iterator asks whether it has a next element and leaves its content alone, so it
  // can still be read afterwards.
  EXPECT_EQ(print(Value::iterator(it)), "non-empty iterator");
  EXPECT_EQ(it->next().kind(), Value::Kind::Int);  // nothing was taken from it
  EXPECT_EQ(it->next().kind(), Value::Kind::Int);
  EXPECT_EQ(print(Value::iterator(it)), "empty iterator");
}

TEST(Walker, TreeShapes) {
  EXPECT_EQ(plainPrinter().treeify(Value::map({{Value(1), Value(2)}}), false, true)->kind(),
            Tree::Kind::Apply);
  auto tuple = plainPrinter().treeify(Value::tuple({1, 2}), false, true);
  // The assertion has to stop the test here, because the cast on the next line is valid only for
  // an Apply.
  ASSERT_EQ(tuple->kind(), Tree::Kind::Apply);
  EXPECT_EQ(static_cast<const Apply&>(*tuple).prefix, "");
  auto rec = plainPrinter().treeify(Value::record("R", {{"a", 1}, {"b", 2}}), false, true);
  // The body is single-pass, so the two reads below must follow the order of the fields.
  auto& body = static_cast<const Apply&>(*rec).body;
  // Nodes compare by content, so a freshly built node equals the one made from the record.
  EXPECT_EQ(*body->next(), KeyValue("a", lit("1")));
  EXPECT_EQ(*body->next(), KeyValue("b", lit("2")));
  EXPECT_EQ(*plainPrinter().treeify(Value::record("+:", {{"l", 1}, {"r", 2}}), false, true),
            Infix(lit("1"), "+:", lit("2")));
  EXPECT_EQ(Infix(lit("1"), "->", lit("2")).toString(), "Infix(Literal(1),->,Literal(2))");
  EXPECT_FALSE(*lit("1") == *lit("2"));
}

TEST(Walker, HandlersSeeEveryDepthAndLazyNodesGetTheirContext) {
  std::vector<Ctx> seen;
  auto handlers =
      std::make_shared<const Handlers>([&seen](const Value& v) -> std::optional<TreePtr> {
        // Returning nullopt hands the value back to the standard conversion. The lists are
        // declined this way, and the handler is asked again for what they contain.
        if (v.kind() != Value::Kind::Int) return std::nullopt;
        int32_t n = std::get<int32_t>(v.scalar());
        // The body runs during rendering, after the handler has returned, so n is captured by
        // value; seen outlives the printing and is captured by reference.
        return TreePtr(std::make_shared<Lazy>([&seen, n](const Ctx& ctx) {
          seen.push_back(ctx);
          return singleIterator<std::string>("#" + std::to_string(n));
        }));
      });
  Glenther p(100, 500, 2, false, true, krovi::Color().Green, krovi::Color().Yellow, handlers);
  EXPECT_EQ(p.apply(Value::list({Value::list({7})}), 40, 500, 3, 0, false, true).plainText(),
            "List(List(#7))");
  ASSERT_EQ(seen.size(), 1u);
  // The 7 sits two lists deep, so with an indent of 3 its offset is 2 * 3 = 6. This is the
  // indentation, not the column: on the single line ten characters, "List(List(", come before it.
  // The width 40 and the indent are those passed to apply, not the printer's defaults.
  EXPECT_EQ(seen[0], (Ctx{40, 6, 2, 3, krovi::Color().Green, krovi::Color().Yellow}));
  EXPECT_EQ(seen[0].toString().substr(0, 12), "Ctx(40,6,2,3");
}

TEST(Printer, DefaultsColoursAndEquality) {
  const Glenther& d = defaultPrinter();
  EXPECT_EQ(d.defaultWidth, 100);
  EXPECT_EQ(d.defaultHeight, 500);
  EXPECT_EQ(d.defaultIndent, 2);
  EXPECT_FALSE(d.defaultEscapeUnicode);
  EXPECT_TRUE(d.defaultShowFieldNames);
  EXPECT_EQ(*d.colorLiteral, *krovi::Color().Green);
  EXPECT_EQ(*d.colorApplyPrefix, *krovi::Color().Yellow);
  EXPECT_EQ(d.additionalHandlers(), nullptr);
  // Printers compare by their settings, so one built separately with the same values equals the
  // shared default; a different width alone breaks equality.
  EXPECT_EQ(Glenther(100, 500, 2, false, true, krovi::Color().Green, krovi::Color().Yellow), d);
  EXPECT_FALSE(Glenther(99, 500, 2, false, true, krovi::Color().Green, krovi::Color().Yellow) == d);
  // There are eight fields, 0 to 7, so this is the last name and index 8 is the first to fail.
  EXPECT_STREQ(Glenther::productElementName(7), "additionalHandlers");
  EXPECT_EQ(std::get<int32_t>(d.productElement(0).scalar()), 100);
  try {
    d.productElement(8);
    FAIL();
  } catch (const zarn::base::IndexOutOfBounds& e) {
    EXPECT_STREQ(e.what(), "8");
  }

  // Prefixes and literals are coloured, while field names, equal signs and punctuation stay plain.
  EXPECT_EQ(d.apply(Value::record("P", {{"x", 1}, {"s", Value("a")}})).render(),
            "\x1b[33mP\x1b[39m(x = \x1b[32m1\x1b[39m, s = \x1b[32m\"a\"\x1b[39m)");
  EXPECT_EQ(parsedLine(Value::list({})), "Parsed: \x1b[33mList\x1b[39m()");
}

TEST(Printer, HeightCutAndTokenizeAgree) {
  std::vector<Value> many;
  for (int i = 0; i < 1000; ++i) many.push_back(i);
  Value list = Value::list(many);
  Str cut = plainPrinter().apply(list, 10, 5, 2, 0, false, true);
  // The marker counts towards the height: four lines of content and "..." make five.
  EXPECT_EQ(cut.plainText(), "List(\n  0,\n  1,\n  2,\n...");

  // The same value can be printed again, because a Value, unlike a tree, is not used up by
  // printing.
  IterPtr<Str> fragments = plainPrinter().tokenize(list, 10, 5, 2, 0, false, true);
  std::vector<Str> all;
  while (fragments->hasNext()) all.push_back(fragments->next());
  // Joining the fragments must give exactly what apply returned, so neither entry point may cut or
  // colour differently.
  EXPECT_EQ(Str::join(all, Str()), cut);

  // the first line starts at the initial offset
  EXPECT_EQ(plainPrinter().apply(Value::list({1, 2}), 10, 5, 2, 5, false, true).plainText(),
            "List(\n  1,\n  2\n)");
}

TEST(Printer, EndlessAndDeepValuesStayBounded) {
  auto pulled = std::make_shared<int>(0);
  // The counter lives in a shared pointer held by the closures, and it shows how many elements the
  // printer asked for.
  Value endless = Value::collection("Stream", [pulled] {
    return IterPtr<Value>(std::make_shared<GeneratorIterator<Value>>(
        [pulled]() -> std::optional<Value> { return Value((*pulled)++); }));
  });
  // Height 4 leaves three lines of content and one for the marker.
  EXPECT_EQ(print(endless, 20, 4), "Stream(\n  0,\n  1,\n...");
  // The bound comes from the width and height; a printer that collected the elements first would
  // not finish.
  EXPECT_LT(*pulled, 10);

  Value deep = Value::list({});
  for (int i = 0; i < 50000; ++i) deep = Value::list({deep});  // also dropped without recursion
  // On one line the nesting would take 5 * 50000 = 250000 columns, well past the width, so the
  // height of 3 has to cut it. Code using a stack frame per level could run out of stack here.
  std::string out = print(deep, 100000, 3);
  EXPECT_EQ(out.substr(0, 10), "List(List(");
  EXPECT_NE(out.find("..."), std::string::npos);

  Value deepMap = Value::list({});
  // The same depth again, this time nested through the right-hand side of "->" and not directly
  // through list elements.
  for (int i = 0; i < 50000; ++i) deepMap = Value::map({{Value(i), deepMap}});
  EXPECT_NE(print(deepMap, 100000, 3).find("..."), std::string::npos);
}

TEST(Printer, FailuresOfTheValuePropagate) {
  Value bad = Value::list(
      {1, Value::other([]() -> std::optional<std::string> { throw std::runtime_error("boom"); })});
  // Building the value does not call the function; it throws while printing, and the exception
  // must reach the caller instead of becoming part of the text.
  EXPECT_THROW(print(bad), std::runtime_error);
}

TEST(TPrint, RecoloursOnlyPlainGreen) {
  const std::string envelope = "\x1b[32mZarnRpcServerToClient\x1b[39m[\x1b[32mValue\x1b[39m]";
  TPrint t = TPrint::recolor(Str::apply(envelope));
  // The standard colours use green, so rendering with them restores the input exactly.
  EXPECT_EQ(t.render(TPrintColors::Colors()).render(), envelope);
  // With an empty attribute the coloured names come out as plain text, codes included in what
  // disappears.
  EXPECT_EQ(t.render(TPrintColors{krovi::Attrs::Empty()}).render(), "ZarnRpcServerToClient[Value]");
  EXPECT_EQ(t.render(TPrintColors{krovi::Color().Red}).render(),
            "\x1b[31mZarnRpcServerToClient\x1b[39m[\x1b[31mValue\x1b[39m]");
  // A is green and bold, B is red. Neither is plain green, so both lose their formatting and are
  // not recoloured either.
  EXPECT_EQ(TPrint::recolor(Str::apply("\x1b[32m\x1b[1mA\x1b[0m\x1b[31mB"))
                .render(TPrintColors::Colors())
                .render(),
            "AB");
  EXPECT_EQ(TPrint::recolor(Str()).render(TPrintColors::Colors()), Str());
  EXPECT_EQ(tryingToReadLine(t), "Trying to read " + envelope);
  EXPECT_EQ(receivedLine(t, "{}"), "Received, will try to parse as " + envelope + ": {}");
  EXPECT_EQ(TPrintColors::Colors(), TPrintColors{krovi::Color().Green});
  EXPECT_EQ(TPrintColors::Colors().toString(), "TPrintColors(\x1b[32mColor.Green\x1b[0m)");
  // The colours have one field, so index 1 is already out of range.
  EXPECT_THROW(TPrintColors::Colors().productElement(1), zarn::base::IndexOutOfBounds);
}

}  // namespace
}  // namespace glenth
