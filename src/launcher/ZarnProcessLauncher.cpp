/*
 * Builds command lines, environments and run folders for child JVMs and starts them, either
 * attached to this terminal or as a daemon whose output goes to files. Configuration is read
 * first, from a dot-file or the build file's header, and feeds the Java home and options of a JVM
 * command that both kinds of run extend. The no-daemon road makes its run folder before the
 * command, because building the command may write an argument file there; it then waits for the
 * child and removes the folder. The daemon road hands the running child back. A detached thread
 * keeps the terminal-size file current, sharing process-wide state under a lock.
 */
#include "launcher/ZarnProcessLauncher.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "launcher/ClientUtil.h"
#include "launcher/JLineNativeLoader.h"
#include "launcher/ParseArgs.h"
#include "launcher/QuarryClient.h"
#include "launcher/Util.h"
#include "launcher/YamlHeader.h"
#include "launcher/ZarnException.h"
#include "lib/base/Exception.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/Utf.h"

namespace fs = std::filesystem;
using zarn::constants::OutFiles;
using zarn::constants::OutFolderMode;
using zarn::constants::Util;

namespace zarn::launcher {

namespace {
// Path a / b without building path objects (it runs a dozen times on every start); the same
// result as std::filesystem's operator/ on POSIX paths.
std::string join(const std::string& a, const std::string& b) {
  // An absolute b replaces a, and an empty b leaves a trailing slash: "out" and "" give "out/".
  if (a.empty() || (!b.empty() && b.front() == '/')) return b;
  return a.back() == '/' ? a + b : a + "/" + b;
}

// Works on the text alone, so symbolic links are not resolved: "a/../x" against "/w" gives "/w/x".
// The result is absolute only if base is.
std::string absoluteAgainst(const std::string& text, const std::string& base) {
  fs::path p(text);
  if (!p.is_absolute()) p = fs::path(base) / p;
  return p.lexically_normal().string();
}

// Follows links, and any failure of stat counts as absent, so a dangling link or an unreachable
// folder gives false.
bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

std::optional<std::string> envGet(const Env& env, const std::string& name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

// Strips spaces and control characters, newlines included. The unsigned cast keeps the bytes of
// non-ASCII UTF-8 text from comparing as negative and being cut off.
std::string trimWhite(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}
}  // namespace

// ---- configuration keys ----

Env ZarnProcessLauncher::interpolationEnv(const std::string& workspace) {
  Env env = processEnvironment();
  // Overrides the inherited PWD, so that a configuration line referring to it gets the workspace
  // and not the folder the shell recorded.
  env["PWD"] = workspace;
  env["WORKSPACE"] = workspace;
  env["ZARN_VERSION"] = constants::BuildInfo::zarnVersion.value_or("");
  env["ZARN_BIN_PLATFORM"] = constants::BuildInfo::zarnBinPlatform.value_or("");
  return env;
}

// Sources are not merged: the first file that exists decides, even if it says nothing about the
// key. For "zarn-jvm-opts", an existing ".zarn-jvm-opts" hides whatever the build header sets.
std::vector<std::string> ZarnProcessLauncher::loadZarnConfig(const std::string& key, const std::string& workspace) {
  std::string dotFile = join(workspace, "." + key);
  // The interpolation environment is a copy of the whole process environment: built only when
  // a configuration file is there to be read (a dot-file: only when one of its lines refers to
  // a variable), which most keys of most runs do not have.
  if (exists(dotFile))
    return client::ClientUtil::readOptsFileLinesLazyEnv(dotFile, [&workspace] { return interpolationEnv(workspace); });
  for (const char* name : {"build.zarn.yaml", "build.zarn"}) {
    std::string buildFile = join(workspace, name);
    if (exists(buildFile)) {
      std::string header = Util::readBuildHeader(buildFile, name, false);
      return parseConfigFromHeader(header, key, interpolationEnv(workspace));
    }
  }
  return {};
}

// Gives a list whatever the value's shape: an absent key gives an empty list, an array one entry
// per element, and a single value a list of one.
std::vector<std::string> ZarnProcessLauncher::parseConfigFromHeader(const std::string& header, const std::string& key,
                                                                     const Env& env) {
  // Every configuration key of a run reads the same header: it is parsed once, and again only
  // when its text is not the one parsed last.
  thread_local std::string parsedText;
  thread_local std::optional<HeaderValue> parsed;
  if (!parsed || parsedText != header) {
    auto result = internal::Util::parseYaml0("build header", header);
    if (!result.isSuccess()) throw api::daemon::ZarnException("Failed parsing build header: " + result.failure().error);
    // Reached only after a successful parse, so a bad header leaves the earlier text and value
    // still matching each other. The cached value keeps variables unexpanded; they are filled in
    // below for each call, since env may differ.
    parsed = std::move(result.success().value);
    parsedText = header;
  }
  const HeaderValue* v = parsed->obj().get(key);
  if (!v) return {};
  std::vector<std::string> out;
  if (v->isArr()) {
    for (const auto& e : v->arr()) out.push_back(Util::interpolateEnvVars(std::string(e.str()), env));
  } else {
    out.push_back(Util::interpolateEnvVars(std::string(v->str()), env));
  }
  return out;
}

// ---- JVM options and command lines ----

std::vector<std::string> ZarnProcessLauncher::computeJvmOpts(const std::string& cwd, const Env& env) {
  // The order is configured options, then JAVA_OPTS, then JDK_JAVA_OPTIONS. An unset variable is
  // parsed as empty text.
  auto opts = loadZarnConfig("zarn-jvm-opts", cwd);
  for (const char* var : {"JAVA_OPTS", "JDK_JAVA_OPTIONS"}) {
    for (auto& w : api::internal::ParseArgs::parseShellArgs(envGet(env, var).value_or(""))) opts.push_back(std::move(w));
  }
  return opts;
}

// Only the first entry of each key counts. No result means that no particular JDK is asked for,
// either through the id "system" or because neither configuration nor build gives an id; javaExe
// then falls back to plain "java".
std::optional<std::string> ZarnProcessLauncher::javaHome(OutFolderMode mode, const std::string& cwd) {
  auto ids = loadZarnConfig("zarn-jvm-version", cwd);
  std::optional<std::string> id = ids.empty() ? constants::BuildInfo::defaultJvmVersion : std::optional(ids.front());
  auto indexVersions = loadZarnConfig("zarn-jvm-index-version", cwd);
  std::optional<std::string> index = indexVersions.empty() ? std::nullopt : std::optional(indexVersions.front());
  if (!id || *id == "system") return std::nullopt;
  return QuarryClient::resolveJavaHome(*id, index, mode);
}

bool ZarnProcessLauncher::isWin() { return base::SystemProperties::getOr("os.name", "").rfind("Windows", 0) == 0; }

std::string ZarnProcessLauncher::javaExe(OutFolderMode mode, const std::string& cwd) {
  auto home = javaHome(mode, cwd);
  if (!home) return "java";
  return (fs::path(*home) / "bin" / (isWin() ? "java.exe" : "java")).string();
}

std::optional<std::string> ZarnProcessLauncher::zarnServerTimeout() { return base::getEnv("ZARN_SERVER_TIMEOUT_MILLIS"); }

// The part of the command line common to both kinds of run. It ends before the main class because
// java hands everything after that class to the program, so callers must add further JVM options
// first.
std::vector<std::string> ZarnProcessLauncher::zarnLaunchJvmCommand(const std::vector<std::string>& classpath,
                                                                   OutFolderMode mode, const std::string& cwd) {
  std::vector<std::string> cmd{javaExe(mode, cwd)};
  for (const auto& [k, v] : base::SystemProperties::explicitlySet())
    if (k.rfind("ZARN_", 0) == 0) cmd.push_back("-D" + k + "=" + v);
  if (auto t = zarnServerTimeout()) cmd.push_back("-Dzarn.server_timeout=" + *t);
  cmd.push_back("-Dfile.encoding=UTF-8");
  cmd.push_back("-Dsun.stdout.encoding=UTF-8");
  cmd.push_back("-Dsun.stderr.encoding=UTF-8");
  // Placed after the fixed encoding flags, so a configured -D of the same name is the later of the
  // two.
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

// The daemon folder is made absolute because the child starts inside its sandbox folder, where a
// relative path would lead elsewhere. The three values after the main class are positional, so
// their order is part of the contract with that class.
std::vector<std::string> ZarnProcessLauncher::daemonCommand(const std::vector<std::string>& classpath,
                                                            const std::string& daemonDir, OutFolderMode mode,
                                                            bool useFileLocks, const std::string& cwd) {
  auto cmd = zarnLaunchJvmCommand(classpath, mode, cwd);
  cmd.push_back("zarn.daemon.ZarnDaemonMain");
  cmd.push_back(absoluteAgainst(daemonDir, cwd));
  cmd.push_back(constants::lowerName(mode));
  cmd.push_back(useFileLocks ? "true" : "false");
  return cmd;
}

bool ZarnProcessLauncher::isSecretProperty(const std::string& name) {
  std::string lower = base::asciiLower(name);
  static constexpr std::string_view suffix = "password";
  // Tests the ending regardless of ASCII case: "db.Password" matches, "password.file" does not.
  // The length test comes first because the subtraction would wrap around on a shorter name.
  return lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
}

namespace {
// One option of a Java argument file: quoted, with backslash and quote escaped.
std::string argFileWord(const std::string& s) {
  // Java splits an argument file at white space outside quotes and reads backslash as an escape
  // inside them. So a"b becomes "a\"b", and line breaks are written as escapes to keep the option
  // in one piece.
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    if (c == '\n') { out += "\\n"; continue; }
    if (c == '\r') { out += "\\r"; continue; }
    out.push_back(c);
  }
  out += "\"\n";
  return out;
}

void writeOwnerOnly(const std::string& path, const std::string& text) { constants::writeNewFile(path, text, 0600); }
}  // namespace

std::vector<std::string> ZarnProcessLauncher::noDaemonCommand(const std::vector<std::string>& args,
                                                              const std::vector<std::string>& classpath,
                                                              const std::string& mainClass, const std::string& runDir,
                                                              OutFolderMode mode, bool useFileLocks,
                                                              const std::string& cwd,
                                                              std::optional<std::string>& argFile) {
  auto cmd = zarnLaunchJvmCommand(classpath, mode, cwd);
  std::string secrets;
  std::size_t argFilePos = 0;
  for (const auto& [k, v] : client::ClientUtil::getUserSetProperties()) {
    if (isSecretProperty(k)) {
      // Remembers the place of the first secret so that the file reference can stand there. If the
      // command has 8 words and the properties come as a, db.password, z, then a takes index 8,
      // the position is 9, and inserting there moves z to index 10.
      if (secrets.empty()) argFilePos = cmd.size();
      secrets += argFileWord("-D" + k + "=" + v);
    } else {
      cmd.push_back("-D" + k + "=" + v);
    }
  }
  if (!secrets.empty()) {
    std::string file = absoluteAgainst(join(runDir, "jvm-secret-args"), cwd);
    writeOwnerOnly(file, secrets);
    // Set only once the file is written, and left alone when there are no secrets; the caller uses
    // it to delete the file.
    argFile = file;
    // Must happen before the main class is added, because java stops expanding "@" arguments once
    // it has seen that class.
    cmd.insert(cmd.begin() + static_cast<std::ptrdiff_t>(argFilePos), "@" + file);
  }
  cmd.push_back(mainClass);
  cmd.push_back(absoluteAgainst(runDir, cwd));
  cmd.push_back(constants::lowerName(mode));
  cmd.push_back(useFileLocks ? "true" : "false");
  for (const auto& a : args) cmd.push_back(a);
  return cmd;
}

// ---- run folders and children ----

void ZarnProcessLauncher::prepareZarnRunFolder(const std::string& folder) {
  std::error_code ec;
  std::string terminfo = join(folder, "terminfo");
  // A new folder has no such file, so a missing one is accepted and any other error stops the
  // preparation.
  if (::unlink(terminfo.c_str()) != 0 && errno != ENOENT)
    throw base::IoException(terminfo + ": " + std::strerror(errno));
  // Also creates the folder itself when needed, which must precede the next call: opening the size
  // file does not create parent folders.
  fs::create_directories(join(folder, "sandbox"));
  writeTerminalDims(folder);
  startPropagator(folder);
}

// Starts from this process's own environment; the env argument is consulted only for the
// executable path and the two option variables.
Env ZarnProcessLauncher::childEnvironment(const std::string& cwd, const Env& env) {
  Env child = processEnvironment();
  child["ZARN_WORKSPACE_ROOT"] = cwd;
  child["ZARN_ENABLE_STATIC_CHECKS"] = "true";
  if (!env.count("ZARN_EXECUTABLE_PATH")) child["ZARN_EXECUTABLE_PATH"] = getExecutablePath();
  // The java launcher reads JDK_JAVA_OPTIONS by itself, so adding JAVA_OPTS to it carries both to
  // the child. Trimming removes the joining space when one is empty; if both are, the inherited
  // value is left as it was.
  std::string merged = trimWhite(envGet(env, "JDK_JAVA_OPTIONS").value_or("") + " " + envGet(env, "JAVA_OPTS").value_or(""));
  if (!merged.empty()) child["JDK_JAVA_OPTIONS"] = merged;
  return child;
}

// The child runs in the sandbox folder under runDir, not in the workspace, which it learns from
// ZARN_WORKSPACE_ROOT. The folder is created here too, since the daemon road in launchZarnDaemon
// does not prepare it.
ChildProcess ZarnProcessLauncher::configureRunZarnProcess(const std::vector<std::string>& command,
                                                          const std::string& runDir, Redirect in, Redirect out,
                                                          Redirect err, const std::string& cwd, const Env& env) {
  std::string sandbox = join(runDir, "sandbox");
  fs::create_directories(sandbox);
  SpawnSpec spec;
  spec.command = command;
  spec.cwd = absoluteAgainst(sandbox, cwd);
  spec.env = childEnvironment(cwd, env);
  spec.in = std::move(in);
  spec.out = std::move(out);
  spec.err = std::move(err);
  return ChildProcess::spawn(spec);
}

std::string ZarnProcessLauncher::getExecutablePath() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    // Thrown and caught at once so that the system error becomes the cause carried by the outer
    // exception.
    try {
      throw base::IoException("/proc/self/exe: " + ec.message());
    } catch (...) {
      throw base::Exception("Failed to determine Zarn client executable path", std::current_exception());
    }
  }
  return p.string();
}

