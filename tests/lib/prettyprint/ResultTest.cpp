/*
 * Tests a stream of text chunks that also reports how many lines it completed and how long its
 * last line is. Both measures depend on what was read, so the stream has to be drained first.
 * flatMap appends a second result, built from the measures of the first, and combines the measures
 * of both.
 */
#include <gtest/gtest.h>

#include "lib/prettyprint/Result.h"

namespace glenth {
namespace {

using krovi::Str;

// The closure owns a copy of the text, so it does not depend on the caller's buffer when it runs
// later.
ResultPtr text(const char* t) {
  return Result::fromString([s = std::string(t)] { return Str::apply(s); });
}

// The bar after each chunk makes chunk boundaries visible in the expected strings.
std::string drain(const ResultPtr& r) {
  std::string out;
  while (r->iter()->hasNext()) out += r->iter()->next().plainText() + "|";
  return out;
}

TEST(Result, FromStringMeasuresLines) {
  // "\n", "\r\n" and "\r" each count as one break. A break at the very end completes no line, so
  // "ab\n" still reports 0 and 2, while the empty line inside "a\n\nbc" does count.
  struct Case {
    const char* text;
    int32_t completed, last;
  } cases[] = {
      {"abc", 0, 3},     {"ab\ncd", 1, 2}, {"ab\r\ncd", 1, 2}, {"ab\rcd", 1, 2}, {"ab\n", 0, 2},
      {"a\n\nbc", 2, 2}, {"\n", 0, 0},     {"", 0, 0},  // no lines at all: clamped to 0 and 0
  };
  for (const auto& c : cases) {
    ResultPtr r = text(c.text);
    drain(r);
    EXPECT_EQ(r->completedLineCount(), c.completed) << c.text;
    EXPECT_EQ(r->lastLineLength(), c.last) << c.text;
  }
}

TEST(Result, MeasuresNeedTheStreamDrained) {
  ResultPtr r = text("abc");
  try {
    r->completedLineCount();
    FAIL();
  } catch (const zarn::base::IllegalArgument& e) {
    EXPECT_STREQ(e.what(), "requirement failed");
  }
  EXPECT_THROW(r->lastLineLength(), zarn::base::IllegalArgument);
  EXPECT_EQ(drain(r), "abc|");
  EXPECT_EQ(r->completedLineCount(), 0);
  EXPECT_EQ(r->lastLineLength(), 3);
}

TEST(Result, FlatMapTable) {
  // Completed lines add up. If the second text stays on one line, the last lengths add too: 1 + 2
  // = 3 for "a\nb" and "cd". Otherwise the second text's own last line counts.
  struct Case {
    const char* a;
    const char* b;
    int32_t completed, last;
  } cases[] = {
      {"ab", "cd", 0, 4},
      {"a\nb", "cd", 1, 3},
      {"ab", "c\nde", 1, 2},
      {"a\nb", "c\nde", 2, 2},
  };
  for (const auto& c : cases) {
    ResultPtr r =
        text(c.a)->flatMap([b = std::string(c.b)](int32_t, int32_t) { return text(b.c_str()); });
    EXPECT_EQ(drain(r), std::string(c.a) + "|" + c.b + "|");
    EXPECT_EQ(r->completedLineCount(), c.completed) << c.a << " " << c.b;
    EXPECT_EQ(r->lastLineLength(), c.last) << c.a << " " << c.b;
  }
}

TEST(Result, FlatMapDefersTheContinuation) {
  std::vector<std::pair<int32_t, int32_t>> calls;
  ResultPtr a = text("a\nbc");
  ResultPtr r = a->flatMap([&](int32_t c, int32_t l) {
    calls.emplace_back(c, l);
    // The two sevens must not show up later: this result yields no chunks, so its measures are
    // ignored.
    return std::make_shared<Result>(
        emptyIterator<Str>(), [] { return 7; }, [] { return 7; });
  });
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(r->iter()->next().plainText(), "a\nbc");
  EXPECT_TRUE(calls.empty());
  // Looking past the first result's end is what triggers the continuation, with 1 completed line
  // and a last length of 2 from "a\nbc".
  EXPECT_FALSE(r->iter()->hasNext());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(1, 2));
  // a continuation without chunks leaves the receiver's measures
  EXPECT_EQ(r->completedLineCount(), 1);
  EXPECT_EQ(r->lastLineLength(), 2);
}

}  // namespace
}  // namespace glenth
