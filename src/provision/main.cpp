// zarn-provision: resolves the daemon classpath or installs a JDK for the launcher (see
// Provision.h), which runs it only when its cache files are missing or stale.
#include <openssl/crypto.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string_view>

#include "provision/Provision.h"

namespace {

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
  // the user's, so that the progress display draws its bars in a terminal. Otherwise the
  // request on standard input and the reply on standard output.
  bool pipes = argc > 1 && std::string_view(argv[1]) == "--pipes";
  if (pipes && argc > 2) endWithTheLauncher(argv[2]);
  int code = zarn::provision::run(pipes ? 3 : STDIN_FILENO, pipes ? 4 : STDOUT_FILENO);
  std::fflush(stderr);
  // Pool threads may still be parked: leave without running static destructors under them.
  std::_Exit(code);
}
