/*
 * Checks that Gradle module metadata is read from JSON strictly and converted into the project
 * model the resolver works with. Small builders splice members into one fixed document head, so a
 * case shows just the part it is about. The decoding tests compare either the start of the
 * reader's error text or the fields of the decoded record. The conversion tests then call
 * project() on decoded documents, optionally with the component actually asked for, and inspect
 * variants, dependencies and publications. The last two tests go through a repository lookup,
 * where the same decoding and conversion run behind a fetch.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestFetch.h"
#include "resolver/core/Module.h"
#include "resolver/maven/GradleModule.h"
#include "resolver/maven/MavenRepository.h"
#include "resolver/util/ThreadPool.h"

using namespace quarry;
using maven::GradleModule;
using maven::GradleModuleCodec;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Throws JsonReaderException when the text is refused. Tests of accepted documents let that
// exception fail them, while failure() catches it and turns it into text.
GradleModule decode(const std::string& text) {
  return jsonpull::core::readFromString(text, jsonpull::core::ReaderConfig::defaults(),
                                        GradleModuleCodec::instance());
}

// The failure text without the offset and dump the reader appends.
std::string failure(const std::string& text) {
  // Only the reader's own exception is caught; one of another type would escape and fail the test
  // instead of passing for a decoding error.
  try {
    decode(text);
  } catch (const jsonpull::core::JsonReaderException& e) {
    std::string m = e.message();
    // When the marker is absent, find returns npos and substr keeps the whole message, so messages
    // without an offset come through unchanged.
    return m.substr(0, m.find(", offset: "));
  }
  // Stands for success, so one table can list refused and accepted documents side by side. No
  // expected error text starts with this word.
  return "decoded";
}

std::string fixture(const std::string& name) {
  return testfetch::readFile(std::string(ZARN_FIXTURES_DIR) + "/maven/" + name);
}

// Left open on purpose: the outer object has no closing brace. A user appends either "}" or a
// comma, more members and then the brace. The coordinates g:m:1 reappear in the conversion errors
// expected further down.
const std::string head =
    R"({"formatVersion":"1.1","component":{"group":"g","module":"m","version":"1"})";

// A document with one variant holding the given members.
std::string withVariant(const std::string& members) {
  // The comma is added only when there are members, as a trailing comma is itself a decoding
  // error. An empty string thus gives a variant with nothing but its name, and the brackets closed
  // here also close the object that head leaves open.
  return head + R"(,"variants":[{"name":"v")" + (members.empty() ? "" : "," + members) + "}]}";
}

// Nests one dependency, d:e, inside the single variant that withVariant builds. The members land
// in the dependency object, not in the variant.
std::string withDependency(const std::string& members) {
  return withVariant(R"("dependencies":[{"group":"d","module":"e")" +
                     (members.empty() ? "" : "," + members) + "}]");
}

// Builds an object of n string members. attributes(2, false) gives {"k0":"v0","k1":"v1"}. With
// repeat set the key number is i % 10, so 1025 members use just ten different keys; that shows the
// reader's limit counts inserts and not the entries left in the map.
std::string attributes(std::size_t n, bool repeat) {
  std::string s = "{";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ",";
    s += "\"k" + std::to_string(repeat ? i % 10 : i) + "\":\"v" + std::to_string(i) + "\"";
  }
  return s + "}";
}

// A component without attributes, to be passed to project() as the one really requested. It takes
// the place of the component written in the document, both for the version and in error texts.
GradleModule::Component actual(std::string g, std::string m, std::string v) {
  return GradleModule::Component{std::move(g), std::move(m), std::move(v), {}};
}

}  // namespace

TEST(GradleModuleDecoding, MalformedDocuments) {
  std::string deep;
  // The brackets are never closed. A reader that descended into them before checking the expected
  // type would need 10,000 levels; the cases below expect it to stop at the first bracket that
  // does not fit.
  for (int i = 0; i < 10000; ++i) deep += "[";
  struct Case {
    std::string name, text, message;
  };
  // The messages show which reader was at work. An attribute value that is not a string is read as
  // an int, so true and null give "illegal number", and 0.5 is read as 0 with the dot left over
  // where a comma or brace belongs. 2147483648 is one above the largest 32-bit int. The repeated
  // "name" is reported before its broken value "tru" is looked at. The truncated case keeps 30
  // characters of head, which ends inside the key "component".
  const Case cases[] = {
      {"empty object", "{}", "missing required field \"formatVersion\""},
      {"no component", R"({"formatVersion":"1"})", "missing required field \"component\""},
      {"component without group", R"({"formatVersion":"1","component":{"module":"m"}})",
       "missing required field \"group\""},
      {"null document", "null", "expected '{'"},
      {"array document", "[]", "expected '{'"},
      {"string document", "\"x\"", "expected '{'"},
      {"null format version", R"({"formatVersion":null})", "expected '\"'"},
      {"number format version", R"({"formatVersion":1})", "expected '\"'"},
      {"null component", R"({"formatVersion":"1","component":null})", "expected '{'"},
      {"null variant", head + R"(,"variants":[null]})", "expected '{'"},
      {"variants not an array", head + R"(,"variants":{}})", "expected '[' or null"},
      {"name twice, second malformed", head + R"(,"variants":[{"name":"a","name":tru]})",
       "duplicated field \"name\""},
      {"Name is another key", head + R"(,"variants":[{"Name":"a"}]})",
       "missing required field \"name\""},
      {"empty available-at", withVariant(R"("available-at":{})"), "missing required field \"url\""},
      {"available-at not null", withVariant(R"("available-at":nul)"), "expected value or null"},
      {"attribute true", withVariant(R"("attributes":{"a":true})"), "illegal number"},
      {"attribute null", withVariant(R"("attributes":{"a":null})"), "illegal number"},
      {"attribute fraction", withVariant(R"("attributes":{"a":1.5})"), "illegal number"},
      {"attribute exponent", withVariant(R"("attributes":{"a":1e3})"), "illegal number"},
      {"attribute leading zero", withVariant(R"("attributes":{"a":08})"),
       "illegal number with leading zero"},
      {"attribute after a lone zero", withVariant(R"("attributes":{"a":0.5})"),
       "expected '}' or ','"},
      {"attribute too large", withVariant(R"("attributes":{"a":2147483648})"),
       "value is too large for int"},
      {"attributes not an object", withVariant(R"("attributes":[])"), "expected '{' or null"},
      {"null in reject", withDependency(R"("version":{"reject":[null]})"), "expected '\"'"},
      {"number requires", withDependency(R"("version":{"requires":1})"), "expected '[' or null"},
      {"size as string", withVariant(R"("files":[{"name":"n","url":"u","size":"1"}])"),
       "illegal number"},
      {"digest as number", withVariant(R"("files":[{"name":"n","url":"u","sha1":1}])"),
       "expected '\"'"},
      {"endorse as string", withDependency(R"("endorseStrictVersions":"true")"), "illegal boolean"},
      {"1025 attributes", withVariant("\"attributes\":" + attributes(1025, false)),
       "too many map inserts"},
      {"1025 inserts, keys repeating", withVariant("\"attributes\":" + attributes(1025, true)),
       "too many map inserts"},
      {"1025 version entries", withDependency("\"version\":" + attributes(1025, false)),
       "too many map inserts"},
      {"trailing comma in an object", head + ",}", "expected '\"'"},
      {"trailing comma in an array", head + R"(,"variants":[{"name":"a"},]})", "expected '{'"},
      {"garbage after the document", head + "} x", "expected end of input"},
      {"missing comma", head + R"( "variants":[]})", "expected '}' or ','"},
      {"unlisted key with no value", head + R"(,"x":})", "expected value"},
      {"truncated", head.substr(0, 30), "unexpected end of input"},
      {"10,000 nested arrays", deep, "expected '{'"},
      {"10,000 nested arrays for variants", head + ",\"variants\":" + deep, "expected '{'"},
      {"unfinished deep unlisted value", head + ",\"x\":" + deep, "unexpected end of input"},
      {"invalid UTF-8 in a string", "{\"formatVersion\":\"\xC3\x28\"}",
       "malformed byte(s): 0xc3, 0x28"},
  };
  // Matching the start is enough, because a message may go on with details that the table leaves
  // out. The case name is printed on a mismatch, since all cases share this line.
  for (const auto& c : cases) EXPECT_THAT(failure(c.text), StartsWith(c.message)) << c.name;
}

// What a hostile server may send as a module file: each document ends in a decoding failure
// that says what is wrong (or decodes, when the oddity sits where nothing is read), never in a
// crash, a stack overflow or a hang.
TEST(GradleModuleDecoding, HostileDocumentsEndInAClearErrorOrDecode) {
  auto repeat = [](std::string_view piece, std::size_t n) {
    std::string out;
    // The full length is known beforehand, so the large inputs are built with one allocation.
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::size_t deep = 100000;
  // A one followed by 100,000 zeros, so 100,001 digits and no leading zero. A leading zero would
  // trigger a different error from the overflow wanted here.
  const std::string digits = "1" + repeat("0", 100000);
  std::string manyKeys = "{";
  // Each pair ends with a comma because the required members follow. They come last, so the
  // document decodes only if the reader gets past all 100,000 repeats of the unread key.
  for (int i = 0; i < 100000; ++i) manyKeys += "\"x\":" + std::to_string(i) + ",";
  manyKeys += R"("formatVersion":"1","component":{"group":"g","module":"m","version":"1"}})";
  struct Case {
    std::string name, text, message;  // "decoded" when the document is read
  };
  // Keys the schema knows and keys it does not are treated differently. Repeating "formatVersion"
  // is an error, repeating "x" is not; a huge number or bad UTF-8 is refused in a field that is
  // read, but skipped under "x". Skipped values must still be closed, so the unfinished nesting
  // fails at the end of input. With 100,000 nested objects the first brace opens the document and
  // the second stands where a key should start, hence the expected quote.
  const Case cases[] = {
      // Nesting: refused at the first bracket that is not where the schema wants it; skipped
      // values are counted through, never recursed into.
      {"100,000 nested arrays", repeat("[", deep), "expected '{'"},
      {"100,000 nested objects", repeat("{", deep), "expected '\"'"},
      {"100,000 nested arrays for variants", head + ",\"variants\":" + repeat("[", deep),
       "expected '{'"},
      {"100,000 nested objects for attributes", withVariant("\"attributes\":" + repeat("{", deep)),
       "expected '\"'"},
      {"100,000 nested values under an unread key, closed",
       head + ",\"x\":" + repeat("[{\"a\":", deep) + "1" + repeat("}]", deep) + "}", "decoded"},
      {"100,000 nested values under an unread key, unfinished",
       head + ",\"x\":" + repeat("[{\"a\":", deep) + "}", "unexpected end of input"},
      // Numbers: too large for the field, or not an integer at all.
      {"a size of 100,001 digits",
       withVariant(R"("files":[{"name":"n","url":"u","size":)" + digits + "}]"),
       "value is too large for long"},
      {"a size just above the largest long",
       withVariant(R"("files":[{"name":"n","url":"u","size":9223372036854775808}])"),
       "value is too large for long"},
      {"a size just below the smallest long",
       withVariant(R"("files":[{"name":"n","url":"u","size":-9223372036854775809}])"),
       "value is too large for long"},
      {"a size of 1e400", withVariant(R"("files":[{"name":"n","url":"u","size":1e400}])"),
       "illegal number"},
      {"an attribute of 100,001 digits", withVariant("\"attributes\":{\"a\":" + digits + "}"),
       "value is too large for int"},
      {"a number of 100,001 digits under an unread key", head + ",\"x\":" + digits + "}",
       "decoded"},
      {"a number of 100,001 digits as the format version", "{\"formatVersion\":" + digits + "}",
       "expected '\"'"},
      // Keys given twice.
      {"format version twice", R"({"formatVersion":"1","formatVersion":"2"})",
       "duplicated field \"formatVersion\""},
      {"component twice", head + R"(,"component":{"group":"g","module":"m","version":"1"}})",
       "duplicated field \"component\""},
      {"100,000 unread keys, all the same", manyKeys, "decoded"},
      {"100,000 repeats of one attribute",
       withVariant("\"attributes\":{" + repeat("\"a\":1,", deep) + "\"a\":1}"),
       "too many map inserts"},
      // Bytes that are no UTF-8.
      {"a lone continuation byte", "{\"formatVersion\":\"\x80\"}", "malformed byte(s): 0x80"},
      {"an overlong slash", "{\"formatVersion\":\"\xC0\xAF\"}", "malformed byte(s): 0xc0, 0xaf"},
      {"an encoded surrogate", "{\"formatVersion\":\"\xED\xA0\x80\"}",
       "malformed byte(s): 0xed, 0xa0, 0x80"},
      {"a code point above U+10FFFF", "{\"formatVersion\":\"\xF4\x90\x80\x80\"}",
       "malformed byte(s): 0xf4, 0x90, 0x80, 0x80"},
      {"a sequence cut by the closing quote", "{\"formatVersion\":\"\xE2\x82\"}",
       "malformed byte(s)"},
      {"a sequence cut by the end of input", "{\"formatVersion\":\"\xE2\x82", "unexpected end"},
      {"invalid bytes in a key", "{\"format\xFFVersion\":\"1\"}", "malformed byte(s)"},
      {"a lone surrogate escape", R"({"formatVersion":"\ud800 and more"})",
       "illegal escape sequence"},
      {"surrogate escapes out of order", R"({"formatVersion":"\udc00\ud800"})",
       "illegal surrogate character pair"},
      {"a cut escape", R"({"formatVersion":"\u00"})", "expected hex digit"},
      {"invalid bytes in an unread value", head + ",\"x\":\"\xFF\xFE\"}", "decoded"},
  };
  for (const auto& c : cases) {
    std::string got = failure(c.text);
    EXPECT_THAT(got, StartsWith(c.message)) << c.name;
  }
}

TEST(GradleModuleDecoding, AcceptedDocuments) {
  // The smallest document accepted: a format version and a component with group, module and
  // version. Missing, null and empty variants all come out as an empty list, and whitespace after
  // the closing brace is allowed.
  auto minimal = decode(head + "}");
  EXPECT_EQ(minimal.formatVersion, "1.1");
  EXPECT_EQ(minimal.component.group, "g");
  EXPECT_TRUE(minimal.component.attributes.empty());
  EXPECT_TRUE(minimal.variants.empty());
  EXPECT_TRUE(decode(head + R"(,"variants":null})").variants.empty());
  EXPECT_TRUE(decode(head + R"(,"variants":[]} )"
                            "\n\t ")
                  .variants.empty());

  // Keys in any order, unlisted keys of every kind skipped and repeated; escapes in keys read.
  std::string deep = "[";
  // One bracket is already in the string, so this makes 10,001 opening brackets, matched by the
  // 10,001 closing ones of the next loop. A count that is off by one would make the whole document
  // malformed.
  for (int i = 0; i < 10000; ++i) deep += "[";
  for (int i = 0; i < 10001; ++i) deep += "]";
  auto m = decode(
      R"({"x":{"a":[1,{"b":null}]},"variants":[{"n\u0061me":"v","y":true,"y":false,"z":-1.5e3,
    "files":[{"url":"u","name":"n","size":4294967296,"md5":null}],"available-at":null}],"x":"s","deep":)" +
      deep + R"(,"component":{"version":"1","module":"m","group":"g"},"formatVersion":"f"})");
  // An ASSERT, because the next line takes a reference to the first element and must not run on an
  // empty list.
  ASSERT_EQ(m.variants.size(), 1u);
  const auto& v = m.variants[0];
  EXPECT_EQ(v.name, "v");
  EXPECT_FALSE(v.availableAt);
  ASSERT_EQ(v.files.size(), 1u);
  // 4294967296 is 2 to the power of 32, so it would not survive being read into 32 bits.
  EXPECT_EQ(v.files[0].size, std::optional<std::int64_t>(4294967296));
  EXPECT_FALSE(v.files[0].md5);

  // A dependency with only group and module: the optional parts must read as empty or false
  // instead of failing as missing.
  auto d = decode(withDependency(""));
  const auto& dep = d.variants[0].dependencies[0];
  EXPECT_TRUE(dep.version0.empty());
  EXPECT_TRUE(dep.attributes.empty());
  EXPECT_FALSE(dep.endorseStrictVersions);
  EXPECT_TRUE(dep.version().empty());

  // Attribute values: integers become their decimal text; the last of a repeated key wins.
  auto a = decode(withVariant(R"("attributes":{"i":8,"n":-3,"z":0,"mz":-0,"s":"08","i":17})"));
  // The text is formed from the parsed integer, so -0 becomes "0", while the quoted "08" keeps its
  // leading zero. Unquoted, 08 would be refused.
  EXPECT_EQ(a.variants[0].attributesMap(),
            (std::map<std::string, std::string>{
                {"i", "17"}, {"n", "-3"}, {"z", "0"}, {"mz", "0"}, {"s", "08"}}));
  // Overwriting does not move an entry: "i" is given first as 8 and last as 17, and the entry
  // holding 17 still stands in front of "n".
  EXPECT_EQ(a.variants[0].attributes.entries().front().first,
            "i");  // at the place of its first occurrence
  // The largest number of attributes accepted; the malformed documents above show that one more is
  // refused.
  EXPECT_EQ(decode(withVariant("\"attributes\":" + attributes(1024, false)))
                .variants[0]
                .attributes.size(),
            1024u);

  // version0 keeps every entry as written, either a string or a list, with null read as an empty
  // list. version() is the narrower view that conversion errors print: it drops the list entries,
  // so of these three only "strictly" is left.
  auto ver = decode(
      withDependency(R"("version":{"strictly":"1.5","reject":["1.1","1.2"],"rejected":null})"));
  const auto& vm = ver.variants[0].dependencies[0].version0;
  ASSERT_EQ(vm.size(), 3u);
  EXPECT_EQ(*vm.get("reject"),
            (GradleModule::StringOrSeqString{std::vector<std::string>{"1.1", "1.2"}}));
  EXPECT_EQ(*vm.get("rejected"), (GradleModule::StringOrSeqString{std::vector<std::string>{}}));
  EXPECT_EQ(ver.variants[0].dependencies[0].version().size(), 1u);
  EXPECT_EQ(*ver.variants[0].dependencies[0].version().get("strictly"), "1.5");
}

// A number and a string with the same digits decode to equal records, since the integer is stored
// as its decimal text.
TEST(GradleModuleRecords, EqualityAndCachedAttributes) {
  EXPECT_EQ(decode(withVariant(R"("attributes":{"a":17})")),
            decode(withVariant(R"("attributes":{"a":"17"})")));
  auto one = decode(withVariant(R"("attributes":{"a":1})"));
  // The copy is taken before attributesMap() is called, so the call is made on just one of the
  // two. They must still be equal: whatever that call leaves behind in the record may not count in
  // the comparison.
  auto two = one;
  one.variants[0].attributesMap();
  EXPECT_EQ(one, two);
  GradleModule::ModuleFile plain{"n",          "u",          std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt};
  GradleModule::ModuleFile sized = plain;
  // An absent size differs from a present one, so equality has to compare the optional members as
  // well as name and url.
  sized.size = 1;
  EXPECT_EQ(plain, (GradleModule::ModuleFile{"n", "u", std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt, std::nullopt}));
  EXPECT_FALSE(plain == sized);
}

TEST(GradleModuleConversion, APublishedLibrary) {
  auto doc = decode(fixture("lib-1.2.module"));
  auto p = doc.project(actual("org.example", "lib", "1.2"));
  EXPECT_EQ(p.module()->repr(), "org.example:lib");
  EXPECT_EQ(p.version0(), version::Version("1.2"));
  EXPECT_FALSE(p.relocated());
  EXPECT_EQ(p.configurations(), GradleModule::configurations());
  EXPECT_TRUE(p.publications0().empty());
  EXPECT_TRUE(p.info().description.empty());

  // Each dependency becomes one line of text: variant, module, constraint, and "endorse" if set.
  // The comparison below then covers order, owner and version at once, and a mismatch prints
  // readably.
  std::vector<std::string> deps;
  for (const auto& [v, d] : p.dependencies0())
    deps.push_back(v.asAttributes()->variantName + " " + d->module()->repr() + " " +
                   d->versionConstraint()->asString() +
                   (d->endorseStrictVersions() ? " endorse" : ""));
  EXPECT_THAT(deps, ElementsAre("apiElements com.example.base:base 2.0",
                                "apiElements com.example.platform:platform 3.1 endorse",
                                "runtimeElements com.example.base:base 2.0",
                                "runtimeElements com.example.log:log 1.7"));
  // Index 1 relies on the order just checked, where the platform is the second entry.
  const auto& platform = *p.dependencies0()[1].second;
  // Must hold before the next line, which dereferences the attributes-based view of the selector.
  ASSERT_TRUE(platform.variantSelector().isAttributesBased());
  EXPECT_EQ(platform.variantSelector().asAttributesBased()->matchers.size(), 1u);
  ASSERT_EQ(p.dependencyManagement0().size(), 1u);
  const auto& util = *p.dependencyManagement0()[0].second;
  // strictly [1.0,2.0) and prefers 1.5 merge; the rejected list plays no part.
  EXPECT_EQ(util.versionConstraint()->preferred(),
            std::optional<version::Version>(version::Version("1.5")));
  // The interval is half open: 1.9 lies inside, while the upper bound 2.0 does not.
  EXPECT_TRUE(util.versionConstraint()->interval().contains(version::Version("1.9")));
  EXPECT_FALSE(util.versionConstraint()->interval().contains(version::Version("2.0")));

  // The test-fixtures variant declares another capability: no variant entry, but its files stay.
  EXPECT_EQ(p.variants().size(), 3u);
  EXPECT_FALSE(p.variants().count(core::Variant::Attributes{"testFixturesApiElements"}));
  // One more than the variants above: publications are kept even for the variant that was left out
  // for its capability.
  EXPECT_EQ(p.variantPublications().size(), 4u);
  EXPECT_EQ(p.variants().at(core::Variant::Attributes{"apiElements"}).at("org.gradle.jvm.version"),
            "11");
  EXPECT_THAT(p.variantPublications().at(core::Variant::Attributes{"sourcesElements"}),
              ElementsAre(core::VariantPublication{"lib-1.2-sources.jar", "lib-1.2-sources.jar"}));
}

TEST(GradleModuleConversion, VariantsPublishedElsewhere) {
  // With no actual component given, the document's own coordinates are used.
  auto multi = decode(fixture("multi-2.0.module")).project(std::nullopt);
  EXPECT_TRUE(multi.relocated());
  ASSERT_EQ(multi.dependencies0().size(), 2u);
  // A variant published elsewhere turns into a dependency on the module that holds it. Its version
  // is only preferred, the interval stays unbounded and there are no matchers, so the pointer
  // itself rules out no version and no variant.
  const auto& jvm = *multi.dependencies0()[0].second;
  EXPECT_EQ(jvm.module()->repr(), "org.example:multi-jvm");
  EXPECT_EQ(jvm.versionConstraint()->preferred(),
            std::optional<version::Version>(version::Version("2.0")));
  EXPECT_EQ(jvm.versionConstraint()->interval(), version::VersionInterval::unbounded());
  EXPECT_TRUE(jvm.variantSelector().asAttributesBased()->matchers.empty());
  EXPECT_EQ(
      multi.variants().at(core::Variant::Attributes{"jsApiElements-published"}).at("$relocated"),
      "true");

  auto caps = decode(fixture("caps-3.0.module"));
  auto p = caps.project(std::nullopt);
  EXPECT_FALSE(p.relocated());  // one variant is published here
  std::vector<std::string> names;
  for (const auto& [k, v] : p.variants()) names.push_back(k.variantName);
  EXPECT_THAT(names, ElementsAre("anyVersion", "default", "relocatedPart"));
  EXPECT_EQ(p.variantPublications().size(), 4u);
  std::vector<std::string> deps;
  for (const auto& [v, d] : p.dependencies0()) deps.push_back(d->module()->name().value());
  EXPECT_THAT(deps, ElementsAre("part", "legacy", "dep"));  // available-at first
  // The actual component decides the capability match, not the document's own.
  auto asOld = caps.project(actual("org.example", "caps", "2.9"));
  // The list is reused, so it has to be emptied first. With 2.9 as the actual version
  // "otherVersion" comes in and "default" drops out, while the other two variants stay in both
  // runs.
  names.clear();
  for (const auto& [k, v] : asOld.variants()) names.push_back(k.variantName);
  EXPECT_THAT(names, ElementsAre("anyVersion", "otherVersion", "relocatedPart"));
  EXPECT_EQ(asOld.version0(), version::Version("2.9"));
}

TEST(GradleModuleConversion, DependencyVersionShapes) {
  struct Case {
    std::string version;   // the dependency's version object
    std::string expected;  // the constraint text, or the error message
  };
  // The table pins which shapes are understood. "strictly" wins over "requires", so 1.5 beats 1.2.
  // A string "reject" is tolerated beside "strictly" or "prefers" but not beside "requires".
  // "prefers" alone must be a single version, not an interval. The list under "rejects" is dropped
  // before the shape is judged, which leaves a plain "requires" of 1.2. The interval [3.0,2.0) has
  // its lower bound above the upper one, so it is reported as invalid and not as an unknown shape.
  const Case cases[] = {
      {"{}", ""},
      {R"({"requires":"1.2"})", "1.2"},
      {R"j({"strictly":"[1.0,2.0)"})j", "[1.0,2.0)"},
      {R"({"strictly":"1.5","requires":"1.2"})", "1.5"},
      {R"({"strictly":"1.5","reject":"1.1"})", "1.5"},
      {R"({"prefers":"1.3"})", "1.3"},
      {R"({"prefers":"1.3","reject":"1.1"})", "1.3"},
      {R"({"requires":"1.2","rejects":["1.1"]})", "1.2"},
      {R"j({"prefers":"[1.0,2.0)"})j",
       "Unrecognized dependency version shape for d:e in g:m:1: Map(prefers -> [1.0,2.0))"},
      {R"({"requires":"1.2","reject":"1.1"})",
       "Unrecognized dependency version shape for d:e in g:m:1: Map(requires -> 1.2, reject -> "
       "1.1)"},
      {R"({"foo":"bar"})",
       "Unrecognized dependency version shape for d:e in g:m:1: Map(foo -> bar)"},
      {R"j({"requires":"[3.0,2.0)","prefers":"1.0"})j",
       "Invalid version specification: Map(requires -> [3.0,2.0))"},
  };
  for (const auto& c : cases) {
    // Decoding stays outside the try block: all these documents are well formed JSON for the
    // schema, and a decoding failure must not be mistaken for a conversion error.
    auto doc = decode(withDependency("\"version\":" + c.version));
    std::string got;
    try {
      // The constraint text and the error message end up in the same variable, so one column of
      // the table serves both outcomes. at(0) throws if the dependency is missing, which fails the
      // test instead of reading past the end.
      got = doc.project(std::nullopt).dependencies0().at(0).second->versionConstraint()->asString();
    } catch (const maven::GradleModuleException& e) {
      got = e.message();
    }
    EXPECT_EQ(got, c.expected) << c.version;
  }
  // "requires" and "prefers" merge into one constraint.
  auto merged = decode(withDependency(R"j("version":{"requires":"[1.0,2.0)","prefers":"1.3"})j"))
                    .project(std::nullopt)
                    .dependencies0()[0]
                    .second->versionConstraint();
  // The preferred version comes from "prefers" and the interval from "requires"; neither replaces
  // the other.
  EXPECT_EQ(merged->preferred(), std::optional<version::Version>(version::Version("1.3")));
  EXPECT_TRUE(merged->interval().contains(version::Version("1.0")));
  // The error names the actual component, not the document's.
  try {
    decode(withDependency(R"j("version":{"prefers":"[1,2)"})j"))
        .project(actual("org", "name", "1.0"));
    // Reached only when project() did not throw; without it the test would pass in silence.
    ADD_FAILURE();
  } catch (const maven::GradleModuleException& e) {
    EXPECT_EQ(
        e.message(),
        "Unrecognized dependency version shape for d:e in org:name:1.0: Map(prefers -> [1,2))");
  }
}

TEST(GradleModuleConversion, DependencyDetails) {
  auto p =
      decode(withDependency(
                 R"("attributes":{"org.gradle.jvm.version":11},"endorseStrictVersions":false)"))
          .project(std::nullopt);
  const auto& d = *p.dependencies0()[0].second;
  // The expected name and matcher are built by the library's own parser, so the test does not
  // depend on how it represents this attribute. The number 11 must give the same matcher as the
  // text "11".
  auto [name, matcher] =
      core::VariantSelector::VariantMatcher::fromString("org.gradle.jvm.version", "11");
  EXPECT_EQ(d.variantSelector().asAttributesBased()->matchers.at(name), matcher);
  auto q = decode(withDependency(R"("attributes":{"org.gradle.jvm.version":"11"})"))
               .project(std::nullopt);
  EXPECT_EQ(d, *q.dependencies0()[0].second);  // false endorse and no endorse are the same
  // Files keep document order and duplicates; sizes and digests are not carried over.
  auto files =
      decode(withVariant(R"("files":[{"name":"a","url":"x","sha1":"00"},{"name":"a","url":"y"}])"))
          .project(std::nullopt);
  // The document has one variant, so the first map entry is the one wanted. Both files are called
  // "a" and differ only in url, and both must survive.
  EXPECT_THAT(files.variantPublications().begin()->second,
              ElementsAre(core::VariantPublication{"a", "x"}, core::VariantPublication{"a", "y"}));
  auto empty = decode(head + "}").project(std::nullopt);
  // No variants means none is published elsewhere, and that must not count as "all of them are":
  // an empty module is not relocated.
  EXPECT_FALSE(empty.relocated());
  EXPECT_TRUE(empty.variants().empty());
  EXPECT_TRUE(empty.variantPublications().empty());
  EXPECT_TRUE(empty.dependencies0().empty());
}

TEST(GradleModuleConversion, FailuresTravelThroughTheLookup) {
  auto repo = maven::MavenRepository::apply("https://r.example")->withCheckModule(true);
  auto pool = std::make_shared<util::FixedThreadPool>(2, std::chrono::milliseconds(1000));
  const std::string url = "https://r.example/g/m/1/m-1.module";
  // Three ways for a conversion to fail after the JSON was read without error: an unknown version
  // shape, an interval with its bounds reversed, and a group name with a slash in it.
  const std::string texts[] = {
      withDependency(R"j("version":{"prefers":"[1,2)"})j"),
      withDependency(R"j("version":{"requires":"[3.0,2.0)","prefers":"1.0"})j"),
      R"({"formatVersion":"1","component":{"group":"g","module":"m","version":"1"},"variants":[{"name":"v",
        "dependencies":[{"group":"a/b","module":"c"}]}]})",
  };
  for (const auto& text : texts) {
    // A fresh store for each text, so the list of fetched URLs checked at the end belongs to this
    // lookup alone.
    testfetch::Memory m;
    m.put(url, text);
    auto task = repo->find0(core::Module::apply(core::Organization("g"), core::ModuleName("m")),
                            version::Version("1"), m.fetch(), util::Monad::instance())
                    .run;
    // attempt() turns a failure inside the task into a Left value, so the error can be inspected
    // here instead of being thrown out of unsafeRun.
    auto outcome = task.attempt().unsafeRun(pool);
    ASSERT_TRUE(outcome.isLeft()) << text;
    EXPECT_THAT(zarn::base::messageOf(outcome.leftValue()),
                ::testing::AnyOf(HasSubstr("version"), HasSubstr("a/b")));
    // The module file is the only URL requested: a document that was found but cannot be converted
    // ends the lookup, with no second try at the POM.
    EXPECT_THAT(m.fetched(), ElementsAre(url));
  }
}

TEST(GradleModuleConversion, ReadThroughAFileRepository) {
  // The fixtures folder laid out as a repository: org/example/lib/1.2/lib-1.2.module.
  auto root =
      std::filesystem::temp_directory_path() / ("zarn-module-repo-" + std::to_string(::getpid()));
  auto dir = root / "org" / "example" / "lib" / "1.2";
  // Existing folders are no error here, and the copy below overwrites, so remains of an earlier
  // run under the same process id do no harm.
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(std::string(ZARN_FIXTURES_DIR) + "/maven/lib-1.2.module",
                             dir / "lib-1.2.module",
                             std::filesystem::copy_options::overwrite_existing);
  auto repo = maven::MavenRepository::apply("file://" + root.string())->withCheckModule(true);
  auto lib = core::Module::apply(core::Organization("org.example"), core::ModuleName("lib"));
  auto found = testfetch::run(
      repo->find0(lib, version::Version("1.2"), testfetch::fileFetch(), util::Monad::instance()));
  ASSERT_TRUE(found.isRight()) << found.leftValue();
  const auto& project = *found.rightValue().second;
  // Asks for the runtime variant of a library. Both attributes take part in picking the variant
  // whose files moduleArtifacts returns.
  core::VariantSelector::AttributesBased runtime;
  runtime.matchers.emplace("org.gradle.usage",
                           core::VariantSelector::VariantMatcher::Equals("java-runtime"));
  runtime.matchers.emplace("org.gradle.category",
                           core::VariantSelector::VariantMatcher::Equals("library"));
  auto d = core::Dependency::apply(
      lib, version::VersionConstraint::lazy("1.2"), core::VariantSelector(runtime),
      core::MinimizedExclusions::none(), core::Publication::empty(), false, true);
  auto files = found.rightValue().first;
  auto artifacts = repo->moduleArtifacts(*d, project, std::nullopt);
  // Exactly one file may match, and the check must come before the element is accessed.
  ASSERT_EQ(artifacts.size(), 1u);
  // The file's url in the document is relative and is resolved against the folder of the module
  // file. The jar was never copied there; only the computed address is compared, nothing is
  // downloaded.
  EXPECT_EQ(artifacts[0].second.url, "file://" + (dir / "lib-1.2.jar").string());
  std::filesystem::remove_all(root);
}
