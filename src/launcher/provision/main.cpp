// zarn-provision: resolves the daemon classpath or installs a JDK for the launcher (see
// Provision.h), which runs it only when its cache files are missing or stale.
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "launcher/provision/Provision.h"
#include "resolver/download/HttpConnection.h"

int main() {
  // The HTTP library and what it brings take longer to load than anything else at start:
  // load them beside reading the request and setting up the resolution. A failure is left for
  // the first connection to report.
  std::thread([] {
    try {
      quarry::cache::initHttpLibrary();
    } catch (...) {
    }
  }).detach();
  int code = zarn::launcher::provision::run(STDIN_FILENO, STDOUT_FILENO);
  std::fflush(stderr);
  // Pool threads may still be parked: leave without running static destructors under them.
  std::_Exit(code);
}
