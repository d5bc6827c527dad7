/*
 * Checks character escaping, string quoting, operator names and two iterators that chain others.
 * The escaping tests compare UTF-8 text with tables, once with the unicode flag off and once with
 * it on. The iterator tests count producer calls or collect the elements, which pins down when a
 * source is opened and where joiners go.
 */
#include <gtest/gtest.h>

#include "lib/base/Utf.h"
#include "lib/prettyprint/Util.h"

namespace glenth {
namespace {

std::string esc(char16_t c, bool unicode) {
  std::u16string out;
  Util::escapeChar(c, out, unicode);
  return zarn::base::toUtf8(out);
}

TEST(Util, EscapeCharTable) {
  struct Case {
    char16_t c;
    const char* off;
    const char* on;
  } cases[] = {
      {u'\b', "\\b", "\\b"},         {u'\t', "\\t", "\\t"},     {u'\n', "\\n", "\\n"},
      {u'\f', "\\f", "\\f"},         {u'\r', "\\r", "\\r"},     {u'"', "\\\"", "\\\""},
      {u'\\', "\\\\", "\\\\"},       {u'\'', "'", "'"},         {0x01, "\\u0001", "\\u0001"},
      {0x1b, "\\u001b", "\\u001b"},  {u'a', "a", "a"},          {u'~', "~", "~"},
      {0xe9, "\xc3\xa9", "\\u00e9"}, {0x7f, "\x7f", "\\u007f"}, {0x20ac, "\xe2\x82\xac", "\\u20ac"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(esc(c.c, false), c.off) << int(c.c);
    EXPECT_EQ(esc(c.c, true), c.on) << int(c.c);
  }
}

TEST(Util, LiteralizeAndOperators) {
  EXPECT_EQ(Util::literalize(std::string_view(""), false), "\"\"");
  EXPECT_EQ(Util::literalize(std::string_view("a\"b\n"), false), "\"a\\\"b\\n\"");
  EXPECT_EQ(Util::literalize(std::string_view("\xc3\xa9"), true), "\"\\u00e9\"");
  // Among these names the first character decides: "@x" counts as an operator and "a+" does not.
  // The empty name is no operator.
  for (const char* yes : {"+=", "::", "#", "->", "\\", "@x", "~"})
    EXPECT_TRUE(Util::isOperator(yes)) << yes;
  for (const char* no : {"a+", "_", "", "$", "(", "."}) EXPECT_FALSE(Util::isOperator(no)) << no;
}

TEST(Util, ConcatRunsProducersOnlyWhenReached) {
  EXPECT_FALSE(Util::concat<int>({})->hasNext());
  int calls = 0;
  auto it = Util::concat<int>({[&] {
                                 ++calls;
                                 return iteratorOf<int>({1, 2});
                               },
                               [&] {
                                 ++calls;
                                 return emptyIterator<int>();
                               },
                               [&] {
                                 ++calls;
                                 return iteratorOf<int>({3});
                               }});
  // Building the chain runs no producer. The first runs for 1 and 2, and reaching 3 runs the empty
  // second one as well as the third, which makes three calls.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(it->next(), 1);
  EXPECT_EQ(it->next(), 2);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(it->next(), 3);
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(it->hasNext());
  EXPECT_THROW(it->next(), krovi::NoSuchElement);
}

TEST(Util, ConcatIteratorJoinsOnlyBetweenIterators) {
  std::vector<IterPtr<int>> parts = {iteratorOf<int>({1}), emptyIterator<int>(),
                                     iteratorOf<int>({2, 3})};
  // The joiner is a factory because an iterator is used up once read, and three parts need two
  // joiners.
  ConcatIterator<int> it(iteratorOf(parts), [] { return iteratorOf<int>({0}); });
  std::vector<int> got;
  while (it.hasNext()) got.push_back(it.next());
  EXPECT_EQ(got, (std::vector<int>{1, 0, 0, 2, 3}));  // a joiner also next to the empty one

  // Without parts there is nothing to join, so no 0 appears.
  ConcatIterator<int> none(iteratorOf(std::vector<IterPtr<int>>{}),
                           [] { return iteratorOf<int>({0}); });
  EXPECT_FALSE(none.hasNext());
  EXPECT_THROW(none.next(), krovi::NoSuchElement);
}

}  // namespace
}  // namespace glenth
