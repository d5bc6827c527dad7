#pragma once
// Run folders and the child JVMs that run in them: the one-shot tool of no-daemon and BSP
// modes (waited for, its run folder removed afterwards) and the daemon (left running).
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "daemon_client/ServerLauncher.h"
#include "launcher/ChildProcess.h"
#include "launcher/Constants.h"
#include "launcher/Environment.h"
#include "lib/base/SystemProperties.h"

namespace zarn::launcher::ZarnProcessLauncher {

// Removes the old terminal-size file, creates "sandbox", writes the terminal size and starts
// its propagator.
void prepareZarnRunFolder(const std::string& folder);

// The tool's variables a child's environment adds to or replaces in the process's own, by name.
std::vector<std::pair<std::string, std::string>> childEnvironmentAdditions(const std::string& cwd,
                                                                           const Environment& env);
// The environment of a child, the process's own with those variables set, as "NAME=value"
// entries in the order of their names: pointers into the process's environment block and into
// `added`, which holds the entries of the tool's variables, and a null pointer at the end.
struct ChildEnvironment {
  std::vector<std::string> added;
  std::vector<const char*> entries;
};
ChildEnvironment childEnvironment(const std::string& cwd, const Environment& env);

// Eight hexadecimal digits.
std::string runFolderName(std::uint32_t value);
std::string randomRunFolderName();

// Removes the run folders of `runsDir` (the output folder's zarn-no-daemon) whose launchers
// are gone: a launcher holds the lock of its run folder while it runs, and one killed outright
// leaves the folder unlocked (with the secret argument file that an older launcher wrote into
// it). Entries not named as run folders and folders of other users stay.
void removeGoneRunFolders(const std::string& runsDir);

// Removes a run folder as the launcher made it: an empty "sandbox" and the terminal-size file;
// false when anything else is in it (what the child left in its sandbox is for a full walk).
// With `deferRelease`, the kernel frees the removed folders' disk blocks after the names are
// gone instead of before the call returns, where it can.
bool removeRunFolderAsMade(const std::string& runDir, bool deferRelease = true);

// Runs the tool once in a child JVM with the inherited streams, in a run folder of the output
// folder the run holds, given the user-set `properties`; the child's exit code. A JVM that cannot
// be started is said on `err` at once (and thrown on); a run folder that cannot be removed
// afterwards is reported there. SIGINT, SIGTERM or SIGHUP meanwhile remove the run folder before
// the launcher ends by that signal; the child keeps running.
int launchZarnNoDaemon(const std::vector<std::string>& args, constants::OutFolderMode mode,
                       const std::vector<std::string>& classpath,
                       const base::PropertyEntries& properties, const std::string& mainClass,
                       bool useFileLocks, const std::string& cwd, const Environment& env,
                       std::FILE* err);

// Starts the daemon JVM for the daemon folder as the launcher reaches it (the daemon is told
// the folder's own path) with its output in the files "stdout" and "stderr" there, in a session
// of its own (a signal to the launcher's terminal or process group does not reach it: it
// outlives the launcher). The daemon is recorded in the folder before its program runs.
client::LaunchedServer launchZarnDaemon(const std::string& daemonDir, constants::OutFolderMode mode,
                                        const std::vector<std::string>& classpath,
                                        bool useFileLocks, const std::string& cwd,
                                        const Environment& env);

}  // namespace zarn::launcher::ZarnProcessLauncher
