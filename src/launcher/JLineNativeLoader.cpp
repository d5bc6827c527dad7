/*
 * Keeps one process-wide flag, raised under a lock; its release store pairs with the acquire
 * loads, so later calls return without locking.
 */
#include "launcher/JLineNativeLoader.h"

#include <mutex>

namespace zarn::launcher {

namespace {
std::atomic<bool> loaded{false};
std::mutex loaderLock;
}  // namespace

void JLineNativeLoader::doInitJLineNative() {
  if (loaded.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(loaderLock);
  loaded.store(true, std::memory_order_release);
}

bool JLineNativeLoader::initialized() { return loaded.load(std::memory_order_acquire); }

}  // namespace zarn::launcher
