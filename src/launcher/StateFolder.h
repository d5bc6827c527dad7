#pragma once
// The output folder holds what a run acts upon: its daemon folder (zarn-daemon) the cached
// classpath and Java home, the proxy record, the daemon's fingerprint, port and process id; its
// run folders (zarn-no-daemon) what a one-shot JVM starts in. Whoever can change those chooses
// what the launcher runs, so every road holds the output folder open once it is known to be the
// user's alone, reaches everything in it through that descriptor, and looks at the daemon folder
// before it reads anything there.
#include <optional>
#include <string>

#include "launcher/Constants.h"
#include "lib/base/HeldFolder.h"

namespace zarn::launcher {

// Opens the output folder `outDir` (absolute; made when missing) and holds it for the run
// (HeldFolder.h): the held folder, or null with the refusal to print in `refusal` when it is
// another user's, other users may write to it or it is no folder, or with the failure when it
// cannot be made or opened. Nothing in it is read or written before this.
const base::HeldFolder* holdOutputFolder(const std::string& outDir, std::string& refusal);

// The way to the output folder of the mode (taken against `cwd` when relative): through the
// descriptor holdOutputFolder holds, else its path.
std::string outputFolderAccess(constants::OutFolderMode mode, const std::string& cwd);

// The refusal to print when the daemon folder below `outAccess` may not be read: a symbolic
// link, something other than a folder, a folder of another user or one that other users may
// write to. Nothing when it is the user's alone, or not there yet. One lstat.
std::optional<std::string> refusedDaemonFolder(const std::string& outAccess);

// The refusal to print when the launcher log cannot be kept in its folder, given what is wrong
// with the folder or the file (`why`, "<path> <what is wrong>").
std::string refusedLogFolder(const std::string& why);

}  // namespace zarn::launcher
