#pragma once
// The workspace root against which relative option paths are taken, as a path: the launcher's
// BuildCtx value, which a scope can replace for the calling thread.
#include <optional>

#include "launcher/CliPath.h"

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
