#pragma once
// Output folders of the two folder modes, the fixed names inside an output folder, the build
// constants and the workspace root. All of it is fixed once per process on first use.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zarn::constants {

enum class OutFolderMode { REGULAR, BSP };

// "REGULAR" / "BSP".
std::string toString(OutFolderMode mode);
// "regular" / "bsp", as child command lines carry it.
std::string lowerName(OutFolderMode mode);
std::vector<OutFolderMode> outFolderModeValues();

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The environment-dependent part of the output-folder layout.
struct OutFiles1 {
  std::optional<std::string> envOutOrNull;
  std::optional<std::string> envBspOutOrNull;
  std::string defaultBspOut = ".bsp/out";
  std::string defaultOut;
  bool mergeBspOut = false;
  std::string bspOut;

  static OutFiles1 fromEnv(const EnvLookup& env);
  std::string outFor(OutFolderMode mode) const;
};

struct OutFiles {
  static constexpr const char* out = "out";
  static constexpr const char* zarnBuild = "zarn-build";
  static constexpr const char* zarnChromeProfile = "zarn-chrome-profile.json";
  static constexpr const char* zarnProfile = "zarn-profile.json";
  static constexpr const char* zarnRunnerState = "zarn-runner-state.json";
  static constexpr const char* zarnVersionState = "zarn-version-state.json";
  static constexpr const char* zarnDaemon = "zarn-daemon";
  static constexpr const char* zarnNoDaemon = "zarn-no-daemon";
  static constexpr const char* zarnOutLock = "zarn-out-lock";
  static constexpr const char* zarnActiveCommand = "zarn-active-command";
  static constexpr const char* zarnSelectiveExecution = "zarn-selective-execution.json";
  static constexpr const char* zarnDependencyTree = "zarn-dependency-tree.json";
  static constexpr const char* zarnInvalidationTree = "zarn-invalidation-tree.json";
  static constexpr const char* zarnJavaHome = "zarn-java-home";
  static constexpr const char* zarnLauncher = "zarn-launcher";

  // The process-wide layout, read from the process environment on first use.
  static const OutFiles1& instance();
  static std::string outFor(OutFolderMode mode) { return instance().outFor(mode); }
  static bool mergeBspOut() { return instance().mergeBspOut; }
};

// Constants written into the executable when it is built.
struct BuildInfo {
  static const std::optional<std::string> zarnVersion;
  static const std::optional<std::string> zarnBinPlatform;
  static const std::optional<std::string> defaultJvmVersion;
  static const std::optional<std::string> quarryJvmIndexVersion;
  static const std::optional<std::string> zarnDocUrl;
  // The platform the executable was built for, such as "linux-amd64".
  static const std::string platform;
};

}  // namespace zarn::constants

namespace zarn::client {
struct Versions {
  static const std::string quarryJvmIndexVersion;
  static const std::string jlineNativeVersion;
};
}  // namespace zarn::client

namespace zarn::util {
struct BuildInfo {
  static const std::string zarnVersion;
  static const std::string zarnBinPlatform;
};
}  // namespace zarn::util

namespace zarn::api {
struct BuildCtx {
  // The workspace root: ZARN_WORKSPACE_ROOT against the working directory, else the working
  // directory. Fixed on first use; the option table's per-thread root starts from it.
  static const std::string& workspaceRoot();
  // The rule itself, for a given working directory and variable value.
  static std::string computeWorkspaceRoot(const std::string& cwd, const std::optional<std::string>& envValue);
};
}  // namespace zarn::api
