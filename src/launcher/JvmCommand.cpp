#include "launcher/JvmCommand.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "launcher/LauncherConfig.h"
#include "launcher/QuarryClient.h"
#include "launcher/Util.h"
#include "launcher/detail/PathText.h"
#include "lib/base/FileIo.h"
#include "lib/base/Secrets.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/Utf.h"

namespace zarn::launcher::ZarnProcessLauncher {

namespace {

using detail::absoluteAgainst;
using detail::join;

std::string javaExe(constants::OutFolderMode mode, const std::string& cwd) {
  auto home = javaHome(mode, cwd);
  if (!home) return "java";
  return javaProgramOf(*home);
}

// An unnamed file in memory with the text, readable and writable by its owner alone: a
// descriptor that is closed for every program but the one it is kept open for.
base::UniqueFd secretArgumentFile(const std::string& text) {
  base::UniqueFd fd(::memfd_create("jvm-secret-args", MFD_CLOEXEC));
  int err = fd ? 0 : errno;
  if (!err && ::fchmod(fd.get(), 0600) != 0) err = errno;
  if (!err) err = base::writeAll(fd.get(), text);
  if (err)
    throw base::IoException(std::string("Cannot write the JVM argument file: ") +
                            std::strerror(err));
  return fd;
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

// A command line being built: its words, and the options that set secret properties, which
// go into an argument file named where the first of them stood.
struct Builder {
  std::vector<std::string> words;
  std::string secrets;
  std::size_t secretsAt = 0;

  void property(std::string_view name, std::string_view value) {
    std::string option;
    option.reserve(name.size() + value.size() + 3);
    option.append("-D").append(name).append("=").append(value);
    if (!base::isSecretPropertyName(name)) {
      words.push_back(std::move(option));
      return;
    }
    secret(option);
  }

  void secret(const std::string& option) {
    if (secrets.empty()) secretsAt = words.size();
    secrets += argFileWord(option);
  }

  // Writes the argument file when there are secrets and names it where they stood.
  void finishSecrets(base::UniqueFd& file) {
    if (secrets.empty()) return;
    file = secretArgumentFile(secrets);
    std::string word = "@/dev/fd/";
    char digits[16];
    word.append(digits, std::to_chars(digits, digits + sizeof digits, file.get()).ptr);
    words.insert(words.begin() + static_cast<std::ptrdiff_t>(secretsAt), std::move(word));
  }
};

Builder jvmCommand(const std::vector<std::string>& classpath, constants::OutFolderMode mode,
                   const std::string& cwd) {
  Builder b;
  b.words.push_back(javaExe(mode, cwd));
  // The tool's own properties that the user gave (a proxy set-up sets none of these names).
  base::SystemProperties::forEachExplicit([&b](std::string_view k, std::string_view v) {
    if (k.starts_with("ZARN_")) b.property(k, v);
  });
  if (auto t = base::getEnv("ZARN_SERVER_TIMEOUT_MILLIS"))
    b.words.push_back("-Dzarn.server_timeout=" + *t);
  b.words.push_back("-Dfile.encoding=UTF-8");
  b.words.push_back("-Dsun.stdout.encoding=UTF-8");
  b.words.push_back("-Dsun.stderr.encoding=UTF-8");
  // A configured option that sets a secret property goes the way of every secret: into the
  // argument file, never onto a command line that any local user can read.
  for (auto& o : loadZarnConfig("zarn-jvm-opts", cwd)) {
    if (base::isSecretJvmOption(o))
      b.secret(o);
    else
      b.words.push_back(std::move(o));
  }
  b.words.push_back("-cp");
  std::string cp;
  for (std::size_t i = 0; i < classpath.size(); ++i) {
    if (i) cp += ":";
    cp += classpath[i];
  }
  b.words.push_back(cp);
  return b;
}

}  // namespace

std::vector<std::string> zarnLaunchJvmCommand(const std::vector<std::string>& classpath,
                                              constants::OutFolderMode mode,
                                              const std::string& cwd) {
  return jvmCommand(classpath, mode, cwd).words;
}

std::vector<std::string> daemonCommand(const std::vector<std::string>& classpath,
                                       const std::string& daemonDir, constants::OutFolderMode mode,
                                       bool useFileLocks, const std::string& cwd,
                                       base::UniqueFd& secrets) {
  Builder b = jvmCommand(classpath, mode, cwd);
  b.finishSecrets(secrets);
  b.words.push_back("zarn.daemon.ZarnDaemonMain");
  b.words.push_back(absoluteAgainst(daemonDir, cwd));
  b.words.push_back(constants::lowerName(mode));
  b.words.push_back(useFileLocks ? "true" : "false");
  return b.words;
}

std::vector<std::string> noDaemonCommand(const std::vector<std::string>& args,
                                         const std::vector<std::string>& classpath,
                                         const base::PropertyEntries& properties,
                                         const std::string& mainClass, const std::string& runDir,
                                         constants::OutFolderMode mode, bool useFileLocks,
                                         const std::string& cwd, base::UniqueFd& secrets) {
  Builder b = jvmCommand(classpath, mode, cwd);
  for (const auto& [k, v] : properties) b.property(k, v);
  b.finishSecrets(secrets);
  auto& cmd = b.words;
  cmd.push_back(mainClass);
  cmd.push_back(absoluteAgainst(runDir, cwd));
  cmd.push_back(constants::lowerName(mode));
  cmd.push_back(useFileLocks ? "true" : "false");
  for (const auto& a : args) cmd.push_back(a);
  return cmd;
}

}  // namespace zarn::launcher::ZarnProcessLauncher
