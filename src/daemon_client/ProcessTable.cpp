#include "daemon_client/ProcessTable.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace zarn::client::lock {
namespace {

std::optional<std::string> readSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The fields of /proc/<pid>/stat after the command name, which may itself hold blanks and
// parentheses; element 0 is field 3 (the state).
std::optional<std::vector<std::string>> statFields(int64_t pid) {
  auto text = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text->substr(close + 1));
  std::vector<std::string> fields;
  std::string f;
  while (rest >> f) fields.push_back(f);
  return fields;
}

std::optional<int64_t> bootTimeSeconds() {
  static std::once_flag once;
  static std::optional<int64_t> value;
  std::call_once(once, [] {
    std::ifstream in("/proc/stat");
    std::string line;
    while (std::getline(in, line)) {
      unsigned long long v = 0;
      if (std::sscanf(line.c_str(), "btime %llu", &v) == 1) {
        value = static_cast<int64_t>(v);
        return;
      }
    }
  });
  return value;
}

}  // namespace

int64_t currentPid() { return static_cast<int64_t>(::getpid()); }

bool isProcessAlive(int64_t pid) {
  if (pid <= 0) return false;
  auto fields = statFields(pid);
  if (!fields || fields->empty()) return false;
  const std::string& state = (*fields)[0];
  return state != "Z" && state != "X" && state != "x";
}

std::optional<int64_t> processStartMillis(int64_t pid) {
  if (pid <= 0) return std::nullopt;
  auto fields = statFields(pid);
  // Field 22 (start time in clock ticks after boot) is element 19 after the command name.
  if (!fields || fields->size() < 20) return std::nullopt;
  long ticks = ::sysconf(_SC_CLK_TCK);
  auto boot = bootTimeSeconds();
  if (ticks <= 0 || !boot) return std::nullopt;
  int64_t start = 0;
  try {
    start = std::stoll((*fields)[19]);
  } catch (...) {
    return std::nullopt;
  }
  int64_t ms = *boot * 1000 + (start * 1000) / ticks;
  if (ms < 1) return std::nullopt;
  return ms;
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

}  // namespace zarn::client::lock
