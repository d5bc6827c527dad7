#pragma once
// Plain-text directory listings (one entry a line) read as the names of sub-directories.
#include <string>
#include <string_view>
#include <vector>

namespace quarry::maven {

struct MavenComplete {
  // The pieces of text between separators that are not empty, start with prefix and end with
  // "/", each without that "/", in text order (duplicates kept; the prefix is not removed).
  // Pieces that do not end with "/" (plain files, blank lines, lines ending in a carriage
  // return) are skipped. separator is one UTF-16 code unit.
  static std::vector<std::string> split0(std::string_view text, char16_t separator,
                                         std::string_view prefix);
};

}  // namespace quarry::maven
