#include "launcher/LauncherConfig.h"

#include "launcher/ClientUtil.h"
#include "launcher/ParseArgs.h"
#include "launcher/QuarryClient.h"
#include "launcher/Util.h"
#include "launcher/YamlHeader.h"
#include "launcher/detail/PathText.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/ZarnException.h"

namespace zarn::launcher::ZarnProcessLauncher {

namespace {

using detail::join;

Env interpolationEnv(const std::string& workspace) {
  Env env = base::processEnvironment();
  env["PWD"] = workspace;
  env["WORKSPACE"] = workspace;
  env["ZARN_VERSION"] = std::string(constants::BuildInfo::zarnVersion);
  env["ZARN_BIN_PLATFORM"] = std::string(constants::BuildInfo::zarnBinPlatform);
  return env;
}

std::vector<std::string> parseConfigFromHeader(const std::string& header, const std::string& key,
                                               const Env& env) {
  // Every configuration key of a run reads the same header: it is parsed once, and again only
  // when its text is not the one parsed last.
  thread_local std::string parsedText;
  thread_local std::optional<HeaderValue> parsed;
  if (!parsed || parsedText != header) {
    auto result = internal::Util::parseYaml0("build header", header);
    if (!result.isSuccess())
      throw api::daemon::ZarnException("Failed parsing build header: " + result.failure().error);
    parsed = std::move(result.success().value);
    parsedText = header;
  }
  const HeaderValue* v = parsed->obj().get(key);
  if (!v) return {};
  std::vector<std::string> out;
  if (v->isArr()) {
    for (const auto& e : v->arr())
      out.push_back(constants::Util::interpolateEnvVars(std::string(e.str()), env));
  } else {
    out.push_back(constants::Util::interpolateEnvVars(std::string(v->str()), env));
  }
  return out;
}

// The lines that follow the resolver's text when the JVM of `id` cannot be had: the id and
// where it was set (`origin`; the default when `ids` is empty), and how to run on the machine's
// java instead (for "system|<id>", the machine's java was looked for first and is not there).
std::string jvmIdFailureContext(const std::string& id, const std::vector<std::string>& ids,
                                const ConfigOrigin& origin) {
  std::string text = "Cannot get the JVM " + id + ", ";
  if (ids.empty() && origin.dotFile)
    text += "the default JVM id: " + origin.file + " names none.";
  else if (ids.empty())
    text +=
        "the default JVM id: the project names none in .zarn-jvm-version or in the build "
        "header's zarn-jvm-version.";
  else if (origin.dotFile)
    text += "the JVM id of " + origin.file + ".";
  else
    text += "the JVM id of zarn-jvm-version in the build header of " + origin.file + ".";
  if (id.starts_with("system|"))
    return text +
           "\nThe id tries this machine's java first, and none was found: set JAVA_HOME to a "
           "JDK, or put java on PATH, to run on it.";
  if (!ids.empty() && !origin.dotFile)
    return text +
           "\nTo run on the machine's java instead, set zarn-jvm-version to system in the "
           "build header of " +
           origin.file + ".";
  return text + "\nTo run on the machine's java instead: echo system >.zarn-jvm-version";
}

}  // namespace

std::vector<std::string> loadZarnConfig(const std::string& key, const std::string& workspace,
                                        ConfigOrigin* origin) {
  std::string dotName = "." + key;
  std::string dotFile = join(workspace, dotName);
  // The interpolation environment is a copy of the whole process environment: built only when
  // a configuration file is there to be read (a dot-file: only when one of its lines refers to
  // a variable), which most keys of most runs do not have.
  if (auto lines = client::ClientUtil::readOptsFileLinesIfPresent(
          dotFile, [&workspace] { return interpolationEnv(workspace); })) {
    if (origin) *origin = {true, std::move(dotName)};
    return std::move(*lines);
  }
  for (const char* name : {"build.zarn.yaml", "build.zarn"}) {
    if (auto header =
            constants::Util::readBuildHeaderIfPresent(join(workspace, name), name, false)) {
      auto entries = parseConfigFromHeader(*header, key, interpolationEnv(workspace));
      if (origin && !entries.empty()) *origin = {false, name};
      return entries;
    }
  }
  return {};
}

std::vector<std::string> computeJvmOpts(const std::string& cwd, const Environment& env) {
  auto opts = loadZarnConfig("zarn-jvm-opts", cwd);
  for (const char* var : {"JAVA_OPTS", "JDK_JAVA_OPTIONS"}) {
    for (auto& w : api::internal::ParseArgs::parseShellArgs(env.value(var).value_or("")))
      opts.push_back(std::move(w));
  }
  return opts;
}

std::optional<std::string> javaHome(const std::string& cacheFolder, const std::string& cwd) {
  ConfigOrigin origin;
  auto ids = loadZarnConfig("zarn-jvm-version", cwd, &origin);
  std::string id = ids.empty() ? std::string(constants::BuildInfo::defaultJvmVersion) : ids.front();
  // The system JVM needs no index: its version is not even looked up.
  if (id == "system") return std::nullopt;
  auto indexVersions = loadZarnConfig("zarn-jvm-index-version", cwd);
  std::optional<std::string> index =
      indexVersions.empty() ? std::nullopt : std::optional(indexVersions.front());
  try {
    return QuarryClient::resolveJavaHome(id, index, cacheFolder);
  } catch (const ProvisioningError& e) {
    // The resolver's text names a module or a URL, not the setting that led there.
    throw ProvisioningError(e.message() + "\n" + jvmIdFailureContext(id, ids, origin));
  }
}

std::optional<std::string> javaHome(constants::OutFolderMode mode, const std::string& cwd) {
  return javaHome(QuarryClient::cacheDir(mode, cwd), cwd);
}

}  // namespace zarn::launcher::ZarnProcessLauncher
