#pragma once
// Splits a text written like shell arguments (JAVA_OPTS style) into words: blanks and tabs
// separate words; single quotes, double quotes and backslashes quote. Nothing is expanded.
#include <string>
#include <string_view>
#include <vector>

namespace zarn::api::internal {

struct ParseArgs {
  // The words of s. Malformed input (an unclosed quote, a trailing escape) throws
  // zarn::base::IllegalArgument: "Failed to parse shell args: Position L:C, found \"...\"".
  static std::vector<std::string> parseShellArgs(std::string_view s);
};

}  // namespace zarn::api::internal
