#pragma once
// The launcher's view of the command line: the few flags that decide the mode. All false when
// the command line does not parse; the daemon then reports the error.
#include <string>
#include <vector>

namespace zarn::launcher {

struct ModeFlags {
  bool bsp = false;
  bool useFileLocks = false;
  bool noDaemon = false;
  bool runInChild() const { return noDaemon || bsp; }
};

ModeFlags computeModeFlags(const std::vector<std::string>& args);

}  // namespace zarn::launcher
