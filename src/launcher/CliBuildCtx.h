#pragma once
// The workspace root against which relative paths are taken: ZARN_WORKSPACE_ROOT (against the
// working directory) when set, else the working directory; a scope can replace it for the
// calling thread. BuildCtx::workspaceRoot is this value as text.
#include <optional>

#include "lib/paths/Path.h"

namespace zarn::launcher {

// The workspace root in force for the calling thread.
dupra::Path cliWorkspaceRoot();

// Replaces the calling thread's workspace root while it lives.
class CliWorkspaceRootScope {
 public:
  explicit CliWorkspaceRootScope(dupra::Path root);
  ~CliWorkspaceRootScope();
  CliWorkspaceRootScope(const CliWorkspaceRootScope&) = delete;
  CliWorkspaceRootScope& operator=(const CliWorkspaceRootScope&) = delete;

 private:
  std::optional<dupra::Path> saved_;
};

}  // namespace zarn::launcher
