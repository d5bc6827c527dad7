// zarn-provision run by hand: --help tells what it is, how a request looks, every option and
// exit code; an unknown or malformed option is refused, a terminal on standard input gets a
// word on how to use it instead of a silent wait, and each way the launcher's options can be
// wrong is said on standard error; a request on standard input is answered as the launcher's
// tests expect.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/BuildConstants.h"
#include "lib/base/ScopeGuard.h"
#include "provision/protocol/Protocol.h"
#include "support/E2eSupport.h"
#include "support/TempDir.h"
#include "support/WaitOrKill.h"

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
  if (auto status = zarn::testing::waitOrKill(pid, std::chrono::minutes(1)))
    r.code = zarn::testing::exitCode(*status);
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
          "standard output", "standard error",
          // In a build tree, the pages of its sources.
          "\nThe manual: " ZARN_SOURCE_DIR "/docs/README.md\n",
          // Every option and every exit code.
          "-h, --help", "--pipes  ", "--parent=<pid>  ", "descriptor 3", "descriptor 4",
          "Exit codes:\n  0  ", "\n  1  ", "\n  2  a wrong command line"})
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

// The manual's paragraph on running it by hand names each option the help lists, and the
// help's exit codes.
TEST(ProvisionUsage, TheInstallPageNamesEveryOptionAndExitCode) {
  TempDir dir;
  Ended r = provisionFromFile(dir, "--help", "");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string page = readFile(std::string(ZARN_SOURCE_DIR) + "/docs/install.md");
  auto options = r.out.find("Options:\n"), codes = r.out.find("Exit codes:\n");
  ASSERT_NE(options, std::string::npos) << r.out;
  ASSERT_NE(codes, std::string::npos) << r.out;
  std::vector<std::string> named;
  std::istringstream lines(r.out.substr(options, codes - options));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  -", 0) != 0) continue;
    // "  -h, --help      this text": the long form of each.
    std::string spelled = line.substr(2, line.find("  ", 2) - 2);
    named.push_back(spelled.substr(spelled.rfind(' ') + 1));
  }
  EXPECT_EQ(named, (std::vector<std::string>{"--help", "--pipes", "--parent=<pid>"}));
  for (const auto& option : named) EXPECT_TRUE(has(page, option)) << option;
  for (const char* code :
       {"0 when the request was answered", "1 when it failed", "2 for a wrong command line"})
    EXPECT_TRUE(has(page, code)) << code;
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

// The options the launcher gives, wrong: each is said on standard error, nothing is read and
// no reply written. A malformed --parent, or descriptors that --pipes cannot use, are a wrong
// command line (exit 2); a --parent that is not the parent ends the run as a failure (exit 1),
// saying whether the process it names runs (process 1 does).
TEST(ProvisionUsage, WrongLauncherOptionsAreSaidOnStandardError) {
  struct Case {
    std::string name, shell;  // "$0" the provisioner, "$2" a file holding a request
    int code;
    std::vector<std::string> err;
  };
  const std::string badParent = "--parent takes the process id of the program that starts this";
  const Case cases[] = {
      {"letters", "exec \"$0\" --parent=abc <\"$2\"", 2, {badParent, "not 'abc'"}},
      {"empty", "exec \"$0\" --parent= <\"$2\"", 2, {badParent, "not ''"}},
      {"negative", "exec \"$0\" --parent=-1 <\"$2\"", 2, {badParent, "not '-1'"}},
      {"digits then letters", "exec \"$0\" --parent=12abc <\"$2\"", 2, {"not '12abc'"}},
      {"zero", "exec \"$0\" --parent=0 <\"$2\"", 2, {"not '0'"}},
      {"a sign", "exec \"$0\" --parent=+5 <\"$2\"", 2, {"not '+5'"}},
      {"too large",
       "exec \"$0\" --parent=99999999999999999999 <\"$2\"",
       2,
       {"not '99999999999999999999'"}},
      {"malformed with --pipes",
       "exec \"$0\" --pipes --parent=x 3<\"$2\" 4>/dev/null",
       2,
       {"not 'x'"}},
      {"given twice", "exec \"$0\" --parent=$$ --parent=$$ <\"$2\"", 2, {"--parent given twice"}},
      {"an argument",
       "exec \"$0\" request.json <\"$2\"",
       2,
       {"unexpected argument 'request.json'", "standard input"}},
      {"--pipes without descriptors",
       "exec \"$0\" --pipes 3<&- 4>&-",
       2,
       {"descriptor 3 (the request) is not open\n"}},
      {"--pipes without the reply's",
       "exec \"$0\" --pipes 3<\"$2\" 4>&-",
       2,
       {"descriptor 4 (the reply) is not open\n"}},
      {"--pipes, the request's write-only",
       "exec \"$0\" --pipes 3>>\"$2\" 4>/dev/null",
       2,
       {"descriptor 3 (the request) is not open for reading"}},
      {"--pipes, the reply's read-only",
       "exec \"$0\" --pipes 3<\"$2\" 4</dev/null",
       2,
       {"descriptor 4 (the reply) is not open for writing"}},
      // The test runner starts the shell, and exec makes the provisioner its child: process
      // 1 is not its parent.
      {"not the parent",
       "exec \"$0\" --parent=1 <\"$2\"",
       1,
       {"process 1 (--parent) is not the one that started this run", "it runs, but the reply"}},
      {"not the parent, with --pipes",
       "exec \"$0\" --pipes --parent=1 3<&- 4>&-",
       1,
       {"process 1 (--parent) is not the one"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Ended r = provision(dir, c.shell, "", dir.file("request", "[\"proxy\",[],{}]"));
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("zarn-provision", 0), 0u) << r.err;
    for (const auto& part : c.err) EXPECT_TRUE(has(r.err, part)) << part << "\n" << r.err;
    EXPECT_EQ(has(r.err, "Try 'zarn-provision --help'."), c.code == 2) << r.err;
  }
}

// The launcher's road: the request on descriptor 3, the reply on descriptor 4, the parent the
// process that started the run (here the shell, which waits for it: the command is not its
// last, so it is not run in its place); standard output stays empty.
TEST(ProvisionUsage, PipesAndTheParentTakeTheLaunchersRoad) {
  TempDir dir;
  std::string reply = dir / "reply";
  Ended r = provision(dir, "\"$0\" --pipes --parent=$$ 3<\"$2\" 4>\"$1\"; exit $?", reply,
                      dir.file("request", "[\"proxy\",[],{}]"));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(zarn::provision::parseReply(readFile(reply)).ok) << readFile(reply);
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
