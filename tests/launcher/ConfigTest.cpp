#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>

#include "launcher/BuildCtx.h"
#include "launcher/ChildRuns.h"
#include "launcher/ClientUtil.h"
#include "launcher/Constants.h"
#include "launcher/Environment.h"
#include "launcher/HeaderValue.h"
#include "launcher/JvmCommand.h"
#include "launcher/LauncherConfig.h"
#include "launcher/TerminalSize.h"
#include "launcher/Util.h"
#include "launcher/detail/PathText.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/Utf.h"
#include "lib/base/ZarnException.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using zarn::constants::OutFiles;
using zarn::constants::OutFolderMode;
namespace ZarnProcessLauncher = zarn::launcher::ZarnProcessLauncher;

namespace {
using zarn::testing::TempDir;

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string loadError(const std::string& key, const std::string& ws) {
  try {
    ZarnProcessLauncher::loadZarnConfig(key, ws);
  } catch (const zarn::base::Exception& e) {
    return std::string(e.typeName()) + ": " + e.message();
  }
  return "<no error>";
}
}  // namespace

TEST(ConfigKeys, DotFileWinsEvenWhenEmpty) {
  TempDir d;
  d.file("build.zarn", "//| zarn-opts: --watch\n");
  EXPECT_EQ(ZarnProcessLauncher::loadZarnConfig("zarn-opts", d.path()),
            std::vector<std::string>{"--watch"});
  d.file(".zarn-opts", "");
  EXPECT_TRUE(ZarnProcessLauncher::loadZarnConfig("zarn-opts", d.path()).empty());
}

TEST(ConfigKeys, YamlBuildFileIsPreferredAndValuesAreNotSplit) {
  TempDir d;
  d.file("build.zarn.yaml",
         "zarn-jvm-version: 17\nzarn-opts: -k --watch\nzarn-jvm-opts: [-Xmx1g, -Dy=2]\n");
  d.file("build.zarn", "//| zarn-jvm-version: 11\n");
  EXPECT_EQ(ZarnProcessLauncher::loadZarnConfig("zarn-jvm-version", d.path()),
            std::vector<std::string>{"17"});
  EXPECT_EQ(ZarnProcessLauncher::loadZarnConfig("zarn-opts", d.path()),
            std::vector<std::string>{"-k --watch"});
  EXPECT_EQ(ZarnProcessLauncher::loadZarnConfig("zarn-jvm-opts", d.path()),
            (std::vector<std::string>{"-Xmx1g", "-Dy=2"}));
  EXPECT_TRUE(ZarnProcessLauncher::loadZarnConfig("zarn-jvm-index-version", d.path()).empty());

  // A header whose root is a list of [key, value] pairs configures the same keys.
  TempDir p;
  p.file("build.zarn", "//| - [zarn-jvm-version, system]\n//| - [zarn-jvm-opts, [-Xss4m]]\n");
  EXPECT_EQ(ZarnProcessLauncher::loadZarnConfig("zarn-jvm-version", p.path()),
            std::vector<std::string>{"system"});
  EXPECT_EQ(ZarnProcessLauncher::loadZarnConfig("zarn-jvm-opts", p.path()),
            std::vector<std::string>{"-Xss4m"});
}

// The header is parsed once for all keys of a run; a header that changes is read anew, and a
// broken one fails every time.
TEST(ConfigKeys, ChangedHeaderIsReadAnew) {
  TempDir d;
  d.file("build.zarn.yaml", "zarn-opts: -k\nzarn-jvm-version: 17\n");
  EXPECT_EQ(ZarnProcessLauncher::loadZarnConfig("zarn-opts", d.path()),
            std::vector<std::string>{"-k"});
  EXPECT_EQ(ZarnProcessLauncher::loadZarnConfig("zarn-jvm-version", d.path()),
            std::vector<std::string>{"17"});
  d.file("build.zarn.yaml", "zarn-opts: --watch\n");
  EXPECT_EQ(ZarnProcessLauncher::loadZarnConfig("zarn-opts", d.path()),
            std::vector<std::string>{"--watch"});
  EXPECT_TRUE(ZarnProcessLauncher::loadZarnConfig("zarn-jvm-version", d.path()).empty());
  d.file("build.zarn.yaml", "zarn-opts: [a\n");
  std::string first = loadError("zarn-opts", d.path());
  EXPECT_NE(first, "<no error>");
  EXPECT_EQ(loadError("zarn-jvm-version", d.path()), first);
}

