/*
 * Pins how JSON text becomes a JVM index and how a lookup picks entries from it. The read tests
 * push raw bytes through the two decoders and compare one string, either the index's text form or
 * the trimmed failure message, so nesting, key order and error offsets are all checked by text
 * equality. The lookup tests skip JSON: they build an index around one version table for linux and
 * amd64, ask for a name and a version request, and compare the joined versions or the error text.
 */
#include <gtest/gtest.h>

#include "IndexFixtures.h"
#include "Support.h"
#include "jvm/JvmIndex.h"
#include "lib/base/TextForms.h"

namespace quarry::jvm {
namespace {

// The span borrows the text's storage, so the characters behind s must outlive the decoding call
// that reads them.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The index's text form, or the failure's message without the dump.
std::string decoded(const util::Either<std::exception_ptr, JvmIndex>& r) {
  if (r.isRight()) return r.rightValue().toString();
  std::string m = jvm_test::describe(r.leftValue());
  // Cutting at the dump leaves a message that ends with the offset, which is the form at() builds.
  // A message without a dump is kept whole.
  auto dump = m.find(", buf:");
  return "error: " + (dump == std::string::npos ? m : m.substr(0, dump));
}

std::string full(std::string_view json) { return decoded(JvmIndex::fromBytes(bytesOf(json))); }
// This shape holds only names and versions. The platform comes from the two arguments, so the
// expected text still shows linux and amd64 as the outer maps, and the prefix is the empty Some()
// where full() gives Some(jdk@).
std::string perPlatform(std::string_view json) {
  return decoded(JvmIndex::shortIndexFromBytes(bytesOf(json), "linux", "amd64"));
}

// Offsets are written as eight hex digits, so offset 24 becomes 0x00000018. With the terminator
// that fits in buf.
std::string at(std::string_view m, int offset) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", offset);
  return "error: jsonpull.core.JsonReaderException: " + std::string(m) + ", offset: 0x" + buf;
}

// Keys run from "0" to n-1: members(2, "{}") gives {"0":{},"1":{}}. The value is pasted in as raw
// JSON, so a string value must bring its own quotes.
std::string members(int n, const std::string& value) {
  std::string s = "{";
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + ("\"" + std::to_string(i) + "\":" + value);
  return s + "}";
}

TEST(JvmIndexRead, BothShapes) {
  EXPECT_EQ(full(R"({"linux": {"amd64": {"jdk@temurin": {"17.0.2": "tgz+https://x/17.tgz"}}}})"),
            "JvmIndex(Map(linux -> Map(amd64 -> Map(jdk@temurin -> Map(17.0.2 -> "
            "Some(tgz+https://x/17.tgz))))), "
            "Some(jdk@))");
  // The input names 17.0.2 first, yet 17.0.1 is printed first: the text form follows key order,
  // not input order. A null descriptor is kept as None instead of dropping the version.
  EXPECT_EQ(perPlatform(R"({"temurin": {"17.0.2": "tgz+u", "17.0.1": null}})"),
            "JvmIndex(Map(linux -> Map(amd64 -> Map(temurin -> Map(17.0.1 -> None, 17.0.2 -> "
            "Some(tgz+u))))), "
            "Some())");
  // Null counts as an empty object at the top and at the platform level, and a repeated key keeps
  // its last value. An error offset is the zero-based position of the byte that did not fit: in
  // the text with 17 as a descriptor, the digit 1 is byte 24. Input that stops early reports its
  // own length, 30 for the text that lacks one closing brace.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{}", "JvmIndex(Map(), Some(jdk@))"},
      {" null ", "JvmIndex(Map(), Some(jdk@))"},
      {R"({"linux": null, "darwin": {}})",
       "JvmIndex(Map(darwin -> Map(), linux -> Map()), Some(jdk@))"},
      {R"({"a": {"b": {"c": {"1": "x", "1": "y"}}}})",
       "JvmIndex(Map(a -> Map(b -> Map(c -> Map(1 -> Some(y))))), Some(jdk@))"},
      {"", at("unexpected end of input", 0)},
      {"[]", at("expected '{' or null", 0)},
      {"{} {}", at("expected end of input", 3)},
      {R"({"a": {"b": {"c": {"1": 17}}}})", at("expected '\"' or null", 24)},
      {R"({"a": {"b": {"c": {"1": {"x": "y"}}}}})", at("expected '\"' or null", 24)},
      {R"({"a": {"b": {"c": ["x"]}}})", at("expected '{' or null", 18)},
      {R"({"a": 1})", at("expected '{' or null", 6)},
      {R"({"a": {} "b": {}})", at("expected '}' or ','", 9)},
      {R"({"a": {"b": {"c": {"1": "x"}}})", at("unexpected end of input", 30)},
      // A bomb of nested objects and arrays ends at the first level that wants a string.
      {std::string(100000, '{'), at("expected '\"'", 1)},
      {R"({"a": {"b": {"c": {"1": )" + std::string(100000, '[') + "}}}}",
       at("expected '\"' or null", 24)},
  };
  // Two of the inputs run to more than 100,000 characters, so the failure message shows just the
  // first 60.
  for (const auto& [json, expected] : cases) EXPECT_EQ(full(json), expected) << json.substr(0, 60);
  EXPECT_EQ(perPlatform(R"({"temurin": {"17": 1}})"), at("expected '\"' or null", 19));
  // 1,024 members at any level, never 1,025.
  EXPECT_EQ(full(members(1024, "{}")).substr(0, 22), "JvmIndex(Map(0 -> Map(");
  // The limit is tried at both ends of the nesting: top overflows the outermost map of the full
  // shape, inner the innermost map of the per-platform shape.
  const std::string top = members(1025, "{}"),
                    inner = "{\"temurin\": " + members(1025, "\"tgz+u\"") + "}";
  // The value is read before its insert is refused, so the offset is the last byte of member
  // 1,025. In top that is the value's closing brace, with one brace after it, hence size - 2. In
  // inner it is the closing quote, with two braces after it, hence size - 3.
  EXPECT_EQ(full(top), at("too many map inserts", static_cast<int>(top.size()) - 2));
  EXPECT_EQ(perPlatform(inner), at("too many map inserts", static_cast<int>(inner.size()) - 3));
  // The default reader configuration shows where the failure lies.
  auto r = JvmIndex::fromBytes(bytesOf("[]"));
  EXPECT_NE(jvm_test::describe(r.leftValue()).find(", buf:"), std::string::npos);
}

TEST(JvmIndexRead, Descriptors) {
  auto d = [](const std::string& text) {
    auto r = JvmIndex::parseDescriptor(text);
    return r.isLeft() ? "error: " + r.leftValue()
                      : r.rightValue().first.toString() + " " + r.rightValue().second;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tgz+https://x/jdk.tar.gz", "Tgz https://x/jdk.tar.gz"},
      {"zip+https://x/a+b.zip", "Zip https://x/a+b.zip"},
      {"tzst+", "Tzst "},
      {"gz+https://x/jdk.gz", "Gzip https://x/jdk.gz"},
      {"https://x/jdk.tgz", "error: Malformed url descriptor 'https://x/jdk.tgz'"},
      {"TGZ+u", "error: Unrecognized archive type 'TGZ'"},
      {"+u", "error: Unrecognized archive type ''"},
      {"tar.gz+u", "error: Unrecognized archive type 'tar.gz'"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(d(text), expected) << text;
  // Short names must survive parse and shortName() unchanged, even where the type prints under
  // another name, as "gz" does with Gzip.
  for (const char* s : {"ar", "gz", "xz", "tar", "tgz", "tbz2", "txz", "tzst", "zip"}) {
    auto kind = cache::ArchiveType::parse(s);
    ASSERT_TRUE(kind.has_value()) << s;
    EXPECT_EQ(kind->shortName(), s);
  }
}

// Wraps one version table as linux, amd64 and a key made of prefix plus "temurin". The default is
// a present but empty prefix; nullopt means no prefix at all. The key is built first because
// prefix is moved from afterwards.
JvmIndex index(JvmIndex::VersionTable versions, std::optional<std::string> prefix = std::string()) {
  std::string key = prefix.value_or("") + "temurin";
  return JvmIndex(JvmIndex::Content{{"linux", {{"amd64", {{key, std::move(versions)}}}}}},
                  std::move(prefix));
}

// The versions of the entries, or the error text.
std::string found(const JvmIndex& idx, const std::string& name, const std::string& version,
                  std::optional<std::string> os = std::string("linux"),
                  std::optional<std::string> arch = std::string("amd64")) {
  auto r = idx.lookup(name, version, os, arch);
  if (r.isLeft()) return "error: " + r.leftValue();
  std::string out;
  for (const auto& e : r.rightValue()) out += (out.empty() ? "" : " ") + e.version;
  return out;
}

TEST(JvmIndexLookup, VersionRequests) {
  // 17.0.10 tells version order from text order: as text it would sort before 17.0.2, but results
  // must list it after.
  const JvmIndex modern = index({{"17.0.1", "tgz+u1"},
                                 {"17.0.2", "tgz+u2"},
                                 {"21.0.1", "zip+u3"},
                                 {"17.0.10", "tgz+u4"},
                                 {"18", "tgz+u5"}});
  // A short request such as "17" covers every version below it, while the full "17.0.1" does not
  // pull in 17.0.10. The latest forms return all versions in ascending order, so the newest is the
  // last entry, not the sole one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"17", "17.0.1 17.0.2 17.0.10"},
      {"17+", "17.0.1 17.0.2 17.0.10"},
      {"17.+", "17.0.1 17.0.2 17.0.10"},
      {"17.0", "17.0.1 17.0.2 17.0.10"},
      {"17.0.1", "17.0.1"},
      {"latest.release", "17.0.1 17.0.2 17.0.10 18 21.0.1"},
      {"latest.integration", "17.0.1 17.0.2 17.0.10 18 21.0.1"},
      {"latest.stable", "17.0.1 17.0.2 17.0.10 18 21.0.1"},
      {"[18,)", "18 21.0.1"},
      {"[17,18)", "17.0.1 17.0.2 17.0.10"},
      {"[1,)", "17.0.1 17.0.2 17.0.10 18 21.0.1"},
      {"16", "error: No temurin version matching '16' found"},
      {"[19,18]", "error: Invalid version constraint '[19,18]'"},
      {"17<script>", "error: Invalid version constraint '17<script>'"},
      // The empty text is the empty constraint, which no version lies in.
      {"", "error: No temurin version matching '' found"},
  };
  for (const auto& [request, expected] : cases)
    EXPECT_EQ(found(modern, "temurin", request), expected) << request;

  // With a table of "1." versions, a request gets "1." put before it: "8" becomes "1.8" and finds
  // 1.8.0.292. Requests "1", "1+" and "1.8" still work as written. An interval is prefixed too, so
  // "[1,)", valid for the modern table, is an invalid constraint here.
  const JvmIndex old = index({{"1.8.0.292", "tgz+a"}, {"1.11.0.11", "tgz+b"}});
  const std::vector<std::pair<std::string, std::string>> oldCases = {
      {"8", "1.8.0.292"},
      {"11", "1.11.0.11"},
      {"1", "1.8.0.292 1.11.0.11"},
      {"1+", "1.8.0.292 1.11.0.11"},
      {"1.8", "1.8.0.292"},
      {"17", "error: No temurin version matching '1.17' found"},
      {"[1,)", "error: Invalid version constraint '1.[1,)'"},
  };
  for (const auto& [request, expected] : oldCases)
    EXPECT_EQ(found(old, "temurin", request), expected) << request;
  // "latest.release" is no latest request once "1." stands before it.
  const std::string latest = found(old, "temurin", "latest.release");
  EXPECT_NE(latest.find("'1.latest.release'"), std::string::npos) << latest;
  // An empty table is treated like one that holds just "1." versions, which is why the error names
  // '1.17'.
  EXPECT_EQ(found(index({}), "temurin", "17"), "error: No temurin version matching '1.17' found");
}

TEST(JvmIndexLookup, PlatformNamesAndDescriptors) {
  // One bad descriptor among the matches fails the whole lookup: "17" selects 17.0.1 and 17.0.2
  // and reports 'bogus', though 17.0.2 is well formed. Asking for "17.0.2" succeeds because
  // unselected versions are not parsed into the result.
  const JvmIndex idx = index(
      {{"17.0.1", "bogus"}, {"17.0.2", "tgz+https://x/17.0.2.tgz"}, {"21.0.1", std::nullopt}});
  EXPECT_EQ(found(idx, "temurin", "17"), "error: Malformed url descriptor 'bogus'");
  EXPECT_EQ(found(idx, "temurin", "17.0.2"), "17.0.2");
  EXPECT_EQ(found(idx, "temurin", "21"),
            "error: Missing url descriptor for temurin version 21.0.1");
  EXPECT_EQ(found(idx, "temurin", "21.0.1"),
            "error: Missing url descriptor for temurin version 21.0.1");
  EXPECT_EQ(found(idx, "temurin", "17", "darwin"), "error: No JVM found for OS darwin");
  EXPECT_EQ(found(idx, "temurin", "17", "linux", "arm64"),
            "error: No JVM found for OS linux and CPU architecture arm64");
  EXPECT_EQ(found(idx, "zulu", "17"), "error: JVM zulu not found");
  // The detected platform stands in for absent names.
  EXPECT_EQ(found(idx, "temurin", "17.0.2", std::nullopt, std::nullopt), "17.0.2");

  // The caller gives the bare name and the lookup adds the prefix. A name that already carries
  // "jdk@" is therefore not found, even though the table's key is exactly "jdk@temurin".
  const JvmIndex prefixed = index({{"17.0.2", "tgz+u"}}, std::string("jdk@"));
  EXPECT_EQ(found(prefixed, "temurin", "17"), "17.0.2");
  EXPECT_EQ(found(prefixed, "jdk@temurin", "17"), "error: JVM jdk@temurin not found");
  EXPECT_EQ(found(index({{"17.0.2", "tgz+u"}}, std::nullopt), "temurin", "17"), "17.0.2");

  auto r = prefixed.lookup("temurin", "17", std::string("linux"), std::string("amd64"));
  ASSERT_TRUE(r.isRight());
  // The entry carries the name as requested, without the prefix of the table's key.
  const JvmIndexEntry& e = r.rightValue().at(0);
  EXPECT_EQ(e,
            (JvmIndexEntry{"linux", "amd64", "temurin", "17.0.2", cache::ArchiveType::Tgz, "u"}));
  EXPECT_EQ(e.toString(), "JvmIndexEntry(linux, amd64, temurin, 17.0.2, Tgz, u)");
  // A single compressed file is the kind the archive cache calls Gzip.
  auto gz = index({{"17.0.2", "gz+u"}})
                .lookup("temurin", "17", std::string("linux"), std::string("amd64"));
  // The index above was a temporary and is gone by now, so the entries must not refer back into
  // it.
  ASSERT_TRUE(gz.isRight());
  EXPECT_EQ(gz.rightValue().at(0).toString(),
            "JvmIndexEntry(linux, amd64, temurin, 17.0.2, Gzip, u)");
}

// The table orders its keys as text, so "17" comes before "17.0" and "17.0.0" although they are
// listed in reverse here. All three tie as versions, which gives the URLs c, b, a.
TEST(JvmIndexLookup, EqualVersionsKeepTheTableOrder) {
  // 17.0 and 17.0.0 compare equal; the sort is stable over the table's order.
  const JvmIndex idx = index({{"17.0.0", "tgz+a"}, {"17.0", "tgz+b"}, {"17", "tgz+c"}});
  auto r = idx.lookup("temurin", "[17,18)", std::string("linux"), std::string("amd64"));
  ASSERT_TRUE(r.isRight());
  std::vector<std::string> urls;
  for (const auto& e : r.rightValue()) urls.push_back(e.url);
  EXPECT_EQ(urls, (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(index({{"1", "tgz+a"}}), index({{"1", "tgz+a"}}));
  // The prefix argument also changes the stored key, so these two differ in both content and
  // prefix.
  EXPECT_FALSE(index({{"1", "tgz+a"}}) == index({{"1", "tgz+a"}}, std::string("jdk@")));
}

}  // namespace
}  // namespace quarry::jvm
