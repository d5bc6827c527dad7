#pragma once
// How a file of a cache is opened for writing. A cache is shared with other processes and
// users, who may plant a link at any name in it: a write, a truncation, a time or a lock taken
// through such a link would reach what it points to. Every opening for writing goes through
// here, so that none follows a link at the file's name.
#include <fcntl.h>
#include <sys/types.h>

#include "lib/paths/Modes.h"

namespace quarry::cache {

enum class CacheOpen {
  Existing,  // the file as it is, created empty when missing (locks, stamps)
  Emptied,   // the same, emptied
  Appended,  // the same, written at its end
  New,       // created, failing with EEXIST when anything is at the name
  Replaced,  // a new file in place of whatever stands there (see base::createReplacing)
};

// Opens path (against the folder dir, unless it is AT_FDCWD) for writing. A link at the name
// fails the opening with ELOOP, except with Replaced, where the link itself is removed.
// Replaced takes a path of its own (dir AT_FDCWD). A file created takes the mode less the
// umask; one that exists keeps its own. The descriptor (close-on-exec), or -1 with errno set.
int openCacheFile(const char* path, CacheOpen how, mode_t mode = dupra::kNewFileMode,
                  int dir = AT_FDCWD) noexcept;

}  // namespace quarry::cache