// Pads to eight hex digits, so names have equal length: 255 gives "000000ff".
std::string ZarnProcessLauncher::runFolderName(std::uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", value);
  return buf;
}

std::string ZarnProcessLauncher::randomRunFolderName() {
  std::random_device rd;
  return runFolderName(static_cast<std::uint32_t>(rd()));
}

int ZarnProcessLauncher::launchZarnNoDaemon(const std::vector<std::string>& args, OutFolderMode mode,
                                            const std::vector<std::string>& classpath, const std::string& mainClass,
                                            bool useFileLocks, const std::string& cwd, const Env& env) {
  std::string outDir = absoluteAgainst(OutFiles::outFor(mode), cwd);
  std::string runDir = join(join(outDir, OutFiles::zarnNoDaemon), randomRunFolderName());
  // Owner-only: the folder may receive the argument file that carries secrets.
  constants::makeOwnerOnlyFolder(runDir);
  prepareZarnRunFolder(runDir);
  std::optional<std::string> argFile;
  // The argument file with secrets goes on every path, whether or not the child started.
  struct ArgFileGuard {
    std::optional<std::string>& f;
    ~ArgFileGuard() {
      if (f) ::unlink(f->c_str());
    }
  } guard{argFile};
  // The guard above holds a reference to argFile, so it sees the path that this call fills in.
  auto cmd = noDaemonCommand(args, classpath, mainClass, runDir, mode, useFileLocks, cwd, argFile);
  auto child = configureRunZarnProcess(cmd, runDir, Redirect::inherit(), Redirect::inherit(), Redirect::inherit(), cwd,
                                       env);
  int code;
  try {
    code = child.waitFor();
  } catch (...) {
    std::error_code ec;
    // The error-code form does not throw for a failed removal, so the exception from waitFor is
    // the one that reaches the caller.
    fs::remove_all(runDir, ec);
    throw;
  }
  // A folder that cannot be removed must not cost the user the command's exit code.
  if (exists(runDir)) {
    std::error_code ec;
    fs::remove_all(runDir, ec);
    if (ec) {
      std::string msg = "Failed to remove " + runDir + ": " + ec.message() + "\n";
      std::fwrite(msg.data(), 1, msg.size(), stderr);
      std::fflush(stderr);
    }
  }
  return code;
}

