#include "resolver/util/Future.h"

#include <cstdio>

namespace quarry::util {

void ExecutionContext::reportFailure(const std::exception_ptr& error) noexcept {
  try {
    // Type, message and causes: the message alone is often a bare path.
    std::string text = zarn::base::causeChainText(error);
    std::fprintf(stderr, "Uncaught failure in an execution context: %s", text.c_str());
  } catch (...) {
  }
}

void ExecutionContext::runAndWait(const std::function<Future<Unit>()>& start) { start().wait(); }

ExecutionContextPtr InlineExecutionContext::instance() {
  static const ExecutionContextPtr ctx = std::make_shared<InlineExecutionContext>();
  return ctx;
}

}  // namespace quarry::util
