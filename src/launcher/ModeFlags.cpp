#include "launcher/ModeFlags.h"

#include "launcher/ZarnCliConfig.h"

namespace zarn::launcher {

ModeFlags computeModeFlags(const std::vector<std::string>& args) {
  ModeFlags m;
  auto parsed = zarn::internal::ZarnCliConfig::parse(args).toOption();
  if (!parsed) return m;
  m.bsp = parsed->bsp.value || parsed->bspInstall.value;
  m.useFileLocks = parsed->useFileLocks.value;
  m.noDaemon = parsed->noDaemonEnabled() >= 1 || m.bsp;
  return m;
}

}  // namespace zarn::launcher
