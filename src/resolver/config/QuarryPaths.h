#pragma once
// The resolver's directories: cache roots, configuration directories and the shared tool's
// configuration file, from settings handed in by the callers or from the platform's defaults
// (application "Quarry", and "SharedTool" for the shared file).
#include <optional>
#include <string>
#include <vector>

#include "resolver/config/Util.h"
#include "resolver/config/dirs/ProjectDirectories.h"

namespace quarry::paths {

struct QuarryPaths {
  // The directories of "Quarry", made once per process.
  static const dirs::ProjectDirectories& quarryDirectories();
  // A new record for the application name; not cached. The Windows folder provider is the
  // native library or PowerShell, by "quarry.windows.disable-ffm" and Util::useJni.
  static dirs::ProjectDirectories directoriesInstance(const std::string& name);
  static dirs::WindowsFactory windowsProviderFactory();

  // A setting names a directory only when it is an absolute path: an empty or relative value
  // would make the working directory (a cloned project, say) the cache or configuration
  // directory, so such values count as absent, as the XDG rules have it.
  static bool usableDirectorySetting(const std::optional<std::string>& value);

  // fromEnv, else fromProps, unchanged; else the platform cache directory joined with sub,
  // created, absolute and normalised.
  static std::string computeCacheDirectoryFrom(const std::optional<std::string>& fromEnv,
                                               const std::optional<std::string>& fromProps,
                                               const std::string& subDirectory);

  // One directory, fromEnv else fromProps, absolute and normalised; without a usable value the
  // platform configuration directory, then its preference directory when it differs.
  static std::vector<std::string> computeConfigDirectories(
      const std::optional<std::string>& fromEnv, const std::optional<std::string>& fromProps);
  // The same for QUARRY_CONFIG_DIR and quarry.config-dir.
  static std::vector<std::string> computeConfigDirectories();
  // A copy of the default list, computed once.
  static std::vector<std::string> configDirectoriesPaths();
  static std::vector<std::string> configDirectoriesPaths(
      const std::optional<std::string>& fromEnv, const std::optional<std::string>& fromProps);
  // Alias the cache's credentials default calls.
  static std::vector<std::string> configDirectories(const std::optional<std::string>& fromEnv,
                                                    const std::optional<std::string>& fromProps) {
    return configDirectoriesPaths(fromEnv, fromProps);
  }

  // fromEnv when not empty, else fromProps when not empty, else secrets/config.json in the data
  // directory of "SharedTool"; unchanged, not created.
  static std::string sharedToolConfigFile(const std::optional<std::string>& fromEnv,
                                          const std::optional<std::string>& fromProps);
  // The same for SHARED_TOOL_CONFIG and shared-tool.config, computed once.
  static std::string sharedToolConfigFile();
  // The same, every setting read through `settings` and nothing kept.
  static std::string sharedToolConfigFile(const dirs::Settings& settings);

  // Absolute (against the working directory) and normalised, textually.
  static std::string absoluteNormalised(const std::string& path);
};

}  // namespace quarry::paths
