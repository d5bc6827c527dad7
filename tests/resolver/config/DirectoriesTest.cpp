#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "lib/base/SystemProperties.h"
#include "lib/paths/Errors.h"
#include "resolver/config/QuarryPaths.h"

namespace quarry::paths {
namespace {

using dirs::OsFamily;
using dirs::ProjectDirectories;

struct Env {
  std::string key;
  std::optional<std::string> old;
  Env(std::string k, const std::optional<std::string>& v) : key(std::move(k)) {
    if (const char* o = ::getenv(key.c_str())) old = o;
    if (v)
      ::setenv(key.c_str(), v->c_str(), 1);
    else
      ::unsetenv(key.c_str());
  }
  ~Env() {
    if (old)
      ::setenv(key.c_str(), old->c_str(), 1);
    else
      ::unsetenv(key.c_str());
  }
};

struct FakeKnownFolders : dirs::Windows {
  std::vector<std::string> winDirs(const std::vector<std::string>& ids) override {
    EXPECT_EQ(ids, (std::vector<std::string>{"3EB685DB-65F9-4CF6-A03A-E3EF65729F3D",
                                             "F1B32785-6FBA-4FCF-9D55-7B8E7F157091"}));
    return {"R", "L"};
  }
};

TEST(ProjectDirectories, RulesOfEveryFamily) {
  std::string home = zarn::base::SystemProperties::getOr("user.home", "");
  Env c("XDG_CACHE_HOME", std::nullopt), g("XDG_CONFIG_HOME", std::nullopt),
      d("XDG_DATA_HOME", std::nullopt), r("XDG_RUNTIME_DIR", std::nullopt);
  auto windows = [] { return std::unique_ptr<dirs::Windows>(new FakeKnownFolders); };
  auto linux = ProjectDirectories::from(OsFamily::Linux, "Quarry", windows);
  EXPECT_EQ(linux.projectPath, "quarry");
  EXPECT_EQ(linux.cacheDir, home + "/.cache/quarry");
  EXPECT_EQ(linux.configDir, home + "/.config/quarry");
  EXPECT_EQ(linux.preferenceDir, linux.configDir);
  EXPECT_EQ(linux.dataDir, home + "/.local/share/quarry");
  EXPECT_EQ(linux.runtimeDir, std::nullopt);
  {
    Env c2("XDG_CACHE_HOME", "/var/c/"), r2("XDG_RUNTIME_DIR", "/run/user/1000/");
    auto x = ProjectDirectories::from(OsFamily::Linux, "Quarry", windows);
    EXPECT_EQ(x.cacheDir, "/var/c/quarry");
    EXPECT_EQ(x.runtimeDir, "/run/user/1000//quarry");
    EXPECT_NE(x, linux);
  }
  {
    Env c3("XDG_CACHE_HOME", "");
    EXPECT_EQ(ProjectDirectories::from(OsFamily::Linux, "Quarry", windows), linux);
  }
  auto mac = ProjectDirectories::from(OsFamily::MacOs, "Quarry", windows);
  EXPECT_EQ(mac.cacheDir, home + "/Library/Caches/Quarry");
  EXPECT_EQ(mac.configDir, home + "/Library/Application Support/Quarry");
  EXPECT_EQ(mac.preferenceDir, home + "/Library/Preferences/Quarry");
  auto win = ProjectDirectories::from(OsFamily::Windows, "Quarry", windows);
  EXPECT_EQ(win.cacheDir, "L\\Quarry\\cache");
  EXPECT_EQ(win.configDir, "R\\Quarry\\config");
  EXPECT_EQ(win.dataDir, "R\\Quarry\\data");
  EXPECT_EQ(win.dataLocalDir, "L\\Quarry\\data");
  EXPECT_EQ(dirs::detail::trimLowercaseReplaceWhitespace("  My  Cool App ", "", true), "mycoolapp");
  EXPECT_EQ(dirs::detail::trimLowercaseReplaceWhitespace("  My  Cool App ", "-", false),
            "My-Cool-App");
  EXPECT_EQ(dirs::detail::trimLowercaseReplaceWhitespace("   ", "", true), "");
  EXPECT_EQ(dirs::Constants::familyOf("Mac OS X"), OsFamily::MacOs);
  EXPECT_EQ(dirs::Constants::familyOf("FreeBSD"), OsFamily::Bsd);
  EXPECT_EQ(dirs::Constants::familyOf("Windows 11"), OsFamily::Windows);
  EXPECT_EQ(dirs::Constants::familyOf("Darwin"), std::nullopt);
  EXPECT_EQ(linux.hashCode(),
            ProjectDirectories::from(OsFamily::Linux, "Quarry", windows).hashCode());
  EXPECT_THROW(ProjectDirectories::from(OsFamily::Linux, "", windows),
               dirs::UnsupportedOperatingSystemException);
}

TEST(QuarryPaths, CacheAndConfigurationDirectories) {
  EXPECT_EQ(QuarryPaths::computeCacheDirectoryFrom(std::string("cache"), std::nullopt, "v1"),
            "cache");
  EXPECT_EQ(QuarryPaths::computeCacheDirectoryFrom(std::nullopt, std::string("/p"), "v1"), "/p");
  auto cwd = std::filesystem::current_path().string();
  EXPECT_EQ(QuarryPaths::computeConfigDirectories(std::string("a/../b"), std::nullopt),
            std::vector<std::string>{cwd + "/b"});
  // An empty value is no directory: never the working directory.
  EXPECT_NE(QuarryPaths::computeConfigDirectories(std::string(""), std::nullopt),
            std::vector<std::string>{cwd});
  EXPECT_EQ(QuarryPaths::sharedToolConfigFile(std::string(""), std::string("/x/c.json")),
            "/x/c.json");
  Env d("XDG_DATA_HOME", std::nullopt);
  std::string home = zarn::base::SystemProperties::getOr("user.home", "");
  EXPECT_EQ(QuarryPaths::sharedToolConfigFile(std::nullopt, std::nullopt),
            home + "/.local/share/sharedtool/secrets/config.json");
  auto copy = QuarryPaths::configDirectoriesPaths();
  copy.push_back("changed");
  EXPECT_NE(QuarryPaths::configDirectoriesPaths(), copy);
}

TEST(QuarryPathsUtil, CreateDirectories) {
  std::string base = (std::filesystem::temp_directory_path() / "zarn-dirs-XXXXXX").string();
  ::mkdtemp(base.data());
  Util::createDirectories(base + "/a/b/c");
  Util::createDirectories(base + "/a/b/c");
  std::filesystem::create_directory_symlink(base + "/a", base + "/link");
  Util::createDirectories(base + "/link");
  std::ofstream(base + "/file") << "x";
  EXPECT_THROW(Util::createDirectories(base + "/file"), dupra::FileAlreadyExistsException);
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace quarry::paths
