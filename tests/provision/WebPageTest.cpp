// A web page where a file of a repository should be (a login page, a captive portal, a
// misconfigured mirror), from a server that has no checksum files: the real launcher's run
// fails naming the URL and what came, keeps nothing of it, and once the server has the real
// file again the next run gets it with no cleaning by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "ManualPage.h"
#include "launcher/BuildConstants.h"
#include "support/E2eProject.h"
#include "support/httpd/Httpd.h"

namespace fs = std::filesystem;
using zarn::testing::ColdProject;
using zarn::testing::Httpd;
using zarn::testing::readFile;
using zarn::testing::TempDir;
using zarn::testing::writeFile;

namespace {

const std::string kVersion(zarn::constants::BuildInfo::zarnVersion);
const std::string kPage =
    "<!DOCTYPE html>\n<html><head><title>Sign in</title></head><body>Sign in to go on</body>"
    "</html>\n";
const std::string kDaemon = "/com/corvent/zarn-runner-daemon_3/" + kVersion;
const std::string kIvyDaemon = "/ivy/com.corvent/zarn-runner-daemon_3/" + kVersion;
const std::string kIvyPattern = "[organisation]/[module]/[revision]/[type]s/[artifact].[ext]";
const std::string kIndex = "/com/corvent/jvm-index/index-linux-amd64/9.9.9/index-linux-amd64-9.9.9";
const std::string kIndexEntry = "quarry/jvm/indices/v1/linux-amd64.json";

std::string run(const std::string& command) {
  std::string out;
  std::FILE* p = ::popen(command.c_str(), "r");
  char buf[4096];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A zip archive of one entry, as python's zipfile writes it.
std::string zipOf(const fs::path& scratch, const std::string& entry, const std::string& bytes) {
  writeFile(scratch / "entry", bytes);
  run("python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1],\"w\"); "
      "z.write(sys.argv[2], sys.argv[3]); z.close()' '" +
      (scratch / "out.zip").string() + "' '" + (scratch / "entry").string() + "' '" + entry + "'");
  std::string zip = readFile(scratch / "out.zip");
  fs::remove(scratch / "out.zip");
  return zip;
}

std::string pom(const std::string& group, const std::string& name, const std::string& version,
                const std::string& dependencies = "") {
  return "<project><modelVersion>4.0.0</modelVersion><groupId>" + group + "</groupId><artifactId>" +
         name + "</artifactId><version>" + version + "</version><dependencies>" + dependencies +
         "</dependencies></project>";
}

// What the server has, with no checksum file anywhere: the daemon in Maven layout over a
// library that a version range picks (through its maven-metadata.xml), the daemon again in
// Ivy layout under /ivy, and a JVM index at 9.9.9 that lists a JDK archive whose URL names no
// archive kind. The daemon's classpath is its jar and lib-r 1.1.
struct Served {
  Httpd server;
  TempDir scratch;
  std::map<std::string, std::string> files;  // URL path -> bytes

  Served() {
    files[kDaemon + "/zarn-runner-daemon_3-" + kVersion + ".pom"] =
        pom("com.corvent", "zarn-runner-daemon_3", kVersion,
            "<dependency><groupId>org.ex</groupId><artifactId>lib-r</artifactId>"
            "<version>[1.0,2.0)</version></dependency>");
    files[kDaemon + "/zarn-runner-daemon_3-" + kVersion + ".jar"] =
        readFile(zarn::testing::testDaemonJar());
    files["/org/ex/lib-r/maven-metadata.xml"] =
        "<metadata><groupId>org.ex</groupId><artifactId>lib-r</artifactId><versioning>"
        "<latest>1.1</latest><release>1.1</release><versions><version>1.0</version>"
        "<version>1.1</version></versions></versioning></metadata>";
    for (const char* v : {"1.0", "1.1"}) {
      std::string dir = std::string("/org/ex/lib-r/") + v + "/lib-r-" + v;
      files[dir + ".pom"] = pom("org.ex", "lib-r", v);
      files[dir + ".jar"] = zipOf(scratch.path(), "lib-r", v);
    }
    files[kIvyDaemon + "/ivys/ivy.xml"] =
        "<ivy-module version=\"2.0\"><info organisation=\"com.corvent\" "
        "module=\"zarn-runner-daemon_3\" revision=\"" +
        kVersion +
        "\"/><configurations><conf name=\"default\"/></configurations><publications>"
        "<artifact name=\"zarn-runner-daemon_3\" type=\"jar\" ext=\"jar\" conf=\"default\"/>"
        "</publications></ivy-module>";
    files[kIvyDaemon + "/jars/zarn-runner-daemon_3.jar"] = readFile(zarn::testing::testDaemonJar());
    files[kIndex + ".pom"] = pom("com.corvent.jvm-index", "index-linux-amd64", "9.9.9");
    files[kIndex + ".jar"] =
        zipOf(scratch.path(), kIndexEntry,
              R"({"zulu":{"21.0.99":"tgz+)" + server.url("/jdks/zulu-21") + R"("}})");
    files["/jdks/zulu-21"] = jdkArchive();
    for (const auto& [path, bytes] : files) server.put(path, bytes);
  }

  // A JDK folder of its own whose java is the machine's, as a gzipped tar archive (an archive
  // never holds links that lead out of it).
  std::string jdkArchive() const {
    std::string java = run("readlink -f \"$(command -v java)\"");
    const fs::path jdk = scratch / "jdk";
    const fs::path folder = jdk / "zulu-21";
    fs::create_directories(folder / "bin");
    writeFile(folder / "bin" / "java", "#!/bin/sh\nexec '" + java + "' \"$@\"\n");
    fs::permissions(folder / "bin" / "java", fs::perms::owner_all);
    run("tar -C '" + jdk.string() + "' -czf '" + jdk.string() + ".tgz' zulu-21");
    return readFile(scratch / "jdk.tgz");
  }
};

// Every file below root whose bytes are these.
std::vector<std::string> holding(const fs::path& root, const std::string& bytes) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.file_size() == bytes.size() && readFile(e.path()) == bytes)
      out.push_back(e.path().string());
  return out;
}

}  // namespace