TEST(ConfigKeys, InterpolationUsesTheWorkspaceAndTheToolsOwnVersion) {
  TempDir d;
  ::setenv("ZARN_VERSION", "not-the-version", 1);
  d.file("build.zarn",
         "//| zarn-jvm-opts: ['-Da=$PWD', '-Db=${WORKSPACE}', '-Dv=$ZARN_VERSION', "
         "'-Dp=$ZARN_BIN_PLATFORM']\n");
  auto opts = ZarnProcessLauncher::loadZarnConfig("zarn-jvm-opts", d.path());
  ::unsetenv("ZARN_VERSION");
  EXPECT_EQ(opts, (std::vector<std::string>{
                      "-Da=" + d.path(), "-Db=" + d.path(),
                      "-Dv=" + std::string(zarn::constants::BuildInfo::zarnVersion),
                      "-Dp=" + std::string(zarn::constants::BuildInfo::zarnBinPlatform)}));
}

TEST(ConfigKeys, FailuresKeepTheirKinds) {
  TempDir d;
  d.file("build.zarn",
         "//| zarn-opts: null\n//| zarn-jvm-opts: [a, {b: c}]\n//| zarn-jvm-version: "
         "$NO_SUCH_VAR_X\n");
  EXPECT_EQ(loadError("zarn-opts", d.path()),
            "tarvo.Value.InvalidData: Expected tarvo.Str (data: null)");
  EXPECT_EQ(loadError("zarn-jvm-opts", d.path()),
            R"(tarvo.Value.InvalidData: Expected tarvo.Str (data: {"b":"c"}))");
  EXPECT_EQ(
      loadError("zarn-jvm-version", d.path()),
      "java.lang.IllegalArgumentException: Cannot interpolate missing env var 'NO_SUCH_VAR_X'");
  d.file("build.zarn", "//| zarn-opts: [a\n");
  EXPECT_EQ(loadError("zarn-opts", d.path())
                .rfind("zarn.api.daemon.ZarnException: Failed parsing build header: ", 0),
            0u);
  d.file("build.zarn", "//|zarn-opts: a\n");
  EXPECT_EQ(loadError("zarn-opts", d.path())
                .rfind("zarn.api.daemon.ZarnException: [error] build.zarn:1:1\n", 0),
            0u);
}

TEST(OptsFile, SkipsBlankAndCommentLinesAndKeepsTheRestWhole) {
  TempDir d;
  auto f = d.file(".zarn-jvm-opts",
                  "\n   \n  # note\n-Xmx2g\n  --flag  \r\n--opt value # note\n${HOME}/cache\n");
  auto lines = zarn::client::ClientUtil::readOptsFileLines(f, {{"HOME", "/h"}});
  EXPECT_EQ(lines,
            (std::vector<std::string>{"-Xmx2g", "  --flag  ", "--opt value # note", "/h/cache"}));
  EXPECT_TRUE(zarn::client::ClientUtil::readOptsFileLines(d.path() + "/missing", {}).empty());
  auto bad = d.file(".bad", "ok\n$MISSING_VAR\n");
  EXPECT_THROW(zarn::client::ClientUtil::readOptsFileLines(bad, {}), zarn::base::IllegalArgument);

  // The environment is asked for once, and only when a line refers to a variable.
  int asked = 0;
  auto envFor = [&asked] {
    ++asked;
    return std::map<std::string, std::string>{{"HOME", "/h"}};
  };
  EXPECT_EQ(zarn::client::ClientUtil::readOptsFileLinesLazyEnv(f, envFor), lines);
  EXPECT_EQ(asked, 1);
  auto plain = d.file(".plain", "-Xmx1g\n# $HOME in a comment\n--x\n");
  EXPECT_EQ(zarn::client::ClientUtil::readOptsFileLinesLazyEnv(plain, envFor),
            (std::vector<std::string>{"-Xmx1g", "--x"}));
  EXPECT_EQ(asked, 1);
  EXPECT_THROW(zarn::client::ClientUtil::readOptsFileLinesLazyEnv(bad, envFor),
               zarn::base::IllegalArgument);
}

