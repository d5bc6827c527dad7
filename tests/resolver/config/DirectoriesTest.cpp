/*
 * Checks where configuration and cache directories are placed on each operating system and which
 * settings may move them. ProjectDirectories::from takes the system family as an argument, so the
 * rules of all families run on any machine, and Windows folder lookups go through a factory that
 * the tests replace with fakes. The QuarryPaths tests build on those defaults and check the
 * precedence of an environment value, a property and the platform directory. Expected paths start
 * from testHome() rather than a fixed home. Environment changes are confined to a block or loop
 * turn by ScopedEnv.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "lib/base/SystemProperties.h"
#include "lib/paths/Errors.h"
#include "resolver/config/QuarryPaths.h"
#include "resolver/config/dirs/WindowsFolders.h"

namespace quarry::paths {
namespace {

using configtest::ScopedEnv;
using configtest::testHome;
using dirs::OsFamily;
using dirs::ProjectDirectories;

const std::string kRoaming = "C:\\Users\\u\\AppData\\Roaming";
const std::string kLocal = "C:\\Users\\u\\AppData\\Local";

// Stands in for the Windows lookup with prepared answers. It also checks that exactly these two
// identifiers are requested in this order, because answers are matched by position: the roaming
// folder first, the local one second.
struct FakeKnownFolders : dirs::Windows {
  std::vector<std::string> answers{kRoaming, kLocal};
  explicit FakeKnownFolders(std::vector<std::string> a = {kRoaming, kLocal})
      : answers(std::move(a)) {}
  std::vector<std::string> winDirs(const std::vector<std::string>& ids) override {
    EXPECT_EQ(ids, (std::vector<std::string>{"3EB685DB-65F9-4CF6-A03A-E3EF65729F3D",
                                             "F1B32785-6FBA-4FCF-9D55-7B8E7F157091"}));
    return answers;
  }
};

// Passing fewer, empty or relative answers lets a test play a broken lookup.
dirs::WindowsFactory folders(std::vector<std::string> a = {kRoaming, kLocal}) {
  // The answers are captured by value, so the factory stays usable after this function returns,
  // and each call makes a new provider.
  return [a] { return std::unique_ptr<dirs::Windows>(new FakeKnownFolders(a)); };
}

// For families that must not touch the Windows provider: the factory may be passed in, but calling
// it fails the test. The null result only satisfies the return type.
dirs::WindowsFactory neverCalled() {
  return []() -> std::unique_ptr<dirs::Windows> {
    ADD_FAILURE() << "the Windows provider was asked outside the Windows rules";
    return nullptr;
  };
}

TEST(ProjectDirectories, RulesOfEveryFamily) {
  const std::string home = testHome();
  auto linux = ProjectDirectories::from(OsFamily::Linux, "Quarry", neverCalled());
  // The Linux rules put the application name in lower case; the macOS and Windows expectations
  // below keep its capital.
  EXPECT_EQ(linux.projectPath, "quarry");
  EXPECT_EQ(linux.cacheDir, home + "/.cache/quarry");
  EXPECT_EQ(linux.configDir, home + "/.config/quarry");
  EXPECT_EQ(linux.preferenceDir, linux.configDir);
  EXPECT_EQ(linux.dataDir, home + "/.local/share/quarry");
  EXPECT_EQ(linux.dataLocalDir, linux.dataDir);
  EXPECT_EQ(linux.runtimeDir, std::nullopt);
  // Whole objects are compared, so these families must agree with Linux in every compared field
  // and, like it, never call the factory.
  for (OsFamily f : {OsFamily::Bsd, OsFamily::Solaris, OsFamily::IbmI, OsFamily::Aix})
    EXPECT_EQ(ProjectDirectories::from(f, "Quarry", neverCalled()), linux);

  auto mac = ProjectDirectories::from(OsFamily::MacOs, "Quarry", neverCalled());
  EXPECT_EQ(mac.projectPath, "Quarry");
  EXPECT_EQ(mac.cacheDir, home + "/Library/Caches/Quarry");
  EXPECT_EQ(mac.configDir, home + "/Library/Application Support/Quarry");
  EXPECT_EQ(mac.dataDir, mac.configDir);
  EXPECT_EQ(mac.dataLocalDir, mac.configDir);
  // macOS is the one family here whose preferences are kept apart from its configuration
  // directory.
  EXPECT_EQ(mac.preferenceDir, home + "/Library/Preferences/Quarry");
  EXPECT_EQ(mac.runtimeDir, std::nullopt);

  // Configuration and data follow the roaming folder, while the cache and local data follow the
  // local one. The home directory plays no part.
  auto win = ProjectDirectories::from(OsFamily::Windows, "Quarry", folders());
  EXPECT_EQ(win.cacheDir, kLocal + "\\Quarry\\cache");
  EXPECT_EQ(win.configDir, kRoaming + "\\Quarry\\config");
  EXPECT_EQ(win.preferenceDir, win.configDir);
  EXPECT_EQ(win.dataDir, kRoaming + "\\Quarry\\data");
  EXPECT_EQ(win.dataLocalDir, kLocal + "\\Quarry\\data");
  EXPECT_EQ(win.runtimeDir, std::nullopt);
}

TEST(ProjectDirectories, XdgVariablesCountOnlyWhenAbsolute) {
  const std::string home = testHome();
  // Taken before any variable is set below, as the baseline for the inequality checks.
  auto plain = ProjectDirectories::from(OsFamily::Linux, "Quarry", neverCalled());
  struct Case {
    const char* variable;
    std::optional<std::string> value;
    // A pointer to the member under test lets one table cover different directories, including two
    // fields fed by the same variable.
    std::string ProjectDirectories::*field;
    std::string want;
  };
  // A trailing slash makes no difference: "/var/c/" and "/var/c" both give "/var/c/quarry". Empty
  // and relative values fall back to the default under home, and "~/d" counts as relative because
  // the tilde is not expanded.
  const Case cases[] = {
      {"XDG_CACHE_HOME", "/var/c/", &ProjectDirectories::cacheDir, "/var/c/quarry"},
      {"XDG_CACHE_HOME", "/var/c", &ProjectDirectories::cacheDir, "/var/c/quarry"},
      {"XDG_CACHE_HOME", "", &ProjectDirectories::cacheDir, home + "/.cache/quarry"},
      // A relative value would follow the working directory (a cloned project): ignored.
      {"XDG_CACHE_HOME", "rel/cache", &ProjectDirectories::cacheDir, home + "/.cache/quarry"},
      {"XDG_CONFIG_HOME", "/etc/x", &ProjectDirectories::configDir, "/etc/x/quarry"},
      {"XDG_CONFIG_HOME", ".", &ProjectDirectories::configDir, home + "/.config/quarry"},
      {"XDG_CONFIG_HOME", "/etc/x", &ProjectDirectories::preferenceDir, "/etc/x/quarry"},
      {"XDG_DATA_HOME", "/d", &ProjectDirectories::dataDir, "/d/quarry"},
      {"XDG_DATA_HOME", "/d", &ProjectDirectories::dataLocalDir, "/d/quarry"},
      {"XDG_DATA_HOME", "~/d", &ProjectDirectories::dataDir, home + "/.local/share/quarry"},
  };
  for (const auto& c : cases) {
    // Lives for one turn of the loop, so a row is tested with its own variable alone.
    ScopedEnv e(c.variable, c.value);
    EXPECT_EQ(ProjectDirectories::from(OsFamily::Linux, "Quarry", neverCalled()).*c.field, c.want)
        << c.variable << "=" << c.value.value_or("<unset>");
  }
  {
    ScopedEnv r("XDG_RUNTIME_DIR", "/run/user/1000/");
    auto x = ProjectDirectories::from(OsFamily::Linux, "Quarry", neverCalled());
    // Unlike the cache directory, the trailing slash is not merged here: "/run/user/1000/" plus
    // "/quarry" keeps both slashes.
    EXPECT_EQ(x.runtimeDir, "/run/user/1000//quarry");  // plain concatenation
    EXPECT_NE(x, plain);
    EXPECT_NE(x.hashCode(), plain.hashCode());
  }
  // The runtime directory has no default under home, so an unusable value leaves it absent.
  for (const char* v : {"", "run/user"}) {
    ScopedEnv r("XDG_RUNTIME_DIR", v);
    EXPECT_EQ(ProjectDirectories::from(OsFamily::Linux, "Quarry", neverCalled()).runtimeDir,
              std::nullopt)
        << v;
  }
}

TEST(ProjectDirectories, PathPartsNamesAndTextForm) {
  // Outer blanks are trimmed, and each inner run of blanks becomes one separator: the two between
  // My and Cool give a single "-". The last argument selects lower case. A tab is not replaced.
  EXPECT_EQ(dirs::detail::trimLowercaseReplaceWhitespace("  My  Cool App ", "", true), "mycoolapp");
  EXPECT_EQ(dirs::detail::trimLowercaseReplaceWhitespace("  My  Cool App ", "-", false),
            "My-Cool-App");
  EXPECT_EQ(dirs::detail::trimLowercaseReplaceWhitespace("a\tb", "-", true), "a\tb");
  EXPECT_EQ(dirs::detail::trimLowercaseReplaceWhitespace("   ", "", true), "");
  // Windows keeps the name exactly as given, blanks included, while macOS trims it and joins the
  // words with "-".
  EXPECT_EQ(ProjectDirectories::from(OsFamily::Windows, "  My  Cool App ", folders()).projectPath,
            "  My  Cool App ");
  EXPECT_EQ(ProjectDirectories::from(OsFamily::MacOs, "  My  Cool App ", neverCalled()).projectPath,
            "My-Cool-App");
  struct Seam {
    std::string base, suffix, want;
  };
  // Only the seam is adjusted: one slash is added when neither side has one and one is dropped
  // when both do. "/a//" keeps its pair, as the suffix brings no slash.
  for (const Seam& s :
       {Seam{"/a/", "/b", "/a/b"}, Seam{"/a/", "b", "/a/b"}, Seam{"/a", "/b", "/a/b"},
        Seam{"/a", "b", "/a/b"}, Seam{"/a//", "b", "/a//b"}})
    EXPECT_EQ(dirs::detail::ensureSingleSlash(s.base, s.suffix), s.want) << s.base << s.suffix;

  // "Darwin" has no family, since macOS is recognised under the name "Mac OS X"; an unknown name
  // gives nullopt instead of a default family.
  const std::pair<const char*, std::optional<OsFamily>> names[] = {
      {"Linux", OsFamily::Linux}, {"Mac OS X", OsFamily::MacOs}, {"Windows 11", OsFamily::Windows},
      {"FreeBSD", OsFamily::Bsd}, {"SunOS", OsFamily::Solaris},  {"OS/400", OsFamily::IbmI},
      {"OS400", OsFamily::IbmI},  {"AIX", OsFamily::Aix},        {"Darwin", std::nullopt},
  };
  for (const auto& [name, family] : names)
    EXPECT_EQ(dirs::Constants::familyOf(name), family) << name;

  // The values follow the field order: project path, cache, configuration, data, local data,
  // preferences, runtime. Distinct letters make a swapped pair visible in the text below.
  ProjectDirectories d{"p", "c", "g", "d", "l", "r", std::nullopt};
  // The heading names the system the test runs on, so the expected text asks for it too. An absent
  // runtime directory prints as null.
  EXPECT_EQ(d.toString(),
            "ProjectDirectories (" + dirs::Constants::operatingSystemName() +
                "):\n  projectPath   = 'p'\n  cacheDir      = 'c'\n  configDir     = "
                "'g'\n  dataDir       = 'd'\n  dataLocalDir  = 'l'\n  preferenceDir = "
                "'r'\n  runtimeDir    = 'null'\n");
  auto withRuntime = d;
  withRuntime.runtimeDir = "";
  EXPECT_NE(d, withRuntime);  // absent equals only absent, even against an empty text
  auto copy = d;
  EXPECT_EQ(copy, d);
  EXPECT_EQ(copy.hashCode(), d.hashCode());

  // An empty application name is refused with an exception, since it would leave no directory name
  // of its own.
  try {
    ProjectDirectories::from(OsFamily::Linux, "", neverCalled());
    FAIL();
  } catch (const dirs::UnsupportedOperatingSystemException& e) {
    EXPECT_EQ(e.message(), "organization and application arguments cannot both be null/empty");
  }
}

TEST(ProjectDirectories, WindowsAnswersThatCannotBeUsed) {
  struct Case {
    std::vector<std::string> answers;
    std::string why;
  };
  // Each row must end in an exception instead of a path built from a missing, empty or relative
  // base.
  const Case cases[] = {
      {{kRoaming}, "too few answers"},
      {{"", kLocal}, "an empty answer (a failed lookup)"},
      {{kRoaming, "AppData\\Local"}, "a relative answer"},
  };
  for (const auto& c : cases)
    EXPECT_THROW(ProjectDirectories::from(OsFamily::Windows, "Quarry", folders(c.answers)),
                 zarn::base::Exception)
        << c.why;
  // A provider's own failure reaches the caller unchanged.
  auto failing = []() -> std::unique_ptr<dirs::Windows> {
    throw zarn::base::IoException("no directories");
  };
  EXPECT_THROW(ProjectDirectories::from(OsFamily::Windows, "Quarry", failing),
               zarn::base::IoException);
}

TEST(QuarryPaths, CacheDirectorySettings) {
  const std::string home = testHome();
  const std::string v1 = home + "/.cache/quarry/v1";
  struct Case {
    std::optional<std::string> env, prop;
    std::string want;
  };
  // An absolute environment value wins over the property, and the property over the default. An
  // empty environment value counts as unset, so "/p" is still used.
  const Case cases[] = {
      {"/srv/cache", "/p", "/srv/cache"},
      {"/srv/./cache/", std::nullopt, "/srv/./cache/"},  // a given value is used as it is
      {std::nullopt, "/p", "/p"},
      {"", "/p", "/p"},
      // Empty and relative values would put the cache into the working directory.
      {"", std::nullopt, v1},
      {"cache", std::nullopt, v1},
      {"cache", "also/relative", v1},
      {std::nullopt, "", v1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QuarryPaths::computeCacheDirectoryFrom(c.env, c.prop, "v1"), c.want)
        << c.env.value_or("<unset>") << " " << c.prop.value_or("<unset>");
  // The default directory is created by the call, not merely named.
  EXPECT_TRUE(std::filesystem::is_directory(v1));
  // The last argument is the final component of the default path, so different caches sit side by
  // side under one parent.
  EXPECT_EQ(QuarryPaths::computeCacheDirectoryFrom(std::nullopt, std::nullopt, "arc"),
            home + "/.cache/quarry/arc");
  EXPECT_TRUE(std::filesystem::is_directory(home + "/.cache/quarry/arc"));
}

TEST(QuarryPaths, ConfigurationDirectoriesAndSharedFile) {
  const std::string home = testHome();
  const std::vector<std::string> platform{home + "/.config/quarry"};
  struct Case {
    std::optional<std::string> env, prop;
    std::vector<std::string> want;
  };
  // Unlike the cache setting, a given path is normalised: "/etc/q/../quarry/./" becomes
  // "/etc/quarry". "a/../b" is still relative after that, so it is ignored.
  const Case cases[] = {
      {"/etc/q/../quarry/./", std::nullopt, {"/etc/quarry"}},
      {std::nullopt, "/opt/q", {"/opt/q"}},
      {"/e", "/p", {"/e"}},
      {"", "/p", {"/p"}},
      // Never the working directory: a cloned project could plant mirror or credentials files.
      {"", std::nullopt, platform},
      {"a/../b", std::nullopt, platform},
      {".", "conf", platform},
      {std::nullopt, std::nullopt, platform},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QuarryPaths::computeConfigDirectories(c.env, c.prop), c.want)
        << c.env.value_or("<unset>") << " " << c.prop.value_or("<unset>");
  {
    // Covers the overload without arguments, which reads the environment variable itself.
    ScopedEnv e("QUARRY_CONFIG_DIR", "/from/env");
    EXPECT_EQ(QuarryPaths::computeConfigDirectories(), std::vector<std::string>{"/from/env"});
  }
  auto copy = QuarryPaths::configDirectoriesPaths();
  EXPECT_EQ(copy, platform);
  // The caller owns the returned list: changing it must not alter what later calls return.
  copy.push_back("changed");
  EXPECT_EQ(QuarryPaths::configDirectoriesPaths(), platform);
  EXPECT_EQ(QuarryPaths::configDirectories(std::nullopt, std::nullopt), platform);
  EXPECT_FALSE(std::filesystem::exists(platform[0]));  // nothing is created

  // An empty first value gives way to the second. A relative path is accepted here, unlike in the
  // directory settings above, and only when both are absent does the path under home apply.
  EXPECT_EQ(QuarryPaths::sharedToolConfigFile(std::string(""), std::string("/x/c.json")),
            "/x/c.json");
  EXPECT_EQ(QuarryPaths::sharedToolConfigFile(std::string("rel.json"), std::nullopt), "rel.json");
  EXPECT_EQ(QuarryPaths::sharedToolConfigFile(std::nullopt, std::nullopt),
            home + "/.local/share/sharedtool/secrets/config.json");
}

TEST(QuarryPaths, WindowsProviderChoice) {
  // Outside Windows the native library is never used, so the PowerShell provider is chosen
  // whatever the switch says; the runtime version picks between the two on Windows.
  for (std::optional<std::string> disable :
       {std::optional<std::string>(), std::optional<std::string>("TRUE")}) {
    if (disable)
      zarn::base::SystemProperties::set("quarry.windows.disable-ffm", *disable);
    else
      zarn::base::SystemProperties::remove("quarry.windows.disable-ffm");
    // The first call returns the factory and the second makes the provider, whose dynamic type
    // shows which one was chosen.
    auto provider = QuarryPaths::windowsProviderFactory()();
    EXPECT_NE(dynamic_cast<dirs::WindowsPowerShell*>(provider.get()), nullptr);
  }
  // Leaves the property unset, so the last value of the loop does not carry over to later tests in
  // the process.
  zarn::base::SystemProperties::remove("quarry.windows.disable-ffm");
  struct Version {
    const char* text;
    bool nativeLibrary;
  };
  // The boundary lies between 21 and 22: versions below 22 get the JNI provider, later ones do
  // not. "1.8.0_392" starts with 1 and "0" is lower still, so both fall on the JNI side.
  for (const Version& v : {Version{"1.8.0_392", true}, Version{"17.0.2", true}, Version{"21", true},
                           Version{"22", false}, Version{"23.0.1", false}, Version{"0", true}}) {
    auto provider = dirs::WindowsJni::getJdkAwareSupplier(v.text)();
    EXPECT_EQ(dynamic_cast<dirs::WindowsJni*>(provider.get()) != nullptr, v.nativeLibrary)
        << v.text;
  }
}

TEST(QuarryPathsUtil, CreateDirectories) {
  configtest::TempDir t;
  const std::string& base = t.path();
  Util::createDirectories(base + "/a/b/c");
  // A second call on an existing directory must succeed, so callers need not check first.
  Util::createDirectories(base + "/a/b/c");
  EXPECT_TRUE(std::filesystem::is_directory(base + "/a/b/c"));
  std::filesystem::create_directory_symlink(base + "/a", base + "/link");
  // A link that leads to a directory is accepted as an existing directory.
  Util::createDirectories(base + "/link");
  t.file("file", "x");
  // A regular file at the path itself gives the specific exception type. A file in the middle of
  // the path is only required to raise some zarn exception.
  EXPECT_THROW(Util::createDirectories(base + "/file"), dupra::FileAlreadyExistsException);
  EXPECT_THROW(Util::createDirectories(base + "/file/below"), zarn::base::Exception);
}

}  // namespace
}  // namespace quarry::paths
