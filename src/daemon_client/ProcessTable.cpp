#include "daemon_client/ProcessTable.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/FileIo.h"
#include "lib/base/Pidfd.h"
#include "lib/base/ProcStat.h"

namespace zarn::client::lock {
namespace {

constexpr int64_t kNanos = 1000000000;

int64_t nanosOf(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * kNanos + t.tv_nsec; }

}  // namespace

// The kernel's boot time in whole seconds of the wall clock, as /proc/stat gives it ("btime",
// the wall clock less the time since boot), from the clocks alone: the time since boot is read
// before and after the wall clock, and when both readings give the same second that second is
// the kernel's. Only a reading that straddles a second's edge (or a clock without the time since
// boot) needs the file, whose generation walks every processor's counters.
std::optional<int64_t> bootTimeFromClocks() {
  timespec before{}, wall{}, after{};
  if (::clock_gettime(CLOCK_BOOTTIME, &before) != 0 ||
      ::clock_gettime(CLOCK_REALTIME, &wall) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &after) != 0)
    return std::nullopt;
  const int64_t latest = nanosOf(wall) - nanosOf(before);
  const int64_t earliest = nanosOf(wall) - nanosOf(after);
  if (earliest < 0 || earliest / kNanos != latest / kNanos) return std::nullopt;
  return earliest / kNanos;
}

std::optional<int64_t> bootTimeFromProcStat() {
  // One read of the whole file; the line sits after the per-CPU lines, a few KiB in.
  base::UniqueFd fd(base::openRetrying("/proc/stat", O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!fd || base::readAll(fd.get(), text, 1 << 20) != 0) return std::nullopt;
  std::size_t at = text.rfind("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  const char* p = text.c_str() + at + 7;
  while (*p == ' ') ++p;
  if (*p < '0' || *p > '9') return std::nullopt;
  return static_cast<int64_t>(std::strtoull(p, nullptr, 10));
}

std::optional<int64_t> bootTimeSeconds() {
  // A function-local static rather than call_once: the same one-time set-up, without the
  // wake-up system call that call_once makes every time it finishes.
  static const std::optional<int64_t> value = [] {
    auto v = bootTimeFromClocks();
    return v ? v : bootTimeFromProcStat();
  }();
  return value;
}

namespace {

bool aliveIn(const base::ProcStat& stat) {
  return stat.state != 'Z' && stat.state != 'X' && stat.state != 'x';
}

std::optional<int64_t> startMillisIn(const base::ProcStat& stat) {
  long ticks = ::sysconf(_SC_CLK_TCK);
  auto boot = bootTimeSeconds();
  if (ticks <= 0 || !boot) return std::nullopt;
  const auto start = static_cast<int64_t>(stat.startTicks);
  int64_t ms = *boot * 1000 + (start * 1000) / ticks;
  if (ms < 1) return std::nullopt;
  return ms;
}

}  // namespace

int64_t currentPid() { return static_cast<int64_t>(::getpid()); }

namespace {
thread_local ProcessTableLook* openLook = nullptr;
}  // namespace

ProcessTableLook::ProcessTableLook() : outer_(openLook) { openLook = this; }

void ProcessTableLook::close() {
  open_ = false;
  // The innermost look still open answers; one closed early, even under a look still open
  // inside it, is passed over once that inner one closes.
  while (openLook && !openLook->open_) openLook = openLook->outer_;
}

std::optional<base::ProcStat> readProcessEntry(int64_t pid) {
  ProcessTableLook* look = openLook;
  if (!look) return base::readProcStat(pid);
  for (int i = 0; i < look->used_; ++i)
    if (look->entries_[i].pid == pid) return look->entries_[i].stat;
  auto stat = base::readProcStat(pid);
  if (look->used_ < static_cast<int>(std::size(look->entries_)))
    look->entries_[look->used_++] = {pid, stat};
  return stat;
}

bool isProcessAlive(int64_t pid) {
  auto stat = readProcessEntry(pid);
  return stat && aliveIn(*stat);
}

std::optional<int64_t> processStartMillis(int64_t pid) {
  auto stat = readProcessEntry(pid);
  if (!stat) return std::nullopt;
  return startMillisIn(*stat);
}

std::optional<int64_t> liveProcessStartMillis(int64_t pid) {
  auto stat = readProcessEntry(pid);
  if (!stat || !aliveIn(*stat)) return std::nullopt;
  return startMillisIn(*stat);
}

std::optional<int64_t> currentProcessStartMillis() {
  // Kept per process id: a forked child must not carry its parent's start time.
  static std::mutex mutex;
  static int64_t forPid = -1;
  static std::optional<int64_t> value;
  std::lock_guard<std::mutex> g(mutex);
  int64_t pid = currentPid();
  if (pid != forPid) {
    value = processStartMillis(pid);
    forPid = pid;
  }
  return value;
}

namespace {
// Waits on the process descriptor, which becomes readable when the process has ended.
bool awaitEnd(int pidfd, std::chrono::milliseconds limit) {
  pollfd p{pidfd, POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    int rc = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (rc > 0) return true;
    if (rc == 0 || errno != EINTR) return false;
  }
}
}  // namespace

void endProcess(int64_t pid, const std::function<bool()>& isSameProcess,
                std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  base::UniqueFd fd(base::pidfdOpen(static_cast<pid_t>(pid)));
  if (!fd || !isSameProcess()) return;
  if (base::pidfdSendSignal(fd.get(), SIGTERM) != 0) return;
  if (awaitEnd(fd.get(), grace)) return;
  base::pidfdSendSignal(fd.get(), SIGKILL);
  // A kill takes effect at once; the bound only guards against a process the kernel holds.
  awaitEnd(fd.get(), std::chrono::seconds(10));
}

}  // namespace zarn::client::lock
