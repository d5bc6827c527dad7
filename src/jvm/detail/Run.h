#pragma once
// Runs a program to its end and captures what it prints: the runner of the platform probes
// and of the system Java probe.
#include <string>
#include <utility>
#include <vector>

namespace quarry::jvm::detail {

struct Captured {
  std::string output;  // standard output and error, in the order written
  int exitCode;
};

// Starts the command directly (no shell; a name without a slash is looked for on PATH) with
// the launcher's environment plus extraEnv (a later pair wins) and working directory, its
// standard error merged into its captured output. Standard input is the launcher's own when
// inheritInput, else an empty pipe. Reads the output to its end, then waits for the exit.
// A program that cannot start, or output that cannot be read, throws the I/O error.
Captured runMerged(const std::vector<std::string>& command,
                   const std::vector<std::pair<std::string, std::string>>& extraEnv,
                   bool inheritInput);

}  // namespace quarry::jvm::detail
