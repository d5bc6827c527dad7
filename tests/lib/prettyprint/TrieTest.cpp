/*
 * Checks a lookup tree over UTF-16 keys, where a query at an offset gives the matched length and a
 * pointer to the value, or nothing, and where a key that starts or equals another is refused at
 * construction.
 */
#include <gtest/gtest.h>

#include "lib/prettyprint/Trie.h"

namespace krovi {
namespace {

TEST(Trie, FindsKeysAndOnlyKeys) {
  Trie<int> trie({{u"ab", 1}, {u"ac", 2}});
  EXPECT_EQ(trie.min(), u'a');
  EXPECT_EQ(trie.max(), u'a');
  // Slot 0 stands for min(), here 'a'. The node below it spans b to c and so has 'c' - 'b' + 1 = 2
  // slots.
  const Trie<int>* child = trie.child(0);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->min(), u'b');
  EXPECT_EQ(child->max(), u'c');
  EXPECT_EQ(child->slotCount(), 2u);

  auto m = trie.query(u"xab", 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->length, 2);
  EXPECT_EQ(*m->value, 1);
  EXPECT_EQ(*trie.query(u"acz", 0)->value, 2);
  EXPECT_FALSE(trie.query(u"ad", 0));
  EXPECT_FALSE(trie.query(u"a", 0));   // the text ends inside a key
  EXPECT_FALSE(trie.query(u"ab", 2));  // at the end of the text
}

TEST(Trie, ChildrenAreIndexedOverTheWholeRange) {
  Trie<int> trie({{u"a", 1}, {u"z", 2}});
  // Slots cover the whole range, 'z' - 'a' + 1 = 26, and the 24 letters without a key hold null.
  EXPECT_EQ(trie.slotCount(), 26u);
  int empty = 0;
  for (std::size_t i = 0; i < trie.slotCount(); ++i) empty += trie.child(i) == nullptr;
  EXPECT_EQ(empty, 24);
  EXPECT_EQ(*trie.query(u"z", 0)->value, 2);
  EXPECT_FALSE(trie.query(u"m", 0));
}

TEST(Trie, RejectsDuplicatesAndPrefixKeys) {
  for (auto pairs : {std::vector<std::pair<std::u16string, int>>{{u"a", 1}, {u"ab", 2}},
                     std::vector<std::pair<std::u16string, int>>{{u"a", 1}, {u"a", 2}}}) {
    try {
      Trie<int> t(pairs);
      FAIL();
    } catch (const zarn::base::NotImplementedError& e) {
      EXPECT_STREQ(e.what(), "an implementation is missing");
    }
  }
}

}  // namespace
}  // namespace krovi
