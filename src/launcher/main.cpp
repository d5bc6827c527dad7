#include <cstdio>
#include <string>
#include <vector>

#include "launcher/ZarnLauncherMain.h"
#include "lib/base/FatalSignals.h"

int main(int argc, char** argv) {
  using zarn::launcher::ZarnLauncherMain;
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = ZarnLauncherMain::main(zarn::launcher::consumeRuntimeArgs(args));
  std::fflush(stdout);
  std::fflush(stderr);
  // A signal caught meanwhile ends the process by that signal, once its clean-up is done.
  zarn::base::awaitFatalSignalHandling();
  return code;
}
