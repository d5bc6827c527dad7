/*
 * Extracts the YAML header of a build file and fills variables into text, with the console test
 * and the error layout beside them. A header goes from the file's text, which must be valid UTF-8,
 * through splitLines to its `//|` lines, whose remainders are joined. A misplaced or malformed
 * line ends in throwBuildHeaderError, which lays out its message with formatError. Interpolation
 * is one pass from left to right.
 */
#include "launcher/Util.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "lib/base/ConfigFiles.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/Utf.h"
#include "lib/base/ZarnException.h"

namespace zarn::constants {

bool Util::hasConsole() {
  // Asked once, at the first call: redirecting descriptor 0 or 1 later does not change the answer.
  static const bool value = isatty(0) == 1 && isatty(1) == 1;
  return value;
}

bool Util::isWindows() {
  // Unless set, the property holds the kernel's name, which is never Windows on the systems this
  // launcher runs on: asking the kernel (and filling the whole table) would only cost the time.
  auto name = base::SystemProperties::explicitValue("os.name");
  return name && base::asciiLower(*name).rfind("windows", 0) == 0;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  std::size_t i = 0;
  // True while the current line has text but no end yet: "a\n\nb" gives "a", "" and "b", while
  // "a\n" gives only "a".
  bool pending = false;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(cur);
      cur.clear();
      pending = false;
      // Takes "\r\n" as one end; otherwise the "\n" would add an empty line and shift the line
      // numbers in header errors.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur.push_back(c);
      pending = true;
    }
    ++i;
  }
  if (pending) lines.push_back(cur);
  return lines;
}

std::string Util::readBuildHeader(const std::string& path, const std::string& fileName,
                                  bool allowNonBuild) {
  if (auto header = readBuildHeaderIfPresent(path, fileName, allowNonBuild))
    return std::move(*header);
  // Wrapped as the cause of a base::Exception, the shape that other read failures get in
  // readBuildHeaderIfPresent.
  base::IoException missing(path + ": " + std::strerror(ENOENT));
  throw base::Exception(missing.toString(), std::make_exception_ptr(missing));
}

std::optional<std::string> Util::readBuildHeaderIfPresent(const std::string& path,
                                                          const std::string& fileName,
                                                          bool allowNonBuild) {
  std::string content;
  try {
    // Not read when another user may have put it there (see lib/base/ConfigFiles.h).
    std::optional<std::string> text = base::readConfigFileIfPresent(path);
    if (!text) return std::nullopt;
    content = std::move(*text);
    if (!base::isValidUtf8(content))
      throw base::IoException(path + ": Input length = 1 (malformed UTF-8)");
  } catch (const api::daemon::ZarnException&) {
    // Goes on unwrapped; other base::Exceptions are wrapped below with the original as their
    // cause.
    throw;
  } catch (const base::Exception& e) {
    throw base::Exception(e.toString(), std::current_exception());
  }
  // The checks on the name use the path's last part; `fileName` serves only the messages. In a
  // .yaml file the whole text is the header.
  std::string last = std::filesystem::path(path).filename().string();
  if (last.size() >= 5 && last.compare(last.size() - 5, 5, ".yaml") == 0) return content;

  auto lines = splitLines(content);
  std::string out;
  bool first = true;
  bool pastStart = false;
  for (std::size_t idx = 0; idx < lines.size(); ++idx) {
    const std::string& line = lines[idx];
    if (line.rfind("//|", 0) != 0) {
      // Any other line, even a blank one, ends the header: a `//|` line after it is an error.
      pastStart = true;
      continue;
    }
    if (!allowNonBuild && last.rfind("build.", 0) != 0)
      throwBuildHeaderError(
          fileName, static_cast<int>(idx), line,
          "YAML header can only be defined in the `build.zarn` file, not `" + fileName + "`");
    if (pastStart)
      throwBuildHeaderError(fileName, static_cast<int>(idx), line,
                            "YAML header comments can only occur at the start of the file");
    // A bare `//|` has three characters and passes as an empty header line; `//|x` is refused.
    if (line.size() >= 4 && line.rfind("//| ", 0) != 0)
      throwBuildHeaderError(fileName, static_cast<int>(idx), line,
                            "YAML header comments must start with `//| ` with a newline separating "
                            "the `|` and the data on the right");
    if (!first) out += '\n';
    first = false;
    // `//|   a: 1` gives "  a: 1": only one space goes, so the YAML indentation stays. A bare
    // `//|` adds just its newline, which keeps line n of the result equal to line n of the file.
    if (line.size() > 3) out += line.substr(4);
  }
  return out;
}

