// Classes and case mapping judged on single UTF-16 code units: the edges are the categories next
// to letters and digits, surrogate halves, and lower-casing that lengthens the text.
#include <gtest/gtest.h>

#include <string>

#include "lib/unicode/CaseMapping.h"
#include "lib/unicode/CharClass.h"

namespace {

using namespace zarn::unicode;

TEST(CharClass, LettersAndDigitsByCategory) {
  struct Case {
    char16_t c;
    bool letter, digit;
    int value;
  };
  for (auto k :
       {Case{u'a', true, false, -1}, Case{u'Z', true, false, -1}, Case{u'7', false, true, 7},
        Case{u'_', false, false, -1}, Case{u'\u00e9', true, false, -1},  // Ll
        Case{u'\u01c5', true, false, -1},                                // Lt
        Case{u'\u02b0', true, false, -1},                                // Lm
        Case{u'\u00aa', true, false, -1},                                // Lo
        Case{u'\u0662', false, true, 2},                                 // an Arabic-Indic digit
        Case{u'\uff19', false, true, 9},                                 // a full-width digit
        Case{u'\u00b2', false, false, -1},          // superscript two: No, not Nd
        Case{u'\u2160', false, false, -1},          // a Roman numeral: Nl
        Case{char16_t(0xd835), false, false, -1},   // a high surrogate half
        Case{char16_t(0xdfd0), false, false, -1}})  // a low surrogate half
  {
    EXPECT_EQ(isLetter(k.c), k.letter) << int(k.c);
    EXPECT_EQ(isDigit(k.c), k.digit) << int(k.c);
    EXPECT_EQ(isLetterOrDigit(k.c), k.letter || k.digit) << int(k.c);
    EXPECT_EQ(digitValue(k.c), k.value) << int(k.c);
  }
}

TEST(CaseMapping, EnglishLowerWhateverTheText) {
  EXPECT_EQ(englishLower(std::string_view("Linux-AMD64")), "linux-amd64");
  EXPECT_EQ(englishLower(std::string_view("")), "");
  // The English rules, not the Turkish ones: a dotted capital I becomes i and a combining dot,
  // a text longer than its source.
  EXPECT_EQ(englishLower(std::u16string_view(u"\u0130I")), u"i\u0307i");
  EXPECT_EQ(englishLower(std::string_view("\xc3\x89T\xc3\x89")), "\xc3\xa9t\xc3\xa9");  // ÉTÉ
  // A final sigma takes its final form.
  EXPECT_EQ(englishLower(std::u16string_view(u"\u039f\u0394\u039f\u03a3")),
            u"\u03bf\u03b4\u03bf\u03c2");
}

TEST(CaseMapping, UnitsAndTheCaseInsensitiveOrder) {
  EXPECT_EQ(toUpperUnit(u'a'), u'A');
  EXPECT_EQ(toLowerUnit(u'\u00c9'), u'\u00e9');
  EXPECT_EQ(toUpperUnit(u'\u00df'), u'\u00df');  // no special casing: sharp s stays one unit
  EXPECT_EQ(toUpperUnit(char16_t(0xd801)), char16_t(0xd801));  // a surrogate half maps to itself
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int sign;
  };
  for (auto k :
       {Case{u"abc", u"ABC", 0}, Case{u"", u"", 0}, Case{u"ab", u"abc", -1}, Case{u"ABC", u"ab", 1},
        Case{u"a", u"B", -1}, Case{u"\u0131", u"I", 0},  // dotless i
        Case{u"\u03c2", u"\u03a3", 0},                   // final sigma
        Case{u"_", u"a", -1}, Case{u"Z", u"_", 1}}) {    // the lower-cased units decide: z after _
    int r = compareIgnoreCase(k.a, k.b);
    EXPECT_EQ((r > 0) - (r < 0), k.sign);
  }
}

}  // namespace
