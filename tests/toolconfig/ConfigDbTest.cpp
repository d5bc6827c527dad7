/*
 * Tests the config store from raw bytes to typed values. ConfigDb::apply turns a JSON object into
 * a flat map of dotted keys to undecoded text, and get() decodes the text of a single key on
 * demand, so a bad value fails its own read and not the opening. The first tests render the whole
 * map as one string through entries() and compare it, or the error chain, with a table. Later ones
 * cover nesting limits, typed reads, shared use by threads, opening from disk and the text form of
 * raw values.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>

#include "Support.h"
#include "lib/base/TextForms.h"
#include "lib/paths/Files.h"
#include "support/TempDir.h"
#include "toolconfig/ConfigDb.h"
#include "toolconfig/Keys.h"

namespace toolconfig {
namespace {

using toolconfig_test::at;
using toolconfig_test::bytesOf;
using toolconfig_test::chain;

// The store's entries as "key=raw" lines in key order, or the error's message chain.
std::string entries(std::string_view content) {
  // The result is either an error (left) or a store (right). Entries are copied into a std::map so
  // that the output does not depend on the order of rawEntries(), and are joined with "|". Values
  // are printed as stored, so whitespace after the colon shows up: {"a": 1} gives "a= 1".
  auto db = ConfigDb::apply(bytesOf(content));
  if (db.isLeft()) return "error: " + chain(db.leftValue());
  std::map<std::string, std::string> sorted;
  for (const auto& [k, v] : db.rightValue().rawEntries())
    sorted[k] = std::string(v.begin(), v.end());
  std::string out;
  for (const auto& [k, v] : sorted) out += (out.empty() ? "" : "|") + k + "=" + v;
  return out;
}

// Builds an object with n distinct keys, for probing the member limit: members(2, "1") is
// {"k0":1,"k1":1}.
std::string members(int n, const std::string& value) {
  std::string s = "{";
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + ("\"k" + std::to_string(i) + "\":" + value);
  return s + "}";
}

// Only an object or null is accepted at the top level, and a byte order mark is not skipped.
// Offsets count bytes from zero, and an unexpected end is reported at the input's length. In {"a":
// 1 "b": 2} the quote that opens "b" is byte 8, where a comma or brace was due. The last case cuts
// the text right after the colon of "k2", which leaves 20 bytes.
TEST(ConfigDbApply, TopLevelShapes) {
  const std::string e = "error: Error parsing config DB <- ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", e + at("unexpected end of input", 0)},
      {" \n ", e + at("unexpected end of input", 3)},
      {"null", ""},
      {" {} ", ""},
      {"[]", e + at("expected '{' or null", 0)},
      {"\"x\"", e + at("expected '{' or null", 0)},
      {"12", e + at("expected '{' or null", 0)},
      {"\xEF\xBB\xBF{}", e + at("expected '{' or null", 0)},
      {"{} {}", e + at("expected end of input", 3)},
      {"{}x", e + at("expected end of input", 2)},
      {R"({"a" 1})", e + at("expected ':'", 5)},
      {R"({"a": 1 "b": 2})", e + at("expected '}' or ','", 8)},
      {R"({"a": })", e + at("expected value", 6)},
      {R"({"a": {"b": 1)", e + at("unexpected end of input", 13)},
      {members(1024, "1").substr(0, 20), e + at("unexpected end of input", 20)},
  };
  for (const auto& [content, expected] : cases) EXPECT_EQ(entries(content), expected) << content;
  // At the last byte of the 1025th member.
  const std::string over = members(1025, "1");
  // The closing brace is at size - 1, so size - 2 is the digit that ends the last value. 1024
  // members still fit, as the next check shows.
  EXPECT_EQ(entries(over), e + at("too many map inserts", static_cast<int>(over.size()) - 2));
  auto full = ConfigDb::apply(bytesOf(members(1024, "1")));
  ASSERT_TRUE(full.isRight());
  EXPECT_EQ(full.rightValue().rawEntries().size(), 1024u);
}

// Nested objects are expanded into dotted keys, while arrays and scalars stay leaves. Nulls and
// empty objects leave no entry. When two spellings reach the same key, the later one wins: {"a.b":
// {"c": 1}, "a": {"b.c": 2}} keeps only a.b.c= 2. A repeated member is replaced before expansion,
// so "b": 1 followed by "b": {"c": 2} leaves no a.b entry. A nested object that does not parse is
// kept whole as a leaf instead of failing the store.
TEST(ConfigDbApply, FlatteningIntoDottedKeys) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"repositories": {"default": ["a", "b"]}, "power": true})",
       R"(power= true|repositories.default= ["a", "b"])"},
      {R"({"a":1, "a" : 2})", "a= 2"},
      {R"({"a": {"b": {}, "c": null, "d": {"e": {}}}, "f": null, "g": {}})", ""},
      {R"({"a": [{"b": 1}], "s": "x", "t": false, "n": -1.5e3})",
       R"(a= [{"b": 1}]|n= -1.5e3|s= "x"|t= false)"},
      {R"({"": {"x": 1}})", ".x= 1"},
      {R"({"a.b": {"c": 1}, "a": {"b.c": 2}})", "a.b.c= 2"},
      {R"({"a": {"b": 1}, "a.b": 2})", "a.b= 2"},
      {R"({"a": {"b": 1 x}})", R"(a= {"b": 1 x})"},
      {R"({"a": {"b": 1, "b": {"c": 2}}})", "a.b.c= 2"},
      // The raw read takes four bytes for n and five for f without looking at them.
      {R"({"a": nul})", "error: Error parsing config DB <- " + at("unexpected end of input", 10)},
      {R"({"a": nul })", "a= nul "},
      {R"({"a": {"b":nul}})", R"(a= {"b":nul})"},
  };
  // In {"a": nul} the four bytes taken are "nul}", which swallows the closing brace, so the input
  // ends at 10. In the nested case the same thing happens while expanding a, so a stays a leaf.
  for (const auto& [content, expected] : cases) EXPECT_EQ(entries(content), expected) << content;
  // A nested object past the member limit stays one leaf with its whole text.
  const std::string wide = members(1025, "{\"x\": 1}");
  EXPECT_EQ(entries("{\"w\":" + wide + "}"), "w=" + wide);
}

TEST(ConfigDbApply, DeepNestingIsAnErrorNotACrash) {
  // Wraps leaf in depth objects, all with the member "a": nested(2, "1") is {"a":{"a":1}}.
  auto nested = [](std::size_t depth, const std::string& leaf) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
    s += leaf;
    s.append(depth, '}');
    return s;
  };
  const std::string e = "error: Error parsing config DB <- objects nested deeper than 64 levels";
  EXPECT_EQ(entries(nested(100000, "1")), e);
  EXPECT_EQ(entries(nested(ConfigDb::maxNesting + 1, "1")), e);
  // Each level adds one "a" to the key, and the first is already there, so the loop starts at 1.
  // Exactly maxNesting levels are still accepted; one more is the error above.
  std::string key = "a";
  for (std::size_t i = 1; i < ConfigDb::maxNesting; ++i) key += ".a";
  EXPECT_EQ(entries(nested(ConfigDb::maxNesting, "1")), key + "=1");
  // Objects that expand to nothing cost no depth error; arrays are never expanded.
  EXPECT_EQ(entries(nested(ConfigDb::maxNesting, "{}")), "");
  // The brackets are stored as raw text, so their depth does not count against the limit.
  const std::string arrays = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(entries("{\"a\": " + arrays + "}"), "a= " + arrays);
  // Unbalanced input of the same depth ends at the end of the input.
  EXPECT_EQ(entries(std::string(100000, '{')),
            "error: Error parsing config DB <- " + at("expected '\"'", 1));
  // The prefix {"a": is 5 bytes long, which puts the end of the input at 100005.
  EXPECT_EQ(entries("{\"a\":" + std::string(100000, '[')),
            "error: Error parsing config DB <- " + at("unexpected end of input", 100005));

  auto db =
      ConfigDb::apply(bytesOf("{\"repositories\": {\"default\": " + arrays +
                              ", \"credentials\": [{\"host\": \"h\", \"x\": " + arrays + "}]}}"));
  ASSERT_TRUE(db.isRight());
  auto list = db.rightValue().get(Keys::defaultRepositories());
  ASSERT_TRUE(list.isLeft());
  // The stored text starts with the space after the colon, so the outer bracket is byte 1 and the
  // second bracket, where a string was due, is byte 2.
  EXPECT_EQ(chain(list.leftValue()),
            "Error parsing repositories.default value <- Error parsing config JSON <- " +
                at("expected '\"'", 2));
  auto creds = db.rightValue().get(Keys::repositoryCredentials());
  // The deep array sits in a member that credentials do not know, and skipping it must work at
  // this depth too.
  ASSERT_TRUE(creds.isRight());
  EXPECT_EQ((*creds.rightValue())[0].host, "h");
}

TEST(ConfigDbGet, TypedReadsDecodeOneKeyAtATime) {
  // Nested and dotted spellings are mixed on purpose: "repositories.credentials" stands beside the
  // "repositories" object and both feed the same key space. The mirrors value and the proxy
  // password are malformed, yet the other keys must still read.
  const std::string content = R"({
    "repositories": {"default": ["central", "ivy2Local"], "mirrors": 3},
    "repositories.credentials": [{"host": "repo.example", "password": "value:pw"}],
    "httpProxy": {"address": "http://proxy:3128", "user": "env:PROXY_USER", "password": "hunter2"},
    "power": false
  })";
  auto opened = ConfigDb::apply(bytesOf(content), "origin");
  ASSERT_TRUE(opened.isRight());
  const ConfigDb& db = opened.rightValue();
  EXPECT_EQ(zarn::base::show(db.get(Keys::defaultRepositories()).rightValue()),
            "Some(List(central, ivy2Local))");
  EXPECT_EQ(zarn::base::show(db.get(Keys::proxyAddress()).rightValue()), "Some(http://proxy:3128)");
  EXPECT_EQ(zarn::base::show(db.get(Keys::proxyUser()).rightValue()), "Some(Env(PROXY_USER))");
  EXPECT_EQ(zarn::base::show(db.get(Keys::power()).rightValue()), "Some(false)");
  EXPECT_EQ(zarn::base::show(db.get(Keys::interactive()).rightValue()), "None");
  auto creds = db.get(Keys::repositoryCredentials()).rightValue();
  ASSERT_TRUE(creds.has_value());
  EXPECT_EQ((*creds)[0].password->get().value(), "pw");

  auto mirrors = db.get(Keys::repositoriesMirrors());
  ASSERT_TRUE(mirrors.isLeft());
  EXPECT_EQ(mirrors.leftValue().typeName(), "toolconfig.ConfigDb.ConfigDbFormatError");
  // The offset is relative to the value's own text " 3", not to the whole file.
  EXPECT_EQ(chain(mirrors.leftValue()),
            "Error parsing repositories.mirrors value <- Error parsing config JSON <- " +
                at("expected '[' or null", 1));
  EXPECT_EQ(toolconfig_test::typeOf(mirrors.leftValue().cause()), "toolconfig.Key.JsonReaderError");

  auto password = db.get(Keys::proxyPassword());
  ASSERT_TRUE(password.isLeft());
  // The password lacks a form prefix such as "value:", so it is refused, and the error must not
  // quote it.
  EXPECT_EQ(chain(password.leftValue()).find("hunter2"), std::string::npos);
  EXPECT_EQ(toolconfig_test::typeOf(password.leftValue().cause()), "toolconfig.Key.MalformedValue");

  EXPECT_TRUE(ConfigDb::empty().rawEntries().empty());
  EXPECT_EQ(zarn::base::show(ConfigDb::empty().get(Keys::power()).rightValue()), "None");
}

// Eight threads read one store by reference and also parse stores of their own. Successes are
// counted in an atomic and checked after the joins; 8 threads times 200 rounds gives 1600, so a
// single wrong read shows up as a smaller number.
TEST(ConfigDbGet, ConcurrentReadersShareOneStore) {
  auto db = ConfigDb::apply(bytesOf(R"({"repositories": {"default": ["a"]}, "power": true})"))
                .rightValue();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        auto inner = ConfigDb::apply(bytesOf(R"({"a": {"b": {"c": 1}}})")).rightValue();
        if (db.get(Keys::defaultRepositories()).rightValue()->at(0) == "a" &&
            *db.get(Keys::power()).rightValue() && inner.rawEntries().count("a.b.c"))
          ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 1600);
}

TEST(ConfigDbOpen, MissingFilesAreEmptyUnreadableOnesRaise) {
  zarn::testing::TempDir tmpDir;
  const dupra::Path dir{tmpDir.path()};
  auto missing = ConfigDb::open((dir / "absent.json").toString());
  ASSERT_TRUE(missing.isRight());
  EXPECT_TRUE(missing.rightValue().rawEntries().empty());
  // Opening a missing file must not create it.
  EXPECT_FALSE(dupra::exists(dir / "absent.json"));

  auto file = dir / "config.json";
  dupra::write(file, R"({"httpProxy": {"address": "p:1"}})");
  auto db = ConfigDb::open(file.toString());
  ASSERT_TRUE(db.isRight());
  EXPECT_EQ(*db.rightValue().get(Keys::proxyAddress()).rightValue(), "p:1");
  // A change is seen by the next opening.
  dupra::write.over(file, "[]");
  auto bad = ConfigDb::open(file.toString());
  ASSERT_TRUE(bad.isLeft());
  // Unlike apply without a name, open puts the path into the message.
  EXPECT_EQ(bad.leftValue().message(), "Error parsing config DB " + file.toString());

  // Read failures are thrown, while malformed content comes back as a left value.
  EXPECT_THROW(ConfigDb::open(dir.toString()), zarn::base::IoException);
  // Root can read a file whatever its mode bits, so the check would fail there.
  if (::geteuid() != 0) {
    ::chmod(file.toString().c_str(), 0);
    EXPECT_THROW(ConfigDb::open(file.toString()), zarn::base::IoException);
  }
}

TEST(RawJsonRecord, EqualityHashAndAMaskedTextForm) {
  RawJson a(std::vector<std::uint8_t>{'"', 'x', '"'});
  RawJson b(std::vector<std::uint8_t>{'"', 'x', '"'});
  RawJson c(std::vector<std::uint8_t>{'"', 'y', '"'});
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a.hashCode(), b.hashCode());
  EXPECT_EQ(a.hashCode(), a.hashCode());
  EXPECT_EQ(RawJson(), RawJson(std::vector<std::uint8_t>{}));
  // The text form gives only the length, since a raw value may hold a password.
  EXPECT_EQ(a.toString(), "RawJson(3 bytes)");
}

}  // namespace
}  // namespace toolconfig