namespace {
bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// The name at text[i..] ("$" or an upper-case name); its length, or 0 when there is none.
std::size_t nameAt(const std::string& s, std::size_t i) {
  // Callers pass positions just after a "$" or "${", which may lie past the end.
  if (i >= s.size()) return 0;
  if (s[i] == '$') return 1;
  if (!isNameStart(s[i])) return 0;
  std::size_t j = i + 1;
  while (j < s.size() && isNameChar(s[j])) ++j;
  return j - i;
}
}  // namespace

// Values and handler results are copied in without another scan: when A holds "$B", "$A" becomes
// "$B".
std::string Util::interpolateEnvVars(const std::string& input,
                                     const std::map<std::string, std::string>& env,
                                     const MissingHandler& onMissing) {
  const std::map<std::string, std::string>& vars = env;
  std::string out;
  std::size_t i = 0;
  while (i < input.size()) {
    if (input[i] != '$') {
      out.push_back(input[i++]);
      continue;
    }
    std::string name;
    std::size_t consumed = 0;
    if (i + 1 < input.size() && input[i + 1] == '{') {
      std::size_t n = nameAt(input, i + 2);
      if (n > 0 && i + 2 + n < input.size() && input[i + 2 + n] == '}') {
        name = input.substr(i + 2, n);
        // The extra 3 are "$", "{" and "}": "${HOME}" takes 4 + 3 = 7 characters.
        consumed = n + 3;
      }
    }
    if (consumed == 0) {
      std::size_t n = nameAt(input, i + 1);
      if (n > 0) {
        name = input.substr(i + 1, n);
        consumed = n + 1;
      }
    }
    // No name follows, so the "$" stands for itself and scanning resumes right after it: "$5" and
    // "${home}" come out unchanged.
    if (consumed == 0) {
      out.push_back('$');
      ++i;
      continue;
    }
    // Handled before the lookup, so "$$" and "${$}" each give one "$" and never reach the handler.
    if (name == "$") {
      out.push_back('$');
    } else {
      auto it = vars.find(name);
      out += it != vars.end() ? it->second : onMissing(name);
    }
    i += consumed;
  }
  return out;
}

std::string Util::interpolateEnvVars(const std::string& input,
                                     const std::map<std::string, std::string>& env) {
  return interpolateEnvVars(input, env, [](const std::string& name) -> std::string {
    throw base::IllegalArgument("Cannot interpolate missing env var '" + name + "'");
  });
}

std::string Util::formatError(const std::string& fileName, int line, int col,
                              const std::string& lineText, const std::string& message,
                              int pointerLength) {
  std::string out = fileName;
  // A negative line or column leaves the position out of the first line.
  if (line >= 0 && col >= 0) {
    out.push_back(':');
    out.append(std::to_string(line));
    out.push_back(':');
    out.append(std::to_string(col));
  }
  out.push_back('\n');
  out.append(lineText);
  out.push_back('\n');
  // Columns count from 1: column 3 puts two spaces before the carets, and column 0 leaves the
  // pointer line empty.
  if (col >= 1) {
    out.append(static_cast<std::size_t>(col - 1), ' ');
    out.append(static_cast<std::size_t>(std::max(pointerLength, 0)), '^');
  }
  out.push_back('\n');
  out.append(message);
  out.push_back('\n');
  return out;
}

std::string Util::formatError(const std::string& fileName, int line, int col,
                              const std::string& lineText, const std::string& message) {
  return "[error] " + formatError(fileName, line, col, lineText, message, 1);
}

void Util::throwBuildHeaderError(const std::string& fileName, int lineIndex,
                                 const std::string& lineText, const std::string& message) {
  // `lineIndex` counts from 0 and the printed line from 1; the caret stands under the first
  // character.
  throw api::daemon::ZarnException(formatError(fileName, lineIndex + 1, 1, lineText, message));
}

}  // namespace zarn::constants
