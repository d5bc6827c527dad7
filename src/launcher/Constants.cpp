/*
 * Works out the two output folders from the environment. The lookup is passed in, so the rules can
 * run on any source of variables, while current() applies them to the process's own and keeps that
 * result for good.
 */
#include "launcher/Constants.h"

#include "lib/base/Exception.h"
#include "lib/base/SystemProperties.h"

namespace zarn::constants {

std::string lowerName(OutFolderMode mode) { return mode == OutFolderMode::BSP ? "bsp" : "regular"; }

OutFiles OutFiles::fromEnv(const EnvLookup& env) {
  OutFiles o;
  auto envOut = env("ZARN_OUTPUT_DIR");
  auto envBspOut = env("ZARN_BSP_OUTPUT_DIR");
  o.defaultOut = envOut ? *envOut : std::string(out);
  auto noSeparate = env("ZARN_NO_SEPARATE_BSP_OUTPUT_DIR");
  // With only ZARN_OUTPUT_DIR=x set, both modes use x; with none set, they use "out" and
  // ".bsp/out".
  o.mergeBspOut = (noSeparate && *noSeparate == "1") || (!envBspOut && envOut);
  o.bspOut = o.mergeBspOut ? o.defaultOut : (envBspOut ? *envBspOut : std::string(".bsp/out"));
  return o;
}

std::string OutFiles::outFor(OutFolderMode mode) const {
  switch (mode) {
    case OutFolderMode::REGULAR:
      return defaultOut;
    case OutFolderMode::BSP:
      return bspOut;
  }
  throw base::IllegalArgument("Unknown out folder mode: " + std::to_string(static_cast<int>(mode)));
}

const OutFiles& OutFiles::current() {
  static const OutFiles* inst =
      new OutFiles(fromEnv([](const std::string& k) { return base::getEnv(k); }));
  return *inst;
}

}  // namespace zarn::constants
