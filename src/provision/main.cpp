// zarn-provision: resolves the daemon classpath or installs a JDK for the launcher (see
// Provision.h), which runs it only when its cache files are missing or stale. Found on PATH
// beside zarn, it answers --help with how a request looks.
#include <openssl/crypto.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "launcher/BuildConstants.h"
#include "lib/base/ExitCode.h"
#include "lib/base/FileIo.h"
#include "provision/Provision.h"

namespace {

// A wrong use of the command line, as the usual tools exit on one.
constexpr int kExitUsage = 2;

// For a user who finds this beside zarn on PATH: what it is and how a request looks, with
// examples this build answers as they stand (its own version, its default JDK and index).
std::string usage() {
  using zarn::constants::BuildInfo;
  std::string t;
  t += "zarn-provision: the resolver of zarn. It resolves the build tool's daemon classpath\n";
  t += "or installs a JDK, and sets proxies up first. zarn runs it by itself when its cache\n";
  t += "files are missing or stale: a user does not need to.\n";
  t += "\n";
  t += "Usage: zarn-provision < request      (or: zarn-provision -h | --help)\n";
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
  t += "progress goes to standard error. Exit code 0 on success, 1 on a failure.\n";
  t += "\n";
  t += "The manual: docs/ in zarn's sources (docs/README.md).\n";
  return t;
}

// Answers the command line when it asks for no request: --help, an unknown option, or a
// terminal on standard input, where a read would wait on the user without a word. Returns
// false when the run goes on.
bool answeredTheCommandLine(int argc, char** argv, int& code) {
  std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--help" || first == "-h") {
    (void)zarn::base::writeAll(STDOUT_FILENO, usage());
    code = zarn::base::kExitSuccess;
    return true;
  }
  if (first.starts_with("-")) {
    (void)zarn::base::writeAll(STDERR_FILENO, "zarn-provision: unknown option " +
                                                  std::string(first) +
                                                  "\nTry 'zarn-provision --help'.\n");
    code = kExitUsage;
    return true;
  }
  if (::isatty(STDIN_FILENO) == 1) {
    (void)zarn::base::writeAll(STDERR_FILENO,
                               "zarn-provision reads one request on standard input, and takes "
                               "none from a terminal.\nTry 'zarn-provision --help'.\n");
    code = kExitUsage;
    return true;
  }
  return false;
}

// "--parent=<pid>" (the launcher that started this run): this run ends with that launcher,
// however the launcher ends (a signal to it alone, kill -9), so that nothing of the run goes on
// downloading and holding the cache's locks after it. Every file of the caches appears complete
// or not at all, and the locks are the kernel's: a run killed at any moment leaves at most a
// partial download, which the next run resumes.
void endWithTheLauncher(std::string_view arg) {
  constexpr std::string_view prefix = "--parent=";
  if (!arg.starts_with(prefix)) return;
  arg.remove_prefix(prefix.size());
  pid_t parent = 0;
  auto [end, err] = std::from_chars(arg.data(), arg.data() + arg.size(), parent);
  if (err != std::errc() || end != arg.data() + arg.size() || parent <= 0) return;
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return;
  // The launcher may have gone before the request was made: then nobody waits for this run.
  if (::getppid() != parent) std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // Pool threads may still be ending when the process exits, and the TLS library's clean-up at
  // exit would free the state they free as they end. The HTTP library's copy of it is told so
  // when it is loaded; in the Release build the digests have a copy of their own, bound in,
  // which would register its clean-up at the first digest: told here, before any. (The process
  // leaves through _Exit below, which runs no clean-up anyway; this keeps it so should any
  // other way out ever run them.)
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  // "--pipes" (the launcher): the request on fd 3, the reply on fd 4, and the standard streams
  // the user's, so that the progress display draws its bars in a terminal. Otherwise (a run by
  // hand) the request on standard input and the reply on standard output, once the command
  // line is not one to answer by itself.
  bool pipes = argc > 1 && std::string_view(argv[1]) == "--pipes";
  if (pipes && argc > 2) endWithTheLauncher(argv[2]);
  int code = 0;
  if (pipes || !answeredTheCommandLine(argc, argv, code))
    code = zarn::provision::run(pipes ? 3 : STDIN_FILENO, pipes ? 4 : STDOUT_FILENO);
  std::fflush(stderr);
  // Pool threads may still be parked: leave without running static destructors under them.
  std::_Exit(code);
}