// Returns without waiting for the child. Its output goes to files in the daemon folder, while
// standard input stays inherited.
ChildProcess ZarnProcessLauncher::launchZarnDaemon(const std::string& daemonDir, OutFolderMode mode,
                                                   const std::vector<std::string>& classpath, bool useFileLocks,
                                                   const std::string& cwd, const Env& env) {
  auto cmd = daemonCommand(classpath, daemonDir, mode, useFileLocks, cwd);
  std::string dir = absoluteAgainst(daemonDir, cwd);
  return configureRunZarnProcess(cmd, dir, Redirect::inherit(), Redirect::file(join(dir, "stdout")),
                                 Redirect::file(join(dir, "stderr")), cwd, env);
}

// ---- terminal-size file ----

namespace {
// Never destroyed: the propagator threads use it until the process ends.
struct TermState {
  // Guards the last text only; the tput result is published through its once flag.
  std::mutex lock;
  std::optional<std::string> last;
  std::once_flag tputOnce;
  bool tput = false;
};
TermState& termState() {
  static TermState* s = new TermState();
  return *s;
}
}  // namespace

// Gives columns, then rows, asking the terminal behind standard output. When that is redirected to
// a file or pipe the query fails and the caller tries tput. A size of 0 by 0 is treated as
// unknown.
std::optional<std::pair<int, int>> ZarnProcessLauncher::getNativeTerminalSize() {
  if (!JLineNativeLoader::initialized()) JLineNativeLoader::doInitJLineNative();
  if (!Util::hasConsole()) return std::nullopt;
  struct winsize ws {};
  if (::ioctl(1, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  if (ws.ws_col == 0 && ws.ws_row == 0) return std::nullopt;
  return std::make_pair(static_cast<int>(ws.ws_col), static_cast<int>(ws.ws_row));
}

int ZarnProcessLauncher::getTerminalDim(const std::string& name, bool showErrors) {
  SpawnSpec spec;
  spec.command = {"tput", name};
  spec.env = processEnvironment();
  spec.in = Redirect::inherit();
  spec.err = showErrors ? Redirect::inherit() : Redirect::null();
  auto res = call(spec);
  if (res.exitCode != 0) throw base::Exception("tput failed");
  std::string t = trimWhite(res.out);
  // stoi alone would read "80x" as 80, so foreign characters are rejected first. What still fails,
  // such as a lone "-" or a number too large, gets the same exception below.
  if (t.empty() || t.find_first_not_of("0123456789-+") != std::string::npos)
    throw base::IllegalArgument("For input string: \"" + t + "\"");
  try {
    return std::stoi(t);
  } catch (const std::exception&) {
    throw base::IllegalArgument("For input string: \"" + t + "\"");
  }
}

bool ZarnProcessLauncher::tputExists() {
  auto& s = termState();
  // Exceptions are caught inside the call, so a failed probe also counts as done. Otherwise, with
  // tput missing, every later pass of the propagator would start it again.
  std::call_once(s.tputOnce, [&] {
    try {
      getTerminalDim("cols", false);
      getTerminalDim("lines", false);
      s.tput = true;
    } catch (const std::exception&) {
      s.tput = false;
    }
  });
  return s.tput;
}

// Tries the terminal query, then tput, then a fixed size: 120 columns by 40 rows gives "120 40".
// "0 0" stands for no console or a failed lookup, "78 24" for a console whose size cannot be
// found.
std::string ZarnProcessLauncher::terminalDimsText() {
  if (!Util::hasConsole()) return "0 0";
  try {
    if (auto size = getNativeTerminalSize())
      return std::to_string(size->first) + " " + std::to_string(size->second);
    if (tputExists())
      return std::to_string(getTerminalDim("cols", true)) + " " + std::to_string(getTerminalDim("lines", true));
    return "78 24";
  } catch (const std::exception&) {
    return "0 0";
  }
}

void ZarnProcessLauncher::writeTerminalDims(const std::string& folder) {
  // Computed before the lock is taken, because it may have to run tput.
  std::string text = terminalDimsText();
  auto& s = termState();
  {
    std::lock_guard<std::mutex> lock(s.lock);
    std::optional<std::string> previous = std::exchange(s.last, text);
    if (previous && *previous == text) return;
  }
  std::string path = join(folder, "terminfo");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw base::IoException(path + ": " + std::strerror(errno));
  ssize_t n = ::write(fd, text.data(), text.size());
  // Saved before close, which may change errno.
  int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size())) throw base::IoException(path + ": " + std::strerror(err));
}

void ZarnProcessLauncher::startPropagator(const std::string& folder) {
  // Without a console the size text is "0 0" for the life of the process and the file never
  // changes: a propagator would only cost a thread at every start.
  if (!Util::hasConsole()) return;
  // The folder is captured by copy because the detached thread outlives this call.
  std::thread([folder] {
    // Linux allows 15 characters for a thread name, which this one fills exactly.
    pthread_setname_np(pthread_self(), "TermInfoPropaga");
    // An exception leaving a thread function would end the whole process, so failures must be
    // caught here.
    try {
      for (;;) {
        writeTerminalDims(folder);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    } catch (const std::exception&) {
      // A failed pass (its folder removed) ends the propagator quietly.
    }
  }).detach();
}

}  // namespace zarn::launcher
