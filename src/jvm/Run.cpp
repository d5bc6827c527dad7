#include "jvm/detail/Run.h"

#include "lib/paths/Process.h"

namespace quarry::jvm::detail {

Captured runMerged(const std::vector<std::string>& command,
                   const std::vector<std::pair<std::string, std::string>>& extraEnv,
                   bool inheritInput) {
  dupra::ProcessBuilder builder;
  builder.command = command;
  for (const auto& [name, value] : extraEnv) builder.environment[name] = value;
  builder.stdinRedirect = {
      inheritInput ? dupra::PlatformRedirect::Kind::Inherit : dupra::PlatformRedirect::Kind::Pipe,
      {}};
  builder.stdoutRedirect = {dupra::PlatformRedirect::Kind::Pipe, {}};
  builder.redirectErrorStream = true;
  std::shared_ptr<dupra::Process> child = builder.start();
  // Nothing is ever written: the child sees the end of its input at once.
  if (!inheritInput) child->getOutputStream().close();
  Captured out{std::string(), 0};
  try {
    char buf[8192];
    for (long n; (n = child->getInputStream().read(buf, sizeof buf)) >= 0;)
      out.output.append(buf, static_cast<std::size_t>(n));
  } catch (...) {
    // The child never outlives a failed read.
    child->destroyForcibly();
    child->waitFor();
    throw;
  }
  out.exitCode = child->waitFor();
  return out;
}

}  // namespace quarry::jvm::detail
