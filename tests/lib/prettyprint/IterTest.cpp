// Field access on layout nodes and the generic operations every iterator of the printer offers.
#include <gtest/gtest.h>

#include "lib/prettyprint/Tree.h"
#include "lib/prettyprint/Truncated.h"
#include "lib/prettyprint/Util.h"

namespace glenth {
namespace {

using krovi::Str;

// std::get throws when the element holds another type, so these two helpers check the field's type
// along with its value.
std::string textAt(const Tree& t, int32_t n) { return std::get<std::string>(t.productElement(n)); }
TreePtr treeAt(const Tree& t, int32_t n) { return std::get<TreePtr>(t.productElement(n)); }

TEST(TreeFields, ElementsByIndexInFieldOrder) {
  TreePtr one = std::make_shared<Literal>("1");
  TreePtr two = std::make_shared<Literal>("2");
  // The iterator can be read once. The node holds this very iterator, so reading the body through
  // either handle uses it up for both.
  auto kids = iteratorOf<TreePtr>({one});
  Apply apply("List", kids);
  Infix infix(one, "->", two);
  KeyValue kv("a", two);
  Lazy lazy([](const Ctx&) { return singleIterator<std::string>("x"); });

  EXPECT_EQ(apply.productPrefix(), "Apply");
  EXPECT_EQ(apply.productArity(), 2);
  EXPECT_EQ(textAt(apply, 0), "List");
  EXPECT_EQ(std::get<IterPtr<TreePtr>>(apply.productElement(1)),
            kids);  // the same single-pass body

  EXPECT_EQ(infix.productArity(), 3);
  // Comparing the pointers proves that the node hands back the same child, not an equal copy.
  EXPECT_EQ(treeAt(infix, 0), one);
  EXPECT_EQ(textAt(infix, 1), "->");
  EXPECT_EQ(treeAt(infix, 2), two);

  EXPECT_EQ(kv.productPrefix(), "KeyValue");
  EXPECT_EQ(textAt(kv, 0), "a");
  EXPECT_EQ(*treeAt(kv, 1), *two);

  EXPECT_EQ(lazy.productArity(), 1);
  auto body = std::get<std::shared_ptr<const LazyBody>>(lazy.productElement(0));
  EXPECT_EQ(body, lazy.body0);
  // Calling the body by hand yields its text without a renderer; a default context is enough
  // because this body ignores it.
  EXPECT_EQ((*body)(Ctx{})->next(), "x");

  EXPECT_EQ(Literal("\"s\"").productPrefix(), "Literal");
  EXPECT_EQ(textAt(Literal("\"s\""), 0), "\"s\"");

  // Outside the fields: the index-out-of-bounds failure whose message is the index.
  struct Bad {
    // The positive indexes equal the node's arity, the first value past its last field; -1 covers
    // the other side.
    const Tree* tree;
    int32_t index;
  } bad[] = {{&apply, 2}, {&apply, -1}, {&infix, 3}, {&kv, 2}, {&lazy, 1}, {&lazy, -1}};
  for (const auto& b : bad) {
    try {
      b.tree->productElement(b.index);
      ADD_FAILURE() << b.tree->productPrefix() << " " << b.index;
    } catch (const zarn::base::IndexOutOfBounds& e) {
      EXPECT_STREQ(e.what(), std::to_string(b.index).c_str());
    }
  }
}

// Makes a fresh iterator per call, since the consuming operations use theirs up.
IterPtr<int> ints(std::vector<int> v) { return iteratorOf(std::move(v)); }

TEST(IteratorOps, LazyOperationsReadOnlyWhatIsPulled) {
  int pulled = 0;
  // The counter is both the value produced and the number of pulls, so it tells exactly how far
  // the source was read.
  auto counting = std::make_shared<GeneratorIterator<int>>([&pulled]() -> std::optional<int> {
    ++pulled;
    return pulled;  // 1, 2, 3, ... without end
  });
  // Building the chain reads nothing. Draining it finds 2, 4 and 6 and squares them; take must
  // then stop without looking for a fourth match, which would pull 7 and 8.
  auto firstEvensSquared =
      counting->filter([](int v) { return v % 2 == 0; })->map([](int v) { return v * v; })->take(3);
  EXPECT_EQ(pulled, 0);
  EXPECT_EQ(firstEvensSquared->toVector(), (std::vector<int>{4, 16, 36}));
  EXPECT_EQ(pulled, 6);  // the endless source was read only up to the third even number

  EXPECT_EQ(ints({1, 2, 3, 4})->drop(2)->toVector(), (std::vector<int>{3, 4}));
  EXPECT_EQ(ints({1, 2})->drop(5)->toVector(), std::vector<int>{});
  // Negative counts act like zero: take gives nothing and drop removes nothing.
  EXPECT_EQ(ints({1, 2})->take(-1)->toVector(), std::vector<int>{});
  EXPECT_EQ(ints({1, 2, 3})->drop(-1)->toVector(), (std::vector<int>{1, 2, 3}));
  // The test ends at the first failure, here at 5. takeWhile therefore leaves out the final 1
  // although it is below 3, and dropWhile keeps it.
  EXPECT_EQ(ints({1, 2, 5, 1})->takeWhile([](int v) { return v < 3; })->toVector(),
            (std::vector<int>{1, 2}));
  EXPECT_EQ(ints({1, 2, 5, 1})->dropWhile([](int v) { return v < 3; })->toVector(),
            (std::vector<int>{5, 1}));
  EXPECT_EQ(ints({1, 2, 3})->filterNot([](int v) { return v == 2; })->toVector(),
            (std::vector<int>{1, 3}));
  // Each v becomes v copies of itself, so 0 gives an empty inner iterator that must be skipped on
  // the way to 2.
  EXPECT_EQ(ints({1, 0, 2})
                ->flatMap([](int v) { return iteratorOf(std::vector<int>(v, v)); })
                ->toVector(),
            (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(ints({7, 8})->zipWithIndex()->toVector(),
            (std::vector<std::pair<int, int32_t>>{{7, 0}, {8, 1}}));

  auto taken = ints({1})->take(1);
  EXPECT_EQ(taken->next(), 1);
  // Reading past the limit throws instead of returning a default value.
  EXPECT_THROW(taken->next(), krovi::NoSuchElement);
}

TEST(IteratorOps, ConsumingOperations) {
  EXPECT_EQ(ints({1, 2, 3})->foldLeft(std::string(),
                                      [](std::string a, int v) { return a + std::to_string(v); }),
            "123");
  // Grouping from the left gives (1 - 2) - 3 = -4; from the right it would be 1 - (2 - 3) = 2.
  EXPECT_EQ(ints({1, 2, 3})->reduceLeft([](int a, int b) { return a - b; }), -4);
  // With no seed there is nothing to return for an empty input, unlike foldLeft.
  EXPECT_THROW(ints({})->reduceLeft([](int a, int b) { return a + b; }),
               krovi::UnsupportedOperation);
  auto it = ints({1, 4, 5, 8});
  EXPECT_EQ(it->find([](int v) { return v % 2 == 0; }), 4);
  EXPECT_EQ(it->next(), 5);  // find stops right after the element it found
  EXPECT_EQ(ints({1, 3})->find([](int v) { return v > 5; }), std::nullopt);
  EXPECT_TRUE(ints({1, 3})->exists([](int v) { return v == 3; }));
  EXPECT_FALSE(ints({1, 3})->forall([](int v) { return v == 3; }));
  // With no element to break the condition, forall holds even for a predicate that rejects
  // everything.
  EXPECT_TRUE(ints({})->forall([](int) { return false; }));
  EXPECT_EQ(ints({1, 2, 3, 4})->count([](int v) { return v > 1; }), 3);
  EXPECT_EQ(ints({5, 5, 5})->size(), 3);
  EXPECT_TRUE(ints({})->isEmpty());
  EXPECT_EQ(ints({1, 2, 3})->mkString("<", ", ", ">"), "<1, 2, 3>");
  // The opening and closing text is written even with no elements; the separator goes only between
  // two.
  EXPECT_EQ(ints({})->mkString("<", ", ", ">"), "<>");
  EXPECT_EQ(iteratorOf<std::string>({"a", "b"})->mkString("-"), "a-b");
  EXPECT_EQ(ints({3, 1, 3})->toSet(), (std::set<int>{1, 3}));
  EXPECT_EQ(ints({3, 1})->toList(), (std::list<int>{3, 1}));
  auto pairs = iteratorOf<std::pair<std::string, int>>({{"a", 1}, {"b", 2}, {"a", 3}});
  // The later pair wins for a repeated key: "a" ends as 3, not 1.
  EXPECT_EQ(pairs->toMap(), (std::map<std::string, int>{{"a", 3}, {"b", 2}}));
  int sum = 0;
  ints({1, 2})->foreach ([&sum](int v) { sum += v; });
  EXPECT_EQ(sum, 3);
  EXPECT_EQ(ints({1})->toString(), "<iterator>");
}

TEST(IteratorOps, TruncatedAndConcatIteratorsOfferThem) {
  // The line break sits inside the coloured chunk, so the cut between lines does not fall on a
  // chunk boundary.
  std::vector<Str> chunks = {Str::apply("ab"), Str::apply("\x1b[31mcd\ne"), Str::apply("f")};
  auto t = std::make_shared<Truncated>(iteratorOf(chunks), 10, 2, "...");
  EXPECT_EQ(t->toString(), "<iterator>");
  // Concatenation reads the truncated output to its end before the appended elements.
  auto joined =
      t->concat(iteratorOf<Str>({Str::apply("!")}))->map([](Str s) { return s.plainText(); });
  // The second chunk is split after its newline and the leftover "e" is joined with "f". The lines
  // "abcd" and "ef" fit width 10 and height 2, so no "..." appears.
  EXPECT_EQ(joined->mkString("|"), "ab|cd\n|ef|!");
  EXPECT_EQ(t->completedLineCount(), 1);  // the truncated iterator was drained through the view

  auto t2 = std::make_shared<Truncated>(iteratorOf(chunks), 10, 2, "...");
  // Lengths count the newline but not the colour code, hence 3 for "cd\n".
  EXPECT_EQ(t2->map([](Str s) { return s.length(); })->toVector(), (std::vector<int32_t>{2, 3, 2}));

  std::vector<IterPtr<int>> parts = {ints({1}), ints({}), ints({2, 3})};
  // The separator is a function because each gap needs a fresh iterator. The empty middle part
  // still has a separator on both sides: 1, 0, 0, 2, 3, and drop(1) removes the leading 1.
  auto cat = std::make_shared<ConcatIterator<int>>(iteratorOf(parts), [] { return ints({0}); });
  EXPECT_EQ(cat->drop(1)->mkString(","), "0,0,2,3");
  // The parts are passed as functions that build iterators, not as iterators.
  EXPECT_EQ(Util::concat<int>({[] {
              return ints({4, 5});
            }})->foldLeft(0, [](int a, int v) { return a + v; }),
            9);

  // The consuming operations also work on an iterator that no shared pointer owns.
  ConcatIterator<int> onStack(iteratorOf<IterPtr<int>>({ints({1, 2}), ints({3})}),
                              [] { return ints({}); });
  // Two elements and one, with empty separators that add nothing.
  EXPECT_EQ(onStack.size(), 3);
}

}  // namespace
}  // namespace glenth
