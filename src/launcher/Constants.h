#pragma once
// Output folders of the two folder modes and the fixed names inside an output folder; the
// build constants (launcher/BuildConstants.h, generated). Fixed once per process on first use.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/BuildConstants.h"

namespace zarn::constants {

enum class OutFolderMode { REGULAR, BSP };

// "regular" / "bsp", as child command lines carry it.
std::string lowerName(OutFolderMode mode);

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The output folders of the two modes, as the environment sets them (ZARN_OUTPUT_DIR,
// ZARN_BSP_OUTPUT_DIR, ZARN_NO_SEPARATE_BSP_OUTPUT_DIR), and the names inside them.
struct OutFiles {
  static constexpr const char* out = "out";
  static constexpr const char* zarnDaemon = "zarn-daemon";
  static constexpr const char* zarnNoDaemon = "zarn-no-daemon";
  static constexpr const char* zarnLauncher = "zarn-launcher";

  std::string defaultOut;
  std::string bspOut;
  bool mergeBspOut = false;

  static OutFiles fromEnv(const EnvLookup& env);
  // The folder text of the mode, relative or absolute as configured.
  std::string outFor(OutFolderMode mode) const;

  // The process's, read from its environment on first use.
  static const OutFiles& current();
};

}  // namespace zarn::constants
