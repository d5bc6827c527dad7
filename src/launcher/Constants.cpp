#include "launcher/Constants.h"

#include <unistd.h>

#include <filesystem>

#include "launcher/BuildConstants.h"
#include "lib/base/Exception.h"
#include "lib/base/SystemProperties.h"

namespace zarn::constants {

std::string toString(OutFolderMode mode) { return mode == OutFolderMode::BSP ? "BSP" : "REGULAR"; }
std::string lowerName(OutFolderMode mode) { return mode == OutFolderMode::BSP ? "bsp" : "regular"; }
std::vector<OutFolderMode> outFolderModeValues() { return {OutFolderMode::REGULAR, OutFolderMode::BSP}; }

OutFiles1 OutFiles1::fromEnv(const EnvLookup& env) {
  OutFiles1 o;
  o.envOutOrNull = env("ZARN_OUTPUT_DIR");
  o.envBspOutOrNull = env("ZARN_BSP_OUTPUT_DIR");
  o.defaultOut = o.envOutOrNull ? *o.envOutOrNull : std::string(OutFiles::out);
  auto noSeparate = env("ZARN_NO_SEPARATE_BSP_OUTPUT_DIR");
  o.mergeBspOut = (noSeparate && *noSeparate == "1") || (!o.envBspOutOrNull && o.envOutOrNull);
  o.bspOut = o.mergeBspOut ? o.defaultOut : (o.envBspOutOrNull ? *o.envBspOutOrNull : o.defaultBspOut);
  return o;
}

std::string OutFiles1::outFor(OutFolderMode mode) const {
  switch (mode) {
    case OutFolderMode::REGULAR: return defaultOut;
    case OutFolderMode::BSP: return bspOut;
  }
  throw base::IllegalArgument("Unknown out folder mode: " + std::to_string(static_cast<int>(mode)));
}

const OutFiles1& OutFiles::instance() {
  static const OutFiles1* inst =
      new OutFiles1(OutFiles1::fromEnv([](const std::string& k) { return base::getEnv(k); }));
  return *inst;
}

const std::optional<std::string> BuildInfo::zarnVersion = std::string(generated::kZarnVersion);
const std::optional<std::string> BuildInfo::zarnBinPlatform = std::string(generated::kZarnBinPlatform);
const std::optional<std::string> BuildInfo::defaultJvmVersion = std::string(generated::kDefaultJvmVersion);
const std::optional<std::string> BuildInfo::quarryJvmIndexVersion = std::string(generated::kQuarryJvmIndexVersion);
const std::optional<std::string> BuildInfo::zarnDocUrl = std::string(generated::kZarnDocUrl);
const std::string BuildInfo::platform = generated::kZarnPlatform;

}  // namespace zarn::constants

namespace zarn::client {
const std::string Versions::quarryJvmIndexVersion = generated::kQuarryJvmIndexVersion;
const std::string Versions::jlineNativeVersion = generated::kJlineNativeVersion;
}  // namespace zarn::client

namespace zarn::util {
const std::string BuildInfo::zarnVersion = generated::kZarnVersion;
const std::string BuildInfo::zarnBinPlatform = generated::kZarnBinPlatform;
}  // namespace zarn::util

namespace zarn::api {

std::string BuildCtx::computeWorkspaceRoot(const std::string& cwd, const std::optional<std::string>& envValue) {
  if (!envValue) return cwd;
  std::filesystem::path p(*envValue);
  if (p.is_absolute()) return p.lexically_normal().string();
  return (std::filesystem::path(cwd) / p).lexically_normal().string();
}

const std::string& BuildCtx::workspaceRoot() {
  static const std::string* root = [] {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec).string();
    return new std::string(computeWorkspaceRoot(cwd, base::getEnv("ZARN_WORKSPACE_ROOT")));
  }();
  return *root;
}

}  // namespace zarn::api
