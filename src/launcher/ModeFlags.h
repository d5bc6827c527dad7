#pragma once
// The launcher's view of the command line: the few flags that decide the mode. All false when
// the command line does not parse; the daemon then reports the error.
#include <optional>
#include <string>
#include <vector>

namespace zarn::launcher {

struct ModeFlags {
  bool bsp = false;
  bool useFileLocks = false;
  bool noDaemon = false;
  bool runInChild() const { return noDaemon || bsp; }
  bool operator==(const ModeFlags&) const = default;
};

ModeFlags computeModeFlags(const std::vector<std::string>& args);

// The two roads computeModeFlags chooses between: the flags read without building the option
// table (absent when the command line holds an option that needs it), and the full parse.
std::optional<ModeFlags> modeFlagsWithoutTable(const std::vector<std::string>& args);
ModeFlags computeModeFlagsFromTable(const std::vector<std::string>& args);

}  // namespace zarn::launcher
