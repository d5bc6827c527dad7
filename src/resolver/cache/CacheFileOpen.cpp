/*
 * Maps the requested way of opening to openat flags and repeats interrupted calls; Replaced alone
 * bypasses openat here and goes to createReplacing.
 */
#include "resolver/cache/CacheFileOpen.h"

#include <cerrno>

#include "lib/base/FileIo.h"

namespace quarry::cache {

int openCacheFile(const char* path, CacheOpen how, mode_t mode, int dir) noexcept {
  constexpr int kWrite = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  int flags = kWrite;
  switch (how) {
    case CacheOpen::Existing:
      break;
    case CacheOpen::Emptied:
      flags |= O_TRUNC;
      break;
    case CacheOpen::Appended:
      flags |= O_APPEND;
      break;
    case CacheOpen::New:
      flags |= O_EXCL;
      break;
    case CacheOpen::Replaced:
      // createReplacing receives no folder descriptor, so passing one fails here, before anything
      // is replaced.
      if (dir != AT_FDCWD) {
        errno = EINVAL;
        return -1;
      }
      return zarn::base::createReplacing(path, mode);
  }
  int fd;
  do {
    fd = ::openat(dir, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace quarry::cache
