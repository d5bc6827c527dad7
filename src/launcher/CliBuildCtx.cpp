#include "launcher/CliBuildCtx.h"

#include <filesystem>
#include <string_view>
#include <utility>

#include "launcher/Constants.h"
#include "lib/base/SystemProperties.h"

namespace zarn::launcher {

namespace {
// Fixed on first use: ZARN_WORKSPACE_ROOT against the working directory, else the working
// directory. BuildCtx::workspaceRoot reads its value from here.
const dupra::Path& initialRoot() {
  static const dupra::Path root = dupra::Path::apply(std::string_view(zarn::api::BuildCtx::computeWorkspaceRoot(
      std::filesystem::current_path().string(), zarn::base::getEnv("ZARN_WORKSPACE_ROOT"))));
  return root;
}

thread_local std::optional<dupra::Path> threadRoot;
}  // namespace

dupra::Path cliWorkspaceRoot() { return threadRoot ? *threadRoot : initialRoot(); }

CliWorkspaceRootScope::CliWorkspaceRootScope(dupra::Path root) : saved_(std::move(threadRoot)) {
  threadRoot = std::move(root);
}

CliWorkspaceRootScope::~CliWorkspaceRootScope() { threadRoot = std::move(saved_); }

}  // namespace zarn::launcher