// Each kind of file a run reads, on the road that reads it (the daemon's classpath from a Maven
// or an Ivy repository, a managed JDK through its index): a page in its place fails the run
// naming the file's URL and what came, nothing of the page stays, and with the real file back
// the next run works and has asked for the file again.
TEST(WebPage, WhereARepositoryFileShouldBeIsAFailedDownloadAndTheNextRunFetchesItAgain) {
  enum class Road { Maven, Ivy, ManagedJdk };
  struct Case {
    const char* name;
    Road road;
    std::string path;         // on the server, of the file that a page (or pageIn) stands for
    std::string says;         // before the URL
    std::string pageIn = {};  // the page inside a zip archive of this entry, instead of the page
  };
  const Case cases[] = {
      {"the daemon's POM", Road::Maven, kDaemon + "/zarn-runner-daemon_3-" + kVersion + ".pom",
       "Not a POM from "},
      {"a version range's listing", Road::Maven, "/org/ex/lib-r/maven-metadata.xml",
       "Not a Maven metadata file from "},
      {"an Ivy file", Road::Ivy, kIvyDaemon + "/ivys/ivy.xml", "Not an Ivy file from "},
      {"the JVM index's POM", Road::ManagedJdk, kIndex + ".pom", "Not a POM from "},
      {"the JVM index's jar", Road::ManagedJdk, kIndex + ".jar", "Not a zip archive from "},
      {"the JVM index in its jar", Road::ManagedJdk, kIndex + ".jar", "Not a JVM index from ",
       kIndexEntry},
      {"a JDK archive whose URL names no kind", Road::ManagedJdk, "/jdks/zulu-21",
       "No valid archive from "},
  };
  // What the troubleshooting page says of it, in its words.
  const std::string page = zarn::testing::manualPage("troubleshooting.md");
  EXPECT_NE(page.find("What came is not kept in the artifact cache: once the repository serves "
                      "the file (after you log in, on another network, once the mirror is "
                      "mended), the next start downloads it again, with nothing to delete."),
            std::string::npos);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(page.find("`" + c.says.substr(0, c.says.size() - 1) + "`"), std::string::npos);
    Served s;
    std::string came = c.pageIn.empty() ? kPage : zipOf(s.scratch.path(), c.pageIn, kPage);
    s.server.put(c.path, came);
    ColdProject p(c.road == Road::Ivy ? "ivy:" + s.server.url("/ivy/") + kIvyPattern
                                      : s.server.url(""));
    if (c.road == Road::ManagedJdk) {
      writeFile(p.dir / ".zarn-jvm-version", "zulu:21\n");
      writeFile(p.dir / ".zarn-jvm-index-version", "9.9.9\n");
    }

    auto r = p.zarn({"--no-daemon", "println:never"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    std::string shown =
        c.pageIn.empty() ? "beginning \"<!DOCTYPE html>\\n<html>" : "beginning \"PK\\x03\\x04";
    EXPECT_NE(r.err.find(c.says + s.server.url(c.path) + ": " + std::to_string(came.size()) +
                         " bytes " + shown),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Exception in thread"), std::string::npos) << r.err;
    EXPECT_EQ(holding(p.home.path(), came), std::vector<std::string>{});

    s.server.put(c.path, s.files[c.path]);
    auto fixed = p.zarn({"--no-daemon", "println:fixed"});
    EXPECT_EQ(fixed.code, 0) << fixed.err;
    EXPECT_EQ(fixed.out, "fixed\n");
    EXPECT_EQ(s.server.count(c.path), 2);
  }
}
