#pragma once
// The terminal size is read with ioctl(TIOCGWINSZ) compiled into the executable, so no native
// library is extracted or loaded: initialising only records, once per process, that the
// terminal query is ready.
#include <atomic>

namespace zarn::launcher {

struct JLineNativeLoader {
  static void doInitJLineNative();
  static bool initialized();
};

}  // namespace zarn::launcher
