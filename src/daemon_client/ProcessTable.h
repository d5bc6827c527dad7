#pragma once
// What the daemon client needs of the process table: the own process id, whether a process
// runs, and a process's start time in ms since the epoch computed exactly as the JVM computes
// it on Linux (start ticks of /proc/<pid>/stat * 1000 / ticks per second + boot time), so that
// launcher and daemon derive the same number for one process.
#include <cstdint>
#include <optional>

namespace zarn::client::lock {

int64_t currentPid();

// True when the process runs; a zombie (ended, not yet reaped) counts as ended.
bool isProcessAlive(int64_t pid);

// Start time in ms since the Unix epoch; absent when the process does not exist or the
// value cannot be determined (values below 1 count as not available).
std::optional<int64_t> processStartMillis(int64_t pid);

// The start time of this process, determined once per process and reused.
std::optional<int64_t> currentProcessStartMillis();

}  // namespace zarn::client::lock