TEST(UserSetProperties, RuntimeOwnedFirstSegmentsAreLeftOut) {
  using zarn::client::ClientUtil;
  for (const char* n :
       {"user.name", "java.version", "sun.arch.data.model", "line.separator", "path.separator",
        "native.encoding", "file.encoding", "jdk.debug", "os.arch", "user"})
    EXPECT_FALSE(ClientUtil::isUserSetName(n)) << n;
  for (const char* n : {"zarn.custom", "quarry.cache", "http.proxyHost", "username", "JAVA.x",
                        "javax.net.ssl.trustStore", "..", "ZARN_X"})
    EXPECT_TRUE(ClientUtil::isUserSetName(n)) << n;
}

// The platform's own name (the kernel's) is never Windows here; a name set on the command line or
// by the program decides, whatever its case, and a removed one no longer does.
TEST(SystemName, WindowsOnlyWhenTheSetNameSaysSo) {
  using zarn::base::SystemProperties;
  using zarn::constants::Util;
  SystemProperties::reset();
  EXPECT_FALSE(Util::isWindows());
  struct Case {
    const char* name;
    bool byUser;
    bool windows;
  };
  for (const Case& c :
       {Case{"Windows 11", true, true}, Case{"WINDOWS", false, true}, Case{"windows", true, true},
        Case{"Linux", true, false}, Case{"Mac OS X", false, false}, Case{"", true, false},
        Case{"NotWindows", false, false}}) {
    if (c.byUser)
      SystemProperties::setByUser("os.name", c.name);
    else
      SystemProperties::set("os.name", c.name);
    EXPECT_EQ(Util::isWindows(), c.windows) << c.name;
    EXPECT_EQ(
        Util::isWindows(),
        zarn::base::asciiLower(SystemProperties::getOr("os.name", "")).rfind("windows", 0) == 0)
        << c.name;
  }
  SystemProperties::remove("os.name");
  EXPECT_FALSE(Util::isWindows());
  SystemProperties::reset();
}

