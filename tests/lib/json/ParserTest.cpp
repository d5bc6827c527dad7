/*
 * Checks the JSON text parser from three sides: the message and index of each failure, the order
 * and indices of the events sent to a visitor, and the values that end up in a tree. failureOf
 * turns the outcome of a parse into a string a table can hold, and events does the same for the
 * event stream by way of Recorder, whose nested visitors write into one shared log. The remaining
 * tests go after limits: very deep nesting, a visitor that refuses a value, and runs of characters
 * or digits of many lengths, with strtod as the reference for numbers.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "lib/json/Parser.h"
#include "lib/json/Value.h"

namespace {

// The parsed value is dropped; only the outcome matters. Text that is wrong gives the bare
// message, text that stops too early gets the "incomplete: " prefix, so a table row also fixes
// which of the two exceptions was thrown. Other exception types pass through.
std::string failureOf(const std::string& text) {
  try {
    tarvo::parse(text);
  } catch (const tarvo::ParseException& e) {
    return e.what();
  } catch (const tarvo::IncompleteParseException& e) {
    return std::string("incomplete: ") + e.what();
  }
  return "ok";
}

// The index depends on the kind of failure. A broken number or literal is reported at its first
// character, so "1.x" names the "1" at 0 and "trux" the "t" at 0. A stray character after a
// complete value is reported where it stands: "01" reads as the number 0 followed by an unexpected
// "1" at 1. A bad escape names the character after the backslash, also when the hex digits are at
// fault.
TEST(JsonParser, PositionedFailures) {
  struct Case {
    std::string text;
    std::string failure;
  };
  std::vector<Case> cases = {
      {"", "incomplete: exhausted input"},
      {"   ", "incomplete: exhausted input"},
      {"01", "expected whitespace or eof got \"1\" at index 1"},
      {"[01]", "expected , or ] got \"1\" at index 2"},
      {"1.", "incomplete: exhausted input"},
      {"1.x", "expected digit got \"1\" at index 0"},
      {"-x", "expected digit got \"-\" at index 0"},
      {"[1,]", "expected json value got \"]\" at index 3"},
      {"{,}", "expected json value or } got \",\" at index 1"},
      {"{\"a\" 1}", "expected : got \"1\" at index 5"},
      {"[true false]", "expected , or ] got \"f\" at index 6"},
      {"trux", "expected true got \"t\" at index 0"},
      {"t", "incomplete: exhausted input"},
      {"tru", "incomplete: exhausted input"},
      {"truex", "expected whitespace or eof got \"x\" at index 4"},
      {"\"a\tb\"", "control char (9) in string got \"\\t\" at index 2"},
      {"\"a\\xb\"", "illegal escape sequence after \\ got \"x\" at index 3"},
      {"\"\\uzzzz\"", "illegal escape sequence after \\ got \"u\" at index 2"},
      {"\"\\u00", "incomplete: exhausted input"},
      {"\"abc", "incomplete: exhausted input"},
      {"[1", "incomplete: exhausted input"},
      {"[1.5", "incomplete: exhausted input"},
      {"1 2", "expected whitespace or eof got \"2\" at index 2"},
      {"NaN", "expected json value got \"N\" at index 0"},
      {"Infinity", "expected json value got \"I\" at index 0"},
      {"-Infinity", "expected digit got \"-\" at index 0"},
      {"+1", "expected json value got \"+\" at index 0"},
      {".5", "expected json value got \".\" at index 0"},
      // Positions count UTF-16 units: "é" is one, "😀" two.
      {"[\"é\",x]", "expected json value got \"x\" at index 5"},
      {"[\"😀\",x]", "expected json value got \"x\" at index 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureOf(c.text), c.failure) << c.text;
  // Blank, tab, carriage return and newline may all follow a top-level value; anything else there
  // is the "whitespace or eof" failure above.
  EXPECT_EQ(failureOf("1 \t\r\n"), "ok");
}

// Records every event with its arguments.
class Recorder final : public vostel::core::Visitor {
 public:
  // Not owned: the vector belongs to the caller and has to outlive the recorder.
  std::vector<std::string>* log;
  explicit Recorder(std::vector<std::string>* l) : log(l) {}
  using Box = vostel::core::Box;
  // Hands the recorder itself back as the visitor for elements, so events from any depth land in
  // the same log in the order they occur. It holds only a reference, so the recorder must outlive
  // it.
  class Arr final : public vostel::core::ArrVisitor {
   public:
    explicit Arr(Recorder& r) : r_(r) {}
    vostel::core::Visitor& subVisitor() override { return r_; }
    void visitValue(Box, int i) override { r_.log->push_back("value@" + std::to_string(i)); }
    Box visitEnd(int i) override {
      r_.log->push_back("end@" + std::to_string(i));
      return Box();
    }
    Recorder& r_;
  };
  class Obj final : public vostel::core::ObjVisitor {
   public:
    explicit Obj(Recorder& r) : r_(r) {}
    vostel::core::Visitor& subVisitor() override { return r_; }
    vostel::core::Visitor& visitKey(int i) override {
      r_.log->push_back("key@" + std::to_string(i));
      return r_;
    }
    // Nothing to log: the key's text has already been recorded as a "str" event, because visitKey
    // returns the recorder to receive it.
    void visitKeyValue(Box) override {}
    void visitValue(Box, int i) override { r_.log->push_back("value@" + std::to_string(i)); }
    Box visitEnd(int i) override {
      r_.log->push_back("end@" + std::to_string(i));
      return Box();
    }
    Recorder& r_;
  };
  vostel::core::ArrVisitorPtr visitArray(int len, int i) override {
    log->push_back("arr(" + std::to_string(len) + ")@" + std::to_string(i));
    return std::make_unique<Arr>(*this);
  }
  vostel::core::ObjVisitorPtr visitObject(int len, bool jk, int i) override {
    log->push_back("obj(" + std::to_string(len) + "," + (jk ? "true" : "false") + ")@" +
                   std::to_string(i));
    return std::make_unique<Obj>(*this);
  }
  // Binary, char and extension events leave no entry, so a list from events cannot reveal them.
  Box visitBinary(const std::uint8_t*, int, int, int) override { return Box(); }
  Box visitChar(char16_t, int) override { return Box(); }
  Box visitExt(std::int8_t, const std::uint8_t*, int, int, int) override { return Box(); }
  Box visitFalse(int i) override { return rec("false", i); }
  Box visitTrue(int i) override { return rec("true", i); }
  Box visitNull(int i) override { return rec("null", i); }
  // The fixed-width number events record their kind and index but not the number; the two string
  // forms below keep the text as well.
  Box visitFloat32(float, int i) override { return rec("f32", i); }
  Box visitFloat64(double, int i) override { return rec("f64", i); }
  Box visitFloat64String(std::string_view s, int i) override {
    return rec("f64s " + std::string(s), i);
  }
  Box visitFloat64StringParts(std::string_view s, int d, int e, int i) override {
    return rec("num " + std::string(s) + " " + std::to_string(d) + " " + std::to_string(e), i);
  }
  Box visitInt32(std::int32_t, int i) override { return rec("i32", i); }
  Box visitInt64(std::int64_t, int i) override { return rec("i64", i); }
  Box visitUInt64(std::uint64_t, int i) override { return rec("u64", i); }
  Box visitString(std::string_view s, int i) override { return rec("str " + std::string(s), i); }
  // Appends the entry with its index and returns an empty Box, since the log is the result and the
  // boxes handed on to visitValue are ignored.
  Box rec(const std::string& s, int i) {
    log->push_back(s + "@" + std::to_string(i));
    return Box();
  }
};

std::vector<std::string> events(const std::string& text) {
  std::vector<std::string> log;
  Recorder r(&log);
  tarvo::parseJson(text, r);
  return log;
}

// The two figures after a number's text are the offsets of "." and "e" within that text, or -1 if
// absent: "0.5e-3" gives 1 and 3. Containers open with length -1 because the parser has not yet
// seen their end. A scalar's value event carries the index where the scalar starts, a container's
// that of its closing bracket, hence "end@3" followed by "value@3". A repeated key is reported
// each time.
TEST(JsonParser, EventsAndIndices) {
  EXPECT_EQ(events("123"), (std::vector<std::string>{"num 123 -1 -1@0"}));
  EXPECT_EQ(events("0.5e-3"), (std::vector<std::string>{"num 0.5e-3 1 3@0"}));
  EXPECT_EQ(events("1E+2"), (std::vector<std::string>{"num 1E+2 -1 1@0"}));
  EXPECT_EQ(events("-1.5"), (std::vector<std::string>{"num -1.5 2 -1@0"}));
  EXPECT_EQ(events("[[[]]]"),
            (std::vector<std::string>{"arr(-1)@0", "arr(-1)@1", "arr(-1)@2", "end@3", "value@3",
                                      "end@4", "value@4", "end@5"}));
  EXPECT_EQ(
      events(R"({"a":[1,"x"],"a":null})"),
      (std::vector<std::string>{"obj(-1,true)@0", "key@1", "str a@1", "arr(-1)@5", "num 1 -1 -1@6",
                                "value@6", "str x@8", "value@8", "end@11", "value@11", "key@13",
                                "str a@13", "null@17", "value@17", "end@21"}));
  // Escapes are decoded before the visitor sees the string, and the two surrogate escapes arrive
  // as one character. The index is that of the opening quote.
  EXPECT_EQ(events(R"("\u0041\/\uD83D\uDE00")"), (std::vector<std::string>{"str A/😀@0"}));
}

// One stack frame per level would exhaust the call stack at this depth. Besides parsing, the test
// puts rendering, comparison and the destruction of the trees through the same nesting, first with
// arrays, then with objects.
TEST(JsonParser, DeepNestingNeedsNoCallDepth) {
  const int depth = 100000;
  std::string text(depth, '[');
  text += std::string(depth, ']');
  tarvo::Value v = tarvo::parse(text);
  EXPECT_EQ(v.render().size(), text.size());
  tarvo::Value copy = v;
  EXPECT_TRUE(copy == v);
  std::string objs;
  for (int i = 0; i < depth; ++i) objs += "{\"a\":";
  objs += "1";
  objs += std::string(depth, '}');
  EXPECT_EQ(tarvo::parse(objs).render(), objs);
}

TEST(JsonParser, AbortInsideContainerIsPositioned) {
  // Accepts arrays and leaves the other events to SimpleVisitor. The null at index 1 gets through,
  // so the failure has to come from the boolean at index 7, with expectedMsg supplying the first
  // half of the message.
  class Refuse final : public vostel::core::SimpleVisitor {
   public:
    std::string expectedMsg() const override { return "expected nothing"; }
    vostel::core::ArrVisitorPtr visitArray(int, int) override {
      class A final : public vostel::core::ArrVisitor {
       public:
        explicit A(Refuse& r) : r_(r) {}
        // Elements go back to the refusing visitor, which is what makes the abort happen while the
        // array is still open.
        vostel::core::Visitor& subVisitor() override { return r_; }
        void visitValue(vostel::core::Box, int) override {}
        vostel::core::Box visitEnd(int) override { return vostel::core::Box(); }
        Refuse& r_;
      };
      return std::make_unique<A>(*this);
    }
  } refuse;
  try {
    tarvo::parseJson("[null, true]", refuse);
    FAIL();
  } catch (const vostel::core::AbortException& e) {
    EXPECT_EQ(std::string(e.what()), "expected nothing got boolean at index 7");
    EXPECT_EQ(e.index(), 7);
    // Only the index is known for this input; line and column stay at -1.
    EXPECT_EQ(e.line(), -1);
    EXPECT_EQ(e.col(), -1);
  }
  // At top level the abort reaches the caller unchanged.
  EXPECT_THROW(tarvo::parseJson("true", refuse), vostel::core::Abort);
}

}  // namespace

namespace {

// Strings and numbers are scanned eight bytes at a time: put the byte that ends the plain run
// at every offset of a word, after plain ASCII and after bytes from 0x80 up.
TEST(JsonParser, WordScansStopAtEveryOffset) {
  // Characters of one, two and three bytes that need no escape. The second byte of "\xC2\x85"
  // would be a control character if its top bit were ignored, so a word test that masks that bit
  // would stop too early.
  const std::vector<std::string> fillers = {"a", "\xC3\xA9", "\xC2\x85", "\xEF\xBF\xBD", "~"};
  for (const auto& fill : fillers) {
    for (std::size_t n = 0; n < 20; ++n) {
      // Whole characters are appended until there are at least n bytes, so a longer filler may
      // overshoot: n = 4 with a three-byte filler gives 6 bytes.
      std::string plain;
      while (plain.size() < n) plain += fill;
      EXPECT_EQ(tarvo::parse("\"" + plain + "\"").str(), plain);
      EXPECT_EQ(tarvo::parse("[\"" + plain + "\\n" + plain + "\"]").arr()[0].str(),
                plain + "\n" + plain);
      EXPECT_EQ(tarvo::parse("{\"" + plain + "\\\"\":1}").obj().entries()[0].first, plain + "\"");
      std::string ctl = "[\"" + plain + "\x01" + plain + "\"]";
      // Only part of the message is compared, because the index counts UTF-16 units and so varies
      // with the filler.
      EXPECT_NE(failureOf(ctl).find("control char (1) in string"), std::string::npos) << ctl;
      EXPECT_EQ(failureOf("\"" + plain), "incomplete: exhausted input");
    }
  }
  // The digits run 1 to 9 and start again, up to 23 of them, which is more than 64 bits can hold.
  // Each shape is read alone, then ended by a bracket and by a blank.
  for (std::size_t n = 1; n < 24; ++n) {
    std::string digits;
    for (std::size_t k = 0; k < n; ++k) digits += static_cast<char>('1' + k % 9);
    for (const std::string& text : {digits, "-" + digits, "0." + digits, digits + "." + digits,
                                    digits + "e-" + std::to_string(n), "-0.0" + digits + "E+3"}) {
      double expected = std::strtod(text.c_str(), nullptr);
      EXPECT_EQ(tarvo::parse(text).num(), expected) << text;
      EXPECT_EQ(tarvo::parse("[" + text + "]").arr()[0].num(), expected) << text;
      EXPECT_EQ(tarvo::parse("[" + text + " ,1]").arr()[0].num(), expected) << text;
    }
    // Both texts break right after the digits, but a missing fraction digit is blamed on the start
    // of the number, a stray letter on its own place: for "[123x]" that is index 4, or n + 1.
    EXPECT_EQ(failureOf("[" + digits + ".]"), "expected digit got \"1\" at index 1");
    EXPECT_EQ(failureOf("[" + digits + "x]"),
              "expected , or ] got \"x\" at index " + std::to_string(n + 1));
  }
}

// Numbers read inside documents take their digit runs by words that may reach back into the
// text before the number: every shape of integer part, fraction and exponent, first in the
// document or after other text, gives the same double as strtod.
TEST(JsonParser, NumbersInDocumentsAgreeWithStrtod) {
  std::mt19937_64 rng(11);
  // JSON forbids leading zeros, so the first digit of an integer part comes from 1 to 9. Fraction
  // digits have no such limit.
  auto digits = [&](int n, bool leadingNonZero) {
    std::string d;
    for (int k = 0; k < n; ++k)
      d += static_cast<char>((k == 0 && leadingNonZero ? '1' : '0') +
                             rng() % (k == 0 && leadingNonZero ? 9 : 10));
    return d;
  };
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> texts;
    for (int i = 0; i < 20; ++i) {
      int intLen = static_cast<int>(rng() % 20);
      std::string t = (rng() & 1) ? "-" : "";
      t += intLen == 0 ? "0" : digits(intLen, true);
      if (rng() % 3) t += "." + digits(1 + static_cast<int>(rng() % 20), false);
      // Exponents go up to 329, far enough for a text to overflow to infinity or shrink to zero,
      // where the parser still has to agree with strtod.
      if (rng() % 3 == 0)
        t += std::string(rng() & 1 ? "e" : "E") + (rng() & 1 ? "-" : "+") +
             std::to_string(rng() % 330);
      texts.push_back(t);
    }
    std::string doc = "[";
    for (const auto& t : texts) doc += (doc.size() > 1 ? (rng() & 1 ? ", " : ",") : "") + t;
    doc += "]";
    tarvo::Value v = tarvo::parse(doc);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      double d = std::strtod(texts[i].c_str(), nullptr);
      // A whole number is read as an integer, so "-0" is zero without a sign.
      if (texts[i].find_first_of(".eE") == std::string::npos && d == 0) d = 0.0;
      // Comparing bits instead of doubles tells 0.0 from -0.0 and leaves no room for a difference
      // in the last place.
      std::uint64_t want = std::bit_cast<std::uint64_t>(d);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(v.arr()[i].num()), want) << texts[i];
      ASSERT_EQ(std::bit_cast<std::uint64_t>(tarvo::parse(texts[i]).num()), want) << texts[i];
    }
  }
}

}  // namespace
