// The readings that the cache judges a Maven repository's files by where no checksum vouched for
// them: each file the repository reads carries the one it reads the file with, which takes what
// the repository reads and refuses a web page with the repository's own reason.
#include <gtest/gtest.h>

#include <fstream>

#include "resolver/core/Module.h"
#include "resolver/maven/MavenRepository.h"
#include "support/TempDir.h"

using namespace quarry;
using maven::MavenRepository;
using maven::MavenRepositoryInternal;
using version::Version;

namespace {

const std::string R = "https://repo.example/maven2";
const std::string kPage = "<!DOCTYPE html>\n<html><head><title>Sign in</title></head></html>\n";

std::optional<std::string> judged(const util::Artifact& a, const std::string& text) {
  zarn::testing::TempDir dir;
  std::string path = dir / "file";
  std::ofstream(path, std::ios::binary) << text;
  return a.contentCheck->refusal(path);
}

TEST(MavenContentChecks, EachFileIsJudgedAsTheRepositoryReadsIt) {
  auto repo = MavenRepository::apply(R);
  const auto& in = repo->internal();
  auto lib = core::Module::apply(core::Organization("org.example"), core::ModuleName("lib"));
  auto dir = MavenRepositoryInternal::moduleVersionPath(*lib, Version("1.2"));
  const std::string snapshot =
      "<metadata><groupId>org.example</groupId><artifactId>lib</artifactId>"
      "<version>1.0-SNAPSHOT</version><versioning><snapshot><timestamp>20240101.123456</timestamp>"
      "<buildNumber>3</buildNumber></snapshot></versioning></metadata>";
  struct Case {
    const char* name;
    util::Artifact artifact;
    std::string what;
    std::vector<std::string> read;          // texts the repository reads, which are kept
    std::string why;                        // the refusal of a web page
    std::vector<std::string> refused = {};  // other texts it does not read
  };
  const Case cases[] = {
      {"a POM",
       in.pomArtifact(Version("1.2"), dir, "lib", std::nullopt),
       "a POM",
       {"<project><groupId>org.example</groupId><artifactId>lib</artifactId>"
        "<version>1.2</version></project>",
        // Coordinates from the parent, a byte-order mark, an HTML entity.
        "\xef\xbb\xbf<?xml version=\"1.0\"?><project><parent><groupId>org.example</groupId>"
        "<artifactId>p</artifactId><version>1</version></parent><artifactId>lib</artifactId>"
        "<name>caf&eacute;</name></project>"},
       "No organization found",
       {"", "<project><groupId>org.example</groupId>", "{\"formatVersion\":\"1.1\"}"}},
      {"a module's version listing",
       in.versionsArtifact(*lib),
       "a Maven metadata file",
       {"<metadata><groupId>org.example</groupId><artifactId>lib</artifactId><versioning>"
        "<versions><version>1.2</version></versions></versioning></metadata>"},
       "document type declarations are not allowed",
       {"<project/>"}},
      {"a snapshot's versioning",
       in.actualSnapshotVersioningArtifact(*lib, Version("1.0-SNAPSHOT")),
       "a Maven metadata file",
       {snapshot},
       "document type declarations are not allowed",
       {"<metadata/>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.artifact.contentCheck);
    EXPECT_EQ(c.artifact.contentCheck->what(), c.what);
    for (const auto& text : c.read) EXPECT_EQ(judged(c.artifact, text), std::nullopt) << text;
    auto page = judged(c.artifact, kPage);
    ASSERT_TRUE(page);
    EXPECT_NE(page->find(c.why), std::string::npos) << *page;
    for (const auto& text : c.refused) EXPECT_TRUE(judged(c.artifact, text)) << text;
    // Its signature is no file of the kind; neither is a directory listing, a web page itself.
    EXPECT_FALSE(c.artifact.extra.at("sig").contentCheck);
  }
  EXPECT_FALSE(in.artifactFor(R + "/org/example/lib/", true).contentCheck);
}

// Where the cache asked the reading, the repository takes what it read rather than reading the
// same text again: once, and only for exactly that text (a file changed since is read anew).
TEST(MavenContentChecks, WhatTheReadingKeptIsTakenOnceForTheSameTextOnly) {
  auto repo = MavenRepository::apply(R);
  auto lib = core::Module::apply(core::Organization("org.example"), core::ModuleName("lib"));
  auto pom = repo->internal().pomArtifact(
      Version("1.2"), MavenRepositoryInternal::moduleVersionPath(*lib, Version("1.2")), "lib",
      std::nullopt);
  auto kept = maven::readingOf<core::ProjectPtr>(pom);
  ASSERT_TRUE(kept);
  const std::string text =
      "<project><groupId>org.example</groupId><artifactId>lib</artifactId><version>1.2</version>"
      "</project>";
  EXPECT_EQ(kept->take(text), std::nullopt);  // nothing read yet
  ASSERT_EQ(judged(pom, text), std::nullopt);
  EXPECT_EQ(kept->take(text + " "), std::nullopt);
  ASSERT_EQ(judged(pom, text), std::nullopt);
  auto project = kept->take(text);
  ASSERT_TRUE(project);
  EXPECT_EQ((*project)->module()->repr(), "org.example:lib");
  EXPECT_EQ(kept->take(text), std::nullopt);
  // A refused text leaves nothing to take.
  ASSERT_TRUE(judged(pom, kPage));
  EXPECT_EQ(kept->take(kPage), std::nullopt);
  // Each request carries a reading of its own.
  EXPECT_NE(maven::readingOf<core::ProjectPtr>(repo->internal().pomArtifact(
                Version("1.2"), MavenRepositoryInternal::moduleVersionPath(*lib, Version("1.2")),
                "lib", std::nullopt)),
            kept);
}

}  // namespace
