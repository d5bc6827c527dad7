// zarn-provision: resolves the daemon classpath or installs a JDK for the launcher (see
// Provision.h), which runs it only when its cache files are missing or stale. Found on PATH
// beside zarn, it answers --help with how a request looks.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/BuildConstants.h"
#include "lib/base/ExitCode.h"
#include "lib/base/FileIo.h"
#include "lib/base/ProcStat.h"
#include "provision/Provision.h"

namespace {

using zarn::base::writeAll;

// The folder of the manual: the pages installed with this executable (the install's doc folder
// below the prefix whose bin folder holds it, wherever that prefix was put), else those of the
// sources a build tree was made from; empty when neither holds README.md.
std::string manualFolder() {
  namespace fs = std::filesystem;
  auto holdsManual = [](const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / "README.md", ec);
  };
  const fs::path docs(ZARN_INSTALL_DOCDIR), bin(ZARN_INSTALL_BINDIR);
  std::optional<fs::path> installed;
  std::error_code ec;
  fs::path prefix = fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (docs.is_absolute()) {
    installed = docs;
  } else if (!ec && bin.is_relative()) {
    // Up one folder for each of bin's, each the one it names.
    std::vector<fs::path> parts;
    for (const auto& part : bin.lexically_normal())
      if (!part.empty() && part != ".") parts.push_back(part);
    bool inBin = !parts.empty();
    for (auto it = parts.rbegin(); inBin && it != parts.rend(); ++it) {
      inBin = prefix.filename() == *it;
      prefix = prefix.parent_path();
    }
    if (inBin) installed = prefix / docs;
  }
  if (installed && holdsManual(*installed)) return installed->lexically_normal().string();
  if (holdsManual(ZARN_SOURCE_DOCS)) return ZARN_SOURCE_DOCS;
  return "";
}

// For a user who finds this beside zarn on PATH: what it is and how a request looks, with
// examples this build answers as they stand (its own version, its default JDK and index).
std::string usage() {
  using zarn::constants::BuildInfo;
  std::string t;
  t += "zarn-provision: the resolver of zarn. It resolves the build tool's daemon classpath\n";
  t += "or installs a JDK, and sets proxies up first. zarn runs it by itself when its cache\n";
  t += "files are missing or stale: a user does not need to.\n";
  t += "\n";
  t += "Usage: zarn-provision [--parent=<pid>] < request\n";
  t += "       zarn-provision --pipes [--parent=<pid>] 3< request 4> reply\n";
  t += "       zarn-provision -h | --help\n";
  t += "The request is one JSON document on standard input, [kind, arguments, system\n";
  t += "properties], with one of these kinds and its arguments:\n";
  t += "  classpath  the tool version, then any Maven-layout folders to search first\n";
  t += "  java-home  a JVM id and the JVM index version\n";
  t += "  proxy      none: the proxy set-up alone\n";
  t += "For example:\n";
  t += "  echo '[\"classpath\",[\"";
  t += BuildInfo::zarnVersion;
  t += "\"],{}]' | zarn-provision\n";
  t += "  echo '[\"java-home\",[\"";
  t += BuildInfo::defaultJvmVersion;
  t += "\",\"";
  t += BuildInfo::quarryJvmIndexVersion;
  t += "\"],{}]' | zarn-provision\n";
  t += "  echo '[\"proxy\",[],{}]' | zarn-provision\n";
  t += "The reply is one JSON document on standard output, [ok, values, message, proxy];\n";
  t += "progress goes to standard error.\n";
  t += "\n";
  t += "Options:\n";
  t += "  -h, --help      this text\n";
  t += "  --pipes         the request on descriptor 3 and the reply on descriptor 4, both\n";
  t += "                  open when it starts; standard output and error stay the caller's\n";
  t += "                  (zarn's way, so that the progress display knows its terminal)\n";
  t += "  --parent=<pid>  the process id of the program that starts it: the run ends when\n";
  t += "                  that program ends, and at once when it has ended already or is\n";
  t += "                  not the one that started it\n";
  t += "\n";
  t += "Exit codes:\n";
  t += "  0  the request was answered\n";
  t += "  1  it failed: the reply says why (standard error, when there is none to read it)\n";
  t += "  2  a wrong command line, or a terminal on standard input: standard error says what\n";
  t += "\n";
  std::string manual = manualFolder();
  t += manual.empty() ? std::string("The manual: docs/README.md in zarn's sources.\n")
                      : "The manual: " + manual + "/README.md\n";
  return t;
}

// What the command line asks for when it asks for a run.
struct CommandLine {
  bool pipes = false;  // the request on fd 3, the reply on fd 4
  pid_t parent = 0;    // 0: none given
};

[[nodiscard]] bool wrongUse(const std::string& what, int& code) {
  (void)writeAll(STDERR_FILENO, "zarn-provision: " + what + "\nTry 'zarn-provision --help'.\n");
  code = zarn::base::kExitUsage;
  return true;
}

