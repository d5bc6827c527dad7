#pragma once
// Small process-wide facts and text helpers of the launcher: the console flag, the build
// header of a build file, environment interpolation and the positioned error layout.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zarn::constants {

struct Util {
  // Whether the process runs on an interactive terminal (standard input and output both are one).
  static bool hasConsole();
  // Whether the "os.name" system property names Windows.
  static bool isWindows();

  // The YAML text of a build file's header. Throws ZarnException for header errors and
  // base::Exception (caused by the read error) when the file cannot be read.
  static std::string readBuildHeader(const std::string& path, const std::string& fileName,
                                     bool allowNonBuild);
  // The same, absent when there is no such file (the open tells it: no look before it).
  static std::optional<std::string> readBuildHeaderIfPresent(const std::string& path,
                                                             const std::string& fileName,
                                                             bool allowNonBuild);

  using MissingHandler = std::function<std::string(const std::string&)>;
  // Replaces ${NAME}, $NAME and $$ in input; NAME is [A-Z_][A-Z0-9_]*.
  static std::string interpolateEnvVars(const std::string& input,
                                        const std::map<std::string, std::string>& env,
                                        const MissingHandler& onMissing);
  // The handler every launcher caller uses: fails with the missing-variable error.
  static std::string interpolateEnvVars(const std::string& input,
                                        const std::map<std::string, std::string>& env);

  static std::string formatError(const std::string& fileName, int line, int col,
                                 const std::string& lineText, const std::string& message,
                                 int pointerLength);
  static std::string formatError(const std::string& fileName, int line, int col,
                                 const std::string& lineText, const std::string& message);
  [[noreturn]] static void throwBuildHeaderError(const std::string& fileName, int lineIndex,
                                                 const std::string& lineText,
                                                 const std::string& message);
};

// Splits text into lines at "\n", "\r\n" or "\r"; the ends are not part of the lines, and a
// final line end does not start another line.
std::vector<std::string> splitLines(const std::string& text);

}  // namespace zarn::constants
