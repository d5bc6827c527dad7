// The installed tool, as a user gets it from `cmake --install <build> --prefix <p>`: this build
// tree is installed into a fresh prefix, and the installed zarn runs cold in a project of its
// own against the test daemon's repository served on loopback, provisioning through the
// installed zarn-provision beside it; the manual is installed where the installed
// zarn-provision --help says it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/E2eProject.h"
#include "support/httpd/Httpd.h"

namespace fs = std::filesystem;
using zarn::testing::Httpd;
using zarn::testing::readFile;
using zarn::testing::spawn;
using zarn::testing::TempDir;
using zarn::testing::waitExit;

namespace {

// Installs this build tree into prefix; the exit code, with the installer's output in log.
int install(const std::string& prefix, const std::string& log) {
  pid_t pid =
      spawn({ZARN_CMAKE_COMMAND, "--install", ZARN_BINARY_DIR, "--prefix", prefix}, {}, log, log);
  return pid < 0 ? -1 : waitExit(pid);
}

// Every file below root, as paths relative to it.
std::set<std::string> filesBelow(const std::string& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory()) out.insert(fs::relative(e.path(), root).string());
  return out;
}

// The pages of the manual, as installed below a prefix.
std::set<std::string> installedPages() {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(fs::path(ZARN_SOURCE_DIR) / "docs"))
    if (e.path().extension() == ".md") out.insert("share/doc/zarn/" + e.path().filename().string());
  return out;
}

// What `zarn-provision --help` names as the manual: the text after "The manual: " on its line.
std::string manualNamedByHelp(const std::string& provision, const TempDir& dir) {
  pid_t pid = spawn({provision, "--help"}, {}, dir / "help.out", dir / "help.err");
  EXPECT_EQ(pid < 0 ? -1 : waitExit(pid), 0) << readFile(dir / "help.err");
  std::string help = readFile(dir / "help.out");
  const std::string mark = "\nThe manual: ";
  auto at = help.find(mark);
  if (at == std::string::npos) {
    ADD_FAILURE() << help;
    return "";
  }
  at += mark.size();
  return help.substr(at, help.find('\n', at) - at);
}

// A project with nothing cached, pointed at the repository, that runs a zarn of its choice.
struct ColdProject : zarn::testing::ColdProject {
  using zarn::testing::ColdProject::ColdProject;
  Run run(const std::string& zarn, const std::vector<std::string>& args) {
    std::vector<std::string> argv{zarn};
    argv.insert(argv.end(), args.begin(), args.end());
    return finish(spawn(argv, env, dir / "stdout.0", dir / "stderr.0", dir.path()), 0);
  }
};

}  // namespace

TEST(Install, GivesBinZarnThatProvisionsAndRunsColdAgainstALoopbackRepository) {
  TempDir prefix;
  ASSERT_EQ(install(prefix.path(), prefix / "install.log"), 0) << readFile(prefix / "install.log");
  fs::remove(prefix / "install.log");
  std::set<std::string> installed = installedPages();
  installed.insert({"bin/zarn", "bin/zarn-provision"});
  EXPECT_EQ(filesBelow(prefix.path()), installed);
  const std::string zarn = prefix / "bin/zarn";

  Httpd server({.root = zarn::testing::testDaemonRepo()});
  ColdProject p(server.url(""));
  auto cold = p.run(zarn, {"println:hello from the installed zarn", "exit:3"});
  EXPECT_EQ(cold.code, 3) << cold.err;
  EXPECT_EQ(cold.out, "hello from the installed zarn\n");
  const std::string jarPath = zarn::testing::testDaemonArtifact("jar");
  const std::string jar = jarPath.substr(jarPath.rfind('/') + 1);
  EXPECT_GT(server.count(jarPath), 0);
  std::string classpath = readFile(p.daemonDir + "/cache/zarn-daemon-classpath");
  EXPECT_NE(classpath.find("\"" + (p.home / "cache")), std::string::npos) << classpath;
  EXPECT_NE(classpath.find(jar), std::string::npos) << classpath;

  // Warm: the cached classpath, no request.
  server.reset();
  auto warm = p.run(zarn, {"--no-daemon", "println:warm"});
  EXPECT_EQ(warm.code, 0) << warm.err;
  EXPECT_EQ(warm.out, "warm\n");
  EXPECT_EQ(server.total(), 0);

  // The provisioner the installed zarn ran is the installed one beside it: without it, a cold
  // run names that path.
  fs::rename(prefix / "bin/zarn-provision", prefix / "zarn-provision.away");
  ColdProject q(server.url(""));
  auto missing = q.run(zarn, {"println:unreachable"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find(prefix / "bin/zarn-provision"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.out, "");
}

// The help of a provisioner in a build tree points to docs/ of the sources, which an installed
// user does not have: the installed one names the manual installed beside it, found from the
// folder it runs from, so that it holds wherever the prefix is moved to.
TEST(Install, PutsTheManualWhereTheInstalledHelpSaysItIs) {
  TempDir top;
  const fs::path prefix = top / "prefix";
  ASSERT_EQ(install(prefix, top / "install.log"), 0) << readFile(top / "install.log");
  const std::set<std::string> pages = installedPages();
  ASSERT_TRUE(pages.contains("share/doc/zarn/README.md"));
  for (const auto& page : pages) {
    SCOPED_TRACE(page);
    EXPECT_EQ(readFile(prefix / page),
              readFile(fs::path(ZARN_SOURCE_DIR) / "docs" / fs::path(page).filename()));
  }
  struct Case {
    const char* name;
    fs::path prefix;
  };
  const Case cases[] = {{"installed", prefix}, {"the prefix moved", top / "moved"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.prefix != prefix) fs::rename(prefix, c.prefix);
    std::string named = manualNamedByHelp(c.prefix / "bin/zarn-provision", top);
    EXPECT_EQ(named, (c.prefix / "share/doc/zarn/README.md").string());
    EXPECT_TRUE(fs::is_regular_file(named)) << named;
  }
}
