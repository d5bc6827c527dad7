/*
 * Pins down three helpers with literal inputs: one turns camel-case names into separated
 * lower-case words, one writes text as a quoted and escaped literal, and one appends to a map of
 * lists while leaving the given map as it was.
 */
#include <gtest/gtest.h>

#include "lib/argparse/Util.h"

namespace pilvane {
namespace {

TEST(NameMapper, MapsCamelCaseToDashedWords) {
  // A separator goes before a capital that follows a lower-case letter or digit, and before the
  // first digit after a letter. So item2X becomes item-2-x, item22x gets none inside 22 or before
  // x, and FOOBar stays one word because its capitals follow one another.
  const std::pair<const char*, const char*> cases[] = {
      {"noDaemon", "no-daemon"},
      {"extraSystemProperties", "extra-system-properties"},
      {"watchViaFsNotify", "watch-via-fs-notify"},
      {"Foo", "foo"},
      {"fooBAR", "foo-bar"},
      {"FOOBar", "foobar"},
      {"ABC1", "abc-1"},
      {"item2", "item-2"},
      {"item22x", "item-22x"},
      {"item2X", "item-2-x"},
      {"a_b", "a_b"},
      {"a_B", "a_b"},
      {"_x1", "_x-1"},
      {"", ""},
      // Decimal digits of any script and non-ASCII letters take part like their ASCII kin.
      {"item\xD9\xA3", "item-\xD9\xA3"},  // ARABIC-INDIC DIGIT THREE
      {"stra\xC3\x9F"
       "eGr\xC3\x9Cn",
       "stra\xC3\x9F"
       "e-gr-\xC3\xBCn"},
  };
  for (const auto& [in, out] : cases) {
    auto r = Util::baseNameMapper(in, u'-');
    ASSERT_TRUE(r.has_value()) << in;
    EXPECT_EQ(*r, out) << in;
  }
  EXPECT_EQ(*Util::baseNameMapper("fooBar", u'_'), "foo_bar");
}

TEST(Literalize, EscapesControlCharactersQuotesAndBackslashes) {
  EXPECT_EQ(Util::literalize(""), "\"\"");
  EXPECT_EQ(Util::literalize("\\"), "\"\\\\\"");
  EXPECT_EQ(Util::literalize("a\tb\"c"), "\"a\\tb\\\"c\"");
  // The length is given because a plain C string would end at the NUL and arrive empty.
  EXPECT_EQ(Util::literalize(std::string("\0", 1)), "\"\\u0000\"");
  EXPECT_EQ(Util::literalize("\x1f"), "\"\\u001f\"");
  EXPECT_EQ(Util::literalize("\x1b[0m"), "\"\\u001b[0m\"");
  EXPECT_EQ(Util::literalize("\b\f\n\r"), "\"\\b\\f\\n\\r\"");
  // Without unicode escapes, DEL and non-ASCII pass unchanged (bytes kept exactly).
  EXPECT_EQ(Util::literalize("\xC3\xA9\x7F"), "\"\xC3\xA9\x7F\"");
  EXPECT_EQ(Util::literalize("\xC3\xA9\x7F", true), "\"\\u00e9\\u007f\"");
  // Outside the Basic Multilingual Plane: one escape per UTF-16 code unit.
  EXPECT_EQ(Util::literalize("\xF0\x9F\x98\x80", true), "\"\\ud83d\\ude00\"");
}

TEST(AppendMap, AppendsWithoutChangingTheGivenMap) {
  SeqMap<std::string, std::string> empty;
  auto one = Util::appendMap(empty, std::string("k"), std::string("a"));
  auto two = Util::appendMap(one, std::string("k"), std::string("b"));
  auto other = Util::appendMap(two, std::string("j"), std::string("c"));
  EXPECT_TRUE(empty.empty());
  ASSERT_EQ(one.size(), 1u);
  // Read after the later appends, so a list shared between the maps would show up here as a, b.
  EXPECT_EQ(*one.find("k"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(*two.find("k"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(other.size(), 2u);
  EXPECT_EQ(*other.find("j"), (std::vector<std::string>{"c"}));
}

}  // namespace
}  // namespace pilvane
