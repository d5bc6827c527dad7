#pragma once
// A page of the manual as a reader sees its text, for the tests that check its words against
// real runs, so that a page and the program cannot drift apart without a test failing.
#include <filesystem>
#include <string>

#include "support/E2eSupport.h"

namespace zarn::testing {

// docs/<name> with each run of white space as one space.
inline std::string manualPage(const std::string& name) {
  std::string text = readFile(std::filesystem::path(ZARN_SOURCE_DIR) / "docs" / name);
  std::string out;
  for (char c : text) {
    bool space = c == ' ' || c == '\n' || c == '\t';
    if (!space)
      out += c;
    else if (!out.empty() && out.back() != ' ')
      out += ' ';
  }
  return out;
}

}  // namespace zarn::testing
