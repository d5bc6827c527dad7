#include "launcher/CliBuildCtx.h"

#include <filesystem>
#include <utility>

#include "lib/base/SystemProperties.h"

namespace zarn::launcher {

namespace {
const dupra::Path& initialRoot() {
  static const dupra::Path root = [] {
    std::string cwd = std::filesystem::current_path().string();
    dupra::Path wd = dupra::Path::apply(cwd);
    if (auto env = zarn::base::getEnv("ZARN_WORKSPACE_ROOT")) return dupra::Path::apply(*env, wd);
    return wd;
  }();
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
