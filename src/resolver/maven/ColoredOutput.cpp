/*
 * Decides on colours by checking environment variables in a fixed order, where the first one that
 * settles the matter wins.
 */
#include "resolver/maven/ColoredOutput.h"

#include "lib/base/SystemProperties.h"
#include "lib/base/Utf.h"

namespace quarry::core::compatibility {

bool coloredOutput() {
  using zarn::base::getEnv;
  if (getEnv("INSIDE_EMACS")) return false;
  if (auto progress = getEnv("QUARRY_PROGRESS")) {
    std::string v = zarn::base::asciiLower(*progress);
    if (v == "enable" || v == "true" || v == "1") return true;
    if (v == "disable" || v == "false" || v == "0") return false;
  }
  // Also reached when QUARRY_PROGRESS holds an unrecognised word.
  return !getEnv("QUARRY_NO_TERM");
}

}  // namespace quarry::core::compatibility
