#pragma once
// Reads the YAML text of a build header into a map from configuration keys to values.
// Only the first document counts; a plain "null" or an empty plain scalar is null, every other
// scalar (numbers, booleans, "~", "Null", quoted "null") is text; a sequence tagged !append
// becomes {"$zarnAppend": [...]}.
#include <optional>
#include <string>

#include "launcher/HeaderValue.h"

namespace zarn::internal {

struct YamlResult {
  bool ok = false;
  // On success: an object value (the header's map).
  launcher::HeaderValue value;
  // On failure:
  std::string error;
  std::optional<std::string> path;  // the file name against the workspace root, when positioned
  int index = -1;                    // character offset in the YAML text
};

struct Util {
  // Never throws for bad input: every failure is a YamlResult failure.
  static YamlResult parseYaml0(const std::string& fileName, const std::string& text);
};

}  // namespace zarn::internal
