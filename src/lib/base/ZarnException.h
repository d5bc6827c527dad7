#pragma once
// The user-facing failure of the tool: only its message is shown, and the launcher exits with
// code 1. Thrown by the launcher's configuration and by the daemon client.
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
