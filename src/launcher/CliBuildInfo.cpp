/*
 * Copies the generated version constant into a heap string that is never freed.
 */
#include "launcher/CliBuildInfo.h"

#include "launcher/BuildConstants.h"

namespace zarn::launcher {

const std::string& cliZarnVersion() {
  static const std::string* v = new std::string(generated::kZarnVersion);
  return *v;
}

}  // namespace zarn::launcher
