#pragma once
// Reads the YAML text of a build header into a map from configuration keys to values.
// Only the first document counts; a plain "null" or an empty plain scalar is null, every other
// scalar (numbers, booleans, "~", "Null", quoted "null") is text; a sequence tagged !append
// becomes {"$zarnAppend": [...]}.
#include <optional>
#include <string>

#include "launcher/HeaderValue.h"
#include "launcher/Result.h"

namespace zarn::internal {

// On success an object value (the header's map); a failure carries the message, and when a
// position is known the file name against the workspace root and the character offset.
using YamlResult = zarn::api::daemon::Result<launcher::HeaderValue>;

struct Util {
  // Never throws for bad input: every failure is a Result failure.
  static YamlResult parseYaml0(const std::string& fileName, const std::string& text);
};

}  // namespace zarn::internal
