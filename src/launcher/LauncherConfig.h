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

// The entries of the key: the dot-file's lines, or the header value (one text or a list).
std::vector<std::string> loadZarnConfig(const std::string& key, const std::string& workspace);

// "zarn-jvm-opts", then the words of JAVA_OPTS and JDK_JAVA_OPTIONS.
std::vector<std::string> computeJvmOpts(const std::string& cwd, const Environment& env);

// The Java home of the configured JVM id, kept in the cache folder `cacheFolder`; absent for
// the JVM on the PATH ("system").
std::optional<std::string> javaHome(const std::string& cacheFolder, const std::string& cwd);
// The same, its cache folder found through the output folder of the mode that the run holds.
std::optional<std::string> javaHome(constants::OutFolderMode mode, const std::string& cwd);

}  // namespace zarn::launcher::ZarnProcessLauncher
