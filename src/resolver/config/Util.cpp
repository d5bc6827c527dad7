/*
 * Decides whether to use ANSI output and the Windows native library, and creates directories. Each
 * decision is split in two: a compute function applies the rules to facts handed to it, and a
 * wrapper gathers those facts from the process and keeps the answer in an atomic. Once an answer
 * is stored, later changes to the environment or the system properties have no effect on it.
 */
#include "resolver/config/Util.h"

#include <unistd.h>

#include <atomic>

#include "lib/base/Exception.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/Utf.h"
#include "lib/paths/Files.h"
#include "resolver/platform/JniUtils.h"

namespace quarry::paths {

namespace {

// -1 while undecided, else 0 or 1; published without a lock, as two first callers agree.
std::atomic<int> ansiDecision{-1};
std::atomic<int> jniDecision{-1};

// Only v is lowered, so the words must be given in lower case to match.
bool isOneOf(const std::string& v, std::initializer_list<const char*> words) {
  std::string l = zarn::base::asciiLower(v);
  for (const char* w : words)
    if (l == w) return true;
  return false;
}

}  // namespace

bool Util::hasConsole() { return ::isatty(0) == 1 && ::isatty(1) == 1; }

bool Util::computeUseAnsiOutput(bool console, const EnvLookup& env) {
  if (!console) return false;
  if (env("INSIDE_EMACS")) return false;
  if (env("CI")) return false;
  // INSIDE_EMACS and CI have already won by this point, so QUARRY_PROGRESS=1 cannot override them.
  // An unlisted value such as "auto" decides nothing and falls through to QUARRY_NO_TERM.
  if (auto p = env("QUARRY_PROGRESS")) {
    if (isOneOf(*p, {"true", "enable", "1"})) return true;
    if (isOneOf(*p, {"false", "disable", "0"})) return false;
  }
  if (env("QUARRY_NO_TERM")) return false;
  return true;
}

bool Util::computeUseAnsiOutput() {
  return computeUseAnsiOutput(hasConsole(),
                              [](const std::string& n) { return zarn::base::getEnv(n); });
}

bool Util::useAnsiOutput() {
  int d = ansiDecision.load(std::memory_order_acquire);
  if (d >= 0) return d == 1;
  bool v = computeUseAnsiOutput();
  ansiDecision.store(v ? 1 : 0, std::memory_order_release);
  return v;
}

bool Util::computeUseJni(const JniFacts& f) {
  if (zarn::base::asciiLower(f.osName).find("windows") == std::string::npos) return false;
  std::string setting;
  // An empty environment value counts as unset and lets the property decide.
  if (f.envSetting && !f.envSetting->empty())
    setting = *f.envSetting;
  else if (f.propSetting)
    setting = *f.propSetting;
  std::string l = zarn::base::asciiLower(setting);
  // Returns before the probe, so neither the library nor setUp is tried here. Any setting other
  // than "force" and "false", including none, is settled by the probe.
  if (l == "force") return true;
  if (l == "false") return false;
  try {
    f.probe();
    return true;
  } catch (...) {
    if (f.checkThrow && zarn::base::asciiLower(*f.checkThrow) == "true") {
      std::exception_ptr cause = std::current_exception();
      throw zarn::base::Exception(zarn::base::messageOf(cause), cause);
    }
    return false;
  }
}

bool Util::useJni(const std::function<void()>& setUp) {
  int d = jniDecision.load(std::memory_order_acquire);
  if (d >= 0) return d == 1;
  using zarn::base::SystemProperties;
  JniFacts facts{SystemProperties::getOr("os.name", ""), zarn::base::getEnv("QUARRY_JNI"),
                 SystemProperties::get("quarry.jni"),
                 SystemProperties::get("quarry.jni.check.throw"), [&setUp] {
                   if (setUp) setUp();
                   jniutils::WindowsEnvironmentVariables::get("PATH");
                 }};
  bool use = computeUseJni(facts);  // a thrown probe failure keeps nothing
  jniDecision.store(use ? 1 : 0, std::memory_order_release);
  return use;
}

void Util::createDirectories(const std::string& dir) { dupra::makeDir.all(dir, true); }

}  // namespace quarry::paths