TEST(OutFolders, ModeAndVariables) {
  using Env = std::map<std::string, std::string>;
  auto folders = [](Env env) {
    auto o = OutFiles::fromEnv([&](const std::string& k) -> std::optional<std::string> {
      auto it = env.find(k);
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
    return std::make_pair(o.outFor(OutFolderMode::REGULAR), o.outFor(OutFolderMode::BSP));
  };
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(folders({}), P("out", ".bsp/out"));
  EXPECT_EQ(folders({{"ZARN_OUTPUT_DIR", "o"}}), P("o", "o"));
  EXPECT_EQ(folders({{"ZARN_OUTPUT_DIR", "o"}, {"ZARN_BSP_OUTPUT_DIR", "b"}}), P("o", "b"));
  EXPECT_EQ(folders({{"ZARN_BSP_OUTPUT_DIR", "b"}, {"ZARN_NO_SEPARATE_BSP_OUTPUT_DIR", "1"}}),
            P("out", "out"));
  EXPECT_EQ(folders({{"ZARN_BSP_OUTPUT_DIR", "b"}, {"ZARN_NO_SEPARATE_BSP_OUTPUT_DIR", "true"}}),
            P("out", "b"));
  EXPECT_EQ(folders({{"ZARN_NO_SEPARATE_BSP_OUTPUT_DIR", " 1"}}), P("out", ".bsp/out"));
  EXPECT_EQ(folders({{"ZARN_OUTPUT_DIR", "/abs/o"}}), P("/abs/o", "/abs/o"));
  EXPECT_EQ(folders({{"ZARN_OUTPUT_DIR", ""}}), P("", ""));
}

TEST(WorkspaceRoot, RelativeAbsoluteAndUnset) {
  using zarn::api::BuildCtx;
  EXPECT_EQ(BuildCtx::computeWorkspaceRoot("/w", std::nullopt), "/w");
  EXPECT_EQ(BuildCtx::computeWorkspaceRoot("/w", std::string("sub/p")), "/w/sub/p");
  EXPECT_EQ(BuildCtx::computeWorkspaceRoot("/w", std::string("/abs")), "/abs");
}

TEST(RunFolder, NamesAreEightLowercaseHexDigits) {
  EXPECT_EQ(ZarnProcessLauncher::runFolderName(0xa3f1u), "0000a3f1");
  EXPECT_EQ(ZarnProcessLauncher::runFolderName(0xdeadbeefu), "deadbeef");
  auto n = ZarnProcessLauncher::randomRunFolderName();
  EXPECT_EQ(n.size(), 8u);
  EXPECT_EQ(n.find_first_not_of("0123456789abcdef"), std::string::npos);
}

namespace {
std::size_t openDescriptors() {
  std::size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// Makes the kernel refuse its asynchronous I/O interface in this process from now on, as an old
// kernel or a container's filter does; whether it could.
bool refuseIoRing() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// Each way a run folder can look when the child has ended, removed with and without handing
// the folders' release to the kernel: what was made goes, anything else stays for the full walk
// (nothing outside the folder is touched), and no descriptor is left open. Returns the failures.
std::string removalFailures(const std::string& base) {
  struct Case {
    const char* name;
    bool leftover;    // the child left a file in its sandbox
    bool linked;      // the sandbox was replaced by a link to a folder outside
    bool noTerminfo;  // the terminal-size file is gone already
  };
  const Case cases[] = {
      {"as made", false, false, false},
      {"a file left in the sandbox", true, false, false},
      {"the sandbox a link", false, true, false},
      {"no terminal-size file", false, false, true},
  };
  std::string failures;
  int n = 0;
  for (bool defer : {true, false}) {
    for (const Case& c : cases) {
      std::string label = std::string(c.name) + (defer ? " (deferred)" : " (direct)") + ": ";
      std::string run = base + "/run" + std::to_string(n++);
      std::string outside = run + "-outside";
      fs::create_directories(outside);
      std::ofstream(outside + "/kept") << "x";
      fs::create_directories(run);
      if (c.linked)
        fs::create_directory_symlink(outside, run + "/sandbox");
      else
        fs::create_directories(run + "/sandbox");
      if (!c.noTerminfo) std::ofstream(run + "/terminfo") << "0 0";
      if (c.leftover) std::ofstream(run + "/sandbox/left") << "x";
      std::size_t before = openDescriptors();
      bool removed = ZarnProcessLauncher::removeRunFolderAsMade(run, defer);
      bool asMade = !c.leftover && !c.linked;
      if (removed != asMade) failures += label + "returned " + std::to_string(removed) + "\n";
      if (fs::exists(fs::symlink_status(run)) == asMade) failures += label + "folder state\n";
      if (c.leftover && !fs::exists(run + "/sandbox/left")) failures += label + "leftover gone\n";
      if (!fs::exists(outside + "/kept")) failures += label + "outside touched\n";
      if (openDescriptors() != before) failures += label + "descriptor left open\n";
    }
  }
  return failures;
}
}  // namespace

TEST(RunFolder, RemovalAsMadeTakesOnlyWhatWasMadeAndHoldsNoDescriptor) {
  TempDir d;
  EXPECT_EQ(removalFailures(d.path() + "/here"), "");
  // Where the kernel refuses the ring, the folders were opened already: they must be closed
  // again and the removal must still be complete.
  std::string refused = d.path() + "/refused";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!refuseIoRing()) ::_exit(3);
    std::string f = removalFailures(refused);
    if (!f.empty()) std::ofstream(d.path() + "/refused.txt") << f;
    ::_exit(f.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << slurp(d.path() + "/refused.txt");
}

namespace {
using Env = std::map<std::string, std::string>;

// The child's environment in its plain form, the oracle of the entries: the process's own map
// with the tool's variables set.
// A child's entries as strings of their own.
std::vector<std::string> childEnvironmentEntries(const std::string& cwd,
                                                 const zarn::launcher::Environment& env) {
  auto child = ZarnProcessLauncher::childEnvironment(cwd, env);
  return std::vector<std::string>(child.entries.begin(), child.entries.end() - 1);
}

Env childEnvironmentMap(const std::string& cwd, const Env& given) {
  Env child = zarn::base::processEnvironment();
  for (auto& [k, v] : ZarnProcessLauncher::childEnvironmentAdditions(cwd, given)) child[k] = v;
  return child;
}
}  // namespace

TEST(ChildEnvironment, Additions) {
  auto envOf = [](Env given) {
    Env e;
    for (const auto& kv : childEnvironmentEntries("/work/ws", given)) {
      std::size_t eq = kv.find('=');
      e.emplace(kv.substr(0, eq), kv.substr(eq + 1));
    }
    return e;
  };
  auto e = envOf({{"JDK_JAVA_OPTIONS", "-Xmx1g"}, {"JAVA_OPTS", "-Dx=1"}});
  EXPECT_EQ(e["ZARN_WORKSPACE_ROOT"], "/work/ws");
  EXPECT_EQ(e["ZARN_ENABLE_STATIC_CHECKS"], "true");
  EXPECT_EQ(e["JDK_JAVA_OPTIONS"], "-Xmx1g -Dx=1");
  EXPECT_EQ(e["ZARN_EXECUTABLE_PATH"], fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(envOf({{"JAVA_OPTS", "  -Da=1 \t"}})["JDK_JAVA_OPTIONS"], "-Da=1");
  ::unsetenv("JDK_JAVA_OPTIONS");
  EXPECT_EQ(envOf({}).count("JDK_JAVA_OPTIONS"), 0u);
  // An executable path given by the caller's environment is inherited, not replaced.
  ::setenv("ZARN_EXECUTABLE_PATH", "/given/zarn", 1);
  EXPECT_EQ(envOf({{"ZARN_EXECUTABLE_PATH", "/given/zarn"}})["ZARN_EXECUTABLE_PATH"],
            "/given/zarn");
  ::unsetenv("ZARN_EXECUTABLE_PATH");
}

// The entries given to a child are the map's, in its order, whatever the environment block
// holds: repeated names (the first one counts), entries without "=", an empty name, the tool's
// own names already set, names sorting before, between and after them.
TEST(ChildEnvironment, EntriesAreTheMapsInItsOrder) {
  std::vector<std::string> blocks[] = {
      {},
      {"PATH=/bin", "HOME=/root"},
      {"B=2", "A=1", "B=3", "NOEQUALS", "=empty-name", "A=4", "Z=", "a=lower"},
      {"ZARN_WORKSPACE_ROOT=/elsewhere", "ZARN_ENABLE_STATIC_CHECKS=false",
       "ZARN_EXECUTABLE_PATH=/given/zarn", "JDK_JAVA_OPTIONS=-Xmx1g", "JAVA_OPTS=-Dx=1",
       "ZARN_WORKSPACE_ROOT=/second", "ZARN_A=x", "ZARN_Z=y", "\xff=high", "J=j", "JDK=k"},
  };
  char** saved = environ;
  for (const auto& block : blocks) {
    std::vector<std::string> texts(block.begin(), block.end());
    std::vector<char*> ptrs;
    for (auto& t : texts) ptrs.push_back(t.data());
    ptrs.push_back(nullptr);
    environ = ptrs.data();
    Env given = zarn::base::processEnvironment();
    Env map = childEnvironmentMap("/work/ws", given);
    auto entries = childEnvironmentEntries("/work/ws", given);
    // The process's own environment, looked up in the block, answers as the map does, and
    // gives the same entries.
    std::vector<std::string> names = {"",          "A",    "B",   "Z",    "a",
                                      "NOEQUALS",  "A=1",  "B=2", "ZARN", "ZARN_WORKSPACE_ROOT",
                                      "JAVA_OPTS", "\xff", "X"};
    for (const auto& [k, v] : given) names.push_back(k);
    const auto own = zarn::launcher::Environment::ofProcess();
    for (const auto& n : names) {
      auto it = given.find(n);
      EXPECT_EQ(own.value(n), it == given.end() ? std::nullopt : std::optional(it->second))
          << "'" << n << "' in a block of " << block.size() << " entries";
    }
    auto ownEntries = childEnvironmentEntries("/work/ws", own);
    EXPECT_EQ(own.map(), given);
    // Against a map built entry by entry, the first of each name kept: the map, and the views
    // in name order that the daemon's request is written from, of the process's environment
    // and of a given map alike.
    std::map<std::string, std::string> reference;
    for (const auto& e : block) {
      auto eq = e.find('=');
      if (eq != std::string::npos) reference.emplace(e.substr(0, eq), e.substr(eq + 1));
    }
    EXPECT_EQ(given, reference);
    const zarn::launcher::Environment borrowed(reference);
    for (const auto* views : {&own.entries(), &borrowed.entries()}) {
      std::vector<std::pair<std::string, std::string>> copied(views->begin(), views->end());
      EXPECT_EQ(copied, (std::vector<std::pair<std::string, std::string>>(reference.begin(),
                                                                          reference.end())))
          << "block of " << block.size() << " entries";
    }
    environ = saved;
    EXPECT_EQ(ownEntries, entries) << "block of " << block.size() << " entries";
    std::vector<std::string> expected;
    for (const auto& [k, v] : map) expected.push_back(k + "=" + v);
    EXPECT_EQ(entries, expected) << "block of " << block.size() << " entries";
  }
}

// The joined texts that skip normalising must be exactly what normalising gives.
TEST(PathText, AbsoluteAgainstIsTheNormalisedJoin) {
  const char* texts[] = {"",        "a",   "a/b",   "a/",     "a//b",    "./a",  "a/.", "a/..",
                         "../a",    "...", "a/.b/", "/",      "//",      "/x",   "/x/", "/x/./y",
                         "/x/../y", ".",   "..",    "a/b/..", "x/.../y", "/x//", "a/./"};
  const char* bases[] = {"", "/", "/w", "/w/", "/w/p/", "//w", "/w/./p", "/w/../p", "rel", "rel/"};
  for (const char* t : texts) {
    for (const char* b : bases) {
      fs::path p(t);
      if (!p.is_absolute()) p = fs::path(b) / p;
      std::string out = zarn::launcher::detail::absoluteAgainst(t, b);
      EXPECT_EQ(out, p.lexically_normal().string()) << "'" << t << "' against '" << b << "'";
      // The files under an output folder, as the launcher names them.
      using zarn::launcher::detail::join;
      EXPECT_EQ(join(join(out, "zarn-launcher"), "log"),
                (p.lexically_normal() / "zarn-launcher" / "log").string())
          << "'" << t << "' against '" << b << "'";
    }
  }
}

TEST(JvmOptions, ConfigThenJavaOptsThenJdkJavaOptions) {
  TempDir d;
  d.file(".zarn-jvm-opts", "-Xss4m\n");
  const std::map<std::string, std::string> both{{"JAVA_OPTS", "-Da='x y' \"-Db=1 2\""},
                                                {"JDK_JAVA_OPTIONS", "-Xmx1g"}};
  auto opts = ZarnProcessLauncher::computeJvmOpts(d.path(), both);
  EXPECT_EQ(opts, (std::vector<std::string>{"-Xss4m", "-Da=x y", "-Db=1 2", "-Xmx1g"}));
  const std::map<std::string, std::string> unbalanced{{"JAVA_OPTS", "'unbalanced"}};
  EXPECT_THROW(ZarnProcessLauncher::computeJvmOpts(d.path(), unbalanced), zarn::base::Exception);
}

TEST(CommandLines, JvmCommandDaemonAndNoDaemon) {
  TempDir d;
  d.file(".zarn-jvm-version", "system\n");
  d.file(".zarn-jvm-opts", "-Xmx3g\n");
  zarn::base::SystemProperties::setByUser("ZARN_X", "1");
  zarn::base::SystemProperties::setByUser("foo", "bar");
  ::setenv("ZARN_SERVER_TIMEOUT_MILLIS", "soon", 1);
  std::vector<std::string> cp{"/j/a.jar", "/j/b.jar"};
  std::vector<std::string> head{"java",
                                "-DZARN_X=1",
                                "-Dzarn.server_timeout=soon",
                                "-Dfile.encoding=UTF-8",
                                "-Dsun.stdout.encoding=UTF-8",
                                "-Dsun.stderr.encoding=UTF-8",
                                "-Xmx3g",
                                "-cp",
                                "/j/a.jar:/j/b.jar"};
  EXPECT_EQ(ZarnProcessLauncher::zarnLaunchJvmCommand(cp, OutFolderMode::BSP, d.path()), head);
  zarn::base::UniqueFd daemonArgFile;
  auto daemon = ZarnProcessLauncher::daemonCommand(
      cp, d.path() + "/out/zarn-daemon", OutFolderMode::BSP, true, d.path(), daemonArgFile);
  EXPECT_FALSE(daemonArgFile);
  auto expected = head;
  expected.insert(expected.end(),
                  {"zarn.daemon.ZarnDaemonMain", d.path() + "/out/zarn-daemon", "bsp", "true"});
  EXPECT_EQ(daemon, expected);

  zarn::base::UniqueFd argFile;
  auto run = d.path() + "/run";
  auto user = zarn::client::ClientUtil::getUserSetProperties();
  auto nd = ZarnProcessLauncher::noDaemonCommand({"-k", "compile"}, cp, user,
                                                 "zarn.daemon.ZarnNoDaemonMain", run,
                                                 OutFolderMode::REGULAR, false, d.path(), argFile);
  EXPECT_FALSE(argFile);
  ASSERT_GE(nd.size(), head.size() + user.size() + 6);
  EXPECT_EQ(std::count(nd.begin(), nd.end(), "-DZARN_X=1"), 2);
  EXPECT_EQ(std::count(nd.begin(), nd.end(), "-Dfoo=bar"), 1);
  std::vector<std::string> tail(nd.end() - 6, nd.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"zarn.daemon.ZarnNoDaemonMain", run, "regular", "false",
                                            "-k", "compile"}));
  ::unsetenv("ZARN_SERVER_TIMEOUT_MILLIS");
  zarn::base::SystemProperties::remove("ZARN_X");
  zarn::base::SystemProperties::remove("foo");
}

// The argument file of secrets is a descriptor the JVM inherits, not a file in the run or
// daemon folder: nobody who may rename a folder on the way can swap it for another between its
// writing and the JVM's read.
TEST(CommandLines, PasswordsGoIntoAnOwnerOnlyArgumentFileThatNoFolderHolds) {
  TempDir d;
  d.file(".zarn-jvm-version", "system\n");
  // The text of the file the command names ("@/dev/fd/<n>"), after checking that it is the
  // owner's alone, closed for every other program, and named once.
  auto named = [](const std::vector<std::string>& cmd, const zarn::base::UniqueFd& file) {
    EXPECT_TRUE(file);
    if (!file) return std::string();
    const std::string word = "@/dev/fd/" + std::to_string(file.get());
    EXPECT_EQ(std::count(cmd.begin(), cmd.end(), word), 1) << word;
    struct stat st {};
    EXPECT_EQ(::fstat(file.get(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_NE(::fcntl(file.get(), F_GETFD) & FD_CLOEXEC, 0);
    return slurp(word.substr(1));
  };
  zarn::base::SystemProperties::setByUser("http.proxyPassword", "s3cr\"et");
  zarn::base::SystemProperties::setByUser("javax.net.ssl.trustStorePassword", "tsp");
  zarn::base::UniqueFd argFile;
  auto run = d.path() + "/run";
  fs::create_directories(run);
  auto nd = ZarnProcessLauncher::noDaemonCommand(
      {}, {"/a.jar"}, zarn::client::ClientUtil::getUserSetProperties(), "M", run,
      OutFolderMode::REGULAR, false, d.path(), argFile);
  zarn::base::SystemProperties::remove("http.proxyPassword");
  zarn::base::SystemProperties::remove("javax.net.ssl.trustStorePassword");
  for (const auto& w : nd) {
    EXPECT_EQ(w.find("s3cr"), std::string::npos) << w;
    EXPECT_EQ(w.find("tsp"), std::string::npos) << w;
  }
  EXPECT_EQ(named(nd, argFile),
            "\"-Dhttp.proxyPassword=s3cr\\\"et\"\n\"-Djavax.net.ssl.trustStorePassword=tsp\"\n");
  EXPECT_TRUE(fs::is_empty(run));
  // Secret properties of the tool's own (ZARN_ names) stay off both command lines, the
  // daemon's included.
  zarn::base::SystemProperties::setByUser("ZARN_DEPLOY_PASSWORD", "dpw");
  zarn::base::UniqueFd ndFile;
  auto run2 = d.path() + "/run2";
  fs::create_directories(run2);
  auto nd2 = ZarnProcessLauncher::noDaemonCommand(
      {}, {"/a.jar"}, zarn::client::ClientUtil::getUserSetProperties(), "M", run2,
      OutFolderMode::REGULAR, false, d.path(), ndFile);
  auto daemonDir = d.path() + "/out/zarn-daemon";
  fs::create_directories(daemonDir);
  zarn::base::UniqueFd dFile;
  auto dc = ZarnProcessLauncher::daemonCommand({"/a.jar"}, daemonDir, OutFolderMode::REGULAR, false,
                                               d.path(), dFile);
  zarn::base::SystemProperties::remove("ZARN_DEPLOY_PASSWORD");
  for (const auto* cmd : {&nd2, &dc}) {
    for (const auto& w : *cmd) EXPECT_EQ(w.find("dpw"), std::string::npos) << w;
  }
  EXPECT_EQ(named(dc, dFile), "\"-DZARN_DEPLOY_PASSWORD=dpw\"\n");
  // The no-daemon file holds it once, although the option would have stood twice.
  EXPECT_EQ(named(nd2, ndFile), "\"-DZARN_DEPLOY_PASSWORD=dpw\"\n\"-DZARN_DEPLOY_PASSWORD=dpw\"\n");
  EXPECT_TRUE(fs::is_empty(run2));
  EXPECT_TRUE(fs::is_empty(daemonDir));
}

TEST(TerminalFile, NoConsoleWritesZeroZeroOnceAndKeepsTheFile) {
  // The test's standard streams are not a terminal.
  TempDir d;
  EXPECT_EQ(ZarnProcessLauncher::terminalDimsText(), "0 0");
  ZarnProcessLauncher::prepareZarnRunFolder(d.path());
  std::ifstream in(fs::path(d.path()) / "terminfo");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "0 0");
  EXPECT_TRUE(fs::is_directory(fs::path(d.path()) / "sandbox"));
}

TEST(TerminalFile, AFileHoldingTheSizeIsKeptAnyOtherIsReplaced) {
  TempDir d;
  fs::path terminfo = fs::path(d.path()) / "terminfo";
  auto identity = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(terminfo.c_str(), &st), 0);
    return std::make_pair(st.st_ino, st.st_mtim.tv_sec);
  };
  auto slurpFile = [&] {
    std::ifstream in(terminfo);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  auto backdate = [&] {
    struct timespec times[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, terminfo.c_str(), times, 0), 0);
  };
  // Holding the current size ("0 0" without a console): the very same file stays, untouched.
  std::ofstream(terminfo) << "0 0";
  backdate();
  auto before = identity();
  ZarnProcessLauncher::prepareZarnRunFolder(d.path());
  EXPECT_EQ(identity(), before);
  EXPECT_TRUE(fs::is_directory(fs::path(d.path()) / "sandbox"));
  // Another size, a longer text, or a folder in the place: replaced by the current size.
  for (const char* old : {"80 24", "0 0\n", "0 0 0", ""}) {
    std::ofstream(terminfo, std::ios::trunc) << old;
    backdate();
    ZarnProcessLauncher::prepareZarnRunFolder(d.path());
    EXPECT_EQ(slurpFile(), "0 0") << old;
    EXPECT_NE(identity().second, 1000000) << old;
  }
  fs::remove(terminfo);
  fs::create_directories(terminfo);
  ZarnProcessLauncher::prepareZarnRunFolder(d.path());
  EXPECT_EQ(slurpFile(), "0 0");
}
