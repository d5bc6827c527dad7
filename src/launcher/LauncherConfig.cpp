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

}  // namespace

std::vector<std::string> loadZarnConfig(const std::string& key, const std::string& workspace) {
  std::string dotFile = join(workspace, "." + key);
  // The interpolation environment is a copy of the whole process environment: built only when
  // a configuration file is there to be read (a dot-file: only when one of its lines refers to
  // a variable), which most keys of most runs do not have.
  if (auto lines = client::ClientUtil::readOptsFileLinesIfPresent(
          dotFile, [&workspace] { return interpolationEnv(workspace); }))
    return std::move(*lines);
  for (const char* name : {"build.zarn.yaml", "build.zarn"}) {
    if (auto header = constants::Util::readBuildHeaderIfPresent(join(workspace, name), name, false))
      return parseConfigFromHeader(*header, key, interpolationEnv(workspace));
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
  auto ids = loadZarnConfig("zarn-jvm-version", cwd);
  std::string id = ids.empty() ? std::string(constants::BuildInfo::defaultJvmVersion) : ids.front();
  // The system JVM needs no index: its version is not even looked up.
  if (id == "system") return std::nullopt;
  auto indexVersions = loadZarnConfig("zarn-jvm-index-version", cwd);
  std::optional<std::string> index =
      indexVersions.empty() ? std::nullopt : std::optional(indexVersions.front());
  return QuarryClient::resolveJavaHome(id, index, cacheFolder);
}

std::optional<std::string> javaHome(constants::OutFolderMode mode, const std::string& cwd) {
  return javaHome(QuarryClient::cacheDir(mode, cwd), cwd);
}

}  // namespace zarn::launcher::ZarnProcessLauncher
