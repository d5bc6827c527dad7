// zarn-provision: resolves the daemon classpath or installs a JDK for the launcher (see
// Provision.h), which runs it only when its cache files are missing or stale.
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "provision/Provision.h"

int main(int argc, char** argv) {
  // "--pipes" (the launcher): the request on fd 3, the reply on fd 4, and the standard streams
  // the user's, so that the progress display draws its bars in a terminal. Otherwise the
  // request on standard input and the reply on standard output.
  bool pipes = argc > 1 && std::string_view(argv[1]) == "--pipes";
  int code = zarn::provision::run(pipes ? 3 : STDIN_FILENO, pipes ? 4 : STDOUT_FILENO);
  std::fflush(stderr);
  // Pool threads may still be parked: leave without running static destructors under them.
  std::_Exit(code);
}
