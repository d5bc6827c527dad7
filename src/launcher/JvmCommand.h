#pragma once
// The command lines of the child JVMs: the daemon and the one-shot runs of no-daemon and BSP
// modes. Secret system properties never appear on a command line: they go into an owner-only
// argument file that the command names instead.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/Constants.h"

namespace zarn::launcher::ZarnProcessLauncher {

// java, the tool's own -D options, the configured JVM options and the class path; options of
// secret properties are not among these words (the two commands below put them into their
// argument files).
std::vector<std::string> zarnLaunchJvmCommand(const std::vector<std::string>& classpath,
                                              constants::OutFolderMode mode,
                                              const std::string& cwd);

// The daemon command line. Secret properties go into the owner-only argument file
// "jvm-secret-args" of the daemon folder (its path is returned in argFile, and given to
// beforeArgFile before the file is written), which the daemon reads once as it starts.
std::vector<std::string> daemonCommand(
    const std::vector<std::string>& classpath, const std::string& daemonDir,
    constants::OutFolderMode mode, bool useFileLocks, const std::string& cwd,
    std::optional<std::string>& argFile,
    const std::function<void(const std::string&)>& beforeArgFile = nullptr);

// The no-daemon command line. Secret properties go into an owner-only argument file in the
// run folder (its path is returned in argFile) and the command carries "@<file>" instead.
std::vector<std::string> noDaemonCommand(const std::vector<std::string>& args,
                                         const std::vector<std::string>& classpath,
                                         const std::string& mainClass, const std::string& runDir,
                                         constants::OutFolderMode mode, bool useFileLocks,
                                         const std::string& cwd,
                                         std::optional<std::string>& argFile);

}  // namespace zarn::launcher::ZarnProcessLauncher
