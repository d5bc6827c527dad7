// Runs the built zarn executable as a user would, in temporary project folders, against a
// fake `java` that records its command line, and against the machine's JDK.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "launcher/ChildProcess.h"
#include "launcher/Constants.h"
#include "launcher/ProxyRecord.h"
#include "launcher/QuarryClient.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using zarn::launcher::ChildProcess;
using zarn::launcher::Redirect;
using zarn::launcher::SpawnSpec;

namespace {

// A file that can't be opened reads as an empty string, because the failed stream is already at
// its end. Callers therefore can't tell a missing file from an empty one.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A final newline adds no empty entry, while blank lines inside the text are kept: "a\n\nb\n"
// gives "a", "" and "b". A last line without a newline still counts.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

struct Run {
  int code;
  std::string out, err;
};

// A temporary workspace with its own environment map, launcher runs and access to what the fake
// java recorded. Environment changes persist from one run to the next within a test, so a test
// with several runs builds on its earlier settings.
class Project {
 public:
  Project() {
    fs::create_directories(dir());
    fs::create_directories(root_ / "jars");
    jar_ = (root_ / "jars" / "zarn-runner-daemon_3.jar").string();
    // An empty file is enough here: the launcher drops a cached classpath whose jar is gone, so
    // the jar has to exist, but the fake java doesn't need its contents.
    std::ofstream(jar_) << "";
    // The fake java's folder comes first, so it is found ahead of a real java in /usr/bin. Tests
    // that need the real JVM replace PATH without this folder.
    env_["PATH"] = std::string(ZARN_FIXTURES_DIR) + "/launcher/fake-java:/usr/bin:/bin";
    env_["HOME"] = root_.string();
    env_["ZARN_FAKE_JAVA_RECORD"] = record().string();
    // A resolution (on a cache miss) looks in an empty folder only, never on the network.
    fs::create_directories(root_ / "no-repo");
    env_["QUARRY_REPOSITORIES"] = "file://" + (root_ / "no-repo").string();
    // Sanitizer settings are copied by name from the test's own environment. getenv returns null
    // for an unset variable, and such a name is left out instead of being passed on empty.
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = std::getenv(keep)) env_[keep] = v;
  }
  // The project sits one level below the temporary root, so the record, the captured streams and
  // sibling folders such as "elsewhere" stay outside the workspace the launcher sees.
  fs::path dir() const { return root_ / "proj"; }
  fs::path record() const { return root_ / "record"; }
  const std::string& jar() const { return jar_; }
  std::map<std::string, std::string>& env() { return env_; }

  void file(const std::string& name, const std::string& content) const {
    // A name may climb out of the project: "../elsewhere/x" is folded to a path beside proj before
    // the parent folders are created. An existing file is overwritten.
    auto p = (dir() / name).lexically_normal();
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  // Pre-seeds the cached daemon classpath of an output folder.
  void seedClasspath(const std::string& out = "out", std::vector<std::string> jars = {}) const {
    // An empty list stands for the project's own jar, so a plain seedClasspath() gives a cache
    // that counts as fresh.
    if (jars.empty()) jars = {jar_};
    // The key is the build's version and a colon, and the launcher's own renderer writes the file,
    // so the seeded cache follows the format that the launcher reads.
    file(out + "/zarn-daemon/cache/zarn-daemon-classpath",
         zarn::launcher::renderCacheFile(std::string(zarn::constants::BuildInfo::zarnVersion) + ":",
                                         jars));
  }

  // Blocks until the launcher ends. Its output goes to files outside the project and is read back
  // after the wait, so no pipe has to be drained meanwhile and the captured files don't show up in
  // the workspace.
  Run run(const std::vector<std::string>& args) const {
    SpawnSpec spec;
    spec.command = {ZARN_EXE};
    spec.command.insert(spec.command.end(), args.begin(), args.end());
    spec.cwd = dir().string();
    spec.env = env_;
    spec.in = Redirect::null();
    spec.out = Redirect::file((root_ / "stdout").string());
    spec.err = Redirect::file((root_ / "stderr").string());
    int code = ChildProcess::spawn(spec).waitFor();
    return {code, slurp(root_ / "stdout"), slurp(root_ / "stderr")};
  }

  // Returns what follows the prefix on each matching line, in recorded order. With no record file
  // the result is empty, so tests check the size before indexing from the end. A recorded value
  // that contains a newline would be cut at it.
  std::vector<std::string> recorded(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& l : lines(slurp(record())))
      if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    return out;
  }
  // The "=" is part of the match, so JAVA_OPTS doesn't pick up a longer name that starts the same
  // way. The marker text keeps a variable that was not passed apart from one that is set but
  // empty.
  std::string recordedEnv(const std::string& name) const {
    for (auto& e : recorded("ENV="))
      if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
    return "<unset>";
  }

 private:
  // Must stay declared before root_: members are initialised in declaration order, and root_ is
  // read from this object. It is also destroyed after the members below it.
  zarn::testing::TempDir tmp_;
  fs::path root_ = tmp_.path();
  std::string jar_;
  std::map<std::string, std::string> env_;
};

// Whether text is prefix followed by 8 lowercase hex digits and then suffix.
bool isRunFolder(const std::string& text, const std::string& prefix,
                 const std::string& suffix = "") {
  // The length test comes first, so the fixed offsets used below are in range. With an empty
  // suffix, the text has to be the prefix and exactly 8 more characters.
  if (text.size() != prefix.size() + 8 + suffix.size() || text.rfind(prefix, 0) != 0) return false;
  if (text.compare(prefix.size() + 8, std::string::npos, suffix) != 0) return false;
  return text.substr(prefix.size(), 8).find_first_not_of("0123456789abcdef") == std::string::npos;
}

