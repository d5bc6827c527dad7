#pragma once
// The facts of a process that /proc/<pid>/stat holds and that several folders need.
#include <cstdint>
#include <optional>

namespace zarn::base {

struct ProcStat {
  char state = '?';  // R, S, D, Z (ended, not reaped), X, ...
  std::int64_t parent = 0;
  std::uint64_t startTicks = 0;  // start time in clock ticks after boot
};

// Absent when the process does not exist or its line cannot be read. The fields are taken
// after the command name, which may itself hold blanks and parentheses.
std::optional<ProcStat> readProcStat(std::int64_t pid);

}  // namespace zarn::base
