#include "launcher/JvmCommand.h"

#include <filesystem>

#include "launcher/ClientUtil.h"
#include "launcher/LauncherConfig.h"
#include "launcher/Util.h"
#include "launcher/detail/PathText.h"
#include "lib/base/FileIo.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/Utf.h"

namespace zarn::launcher::ZarnProcessLauncher {

namespace {

using detail::absoluteAgainst;
using detail::join;

std::string javaExe(constants::OutFolderMode mode, const std::string& cwd) {
  auto home = javaHome(mode, cwd);
  if (!home) return "java";
  return (std::filesystem::path(*home) / "bin" /
          (constants::Util::isWindows() ? "java.exe" : "java"))
      .string();
}

// Whether a user-set property holds a secret that must stay off command lines.
bool isSecretProperty(const std::string& name) {
  std::string lower = base::asciiLower(name);
  static constexpr std::string_view suffix = "password";
  return lower.size() >= suffix.size() &&
         lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// One option of a Java argument file: quoted, with backslash and quote escaped.
std::string argFileWord(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '\r') {
      out += "\\r";
      continue;
    }
    out.push_back(c);
  }
  out += "\"\n";
  return out;
}

}  // namespace

std::vector<std::string> zarnLaunchJvmCommand(const std::vector<std::string>& classpath,
                                              constants::OutFolderMode mode,
                                              const std::string& cwd) {
  std::vector<std::string> cmd{javaExe(mode, cwd)};
  for (const auto& [k, v] : base::SystemProperties::explicitlySet())
    if (k.rfind("ZARN_", 0) == 0) cmd.push_back("-D" + k + "=" + v);
  if (auto t = base::getEnv("ZARN_SERVER_TIMEOUT_MILLIS"))
    cmd.push_back("-Dzarn.server_timeout=" + *t);
  cmd.push_back("-Dfile.encoding=UTF-8");
  cmd.push_back("-Dsun.stdout.encoding=UTF-8");
  cmd.push_back("-Dsun.stderr.encoding=UTF-8");
  for (auto& o : loadZarnConfig("zarn-jvm-opts", cwd)) cmd.push_back(std::move(o));
  cmd.push_back("-cp");
  std::string cp;
  for (std::size_t i = 0; i < classpath.size(); ++i) {
    if (i) cp += ":";
    cp += classpath[i];
  }
  cmd.push_back(cp);
  return cmd;
}

std::vector<std::string> daemonCommand(const std::vector<std::string>& classpath,
                                       const std::string& daemonDir, constants::OutFolderMode mode,
                                       bool useFileLocks, const std::string& cwd) {
  auto cmd = zarnLaunchJvmCommand(classpath, mode, cwd);
  cmd.push_back("zarn.daemon.ZarnDaemonMain");
  cmd.push_back(absoluteAgainst(daemonDir, cwd));
  cmd.push_back(constants::lowerName(mode));
  cmd.push_back(useFileLocks ? "true" : "false");
  return cmd;
}

std::vector<std::string> noDaemonCommand(const std::vector<std::string>& args,
                                         const std::vector<std::string>& classpath,
                                         const std::string& mainClass, const std::string& runDir,
                                         constants::OutFolderMode mode, bool useFileLocks,
                                         const std::string& cwd,
                                         std::optional<std::string>& argFile) {
  auto cmd = zarnLaunchJvmCommand(classpath, mode, cwd);
  std::string secrets;
  std::size_t argFilePos = 0;
  for (const auto& [k, v] : client::ClientUtil::getUserSetProperties()) {
    if (isSecretProperty(k)) {
      if (secrets.empty()) argFilePos = cmd.size();
      secrets += argFileWord("-D" + k + "=" + v);
    } else {
      cmd.push_back("-D" + k + "=" + v);
    }
  }
  if (!secrets.empty()) {
    std::string file = absoluteAgainst(join(runDir, "jvm-secret-args"), cwd);
    base::writeNewFile(file, secrets, 0600);
    argFile = file;
    cmd.insert(cmd.begin() + static_cast<std::ptrdiff_t>(argFilePos), "@" + file);
  }
  cmd.push_back(mainClass);
  cmd.push_back(absoluteAgainst(runDir, cwd));
  cmd.push_back(constants::lowerName(mode));
  cmd.push_back(useFileLocks ? "true" : "false");
  for (const auto& a : args) cmd.push_back(a);
  return cmd;
}

}  // namespace zarn::launcher::ZarnProcessLauncher
