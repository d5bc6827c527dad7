#pragma once
// The user-facing failure of the launcher: its message alone is shown, with exit code 1.
// Header-only so that the daemon client can throw it without linking the launcher.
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
