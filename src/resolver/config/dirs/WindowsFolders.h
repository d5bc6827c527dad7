#pragma once
// The Known Folders providers of the Windows rules: PowerShell with an encoded script that asks
// the shell for each folder, or the resolver's Windows native library. What the PowerShell
// provider needs of the system (environment, files, processes) goes through a host, so that
// every branch is reached on any machine.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "resolver/config/dirs/ProjectDirectories.h"

namespace quarry::paths::dirs {

class WindowsShellHost {
 public:
  virtual ~WindowsShellHost() = default;
  // Environment variable, names compared without letter case as Windows does.
  virtual std::optional<std::string> env(const std::string& name) = 0;
  virtual bool exists(const std::string& path) = 0;
  // Full paths of a directory's entries in listing order; nothing when it cannot be listed.
  virtual std::optional<std::vector<std::string>> list(const std::string& dir) = 0;

  // A started process's standard output. Destroying it destroys the process without waiting.
  class Output {
   public:
    virtual ~Output() = default;
    // The next bytes, nothing at the end; throws IoException when reading fails.
    virtual std::optional<std::string> read() = 0;
  };
  // Starts the command with its input a pipe nothing is written to; throws IoException when it
  // cannot be started.
  virtual std::unique_ptr<Output> start(const std::vector<std::string>& command) = 0;
  // One line on standard error.
  virtual void debugLine(const std::string& line) = 0;
  // Whether the operating-system family is Windows.
  virtual bool windows() = 0;
};

// The real system: this process's environment and files, child processes through dupra.
std::shared_ptr<WindowsShellHost> systemShellHost();

class WindowsPowerShell final : public Windows {
 public:
  explicit WindowsPowerShell(std::shared_ptr<WindowsShellHost> host = systemShellHost());

  // One path per identifier, in order; a missing answer is the empty text.
  std::vector<std::string> winDirs(const std::vector<std::string>& guids) override;

  // The script's fixed first part (600 characters) and its encoded form, made once.
  static const std::string& scriptPrefix();
  static const std::string& encodedPrefix();
  // The script's body for the identifiers: one call line each and the closing "}".
  static std::string scriptBody(const std::vector<std::string>& guids);
  // The whole encoded command: the encoded prefix and the encoded body.
  static std::string encodedCommand(const std::vector<std::string>& guids);
  // Base64 of the text's UTF-16LE bytes.
  static std::string toUTF16LEBase64(const std::string& text);

  std::vector<std::optional<std::string>> runWinCommands(std::size_t lines,
                                                         const std::vector<std::string>& dirs,
                                                         const std::string& encoded);
  std::vector<std::optional<std::string>> runCommands(std::size_t lines,
                                                      const std::vector<std::string>& command);
  std::vector<std::optional<std::string>> windowsFallback(std::size_t lines,
                                                          const std::string& encoded);
  bool debug();

 private:
  std::shared_ptr<WindowsShellHost> host_;
};

// Asks the Windows native library for each folder ("{" + identifier + "}").
class WindowsJni final : public Windows {
 public:
  std::vector<std::string> winDirs(const std::vector<std::string>& guids) override;
  // PowerShell from runtime version 22 on (the built-in runtime's), else the native library,
  // by the system property java.version.
  static WindowsFactory getJdkAwareSupplier();
  static WindowsFactory getJdkAwareSupplier(const std::string& javaVersion);
};

struct WindowsDefault {
  // A new PowerShell provider.
  static WindowsFactory factory();
};

}  // namespace quarry::paths::dirs
