/*
 * Tests the stages of reading a build file's header separately: cutting the marker lines out of
 * the source, parsing header text as YAML into a value tree, filling in environment variables and
 * laying out error messages. The extraction tests write real files into one shared folder and
 * reuse names such as `build.zarn`, so each write has to replace the one before it. The YAML tests
 * use no files: they pass text straight to `parseYaml0` and check either the rendered tree or the
 * failure's message, offset and path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "launcher/Constants.h"
#include "launcher/Util.h"
#include "launcher/YamlHeader.h"
#include "lib/base/Utf.h"
#include "lib/base/ZarnException.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using zarn::constants::Util;
using zarn::launcher::HeaderValue;

namespace {
// One folder for the files of this test program, removed when it ends.
fs::path tempDir() {
  // A function-local static is built at the first call and destroyed at normal program exit, so
  // tests share the folder and see files left by earlier ones.
  static const zarn::testing::TempDir d;
  return fs::path(d.path());
}

// Binary mode keeps `\r` and `\r\n` as given, which the line-ending cases depend on. The stream is
// a temporary that closes at the end of its statement, so the content is written out before the
// path is returned.
std::string writeFile(const std::string& name, const std::string& content) {
  auto p = tempDir() / name;
  std::ofstream(p, std::ios::binary) << content;
  return p.string();
}

// Uses `name` both for the file on disk and for the name shown in the message. Input that is
// accepted yields a marker text, so the caller's comparison fails and shows it.
std::string headerError(const std::string& name, const std::string& content) {
  try {
    Util::readBuildHeader(writeFile(name, content), name, false);
  } catch (const zarn::api::daemon::ZarnException& e) {
    return e.message();
  }
  return "<no error>";
}
}  // namespace

TEST(BuildHeader, ExtractsLeadingMarkerLines) {
  EXPECT_EQ(Util::readBuildHeader(writeFile("build.zarn", "//| key: value\nobject foo\n"),
                                  "build.zarn", false),
            "key: value");
  // `\r\n`, a lone `\r` and `\n` each end a line, and a bare `//|` gives an empty one. Just one
  // space after the bar belongs to the marker: of the four before `- 1`, three stay as YAML
  // indentation.
  EXPECT_EQ(Util::readBuildHeader(writeFile("build.zarn", "//|\r\n//| a:\r//|    - 1\n\ncode\n"),
                                  "build.zarn", false),
            "\na:\n   - 1");
  EXPECT_EQ(Util::readBuildHeader(writeFile("build.zarn", "object foo\n"), "build.zarn", false),
            "");
  // A YAML build file is its own header, marker lines included.
  EXPECT_EQ(Util::readBuildHeader(writeFile("build.zarn.yaml", "//| x\na: 1\n"), "build.zarn.yaml",
                                  false),
            "//| x\na: 1\n");
}

TEST(BuildHeader, MisplacedAndMalformedLinesArePositionedErrors) {
  const std::string late = "YAML header comments can only occur at the start of the file";
  const std::string space =
      "YAML header comments must start with `//| ` with a newline separating the `|` and the data "
      "on the right";
  EXPECT_EQ(headerError("build.zarn", "\n//| a: 1\n"),
            "[error] build.zarn:2:1\n//| a: 1\n^\n" + late + "\n");
  EXPECT_EQ(headerError("build.zarn", "//|a: 1\n"),
            "[error] build.zarn:1:1\n//|a: 1\n^\n" + space + "\n");
  EXPECT_EQ(headerError("build.zarn", "//|\tx\n"),
            "[error] build.zarn:1:1\n//|\tx\n^\n" + space + "\n");
  // The position is that of the offending line, not of the header's start: two good lines precede
  // it, hence 3:1.
  EXPECT_EQ(headerError("build.zarn", "//| a: 1\n//| b: 2\n//|c\n"),
            "[error] build.zarn:3:1\n//|c\n^\n" + space + "\n");
  EXPECT_EQ(headerError("build.zarn", "//| a: 1\ncode\n//| b: 2\n"),
            "[error] build.zarn:3:1\n//| b: 2\n^\n" + late + "\n");
  // The line itself is well formed; the file's name alone makes it an error.
  EXPECT_EQ(headerError("foo.zarn", "//| a: 1\n"),
            "[error] foo.zarn:1:1\n//| a: 1\n^\nYAML header can only be defined in the "
            "`build.zarn` file, not "
            "`foo.zarn`\n");
}

TEST(BuildHeader, UnreadableFileIsAnInternalFailure) {
  // A directory stands where a file is expected. It sits in a subfolder because `build.zarn` in
  // the shared folder is a regular file to the other tests.
  auto dir = tempDir() / "as-folder" / "build.zarn";
  fs::create_directories(dir);
  EXPECT_THROW(Util::readBuildHeader(dir.string(), "build.zarn", false), zarn::base::Exception);
  // The byte `\xff` can never occur in UTF-8, so this file opens but its text cannot be decoded.
  EXPECT_THROW(Util::readBuildHeader(writeFile("build.zarn", "//| a: \xff\n"), "build.zarn", false),
               zarn::base::Exception);
  fs::remove_all(dir);
}

TEST(FormatError, Layout) {
  // Column 0 leaves the pointer line empty, whatever the caret count. In the next case line -1
  // drops the position after the name, and column 2 with length 3 gives one space and three
  // carets.
  EXPECT_EQ(Util::formatError("f", 3, 0, "text", "msg", 1), "f:3:0\ntext\n\nmsg\n");
  EXPECT_EQ(Util::formatError("f", -1, 2, "text", "msg", 3), "f\ntext\n ^^^\nmsg\n");
}

TEST(Interpolation, ReferenceForms) {
  // The value of `D` holds a dollar and a backslash, which must be inserted literally and not
  // expanded again.
  std::map<std::string, std::string> env{
      {"X", "1"}, {"FOO_BAR", "fb"}, {"D", "$1\\x"}, {"HOME", "/h"}};
  // Text that is no reference stays as it is: lower-case names, a digit after the dollar, an
  // unclosed brace, a dollar at the end. `$$` is consumed as a pair, so `$$HOME` gives `$HOME` and
  // not the variable's value.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"$$", "$"},
      {"${$}", "$"},
      {"$$HOME", "$HOME"},
      {"$home ${home}", "$home ${home}"},
      {"$1", "$1"},
      {"end$", "end$"},
      {"${X}y$X", "1y1"},
      {"$FOO_BAR-baz", "fb-baz"},
      {"${X", "${X"},
      {"a $D b", "a $1\\x b"},
      {"${HOME}/cache", "/h/cache"},
      {"$ X", "$ X"},
  };
  for (const auto& c : cases) EXPECT_EQ(Util::interpolateEnvVars(c.in, env), c.out) << c.in;
}

TEST(Interpolation, MissingVariableFailsNamingIt) {
  try {
    Util::interpolateEnvVars("${X}y$MISSING", {{"X", "1"}});
    FAIL();
  } catch (const zarn::base::IllegalArgument& e) {
    EXPECT_EQ(e.message(), "Cannot interpolate missing env var 'MISSING'");
  }
}

namespace {
// Uses EXPECT because gtest's ASSERT macros need a function returning void. The streamed
// `r.failure()` is evaluated only when the check fails, so it is not reached on success; after a
// failure, an empty value lets the test go on.
HeaderValue parseOk(const std::string& text) {
  auto r = zarn::internal::Util::parseYaml0("build header", text);
  EXPECT_TRUE(r.isSuccess()) << text << " -> " << r.failure().error;
  return r.isSuccess() ? r.success().value : HeaderValue();
}
}  // namespace

TEST(YamlHeader, ScalarRules) {
  // Numbers and booleans stay text. Null comes from a plain `null`, a missing value or the
  // `!!null` tag, whatever that tag's content; `~`, `Null`, a quoted null and `!!str null` are
  // text.
  auto v = parseOk(
      "a: 21\nb: true\nc: 1.5\nd: null\ne:\nf: ~\ng: Null\nh: \"null\"\ni: !!null x\nj: !!str "
      "null\n");
  EXPECT_EQ(
      v.render(),
      R"({"a":"21","b":"true","c":"1.5","d":null,"e":null,"f":"~","g":"Null","h":"null","i":null,"j":"null"})");
}

TEST(YamlHeader, EmptyAndCommentOnlyHeadersGiveAnEmptyMap) {
  for (const char* text : {"", "# only a comment\n", "---\n", "--- null\n"}) {
    auto v = parseOk(text);
    ASSERT_TRUE(v.isObj());
    EXPECT_EQ(v.obj().size(), 0u) << text;
  }
}

TEST(YamlHeader, AppendTagWrapsSequences) {
  // A tagged sequence becomes an object with the single key `$zarnAppend`, at nested levels too.
  // On a scalar the tag has no effect.
  auto v = parseOk("opts: !append\n  - a\n  - [b, c]\n  - !append [d]\nother: !append x\n");
  EXPECT_EQ(v.render(),
            R"({"opts":{"$zarnAppend":["a",["b","c"],{"$zarnAppend":["d"]}]},"other":"x"})");
}

TEST(YamlHeader, OnlyTheFirstDocumentCounts) {
  // The second document is broken on purpose: success shows that its error does not spoil the
  // first.
  auto v = parseOk("a: 1\n---\na: 2\nb: [unclosed\n");
  EXPECT_EQ(v.render(), R"({"a":"1"})");
}

TEST(YamlHeader, KeysAreTextWhateverTheirTag) {
  // A plain `null` is null as a value but text as a key. For the mapping used as a key, only the
  // presence of `x` is checked, so its exact text is left open.
  auto v = parseOk("null: 1\n? {x: 1}\n: 2\n");
  ASSERT_EQ(v.obj().size(), 2u);
  auto it = v.obj().begin();
  EXPECT_EQ(it->first, "null");
  ++it;
  EXPECT_NE(it->first.view().find('x'), std::string::npos);
}

TEST(YamlHeader, SyntaxErrorCarriesPositionInTheHeaderText) {
  // "é" counts as one character before the offending token.
  auto r = zarn::internal::Util::parseYaml0("build header", "a: é\nb: [1, 2\n");
  ASSERT_FALSE(r.isSuccess());
  const auto& f = r.failure();
  EXPECT_FALSE(f.error.empty());
  ASSERT_TRUE(f.path.has_value());
  EXPECT_EQ(fs::path(*f.path).filename(), "build header");
  // Counted in characters, the open bracket is at offset 8 and the text ends at 14, so the error
  // may be reported anywhere from the bracket to the end.
  EXPECT_GE(f.index, 8);
  EXPECT_LE(f.index, 14);
}

// The root is read as a map: a mapping, or a sequence of [key, value] pairs (text keys, null
// the empty key, later keys replacing earlier ones); anything else is refused where the map
// reader would refuse it, with the offset of the node it was handling.
TEST(YamlHeader, RootIsAMappingOrASequenceOfPairs) {
  EXPECT_EQ(parseOk("- [zarn-jvm-version, system]\n- - zarn-opts\n  - [-k, --x]\n").render(),
            R"({"zarn-jvm-version":"system","zarn-opts":["-k","--x"]})");
  EXPECT_EQ(parseOk("- [null, v]\n- [k, 1]\n- [k, 2]\n- [~, !append [a]]\n").render(),
            R"({"":"v","k":"2","~":{"$zarnAppend":["a"]}})");
  EXPECT_EQ(parseOk("[]\n").render(), "{}");

  // Offsets count characters from the start of the text. `- [k, v]` and its newline take 9, so the
  // item after the next dash starts at 11; with `!append ` before it the offset is 19, that of the
  // bracket and not of the tag. The `é` case expects 12, where counting UTF-8 bytes would give 13.
  struct Case {
    const char* text;
    const char* error;
    int index;
  } cases[] = {
      {"just text\n", "$: expected map or sequence got string", 0},
      {"  text after blanks\n", "$: expected map or sequence got string", 2},
      {"- a\n- b\n", "$[0]: expected sequence got string", 2},
      {"- [k, v]\n- {a: 1}\n", "$[1]: expected sequence got dictionary", 11},
      {"- [k, v]\n- !append [x, y]\n", "$[1]: expected sequence got dictionary", 19},
      // A null item is refused by the sequence that holds it.
      {"- [k, v]\n-\n", "$[1]: expected sequence got null", 0},
      {"- [k, v, w]\n", "$[0]: expected 2 items in sequence, found 3", 2},
      {"- [k]\n", "$[0]: expected 2 items in sequence, found 1", 2},
      {"- []\n", "$[0]: expected 2 items in sequence, found 0", 2},
      {"- [[x], v]\n", "$[0][0]: expected string got sequence", 3},
      {"- [k, v, {x: 1}]\n", "$[0][2]: expected string got dictionary", 9},
      {"- [é, v]\n- [[x], v]\n", "$[1][0]: expected string got sequence", 12},
  };
  for (const auto& c : cases) {
    auto r = zarn::internal::Util::parseYaml0("build header", c.text);
    ASSERT_FALSE(r.isSuccess()) << c.text;
    EXPECT_EQ(r.failure().error, std::string("Failed de-serializing config key ") + c.error)
        << c.text;
    EXPECT_EQ(r.failure().index, c.index) << c.text;
    ASSERT_TRUE(r.failure().path.has_value());
    EXPECT_EQ(fs::path(*r.failure().path).filename(), "build header");
  }
}

// Every value counts once, however deep it lies: a header of exactly the stated number of
// values is read, one more is refused. Positions are counted on incrementally, so a header
// this size reads in linear time.
TEST(YamlHeader, ValueCapTripsAtItsStatedCount) {
  constexpr int kCap = 100000;
  auto header = [](int values, const std::string& item) {
    // The root, the key and the sequence are three values; each item is one more.
    std::string text = "k:\n";
    for (int i = 0; i < values - 3; ++i) text += "- " + item + "\n";
    return text;
  };
  // The second item takes two bytes in UTF-8 but is one character, so the cap is tested with text
  // whose byte and character counts differ.
  for (const std::string& item : {std::string("x"), std::string("é")}) {
    auto atCap = zarn::internal::Util::parseYaml0("build header", header(kCap, item));
    ASSERT_TRUE(atCap.isSuccess()) << atCap.failure().error;
    EXPECT_EQ(atCap.success().value.obj().get("k")->arr().size(),
              static_cast<std::size_t>(kCap - 3));
    auto over = zarn::internal::Util::parseYaml0("build header", header(kCap + 1, item));
    ASSERT_FALSE(over.isSuccess());
    EXPECT_NE(over.failure().error.find("too many values"), std::string::npos);
  }
  // Nesting does not count a value again at each level.
  std::string nested = "a:\n  b:\n    c:\n";
  // The root, three keys, two inner mappings and the sequence make 7 values, so the items bring
  // the total to exactly the cap. Counting anything twice would push it over.
  for (int i = 0; i < kCap - 7; ++i) nested += "    - x\n";
  EXPECT_TRUE(zarn::internal::Util::parseYaml0("build header", nested).isSuccess());
  // A syntax error far into a large header still carries its exact offset.
  std::string late = header(5000, "é") + "bad: [\n";
  auto r = zarn::internal::Util::parseYaml0("build header", late);
  ASSERT_FALSE(r.isSuccess());
  // The length less 2 is the offset of the unclosed bracket, which only the final newline follows.
  EXPECT_GE(r.failure().index, static_cast<int>(zarn::base::utf16Length(late)) - 2);
}

TEST(YamlHeader, AliasBombIsBounded) {
  std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  // Each of the ten lines from `b` to `k` refers ten times to the line before, so `k` stands for
  // 10^11 scalars in a text of a few hundred bytes. The cap must therefore count values as aliases
  // are expanded.
  for (char c = 'b'; c <= 'k'; ++c) {
    text += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) text += std::string(i ? ", " : "") + "*" + prev;
    text += "]\n";
    prev = c;
  }
  auto r = zarn::internal::Util::parseYaml0("build header", text);
  ASSERT_FALSE(r.isSuccess());
  EXPECT_NE(r.failure().error.find("too many values"), std::string::npos) << r.failure().error;
}

TEST(YamlHeader, DeepNestingIsAnErrorNotACrash) {
  // The brackets balance and the values stay far below the cap of 100000, so the depth is what has
  // to be refused.
  std::string text = "a: " + std::string(5000, '[') + std::string(5000, ']') + "\n";
  auto r = zarn::internal::Util::parseYaml0("build header", text);
  EXPECT_FALSE(r.isSuccess());
}

TEST(YamlHeader, MalformedInputIsAFailureNeverACrash) {
  // Byte-order-mark literals are split before `a: 1` because a hex escape takes in every hex digit
  // that follows, and `a` is one.
  const char* inputs[] = {
      "a: 'unterminated\n",
      "a: \"bad \\q escape\"\n",
      "\tkey: tab\n",
      "a: [1, 2\n",
      "a: {b: 1\n",
      "? a\n? b\n: c\n  - x\n",
      "a: *nowhere\n",
      "&a [*a]\n",
      "a: !<tag:x> 1\n- 2\n",
      "\xff\xfe\x00a: 1\n",
      "a:\n - b\n c: d\n",
      "%YAML 9.9\n---\na: 1\n",
      "a: |\n  x\n y\n",
      "\xef\xbb\xbf"
      "a: 1\n",
      ":\n",
      "a: b: c\n",
  };
  for (const char* text : inputs) {
    auto r = zarn::internal::Util::parseYaml0("build header", text);
    // An input in this list may also parse; the loop only requires that a failure carries a
    // message.
    if (!r.isSuccess()) {
      EXPECT_FALSE(r.failure().error.empty()) << text;
    }
  }
  // A byte-order mark before a valid mapping still reads it.
  auto bom = zarn::internal::Util::parseYaml0("build header",
                                              "\xef\xbb\xbf"
                                              "a: 1\n");
  ASSERT_TRUE(bom.isSuccess()) << bom.failure().error;
  EXPECT_EQ(bom.success().value.render(), R"({"a":"1"})");
}
