/*
 * Picks the directory that relative paths start from: the calling thread's replacement if a Scope
 * has set one, else a root computed once for the whole process.
 */
#include "launcher/BuildCtx.h"

#include <filesystem>
#include <string_view>
#include <utility>

#include "lib/base/SystemProperties.h"

namespace zarn::api {

namespace {
const dupra::Path& initialRoot() {
  static const dupra::Path root =
      dupra::Path::apply(std::string_view(BuildCtx::computeWorkspaceRoot(
          std::filesystem::current_path().string(), zarn::base::getEnv("ZARN_WORKSPACE_ROOT"))));
  return root;
}

thread_local std::optional<dupra::Path> threadRoot;
}  // namespace

std::string BuildCtx::computeWorkspaceRoot(const std::string& cwd,
                                           const std::optional<std::string>& envValue) {
  if (!envValue) return cwd;
  // With cwd /w, the value ../x becomes /x; the path is normalized as text, so links are not
  // resolved.
  std::filesystem::path p(*envValue);
  if (p.is_absolute()) return p.lexically_normal().string();
  return (std::filesystem::path(cwd) / p).lexically_normal().string();
}

dupra::Path BuildCtx::workspaceRoot() { return threadRoot ? *threadRoot : initialRoot(); }

// Scopes nest by each keeping the root it replaced, so they must end in reverse order and on the
// thread that made them.
BuildCtx::Scope::Scope(dupra::Path root) : saved_(std::move(threadRoot)) {
  threadRoot = std::move(root);
}

BuildCtx::Scope::~Scope() { threadRoot = std::move(saved_); }

}  // namespace zarn::api
