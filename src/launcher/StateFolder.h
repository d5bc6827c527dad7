#pragma once
// The daemon folder of an output folder (zarn-daemon) holds what a run acts upon: the cached
// classpath and Java home, the proxy record, the daemon's fingerprint, port and process id.
// Whoever can change that folder chooses what the launcher runs, so every road looks at it
// before it reads anything there.
#include <optional>
#include <string>

namespace zarn::launcher {

// The refusal to print when the daemon folder of `outDir` (absolute) may not be read: a
// symbolic link, something other than a folder, a folder of another user or one that group
// or others may write to. Nothing when it is the user's alone, or not there yet. One lstat.
std::optional<std::string> refusedDaemonFolder(const std::string& outDir);

}  // namespace zarn::launcher
