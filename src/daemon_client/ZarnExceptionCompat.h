#pragma once
// The user-facing failure type belongs to the launcher; it is header-only, so the daemon
// client throws it without linking the launcher.
#if __has_include("launcher/ZarnException.h")
#include "launcher/ZarnException.h"
#else
#include <string>

#include "lib/base/Exception.h"

namespace zarn::api::daemon {

class ZarnException : public zarn::base::Exception {
 public:
  explicit ZarnException(const std::string& message, std::exception_ptr cause = nullptr)
      : Exception(message, std::move(cause)) {}
  std::string_view typeName() const noexcept override { return "zarn.api.daemon.ZarnException"; }
};

}  // namespace zarn::api::daemon
#endif
