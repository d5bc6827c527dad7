/*
 * Tests the base helpers one group at a time: UTF-8 and UTF-16 conversion, the text forms of
 * containers, exception messages, SHA-256 and the system properties. The properties are one table
 * shared by the whole process, filled with platform values on demand, so each of their tests
 * starts with reset() to drop what an earlier one set. Their last test runs a table of step
 * sequences and requires the different readers of that state to agree after each one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/Exception.h"
#include "lib/base/Sha256.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/TextForms.h"
#include "lib/base/Utf.h"

using namespace zarn::base;

TEST(Utf, Utf16CountsAndRoundTrips) {
  struct Case {
    std::string text;
    std::size_t units;
  } cases[] = {{"", 0},
               {"abc", 3},
               {"\xC3\xA9", 1},
               {"\xE2\x82\xAC", 1},
               {"\xF0\x9F\x98\x80", 2},
               {"a\xF0\x9F\x98\x80z", 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(utf16Length(c.text), c.units) << c.text;
    EXPECT_EQ(toUtf8(toUtf16(c.text)), c.text);
    EXPECT_TRUE(isValidUtf8(c.text));
  }
  // Unit 0 is the letter a and units 1 and 2 are the surrogate pair, so unit 3 is z. In bytes that
  // is 1 for a plus 4 for the pair's character, which gives 5.
  EXPECT_EQ(utf8OffsetOfUtf16Index("a\xF0\x9F\x98\x80z", 3), 5u);
}

TEST(Utf, MalformedBytesAreReplacedNotFatal) {
  // Only the kind of replacement is checked here; how many come out for each input is settled for
  // lenientUtf8 in the next test.
  for (std::string bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
    EXPECT_FALSE(isValidUtf8(bad));
    // Each byte that starts no valid sequence becomes one replacement character.
    for (char16_t c : toUtf16(bad)) EXPECT_EQ(c, u'\uFFFD');
  }
  // A lone surrogate in UTF-16 becomes U+FFFD in UTF-8.
  EXPECT_EQ(toUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Utf, LenientDecodingKeepsGoodTextAndReplacesEachBadByte) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
      {r, r},  // a real replacement character is text like any other
      {"a\xFFz", "a" + r + "z"},
      {"\xC3", r},                          // cut short at the end
      {"\xE2\x82z", r + r + "z"},           // cut short before a letter: one each
      {"\xC0\xAF", r + r},                  // overlong
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
  };
  for (const auto& [raw, text] : cases) EXPECT_EQ(lenientUtf8(raw), text) << raw;
}

// Elements are rendered by the same rules as whole values, so the forms nest. A pair has no space
// after its comma, unlike a list or map.
TEST(TextForms, SharedRenderings) {
  EXPECT_EQ(show(std::optional<int>(3)), "Some(3)");
  EXPECT_EQ(show(std::optional<int>()), "None");
  EXPECT_EQ(show(std::vector<std::string>{"a", "b"}), "List(a, b)");
  EXPECT_EQ(show(std::vector<int>{}), "List()");
  EXPECT_EQ(show(std::map<std::string, int>{{"k", 1}, {"l", 2}}), "Map(k -> 1, l -> 2)");
  EXPECT_EQ(show(std::pair<int, bool>{1, true}), "(1,true)");
  EXPECT_EQ(show(std::optional<std::vector<int>>(std::vector<int>{1})), "Some(List(1))");
}

TEST(SystemProperties, SeededLikeAJvmAndUserSetTracked) {
  SystemProperties::reset();
  EXPECT_EQ(SystemProperties::get("os.name"), "Linux");
  EXPECT_EQ(SystemProperties::get("file.separator"), "/");
  EXPECT_TRUE(SystemProperties::get("user.home").has_value());
  EXPECT_TRUE(SystemProperties::userSet().empty());
  SystemProperties::setByUser("zarn.test", "1");
  EXPECT_EQ(SystemProperties::get("zarn.test"), "1");
  // The seeded platform entries do not count as set by the user.
  EXPECT_EQ(SystemProperties::userSet().size(), 1u);
  SystemProperties::reset();
  EXPECT_FALSE(SystemProperties::get("zarn.test").has_value());
}

TEST(Exception, MessagesAndTypeNames) {
  RequirementFailed r("x must be positive");
  // The constructor adds the prefix itself, so callers pass only the condition's text.
  EXPECT_EQ(r.message(), "requirement failed: x must be positive");
  EXPECT_EQ(r.toString(),
            "java.lang.IllegalArgumentException: requirement failed: x must be positive");
  EXPECT_THROW(require(false, "no"), RequirementFailed);
  EXPECT_EQ(messageOf(std::make_exception_ptr(IoException("disk"))), "disk");
}

TEST(SystemProperties, UserEntriesSeededOnDemandWithoutOverridingSetOnes) {
  SystemProperties::reset();
  // Set before anything is read, so the seeding of the user's entries comes later and must leave
  // this value alone.
  SystemProperties::set("user.home", "/elsewhere");
  EXPECT_EQ(SystemProperties::get("user.home"), "/elsewhere");
  EXPECT_TRUE(SystemProperties::get("user.name").has_value());
  EXPECT_EQ(SystemProperties::all().at("user.home"), "/elsewhere");
  // A removed platform entry is not seeded again later.
  SystemProperties::remove("user.name");
  EXPECT_FALSE(SystemProperties::get("user.name").has_value());
  EXPECT_FALSE(SystemProperties::all().count("user.name"));
  SystemProperties::reset();
}

TEST(SystemProperties, ExplicitlySetHoldsOnlyWhatWasSet) {
  SystemProperties::reset();
  EXPECT_TRUE(SystemProperties::explicitlySet().empty());
  SystemProperties::set("a.b", "1");
  // This replaces a platform value and so counts as set, while c, set and then removed, must leave
  // no trace.
  SystemProperties::setByUser("os.name", "Other");
  SystemProperties::set("c", "2");
  SystemProperties::remove("c");
  auto set = SystemProperties::explicitlySet();
  EXPECT_EQ(set, (std::map<std::string, std::string>{{"a.b", "1"}, {"os.name", "Other"}}));
  SystemProperties::reset();
}

// Whatever was set, set again, removed or seeded in between, the readers of explicit entries
// agree: each entry set and not removed, in name order, with its last value, and none that
// only the seeding put there.
TEST(SystemProperties, ExplicitReadersAgreeOnWhatWasSet) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::function<void()> steps;
    // Compared position by position, so it must be listed in name order.
    Entries expected;
    // What setByUser recorded, which can differ from the value now in force.
    Entries user;
  };
  // Too long for the buffer inside a typical std::string, so its characters are allocated
  // separately.
  const std::string longName = "c.a.name.longer.than.a.string.holds.in.place";
  const Case cases[] = {
      {"into an empty table",
       [&] {
         // Set out of name order, so the sorted result cannot come from the order of the calls.
         SystemProperties::set("b", "2");
         SystemProperties::set(longName, "3");
         SystemProperties::set("a.x", "1");
       },
       {{"a.x", "1"}, {"b", "2"}, {longName, "3"}},
       {}},
      {"over set entries",
       [] {
         SystemProperties::set("a", "0");
         SystemProperties::setByUser("b", "old");
         SystemProperties::set("d", "4");
         // A plain set changes the value in force to 2 but leaves the user's record of b at old.
         SystemProperties::set("b", "2");
         SystemProperties::set("c", "");
       },
       {{"a", "0"}, {"b", "2"}, {"c", ""}, {"d", "4"}},
       {{"b", "old"}}},
      {"over seeded entries",
       [] {
         (void)SystemProperties::get("os.name");
         // The get before this brings the platform values in first, so both calls replace seeded
         // entries and must turn them into explicit ones.
         SystemProperties::set("os.name", "Other");
         SystemProperties::set("file.separator", "|");
       },
       {{"file.separator", "|"}, {"os.name", "Other"}},
       {}},
      {"before the user's seeding",
       [] {
         SystemProperties::set("user.home", "/elsewhere");
         SystemProperties::setByUser("user.name", "x");
         (void)SystemProperties::get("user.home");
       },
       {{"user.home", "/elsewhere"}, {"user.name", "x"}},
       {{"user.name", "x"}}},
      {"a name set twice",
       [] {
         SystemProperties::set("b", "2");
         SystemProperties::set("a", "1");
         SystemProperties::setByUser("b", "3");
       },
       {{"a", "1"}, {"b", "3"}},
       {{"b", "3"}}},
      {"then removed",
       [] {
         SystemProperties::setByUser("a", "1");
         SystemProperties::set("b", "2");
         // Removal clears the user's record of the name along with its value.
         SystemProperties::remove("a");
       },
       {{"b", "2"}},
       {}},
      {"then reset",
       [] {
         SystemProperties::setByUser("a", "1");
         SystemProperties::reset();
       },
       {},
       {}},
      {"nothing", [] {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SystemProperties::reset();
    c.steps();
    Entries visited;
    // The views are copied into strings at once, so the collected entries do not depend on how
    // long the visited text lives.
    SystemProperties::forEachExplicit(
        [&visited](std::string_view k, std::string_view v) { visited.emplace_back(k, v); });
    EXPECT_EQ(visited, c.expected);
    EXPECT_EQ(SystemProperties::explicitEntries([](std::string_view) { return true; }), c.expected);
    Entries withoutB;
    for (const auto& e : c.expected)
      if (e.first != "b") withoutB.push_back(e);
    EXPECT_EQ(SystemProperties::explicitEntries([](std::string_view k) { return k != "b"; }),
              withoutB);
    EXPECT_EQ(SystemProperties::explicitlySet(),
              (std::map<std::string, std::string>(c.expected.begin(), c.expected.end())));
    std::optional<std::string> b;
    for (const auto& [k, v] : c.expected)
      if (k == "b") b = v;
    // In cases where b was not set, this expects nullopt.
    EXPECT_EQ(SystemProperties::explicitValue("b"), b);
    EXPECT_EQ(SystemProperties::userSet(),
              (std::map<std::string, std::string>(c.user.begin(), c.user.end())));
    // The whole table holds them too, over what the seeding gives.
    auto all = SystemProperties::all();
    for (const auto& [k, v] : c.expected) EXPECT_EQ(all[k], v) << k;
    // No case sets os.arch, so it can only come from the seeding, which explicit entries must not
    // suppress.
    EXPECT_TRUE(all.count("os.arch"));
  }
  SystemProperties::reset();
}

// The published examples, and lengths on each side of where the padding needs a second block.
TEST(Sha256, KnownDigestsAcrossThePaddingBoundaries) {
  // SHA-256 works on blocks of 64 bytes, and the padding needs at least 9: one marker byte and 8
  // for the length. So 55 bytes just fit one block (55 + 9 = 64), 56 and 63 spill into a second,
  // and 64 fill a block and leave the padding one of its own.
  const struct {
    std::string text;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const auto& c : cases) EXPECT_EQ(zarn::base::sha256Hex(c.text), c.hex) << c.text.size();
}
