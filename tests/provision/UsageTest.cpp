// zarn-provision run by hand: --help tells what it is and how a request looks, an unknown
// option is refused, and a terminal on standard input gets a word on how to use it instead of
// a silent wait; a request on standard input is answered as the launcher's tests expect.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "daemon_client/TestSupport.h"
#include "launcher/BuildConstants.h"
#include "lib/base/ScopeGuard.h"
#include "provision/protocol/Protocol.h"
#include "support/TempDir.h"

using zarn::testing::readFile;
using zarn::testing::TempDir;

namespace {

const std::string kExe = std::string(ZARN_BINARY_DIR) + "/src/launcher/zarn-provision";

struct Ended {
  int code = -1;
  std::string out, err;
};

// Runs the provisioner with its folders below `dir`, standard input given by a shell
// redirection or pipe in `shell` ("$0" is the provisioner, "$1" the argument, "$2" input).
// Gives up, killing it, when it has not ended after a long while (code -1).
Ended provision(const TempDir& dir, const std::string& shell, const std::string& arg,
                const std::string& input) {
  std::map<std::string, std::string> env = {
      {"QUARRY_CACHE", dir / "cache"},
      {"QUARRY_ARCHIVE_CACHE", dir / "archives"},
      {"QUARRY_CONFIG_DIR", dir / "config"},
      {"SHARED_TOOL_CONFIG", dir / "no-config.json"},
  };
  pid_t pid = zarn::testing::spawn({"/bin/sh", "-c", shell, kExe, arg, input}, env, dir / "out",
                                   dir / "err");
  Ended r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (done == pid) {
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    zarn::testing::killAndReap(pid);
  }
  r.out = readFile(dir / "out");
  r.err = readFile(dir / "err");
  return r;
}

// The argument given, standard input the file of the text.
Ended provisionFromFile(const TempDir& dir, const std::string& arg, const std::string& text) {
  return provision(dir, "exec \"$0\" \"$1\" <\"$2\"", arg, dir.file("request", text));
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

TEST(ProvisionUsage, HelpPrintsTheUsageAndExitsZero) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    TempDir dir;
    // A request on standard input changes nothing: the option is answered alone.
    Ended r = provisionFromFile(dir, option, "[\"proxy\",[],{}]");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* part :
         {"zarn-provision", "the resolver of zarn", "zarn runs it by itself",
          "[kind, arguments, system", "properties]", "classpath", "java-home", "proxy",
          "standard output", "standard error", "The manual: docs/ in zarn's sources"})
      EXPECT_TRUE(has(r.out, part)) << part << "\n" << r.out;
    EXPECT_FALSE(has(r.out, "\x1b")) << r.out;
    // Each example is a request of its own kind that this build takes, its version and JDK
    // defaults included.
    std::map<std::string, std::vector<std::string>> examples;
    for (std::size_t at = r.out.find("echo '"); at != std::string::npos;
         at = r.out.find("echo '", at + 1)) {
      auto start = at + 6, end = r.out.find("' | zarn-provision\n", start);
      ASSERT_NE(end, std::string::npos) << r.out;
      auto request = zarn::provision::parseRequest(r.out.substr(start, end - start));
      EXPECT_TRUE(request.properties.empty());
      examples[request.kind] = request.arguments;
    }
    using zarn::constants::BuildInfo;
    using Args = std::vector<std::string>;
    EXPECT_EQ(examples, (std::map<std::string, Args>{
                            {"classpath", Args{std::string(BuildInfo::zarnVersion)}},
                            {"java-home", Args{std::string(BuildInfo::defaultJvmVersion),
                                               std::string(BuildInfo::quarryJvmIndexVersion)}},
                            {"proxy", Args{}}}))
        << r.out;
  }
}

TEST(ProvisionUsage, AnUnknownOptionIsRefusedOnStandardErrorWithExitTwo) {
  for (const char* option : {"--hepl", "-x", "--pipes=3", "-"}) {
    SCOPED_TRACE(option);
    TempDir dir;
    Ended r = provisionFromFile(dir, option, "[\"proxy\",[],{}]");
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "unknown option " + std::string(option) + "\n")) << r.err;
    EXPECT_TRUE(has(r.err, "zarn-provision --help")) << r.err;
  }
}

// Standard input a real terminal (a pseudo-terminal whose other side stays open and silent,
// as a user who typed the bare command): the run ends at once, saying how to use it.
TEST(ProvisionUsage, ATerminalOnStandardInputGetsHowToUseItInsteadOfAWait) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  zarn::base::ScopeGuard closeMaster([&] { ::close(master); });
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const char* terminal = ::ptsname(master);
  ASSERT_NE(terminal, nullptr);
  TempDir dir;
  Ended r = provision(dir, "exec \"$0\" <\"$2\"", "", terminal);
  ASSERT_NE(r.code, -1) << "still waiting on the terminal after a minute\n" << r.err;
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(has(r.err, "standard input")) << r.err;
  EXPECT_TRUE(has(r.err, "zarn-provision --help")) << r.err;
}

// The road of a request on standard input stays as it was: a pipe in, the reply out.
TEST(ProvisionUsage, APipedRequestIsAnsweredOnStandardOutputAsBefore) {
  TempDir dir;
  Ended r = provision(dir, "printf %s \"$2\" | \"$0\"", "", "[\"nothing\",[],{}]");
  EXPECT_EQ(r.code, 1) << r.err;
  auto reply = zarn::provision::parseReply(r.out);
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.values.empty());
  EXPECT_TRUE(has(reply.message, "Unknown provisioning request nothing")) << reply.message;
}
