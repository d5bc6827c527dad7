#include "launcher/CliBuildInfo.h"

#ifndef ZARN_VERSION
#define ZARN_VERSION "0.1.0"
#endif

namespace zarn::launcher {

const std::string& cliZarnVersion() {
  static const std::string v = ZARN_VERSION;
  return v;
}

}  // namespace zarn::launcher
