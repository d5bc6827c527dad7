/*
 * Reads JVM indices out of small jars written to a temporary folder, which a fake fetcher hands to
 * the load in place of a download. The load asks the fetcher for files, seeks the platform's entry
 * or index.json in them in order, and parses the first it finds. The loaded helpers turn an index
 * or a failure into one text, with the causes of a failure joined by an arrow. contentCheck and
 * fromModule, covered too, report a jar without an index as a value.
 */
#include <gtest/gtest.h>

#include "IndexFixtures.h"
#include "Support.h"
#include "jvm/JvmIndex.h"
#include "lib/paths/Files.h"
#include "support/TempDir.h"

namespace quarry::jvm {
namespace {

using jvm_test::describe;
using jvm_test::ec;
using jvm_test::FixedFetcher;

const std::string kPlatformEntry = JvmChannel::perPlatformIndexEntry("linux", "amd64");

JvmChannel::FromModule channel() {
  return {JvmChannel::centralModule("linux", "amd64"), version::VersionConstraint::lazy("0.0.4")};
}

// The index of a load over the files, or the failure's description.
std::string loaded(std::shared_ptr<FixedFetcher> fetcher) {
  // The task runs inside the try, so failures of the fetch, the zip and the parse end up in the
  // same text, told from an index by the "failed" prefix.
  try {
    return JvmIndex::load(fetcher, channel(), std::string("linux"), std::string("amd64"))
        .unsafeRun(ec())
        .toString();
  } catch (...) {
    return "failed: " + describe(std::current_exception());
  }
}
std::string loaded(std::vector<std::string> files) {
  return loaded(std::make_shared<FixedFetcher>(std::move(files)));
}

class JvmIndexLoad : public ::testing::Test {
 protected:
  std::string file(const std::string& name) { return (dir / name).toString(); }
  std::string jar(const std::string& name,
                  const std::vector<std::pair<std::string, std::string>>& entries) {
    jvm_test::writeZip(file(name), entries);
    return file(name);
  }
  zarn::testing::TempDir tmpDir;
  const dupra::Path dir{tmpDir.path()};
  // The short form starts at the JDK name, and the load files it under the os and architecture it
  // was asked for; fullIndex names these itself.
  const std::string shortIndex = R"({"temurin": {"17.0.2": "tgz+https://x/17.tgz"}})";
  const std::string fullIndex =
      R"({"linux": {"amd64": {"jdk@zulu": {"21": "zip+https://x/21.zip"}}}})";
};

TEST_F(JvmIndexLoad, EntriesAreSoughtPerPlatformFirstAndOnlyTheChosenOneIsRead) {
  const std::string shortText =
      "JvmIndex(Map(linux -> Map(amd64 -> Map(temurin -> Map(17.0.2 -> "
      "Some(tgz+https://x/17.tgz))))), Some())";
  // Both entries: the full one is never read, whatever it holds and wherever it stands.
  EXPECT_EQ(loaded({jar("both.jar", {{"index.json", "not json"}, {kPlatformEntry, shortIndex}})}),
            shortText);
  EXPECT_EQ(loaded({jar("both2.jar", {{kPlatformEntry, shortIndex}, {"index.json", "not json"}})}),
            shortText);
  // The last field follows the names in the index: jdk@ here, where the JDK is listed as jdk@zulu,
  // and nothing above for the bare temurin.
  EXPECT_EQ(loaded({jar("full.jar", {{"META-INF/MANIFEST.MF", "x"}, {"index.json", fullIndex}})}),
            "JvmIndex(Map(linux -> Map(amd64 -> Map(jdk@zulu -> Map(21 -> "
            "Some(zip+https://x/21.zip))))), Some(jdk@))");
  // Another platform's entry is not a candidate.
  const std::string other =
      jar("other.jar", {{JvmChannel::perPlatformIndexEntry("darwin", "arm64"), shortIndex},
                        {"index.json", fullIndex}});
  EXPECT_EQ(loaded({other}).rfind("JvmIndex(Map(linux -> Map(amd64 -> Map(jdk@zulu -> ", 0), 0u);
  // "{}" and null are empty indices.
  EXPECT_EQ(loaded({jar("empty.jar", {{kPlatformEntry, "null"}})}),
            "JvmIndex(Map(linux -> Map(amd64 -> Map())), Some())");
}

TEST_F(JvmIndexLoad, FilesAreTriedInOrderAndABrokenEntryEndsTheLoad) {
  const std::string none = jar("none.jar", {{"META-INF/MANIFEST.MF", "x"}});
  const std::string good = jar("good.jar", {{kPlatformEntry, shortIndex}});
  const std::string broken = jar(
      "broken.jar", {{kPlatformEntry, R"({"temurin": {"17": 17}})"}, {"index.json", fullIndex}});
  const std::string notZip = file("not-a-zip.jar");
  dupra::write(dir / "not-a-zip.jar", "plain text");

  EXPECT_EQ(loaded({none, good}).substr(0, 9), "JvmIndex(");
  // The broken per-platform entry is never replaced by index.json or the next file (which would
  // fail differently if it were opened).
  const std::string failed = loaded({broken, notZip});
  // The offset is that of the number 17 standing where a string should be: counting from 0 in
  // {"temurin": {"17": 17}}, it is character 19, hex 13. The text from buf on is cut off before
  // comparing.
  EXPECT_EQ(failed.substr(0, failed.find(", buf:")),
            "failed: java.lang.RuntimeException: Error parsing " + broken + "!" + kPlatformEntry +
                " <- jsonpull.core.JsonReaderException: expected '\"' or null, offset: 0x00000013");
  // A jar with no index entry is passed over, but a file that is no zip ends the load: the failure
  // names that file and is not a "not found" one.
  EXPECT_EQ(
      loaded({none, notZip})
          .rfind("failed: java.io.IOException: Cannot open " + notZip + " as a zip archive: ", 0),
      0u);
  EXPECT_EQ(loaded({none, none}),
            "failed: java.lang.RuntimeException: No index found in "
            "com.corvent.jvm-index:index-linux-amd64 <- "
            "java.lang.RuntimeException: " +
                kPlatformEntry + " or index.json not found in " + none + ", " + none);
  // The vector is spelled out because a bare {} would fit both overloads of loaded. With no files,
  // the list that ends the message is empty.
  EXPECT_EQ(loaded(std::vector<std::string>{}),
            "failed: java.lang.RuntimeException: No index found in "
            "com.corvent.jvm-index:index-linux-amd64 <- "
            "java.lang.RuntimeException: " +
                kPlatformEntry + " or index.json not found in ");
  EXPECT_EQ(loaded({file("missing.jar")}).rfind("failed: java.io.IOException: Cannot open ", 0),
            0u);
}

// How the cache judges an index jar where no checksum vouched for it: as the load reads it, a
// jar that would fail the load is refused for the load's reason, in one line; one the load reads
// is kept.
TEST_F(JvmIndexLoad, TheContentCheckRefusesWhatTheLoadCannotRead) {
  auto check = JvmIndex::contentCheck(std::string("linux"), std::string("amd64"));
  EXPECT_EQ(check->what(), "a JVM index");
  for (const auto& name : {jar("short.jar", {{kPlatformEntry, shortIndex}}),
                           jar("full.jar", {{"index.json", fullIndex}})})
    EXPECT_EQ(check->refusal(name), std::nullopt) << name;

  const std::string none = jar("none.jar", {{"META-INF/MANIFEST.MF", "x"}});
  // A web page where the index should be: the zip opens, and the parse fails at the first
  // character, <. The page holds line breaks, so this case also tries the one-line rule checked
  // below.
  const std::string page =
      jar("page.jar", {{kPlatformEntry, "<!DOCTYPE html>\n<html>Sign in</html>\n"}});
  const std::string other =
      jar("other.jar", {{JvmChannel::perPlatformIndexEntry("darwin", "arm64"), shortIndex}});
  dupra::write(dir / "not-a-zip.jar", "plain text");
  // These are only the beginnings of the messages, which may go on with details from the parser or
  // the zip reader.
  const std::pair<std::string, std::string> refused[] = {
      {none, kPlatformEntry + " or index.json not found in " + none},
      {other, kPlatformEntry + " or index.json not found in " + other},
      {page, "Error parsing " + page + "!" + kPlatformEntry +
                 ": expected '{' or null, offset: 0x00000000"},
      {file("not-a-zip.jar"), "Cannot open " + file("not-a-zip.jar") + " as a zip archive: "},
  };
  for (const auto& [jarFile, why] : refused) {
    auto refusal = check->refusal(jarFile);
    ASSERT_TRUE(refusal) << jarFile;
    EXPECT_EQ(refusal->substr(0, why.size()), why);
    EXPECT_EQ(refusal->find('\n'), std::string::npos) << *refusal;
  }
}

TEST_F(JvmIndexLoad, HostileJarsFailWithTheirErrors) {
  // A truncated jar, cut anywhere, fails with an I/O error and nothing else.
  const std::string whole = jar("whole.jar", {{"META-INF/MANIFEST.MF", std::string(4000, 'm')},
                                              {kPlatformEntry, shortIndex}});
  const std::string bytes = dupra::read.bytes(dir / "whole.jar");
  // A zip keeps its directory at the end of the file, so losing even the last byte must show; a
  // cut of 0 gives an empty file.
  for (std::size_t cut :
       {std::size_t{0}, std::size_t{10}, bytes.size() / 2, bytes.size() - 30, bytes.size() - 1}) {
    dupra::write.over(dir / "cut.jar", bytes.substr(0, cut));
    const std::string got = loaded({file("cut.jar")});
    EXPECT_EQ(got.rfind("failed: java.io.IOException: ", 0), 0u) << cut << ": " << got;
  }
  // An entry that inflates past the limit is refused before it is held whole.
  const std::string bomb =
      jar("bomb.jar", {{kPlatformEntry, std::string(JvmIndex::maxEntrySize + 1, ' ')}});
  // The spaces shrink to a jar under 1 MiB although they inflate to one byte over the limit, so
  // the jar's size on disk tells nothing and the limit has to count inflated bytes.
  EXPECT_LT(dupra::size(dir / "bomb.jar"), 1 << 20);
  EXPECT_EQ(loaded({bomb}), "failed: java.io.IOException: Cannot read " + kPlatformEntry + " of " +
                                bomb + ": it holds more than " +
                                std::to_string(JvmIndex::maxEntrySize) + " bytes");
  // A JSON bomb inside the limit ends at its first wrong value.
  const std::string deep = jar("deep.jar", {{kPlatformEntry, std::string(1000000, '{')}});
  const std::string got = loaded({deep});
  // The first brace opens an object, where a quoted key must follow; the second, at offset 1, is
  // already wrong, so the million braces never become nesting.
  EXPECT_EQ(got.substr(0, got.find(", buf:")),
            "failed: java.lang.RuntimeException: Error parsing " + deep + "!" + kPlatformEntry +
                " <- jsonpull.core.JsonReaderException: expected '\"', offset: 0x00000001");
}

TEST_F(JvmIndexLoad, TheFetchRunsWithTheTaskAndThePickedVersionIsReported) {
  auto fetcher = std::make_shared<FixedFetcher>(
      std::vector<std::string>{jar("a.jar", {{kPlatformEntry, shortIndex}})}, std::string("0.0.4"));
  // This only builds the task. The fetch belongs to its run, and a task can run again: two runs
  // make two fetches and two reports.
  auto task = JvmIndex::load(fetcher, channel(), std::string("linux"), std::string("amd64"));
  EXPECT_EQ(fetcher->fetches.load(), 0);
  task.unsafeRun(ec());
  task.unsafeRun(ec());
  EXPECT_EQ(fetcher->fetches.load(), 2);
  EXPECT_EQ(fetcher->lastModule, "com.corvent.jvm-index:index-linux-amd64");
  EXPECT_EQ(fetcher->lastConstraint, "0.0.4");
  EXPECT_EQ(fetcher->reports,
            (std::vector<std::string>{"com.corvent.jvm-index:index-linux-amd64:0.0.4",
                                      "com.corvent.jvm-index:index-linux-amd64:0.0.4"}));

  // This load fails for want of files, yet its report is there, so the report does not depend on
  // an index being found. With no picked version it says [unknown].
  auto unknown = std::make_shared<FixedFetcher>(std::vector<std::string>{});
  loaded(unknown);
  EXPECT_EQ(unknown->reports,
            (std::vector<std::string>{"com.corvent.jvm-index:index-linux-amd64:[unknown]"}));

  auto failing = std::make_shared<FixedFetcher>(std::vector<std::string>{});
  // A failed fetch passes on unwrapped, and nothing is reported for it.
  failing->failure = std::make_exception_ptr(zarn::base::Exception("resolution failed"));
  EXPECT_EQ(loaded(failing), "failed: java.lang.RuntimeException: resolution failed");
  EXPECT_TRUE(failing->reports.empty());

  // Other platforms look for their own entry; fromModule gives "not found" as a value.
  const std::string musl =
      jar("musl.jar", {{JvmChannel::perPlatformIndexEntry("linux-musl", "arm64"), shortIndex}});
  auto found = JvmIndex::fromModule(std::make_shared<FixedFetcher>(std::vector<std::string>{musl}),
                                    channel(), std::string("linux-musl"), std::string("arm64"))
                   .unsafeRun(ec());
  ASSERT_TRUE(found.isRight());
  EXPECT_EQ(found.rightValue().content().count("linux-musl"), 1u);
  // The musl jar holds no entry for plain linux. Where load would throw, fromModule gives the
  // message as the left value.
  auto missing =
      JvmIndex::fromModule(std::make_shared<FixedFetcher>(std::vector<std::string>{musl}),
                           channel(), std::string("linux"), std::string("amd64"))
          .unsafeRun(ec());
  ASSERT_TRUE(missing.isLeft());
  EXPECT_EQ(missing.leftValue().message(), kPlatformEntry + " or index.json not found in " + musl);
}

}  // namespace
}  // namespace quarry::jvm
