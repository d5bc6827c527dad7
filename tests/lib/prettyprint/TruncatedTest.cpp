/*
 * Checks an iterator that cuts a stream of coloured chunks to a given width and height and puts a
 * marker in place of what does not fit. The table test drains the iterator and then reads its line
 * counts, an order the second test shows to be required. That second test also follows attributes
 * through cuts, joined pieces and the marker.
 */
#include <gtest/gtest.h>

#include "lib/prettyprint/Truncated.h"

namespace glenth {
namespace {

using krovi::Str;

struct Case {
  int32_t width, height;
  std::vector<std::string> chunks;
  std::vector<std::string> out;
  int32_t completed, last;
};

// Text for the last allowed line is held back, as the marker replaces it if too much follows. At
// height 2, "ab", "cd\ne", "f" ends in "ef", joined from two chunks, while "f\ngh" as the last
// chunk turns that line into "...".
TEST(Truncated, Table) {
  Case cases[] = {
      {10, 2, {}, {""}, 0, 0},
      {10, 2, {"", ""}, {""}, 0, 0},
      {10, 2, {"a\nb\n"}, {"a\n", "b\n"}, 2, 0},
      {10, 2, {"a\nb\nc"}, {"a\n", "..."}, 2, 0},
      {10, 3, {"a\nb\n", "c"}, {"a\nb\n", "c"}, 2, 1},
      {10, 3, {"a\nb\n", "c\nd"}, {"a\nb\n", "..."}, 3, 0},
      {3, 2, {"abcdef"}, {"abc", "def"}, 2, 1},  // the held-back d is counted twice
      {3, 2, {"abcdefg"}, {"abc", "..."}, 2, 1},
      {3, 2, {"abcdef\n"}, {"abc", "..."}, 2, 1},
      {3, 2, {"abc\n", "defg"}, {"abc\n", "defg"}, 2, 1},
      {3, 2, {"abc\n", "def"}, {"abc\n", "def"}, 1, 3},
      {10, 1, {"hello"}, {"hello"}, 0, 5},
      {10, 1, {"hello\nworld"}, {"..."}, 1, 0},
      {10, 0, {"x"}, {"..."}, 0, 0},
      {10, 3, {"a\r\nb"}, {"a\r\n", "b"}, 2, 1},
      {10, 3, {"a\r\nb\r\nc"}, {"a\r\n", "..."}, 3, 0},
      {10, 2, {"ab", "cd\ne", "f"}, {"ab", "cd\n", "ef"}, 1, 2},
      {10, 2, {"ab", "cd\ne", "f\ngh"}, {"ab", "cd\n", "..."}, 2, 0},
      {10, 500, {"a", "", "b"}, {"a", "b"}, 0, 2},
  };
  for (const auto& c : cases) {
    std::vector<Str> chunks;
    for (const auto& s : c.chunks) chunks.push_back(Str::apply(s));
    auto t = std::make_shared<Truncated>(iteratorOf(chunks), c.width, c.height, "...");
    std::vector<std::string> got;
    while (t->hasNext()) got.push_back(t->next().plainText());
    std::string label = std::to_string(c.width) + "/" + std::to_string(c.height) + " " +
                        (c.chunks.empty() ? "" : c.chunks[0]);
    EXPECT_EQ(got, c.out) << label;
    EXPECT_EQ(t->completedLineCount(), c.completed) << label;
    EXPECT_EQ(t->lastLineLength(), c.last) << label;
    EXPECT_THROW(t->next(), krovi::NoSuchElement);
  }
}

TEST(Truncated, KeepsAttributesAndMeasuresOnlyWhenDone) {
  std::vector<Str> chunks = {Str::apply("\x1b[31mab"), Str::apply("\x1b[32mcd\ne"),
                             Str::apply("\x1b[4mf")};
  auto t = std::make_shared<Truncated>(iteratorOf(chunks), 10, 2, "...");
  // The measures exist once the iterator is drained; asking earlier raises an assertion error.
  EXPECT_THROW(t->completedLineCount(), zarn::base::AssertionError);
  EXPECT_EQ(t->next(), chunks[0]);
  Str cut = t->next();
  EXPECT_EQ(cut.render(), "\x1b[32mcd\n\x1b[39m");
  Str rest = t->next();
  // The held-back e and the f from the next chunk arrive as one string, in which e stays green and
  // f stays underlined.
  EXPECT_EQ(rest.render(), "\x1b[32me\x1b[39m\x1b[4mf\x1b[24m");
  EXPECT_FALSE(t->hasNext());

  auto marked = std::make_shared<Truncated>(
      iteratorOf(std::vector<Str>{Str::apply("\x1b[31ma\nb\nc")}), 10, 2, "...");
  marked->next();
  // The marker has state 0 throughout, although the text it replaces is red.
  EXPECT_EQ(marked->next().colors(), (std::vector<krovi::State>{0, 0, 0}));
  try {
    marked->next();
    FAIL();
  } catch (const krovi::NoSuchElement& e) {
    EXPECT_STREQ(e.what(), "next on empty iterator");
  }
}

}  // namespace
}  // namespace glenth
