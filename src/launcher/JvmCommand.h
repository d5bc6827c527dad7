#pragma once
// The command lines of the child JVMs: the daemon and the one-shot runs of no-daemon and BSP
// modes. Secret system properties never appear on a command line: they go into an owner-only
// argument file that no folder holds, an unnamed file in memory that the JVM gets as a
// descriptor it inherits and reads as "@/dev/fd/<n>". Nobody can swap it for another between
// its writing and the JVM's read, whoever may rename the folders on the way to the run.
#include <string>
#include <vector>

#include "launcher/Constants.h"
#include "lib/base/FileIo.h"
#include "lib/base/SystemProperties.h"

namespace zarn::launcher::ZarnProcessLauncher {

// java, the tool's own -D options, the configured JVM options and the class path; options of
// secret properties are not among these words (the two commands below put them into their
// argument files).
std::vector<std::string> zarnLaunchJvmCommand(const std::vector<std::string>& classpath,
                                              constants::OutFolderMode mode,
                                              const std::string& cwd);

// The daemon command line, for the daemon folder `daemonDir` (as the daemon is told it).
// Secret properties go into the argument file `secrets` (left empty when there are none),
// which the command names instead; the daemon's start must keep it open for the JVM.
std::vector<std::string> daemonCommand(const std::vector<std::string>& classpath,
                                       const std::string& daemonDir, constants::OutFolderMode mode,
                                       bool useFileLocks, const std::string& cwd,
                                       base::UniqueFd& secrets);

// The no-daemon command line for the run folder `runDir`, with an option for each of the
// user-set `properties` (client::ClientUtil::getUserSetProperties), its secrets as in
// daemonCommand.
std::vector<std::string> noDaemonCommand(const std::vector<std::string>& args,
                                         const std::vector<std::string>& classpath,
                                         const base::PropertyEntries& properties,
                                         const std::string& mainClass, const std::string& runDir,
                                         constants::OutFolderMode mode, bool useFileLocks,
                                         const std::string& cwd, base::UniqueFd& secrets);

}  // namespace zarn::launcher::ZarnProcessLauncher
