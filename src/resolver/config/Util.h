#pragma once
// Small process-wide services of the resolver's configuration: whether progress output may use
// ANSI control sequences, whether the Windows native library may be used, and directory
// creation that accepts an existing directory.
#include <functional>
#include <optional>
#include <string>

namespace quarry::paths {

struct Util {
  using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

  // Decided on the first call and kept for the process.
  static bool useAnsiOutput();
  // The rules afresh over this process's console and environment, nothing kept.
  static bool computeUseAnsiOutput();
  // The rules over given facts: no console, INSIDE_EMACS or CI (any value) say no;
  // QUARRY_PROGRESS true/enable/1 says yes and false/disable/0 no (any letter case); then
  // QUARRY_NO_TERM (any value) says no; otherwise yes.
  static bool computeUseAnsiOutput(bool console, const EnvLookup& env);
  // Standard input and standard output are both terminals.
  static bool hasConsole();

  // Whether the Windows native library may be used; no outside Windows. Kept once decided,
  // except when a failed probe is raised because "quarry.jni.check.throw" asks for it.
  // setUp runs before the probe (every caller passes nothing to do).
  static bool useJni(const std::function<void()>& setUp = {});
  struct JniFacts {
    std::string osName;
    std::optional<std::string> envSetting;   // QUARRY_JNI
    std::optional<std::string> propSetting;  // quarry.jni
    std::optional<std::string> checkThrow;   // quarry.jni.check.throw
    // Reads the user's PATH through the library; throws when the library fails.
    std::function<void()> probe;
  };
  // The decision over given facts; a failed probe under check.throw is thrown instead.
  static bool computeUseJni(const JniFacts& facts);

  // Creates the directory and its missing parents, each writable by the owner and the group
  // as the umask allows and never by others (dupra::kNewFolderMode). An existing directory (or
  // a link to one) is fine and keeps its mode; an existing entry of another kind raises the
  // already-exists error.
  static void createDirectories(const std::string& path);
};

}  // namespace quarry::paths
