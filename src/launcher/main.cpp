#include <cstdio>
#include <string>
#include <vector>

#include "daemon_client/ZarnServerLauncher.h"
#include "launcher/ClientUtil.h"
#include "launcher/Util.h"
#include "launcher/ZarnLauncherMain.h"

int main(int argc, char** argv) {
  using namespace zarn::launcher;
  // Daemon mode goes through the daemon client.
  ZarnLauncherMain::setDaemonClientFactory(
      daemonClientFactory([] { return zarn::constants::Util::hasConsole(); },
                          [] { return zarn::client::ClientUtil::getUserSetProperties(); }));
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = ZarnLauncherMain::main(consumeRuntimeArgs(args));
  std::fflush(stdout);
  std::fflush(stderr);
  return code;
}
