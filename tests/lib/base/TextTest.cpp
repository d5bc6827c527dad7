// Trimming, decimal integers, Base64, failure texts and the UTF-16 index of a byte offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/Base64.h"
#include "lib/base/Either.h"
#include "lib/base/Exception.h"
#include "lib/base/Markup.h"
#include "lib/base/Text.h"
#include "lib/base/Utf.h"

using namespace zarn::base;

// Characters up to and including the blank (0x20) go from both ends, while blanks between other
// characters stay. 0x7f is a control character too but lies above the blank, so it is kept.
TEST(Text, TrimControlDropsEverythingUpToBlank) {
  EXPECT_EQ(trimControl(" \t\r\n x y \x01\x1f"), "x y");
  EXPECT_EQ(trimControl("\x7f"), "\x7f");
  EXPECT_EQ(trimControl("   "), "");
  EXPECT_EQ(trimControl(""), "");
}

// Content escapes the ampersand, angle brackets and carriage return. Attribute adds the double
// quote, tab and line feed. PageName escapes both kinds of quote but leaves the three whitespace
// controls as they are.
TEST(Markup, EachPlaceEscapesItsOwnCharacters) {
  struct Case {
    std::string text, content, attribute, pageName;
  };
  const std::vector<Case> cases = {
      {"a&b<c>d", "a&amp;b&lt;c&gt;d", "a&amp;b&lt;c&gt;d", "a&amp;b&lt;c&gt;d"},
      {"say \"x\"", "say \"x\"", "say &quot;x&quot;", "say &quot;x&quot;"},
      {"it's", "it's", "it's", "it&#39;s"},
      {"a\rb", "a&#13;b", "a&#13;b", "a\rb"},
      {"a\tb\nc", "a\tb\nc", "a&#9;b&#10;c", "a\tb\nc"},
      {"&amp;", "&amp;amp;", "&amp;amp;", "&amp;amp;"},  // references are text too
      {"\xC3\xA9 \x01", "\xC3\xA9 \x01", "\xC3\xA9 \x01", "\xC3\xA9 \x01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapedMarkup(c.text, MarkupPlace::Content), c.content) << c.text;
    EXPECT_EQ(escapedMarkup(c.text, MarkupPlace::Attribute), c.attribute) << c.text;
    EXPECT_EQ(escapedMarkup(c.text, MarkupPlace::PageName), c.pageName) << c.text;
  }
  // Only the added text is escaped: the markup already in the buffer must keep its angle brackets.
  std::string out = "<x>";
  appendEscapedMarkup(out, "1<2", MarkupPlace::Content);
  EXPECT_EQ(out, "<x>1&lt;2");
}

// The whole text must be an optional sign followed by ASCII digits. A blank, a second sign or a
// missing digit gives no value, and so does a number out of range, which must not wrap around.
TEST(Text, DecimalIntegersAsTheToolProperReadsThem) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> value;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"+7", 7},
      {"-7", -7},
      {"00012", 12},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {"--1", std::nullopt},
      {"\xd9\xa1", std::nullopt},  // a digit of another script
  };
  for (const auto& c : cases) EXPECT_EQ(parseDecimal<std::int64_t>(c.text), c.value) << c.text;
  // The limits are those of the requested type: 2147483648 is a valid 64-bit value in principle
  // but one more than a 32-bit integer holds.
  EXPECT_EQ(parseDecimal<std::int32_t>("2147483647"), INT32_MAX);
  EXPECT_EQ(parseDecimal<std::int32_t>("-2147483648"), INT32_MIN);
  EXPECT_EQ(parseDecimal<std::int32_t>("2147483648"), std::nullopt);
}

// Three bytes make four characters, so the four bytes of "foob" become the full group "Zm9v" and
// the padded rest "Yg==".
TEST(Base64, StandardAlphabetWithPadding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"user:pa\xc3\x9f", "dXNlcjpwYcOf"},
      {"\xff\xfe", "//4="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64Encode(bytes), text);
    EXPECT_EQ(base64Decode(text), bytes);
  }
  // Decoding is strict: a line break, a blank, data after padding, a lone character and a "-" from
  // the URL alphabet are each refused, not skipped.
  for (const char* bad : {"Zm9v\n", "Zm9v YQ==", "Zg==Zg==", "Z", "Zm-v"})
    EXPECT_THROW(base64Decode(bad), IllegalArgument) << bad;
}

