// Whole resolutions through a repository that holds what a careless or hostile publisher may
// put there: a version listing of a hundred thousand entries, POM files that are no XML (from
// a folder), metadata and ivy.xml files that are no XML (from the loopback server).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "ApiSupport.h"
#include "resolver/api/Platform.h"
#include "resolver/api/Resolve.h"
#include "resolver/maven/MavenRepository.h"
#include "resolver/params/RepositoryParser.h"
#include "support/TempDir.h"
#include "support/httpd/Httpd.h"

namespace fs = std::filesystem;
using namespace quarry;
using zarn::testing::TempDir;

namespace {

using apitest::dep;

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string pom(const std::string& group, const std::string& name, const std::string& version) {
  return "<project><modelVersion>4.0.0</modelVersion><groupId>" + group + "</groupId><artifactId>" +
         name + "</artifactId><version>" + version + "</version></project>";
}

// The outcome of resolving one dependency from the repositories: the chosen version, or the
// failure's text (a resolution error or a failure of the run itself).
std::string resolveOne(const std::vector<RepositoryPtr>& repositories, const TempDir& scratch,
                       const std::string& group, const std::string& name,
                       const std::string& constraint) {
  auto cache = cache::FileCache::apply(fs::path(scratch.path()) / "cache");
  auto request = Resolve::apply(cache)
                     .withDependencies({dep(group, name, constraint)})
                     .withRepositories(repositories);
  try {
    auto resolution = ResolveTaskOps::either(request, Platform::globalExecutionContext());
    if (resolution.isLeft()) return resolution.leftValue()->toString();
    for (const auto& [module, version] : resolution.rightValue()->retainedVersions())
      if (module->name().value() == name) return version.repr();
    return "no version for " + name;
  } catch (const zarn::base::Exception& e) {
    return e.toString();
  }
}

// The same from the Maven repository in the folder at root.
std::string resolveOne(const fs::path& root, const TempDir& scratch, const std::string& group,
                       const std::string& name, const std::string& constraint) {
  return resolveOne({maven::MavenRepository::apply("file://" + root.string())}, scratch, group,
                    name, constraint);
}

}  // namespace

// The listing's versions in a shuffled order, each given twice; the range takes the highest.
// Keeping the first of each version once must stay near linear in the listing's length (it
// used to compare every version with every one kept, minutes for this listing).
TEST(HostileRepository, AListingOfAHundredThousandVersionsResolvesARange) {
  TempDir repo, scratch;
  const int n = 100000;
  std::vector<std::string> versions;
  versions.reserve(2 * n);
  for (int i = 0; i < n; ++i) {
    versions.push_back("1." + std::to_string(i));
    versions.push_back("1." + std::to_string(i));
  }
  std::shuffle(versions.begin(), versions.end(), std::mt19937(40));
  std::string metadata =
      "<metadata><groupId>org.many</groupId><artifactId>many</artifactId><versioning><versions>";
  for (const auto& v : versions) metadata += "<version>" + v + "</version>";
  metadata += "</versions></versioning></metadata>";
  fs::path dir = fs::path(repo.path()) / "org" / "many" / "many";
  write(dir / "maven-metadata.xml", metadata);
  const std::string top = "1." + std::to_string(n - 1);
  write(dir / top / ("many-" + top + ".pom"), pom("org.many", "many", top));

  EXPECT_EQ(resolveOne(repo.path(), scratch, "org.many", "many", "[1,)"), top);
  // The highest in a range that cuts the listing, where no POM was published: the next
  // candidates are tried in order, the highest first.
  const std::string mid = "1.50000";
  write(dir / mid / ("many-" + mid + ".pom"), pom("org.many", "many", mid));
  EXPECT_EQ(resolveOne(repo.path(), scratch, "org.many", "many", "[1.49990,1.50001)"), mid);
}

