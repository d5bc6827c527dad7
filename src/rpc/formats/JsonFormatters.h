#pragma once
// JSON formats of value types the serialization does not cover by itself, shared with the
// build tool proper: paths of three kinds, regular expressions, byte arrays, finished
// subprocess results and stack frames. Each is built once, on first use.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "lib/paths/Path.h"
#include "lib/paths/Proc.h"
#include "lib/paths/generators/ByteData.h"
#include "lib/serialization/Vostel.h"

namespace zarn::api {

// A compiled regular expression (PCRE2) with the pattern it was compiled from, compared by
// pattern.
struct Regex {
  std::string pattern;
  std::shared_ptr<const void> compiled;  // the pcre2_code
  // Fails with an invalid-argument failure for a pattern that does not compile.
  static Regex compile(const std::string& pattern);
  bool operator==(const Regex& o) const { return pattern == o.pattern; }
};

// One stack frame as the build tool proper writes it.
struct StackFrame {
  std::string declaringClass;
  std::string methodName;
  std::optional<std::string> fileName;
  int32_t lineNumber = 0;
  bool operator==(const StackFrame&) const = default;
};

namespace JsonFormatters {

// The path's text; reading refuses a text that is not an absolute path.
const vostel::ReadWriter<dupra::Path>& absolutePathRW();
// ".." per leading step up, then the segments, joined by "/"; an absolute text fails.
const vostel::ReadWriter<dupra::RelPath>& relativePathRW();
// The path's "file" URI.
const vostel::ReadWriter<std::filesystem::path>& platformPathRW();
// The pattern text.
const vostel::ReadWriter<Regex>& regexRW();
// Base64 with the standard alphabet and padding, no line breaks.
const vostel::ReadWriter<ostrel::Bytes>& bytesRW();
// {"command":[...],"exitCode":n,"chunks":[[0|1,<base64>],...]}; 0 is standard output.
const vostel::ReadWriter<std::optional<dupra::CommandResult>>& commandResultRW();
// {"declaringClass":..,"methodName":..,"fileName":[] or [name],"lineNumber":n}
const vostel::ReadWriter<StackFrame>& stackTraceRW();

}  // namespace JsonFormatters
}  // namespace zarn::api
