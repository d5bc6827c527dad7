#include <gtest/gtest.h>

#include "lib/base/Exception.h"
#include "resolver/config/Properties.h"

namespace quarry::credentials {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(PropertiesReader, LinesSeparatorsEscapesAndContinuations) {
  struct Case {
    const char* name;
    std::string text;
    Pairs want;
  };
  const Case cases[] = {
      {"separators",
       "a=1\nb:2\nc 3\nd\t4\ne\f5\n",
       {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}}},
      {"blanks around one separator",
       "a  =  1\nb :=2\nc==3\nd = = 4\n",
       {{"a", "1"}, {"b", "=2"}, {"c", "=3"}, {"d", "= 4"}}},
      {"no value", "a\nb=\nc :\n", {{"a", ""}, {"b", ""}, {"c", ""}}},
      {"trailing blanks stay in the value", "a=x  \t\n", {{"a", "x  \t"}}},
      {"comments and blank lines", "# c\n! c\n   # indented\n\n  \t\na=1\n", {{"a", "1"}}},
      {"a comment ending in a backslash does not continue", "# c \\\na=1\n", {{"a", "1"}}},
      {"line ends", "a=1\rb=2\r\nc=3\n\rd=4", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
      {"continuation skips the next line's leading blanks",
       "a=x\\\n    y\\\n\tz\n",
       {{"a", "xyz"}}},
      {"continuation over CR LF", "a=x\\\r\n  y\r\n", {{"a", "xy"}}},
      {"a continued line starting with # is no comment", "a=x\\\n#y\n", {{"a", "x#y"}}},
      {"continuation into an empty line ends the value",
       "a=x\\\n\nb=2\n",
       {{"a", "x"}, {"b", "2"}}},
      {"continuation at the end of the text", "a=x\\", {{"a", "x"}}},
      {"an even count of backslashes does not continue",
       "a=x\\\\\nb=2\n",
       {{"a", "x\\"}, {"b", "2"}}},
      {"escaped separators in keys",
       "k\\=1=v\nk\\:2:v\nk\\ 3 v\n",
       {{"k=1", "v"}, {"k:2", "v"}, {"k 3", "v"}}},
      {"character escapes",
       "a=\\t\\n\\r\\f\\q\\\\\\u0041\\u00e9\n",
       {{"a", "\t\n\r\fq\\A\xC3\xA9"}}},
      {"a surrogate pair in two escapes is one character",
       "a=\\uD83D\\uDE00\n",
       {{"a", "\xF0\x9F\x98\x80"}}},
      {"a lone surrogate becomes the replacement character",
       "a=\\uD83Dx\n",
       {{"a", "\xEF\xBF\xBDx"}}},
      {"a backslash alone at the end is dropped", "a=x\\\\\\", {{"a", "x\\"}}},
      {"last duplicate wins, first place kept", "a=1\nb=2\na=3\n", {{"a", "3"}, {"b", "2"}}},
      {"UTF-8 passes through", "h\xC3\xB6st=v\xC3\xA4l\n", {{"h\xC3\xB6st", "v\xC3\xA4l"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Properties::parse(c.text).entries(), c.want) << c.name;
}

TEST(PropertiesReader, MalformedUnicodeEscapesFail) {
  for (const char* text : {"a=\\u12", "a=\\u12G4", "a=\\u", "\\uXYZW=1"}) {
    try {
      Properties::parse(text);
      ADD_FAILURE() << text;
    } catch (const zarn::base::IllegalArgument& e) {
      EXPECT_EQ(e.message(), "Malformed \\uxxxx encoding.") << text;
    }
  }
}

TEST(PropertiesReader, Latin1BytesAreCharacters) {
  // 0xE9 is é in ISO 8859-1; as UTF-8 it would be malformed.
  auto p = Properties::parseLatin1("k=caf\xE9\n\xFF=x\n");
  EXPECT_EQ(p.get("k"), "caf\xC3\xA9");
  EXPECT_EQ(p.get("\xC3\xBF"), "x");
}

TEST(PropertiesReader, HostileTextEndsWithoutCrash) {
  // A megabyte of continuations, of backslashes and of separators: linear work, no recursion.
  std::string continued(1 << 20, '\\');
  continued.insert(0, "a=");
  continued += "\\\n";  // odd count: continues into nothing
  EXPECT_EQ(Properties::parse(continued).entries().size(), 1u);
  std::string lines;
  for (int i = 0; i < 100000; ++i) lines += "k" + std::to_string(i % 10) + "=\\\n ";
  EXPECT_EQ(Properties::parse(lines).entries().size(), 1u);
  EXPECT_EQ(Properties::parse(std::string(100000, '=')).get(""), std::string(99999, '='));
}

}  // namespace
}  // namespace quarry::credentials
