/*
 * Checks how values become JSON text and how the value tree is built, searched and compared. Text
 * is produced by two routes that must agree: Value::render and writeBytesTo walk a tree directly,
 * while StringRenderer and ByteRenderer are visitors that take one event at a time, by hand or
 * through transform. randomJson supplies trees for comparing the routes, and WriteLog shows how
 * the output is cut into writes. The ValueTree tests cover member order, lookup, equality,
 * failures and what ValueBuilder makes of events that JSON text itself does not produce.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/json/Parser.h"
#include "lib/json/Renderer.h"
#include "lib/json/Value.h"
#include "lib/visitor/CharUtils.h"

namespace {

using tarvo::Value;

// Sends a single event to a fresh renderer, with no container around it. The first -1 asks for
// compact layout, the second stands for an unknown index.
std::string renderF64(double d) {
  tarvo::StringRenderer r(-1, false);
  r.visitFloat64(d, -1);
  return r.text();
}
// Separate from the double version because the float event has its own shortest text: 0.1f gives
// "0.1", not the longer digits of the float widened to a double.
std::string renderF32(float f) {
  tarvo::StringRenderer r(-1, false);
  r.visitFloat32(f, -1);
  return r.text();
}

// A negative indent puts everything on one line without blanks. An indent of 0 still breaks lines
// and puts a blank after the colon, but adds no margin. Empty containers stay closed on one line
// in every layout.
TEST(JsonRender, Layouts) {
  Value v = tarvo::Obj({{"a", tarvo::Arr({tarvo::Num(1), Value::ofObj()})}});
  EXPECT_EQ(v.render(), R"({"a":[1,{}]})");
  EXPECT_EQ(v.render(2), "{\n  \"a\": [\n    1,\n    {}\n  ]\n}");
  EXPECT_EQ(v.render(0), "{\n\"a\": [\n1,\n{}\n]\n}");
  EXPECT_EQ(tarvo::Arr({tarvo::Arr(), Value::ofObj()}).render(2), "[\n  [],\n  {}\n]");
  EXPECT_EQ(tarvo::Arr().render(2), "[]");
  EXPECT_EQ(tarvo::Null.toString(), "null");
  EXPECT_EQ(tarvo::True.toString(), "true");
}

TEST(JsonRender, Escapes) {
  EXPECT_EQ(tarvo::Str("q\"b\\t\t\x1f/\x7f").render(), "\"q\\\"b\\\\t\\t\\u001f/\x7f\"");
  EXPECT_EQ(tarvo::Str("\b\f\n\r\x01").render(), "\"\\b\\f\\n\\r\\u0001\"");
  EXPECT_EQ(tarvo::Str("é😀").render(), "\"é😀\"");
  EXPECT_EQ(tarvo::Str("é😀").render(-1, true), "\"\\u00e9\\ud83d\\ude00\"");
  std::ostringstream bytes;
  tarvo::Str("é").writeBytesTo(bytes);
  EXPECT_EQ(bytes.str(), "\"\xC3\xA9\"");
  // A lone surrogate (from a \u escape) passes through the text renderer but cannot be
  // written as UTF-8 bytes.
  Value lone = tarvo::parse("\"a\\ud800\"");
  EXPECT_EQ(lone.render(-1, true), "\"a\\ud800\"");
  std::ostringstream sink;
  try {
    lone.writeBytesTo(sink);
    FAIL();
  } catch (const zarn::base::Exception& e) {
    EXPECT_STREQ(e.what(), "malformed");
  }
}

// Plain strings are copied in one piece, eight bytes looked at a time: put each byte that
// needs care at every offset of a word, in values and in keys, for every renderer.
TEST(JsonRender, EscapesAtEveryOffset) {
  // Includes bytes on both sides of the limit: 0x1f is the last control character that is escaped,
  // 0x7f and "/" must be left alone.
  const std::vector<std::string> specials = {
      "\"", "\\", "\n", "\x01", "\x1f", "\xC3\xA9", "\xF0\x9F\x98\x80", "\x7f", "/"};
  for (const auto& sp : specials) {
    for (std::size_t n = 0; n < 18; ++n) {
      // The tail has 0 to 4 letters, so the special byte is sometimes the last one of the string
      // and sometimes followed by more plain text.
      std::string text = std::string(n, 'a') + sp + std::string(n % 5, 'b');
      for (bool escapeUnicode : {false, true}) {
        std::string quoted;
        // The expected text comes from escapeChar. Its last argument adds the surrounding quotes;
        // the key is built without them, as the expected object text below supplies its own.
        vostel::core::escapeChar(quoted, text, escapeUnicode, true);
        std::string key;
        vostel::core::escapeChar(key, text, escapeUnicode, false);
        EXPECT_EQ(tarvo::Str(text).render(-1, escapeUnicode), quoted) << text;
        Value obj = tarvo::Obj({{text, tarvo::Str(text)}});
        EXPECT_EQ(obj.render(-1, escapeUnicode), "{\"" + key + "\":" + quoted + "}") << text;
        std::ostringstream bytes;
        obj.writeBytesTo(bytes, -1, escapeUnicode);
        EXPECT_EQ(bytes.str(), "{\"" + key + "\":" + quoted + "}") << text;
      }
    }
  }
}

// Large objects are indexed by a hash of the member names: names that differ only late in
// long names, repeated names keeping their first place and taking the later value.
TEST(ValueTree, LargeObjectsFindEveryMember) {
  // Member i is named by i % 23 letters and then the number, so 0 gives "0", 1 gives "k1" and 24
  // gives "k24". The text added afterwards repeats "k1" and brings two new names, which makes 302
  // members from 303 entries.
  std::string text = "{";
  for (int i = 0; i < 300; ++i)
    text += "\"" + std::string(static_cast<std::size_t>(i % 23), 'k') + std::to_string(i) +
            "\":" + std::to_string(i) + ",";
  text +=
      "\"k1\":-1,\"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk\":1,"
      "\"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkj\":2}";
  Value v = tarvo::parse(text);
  ASSERT_EQ(v.obj().size(), 302u);
  for (int i = 0; i < 300; ++i) {
    std::string key = std::string(static_cast<std::size_t>(i % 23), 'k') + std::to_string(i);
    // "k1" has the later value -1, yet the next check still finds it in its first place, at
    // position 1.
    EXPECT_EQ(v[key].num(), i == 1 ? -1 : i) << key;
    EXPECT_EQ(v.obj().entries()[static_cast<std::size_t>(i)].first, key);
  }
  EXPECT_EQ(v[std::string(40, 'k')].num(), 1);
  EXPECT_EQ(v[std::string(39, 'k') + "j"].num(), 2);
  // Shares its first 39 letters with two existing names and differs only in the last, so a lookup
  // that compared less than the whole name would wrongly succeed.
  EXPECT_FALSE(v.obj().contains(std::string(39, 'k') + "i"));
}

TEST(JsonRender, Numbers) {
  struct Case {
    double d;
    const char* text;
  };
  // Whole numbers that fit 64 bits are written as integers, and others in shortest form, with an
  // exponent when large or small: 0.1 stays plain, 12345678.5 does not. Non-finite numbers become
  // quoted strings, since JSON has no number for them.
  Case cases[] = {{1.0, "1"},
                  {-0.0, "0"},
                  {1e18, "1000000000000000000"},
                  // 2^63 as its narrowing to 64 bits, which reads back as the same double.
                  {9223372036854775808.0, "9223372036854775807"},
                  {-9223372036854775808.0 * 2, "-1.8446744073709552E19"},
                  {9223372036854775808.0 * 2, "1.8446744073709552E19"},
                  {-9223372036854775808.0, "-9223372036854775808"},
                  {1e19, "1.0E19"},
                  {0.1, "0.1"},
                  {1.5e-5, "1.5E-5"},
                  {12345678.5, "1.23456785E7"},
                  {std::numeric_limits<double>::quiet_NaN(), "\"NaN\""},
                  {std::numeric_limits<double>::infinity(), "\"Infinity\""},
                  {-std::numeric_limits<double>::infinity(), "\"-Infinity\""}};
  for (const auto& c : cases) {
    EXPECT_EQ(renderF64(c.d), c.text) << c.text;
    // Every number text reads back as the number; the tree walk writes the same text.
    if (std::isfinite(c.d)) {
      // Limited to finite numbers because the others would read back as strings. -0.0 passes
      // although its text is "0", as the two zeros compare equal.
      EXPECT_EQ(tarvo::parse(renderF64(c.d)), tarvo::Num(c.d)) << c.text;
    }
    EXPECT_EQ(tarvo::Num(c.d).render(), c.text) << c.text;
  }
  struct FloatCase {
    float f;
    const char* text;
  };
  // The neighbours of 2^31 mark the switch of form: 2147483520 is the float just below it and is
  // written as an integer, 2147483904 is the next one above and takes an exponent.
  FloatCase floats[] = {{3e9f, "3.0E9"},
                        // 2^31 as its narrowing to 32 bits, which reads back as the same float.
                        {2147483648.0f, "2147483647"},
                        {-2147483648.0f, "-2147483648"},
                        {2147483904.0f, "2.147484E9"},
                        {-2147483904.0f, "-2.147484E9"},
                        {2147483520.0f, "2147483520"},
                        {0.1f, "0.1"},
                        {7.0f, "7"}};
  for (const auto& c : floats) {
    EXPECT_EQ(renderF32(c.f), c.text) << c.text;
    EXPECT_EQ(std::strtof(c.text, nullptr), c.f) << c.text;
    std::ostringstream bytes;
    tarvo::ByteRenderer br(bytes);
    br.visitFloat32(c.f, -1);
    // The renderer is still alive here, so a top-level number must have reached the stream by the
    // time the visit returns.
    EXPECT_EQ(bytes.str(), c.text);
  }
  std::ostringstream bytes;
  tarvo::ByteRenderer br(bytes);
  br.visitFloat64(9223372036854775808.0, -1);
  EXPECT_EQ(bytes.str(), "9223372036854775807");

  // Integers are written bare up to 2^53 = 9007199254740992, and quoted beyond that, because a
  // reader using doubles would lose digits. A number that arrives as text is copied unchanged,
  // "1.50e+3" included.
  tarvo::StringRenderer r(-1, false);
  auto a = r.visitArray(-1, -1);
  a->visitValue(a->subVisitor().visitInt64(9007199254740992LL, -1), -1);
  a->visitValue(a->subVisitor().visitInt64(9007199254740993LL, -1), -1);
  a->visitValue(a->subVisitor().visitInt64(std::numeric_limits<std::int64_t>::min(), -1), -1);
  a->visitValue(a->subVisitor().visitUInt64(~0ULL, -1), -1);
  a->visitValue(a->subVisitor().visitUInt64(1ULL << 31, -1), -1);
  a->visitValue(a->subVisitor().visitFloat64StringParts("1.50e+3", 1, 4, -1), -1);
  a->visitValue(a->subVisitor().visitChar(u'x', -1), -1);
  a->visitEnd(-1);
  EXPECT_EQ(
      r.text(),
      R"([9007199254740992,"9007199254740993","-9223372036854775808","18446744073709551615",2147483648,1.50e+3,"x"])");

  // A member takes four steps in order: visit the key, pass its result to visitKeyValue, visit the
  // value, pass that to visitValue. Keys must be strings, so the integer 1 gains quotes, while the
  // large one, quoted already as a value, does not get a second pair.
  tarvo::StringRenderer k(-1, false);
  auto o = k.visitObject(-1, true, -1);
  o->visitKeyValue(o->visitKey(-1).visitInt64(9007199254740993LL, -1));
  o->visitValue(o->subVisitor().visitFloat64(std::nan(""), -1), -1);
  o->visitKeyValue(o->visitKey(-1).visitInt32(1, -1));
  o->visitValue(o->subVisitor().visitTrue(-1), -1);
  o->visitEnd(-1);
  EXPECT_EQ(k.text(), R"({"9007199254740993":"NaN","1":true})");
}

// Random JSON text of every kind: nesting up to maxDepth, empty and wide containers,
// strings with escapes, non-ASCII and long runs, integers of every length, fractions.
std::string randomJson(std::mt19937_64& rng, int maxDepth) {
  const std::vector<std::string> pieces = {
      "a", "key", "\\\"",    "\\\\", "\\n",  "\\u0001",         "\\u001f",
      "é", "😀",   "\\ud800", "/",    "\x7f", "0123456789abcdef"};
  auto str = [&] {
    std::string s = "\"";
    std::size_t n = rng() % 6 == 0 ? rng() % 300 : rng() % 20;
    for (std::size_t i = 0; i < n; ++i)
      s += rng() % 4 == 0 ? pieces[rng() % pieces.size()]
                          : std::string(1, static_cast<char>('a' + rng() % 26));
    return s + "\"";
  };
  auto num = [&] {
    std::string s = rng() % 3 == 0 ? "-" : "";
    switch (rng() % 4) {
      case 0:
        return s + std::to_string(rng() % 10);
      case 1:
        // Shifting by a random amount spreads the lengths from one digit up to the full 20 of an
        // unsigned 64-bit number.
        return s + std::to_string(rng() >> (rng() % 64));
      case 2:
        return s + std::to_string(rng() % 100000) + "." + std::to_string(rng() % 1000);
      default:
        return s + std::to_string(rng() % 10 + 1) + "e" +
               std::to_string(static_cast<int>(rng() % 60) - 30);
    }
  };
  std::string out;
  // An unfinished container: whether it is an object, and how many members are still to be
  // written.
  struct Open {
    bool obj;
    int left;
  };
  std::vector<Open> open;
  auto value = [&] {
    // The first value draws 0 or 1 and so is a container whenever maxDepth is at least 1. Later, 0
    // opens an object and 1 or 2 an array; at full depth those three draws fall through to the
    // line that writes scalars and give a string.
    int r = out.empty() ? static_cast<int>(rng() % 2) : static_cast<int>(rng() % 10);
    if (static_cast<int>(open.size()) < maxDepth && r < 3) {
      bool obj = r == 0;
      out += obj ? "{" : "[";
      bool wide = open.empty() && rng() % 2 == 0;
      // One container in five is forced to be empty. Only the outermost can be wide, with up to
      // 299 members, which keeps the text from growing out of hand.
      open.push_back(Open{obj, rng() % 5 == 0 ? 0 : static_cast<int>(rng() % (wide ? 300 : 6))});
      return;
    }
    out += r == 3 ? "null" : r == 4 ? "true" : r == 5 ? "false" : r < 8 ? str() : num();
  };
  value();
  while (!open.empty()) {
    Open& o = open.back();
    if (o.left == 0) {
      out += o.obj ? "}" : "]";
      open.pop_back();
      continue;
    }
    // A comma is needed unless the container was just opened. Looking at the last character is
    // enough, because a finished string ends in a quote and never in a bracket.
    if (out.back() != '[' && out.back() != '{') out += ",";
    // The count and the key come before value(), which may push onto open and move its elements; o
    // must not be used after that call.
    --o.left;
    if (o.obj) out += str() + ":";
    value();
  }
  return out;
}

// A stream that keeps each write apart.
class WriteLog final : public std::streambuf {
 public:
  std::vector<std::string> writes;

 protected:
  // The buffer has no put area, so each block written arrives here whole and becomes one entry.
  // Returning n reports all of it as taken.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    writes.emplace_back(s, static_cast<std::size_t>(n));
    return n;
  }
  // Takes characters written singly; returning a value other than eof signals success.
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) writes.emplace_back(1, static_cast<char>(c));
    return c;
  }
};

// Value::render and writeBytesTo walk the tree themselves: the same text, byte for byte,
// as pushing the tree into the renderers event by event, in every layout.
TEST(JsonRender, TreeWalkMatchesEvents) {
  std::mt19937_64 rng(7);
  std::vector<Value> trees;
  for (int i = 0; i < 60; ++i) trees.push_back(tarvo::parse(randomJson(rng, 1 + i % 9)));
  // Lines indented past any prepared run of blanks.
  std::string deep;
  // 300 levels, arrays and objects in turn. With an indent of 4 the innermost line starts with
  // 1200 blanks.
  for (int i = 0; i < 300; ++i) deep += i % 2 ? "{\"k\":" : "[1,";
  deep += "\"x\"";
  for (int i = 299; i >= 0; --i) deep += i % 2 ? "}" : "]";
  trees.push_back(tarvo::parse(deep));
  const double inf = std::numeric_limits<double>::infinity();
  // Built by hand because NaN and the infinities cannot come from parsed JSON; the list adds 2^63
  // with either sign, an empty key and an empty string.
  trees.push_back(
      tarvo::Arr({tarvo::Num(std::nan("")), tarvo::Num(inf), tarvo::Num(-inf), tarvo::Num(-0.0),
                  tarvo::Num(-9223372036854775808.0), tarvo::Num(9223372036854775808.0),
                  tarvo::Obj({{"", tarvo::Arr()}}), tarvo::Str("")}));
  for (std::size_t t = 0; t < trees.size(); ++t) {
    const Value& v = trees[t];
    for (int indent : {-1, 0, 1, 2, 4}) {
      for (bool escapeUnicode : {false, true}) {
        tarvo::StringRenderer events(indent, escapeUnicode);
        v.transform(events);
        ASSERT_EQ(v.render(indent, escapeUnicode), events.text()) << t << " " << indent;
        std::ostringstream byEvents;
        std::string failure;
        // A tree holding a lone surrogate makes the byte renderer throw. The message is kept, and
        // the tree walk must then fail with the same one; if the events went through, failure
        // stays empty and the walk must succeed too. What was written before a failure is not
        // compared.
        try {
          tarvo::ByteRenderer br(byEvents, indent, escapeUnicode);
          v.transform(br);
        } catch (const zarn::base::Exception& e) {
          failure = e.what();
        }
        std::ostringstream byWalk;
        try {
          v.writeBytesTo(byWalk, indent, escapeUnicode);
          ASSERT_EQ(failure, "") << t << " " << indent;
          ASSERT_EQ(byWalk.str(), byEvents.str()) << t << " " << indent;
        } catch (const zarn::base::Exception& e) {
          ASSERT_EQ(e.what(), failure) << t << " " << indent;
        }
      }
    }
  }
}

// The walk keeps its own stack: trees far deeper than the call stack allows render, to a
// string and to a stream, and with indentation.
TEST(JsonRender, DeepTreesNeedNoCallDepth) {
  // The depth is even, so the last level opened is an object and closing has to start with "}",
  // which the downward loop takes care of.
  const int depth = 100000;
  std::string text;
  for (int i = 0; i < depth; ++i) text += i % 2 ? "{\"k\":" : "[";
  text += "null";
  for (int i = depth - 1; i >= 0; --i) text += i % 2 ? "}" : "]";
  Value v = tarvo::parse(text);
  EXPECT_EQ(v.render(), text);
  std::ostringstream out;
  v.writeBytesTo(out);
  EXPECT_EQ(out.str(), text);
  // Indented: a line per level, each with one more blank, past any prepared run of blanks.
  const std::size_t levels = 1000;
  Value nested = tarvo::parse(std::string(levels, '[') + "1" + std::string(levels, ']'));
  std::string indented = nested.render(1);
  tarvo::StringRenderer events(1, false);
  nested.transform(events);
  EXPECT_EQ(indented, events.text());
  EXPECT_EQ(indented.substr(0, 8), "[\n [\n  [");
  // With L levels, the opening lines and the closing lines are each indented by L(L-1)/2 blanks in
  // total and the innermost line by L. Adding 2L brackets, 2L newlines and the digit gives L(L-1)
  // + 5L + 1. For L = 1 that is 6, the length of "[\n 1\n]".
  EXPECT_EQ(indented.size(), levels * (levels - 1) + 5 * levels + 1);
}

// Each thread renders into a buffer of its own.
TEST(JsonRender, ThreadsRenderAtOnce) {
  std::vector<Value> trees;
  std::vector<std::string> expected;
  std::mt19937_64 rng(11);
  // The expected texts are made on the main thread, by events and before any other thread starts.
  for (int t = 0; t < 4; ++t) {
    trees.push_back(tarvo::parse(randomJson(rng, 6)));
    tarvo::StringRenderer events(2, false);
    trees.back().transform(events);
    expected.push_back(events.text());
  }
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed. The element type matters: std::vector<bool> packs elements together and would make
  // these writes race.
  std::vector<int> mismatches(trees.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < trees.size(); ++t) {
    // The index is captured by value because the loop goes on changing its own copy; everything
    // else is shared by reference and lives until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) mismatches[t] += trees[t].render(2) != expected[t];
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(trees.size(), 0));
}

// Whole numbers are written by the renderer's own digit loop: every length and sign.
TEST(JsonRender, WholeNumbersOfEveryLength) {
  std::vector<std::int64_t> ints = {
      0, 1, 9, 10, 99, 100, 12345678, 9007199254740992LL, std::numeric_limits<std::int64_t>::min()};
  std::int64_t p = 1;
  for (int k = 1; k <= 18; ++k) {
    p *= 10;
    // At the last step p is 10^18 and p * 9 is 9 * 10^18, still below the 64-bit limit of about
    // 9.22 * 10^18. One more step would overflow.
    for (std::int64_t i : {p - 1, p, p + 1, p * 9 / 7}) {
      ints.push_back(i);
      ints.push_back(-i);
    }
  }
  tarvo::ArrBuf items;
  std::string expected = "[";
  for (std::int64_t i : ints) {
    double d = static_cast<double>(i);
    if (d >= 9223372036854775808.0) continue;
    // The expected digits come from the double, not from i, because large integers are rounded on
    // conversion: 10^17 + 1 becomes 100000000000000000.
    std::string text = std::to_string(static_cast<std::int64_t>(d));
    EXPECT_EQ(tarvo::Num(d).render(), text) << i;
    items.push_back(tarvo::Num(d));
    expected += (items.size() > 1 ? "," : "") + text;
  }
  EXPECT_EQ(Value::ofArr(std::move(items)).render(), expected + "]");
}

// Inside containers the stream gets the text in writes of more than 1000 bytes; the rest
// comes at the end of the value.
TEST(JsonRender, StreamGetsLargePieces) {
  std::string text = "[";
  for (int i = 0; i < 2000; ++i)
    text += (i ? ",{\"n\":" : "{\"n\":") + std::to_string(i) + ",\"s\":\"" +
            std::string(static_cast<std::size_t>(i % 50), 'x') + "\"}";
  text += "]";
  WriteLog log;
  std::ostream out(&log);
  tarvo::parse(text).writeBytesTo(out);
  std::string all;
  for (std::size_t i = 0; i < log.writes.size(); ++i) {
    // Every write but the last must be large; the last one holds whatever was left over.
    if (i + 1 < log.writes.size()) {
      EXPECT_GT(log.writes[i].size(), 1000u);
    }
    all += log.writes[i];
  }
  EXPECT_GT(log.writes.size(), 10u);
  EXPECT_EQ(all, text);
}

TEST(ValueTree, BuildsComparesAndAccesses) {
  // A repeated key keeps its first position and takes the later value, so "a" stays in front of
  // "b" and reads 3.
  Value v = tarvo::parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_EQ(v.obj().size(), 2u);
  EXPECT_EQ(v.obj().entries()[0].first, "a");
  EXPECT_EQ(v["a"].num(), 3);
  EXPECT_EQ(tarvo::parse("-0").num(), 0.0);
  EXPECT_FALSE(std::signbit(tarvo::parse("-0").num()));
  EXPECT_TRUE(std::signbit(tarvo::parse("-0.0").num()));
  EXPECT_EQ(tarvo::parse("1e3").num(), 1000.0);
  // Objects are equal whatever the order of their members, arrays only in the same order. Numbers
  // compare as doubles do, so NaN differs from itself and the two zeros are equal.
  EXPECT_TRUE(tarvo::parse(R"({"a":1,"b":[2]})") == tarvo::parse(R"({"b":[2],"a":1})"));
  EXPECT_FALSE(tarvo::parse("[1,2]") == tarvo::parse("[2,1]"));
  EXPECT_FALSE(tarvo::Num(std::nan("")) == tarvo::Num(std::nan("")));
  EXPECT_TRUE(tarvo::Num(0.0) == tarvo::Num(-0.0));
  EXPECT_FALSE(tarvo::Num(1) == tarvo::Str("1"));
  try {
    tarvo::True.str();
    FAIL();
  } catch (const tarvo::InvalidData& e) {
    EXPECT_STREQ(e.what(), "Expected tarvo.Str (data: true)");
  }
  // A missing member is a no-such-element failure, by every way of looking it up.
  const Value small = tarvo::parse(R"({"a":1})");
  std::string many = "{";
  // Forty names from "k0" to "k39" all begin with the missing key "k", so a match on a prefix
  // would show up here as a wrong hit.
  for (int i = 0; i < 40; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  const Value large = tarvo::parse(many + "}");
  struct Lookup {
    const char* what;
    std::function<void()> run;
  };
  Lookup lookups[] = {{"empty", [] { tarvo::parse("{}")["k"]; }},
                      {"small", [&] { small["k"]; }},
                      {"indexed", [&] { large["k"]; }},
                      {"apply", [&] { large.obj().apply("k"); }}};
  for (const auto& l : lookups) {
    // The lookup has to throw. Returning normally and throwing an illegal-argument exception are
    // both recorded under the name of the lookup, and the loop carries on with the next.
    try {
      l.run();
      ADD_FAILURE() << l.what;
    } catch (const zarn::base::IllegalArgument&) {
      ADD_FAILURE() << l.what << ": an illegal-argument failure";
    } catch (const zarn::base::NoSuchElement& e) {
      EXPECT_EQ(e.toString(), "java.util.NoSuchElementException: key not found: k") << l.what;
    }
  }
  EXPECT_THROW(tarvo::Null.num(), tarvo::InvalidData);
  EXPECT_THROW(tarvo::parse("{}").arr(), tarvo::InvalidData);
  // 19 digits go through the double conversion, 18 through the integer one: same double.
  EXPECT_EQ(tarvo::parse("1234567890123456789").num(), 1234567890123456789.0);
  EXPECT_EQ(tarvo::parse("123456789012345678").num(), 123456789012345678.0);
}

TEST(ValueTree, JsonEventsForOtherKinds) {
  // Sends one event to the shared builder and takes the finished Value out of the returned box.
  auto build = [](auto f) { return f(tarvo::ValueBuilder::instance()).template take<Value>(); };
  EXPECT_EQ(build([](auto& b) { return b.visitInt64(9007199254740992LL, -1); }),
            tarvo::Num(9007199254740992.0));
  // 2^53 + 1 has no exact double, so it is kept as a string, while 2^53 in the check above stays a
  // number.
  EXPECT_EQ(build([](auto& b) { return b.visitInt64(9007199254740993LL, -1); }),
            tarvo::Str("9007199254740993"));
  EXPECT_EQ(build([](auto& b) { return b.visitUInt64(~0ULL, -1); }),
            tarvo::Str("18446744073709551615"));
  EXPECT_EQ(
      build([](auto& b) { return b.visitFloat32(std::numeric_limits<float>::infinity(), -1); }),
      tarvo::Str("Infinity"));
  // Goes by the float's shortest text, so the result is the double 0.1 and not the float's exact
  // value, which is slightly larger.
  EXPECT_EQ(build([](auto& b) { return b.visitFloat32(0.1f, -1); }), tarvo::Num(0.1));
  // Unlike infinity, which turns into a string, NaN stays a number; num() would throw on a string.
  EXPECT_TRUE(std::isnan(build([](auto& b) { return b.visitFloat32(std::nanf(""), -1); }).num()));
  // Whole floats go as the text of their narrowing to 64 bits; 2^63 so arrives exactly.
  EXPECT_EQ(build([](auto& b) { return b.visitFloat32(9223372036854775808.0f, -1); }),
            tarvo::Num(9223372036854775808.0));
  EXPECT_EQ(build([](auto& b) { return b.visitFloat32(-9223372036854775808.0f, -1); }),
            tarvo::Num(-9223372036854775808.0));
  EXPECT_EQ(build([](auto& b) { return b.visitFloat32(2147483648.0f, -1); }),
            tarvo::Num(2147483648.0));
  EXPECT_EQ(build([](auto& b) { return b.visitFloat32(1.8446744e19f, -1); }),
            tarvo::Num(1.8446744e19));
  EXPECT_EQ(build([](auto& b) { return b.visitChar(u'x', -1); }), tarvo::Str("x"));
  const std::uint8_t bytes[] = {0xFF, 0x01};
  // Bytes become signed numbers, 0xFF giving -1. An extension wraps the same array behind its type
  // number.
  EXPECT_EQ(build([&](auto& b) { return b.visitBinary(bytes, 0, 2, -1); }), tarvo::parse("[-1,1]"));
  EXPECT_EQ(build([&](auto& b) { return b.visitExt(5, bytes, 0, 2, -1); }),
            tarvo::parse("[5,[-1,1]]"));
  // With the second argument false, keys need not be strings: the object becomes an array of key
  // and value pairs, and the key 1 remains a number.
  auto pairs = tarvo::ValueBuilder::instance().visitObject(2, false, -1);
  pairs->visitKeyValue(pairs->visitKey(-1).visitInt32(1, -1));
  pairs->visitValue(pairs->subVisitor().visitTrue(-1), -1);
  EXPECT_EQ(pairs->visitEnd(-1).take<Value>(), tarvo::parse("[[1,true]]"));
}

}  // namespace
