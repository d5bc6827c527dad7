#pragma once
// The tool's command-line options: one record field per option, the parser built from them,
// and the tolerant parse entry from which the launcher learns its mode.
#include <any>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/Result.h"
#include "lib/argparse/ParserForClass.h"
#include "lib/argparse/TokensReader.h"
#include "lib/paths/Path.h"

namespace zarn::internal {

struct ZarnCliConfig {
  pilvane::Flag noDaemon;
  pilvane::Flag showVersion;
  pilvane::Flag ringBell;
  std::optional<bool> ticker;
  pilvane::Flag debugLog;
  pilvane::Flag keepGoing;
  std::map<std::string, std::string> extraSystemProperties;
  std::optional<std::string> threadCountRaw;
  std::vector<std::string> imports;
  pilvane::Flag interactive;
  pilvane::Flag help;
  pilvane::Flag helpAdvanced;
  pilvane::Flag watch;
  bool watchViaFsNotify = true;
  pilvane::Leftover<std::string> leftoverArgs;
  std::optional<bool> color;
  std::optional<std::int32_t> metaLevel;
  pilvane::Flag allowPositional;
  pilvane::Flag bsp;
  pilvane::Flag bspInstall;
  bool bspWatch = true;
  pilvane::Flag noBuildLock;
  pilvane::Flag noWaitForBuildLock;
  pilvane::Flag offline;
  pilvane::Flag noFilesystemChecker;
  pilvane::Flag useFileLocks;
  pilvane::Flag tabComplete;
  dupra::Path home = dupra::home();
  pilvane::Flag noServer;
  pilvane::Flag silent;
  pilvane::Flag disableCallgraph;
  pilvane::Flag disablePrompt;
  std::optional<bool> enableTicker;
  pilvane::Flag disableTicker;

  // How many of interactive, noDaemon, noServer and bsp are set (0 to 4); 1 or more asks for
  // no-daemon mode.
  std::int32_t noDaemonEnabled() const noexcept {
    return (interactive.value ? 1 : 0) + (noDaemon.value ? 1 : 0) + (noServer.value ? 1 : 0) +
           (bsp.value ? 1 : 0);
  }

  bool operator==(const ZarnCliConfig& o) const;
  std::size_t hash() const;
  std::string toString() const;

  static constexpr std::int32_t productArity() noexcept { return 34; }
  std::any productElement(std::int32_t n) const;
  static std::string productElementName(std::int32_t n);

  // ---- The singleton's part ----

  // "Zarn Build Tool, version <version>".
  static const std::string& banner();
  // "\nUsage: zarn [options] task [task-options] [+ task ...]\n".
  static const std::string& usage();
  // Built on first use, then kept.
  static const pilvane::ParserForClass<ZarnCliConfig>& parser();
  // Never raises: the record, or the rendered failure text (which ends with the help).
  static zarn::api::daemon::Result<ZarnCliConfig> parse(const std::vector<std::string>& args);
};

}  // namespace zarn::internal

template <>
struct std::hash<zarn::internal::ZarnCliConfig> {
  std::size_t operator()(const zarn::internal::ZarnCliConfig& c) const noexcept { return c.hash(); }
};
