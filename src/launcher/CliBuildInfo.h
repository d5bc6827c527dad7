#pragma once
// The one build constant the option table needs: the tool's version, shown in its banner.
#include <string>

namespace zarn::launcher {

// The tool's version text, fixed when the executable is built.
const std::string& cliZarnVersion();

}  // namespace zarn::launcher
