#pragma once
// The exit codes of the tool, and the one way its failure reports reach a stream.
#include <cstdio>
#include <string_view>

namespace zarn::base {

enum ExitCode : int {
  kExitSuccess = 0,
  // A failure of the launcher itself, reported on the error stream.
  kExitFailure = 1,
  // A wrong use of a program's command line, as the usual tools exit on one.
  kExitUsage = 2,
  // The daemon asks the launcher to start the command over.
  kExitRestart = 101,
  // A child ended by signal n exits with kExitSignalBase + n.
  kExitSignalBase = 128,
};

// Writes the text and a line feed to the stream at once, and flushes it. Paths below a held
// folder (HeldFolder.h) are written as the folder's own path.
void reportLine(std::FILE* stream, std::string_view text);

}  // namespace zarn::base
