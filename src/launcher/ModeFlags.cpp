#include "launcher/ModeFlags.h"

#include <string_view>

#include "launcher/ZarnCliConfig.h"
#include "lib/argparse/TokenGrouping.h"

namespace zarn::launcher {

namespace {

// The spellings of the flags that decide the mode, each under its option name and its field
// name, as the option table registers them. A command line whose options are only these (or
// that has none, the usual case) needs no table: the flags alone decide, and the task after
// them is the daemon's to read.
enum Bit : unsigned { kBsp, kBspInstall, kUseFileLocks, kInteractive, kNoDaemon, kNoServer };
const std::vector<std::string_view>& modeTokens() {
  static const std::vector<std::string_view> tokens = {
      "--bsp",         "--bsp-install", "--bspInstall", "--use-file-locks", "--useFileLocks", "-i",
      "--interactive", "--no-daemon",   "--noDaemon",   "--no-server",      "--noServer"};
  return tokens;
}
constexpr Bit kBitOf[] = {kBsp,          kBspInstall,  kBspInstall,  kUseFileLocks,
                          kUseFileLocks, kInteractive, kInteractive, kNoDaemon,
                          kNoDaemon,     kNoServer,    kNoServer};

ModeFlags fromTable(const std::vector<std::string>& args) {
  ModeFlags m;
  auto parsed = zarn::internal::ZarnCliConfig::parse(args).toOption();
  if (!parsed) return m;
  m.bsp = parsed->bsp.value || parsed->bspInstall.value;
  m.useFileLocks = parsed->useFileLocks.value;
  m.noDaemon = parsed->noDaemonEnabled() >= 1 || m.bsp;
  return m;
}

}  // namespace

std::optional<ModeFlags> modeFlagsWithoutTable(const std::vector<std::string>& args) {
  auto seen = pilvane::TokenGrouping::leadingFlags(args, modeTokens());
  if (!seen) return std::nullopt;
  bool set[6] = {};
  for (std::size_t i = 0; i < std::size(kBitOf); ++i)
    if (*seen & (std::uint64_t{1} << i)) set[kBitOf[i]] = true;
  ModeFlags m;
  m.bsp = set[kBsp] || set[kBspInstall];
  m.useFileLocks = set[kUseFileLocks];
  m.noDaemon = set[kInteractive] || set[kNoDaemon] || set[kNoServer] || m.bsp;
  return m;
}

ModeFlags computeModeFlags(const std::vector<std::string>& args) {
  if (auto fast = modeFlagsWithoutTable(args)) return *fast;
  return fromTable(args);
}

ModeFlags computeModeFlagsFromTable(const std::vector<std::string>& args) {
  return fromTable(args);
}

}  // namespace zarn::launcher
