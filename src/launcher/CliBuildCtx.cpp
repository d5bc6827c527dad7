#include "launcher/CliBuildCtx.h"

#include <utility>

#include "launcher/Constants.h"

namespace zarn::launcher {

namespace {
const dupra::Path& initialRoot() {
  static const dupra::Path root = dupra::Path::apply(zarn::api::BuildCtx::workspaceRoot());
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
