#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "launcher/ParseArgs.h"
#include "lib/base/Exception.h"

namespace zarn::api::internal {
namespace {

using Words = std::vector<std::string>;

std::string failureOf(const std::string& s) {
  try {
    auto w = ParseArgs::parseShellArgs(s);
    return "<no failure: " + std::to_string(w.size()) + " words>";
  } catch (const zarn::base::IllegalArgument& e) {
    return e.message();
  }
}

TEST(ParseShellArgs, Words) {
  const std::pair<std::string, Words> cases[] = {
      {"", {}},
      {" \t  \t", {}},
      {"-Xmx1g -Dk=v", {"-Xmx1g", "-Dk=v"}},
      {" \t-a \t\t -b\t ", {"-a", "-b"}},
      {"''", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"'a b' \"c d\"", {"a b", "c d"}},
      {"x'y z'\"w\"v", {"xy zwv"}},
      {"a\\ b", {"a b"}},
      {"\\'\\\"\\\\", {"'\"\\"}},
      {"'a\\b'", {"a\\b"}},
      {"'a\\'", {"a\\"}},
      {"\"a\\\"b\"", {"a\"b"}},
      {"\"a\\\\b\"", {"a\\b"}},
      {"\"abc\\\\\"", {"abc\\"}},
      {"abc\\\\", {"abc\\"}},
      {"\"a\\nb\"", {"a\\nb"}},
      {"\"it's\"", {"it's"}},
      {"'say \"hi\"'", {"say \"hi\""}},
      {"$HOME ~ *.jar #x", {"$HOME", "~", "*.jar", "#x"}},
      // Line breaks and other white space do not separate words. Here the splitter differs from
      // shlex.split by design: shlex gives "-Xmx1g", "-Xss4m" and "a", "b", "c" for the next two.
      {"-Xmx1g\n-Xss4m", {"-Xmx1g\n-Xss4m"}},
      {"a\r\nb c", {"a\r\nb", "c"}},
      {"a\xC2\xA0"
       "b",
       {"a\xC2\xA0"
        "b"}},
      // A backslash outside quotes takes any next character, a line break or a multi-unit one too.
      {"a\\\nb", {"a\nb"}},
      {"\\\xF0\x9F\x98\x80x", {"\xF0\x9F\x98\x80x"}},
      {"\"\\\xF0\x9F\x98\x80\"", {"\\\xF0\x9F\x98\x80"}},
  };
  for (const auto& [in, words] : cases) EXPECT_EQ(ParseArgs::parseShellArgs(in), words) << in;
}

TEST(ParseShellArgs, FailsOnlyForUnclosedQuotesAndTrailingEscapes) {
  const std::pair<const char*, const char*> cases[] = {
      {"'abc", "Position 1:5, found \"\""},
      {"x \"abc", "Position 1:7, found \"\""},
      {"a \"b\\\"", "Position 1:7, found \"\""},
      {"\"abc\\", "Position 1:5, found \"\\\\\""},
      {"abc\\", "Position 1:4, found \"\\\\\""},
      {"a \\", "Position 1:3, found \"\\\\\""},
      {"'", "Position 1:2, found \"\""},
      {"\\", "Position 1:1, found \"\\\\\""},
      // Positions count lines across every kind of line break, and columns in UTF-16 units.
      {"a\n'bc", "Position 2:4, found \"\""},
      {"a\r'bc", "Position 2:4, found \"\""},
      {"a\r\n'bc", "Position 2:4, found \"\""},
      {"a\n\r'bc", "Position 2:4, found \"\""},
      {"a\n\n'bc", "Position 3:4, found \"\""},
      {"'x\n", "Position 2:1, found \"\""},
      {"\xF0\x9F\x98\x80 \\", "Position 1:4, found \"\\\\\""},
  };
  for (const auto& [in, msg] : cases)
    EXPECT_EQ(failureOf(in), std::string("Failed to parse shell args: ") + msg) << in;
  // The failure is an invalid-argument failure, not the user-facing kind.
  try {
    ParseArgs::parseShellArgs("'");
    FAIL();
  } catch (const zarn::base::Exception& e) {
    EXPECT_EQ(e.typeName(), "java.lang.IllegalArgumentException");
  }
}

std::string unhex(const std::string& h) {
  if (h == "_") return {};
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// shlex.split (POSIX mode) and the splitter agree on inputs without line feeds and carriage
// returns, which shlex takes as separators and the splitter keeps inside words.
TEST(ParseShellArgs, AgreesWithPythonShlexWhereBothShould) {
  std::ifstream in(std::string(ZARN_FIXTURES_DIR) + "/cli/shlex-cases.txt");
  ASSERT_TRUE(in) << "missing fixture";
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string kind, n, input;
    fields >> kind;
    if (kind == "fail") {
      fields >> input;
      EXPECT_EQ(failureOf(unhex(input)).rfind("Failed to parse shell args: Position ", 0), 0u)
          << unhex(input);
    } else {
      fields >> n >> input;
      Words expected;
      for (int i = 0; i < std::stoi(n); ++i) {
        std::string w;
        fields >> w;
        expected.push_back(unhex(w));
      }
      EXPECT_EQ(ParseArgs::parseShellArgs(unhex(input)), expected) << unhex(input);
    }
    ++checked;
  }
  EXPECT_GT(checked, 300);
}

}  // namespace
}  // namespace zarn::api::internal

namespace zarn::api::internal {
namespace {

// Random texts over the grammar's own characters: every split either gives words or fails
// with the splitter's message, and never anything else.
TEST(ParseShellArgs, RandomInputsSplitOrFailCleanly) {
  const std::string alphabet[] = {
      "a", " ", "\t", "'", "\"", "\\", "\n", "\r", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xFF"};
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int n = 0; n < 3000; ++n) {
    std::string s;
    for (std::uint32_t k = next() % 16; k > 0; --k) s += alphabet[next() % std::size(alphabet)];
    try {
      ParseArgs::parseShellArgs(s);
    } catch (const zarn::base::IllegalArgument& e) {
      EXPECT_EQ(e.message().rfind("Failed to parse shell args: Position ", 0), 0u) << e.message();
    }
  }
}

}  // namespace
}  // namespace zarn::api::internal
