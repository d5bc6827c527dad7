/*
 * Keeps one process-wide hook with its argument under a mutex and runs it on request.
 */
#include "daemon_client/BeforeWait.h"

#include <mutex>

namespace zarn::client {
namespace {
std::mutex hookMutex;
void (*hookFn)(void*) = nullptr;
void* hookArg = nullptr;
}  // namespace

void setBeforeWait(void (*fn)(void*), void* arg) {
  std::lock_guard<std::mutex> g(hookMutex);
  hookFn = fn;
  hookArg = fn ? arg : nullptr;
}

void beforeWait() {
  void (*fn)(void*);
  void* arg;
  {
    std::lock_guard<std::mutex> g(hookMutex);
    fn = hookFn;
    arg = hookArg;
  }
  // Called after the mutex is released, so the hook may itself call setBeforeWait.
  if (fn) fn(arg);
}

}  // namespace zarn::client
