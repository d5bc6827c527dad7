// The zarn executable with the daemon client plugged into its entry, as the product's main
// does; the end-to-end tests and the round-trip benchmark run it.
#include <cstdio>
#include <string>
#include <vector>

#include "daemon_client/ZarnServerLauncher.h"
#include "launcher/ClientUtil.h"
#include "launcher/Util.h"
#include "launcher/ZarnLauncherMain.h"

int main(int argc, char** argv) {
  using namespace zarn::launcher;
  ZarnLauncherMain::setDaemonClientFactory(daemonClientFactory([] { return zarn::constants::Util::hasConsole(); },
                                                               [] { return zarn::client::ClientUtil::getUserSetProperties(); }));
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = ZarnLauncherMain::main(consumeRuntimeArgs(args));
  std::fflush(stdout);
  std::fflush(stderr);
  return code;
}