TEST(FailureText, EveryKindOfFailureAndItsCauses) {
  // The text is taken inside the handler, where the current exception is still set. A thrower that
  // fails to throw yields "no failure", which matches no expected text.
  auto chain = [](auto&& thrower) {
    try {
      thrower();
    } catch (...) {
      return causeChainText(std::current_exception());
    }
    return std::string("no failure");
  };
  // The inner failure is handed on as the cause, so the outer one comes first and the cause
  // follows on its own line.
  EXPECT_EQ(chain([] {
              try {
                throw IoException("socket closed");
              } catch (...) {
                throw IllegalState("wire broken", std::current_exception());
              }
            }),
            "java.lang.IllegalStateException: wire broken\nCaused by: java.io.IOException: socket "
            "closed\n");
  EXPECT_EQ(chain([] { throw std::invalid_argument("bad"); }),
            "java.lang.IllegalArgumentException: bad\n");
  EXPECT_EQ(chain([] { throw std::out_of_range("far"); }),
            "java.lang.IndexOutOfBoundsException: far\n");
  // Without a message of its own to show, a failure is named by its type alone, with no colon. The
  // thrown int is no std::exception and falls back to Throwable.
  EXPECT_EQ(chain([] { throw std::bad_any_cast(); }), "java.lang.ClassCastException\n");
  EXPECT_EQ(chain([] { throw std::runtime_error(""); }), "java.lang.RuntimeException\n");
  EXPECT_EQ(chain([] { throw 42; }), "java.lang.Throwable\n");
  EXPECT_EQ(causeChainText(nullptr), "null\n");
  EXPECT_EQ(failureText(nullptr), "null");
  EXPECT_EQ(failureText(std::make_exception_ptr(AssertionError())),
            "java.lang.AssertionError: assertion failed");
  EXPECT_EQ(failureText(std::make_exception_ptr(IndexOutOfBounds(7))),
            "java.lang.IndexOutOfBoundsException: 7");
}

TEST(FailureText, AVeryLongChainIsCut) {
  // A cause chain of 1000 failures: the text stops after 64 causes.
  std::exception_ptr e;
  // Each round wraps the previous failure, so 999 ends up outermost and 0 innermost.
  for (int i = 0; i < 1000; ++i) e = std::make_exception_ptr(IoException(std::to_string(i), e));
  std::string text = causeChainText(e);
  // One line for the outermost failure plus 64 for its causes makes 65.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 65);
}

TEST(Either, SidesTextAndAccess) {
  using E = Either<std::string, int>;
  E r = Right(3);
  E l = E::left("no");
  EXPECT_EQ(r.toString(), "Right(3)");
  EXPECT_EQ(l.toString(), "Left(no)");
  EXPECT_EQ(r.map([](int v) { return v * 2; }).rightValue(), 6);
  EXPECT_THROW(r.leftValue(), IllegalState);
  EXPECT_THROW(l.rightValue(), IllegalState);
  EXPECT_EQ(l, E::left("no"));
}

TEST(Utf, Utf16IndexOfAByteOffset) {
  const std::string text =
      "a\xC3\xA9\xF0\x9F\x98\x80z";  // a, e-acute (2 bytes), an emoji (4 bytes), z
  EXPECT_EQ(utf16IndexOfUtf8Offset(text, 0), 0);
  EXPECT_EQ(utf16IndexOfUtf8Offset(text, 1), 1);
  EXPECT_EQ(utf16IndexOfUtf8Offset(text, 3), 2);
  // Offset 7 lies after 1 + 2 + 4 bytes, which are 1 + 1 + 2 UTF-16 units, as the emoji needs a
  // surrogate pair.
  EXPECT_EQ(utf16IndexOfUtf8Offset(text, 7), 4);
  EXPECT_EQ(utf16IndexOfUtf8Offset(text, 8), 5);
  // Past the end, each extra byte counts as one unit: the text has 8 bytes and 5 units, so offset
  // 10 gives 5 + 2 = 7. A negative offset comes back unchanged.
  EXPECT_EQ(utf16IndexOfUtf8Offset(text, 10), 7);
  EXPECT_EQ(utf16IndexOfUtf8Offset(text, -1), -1);
  EXPECT_TRUE(isAscii("plain text"));
  EXPECT_FALSE(isAscii(text));
}
