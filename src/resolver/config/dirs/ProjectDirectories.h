#pragma once
// Where an application keeps its cache, configuration and data under the conventions of the
// operating system: XDG variables on Linux and the other Unix systems, the Library folders on
// macOS, the Known Folders on Windows. Computes texts only: nothing is created or looked up.
// An XDG variable that is empty or holds a relative path is ignored, as the XDG rules say: a
// relative value would put the directories under whatever the working directory is.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/Exception.h"

namespace quarry::paths::dirs {

class UnsupportedOperatingSystemException : public zarn::base::Exception {
 public:
  using Exception::Exception;
  std::string_view typeName() const noexcept override {
    return "java.lang.UnsupportedOperationException";
  }
};

enum class OsFamily { Linux, MacOs, Windows, Bsd, Solaris, IbmI, Aix };

struct Constants {
  // Detected once from the system property os.name; an unsupported name fails every use.
  static const std::string& operatingSystemName();
  static OsFamily operatingSystem();
  // The family that a given os.name selects (nothing for an unsupported one).
  static std::optional<OsFamily> familyOf(const std::string& osName);
};

// Answers Known Folder lookups (GUID texts without braces) with one path each, in order.
class Windows {
 public:
  virtual ~Windows() = default;
  virtual std::vector<std::string> winDirs(const std::vector<std::string>& guids) = 0;
  // The path part of an application under the Windows rules: the name unchanged.
  static std::string applicationPath(const std::optional<std::string>& qualifier,
                                     const std::optional<std::string>& organization,
                                     const std::string& application);
};
using WindowsFactory = std::function<std::unique_ptr<Windows>()>;

// Where a computation reads the settings it depends on: this process's environment and system
// properties, or a source that notes each read.
struct Settings {
  std::function<std::optional<std::string>(const std::string&)> env, property;
  static const Settings& process();
};

struct ProjectDirectories {
  std::string projectPath;
  std::string cacheDir;
  std::string configDir;
  std::string dataDir;
  std::string dataLocalDir;
  std::string preferenceDir;
  std::optional<std::string> runtimeDir;

  static ProjectDirectories from(const std::optional<std::string>& qualifier,
                                 const std::optional<std::string>& organization,
                                 const std::string& application, const WindowsFactory& windows);
  static ProjectDirectories fromPath(const std::string& path, const WindowsFactory& windows);
  // The same with an explicit family, so that every rule set can be exercised on any machine.
  static ProjectDirectories from(OsFamily family, const std::string& application,
                                 const WindowsFactory& windows,
                                 const Settings& settings = Settings::process());
  static ProjectDirectories fromPath(OsFamily family, const std::string& path,
                                     const WindowsFactory& windows,
                                     const Settings& settings = Settings::process());

  bool operator==(const ProjectDirectories&) const = default;
  std::int32_t hashCode() const;
  std::string toString() const;
};

namespace detail {
std::string trimLowercaseReplaceWhitespace(const std::string& text, const std::string& replacement,
                                           bool lowerCase);
std::string ensureSingleSlash(const std::string& base, const std::string& suffix);
// Whether text is an absolute path under the family's rules: a leading "/" on the Unix-like
// systems; a drive letter, ":" and a separator, or a UNC prefix, on Windows.
bool isAbsolutePath(const std::string& text, OsFamily family);
}  // namespace detail

}  // namespace quarry::paths::dirs
