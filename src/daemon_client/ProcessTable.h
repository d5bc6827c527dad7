#pragma once
// What the daemon client needs of the process table: the own process id, whether a process
// runs, and a process's start time in ms since the epoch computed exactly as the JVM computes
// it on Linux (start ticks of /proc/<pid>/stat * 1000 / ticks per second + boot time), so that
// launcher and daemon derive the same number for one process.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "lib/base/ProcStat.h"

namespace zarn::client::lock {

int64_t currentPid();

// One look at a daemon folder reads each process's entry once: while a look is open on this
// thread, the first reading of a process's entry (or its absence) answers the later readings
// of that look. Open one only around a single pass, such as probing a lock and then looking
// up the process it names; never around a wait, where every reading must be fresh.
class ProcessTableLook {
 public:
  ProcessTableLook();
  ~ProcessTableLook() { close(); }
  ProcessTableLook(const ProcessTableLook&) = delete;
  ProcessTableLook& operator=(const ProcessTableLook&) = delete;
  // From here on readings are fresh again; closing twice does nothing.
  void close();

 private:
  friend std::optional<base::ProcStat> readProcessEntry(int64_t pid);
  struct Entry {
    int64_t pid;
    std::optional<base::ProcStat> stat;
  };
  ProcessTableLook* outer_;
  bool open_ = true;
  int used_ = 0;
  Entry entries_[4];
};

// A process's entry in the table, through this thread's open look when there is one.
std::optional<base::ProcStat> readProcessEntry(int64_t pid);

// The boot time in seconds since the epoch, as /proc/stat's "btime" gives it: taken once per
// process from the clocks (bootTimeFromClocks, absent when a reading straddles a second's edge)
// or else from the file (bootTimeFromProcStat).
std::optional<int64_t> bootTimeSeconds();
std::optional<int64_t> bootTimeFromClocks();
std::optional<int64_t> bootTimeFromProcStat();

// True when the process runs; a zombie (ended, not yet reaped) counts as ended.
bool isProcessAlive(int64_t pid);

// Start time in ms since the Unix epoch; absent when the process does not exist or the
// value cannot be determined (values below 1 count as not available).
std::optional<int64_t> processStartMillis(int64_t pid);

// The start time of a running process (not a zombie), from one reading of its entry; absent
// when it does not run or the value cannot be determined.
std::optional<int64_t> liveProcessStartMillis(int64_t pid);

// The start time of this process, determined once per process and reused.
std::optional<int64_t> currentProcessStartMillis();

// Ends the process with that id if `isSameProcess` (asked once the process is pinned, so that a
// later process given the same id is never signalled) says it is still the one meant: a
// termination request, at most `grace` for it to end, then a forcible kill. Returns once it
// has ended, or at once when there is nothing to end.
void endProcess(int64_t pid, const std::function<bool()>& isSameProcess,
                std::chrono::milliseconds grace);

}  // namespace zarn::client::lock
