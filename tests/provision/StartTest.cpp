// What zarn-provision loads: the HTTP library, and the thirty-odd shared libraries it brings
// (TLS, Kerberos, LDAP...), only once a request makes an HTTP(S) transfer. A request that
// fails before any, one answered without a resolution, and a resolution from a file:
// repository never open it. The dynamic loader's own log of the objects it maps
// (LD_DEBUG=files) tells, whatever the executable's link.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "launcher/BuildConstants.h"
#include "support/E2eSupport.h"
#include "support/TempDir.h"
#include "support/httpd/Httpd.h"

namespace fs = std::filesystem;
using zarn::testing::Httpd;
using zarn::testing::readFile;
using zarn::testing::TempDir;

namespace {

const std::string kVersion(zarn::constants::BuildInfo::zarnVersion);
const fs::path kRepo = zarn::testing::testDaemonRepo();

struct Start {
  int code = -1;
  std::string reply;
  std::string err;  // the loader's log with the program's own messages

  bool loaded(const std::string& soname) const {
    return err.find("file=" + soname) != std::string::npos;
  }
};

// Runs the provisioner on the request with its folders below `dir`, the loader logging every
// object it maps.
Start provision(const TempDir& dir, const std::string& request,
                std::map<std::string, std::string> env) {
  std::string in = dir.file("request", request);
  env["LD_DEBUG"] = "files";
  env["QUARRY_CACHE"] = dir / "cache";
  env["QUARRY_ARCHIVE_CACHE"] = dir / "archives";
  env["QUARRY_CONFIG_DIR"] = dir / "config";
  env["SHARED_TOOL_CONFIG"] = dir / "no-config.json";
  std::string exe = std::string(ZARN_BINARY_DIR) + "/src/launcher/zarn-provision";
  pid_t pid = zarn::testing::spawn({"/bin/sh", "-c", "exec \"$0\" <\"$1\"", exe, in}, env,
                                   dir / "out", dir / "err");
  Start s;
  s.code = zarn::testing::waitExit(pid);
  s.reply = readFile(dir / "out");
  s.err = readFile(dir / "err");
  return s;
}

TEST(ProvisionStart, RequestsWithoutTransferNeverOpenTheHttpLibrary) {
  struct Case {
    std::string name, request;
    std::map<std::string, std::string> env;
    int code;
    std::string replyStart;
  };
  const Case cases[] = {
      {"empty input", "", {}, 1, "[false,[],"},
      {"unknown kind", "[\"nothing\",[],{}]", {}, 1, "[false,[],"},
      {"java home of the system",
       "[\"java-home\",[\"system\",\"0\"],{}]",
       {{"JAVA_HOME", "/usr/lib/jvm/default-java"}},
       0,
       "[true,[\"/usr/lib/jvm/default-java\"]"},
      {"classpath from a file: repository",
       "[\"classpath\",[\"" + kVersion + "\"],{}]",
       {{"QUARRY_REPOSITORIES", "file://" + kRepo.string()}},
       0,
       "[true,["},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Start s = provision(dir, c.request, c.env);
    EXPECT_EQ(s.code, c.code) << s.err;
    EXPECT_EQ(s.reply.rfind(c.replyStart, 0), 0u) << s.reply;
    // The loader does log this program's objects: the C library at least.
    EXPECT_TRUE(s.loaded("libc.so.6")) << s.err;
    EXPECT_FALSE(s.loaded("libcurl.so.4"));
  }
}

TEST(ProvisionStart, AnHttpTransferOpensTheHttpLibrary) {
  Httpd server({.root = kRepo, .otherHost = false});
  TempDir dir;
  Start s = provision(dir, "[\"classpath\",[\"" + kVersion + "\"],{}]",
                      {{"QUARRY_REPOSITORIES", server.url("")}});
  ASSERT_EQ(s.code, 0) << s.reply << s.err;
  EXPECT_NE(s.reply.find("zarn-runner-daemon_3-" + kVersion + ".jar"), std::string::npos)
      << s.reply;
  EXPECT_TRUE(s.loaded("libcurl.so.4"));
}

}  // namespace
