/*
 * Drives a pull reader over small inputs and checks the value it decodes, the position it stops at
 * and the exact text of its failures. A lambda is wrapped in a codec, a read hands that codec the
 * reader, and the lambda calls the reader's methods directly; failures come back as strings to
 * compare with a message and a hexadecimal offset. Most tests go through the reader kept per
 * thread, so state left by one read would show in the next. The later tests use a hand-written
 * object codec to check whole documents, reuse after failures, nested reads and several threads.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "lib/jsonpull/JsonReader.h"

namespace jsonpull::core {
namespace {

// A codec from a function; its null value is A{}.
template <class A>
class FnCodec : public JsonValueCodec<A> {
 public:
  explicit FnCodec(std::function<A(JsonReader&, const A&)> f, A nullValue = A{})
      : f_(std::move(f)), null_(nullValue) {}
  A decodeValue(JsonReader& in, const A& d) const override { return f_(in, d); }
  A nullValue() const override { return null_; }

 private:
  std::function<A(JsonReader&, const A&)> f_;
  A null_;
};

// Leaves the hex dump out so that a failure text ends at its offset and can be compared whole, and
// drops the end check so that a function may stop in the middle of its input.
ReaderConfig plainConfig() {
  ReaderConfig c = ReaderConfig::defaults().withAppendHexDumpToParseException(false);
  c.checkForEndOfInput = false;
  return c;
}

// Makes f the codec of one complete read and returns its result. The default handed to the codec
// is dropped, so f has to choose its own value for null.
template <class A>
A run(std::string_view input, std::function<A(JsonReader&)> f,
      const ReaderConfig& config = plainConfig()) {
  return readFromString(input, config, FnCodec<A>([f](JsonReader& r, const A&) { return f(r); }));
}

// The failure text of running f over input (without the dump), or "ok".
std::string failure(std::string_view input, std::function<void(JsonReader&)> f,
                    const ReaderConfig& config = plainConfig()) {
  // Decoding failures alone are turned into text. An IllegalState from calling the reader in the
  // wrong order passes through and fails the test that caused it.
  try {
    run<int>(
        input,
        [&](JsonReader& r) {
          f(r);
          // The codec has to return something; the 0 is ignored, since what counts is whether f
          // got this far.
          return 0;
        },
        config);
  } catch (const JsonReaderException& e) {
    return e.what();
  }
  return "ok";
}

// Builds the expected failure text with the offset as eight hex digits: at("expected hex digit",
// 10) gives "expected hex digit, offset: 0x0000000a".
std::string at(const char* message, int offset) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", offset);
  return std::string(message) + ", offset: 0x" + buf;
}

TEST(JsonReaderTokens, TokensAndMarks) {
  EXPECT_EQ(failure("", [](JsonReader& r) { r.isNextToken('x'); }),
            at("unexpected end of input", 0));
  run<int>("  y", [](JsonReader& r) {
    EXPECT_FALSE(r.isNextToken('x'));
    // The two spaces are skipped and y sits at offset 2, so the head is 3, one past the token,
    // even though the token did not match.
    EXPECT_EQ(r.head(), 3);
    EXPECT_TRUE(r.isCurrentToken('y'));
    r.rollbackToken();
    EXPECT_EQ(r.nextToken(), 'y');
    return 0;
  });
  // Both calls need a token that has already been read. Here they come first, which is an error of
  // the caller and not of the input, so a different exception type is expected.
  for (auto op : std::vector<std::function<void(JsonReader&)>>{
           [](JsonReader& r) { r.rollbackToken(); },
           [](JsonReader& r) { r.isCurrentToken('x'); }}) {
    try {
      run<int>("x", [&](JsonReader& r) {
        op(r);
        return 0;
      });
      FAIL();
    } catch (const JsonReaderException&) {
      FAIL() << "an illegal state is not a decoding failure";
    } catch (const zarn::base::IllegalState& e) {
      EXPECT_STREQ(e.what(), "expected preceding call of 'nextToken()' or 'isNextToken()'");
    }
  }
  try {
    run<int>("[1]", [](JsonReader& r) {
      r.setMark();
      r.skip();
      // The skip moved the head to 3. Rolling back returns it to the mark at 0 and also clears the
      // mark, which is why the second rollback throws.
      r.rollbackToMark();
      EXPECT_EQ(r.head(), 0);
      r.rollbackToMark();
      return 0;
    });
    FAIL();
  } catch (const zarn::base::IllegalState& e) {
    EXPECT_STREQ(e.what(), "expected preceding call of 'setMark()'");
  }
}

TEST(JsonReaderTokens, NullLiterals) {
  auto orError = [](JsonReader& r) {
    // The null readers judge the token already taken, so nextToken has to come first; they then
    // read the remaining three letters themselves.
    r.nextToken();
    EXPECT_EQ(r.readNullOrError(7, "expected value or null"), 7);
  };
  EXPECT_EQ(failure("null", orError), "ok");
  // A literal cut short is reported at the end of the input, a wrong letter at the first byte that
  // differs: "nul" and "nulx" both give 3, for different reasons.
  EXPECT_EQ(failure("nul", orError), at("unexpected end of input", 3));
  EXPECT_EQ(failure("nulx", orError), at("expected value or null", 3));
  EXPECT_EQ(failure(" x", orError), at("expected value or null", 1));
  auto noDefault = [](JsonReader& r) {
    r.nextToken();
    // False stands for no default. Null is then refused at its first letter, and the message does
    // not offer it as an alternative.
    r.readNullOrTokenError(false, '{');
  };
  EXPECT_EQ(failure("null", noDefault), at("expected '{'", 0));
  auto withDefault = [](JsonReader& r) {
    r.nextToken();
    EXPECT_EQ(r.readNullOrTokenError(std::optional<int>(3), '{'), 3);
  };
  EXPECT_EQ(failure(" null", withDefault), "ok");
  // With a default, the n starts a null literal and the failure moves to the x at offset 1; a
  // bracket cannot start one and fails at 0.
  EXPECT_EQ(failure("nxll", withDefault), at("expected '{' or null", 1));
  EXPECT_EQ(failure("[", withDefault), at("expected '{' or null", 0));
  EXPECT_EQ(failure("x", [](JsonReader& r) { r.nextTokenOrError('{'); }), at("expected '{'", 0));
}

TEST(JsonReaderTokens, EndOfInput) {
  auto object = [](JsonReader& r) {
    r.nextTokenOrError('{');
    r.nextTokenOrError('}');
  };
  // The end check stays on here, unlike in plainConfig, so what follows the closing brace matters.
  ReaderConfig check = ReaderConfig::defaults().withAppendHexDumpToParseException(false);
  EXPECT_EQ(failure("{} \t\r\n ", object, check), "ok");
  EXPECT_EQ(failure("{} x", object, check), at("expected end of input", 3));
  // Space, tab, carriage return and line feed may follow the value; a form feed is not JSON
  // whitespace and counts as trailing content.
  EXPECT_EQ(failure("{}\f", object, check), at("expected end of input", 2));
  EXPECT_EQ(failure("{}{}", object, check), at("expected end of input", 2));
  EXPECT_EQ(failure("\xef\xbb\xbf{}", object, check),
            at("expected '{'", 0));  // a byte-order mark is no whitespace
}

struct StringCase {
  std::string input;  // the bytes after the opening quote
  // The expected UTF-16 units, compared only when failure is empty; a character beyond U+FFFF
  // takes two of them.
  std::u16string units;
  // Empty when the scan must succeed. Offsets count the opening quote the test puts in front, so
  // byte 0 of input is at offset 1.
  std::string failure;
};

TEST(JsonReaderStrings, ScanTable) {
  const std::string pad(20, 'p');  // long enough for the word scan to take part
  // Malformed UTF-8 and bad surrogate pairs are reported at their last byte. In the swapped pair
  // the quote is at 0 and the escapes fill 1 to 6 and 7 to 12, hence 12. A high surrogate followed
  // by just the closing quote ends at 8, the input's length, because the second escape has too few
  // bytes left to be judged.
  StringCase cases[] = {
      {"\"", u"", ""},
      {"caf\\u00e9\"", u"caf\u00e9", ""},
      {"caf\xc3\xa9\"", u"caf\u00e9", ""},
      {"\\u00E9\\u00e9\"", u"\u00e9\u00e9", ""},
      {"\\ud83d\\ude00\"", u"\U0001F600", ""},
      {"\xf0\x9f\x98\x80\"", u"\U0001F600", ""},
      {"\xe2\x82\xac\xf4\x8f\xbf\xbf\"", u"\u20ac\U0010FFFF", ""},
      {"\\b\\f\\n\\r\\t\\\"\\/\\\\\"", u"\b\f\n\r\t\"/\\", ""},
      {"\x7f\"", u"\x7f", ""},
      {pad + "\\n" + pad + "\"", std::u16string(20, u'p') + u"\n" + std::u16string(20, u'p'), ""},
      {"\\ude00\\ud83d\"", u"", at("illegal surrogate character pair", 12)},
      {"\\ud83dabcdef\"", u"", at("illegal escape sequence", 7)},
      {"\\ud83d\\x0000\"", u"", at("illegal escape sequence", 8)},
      {"\\ud83d\\u0041\"", u"", at("illegal surrogate character pair", 12)},
      {"\\ud83d\"", u"", at("unexpected end of input", 8)},
      {"\\u00G0\"", u"", at("expected hex digit", 5)},
      {"\\uG000\"", u"", at("expected hex digit", 3)},
      {"\\u00", u"", at("unexpected end of input", 5)},
      {"a\tb\"", u"", at("unescaped control character", 2)},
      {pad + "\n\"", u"", at("unescaped control character", 21)},
      {"\xc0\x80\"", u"", at("malformed byte(s): 0xc0, 0x80", 2)},
      {"\xc3\x28\"", u"", at("malformed byte(s): 0xc3, 0x28", 2)},
      {"\xed\xa0\x80\"", u"", at("malformed byte(s): 0xed, 0xa0, 0x80", 3)},
      {"\xe0\x80\xaf\"", u"", at("malformed byte(s): 0xe0, 0x80, 0xaf", 3)},
      {"\xf4\x90\x80\x80\"", u"", at("malformed byte(s): 0xf4, 0x90, 0x80, 0x80", 4)},
      {"\xf0\x8f\xbf\xbf\"", u"", at("malformed byte(s): 0xf0, 0x8f, 0xbf, 0xbf", 4)},
      {"\x80\"", u"", at("malformed byte(s): 0x80", 1)},
      {"ab\xff\"", u"", at("malformed byte(s): 0xff", 3)},
      {"\xc3", u"", at("unexpected end of input", 2)},
      {"\\x\"", u"", at("illegal escape sequence", 2)},
      {"\\", u"", at("unexpected end of input", 2)},
      {"abc", u"", at("unexpected end of input", 4)},
      {pad, u"", at("unexpected end of input", 21)},
  };
  for (const auto& c : cases) {
    std::string input = "\"" + c.input;
    std::u16string got;
    std::string failed = failure(input, [&](JsonReader& r) {
      r.nextTokenOrError('"');
      int32_t len = r.parseString();
      // Copied into a string of its own, so that it can be compared after the read has ended and
      // the reader's buffer has been reset.
      got = std::u16string(r.charBufView(len));
      // Reached by the successful rows alone: the head must stand just past the closing quote,
      // which is the last byte of those inputs.
      EXPECT_EQ(r.head(), static_cast<int32_t>(input.size()));
    });
    if (c.failure.empty()) {
      EXPECT_EQ(failed, "ok") << input;
      EXPECT_EQ(got, c.units) << input;
    } else {
      EXPECT_EQ(failed, c.failure) << input;
    }
  }
}

TEST(JsonReaderStrings, ValuesKeysAndHashes) {
  run<int>(R"({"n\u0061me": "caf\u00e9", "ab": null, "": 1})", [](JsonReader& r) {
    r.nextTokenOrError('{');
    // Reads the key and its colon and returns the key's length in the char buffer. Strings are
    // read through the same buffer, so the key must be compared before the next value is read.
    int32_t len = r.readKeyAsCharBuf();
    EXPECT_TRUE(r.isCharBufEqualsTo(len, "name"));  // keys are decoded like values
    EXPECT_FALSE(r.isCharBufEqualsTo(len, "nam"));
    EXPECT_FALSE(r.isCharBufEqualsTo(len, "Name"));
    EXPECT_EQ(r.readString(std::nullopt), "caf\xc3\xa9");
    r.nextTokenOrError(',');
    len = r.readKeyAsCharBuf();
    // The hash multiplies by 31 and adds each unit: for "ab", 97 * 31 + 98 = 3105. An empty key
    // gives 0.
    EXPECT_EQ(r.charBufToHashCode(len), 3105);
    EXPECT_EQ(r.readString(std::string("dflt")), "dflt");
    r.nextTokenOrError(',');
    EXPECT_EQ(r.readKeyAsString(), "");
    EXPECT_EQ(r.charBufToHashCode(0), 0);
    return 0;
  });
  // Without a default, null is refused as if it were no string at all; with one, even an empty
  // one, the message adds "or null".
  EXPECT_EQ(failure("null", [](JsonReader& r) { r.readString(std::nullopt); }),
            at("expected '\"'", 0));
  EXPECT_EQ(failure("1", [](JsonReader& r) { r.readString(std::string()); }),
            at("expected '\"' or null", 0));
  // The space after the key is skipped in the search for the colon, so the failure points at the
  // 1, at offset 5.
  EXPECT_EQ(failure("{\"a\" 1",
                    [](JsonReader& r) {
                      r.nextToken();
                      r.readKeyAsCharBuf();
                    }),
            at("expected ':'", 5));
  EXPECT_EQ(failure("{a:1",
                    [](JsonReader& r) {
                      r.nextToken();
                      r.readKeyAsCharBuf();
                    }),
            at("expected '\"'", 1));
  // a key with a non-ASCII letter compares against a UTF-8 name
  run<int>("\"gr\\u00fc\\u00dfe\":", [](JsonReader& r) {
    // The name is split into two literals because a hex escape takes in all hex digits that
    // follow, and the e would become part of \x9f.
    EXPECT_TRUE(r.isCharBufEqualsTo(r.readKeyAsCharBuf(),
                                    "gr\xc3\xbc\xc3\x9f"
                                    "e"));
    return 0;
  });
}

TEST(JsonReaderStrings, CharBufGrowsByPowersOfTwoAndStopsAtItsLimit) {
  run<int>("\"" + std::string(5000, 'a') + "\"", [](JsonReader& r) {
    EXPECT_EQ(r.readString(std::nullopt).size(), 5000u);
    // The buffer starts at 4096 units; 5000 do not fit, and the next power of two is 8192.
    EXPECT_EQ(r.charBufCapacity(), 8192);
    return 0;
  });
  run<int>("\"" + std::string(10000, 'a') + "\\n\"", [](JsonReader& r) {
    EXPECT_EQ(r.readString(std::nullopt).size(), 10001u);
    EXPECT_EQ(r.charBufCapacity(), 16384);
    // The call returns the new capacity, the first power of two that holds the 20000 units asked
    // for.
    EXPECT_EQ(r.growCharBuf(20000), 32768);
    return 0;
  });
  run<int>("1", [](JsonReader& r) {
    EXPECT_EQ(r.charBufCapacity(), 4096);  // reset after the previous read
    EXPECT_EQ(r.growCharBuf(4097), 8192);
    return 0;
  });

  ReaderConfig small = plainConfig();
  small.maxCharBufSize = 6000;
  // One text is plain throughout; the other has an escape in the middle and comes to 3000 + 1 +
  // 4000 = 7001 units. The limit must hold for both.
  for (const std::string& s :
       {std::string(7000, 'a'), std::string(3000, 'a') + "\\u00e9" + std::string(4000, 'b')}) {
    std::string m = failure(
        "\"" + s + "\"", [](JsonReader& r) { r.readString(std::nullopt); }, small);
    // The first 53 characters reach up to the offset's digits, which are left open because they
    // depend on where the scan notices the overflow.
    EXPECT_EQ(m.substr(0, 53), "too long string exceeded 'maxCharBufSize', offset: 0x") << m;
  }
  // 5999 units need more than 4096, and the next power of two, 8192, is above the limit of 6000.
  // The read must still succeed, since the text itself fits.
  EXPECT_EQ(run<size_t>(
                "\"" + std::string(5999, 'a') + "\"",
                [](JsonReader& r) { return r.readString(std::nullopt).size(); }, small),
            5999u);
}

TEST(JsonReaderNumbers, IntegersTable) {
  // A null message marks a success, and offset is then unused. In failing rows readInt throws
  // before value is compared.
  struct Case {
    const char* input;
    int64_t value;
    const char* message;
    int offset;
  } ints[] = {
      {"2147483647", 2147483647, nullptr, 0},
      {"-2147483648", INT32_MIN, nullptr, 0},
      {" \n 42", 42, nullptr, 0},
      {"0", 0, nullptr, 0},
      {"-0", 0, nullptr, 0},
      {"0.5", 0, nullptr, 0},
      {"2147483648", 0, "value is too large for int", 9},
      {"21474836470", 0, "value is too large for int", 10},
      {"-2147483649", 0, "value is too large for int", 10},
      {"99999999999", 0, "value is too large for int", 9},
      {"007", 0, "illegal number with leading zero", 0},
      {"-01", 0, "illegal number with leading zero", 1},
      {"12.5", 0, "illegal number", 2},
      {"1e3", 0, "illegal number", 1},
      {"1E3", 0, "illegal number", 1},
      {"- 1", 0, "illegal number", 1},
      {"+1", 0, "illegal number", 0},
      {"\"1\"", 0, "illegal number", 0},
      {"-", 0, "unexpected end of input", 1},
      {"", 0, "unexpected end of input", 0},
  };
  // Overflow is reported at the digit that causes it: 99999999999 still fits after nine digits, so
  // the tenth, at offset 9, is named. The negative range reaches one further, so -2147483648
  // passes. A leading zero is reported at the zero, after any minus sign.
  for (const auto& c : ints) {
    std::string got =
        failure(c.input, [&](JsonReader& r) { EXPECT_EQ(r.readInt(), c.value) << c.input; });
    EXPECT_EQ(got, c.message ? at(c.message, c.offset) : "ok") << c.input;
  }
  // The same limits for 64 bits, along with 2147483648, which is one too large for readInt and
  // must pass here.
  Case longs[] = {
      {"9223372036854775807", INT64_MAX, nullptr, 0},
      {"-9223372036854775808", INT64_MIN, nullptr, 0},
      {"2147483648", 2147483648LL, nullptr, 0},
      {"9223372036854775808", 0, "value is too large for long", 18},
      {"-9223372036854775809", 0, "value is too large for long", 19},
      {"92233720368547758070", 0, "value is too large for long", 19},
      {"00", 0, "illegal number with leading zero", 0},
  };
  for (const auto& c : longs) {
    std::string got =
        failure(c.input, [&](JsonReader& r) { EXPECT_EQ(r.readLong(), c.value) << c.input; });
    EXPECT_EQ(got, c.message ? at(c.message, c.offset) : "ok") << c.input;
  }
  // without isToken, no whitespace is skipped and leading zeros pass
  EXPECT_EQ(run<int32_t>("007", [](JsonReader& r) { return r.parseInt(false); }), 7);
  // The space is not skipped and is itself the offending byte, at offset 0.
  EXPECT_EQ(failure(" 7", [](JsonReader& r) { r.parseInt(false); }), at("illegal number", 0));
  // the rest of 0.5 stays in the input
  run<int>("0.5", [](JsonReader& r) {
    EXPECT_EQ(r.readInt(), 0);
    // A zero ends the number without a look at the point, whereas 12.5 in the table above fails at
    // its point.
    EXPECT_EQ(r.head(), 1);
    return 0;
  });
}

TEST(JsonReaderNumbers, BooleansTable) {
  // Four bytes must be there before the letters are judged: " x" fails at its end, offset 2, while
  // "xxxx" is long enough and fails at its first letter. Past that, the first wrong letter is
  // named, as in "falsy" at 4.
  struct Case {
    const char* input;
    bool value;
    const char* message;
    int offset;
  } cases[] = {
      {"true", true, nullptr, 0},
      {" false", false, nullptr, 0},
      {"\t\ntrue", true, nullptr, 0},
      {"tru", false, "unexpected end of input", 3},
      {"trux", false, "illegal boolean", 3},
      {"fals", false, "unexpected end of input", 4},
      {"falsy", false, "illegal boolean", 4},
      {" x", false, "unexpected end of input", 2},
      {"xxxx", false, "illegal boolean", 0},
      {"nope", false, "illegal boolean", 0},
  };
  for (const auto& c : cases) {
    std::string got =
        failure(c.input, [&](JsonReader& r) { EXPECT_EQ(r.readBoolean(), c.value) << c.input; });
    EXPECT_EQ(got, c.message ? at(c.message, c.offset) : "ok") << c.input;
  }
}

TEST(JsonReaderSkip, Table) {
  struct Case {
    // Skipping finds the end of a value without validating it: "nxyz" passes as a literal of four
    // bytes because it begins with n. Brackets inside strings do not count, and an escaped quote
    // does not end a string, while a quote after two backslashes does.
    std::string input;
    int head;  // after the skip, or -1 when it fails
    const char* message;
    int offset;
  } cases[] = {
      {"nxyz,", 4, nullptr, 0},
      {"nul", -1, "unexpected end of input", 3},
      {"false]", 5, nullptr, 0},
      {"fals", -1, "unexpected end of input", 4},
      {"x", -1, "expected value", 0},
      {"  -1.5e+3,", 9, nullptr, 0},
      {"12", 2, nullptr, 0},
      {R"(["a]b", [1, [2]], "c"] 9)", 22, nullptr, 0},
      {R"("say \"hi\"" 1)", 12, nullptr, 0},
      {R"("a\\" 1)", 5, nullptr, 0},
      {R"({"a": {"b": "}"}, "c": [{}]} ,)", 28, nullptr, 0},
      {"[{]", 3, nullptr, 0},  // brackets of the other kind are passed over
      {"[[1]", -1, "unexpected end of input", 4},
      {R"("abc)", -1, "unexpected end of input", 4},
      {"", -1, "unexpected end of input", 0},
  };
  for (const auto& c : cases) {
    // Set only once skip has returned, so a skip that throws leaves the -1 that the failing rows
    // expect.
    int head = -1;
    std::string got = failure(c.input, [&](JsonReader& r) {
      r.skip();
      head = r.head();
    });
    EXPECT_EQ(head, c.head) << c.input;
    EXPECT_EQ(got, c.message ? at(c.message, c.offset) : "ok") << c.input;
  }
  // nesting is counted, never recursed
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(failure(deep, [](JsonReader& r) { r.skip(); }), "ok");
}

TEST(JsonReaderSkip, RawValues) {
  run<int>(R"({"k":  [1, 2] })", [](JsonReader& r) {
    r.nextTokenOrError('{');
    r.readKeyAsCharBuf();
    std::vector<uint8_t> raw = r.readRawValAsBytes();
    // The raw bytes begin right after the colon, so whitespace before the value is kept, while the
    // space after it stays in the input.
    EXPECT_EQ(std::string(raw.begin(), raw.end()), "  [1, 2]");
    // Minus one means that no mark is set: the reader's own temporary mark has been cleared.
    EXPECT_EQ(r.mark(), -1);
    r.nextTokenOrError('}');
    return 0;
  });
  run<int>(R"( "a\"b" x)", [](JsonReader& r) {
    r.setMark();
    std::vector<uint8_t> raw = r.readRawValAsBytes();
    EXPECT_EQ(std::string(raw.begin(), raw.end()), R"( "a\"b")");
    EXPECT_EQ(r.mark(), 0);  // an existing mark is kept
    return 0;
  });
  run<int>("[1, x", [](JsonReader& r) {
    // The exception is caught inside the read, so the same reader can still be examined before the
    // read ends.
    EXPECT_THROW(r.readRawValAsBytes(), JsonReaderException);
    EXPECT_EQ(r.mark(), -1);  // restored after the failure too
    return 0;
  });
}

TEST(JsonReaderFailures, ExactMessagesAndDumps) {
  const std::string rule =
      "\n+----------+-------------------------------------------------+------------------+";
  const std::string header =
      "\n|          |  0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f | 0123456789abcdef |";
  // A line of the dump is 82 characters with its newline; the size check further down counts on
  // this.
  EXPECT_EQ(rule.size(), 82u);
  EXPECT_EQ(header.size(), 82u);
  ReaderConfig withDump = ReaderConfig::defaults();
  withDump.checkForEndOfInput = false;

  auto array = [](JsonReader& r) {
    r.nextTokenOrError('[');
    r.readInt();
    r.nextTokenOrError(',');
    r.readInt();
    if (!r.isNextToken(']')) r.arrayEndOrCommaError();
  };
  // The row holds 4 of 16 bytes. The missing 12 take three columns each in the hex part, 36
  // spaces, and one each in the text part.
  std::string expected = "unexpected end of input, offset: 0x00000004, buf:" + rule + header +
                         rule + "\n| 00000000 | 5b 31 2c 32 " + std::string(36, ' ') + "| [1,2" +
                         std::string(12, ' ') + " |" + rule;
  EXPECT_EQ(failure("[1,2", array, withDump), expected);
  // The brace is the token just read, at offset 4, and arrayEndOrCommaError reports that position.
  EXPECT_EQ(failure("[1,2}", array, withDump).substr(0, 45),
            "expected ']' or ',', offset: 0x00000004, buf:");

  std::string empty = failure(
      "", [](JsonReader& r) { r.nextToken(); }, withDump);
  // With no bytes there are no rows, so the rule under the header is followed directly by the
  // closing one.
  EXPECT_EQ(empty,
            "unexpected end of input, offset: 0x00000000, buf:" + rule + header + rule + rule);

  // offset 100 of 200 bytes: rows 0x40 to 0x80
  std::string big = "[" + std::string(99, ' ') + "x" + std::string(99, ' ');
  std::string m = failure(
      big,
      [](JsonReader& r) {
        r.nextToken();
        r.skip();
      },
      withDump);
  EXPECT_EQ(m.substr(0, 40), "expected value, offset: 0x00000064, buf:");
  std::size_t rows = 0;
  // Matches rows alone: they begin with a zero of their address, while the header has a space
  // there and the rules begin with a plus sign.
  for (std::size_t pos = m.find("\n| 0"); pos != std::string::npos; pos = m.find("\n| 0", pos + 1))
    ++rows;
  // Offset 100 is 0x64, in row 0x60; two rows are shown on either side of it, 0x40 to 0x80,
  // although the input goes on to 0xc7.
  EXPECT_EQ(rows, 5u);
  EXPECT_NE(m.find("\n| 00000040 | "), std::string::npos);
  EXPECT_NE(m.find("\n| 00000080 | "), std::string::npos);
  EXPECT_EQ(m.find("\n| 00000030 | "), std::string::npos);
  EXPECT_EQ(m.find("\n| 00000090 | "), std::string::npos);
  // 40 characters of message, then three rules and the header, then five rows.
  EXPECT_EQ(m.size(), 40 + 4 * 82 + 5 * 82u);

  // offset 5 of 10 bytes, with a tab and a non-ASCII byte in the window
  std::string tenBytes = "\"ab\xc3\xa9\t  x\"";
  std::string ten = failure(
      tenBytes, [](JsonReader& r) { r.readString(std::nullopt); }, withDump);
  // The two bytes of the accented letter and the tab each show as a dot, so the text column still
  // has one character for each byte.
  EXPECT_EQ(ten, "unescaped control character, offset: 0x00000005, buf:" + rule + header + rule +
                     "\n| 00000000 | 22 61 62 c3 a9 09 20 20 78 22 " + std::string(18, ' ') +
                     "| \"ab...  x\"" + std::string(6, ' ') + " |" + rule);

  std::string dup = failure(R"({"name": 1})", [](JsonReader& r) {
    r.nextToken();
    // The name in the message comes from the char buffer, so the key must still be there. The
    // offset is that of the colon, the last byte the key read took.
    r.duplicatedKeyError(r.readKeyAsCharBuf());
  });
  EXPECT_EQ(dup, at("duplicated field \"name\"", 7));
  // These helpers report the byte read last: two tokens put this one at the closing brace, offset
  // 1, while the next case has read only the opening one and reports 0.
  EXPECT_EQ(failure("{}",
                    [](JsonReader& r) {
                      r.nextToken();
                      r.nextToken();
                      r.requiredFieldError("version");
                    }),
            at("missing required field \"version\"", 1));
  EXPECT_EQ(failure("{}",
                    [](JsonReader& r) {
                      r.nextToken();
                      r.objectEndOrCommaError();
                    }),
            at("expected '}' or ','", 0));
  EXPECT_EQ(failure("x", [](JsonReader& r) { r.decodeError("too many map inserts", 0); }),
            at("too many map inserts", 0));
  // The offset is printed as 32 unsigned bits, so -1 becomes ffffffff.
  EXPECT_EQ(failure("x", [](JsonReader& r) { r.decodeError("at minus one", -1); }),
            "at minus one, offset: 0xffffffff");
}

struct Record {
  // Empty when the member is absent, which keeps {} apart from a record whose name is an empty
  // string.
  std::optional<std::string> name;
  bool operator==(const Record&) const = default;
};

// An object with one optional string member "name"; unknown members are skipped.
class RecordCodec : public JsonValueCodec<std::optional<Record>> {
 public:
  // Returns the default for an accepted null, an empty record for {}, and otherwise reads members
  // until no comma follows.
  std::optional<Record> decodeValue(JsonReader& in, const std::optional<Record>& d) const override {
    // Null is accepted only if the default holds a record; otherwise the call throws and the d
    // after the comma is not reached.
    if (!in.isNextToken('{')) return in.readNullOrTokenError(d.has_value(), '{'), d;
    Record rec;
    if (in.isNextToken('}')) return rec;
    // The test for an empty object has taken the first key's quote, which readKeyAsCharBuf needs
    // to see again.
    in.rollbackToken();
    bool seen = false;
    do {
      int32_t len = in.readKeyAsCharBuf();
      if (in.isCharBufEqualsTo(len, "name")) {
        // Checked before the value is read, while the buffer still holds the key for the message.
        if (seen) in.duplicatedKeyError(len);
        seen = true;
        // The empty default lets a null name through as an empty string.
        rec.name = in.readString(std::string());
      } else {
        in.skip();
      }
    } while (in.isNextToken(','));
    // The loop ended on a token that was not a comma; that same token must be the closing brace,
    // so it is checked without reading another.
    if (!in.isCurrentToken('}')) in.objectEndOrCommaError();
    return rec;
  }
  // Serves as the default of a whole read, so a top-level null is refused.
  std::optional<Record> nullValue() const override { return std::nullopt; }
};

TEST(JsonReaderEntryPoints, ReadsReuseTheThreadsReader) {
  RecordCodec codec;
  const ReaderConfig& d = ReaderConfig::defaults();
  EXPECT_EQ(readFromString("{} ", d, codec), Record{});
  EXPECT_EQ(readFromString(R"({"x": [1, {"y": null}], "name": "caf\u00e9"})", d, codec),
            Record{"caf\xc3\xa9"});
  std::string text = "{\"name\": \"\xc3\xa9\"}";
  std::vector<uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(readFromArray(std::span<const uint8_t>(bytes), d, codec), Record{"\xc3\xa9"});
  JsonReader own;
  // A reader can also be used directly, first on a text and then on a range of a byte array,
  // without being reset in between.
  EXPECT_EQ(own.read(codec, std::string_view(R"( {"name": "x"} )"), d), Record{"x"});
  EXPECT_EQ(
      own.read(codec, std::span<const uint8_t>(bytes), 0, static_cast<int32_t>(bytes.size()), d),
      Record{"\xc3\xa9"});

  ReaderConfig noDump = d.withAppendHexDumpToParseException(false);
  auto fails = [&](std::string_view in) {
    try {
      readFromString(in, noDump, codec);
    } catch (const JsonReaderException& e) {
      return std::string(e.what());
    }
    return std::string("ok");
  };
  EXPECT_EQ(fails("{}x"), at("expected end of input", 2));
  EXPECT_EQ(fails("{}{}"), at("expected end of input", 2));
  EXPECT_EQ(fails(" null"), at("expected '{'", 1));  // a record refuses a top-level null
  // The second key's colon is at 20, so the failure comes before "b" is read.
  EXPECT_EQ(fails(R"({"name": "a", "name": "b"})"), at("duplicated field \"name\"", 20));
  EXPECT_EQ(fails(R"({"name": "a" "x"})"), at("expected '}' or ','", 13));

  // a failure in the middle leaves the reader usable, its large buffer dropped
  EXPECT_NE(fails("{\"name\": \"" + std::string(10000, 'a') + "\", oops}"), "ok");
  // The 10000 characters had made this thread's reader grow its buffer; after the failure it must
  // be back at the starting size with its head at 0.
  EXPECT_EQ(readerPerThread().charBufCapacity(), 4096);
  EXPECT_EQ(readerPerThread().head(), 0);
  EXPECT_EQ(readFromString(R"({"name": "b"})", d, codec), Record{"b"});

  try {
    readFromString("{]", d, codec);
    FAIL();
  } catch (const JsonReaderException& e) {
    std::string shown = e.toString();
    // toString puts the exception's type name before the message; the 67 characters end with the
    // offset, and the dump follows because the defaults are used.
    EXPECT_EQ(shown.substr(0, 67),
              "jsonpull.core.JsonReaderException: expected '\"', offset: 0x00000001");
    EXPECT_NE(shown.find(", buf:"), std::string::npos);
  }
}

TEST(JsonReaderEntryPoints, ANestedReadGetsItsOwnReader) {
  RecordCodec inner;
  FnCodec<std::string> outer([&](JsonReader& r, const std::string&) {
    std::string json = r.readString(std::nullopt);  // a document held as a string
    std::optional<Record> rec = readFromString(json, ReaderConfig::defaults(), inner);
    // The outer reader must go on at its own comma. Had the inner read used the same reader, its
    // position and input would have been replaced.
    r.nextTokenOrError(',');
    return *rec->name + "/" + r.readString(std::nullopt);
  });
  EXPECT_EQ(readFromString(R"("{\"name\":\"in\"}", "out")", ReaderConfig::defaults(), outer),
            "in/out");
}

TEST(JsonReaderEntryPoints, ThreadsReadAtOnce) {
  RecordCodec codec;
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread counts in its own element, so no lock is
  // needed; the counts are read after the joins.
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::string mine = "thread" + std::to_string(t);
      // The padding of 0, 100, 200 or 300 characters and the name differ by thread, so a reader
      // shared by mistake would give wrong names or failures.
      std::string doc = "{\"pad\": \"" + std::string(static_cast<std::size_t>(100 * t), 'x') +
                        "\", \"name\": \"" + mine + "\"}";
      for (int i = 0; i < 300; ++i) {
        if (readFromString(doc, ReaderConfig::defaults(), codec) == Record{mine}) ++good[t];
        try {
          // A number where a string is due fails in the middle of the object, so each good read
          // after the first runs on a reader that has just failed.
          readFromString("{\"name\": 1}", ReaderConfig::defaults(), codec);
        } catch (const JsonReaderException&) {
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int g : good) EXPECT_EQ(g, 300);
}

}  // namespace
}  // namespace jsonpull::core
