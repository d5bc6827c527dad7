// Whole resolutions through a file repository that holds what a careless or hostile publisher
// may put there: a version listing of a hundred thousand entries, POM files that are no XML.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "ApiSupport.h"
#include "resolver/api/Platform.h"
#include "resolver/api/Resolve.h"
#include "resolver/maven/MavenRepository.h"
#include "support/TempDir.h"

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

// The outcome of resolving one dependency from the repository at root: the chosen version,
// or the failure's text (a resolution error or a failure of the run itself).
std::string resolveOne(const fs::path& root, const TempDir& scratch, const std::string& group,
                       const std::string& name, const std::string& constraint) {
  auto cache = cache::FileCache::apply(fs::path(scratch.path()) / "cache");
  auto request = Resolve::apply(cache)
                     .withDependencies({dep(group, name, constraint)})
                     .withRepositories({maven::MavenRepository::apply("file://" + root.string())});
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
