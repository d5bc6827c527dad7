// zarn-provision: resolves the daemon classpath or installs a JDK for the launcher (see
// Provision.h), which runs it only when its cache files are missing or stale.
#include <unistd.h>

#include <cstdio>

#include "launcher/provision/Provision.h"

int main() {
  int code = zarn::launcher::provision::run(STDIN_FILENO, STDOUT_FILENO);
  std::fflush(stderr);
  // Pool threads may still be parked: leave without running static destructors under them.
  std::_Exit(code);
}
