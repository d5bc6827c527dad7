#pragma once
// The workspace root against which relative paths are taken: ZARN_WORKSPACE_ROOT (against the
// working directory) when set, else the working directory, fixed on first use; a scope can
// replace it for the calling thread.
#include <optional>
#include <string>

#include "lib/paths/Path.h"

namespace zarn::api {

struct BuildCtx {
  // The workspace root in force for the calling thread.
  static dupra::Path workspaceRoot();
  // The rule itself, for a given working directory and variable value.
  static std::string computeWorkspaceRoot(const std::string& cwd,
                                          const std::optional<std::string>& envValue);

  // Replaces the calling thread's workspace root while it lives.
  class Scope {
   public:
    explicit Scope(dupra::Path root);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::optional<dupra::Path> saved_;
  };
};

}  // namespace zarn::api