// "yyyy-MM-ddTHH:mm:ssZ " followed by rest.
bool isLogEntry(const std::string& text, const std::string& rest) {
  // Each 'd' stands for a digit and the other characters for themselves, 21 in total, so a rest of
  // 10 characters needs a text of 31. Digits aren't range-checked: month 99 would match.
  const std::string shape = "dddd-dd-ddTdd:dd:ddZ ";
  if (text.size() != shape.size() + rest.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // The cast matters because isdigit is undefined for negative values, which a plain char may
    // hold for bytes outside ASCII.
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
      return false;
  }
  return text.compare(shape.size(), std::string::npos, rest) == 0;
}

// Counts direct children without descending. A missing folder counts as 0, so a check for 0 holds
// both when the run folders were removed and when none was ever made.
std::size_t entries(const fs::path& p) {
  std::error_code ec;
  if (!fs::exists(p, ec)) return 0;
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(p), fs::directory_iterator()));
}

}  // namespace

TEST(LauncherRun, NoDaemonCommandLineEnvironmentAndExitCode) {
  Project p;
  p.seedClasspath();
  // Selects the java found on the machine, here the fake one in PATH. Without it the launcher
  // would want a managed JDK, which has to be resolved from a repository.
  p.file(".zarn-jvm-version", "system\n");
  // The header's zarn-opts end up ahead of the command line's own arguments, and its JVM options
  // ahead of -cp with $WORKSPACE replaced by the project folder.
  p.file(
      "build.zarn",
      "//| zarn-opts: [--keep-going]\n//| zarn-jvm-opts: [-Xss4m, '-Dws=$WORKSPACE']\nobject x\n");
  p.env()["ZARN_FAKE_JAVA_EXIT"] = "3";
  // The two variables are joined for the child: JDK_JAVA_OPTIONS arrives as "-Xmx1g -Dx=1", while
  // JAVA_OPTS is passed on unchanged.
  p.env()["JDK_JAVA_OPTIONS"] = "-Xmx1g";
  p.env()["JAVA_OPTS"] = "-Dx=1";
  // The options -XX:+UseG1GC, -Xmx2g and -Djdk.graal.x=1 must not appear in the child's command
  // line, even the one given after the command. -DZARN_X=1 is expected twice: at the very front
  // and again among the -D options after the classpath.
  auto r = p.run({"-DZARN_X=1", "-Dfoo=bar", "-XX:+UseG1GC", "-Xmx2g", "--no-daemon", "compile",
                  "-Djdk.graal.x=1"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.err, "");
  auto args = p.recorded("ARG=");
  // Guards the index below, which would wrap around on a short or empty record.
  ASSERT_GE(args.size(), 13u);
  // The run folder has a new name for each run, so it is taken from the record: sixth from the
  // end, followed by "regular", "false", "--keep-going", "--no-daemon" and "compile". Its form is
  // checked separately below.
  std::string runDir = args[args.size() - 6];
  std::vector<std::string> expected{"-DZARN_X=1",
                                    "-Dfile.encoding=UTF-8",
                                    "-Dsun.stdout.encoding=UTF-8",
                                    "-Dsun.stderr.encoding=UTF-8",
                                    "-Xss4m",
                                    "-Dws=" + p.dir().string(),
                                    "-cp",
                                    p.jar(),
                                    "-DZARN_X=1",
                                    "-Dfoo=bar",
                                    "zarn.daemon.ZarnNoDaemonMain",
                                    runDir,
                                    "regular",
                                    "false",
                                    "--keep-going",
                                    "--no-daemon",
                                    "compile"};
  EXPECT_EQ(args, expected);
  EXPECT_TRUE(isRunFolder(runDir, p.dir().string() + "/out/zarn-no-daemon/")) << runDir;
  EXPECT_EQ(p.recorded("CWD="), std::vector<std::string>{runDir + "/sandbox"});
  EXPECT_EQ(p.recordedEnv("ZARN_WORKSPACE_ROOT"), p.dir().string());
  EXPECT_EQ(p.recordedEnv("ZARN_ENABLE_STATIC_CHECKS"), "true");
  // The launcher reports its path with links resolved, so the expected path is made canonical as
  // well.
  EXPECT_EQ(p.recordedEnv("ZARN_EXECUTABLE_PATH"), fs::canonical(ZARN_EXE).string());
  EXPECT_EQ(p.recordedEnv("JDK_JAVA_OPTIONS"), "-Xmx1g -Dx=1");
  EXPECT_EQ(p.recordedEnv("JAVA_OPTS"), "-Dx=1");
  EXPECT_FALSE(fs::exists(runDir));
  EXPECT_EQ(entries(p.dir() / "out" / "zarn-no-daemon"), 0u);
  // A child's nonzero exit isn't a launcher failure, so no log is written for it.
  EXPECT_FALSE(fs::exists(p.dir() / "out" / "zarn-launcher" / "log"));
}

TEST(LauncherRun, ChildExitCodesPassThroughWithoutRestart) {
  Project p;
  p.seedClasspath();
  p.file(".zarn-jvm-version", "system");
  // 101 is also the code a launcher in daemon mode ends with once its restarts run out. With -i it
  // is simply handed on, and a second start of java would show up as a repeated "child output".
  p.env()["ZARN_FAKE_JAVA_EXIT"] = "101";
  p.env()["ZARN_FAKE_JAVA_STDOUT"] = "child output";
  auto r = p.run({"-i", "run"});
  EXPECT_EQ(r.code, 101);
  EXPECT_EQ(r.out, "child output\n");
  EXPECT_EQ(r.err, "");
}

TEST(LauncherRun, WhatTheChildLeftInItsSandboxGoesWithTheRunFolder) {
  Project p;
  p.seedClasspath();
  p.file(".zarn-jvm-version", "system");
  p.env()["ZARN_FAKE_JAVA_LEAVE"] = "1";
  p.env()["ZARN_FAKE_JAVA_EXIT"] = "3";
  auto r = p.run({"-i"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.err, "");
  // The run folder has to go with its contents, so removing an empty sandbox would not be enough.
  EXPECT_EQ(entries(p.dir() / "out" / "zarn-no-daemon"), 0u);
}

TEST(LauncherRun, BspInstallUsesTheBspFolderAndPrintsTheNote) {
  Project p;
  // The cache is seeded in the BSP output folder, since that is where this run looks. A cache in
  // out alone would be a miss.
  p.seedClasspath(".bsp/out");
  p.file(".zarn-jvm-version", "system");
  auto r = p.run({"--bsp-install"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "Zarn is running in BSP mode, using a separate output directory '.bsp/out'. If you "
            "would like to reuse "
            "the regular `out/` directory, set the 'ZARN_NO_SEPARATE_BSP_OUTPUT_DIR' environment "
            "variable. This will "
            "reduce the CPU usage of the BSP server but make it less responsive.\n");
  auto args = p.recorded("ARG=");
  ASSERT_GE(args.size(), 5u);
  // The run folder's name can't be known in advance, so this comparison takes it from the record
  // itself, and the next check makes sure it lies under .bsp/out.
  EXPECT_EQ(std::vector<std::string>(args.end() - 5, args.end()),
            (std::vector<std::string>{"zarn.daemon.ZarnBspMain", args[args.size() - 4], "bsp",
                                      "false", "--bsp-install"}));
  EXPECT_EQ(args[args.size() - 4].rfind(p.dir().string() + "/.bsp/out/zarn-no-daemon/", 0), 0u);

  // Merged folders: the regular folder, and the other note.
  p.seedClasspath("out");
  p.env()["ZARN_NO_SEPARATE_BSP_OUTPUT_DIR"] = "1";
  r = p.run({"--bsp", "--use-file-locks"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.rfind("Zarn is running in BSP mode and 'ZARN_NO_SEPARATE_BSP_OUTPUT_DIR' "
                        "environment variable is "
                        "set, Zarn will use the regular 'out' as the output directory.",
                        0),
            0u)
      << r.err;
  args = p.recorded("ARG=");
  // Third from the end is the file-lock flag, ahead of the passed-on "--bsp" and
  // "--use-file-locks". It was "false" in the run above, without the option.
  EXPECT_EQ(args[args.size() - 3], "true");
}

TEST(LauncherRun, TestHookExitsBeforeAnything) {
  // No classpath is seeded, because the launcher has to leave before it would look for one or
  // create either output folder.
  Project p;
  p.env()["ZARN_TEST_EXIT_AFTER_BSP_CHECK"] = "";
  auto r = p.run({"--bsp"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(p.dir() / ".bsp"));
  EXPECT_FALSE(fs::exists(p.dir() / "out"));
}

TEST(LauncherRun, BuildHeaderErrorShowsOnlyItsMessage) {
  Project p;
  p.seedClasspath();
  p.file("build.zarn", "object x\n//| zarn-opts: [-k]\n");
  auto r = p.run({"-i", "compile"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "[error] build.zarn:2:1\n//| zarn-opts: [-k]\n^\nYAML header comments can only occur "
            "at the start "
            "of the file\n\n");
  // A mistake in the build file is reported in full on stderr and leaves no launcher log behind.
  EXPECT_FALSE(fs::exists(p.dir() / "out" / "zarn-launcher" / "log"));

  // The unclosed bracket makes the YAML itself invalid. Just the start of the message is compared,
  // as the rest depends on the parser's wording.
  p.file("build.zarn", "//| zarn-opts: [-k\n");
  r = p.run({"-i", "compile"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("Failed parsing build header: ", 0), 0u) << r.err;
}

TEST(LauncherRun, InternalFailureGoesToTheLauncherLog) {
  Project p;
  p.seedClasspath();
  // The variable is not in the environment that Project sets up, so expanding the option fails
  // inside the launcher and not in the child.
  p.file(".zarn-opts", "--flag=$NO_SUCH_VARIABLE_HERE\n");
  auto r = p.run({"-i", "compile"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Zarn launcher failed. See out/zarn-launcher/log for details.\n");
  auto log = slurp(p.dir() / "out" / "zarn-launcher" / "log");
  // isLogEntry compares the total length as well, so the log must hold this one entry and nothing
  // before or after it.
  EXPECT_TRUE(isLogEntry(log,
                         "java.lang.IllegalArgumentException: Cannot interpolate missing env var "
                         "'NO_SUCH_VARIABLE_HERE'\n"))
      << log;

  // An output folder outside the working directory is named with ".." steps.
  Project q;
  q.env()["ZARN_OUTPUT_DIR"] = (q.dir().parent_path() / "elsewhere").string();
  // file() folds the ".." away, so the cache lands in the same folder that ZARN_OUTPUT_DIR names.
  q.file("../elsewhere/zarn-daemon/cache/zarn-daemon-classpath",
         zarn::launcher::renderCacheFile(std::string(zarn::constants::BuildInfo::zarnVersion) + ":",
                                         std::vector<std::string>{q.jar()}));
  q.file(".zarn-opts", "$NO_SUCH_VARIABLE_HERE\n");
  r = q.run({"-i"});

  // The output folder was given as an absolute path, but the message states it relative to the
  // working directory, a sibling of elsewhere.
  EXPECT_EQ(r.err, "Zarn launcher failed. See ../elsewhere/zarn-launcher/log for details.\n");
}

// A launcher log folder (out/zarn-launcher) that is a link, a file or another user's folder, or
// a log that is a link, used to end a run with "Zarn launcher failed. See
// out/zarn-launcher/log for details.", pointing at a log that could not exist. The run names
// what it refused, why and what to do, and a failure the log would have held is said in full;
// nothing is written through a link.
TEST(LauncherRun, ARefusedLogFolderIsNamedWithWhatIsWrongInsteadOfTheLog) {
  // Each case plants one obstacle in the output folder. The refused path and the reason are joined
  // into the expected message, so a new case has to give the launcher's exact wording.
  struct Case {
    const char* name;
    std::function<void(const fs::path& out, const fs::path& elsewhere)> plant;
    const char* refused;  // relative to the output folder
    const char* why;
  } cases[] = {
      {"a link to a folder of the user's",
       [](const fs::path& out, const fs::path& elsewhere) {
         // The link leads to a real, empty folder, so anything written through it would be found
         // there by the check at the end.
         fs::create_symlink(elsewhere, out / "zarn-launcher");
       },
       "zarn-launcher", " is a symbolic link, not a directory"},
      {"a file",
       [](const fs::path& out, const fs::path&) { std::ofstream(out / "zarn-launcher") << "x"; },
       "zarn-launcher", " is not a directory"},
      {"the log a link",
       [](const fs::path& out, const fs::path& elsewhere) {
         fs::create_directories(out / "zarn-launcher");
         // The target doesn't exist yet: opening the log for writing through this link would
         // create it in elsewhere, which has to stay empty.
         fs::create_symlink(elsewhere / "log", out / "zarn-launcher" / "log");
       },
       "zarn-launcher/log", " is a symbolic link, not a regular file"},
      {"another user's folder",
       [](const fs::path& out, const fs::path&) {
         fs::create_directories(out / "zarn-launcher");
         // A failed assertion returns from this lambda alone, not from the test, so the run that
         // follows would still take place.
         ASSERT_EQ(::chown((out / "zarn-launcher").c_str(), 65534, 65534), 0);
       },
       "zarn-launcher", " is not owned by the current user"},
  };
  for (const auto& c : cases) {
    // Giving a folder to another user takes root rights, so this case is skipped for ordinary
    // users.
    if (std::string(c.name) == "another user's folder" && ::geteuid() != 0) continue;
    // The same obstacle is tried on two ways through the launcher: one with nothing else wrong,
    // and one where a failure that would have gone to the log has to be printed instead.
    struct Road {
      const char* name;
      std::vector<std::string> args;
      const char* failure;  // what the log would have held, said instead; null: none
    } roads[] = {
        {"daemon", {"compile"}, nullptr},
        {"interactive, an internal failure",
         {"-i"},
         "Zarn launcher failed: java.lang.IllegalArgumentException: Cannot interpolate missing env "
         "var 'NO_SUCH_VARIABLE_HERE'\n"},
    };
    for (const auto& road : roads) {
      SCOPED_TRACE(std::string(c.name) + ", " + road.name);
      // A new project for each pair, because a link or folder planted by one round would make the
      // next plant fail.
      Project p;
      // Has to come before plant: seeding creates the output folder in which the obstacle is
      // placed.
      p.seedClasspath();
      p.file(".zarn-jvm-version", "system");
      if (road.failure) p.file(".zarn-opts", "$NO_SUCH_VARIABLE_HERE\n");
      const fs::path out = p.dir() / "out";
      const fs::path elsewhere = p.dir().parent_path() / "elsewhere";
      fs::create_directories(elsewhere);
      c.plant(out, elsewhere);
      auto r = p.run(road.args);
      EXPECT_EQ(r.code, 1);
      const std::string refusal = (out / c.refused).string() + c.why +
                                  ": zarn writes its launcher log only to a file of the current "
                                  "user in a folder that no other user can write to. Remove it "
                                  "or move it aside (zarn makes it anew), then run zarn again.\n";
      // The whole of stderr is compared, so on the daemon way no message about a daemon that died
      // may follow the refusal.
      EXPECT_EQ(r.err, refusal + (road.failure ? road.failure : "")) << r.err;
      EXPECT_TRUE(fs::is_empty(elsewhere));
    }
  }
}

TEST(LauncherRun, MissingClasspathIsResolvedAndAFailedResolutionIsOneMessage) {
  Project p;
  const std::string error =
      "quarry.error.ResolutionError$CantDownloadModule: Error downloading "
      "com.corvent:zarn-runner-daemon_3:" +
      std::string(zarn::constants::BuildInfo::zarnVersion);
  // Nothing is seeded, so the launcher tries to resolve the classpath, and the one repository it
  // is given is an empty folder.
  auto r = p.run({"-i", "compile"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Exception in thread"), std::string::npos) << r.err;
  // The launcher log keeps the message too, and the user is told where it is.
  EXPECT_NE(r.err.find("\nSee out/zarn-launcher/log for details.\n"), std::string::npos) << r.err;
  EXPECT_NE(slurp(p.dir() / "out" / "zarn-launcher" / "log").find(error), std::string::npos);
  // A failed resolution must leave no cache file, or a later run could take it for a finished one.
  EXPECT_FALSE(fs::exists(p.dir() / "out" / "zarn-daemon" / "cache" / "zarn-daemon-classpath"));

  // A cache whose jar is gone counts as stale.
  p.seedClasspath("out", {p.jar(), "/nonexistent/x.jar"});
  r = p.run({"-i", "compile"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
}

TEST(LauncherRun, SecretsTravelInAnOwnerOnlyArgumentFile) {
  Project p;
  p.seedClasspath();
  p.file(".zarn-jvm-version", "system");
  auto r = p.run({"-Dhttp.proxyPassword=hunter2", "-Dhttp.proxyHost=proxy", "-i"});
  EXPECT_EQ(r.code, 0) << r.err;
  auto args = p.recorded("ARG=");
  int atFiles = 0;
  for (auto& a : args) {
    EXPECT_EQ(a.find("hunter2"), std::string::npos) << a;
    // Reading the first character is fine even for an empty argument, since a std::string yields a
    // null character at its end.
    if (a[0] != '@') continue;
    ++atFiles;
    // A descriptor the JVM inherits, not a file of any folder.
    EXPECT_EQ(a.rfind("@/dev/fd/", 0), 0u) << a;
  }
  EXPECT_EQ(atFiles, 1);
  // The host isn't secret, so it stays an ordinary option. The password alone moves to the
  // argument file.
  EXPECT_EQ(std::count(args.begin(), args.end(), "-Dhttp.proxyHost=proxy"), 1);
  EXPECT_EQ(p.recorded("ARGFILE_MODE="), std::vector<std::string>{"600"});
  // The option is wrapped in quotes inside the argument file, where unquoted white space would
  // split it into two.
  EXPECT_EQ(p.recorded("ARGFILE="), std::vector<std::string>{"\"-Dhttp.proxyPassword=hunter2\""});
  EXPECT_EQ(entries(p.dir() / "out" / "zarn-no-daemon"), 0u);

  // The child cannot start: said at once, its run folder goes, and no secret is left anywhere.
  fs::create_directories(p.dir() / "jdk");
  // The folder exists but has no bin/java. JAVA_HOME still wins over the fake java in PATH, as the
  // program named in the message shows.
  p.env()["JAVA_HOME"] = (p.dir() / "jdk").string();
  p.file(".zarn-jvm-version", "system|zulu:21");
  r = p.run({"-Dhttp.proxyPassword=hunter2", "-i"});
  EXPECT_EQ(r.code, 1);
  // The text after the program name gives the cause of the failed start and isn't compared.
  EXPECT_EQ(r.err.rfind("Cannot start the JVM: Cannot run program \"" +
                            (p.dir() / "jdk" / "bin" / "java").string() + "\"",
                        0),
            0u)
      << r.err;
  EXPECT_TRUE(r.err.ends_with("Zarn launcher failed. See out/zarn-launcher/log for details.\n"))
      << r.err;
  EXPECT_EQ(entries(p.dir() / "out" / "zarn-no-daemon"), 0u);
  // Every file left in the output folder is searched, the launcher log included, since the failure
  // that was just logged concerned a command with a password.
  for (auto& e : fs::recursive_directory_iterator(p.dir() / "out")) {
    EXPECT_NE(e.path().filename(), "jvm-secret-args") << e.path();
    if (e.is_regular_file()) {
      EXPECT_EQ(slurp(e.path()).find("hunter2"), std::string::npos) << e.path();
    }
  }
}

// A warm run takes the proxy properties from the record beside the cached classpath and gives
// the one-shot JVM an option for each that counts as user-set: over a -D property of the same
// name (the set-up sets its own after the given ones), beside the other -D properties, in name
// order, a password only in the argument file, and none of the names the runtime owns.
TEST(LauncherRun, TheRecordsProxyPropertiesAreOptionsOfTheOneShotJvm) {
  Project p;
  p.seedClasspath();
  p.file(".zarn-jvm-version", "system");
  zarn::provision::ProxySetup setUp;
  // Four kinds of entry: one that competes with a given option, one secret, one plain, and one the
  // launcher must leave out, which the "tunneling" check below looks for.
  setUp.derived = {{"http.proxyHost", "recorded.example"},
                   {"http.proxyPassword", "pr0xy-pw"},
                   {"http.proxyPort", "3128"},
                   {"jdk.http.auth.tunneling.disabledSchemes", ""}};
  const fs::path record = p.dir() / "out/zarn-daemon/cache/proxy-settings";
  p.file("out/zarn-daemon/cache/proxy-settings", zarn::launcher::renderProxyRecord(setUp));
  // The record holds a password, and file() leaves the mode to the umask, so it is narrowed here
  // to its owner.
  fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write);
  auto r = p.run({"-Dhttp.proxyHost=given.example", "-Dzarn.mine=1", "-i"});
  EXPECT_EQ(r.code, 0) << r.err;
  auto args = p.recorded("ARG=");
  auto cp = std::find(args.begin(), args.end(), "-cp");
  auto main = std::find(args.begin(), args.end(), "zarn.daemon.ZarnNoDaemonMain");
  // Makes sure that both markers were found and in this order, so the range taken next is valid.
  ASSERT_TRUE(cp != args.end() && main != args.end() && cp + 2 <= main);
  // Skips "-cp" and its value, leaving what stands between the classpath and the main class.
  std::vector<std::string> options(cp + 2, main);
  ASSERT_EQ(options.size(), 4u);
  EXPECT_EQ(options[1].rfind("@/dev/fd/", 0), 0u) << options[1];
  // The descriptor number can differ between runs, so the argument is cut to "@" once its form has
  // been checked.
  options[1] = "@";
  // The recorded host replaces the given one and appears once. The password's place in name order,
  // between host and port, is held by the argument file.
  EXPECT_EQ(options, (std::vector<std::string>{"-Dhttp.proxyHost=recorded.example", "@",
                                               "-Dhttp.proxyPort=3128", "-Dzarn.mine=1"}));
  EXPECT_EQ(p.recorded("ARGFILE="), std::vector<std::string>{"\"-Dhttp.proxyPassword=pr0xy-pw\""});
  for (const auto& a : args) {
    EXPECT_EQ(a.find("pr0xy-pw"), std::string::npos) << a;
    EXPECT_EQ(a.find("tunneling"), std::string::npos) << a;
  }
}

TEST(LauncherRun, SystemJavaHomeIsProbedAndCached) {
  Project p;
  p.seedClasspath();
  auto jdk = p.dir().parent_path() / "jdk";
  fs::create_directories(jdk / "bin");
  // The JDK folder needs just a bin/java, which links to the fake one. That java is told through
  // the environment to report this folder as its home.
  fs::create_symlink(std::string(ZARN_FIXTURES_DIR) + "/launcher/fake-java/java",
                     jdk / "bin" / "java");
  p.env()["ZARN_FAKE_JAVA_HOME"] = jdk.string();
  p.file("build.zarn.yaml", "zarn-jvm-version: system|zulu:21\nzarn-jvm-index-version: 0.0.9\n");
  auto r = p.run({"-i"});
  EXPECT_EQ(r.code, 0) << r.err;
  // at() throws on an empty record, which fails the test cleanly. That the run's own option comes
  // first also shows that the probe left no arguments ahead of it.
  EXPECT_EQ(p.recorded("ARG=").at(0), "-Dfile.encoding=UTF-8");
  // The cache key joins the JVM id and the index version with a colon: "system|zulu:21" and
  // "0.0.9" give "system|zulu:21:0.0.9".
  EXPECT_EQ(slurp(p.dir() / "out" / "zarn-daemon" / "cache" / "java-home"),
            zarn::launcher::renderCacheFile("system|zulu:21:0.0.9", jdk.string()));
  // The managed JDK of the default id needs the JVM index, which no repository here has: the
  // resolver's message, and the cached home stays.
  fs::remove(p.dir() / "build.zarn.yaml");
  r = p.run({"-i"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Error downloading com.corvent.jvm-index:"), std::string::npos) << r.err;
  // The second run asked for a different JVM and failed, so it must not have replaced the entry of
  // the first.
  EXPECT_EQ(slurp(p.dir() / "out" / "zarn-daemon" / "cache" / "java-home"),
            zarn::launcher::renderCacheFile("system|zulu:21:0.0.9", jdk.string()));
}

TEST(LauncherRun, DaemonModeStartsTheDaemonThroughTheDaemonClient) {
  Project p;
  p.seedClasspath();
  p.file(".zarn-jvm-version", "system");
  // The recording java ends at once: the daemon client reports a daemon that died.
  auto r = p.run({"--not-an-option", "compile"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("Server died during startup: ", 0), 0u) << r.err;
  auto daemonDir = (p.dir() / "out" / "zarn-daemon").string();
  auto args = p.recorded("ARG=");
  ASSERT_GE(args.size(), 4u);
  // The command line ends with the lock flag: the user's own arguments aren't given to the daemon
  // when it starts. Its folder has a fixed name, unlike the run folders of the no-daemon mode.
  EXPECT_EQ(
      std::vector<std::string>(args.end() - 4, args.end()),
      (std::vector<std::string>{"zarn.daemon.ZarnDaemonMain", daemonDir, "regular", "false"}));
  EXPECT_EQ(p.recorded("CWD="), std::vector<std::string>{daemonDir + "/sandbox"});
  EXPECT_EQ(slurp(p.dir() / "out" / "zarn-daemon" / "terminfo"), "0 0");
  // Masking with perms::all leaves the nine access bits and special ones out, so this asks for
  // 700: nobody but the owner may enter the daemon's folder.
  EXPECT_EQ(fs::status(daemonDir).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(LauncherRun, TestDaemonRunsCommandsAndRestarts) {
  fs::path jar = fs::path(ZARN_BINARY_DIR) / "tests" / "tools" / "zarn-test-daemon.jar";
  // The jar is built separately and may be absent, in which case the test is skipped and not
  // failed.
  if (!fs::exists(jar)) GTEST_SKIP() << "no test tool";
  Project p;
  p.seedClasspath("out", {jar.string()});
  p.file(".zarn-jvm-version", "system");
  p.file(".zarn-opts", "println:from-config\n");
  // Takes the fake java out of the way, because a real JVM has to run the test daemon's jar.
  p.env()["PATH"] = "/usr/bin:/bin";
  auto r = p.run({"println:hello", "eprintln:oops", "exit:5"});
  EXPECT_EQ(r.code, 5) << r.err;
  // Entries of .zarn-opts come ahead of the command line, so "from-config" is printed before
  // "hello".
  EXPECT_EQ(r.out, "from-config\nhello\n");
  EXPECT_EQ(r.err, "oops\n");
  // The same daemon answers the next command; a daemon that always asks for a restart ends
  // the launcher after ten restarts.
  r = p.run({"restart"});
  EXPECT_EQ(r.code, 101);
  EXPECT_EQ(r.err, "Max launcher retries exceeded (10), exiting\n");
  EXPECT_TRUE(fs::exists(p.dir() / "out" / "zarn-launcher" / "log"));
  // Retire the daemon: it ends when its processId file goes.
  fs::remove(p.dir() / "out" / "zarn-daemon" / "processId");
  // Waits at most about 2 seconds (200 steps of 10 ms) for the port file to go. Running out of
  // time doesn't fail the test.
  for (int i = 0; i < 200 && fs::exists(p.dir() / "out" / "zarn-daemon" / "socketPort"); ++i)
    ::usleep(10000);
}

TEST(LauncherRun, RealJvmRunsTheNoDaemonMain) {
  if (std::system("command -v javac >/dev/null 2>&1") != 0) GTEST_SKIP() << "no javac";
  Project p;
  auto classes = p.dir().parent_path() / "classes";
  fs::create_directories(classes);
  // The single quotes keep paths with spaces whole when the shell splits the command.
  std::string javac = "javac -d '" + classes.string() + "' '" + std::string(ZARN_FIXTURES_DIR) +
                      "/launcher/java/ZarnNoDaemonMain.java' >/dev/null 2>&1";
  ASSERT_EQ(std::system(javac.c_str()), 0);
  // A classpath entry may be a folder of class files, so the compiled class needs no jar.
  p.seedClasspath("out", {classes.string()});
  p.file(".zarn-jvm-version", "system");
  p.env()["PATH"] = "/usr/bin:/bin";
  // The password holds a space, a double quote and a backslash, the characters that quoting in an
  // argument file has to carry through a real JVM unchanged. The "7" is the exit code expected
  // from the child.
  auto r = p.run({"-Dhttp.proxyPassword=pa ss\"w\\d", "-i", "7"});
  EXPECT_EQ(r.code, 7) << r.err;
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 5u) << r.out << r.err;
  EXPECT_EQ(out[0], "mode=regular locks=false");
  EXPECT_EQ(out[1], "terminfo=0 0");
  EXPECT_TRUE(isRunFolder(out[2], "cwd=" + p.dir().string() + "/out/zarn-no-daemon/", "/sandbox"))
      << out[2];
  EXPECT_EQ(out[3], "proxyPassword=pa ss\"w\\d");
  EXPECT_EQ(out[4], "workspace=" + p.dir().string());
  // A substring is enough here, so other lines on stderr, such as notes from the JVM itself, do no
  // harm.
  EXPECT_NE(r.err.find("to stderr"), std::string::npos);
  EXPECT_EQ(entries(p.dir() / "out" / "zarn-no-daemon"), 0u);
}

TEST(LauncherRun, TestToolRunsInNoDaemonAndBspModes) {
  fs::path jar = fs::path(ZARN_BINARY_DIR) / "tests" / "tools" / "zarn-test-daemon.jar";
  if (!fs::exists(jar)) GTEST_SKIP() << "no test tool";
  Project p;
  p.seedClasspath("out", {jar.string()});
  // The two runs use different output folders, and each needs its own cached classpath.
  p.seedClasspath(".bsp/out", {jar.string()});
  p.file(".zarn-jvm-version", "system");
  p.env()["PATH"] = "/usr/bin:/bin";
  auto r = p.run({"-Dhttp.proxyPassword=pw", "--no-daemon", "println:hello",
                  "env:ZARN_WORKSPACE_ROOT", "prop:http.proxyPassword", "eprintln:oops", "exit:3"});
  EXPECT_EQ(r.code, 3) << r.err;
  // The password is printed by the JVM as a system property, which shows that it arrives there
  // although it travels outside the plain arguments.
  EXPECT_EQ(r.out, "hello\n" + p.dir().string() + "\npw\n");
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_EQ(entries(p.dir() / "out" / "zarn-no-daemon"), 0u);

  r = p.run({"--bsp", "println:bsp", "exit:0"});
  EXPECT_EQ(r.code, 0) << r.err;
  // stderr isn't compared in this mode, because the launcher prints its note about the output
  // folder there.
  EXPECT_EQ(r.out, "bsp\n");
  EXPECT_EQ(entries(p.dir() / ".bsp" / "out" / "zarn-no-daemon"), 0u);
}

namespace {
// `zarn -i` over a stand-in java that reports its process id and working folder, then sleeps:
// the launcher (started with SIGHUP ignored when asked), once the child has reported in, and
// the report's lines.
void startOverASleepingChild(Project& p, bool ignoreHangUp, std::optional<ChildProcess>& launcher,
                             std::vector<std::string>& report) {
  p.seedClasspath();
  p.file(".zarn-jvm-version", "system");
  fs::path bin = p.dir().parent_path() / "slow-bin";
  fs::path started = p.dir().parent_path() / "started";
  fs::create_directories(bin);
  // The launcher's probe is passed on to the fake java, and any other call reports in and sleeps.
  // The report is written under another name and then moved, so the waiting test never reads half
  // of it. The final exec keeps the reported process id valid: it becomes that of the sleep.
  std::ofstream(bin / "java") << "#!/bin/sh\n"
                              << "[ \"$1\" = -XshowSettings:properties ] && exec '"
                              << ZARN_FIXTURES_DIR << "/launcher/fake-java/java' \"$@\"\n"
                              << "{ echo $$; pwd; } > '" << started.string() << ".tmp'\n"
                              << "mv '" << started.string() << ".tmp' '" << started.string()
                              << "'\nexec sleep 120\n";
  fs::permissions(bin / "java", fs::perms::owner_all);
  p.env()["PATH"] = bin.string() + ":/usr/bin:/bin";
  // Spawned directly and not through run(), which would block until the launcher ended, while the
  // tests need it alive to send it signals.
  SpawnSpec spec;
  spec.command = {ZARN_EXE, "-i"};
  spec.cwd = p.dir().string();
  spec.env = p.env();
  spec.in = Redirect::null();
  spec.out = Redirect::null();
  spec.err = Redirect::null();
  // An ignored disposition is inherited by the launcher.
  auto previous = ignoreHangUp ? ::signal(SIGHUP, SIG_IGN) : SIG_DFL;
  launcher = ChildProcess::spawn(spec);
  // Restored straight after the spawn, so the test process and the tests after this one don't go
  // on ignoring SIGHUP.
  if (ignoreHangUp) ::signal(SIGHUP, previous);
  // Waits (without a time limit that decides anything) until the child reports in.
  for (int i = 0; i < 6000 && !fs::exists(started); ++i) usleep(10 * 1000);
  // Reached after 6000 waits of 10 ms, about a minute, at the latest. A fatal failure returns from
  // this helper alone, so its callers have to check for one before they use the launcher or the
  // report.
  ASSERT_TRUE(fs::exists(started)) << "the child never started";
  report = lines(slurp(started));
  ASSERT_EQ(report.size(), 2u);
}
}  // namespace

// A signal that ends the launcher while its no-daemon child runs takes the run folder with it,
// and the launcher ends by that signal; the child (which a terminal's signal reaches on its own)
// is left running. A signal this test runs with ignored stays ignored in the launcher: skipped.
TEST(LauncherRun, EndingSignalsRemoveTheRunFolderAndEndTheLauncherByThem) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction now {};
    // With a null new action the call just reads the current disposition and changes nothing.
    sigaction(sig, nullptr, &now);
    if (now.sa_handler == SIG_IGN) continue;
    Project p;
    std::optional<ChildProcess> launcher;
    std::vector<std::string> report;
    startOverASleepingChild(p, false, launcher, report);
    if (::testing::Test::HasFatalFailure()) return;
    pid_t child = static_cast<pid_t>(std::stoi(report[0]));
    // The child works in the sandbox inside its run folder, so the run folder is the parent of the
    // reported path.
    fs::path runDir = fs::path(report[1]).parent_path();
    EXPECT_TRUE(isRunFolder(runDir.string(), p.dir().string() + "/out/zarn-no-daemon/"));
    // Shows that the folder exists and has contents before the signal, so its absence afterwards
    // is due to the launcher's clean-up.
    EXPECT_TRUE(fs::exists(runDir / "terminfo"));

    ASSERT_EQ(::kill(launcher->pid(), sig), 0);
    // Death by a signal is reported as 128 plus its number, so SIGTERM (15) gives 143 and SIGINT
    // (2) gives 130.
    EXPECT_EQ(launcher->waitFor(), 128 + sig) << strsignal(sig);
    EXPECT_FALSE(fs::exists(runDir)) << strsignal(sig);
    EXPECT_EQ(entries(p.dir() / "out" / "zarn-no-daemon"), 0u);
    // Signal 0 is not delivered: the call just tells whether the process is still there. The child
    // is then killed, as it would otherwise sleep on for up to two minutes.
    EXPECT_EQ(::kill(child, 0), 0) << "the child was ended with the launcher";
    ::kill(child, SIGKILL);
  }
}

// A launcher started with SIGHUP ignored (nohup, a background job) leaves it ignored while its
// no-daemon child runs: the hang-up does not end it, a termination request then does.
TEST(LauncherRun, AnIgnoredHangUpStaysIgnoredWhileTheChildRuns) {
  Project p;
  std::optional<ChildProcess> launcher;
  std::vector<std::string> report;
  startOverASleepingChild(p, true, launcher, report);
  if (::testing::Test::HasFatalFailure()) return;
  pid_t child = static_cast<pid_t>(std::stoi(report[0]));
  // Both pending together, the hang-up would come first (the lower number) were it caught.
  ASSERT_EQ(::kill(launcher->pid(), SIGHUP), 0);
  ASSERT_EQ(::kill(launcher->pid(), SIGTERM), 0);
  // The code tells which signal ended the launcher: 143 for SIGTERM, where a hang-up that took
  // effect would have given 129.
  EXPECT_EQ(launcher->waitFor(), 128 + SIGTERM);
  // Ignoring the hang-up must not cost the clean-up: the termination request still removes the run
  // folder.
  EXPECT_EQ(entries(p.dir() / "out" / "zarn-no-daemon"), 0u);
  ::kill(child, SIGKILL);
}
