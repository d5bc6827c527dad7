// A JVM that cannot be had (its index unreachable, its JDK missing from the server) used to
// end the run with the resolver's text alone, which names a module or a URL: nothing said
// which JVM id was wanted, where the project set it (or that it was the default), nor that the
// machine's java can be used instead. The resolver's text stays as it is; lines of their own
// follow it, on the daemon road and on the one-shot road alike.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ServedGraph.h"
#include "support/E2eProject.h"
#include "support/httpd/Httpd.h"

namespace fs = std::filesystem;
using zarn::testing::ColdProject;
using zarn::testing::Httpd;
using zarn::testing::readFile;
using zarn::testing::TempDir;
using zarn::testing::writeFile;
using zarn::testing::served::platform;
using zarn::testing::served::publishJvmIndex;

namespace {

// A loopback port that refuses every connection for as long as this object lives: bound, so
// that nobody else gets it, and never listening.
class RefusedPort {
 public:
  RefusedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot bind a loopback port");
    port_ = ntohs(a.sin_port);
  }
  ~RefusedPort() { ::close(fd_); }
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

const std::string kSeeLog = "See out/zarn-launcher/log for details.\n";
const std::string kEchoSystem =
    "To run on the machine's java instead: echo system >.zarn-jvm-version\n";

}  // namespace

TEST(JvmIdFailure, TheMessageNamesTheIdWhereItWasSetAndHowToUseTheMachinesJava) {
  TempDir served, noJava;
  Httpd server({.root = served.path(), .otherHost = false});
  const std::string jdkUrl = server.url("/jdks/zulu-21.tgz");
  ASSERT_TRUE(publishJvmIndex(served.path(), "9.9.9", jdkUrl));
  RefusedPort refused;
  const std::string module = "com.corvent.jvm-index:index-" + platform() + ":9.9.9";

  const std::string indexPom = refused.url() + "/com/corvent/jvm-index/index-" + platform() +
                               "/9.9.9/index-" + platform() + "-9.9.9.pom";
  struct Failure {
    const char* name;
    std::string repositories;
    // The resolver's own text: how it begins, and how it ends.
    std::string begins, ends;
  } failures[] = {
      {"unreachable index", refused.url(),
       "quarry.error.ResolutionError$CantDownloadModule: Error downloading " + module +
           "\n  download error: Caught java.net.ConnectException (",
       ") while downloading " + indexPom},
      {"missing JDK", server.url(""), "quarry.cache.ArtifactError: not found: " + jdkUrl, jdkUrl},
  };
  struct Origin {
    const char* name;
    std::map<std::string, std::string> files;  // project files besides the index version's
    bool noMachineJava;
    std::string context;  // the lines that follow the resolver's text
  } origins[] = {
      {"the default",
       {},
       false,
       "Cannot get the JVM zulu:21, the default JVM id: the project names none in "
       ".zarn-jvm-version or in the build header's zarn-jvm-version.\n" +
           kEchoSystem},
      {"the dot-file",
       {{".zarn-jvm-version", "zulu:21\n"}},
       false,
       "Cannot get the JVM zulu:21, the JVM id of .zarn-jvm-version.\n" + kEchoSystem},
      {"an empty dot-file, which the build header does not override",
       {{".zarn-jvm-version", "# none yet\n"}, {"build.zarn.yaml", "zarn-jvm-version: 17\n"}},
       false,
       "Cannot get the JVM zulu:21, the default JVM id: .zarn-jvm-version names none.\n" +
           kEchoSystem},
      {"the YAML build file's header",
       {{"build.zarn.yaml", "zarn-jvm-version: zulu:21\n"}},
       false,
       "Cannot get the JVM zulu:21, the JVM id of zarn-jvm-version in the build header of "
       "build.zarn.yaml.\n"
       "To run on the machine's java instead, set zarn-jvm-version to system in the build "
       "header of build.zarn.yaml.\n"},
      {"the build file's header",
       {{"build.zarn", "//| zarn-jvm-version: [zulu:21]\n"}},
       false,
       "Cannot get the JVM zulu:21, the JVM id of zarn-jvm-version in the build header of "
       "build.zarn.\n"
       "To run on the machine's java instead, set zarn-jvm-version to system in the build "
       "header of build.zarn.\n"},
      {"system first, where the machine has no java",
       {{".zarn-jvm-version", "system|zulu:21\n"}},
       true,
       "Cannot get the JVM system|zulu:21, the JVM id of .zarn-jvm-version.\n"
       "The id tries this machine's java first, and none was found: set JAVA_HOME to a JDK, or "
       "put java on PATH, to run on it.\n"},
  };
  for (const auto& failure : failures) {
    for (const auto& origin : origins) {
      for (bool daemon : {true, false}) {
        SCOPED_TRACE(std::string(failure.name) + ", " + origin.name + ", " +
                     (daemon ? "daemon" : "--no-daemon"));
        // The classpath cached, the JVM not: only the JVM is resolved.
        ColdProject p(failure.repositories);
        zarn::testing::seedOutputFolder(p.out);
        fs::remove(p.dir / ".zarn-jvm-version");
        writeFile(p.dir / ".zarn-jvm-index-version", "9.9.9\n");
        for (const auto& [name, text] : origin.files) writeFile(p.dir / name, text);
        std::vector<std::string> argv{"env"};
        if (origin.noMachineJava) {
          argv.insert(argv.end(), {"-u", "JAVA_HOME"});
          p.env["PATH"] = noJava.path();
        }
        argv.push_back(zarn::testing::e2eZarn());
        if (!daemon) argv.push_back("--no-daemon");
        argv.push_back("println:never");
        auto r = p.finish(
            zarn::testing::spawn(argv, p.env, p.dir / "stdout.0", p.dir / "stderr.0", p.dir.path()),
            0);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.out, "");
        // The resolver's text, then the context on lines of its own, then where the log is.
        EXPECT_TRUE(r.err.ends_with(failure.ends + "\n" + origin.context + kSeeLog)) << r.err;
        const std::size_t at = r.err.rfind("\nquarry.");
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string message = r.err.substr(at + 1, r.err.size() - at - 1 - kSeeLog.size());
        EXPECT_TRUE(message.starts_with(failure.begins)) << message;
        EXPECT_EQ(zarn::testing::count(r.err, "Cannot get the JVM"), 1) << r.err;
        // The log keeps the message whole, once.
        EXPECT_EQ(zarn::testing::count(p.log(), message), 1) << p.log();
        EXPECT_FALSE(fs::exists(p.daemonDir + "/cache/java-home"));
        EXPECT_TRUE(p.daemons().empty());
      }
    }
  }
}
