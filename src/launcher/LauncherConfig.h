#pragma once
// The launcher's configuration keys ("zarn-opts", "zarn-jvm-opts", "zarn-jvm-version",
// "zarn-jvm-index-version"): a dot-file in the project root named after the key, else the key
// in the YAML header of the root build file, with environment variables interpolated. From
// them come the JVM options and the Java home of the child JVMs.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/Constants.h"
#include "launcher/Environment.h"

namespace zarn::launcher::ZarnProcessLauncher {

using Env = std::map<std::string, std::string>;

// Where a key was read, named as in the workspace: the dot-file when there is one (it counts
// even when it holds no entry), else the build file whose header gave entries
// ("build.zarn.yaml"); no file otherwise.
struct ConfigOrigin {
  bool dotFile = false;
  std::string file;
};

// The entries of the key: the dot-file's lines, or the header value (one text or a list).
std::vector<std::string> loadZarnConfig(const std::string& key, const std::string& workspace,
                                        ConfigOrigin* origin = nullptr);

// "zarn-jvm-opts", then the words of JAVA_OPTS and JDK_JAVA_OPTIONS.
std::vector<std::string> computeJvmOpts(const std::string& cwd, const Environment& env);

// The Java home of the configured JVM id, kept in the cache folder `cacheFolder`; absent for
// the JVM on the PATH ("system"). A JVM that cannot be had throws ProvisioningError: the
// resolver's text, then lines that name the JVM id and where it was set and, for a JDK to
// download, how to run on the machine's java instead.
std::optional<std::string> javaHome(const std::string& cacheFolder, const std::string& cwd);
// The same, its cache folder found through the output folder of the mode that the run holds.
std::optional<std::string> javaHome(constants::OutFolderMode mode, const std::string& cwd);

}  // namespace zarn::launcher::ZarnProcessLauncher