// A POM that the XML parser refuses ends the run with a failure that names the module and
// the file it was read from, then the parser's reason.
TEST(HostileRepository, APomThatIsNoXmlNamesTheModuleAndTheFile) {
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  laughs += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">";
  for (int i = 2; i <= 9; ++i) {
    std::string prev = "&lol" + std::to_string(i - 1) + ";";
    std::string refs;
    for (int k = 0; k < 10; ++k) refs += prev;
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + refs + "\">";
  }
  laughs += "]><project><groupId>&lol9;</groupId></project>";
  const std::string good = pom("org.bad", "lib", "1.0");
  std::string utf16 = "\xFF\xFE";
  for (char c : good) {
    utf16 += c;
    utf16 += '\0';
  }
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;  // the parser's, at the end of the text
  };
  const Case cases[] = {
      {"a NUL byte", "<project>\n<groupId>org.bad" + std::string(1, '\0') + "</groupId></project>",
       "not well-formed (invalid token) at line 2, column 17"},
      {"a truncated file", good.substr(0, good.size() / 2), "at line 1, column"},
      {"an empty file", "", "no element found at line 1, column 1"},
      {"UTF-16 with a byte-order mark", utf16, "at line 1, column"},
      {"a billion laughs", laughs, "amplification"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir repo, scratch;
    fs::path file = fs::path(repo.path()) / "org" / "bad" / "lib" / "1.0" / "lib-1.0.pom";
    write(file, c.bytes);
    std::string text = resolveOne(repo.path(), scratch, "org.bad", "lib", "1.0");
    EXPECT_NE(text.find("org.bad:lib:1.0"), std::string::npos) << text;
    EXPECT_NE(text.find("file://" + file.string()), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    // Module and file come before the reason.
    EXPECT_LT(text.find("file://" + file.string()), text.find(c.reason)) << text;
  }
}

// A version listing, a snapshot's versioning or an ivy.xml that the XML parser refuses: the
// failure names the module, then the file's URL, then the parser's reason, as for a POM. (The
// server has no checksum files: the cache refuses each as a download, "Not ... from <url>: ".)
TEST(HostileRepository, MetadataAndIvyFilesThatAreNoXmlNameTheirUrl) {
  zarn::testing::Httpd server({.otherHost = false});
  const std::string broken = "<metadata><versioning><versions><version>1.0</version>";
  server.put("/m2/org/bad/listed/maven-metadata.xml", broken);
  server.put("/m2/org/bad/snap/1.0-SNAPSHOT/maven-metadata.xml", broken);
  server.put("/ivy/org.bad/ivied/1.0/ivys/ivy.xml", "<ivy-module version=\"2.0\"><info");
  auto ivy = parse::RepositoryParser::repositories0(
      {"ivy:" + server.url("/ivy/") +
       "[organisation]/[module]/[revision]/[type]s/[artifact](-[classifier]).[ext]"});
  ASSERT_TRUE(ivy.isSuccess());
  std::vector<RepositoryPtr> repositories = ivy.value();
  repositories.push_back(maven::MavenRepository::apply(server.url("/m2")));
  struct Case {
    const char* name;
    const char* module;
    const char* constraint;
    std::string file;  // the one that does not parse
  };
  const Case cases[] = {
      {"a range's listing", "listed", "[1,)", "/m2/org/bad/listed/maven-metadata.xml"},
      {"a snapshot's versioning", "snap", "1.0-SNAPSHOT",
       "/m2/org/bad/snap/1.0-SNAPSHOT/maven-metadata.xml"},
      {"an ivy.xml", "ivied", "1.0", "/ivy/org.bad/ivied/1.0/ivys/ivy.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    std::string text = resolveOne(repositories, scratch, "org.bad", c.module, c.constraint);
    const std::string lead =
        std::string("Error downloading org.bad:") + c.module + ":" + c.constraint + "\n";
    EXPECT_NE(text.find(lead), std::string::npos) << text;
    const std::string named = " from " + server.url(c.file) + ": ";
    const auto at = text.find(named);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no " << named << " in " << text;
      continue;
    }
    EXPECT_NE(text.find("XmlParseException", at), std::string::npos) << text;
  }
}
