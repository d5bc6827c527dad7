#pragma once
// Files a run takes its configuration from, found in a folder that other users may be able to
// write to (a project in a shared folder): a file that another user put there would decide what
// the user's run does, so it is not read. A file of the user's own or of root's is read
// anywhere; another user's only from a folder that nobody but its owner can write (a CI user
// building someone's checkout). Judged on what was opened: one fstat of the descriptor read.
#include <sys/stat.h>

#include <optional>
#include <string>

#include "lib/base/FileIo.h"

namespace zarn::base {

// Opens the file for reading, links followed, without waiting on a FIFO that nobody writes to
// before its owner is known. The descriptor, with `st` its fstat(2); an empty one with errno
// set when the open fails (ENOENT: nothing is there). A file, or the symbolic link at `path`,
// of neither the current user nor root, where the folder holding `path` can be written by
// users other than its owner, is not read: that fails with a ZarnException naming it, its
// owner and what to do.
UniqueFd openConfigFile(const std::string& path, struct stat& st);

// The whole file, opened by openConfigFile; absent when nothing is at the path. Other failures
// are IoExceptions as readFile words them ("<path>: Is a directory", "<path>: <reason>").
std::optional<std::string> readConfigFileIfPresent(const std::string& path);

}  // namespace zarn::base
