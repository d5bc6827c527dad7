#include "lib/base/ProcStat.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/FileIo.h"

namespace zarn::base {

std::optional<ProcStat> readProcStat(std::int64_t pid) {
  if (pid <= 0) return std::nullopt;
  // By hand rather than through formatted printing, whose deep frame and code a start of the
  // launcher would otherwise touch only for this.
  char path[48] = "/proc/";
  char* end = std::to_chars(path + 6, path + sizeof path - 6, pid).ptr;
  std::memcpy(end, "/stat", 6);
  UniqueFd fd(openRetrying(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  if (readAll(fd.get(), text, 4096) != 0) return std::nullopt;
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Fields from 3 on: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt
  // utime stime cutime cstime priority nice threads itrealvalue starttime
  ProcStat s;
  const char* p = text.c_str() + close + 1;
  int field = 2;
  while (field < 22) {
    while (*p == ' ') ++p;
    if (*p == '\0' || *p == '\n') return std::nullopt;
    ++field;
    if (field == 3) s.state = *p;
    if (field == 4) s.parent = std::strtoll(p, nullptr, 10);
    if (field == 22) s.startTicks = std::strtoull(p, nullptr, 10);
    while (*p != '\0' && *p != ' ' && *p != '\n') ++p;
  }
  return s;
}

}  // namespace zarn::base
