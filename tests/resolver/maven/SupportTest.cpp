/*
 * Checks two separate things: how three environment variables decide whether output is coloured,
 * and how URI references are parsed, resolved against a base and turned into ASCII. Each test
 * walks a table of inputs and names the failing input in its message. The colour test changes the
 * environment of the whole process, so it holds an Environment object for its full length. The URI
 * tests are plain calls that share no state.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "resolver/maven/ColoredOutput.h"
#include "resolver/maven/detail/Uri.h"

using quarry::core::compatibility::coloredOutput;
using namespace quarry::maven::detail;

namespace {

// Sets or clears the three variables for one case, and restores them afterwards.
struct Environment {
  // The position is the key: saved uses the same index, and the test passes 0, 1 and 2 to set, so
  // a reordering must be made in all three places.
  static constexpr const char* names[] = {"INSIDE_EMACS", "QUARRY_PROGRESS", "QUARRY_NO_TERM"};
  // An empty optional means the variable was not set, which differs from one set to "".
  std::optional<std::string> saved[3];
  // The value is copied into a string, because later changes to the environment may invalidate the
  // pointer getenv returned.
  Environment() {
    for (int i = 0; i < 3; ++i)
      if (const char* v = std::getenv(names[i])) saved[i] = v;
  }
  ~Environment() {
    for (int i = 0; i < 3; ++i) set(i, saved[i]);
  }
  static void set(int i, const std::optional<std::string>& v) {
    if (v) {
      ::setenv(names[i], v->c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
};

}  // namespace

TEST(ColoredOutput, FromTheEnvironment) {
  Environment env;
  using O = std::optional<std::string>;
  // In the rows, {} leaves a variable unset and O("") sets it to the empty text.
  struct Case {
    O emacs, progress, noTerm;
    bool expected;
  };
  // A recognised progress word decides before noTerm does: "1" gives true although noTerm is set.
  // "yes" and "true " (trailing space) are not recognised, so there noTerm decides by being set,
  // even when empty.
  const Case cases[] = {
      {{}, {}, {}, true},        {O(""), O("true"), {}, false}, {{}, O("ENABLE"), {}, true},
      {{}, O("True"), {}, true}, {{}, O("Disable"), {}, false}, {{}, O("0"), {}, false},
      {{}, O("1"), O(""), true}, {{}, O("yes"), O("x"), false}, {{}, O("true "), O("x"), false},
      {{}, O("yes"), {}, true},  {{}, {}, O(""), false},
  };
  for (const auto& c : cases) {
    // All three are set for each row, so nothing carries over from the row before.
    Environment::set(0, c.emacs);
    Environment::set(1, c.progress);
    Environment::set(2, c.noTerm);
    EXPECT_EQ(coloredOutput(), c.expected)
        << c.emacs.value_or("-") << "|" << c.progress.value_or("-") << "|"
        << c.noTerm.value_or("-");
  }
}

TEST(UriReferences, ResolutionFollowsTheStandardExamples) {
  const std::string base = "http://a/b/c/d;p?q";
  const std::pair<std::string, std::string> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
  };
  for (const auto& [ref, target] : cases) EXPECT_EQ(resolveUri(base, ref), target) << ref;
  // The trailing slash keeps "1.0" as a directory; without it the last segment would be replaced
  // by the file name.
  EXPECT_EQ(resolveUri("file:///repo/org/x/1.0/", "x-1.0.jar"), "file:///repo/org/x/1.0/x-1.0.jar");
}

TEST(UriReferences, SyntaxAndAsciiForm) {
  for (std::string bad :
       {"a b.jar", "x%2", "x%zz", "a\"b", "a<b>", "1:x", "a#b#c", "p[1]", "a\tb", "\xC2\xA0x"})
    EXPECT_THROW(resolveUri("http://a/", bad), UriSyntaxException) << bad;
  EXPECT_TRUE(isAbsoluteUri("https://h/x"));
  // A colon counts as the end of a scheme only before the first slash.
  EXPECT_FALSE(isAbsoluteUri("x/y:z"));
  // Each non-ASCII character becomes its UTF-8 bytes in percent form, so U+00E9 gives %C3%A9. The
  // space stays, so this step neither escapes ASCII nor checks the syntax.
  EXPECT_EQ(toAsciiUri("http://h/\u00e9 \u4e2d"), "http://h/%C3%A9 %E4%B8%AD");
  EXPECT_EQ(resolveUri("http://h/d/", "\u00e9.jar"), "http://h/d/\u00e9.jar");
}

// Where the file URLs of module descriptors and redirection targets part ways (the same inputs
// stand in the download tests): a file URL must follow the grammar, base included; the failure
// names only what the grammar's parts name, shows the text as it is, and the ASCII form is a
// step of its own.
TEST(UriReferences, FileUrlsFollowTheGrammar) {
  struct Case {
    std::string base, ref;
    std::string resolved;  // empty: refused with failure
    std::string failure;
  };
  const std::vector<Case> cases{
      {"http://h/d/", "p[1]", "", "Illegal character in path at index 0: p[1]"},
      {"http://h/d/", "q?[x]", "", "Illegal character in query at index 0: q?[x]"},
      {"http://h/d/", "a#b#c", "", "Illegal character in fragment at index 3: a#b#c"},
      {"http://h/d/", "1:x", "", "Illegal character in scheme name at index 0: 1:x"},
      {"http://h/d/", ":x", "", "Expected scheme name at index 0: :x"},
      {"http://h/d/", "\xFF", "", "Illegal character at index 0: \xFF"},
      {"http://h/d/", "\xC2\xA0x", "", "Illegal character at index 0: \xC2\xA0x"},
      {"http://h/d/", "\xC2\x85", "", "Illegal character at index 0: \xC2\x85"},
      {"http://h/d/", "\xC3\xA9", "http://h/d/\xC3\xA9", ""},
      {"http://h/a b/", "x", "", "Illegal character at index 10: http://h/a b/"},
      {"http://h/d/", "a b", "", "Illegal character at index 1: a b"},
      {"http://h/d/", "x?a b", "", "Illegal character at index 3: x?a b"},
      {"http://h/d/", "http://u:pw@h/a b", "", "Illegal character at index 15: http://u:pw@h/a b"},
  };
  for (const auto& c : cases) {
    if (!c.resolved.empty()) {
      EXPECT_EQ(resolveUri(c.base, c.ref), c.resolved) << c.ref;
      continue;
    }
    try {
      resolveUri(c.base, c.ref);
      // Reached only when nothing was thrown; without it a wrongly accepted reference would pass
      // unnoticed.
      ADD_FAILURE() << c.ref;
    } catch (const UriSyntaxException& e) {
      EXPECT_EQ(e.message(), c.failure) << c.ref;
    }
  }
}
