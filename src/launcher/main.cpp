#include <cstdio>
#include <string>
#include <vector>

#include "launcher/ZarnLauncherMain.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = zarn::launcher::ZarnLauncherMain::main(zarn::launcher::consumeRuntimeArgs(args));
  std::fflush(stdout);
  std::fflush(stderr);
  return code;
}
