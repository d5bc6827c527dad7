/*
 * Checks how JavaHome turns an id into a Java home, either from the machine ("system") or from a
 * JvmCache store. The fixture tests run on fakes for commands and archives that are shared by
 * pointer with each finder, so a test scripts them, looks up an id and then reads back what was
 * asked. The JavaHomeRealMachine tests start real processes instead and need sh, tar and a JDK
 * with jlink whose java is on the PATH. Lookups are lazy tasks, and nothing is probed until
 * unsafeRun.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "IndexFixtures.h"
#include "Support.h"
#include "jvm/JavaHome.h"
#include "jvm/detail/Run.h"
#include "lib/base/SystemProperties.h"
#include "lib/paths/Files.h"
#include "support/TempDir.h"

namespace quarry::jvm {
namespace {

using jvm_test::DirArchives;
using jvm_test::ec;
using jvm_test::failureOf;

// Programs by their first word: an exit code and output, or an I/O error when absent.
class FakeCommands final : public CommandOutput {
 public:
  std::map<std::string, std::pair<int, std::string>> programs;
  // Mutable because run is const. Each entry is the command's words joined by blanks, followed by
  // its extra variables as [NAME=value].
  mutable std::vector<std::string> ran;

  util::Either<int, std::string> run(const std::vector<std::string>& command,
                                     const Env& extraEnv) const override {
    std::string line;
    for (const auto& w : command) line += (line.empty() ? "" : " ") + w;
    for (const auto& [k, v] : extraEnv) line += " [" + k + "=" + v + "]";
    // Recorded before the program is looked up, so a command that fails to start is listed too.
    ran.push_back(line);
    auto it = programs.find(command.at(0));
    if (it == programs.end())
      throw zarn::base::IoException("Cannot run program \"" + command[0] + "\"");
    // A nonzero exit yields the code alone, and the scripted output is dropped.
    if (it->second.first != 0) return util::Either<int, std::string>::left(it->second.first);
    return util::Either<int, std::string>::right(it->second.second);
  }
};

class JavaHomeFinder : public ::testing::Test {
 protected:
  // Each call builds a new JavaHome and store around the same fake commands and archives. The
  // environment lookup knows JAVA_HOME only and answers nullopt for other names.
  JavaHome finder(std::optional<std::string> javaHome, std::string os = "linux") {
    JavaHome h;
    h.getEnv = std::make_shared<const JavaHome::GetEnv>([javaHome](const std::string& name) {
      return name == "JAVA_HOME" ? javaHome : std::nullopt;
    });
    h.os = std::move(os);
    h.commandOutput = commands;
    // The store stays on linux and amd64 whatever os is passed, so os affects only how the system
    // JVM is found. Its index offers a single JDK, temurin 21.0.1; the archive is requested by its
    // URL without the "tgz+" prefix.
    h.cache = JvmCache(
        "linux", "amd64", std::string(), std::string("[1,)"),
        util::Task<JvmIndex>::point(JvmIndex(
            JvmIndex::Content{
                {"linux", {{"amd64", {{"temurin", {{"21.0.1", "tgz+https://x/21.tgz"}}}}}}}},
            std::string())),
        true, archives);
    return h;
  }
  // Folds the origin, the home and any exception into one string, so a table of cases can expect
  // success or failure in the same column.
  std::string found(const JavaHome& h, const std::string& id) {
    try {
      auto [isSystem, home] = h.getWithIsSystem(id).unsafeRun(ec());
      return (isSystem ? "system " : "managed ") + home;
    } catch (...) {
      return "failed: " + jvm_test::describe(std::current_exception());
    }
  }

  std::shared_ptr<FakeCommands> commands = std::make_shared<FakeCommands>();
  std::shared_ptr<DirArchives> archives = std::make_shared<DirArchives>();
  zarn::testing::TempDir tmpDir;
  // Initialised from tmpDir, so it must stay declared after it.
  const dupra::Path dir{tmpDir.path()};
};

// JAVA_HOME is taken as it stands: an empty value or a path that doesn't exist still counts as the
// system JVM, and no command is run.
TEST_F(JavaHomeFinder, TheSystemJvmFromJavaHomeOrTheJavaOnThePath) {
  const std::string java = "java -XshowSettings:properties -version [__QUARRY_JAVA_FAIL=true]";
  EXPECT_EQ(found(finder(std::string("/opt/jdk")), "system"), "system /opt/jdk");
  EXPECT_EQ(found(finder(std::string("")), "system"), "system ");
  EXPECT_EQ(found(finder(std::string("does/not/exist")), "system"), "system does/not/exist");
  EXPECT_TRUE(commands->ran.empty());

  struct Case {
    int code;
    std::string output, expected;
  };
  // The first matching line wins, so /a is chosen over /b. A lone carriage return also ends a
  // line, which is why "x\rjava.home = /cr/only\ry" gives /cr/only. The blanks around the equals
  // sign are required, and a nonzero exit makes even a good line count for nothing.
  const std::vector<Case> cases = {
      {0,
       "Property settings:\n    java.home = /opt/jdk\n    java.vendor = X\nopenjdk version "
       "\"17\"\n",
       "system /opt/jdk"},
      {0, "\tjava.home = /a\r\n    java.home = /b\r\n", "system /a"},
      {0, "x\rjava.home = /cr/only\ry", "system /cr/only"},
      {0, "java.home=/opt/jdk\n", "failed: java.lang.RuntimeException: No system JVM found"},
      // Lines are trimmed before the prefix test, so an empty value loses the prefix's blank.
      {0, "java.home = \n", "failed: java.lang.RuntimeException: No system JVM found"},
      {1, "java.home = /opt/jdk\n", "failed: java.lang.RuntimeException: No system JVM found"},
  };
  for (const auto& c : cases) {
    commands->programs["java"] = {c.code, c.output};
    commands->ran.clear();
    // Update mode skips the installed-only pass, which keeps the probe to a single run even when
    // it finds nothing; the next check depends on that.
    EXPECT_EQ(found(finder(std::nullopt).withUpdate(true), "system"), c.expected) << c.output;
    EXPECT_EQ(commands->ran, std::vector<std::string>{java});
  }
  // With no scripted program the fake throws an IoException, and the finder reports this as no JVM
  // found rather than passing the exception on.
  commands->programs.clear();
  EXPECT_EQ(found(finder(std::nullopt), "system"),
            "failed: java.lang.RuntimeException: No system JVM found");
  // Without an environment lookup JAVA_HOME is not consulted.
  commands->programs["java"] = {0, "java.home = /from/java\n"};
  EXPECT_EQ(found(finder(std::string("/env")).withGetEnv(nullptr), "system"), "system /from/java");
}

// With os set to darwin and no JAVA_HOME, the java_home tool is asked instead of java. Its whole
// output is trimmed and used as the home, so "  /Library/Java/Home \n" loses the blanks at both
// ends and a blank output means no JVM.
TEST_F(JavaHomeFinder, TheMacOsToolGivesTheSystemJvmThere) {
  const std::vector<std::tuple<int, std::string, std::string>> cases = {
      {0, "  /Library/Java/Home \n", "system /Library/Java/Home"},
      {0, " \n", "failed: java.lang.RuntimeException: No system JVM found"},
      {1, "/x", "failed: java.lang.RuntimeException: No system JVM found"},
  };
  for (const auto& [code, output, expected] : cases) {
    commands->programs["/usr/libexec/java_home"] = {code, output};
    EXPECT_EQ(found(finder(std::nullopt, "darwin").withUpdate(true), "system"), expected) << output;
  }
  // Unlike a missing java on linux, a tool that can't be started here lets the IoException through
  // to the caller.
  commands->programs.clear();
  EXPECT_EQ(found(finder(std::nullopt, "darwin"), "system"),
            "failed: java.io.IOException: Cannot run program \"/usr/libexec/java_home\"");
  // The recorded line has no bracketed part: the tool gets neither arguments nor the extra
  // variable that the java probe is given.
  EXPECT_EQ(commands->ran.back(), "/usr/libexec/java_home");
}

// The parts of an id between bars are tried from left to right, and the store is reached only when
// "system" gives nothing.
TEST_F(JavaHomeFinder, SystemPrefixedIdsFallBackToTheStore) {
  archives->dirs["https://x/21.tgz"] = (dir / "u").toString();
  // The JDK sits one level below the unpacked directory, and the expected home is that inner
  // folder, not u itself.
  dupra::makeDir.all(dir / "u" / "jdk-21");
  const std::string managed = "managed " + (dir / "u" / "jdk-21").toString();
  const std::string noJvm = "failed: java.lang.RuntimeException: No system JVM found";

  EXPECT_EQ(found(finder(std::string("/sys")), "system|temurin:21"), "system /sys");
  EXPECT_EQ(found(finder(std::nullopt), "system|temurin:21"), managed);
  // Disallowing the system JVM makes the "system" step come up empty although JAVA_HOME is set;
  // with no further part in the id, the lookup fails as if there were none.
  EXPECT_EQ(found(finder(std::string("/sys")).withAllowSystem(false), "system|temurin:21"),
            managed);
  EXPECT_EQ(found(finder(std::string("/sys")).withAllowSystem(false), "system"), noJvm);
  // The bar leaves an empty id as the next part, and that is rejected as malformed instead of
  // being ignored.
  EXPECT_EQ(found(finder(std::nullopt), "system|"),
            "failed: quarry.jvm.JvmCache.MalformedJvmId: Malformed JVM id ''");
  // The word is matched by case: "System" is taken for a JDK name and looked up in the index.
  EXPECT_EQ(found(finder(std::string("/sys")), "System"),
            "failed: quarry.jvm.JvmCache.JvmNotFoundInIndex: JVM System not found in index: JVM "
            "System not found");

  // With update the probe runs once per "system" step; without, the installed-only pass adds one.
  commands->ran.clear();
  // A failed probe isn't remembered, so each of the two "system" parts runs java before temurin,
  // given without a version, is resolved to 21.0.1.
  EXPECT_EQ(found(finder(std::nullopt).withUpdate(true), "system|system|temurin"), managed);
  EXPECT_EQ(commands->ran.size(), 2u);
  commands->ran.clear();
  EXPECT_EQ(found(finder(std::nullopt).withUpdate(true), "system"), noJvm);
  EXPECT_EQ(commands->ran.size(), 1u);
  commands->ran.clear();
  EXPECT_EQ(found(finder(std::nullopt), "system"), noJvm);
  EXPECT_EQ(commands->ran.size(), 2u);

  // Having no store is an error for a full lookup, but the installed-only lookup just answers that
  // nothing is there.
  JavaHome noStore = finder(std::nullopt);
  noStore.cache.reset();
  EXPECT_EQ(found(noStore, "temurin:21"),
            "failed: java.lang.RuntimeException: No JVM cache passed");
  EXPECT_EQ(noStore.getWithIsSystemIfInstalled("temurin:21").unsafeRun(ec()), std::nullopt);
}

TEST_F(JavaHomeFinder, InstalledJdksComeFirstUnlessUpdating) {
  archives->dirs["https://x/21.tgz"] = (dir / "u").toString();
  dupra::makeDir.all(dir / "u" / "jdk-21");
  // Marks the archive as already unpacked, so the installed-only pass can find it.
  archives->unpacked["https://x/21.tgz"] = true;
  EXPECT_EQ(found(finder(std::nullopt), "temurin:21"),
            "managed " + (dir / "u" / "jdk-21").toString());
  // A single getIfExists shows that a hit in the first pass ends the lookup before any get, which
  // could download.
  EXPECT_EQ(archives->requests, std::vector<std::string>{"getIfExists https://x/21.tgz"});
  archives->requests.clear();
  EXPECT_EQ(found(finder(std::nullopt).withUpdate(true), "temurin:21"),
            "managed " + (dir / "u" / "jdk-21").toString());
  // In update mode the order isn't reversed: getIfExists is left out entirely.
  EXPECT_EQ(archives->requests, std::vector<std::string>{"get https://x/21.tgz"});
  // The installed-only pass asks noUpdateCache in place of the store.
  JavaHome other = finder(std::nullopt);
  // This second archive cache has nothing unpacked. The lookup therefore answers nullopt although
  // the main store holds the JDK, which shows there is no fallback from noUpdateCache to it.
  auto elsewhere = std::make_shared<DirArchives>();
  other.noUpdateCache = other.cache->withArchiveCache(elsewhere);
  archives->requests.clear();
  EXPECT_EQ(other.getWithIsSystemIfInstalled("temurin:21").unsafeRun(ec()), std::nullopt);
  EXPECT_EQ(elsewhere->requests, std::vector<std::string>{"getIfExists https://x/21.tgz"});
  EXPECT_TRUE(archives->requests.empty());
}

TEST(JavaHomeRecord, DefaultsAndPathExtensions) {
  EXPECT_EQ(JavaHome::defaultJvm(), "temurin:21");
  EXPECT_EQ(JavaHome::defaultId(), "system|temurin:21");
  // Extensions need both a Windows system name and a list; either one missing gives nullopt, as
  // this and the next check show.
  EXPECT_EQ(JavaHome::pathExtensionsFor(std::string("Linux"), std::string(".EXE:.BAT")),
            std::nullopt);
  EXPECT_EQ(JavaHome::pathExtensionsFor(std::string("Windows 11"), std::nullopt), std::nullopt);
  // The platform's path-list separator splits the list; trailing empty pieces go.
  EXPECT_EQ(
      JavaHome::pathExtensionsFor(std::string("Windows 11"), std::string(".COM:.EXE::.BAT::")),
      (std::vector<std::string>{".COM", ".EXE", "", ".BAT"}));
  EXPECT_EQ(JavaHome::defaultPathExtensions(), std::nullopt);
  JavaHome a = JavaHome::apply();
  EXPECT_EQ(a.os, "linux");
  EXPECT_FALSE(a.update);
  EXPECT_TRUE(a.allowSystem);
  // Equality goes by settings, not identity: the with methods return changed copies, and a copy
  // given the value it already had is still equal.
  EXPECT_EQ(a, a.withUpdate(false));
  EXPECT_FALSE(a == a.withUpdate(true));
  EXPECT_EQ(a.toString(),
            "JavaHome(None, Some(<function1>), linux, <command output>, None, true, false, None)");
}

TEST(JavaHomeRealMachine, TheRunnerAndTheSystemProbe) {
  DefaultCommandOutput out;
  // Two rules in one run: of two entries for the same variable the later wins, and standard error
  // is merged into the output. printf writes "later" without a newline, then echo adds " err" and
  // one, giving "later err\n".
  auto merged = out.run({"sh", "-c", "printf %s \"$ZARN_JVM_TEST_VAR\"; echo ' err' >&2"},
                        {{"ZARN_JVM_TEST_VAR", "first"}, {"ZARN_JVM_TEST_VAR", "later"}});
  ASSERT_TRUE(merged.isRight());
  EXPECT_EQ(merged.rightValue(), "later err\n");
  // The printed x is lost, since a failed command yields its exit code only.
  EXPECT_EQ(out.run({"sh", "-c", "echo x; exit 3"}, {}).leftValue(), 3);
  // A program that can't be started is an exception, not an exit code.
  EXPECT_THROW(out.run({"zarn-no-such-program"}, {}), zarn::base::IoException);

  // The java on the PATH of this machine reports its home.
  JavaHome h = JavaHome::apply().withGetEnv(nullptr);
  auto home = h.system().unsafeRun(ec());
  ASSERT_TRUE(home.has_value());
  EXPECT_TRUE(std::filesystem::exists(*home + "/bin/java")) << *home;
  // The probe's variable reaches the child only.
  auto seen =
      out.run({"sh", "-c", "printf %s \"$__QUARRY_JAVA_FAIL\""}, {{"__QUARRY_JAVA_FAIL", "true"}});
  EXPECT_EQ(seen.rightValue(), "true");
  // The test process itself must stay unchanged, or later children would inherit the variable.
  EXPECT_EQ(zarn::base::getEnv("__QUARRY_JAVA_FAIL"), std::nullopt);
}

// The archive cache's job for file: URLs, done with the system's tar: each archive unpacked
// once into a directory of its own.
class TarArchives final : public JdkArchives {
 public:
  explicit TarArchives(std::string root) : root_(std::move(root)) {}
  // Counts completed unpackings only; mutable because get is const.
  mutable int unpacks = 0;
  util::Task<util::Either<std::exception_ptr, Path>> get(const util::Artifact& a) const override {
    using R = util::Either<std::exception_ptr, Path>;
    // The work happens when the task runs. It captures this, so the object must outlive the task,
    // while the artifact is copied.
    return util::Task<R>::delay([this, a]() -> R {
      // The directory is named by the hash of the URL, so equal URLs share one. getIfExists and
      // the expected home in the test below repeat this formula and must change with it.
      const std::string target = root_ + "/" + std::to_string(std::hash<std::string>()(a.url));
      if (!std::filesystem::exists(target)) {
        // Unpacking goes to a .part directory that is renamed at the end, so an existing target
        // means a complete archive. If tar fails, only the .part directory remains, and it isn't
        // taken for an installed JDK.
        std::filesystem::create_directories(target + ".part");
        auto r =
            detail::runMerged({"tar", "-xzf", a.url.substr(7), "-C", target + ".part"}, {}, false);
        if (r.exitCode != 0)
          return R::left(std::make_exception_ptr(zarn::base::IoException(r.output)));
        std::filesystem::rename(target + ".part", target);
        ++unpacks;
      }
      return R::right(target);
    });
  }
  util::Task<util::Either<std::exception_ptr, std::optional<Path>>> getIfExists(
      const util::Artifact& a) const override {
    using R = util::Either<std::exception_ptr, std::optional<Path>>;
    // Worked out before the task is made, so the task holds just the path and not this object.
    const std::string target = root_ + "/" + std::to_string(std::hash<std::string>()(a.url));
    return util::Task<R>::delay([target] {
      return R::right(std::filesystem::exists(target) ? std::optional<Path>(target) : std::nullopt);
    });
  }
  // Identity, so two caches over the same root are still different.
  bool equals(const JdkArchives& o) const override { return this == &o; }
  std::string toString() const override { return "TarArchives"; }

 private:
  std::string root_;
};

TEST(JavaHomeRealMachine, AManagedJdkFromAnIndexJarRunsJava) {
  zarn::testing::TempDir tmpDir;
  const dupra::Path dir{tmpDir.path()};
  const std::string work = dir.toString();
  // A JDK image made from this machine's JDK, packed as the archive an index would name.
  auto system = JavaHome::apply().withGetEnv(nullptr).system().unsafeRun(ec());
  ASSERT_TRUE(system.has_value());
  // jlink builds a small runtime with java.base alone. The 17.0.99 in the folder name is only a
  // label, but the output of java -version is checked for 17 further down, so the machine's JDK
  // has to be a 17.
  auto made = detail::runMerged(
      {*system + "/bin/jlink", "--add-modules", "java.base", "--strip-debug", "--no-man-pages",
       "--no-header-files", "--output", work + "/image/jdk-17.0.99"},
      {}, false);
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // Changing to the image folder first makes jdk-17.0.99 the archive's only top-level entry, which
  // is the folder the store has to find after unpacking.
  auto packed = detail::runMerged(
      {"tar", "-czf", work + "/jdk.tar.gz", "-C", work + "/image", "jdk-17.0.99"}, {}, false);
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  // Version 11.0.1 names an archive that doesn't exist, so picking it for "temurin:17" would fail
  // in tar.
  jvm_test::writeIndexJar(
      work + "/index.jar", "linux", "amd64",
      {{"temurin",
        {{"17.0.99", "tgz+file://" + work + "/jdk.tar.gz"}, {"11.0.1", "tgz+file:///none"}}}});

  auto fetcher = std::make_shared<jvm_test::FixedFetcher>(
      std::vector<std::string>{work + "/index.jar"}, "0.0.4");
  auto archives = std::make_shared<TarArchives>(work + "/archives");
  JvmChannel::FromModule channel{JvmChannel::centralModule(),
                                 version::VersionConstraint::lazy("0.0.4")};
  JvmCache store =
      JvmCache::apply().withArchiveCache(archives).withIndex(JvmIndex::load(fetcher, channel));
  // Update mode sends the first lookup straight to get, which has to unpack because the archive
  // folder is still empty.
  JavaHome finder = JavaHome::apply().withCache(store).withUpdate(true);

  auto [isSystem, home] = finder.getWithIsSystem("temurin:17").unsafeRun(ec());
  EXPECT_FALSE(isSystem);
  // The hash covers the URL without "tgz+", as that prefix is gone by the time the archive cache
  // is asked.
  EXPECT_EQ(home, work + "/archives/" +
                      std::to_string(std::hash<std::string>()("file://" + work + "/jdk.tar.gz")) +
                      "/jdk-17.0.99");
  auto version = detail::runMerged({home + "/bin/java", "-version"}, {}, false);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_NE(version.output.find("version \"17."), std::string::npos) << version.output;
  // Found again without unpacking again, also through the installed-only lookup.
  EXPECT_EQ(finder.get("17").unsafeRun(ec()), home);
  EXPECT_EQ(finder.withUpdate(false).get("temurin:17").unsafeRun(ec()), home);
  // The first of the three lookups unpacked; the second found the target in get, and the third
  // went through getIfExists.
  EXPECT_EQ(archives->unpacks, 1);
  // One report for each of the three lookups: the store was given a task for the index, and it
  // runs again every time.
  EXPECT_EQ(fetcher->reports.size(), 3u);
}

}  // namespace
}  // namespace quarry::jvm