// Reads the command line into `line`, or answers it: --help, an unknown or malformed option,
// an argument (the request never comes as one). Returns true when it was answered, with the
// exit code in `code`.
bool answeredTheCommandLine(int argc, char** argv, CommandLine& line, int& code) {
  if (argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    (void)writeAll(STDOUT_FILENO, usage());
    code = zarn::base::kExitSuccess;
    return true;
  }
  constexpr std::string_view parentPrefix = "--parent=";
  bool pipesSeen = false, parentSeen = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--pipes") {
      if (pipesSeen) return wrongUse("--pipes given twice", code);
      pipesSeen = line.pipes = true;
    } else if (arg.starts_with(parentPrefix)) {
      if (parentSeen) return wrongUse("--parent given twice", code);
      parentSeen = true;
      std::string_view value = arg.substr(parentPrefix.size());
      // Digits alone: from_chars would take a sign, and a pid below 1 names no one process.
      pid_t pid = 0;
      auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), pid);
      if (value.empty() || value.front() < '0' || value.front() > '9' || err != std::errc() ||
          end != value.data() + value.size() || pid <= 0)
        return wrongUse("--parent takes the process id of the program that starts this run, " +
                            std::string("a number above 0, not '") + std::string(value) + "'",
                        code);
      line.parent = pid;
    } else if (arg.starts_with("-")) {
      return wrongUse("unknown option " + std::string(arg), code);
    } else {
      return wrongUse(
          "unexpected argument '" + std::string(arg) + "': the request comes on standard input",
          code);
    }
  }
  return false;
}

// Whether a process runs: one that has ended but that its parent has not reaped yet has gone
// for this purpose. One that /proc hides (another user's, with hidepid) runs when the kernel
// knows it.
bool runs(pid_t pid) {
  if (auto stat = zarn::base::readProcStat(pid)) return stat->state != 'Z' && stat->state != 'X';
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// With --parent, this run ends with the launcher that started it, however the launcher ends
// (a signal to it alone, kill -9), so that nothing of the run goes on downloading and holding
// the cache's locks after it. Every file of the caches appears complete or not at all, and the
// locks are the kernel's: a run killed at any moment leaves at most a partial download, which
// the next run resumes. Returns false, having said why, when the process named is not the
// parent: the launcher has gone already, or the process is another one.
bool endsWithTheLauncher(pid_t parent) {
  if (parent == 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return true;
  // The launcher may have gone before the request was made: then nobody waits for this run.
  pid_t now = ::getppid();
  if (now == parent) return true;
  std::string said = "zarn-provision: process " + std::to_string(parent) +
                     " (--parent) is not the one that started this run (its parent is " +
                     std::to_string(now) + "): ";
  said += runs(parent) ? "it runs, but the reply of this run cannot reach it.\n"
                       : "it has ended, and nobody waits for the reply.\n";
  (void)writeAll(STDERR_FILENO, said);
  return false;
}

// Whether the road the request and the reply take is open, said on standard error when not:
// with --pipes descriptors 3 and 4, else standard input, where a terminal would have a read
// wait on the user without a word.
bool roadIsOpen(const CommandLine& line, int& code) {
  if (!line.pipes) {
    if (::isatty(STDIN_FILENO) != 1) return true;
    (void)writeAll(STDERR_FILENO,
                   "zarn-provision reads one request on standard input, and takes none from a "
                   "terminal.\nTry 'zarn-provision --help'.\n");
    code = zarn::base::kExitUsage;
    return false;
  }
  struct Descriptor {
    int fd, wrongMode;  // the access mode it cannot be used in
    const char *what, *how;
  };
  for (const Descriptor& d : {Descriptor{3, O_WRONLY, "the request", "reading"},
                              Descriptor{4, O_RDONLY, "the reply", "writing"}}) {
    int flags = ::fcntl(d.fd, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) != d.wrongMode) continue;
    (void)wrongUse(
        "--pipes reads the request on descriptor 3 and writes the reply on descriptor "
        "4, but descriptor " +
            std::to_string(d.fd) + " (" + d.what + ") is not open" +
            (flags >= 0 ? std::string(" for ") + d.how : std::string()),
        code);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  int code = 0;
  // "--pipes" (the launcher): the request on fd 3, the reply on fd 4, and the standard streams
  // the user's, so that the progress display draws its bars in a terminal. Otherwise (a run by
  // hand) the request on standard input and the reply on standard output.
  if (!answeredTheCommandLine(argc, argv, line, code)) {
    // The launcher's end first: when it has gone, nobody reads what else might be wrong.
    if (!endsWithTheLauncher(line.parent)) {
      code = zarn::base::kExitFailure;
    } else if (roadIsOpen(line, code)) {
      code = zarn::provision::run(line.pipes ? 3 : STDIN_FILENO, line.pipes ? 4 : STDOUT_FILENO);
    }
  }
  std::fflush(stderr);
  // Pool threads may still be parked: leave without running static destructors under them.
  std::_Exit(code);
}
