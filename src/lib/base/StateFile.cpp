#include "lib/base/StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/base/Exception.h"

namespace zarn::base {

UniqueFd openStateFile(const std::string& path, int flags, mode_t mode, struct stat* out) noexcept {
  UniqueFd fd(openRetrying(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) {
    // A FIFO without a reader refuses a non-blocking writer with ENXIO: the code for "another
    // kind" already.
    return fd;
  }
  struct stat local {};
  struct stat& st = out ? *out : local;
  if (::fstat(fd.get(), &st) != 0) {
    int err = errno;
    fd.reset();
    errno = err;
    return fd;
  }
  if (!S_ISREG(st.st_mode)) {
    fd.reset();
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
  } else if (st.st_uid != effectiveUid()) {
    // Its content is another user's word: what it says is not acted upon.
    fd.reset();
    errno = EPERM;
  }
  return fd;
}

bool isIrregularKind(int err) noexcept { return err == ELOOP || err == EISDIR || err == ENXIO; }

std::string stateFileError(const std::string& path, int err) {
  switch (err) {
    case ELOOP:
      return path + ": is a symbolic link, not a regular file";
    case EISDIR:
      return path + ": is a directory, not a regular file";
    case ENXIO:
      return path + ": is not a regular file";
    case EPERM:
      return path + ": is not owned by the current user";
    default:
      return path + ": " + std::strerror(err);
  }
}

std::optional<std::string> readStateFile(const std::string& path, std::size_t limit) {
  struct stat st {};
  UniqueFd fd = openStateFile(path, O_RDONLY, 0, &st);
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    throw IoException(stateFileError(path, errno));
  }
  std::string out;
  int err = readAll(fd.get(), out, limit, st.st_size);
  if (err == EFBIG) throw IoException(path + ": is too large");
  if (err != 0) throw IoException(stateFileError(path, err));
  return out;
}

bool isIrregularEntry(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

void removeIrregularEntry(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return;
  if (S_ISFIFO(st.st_mode)) {
    // Whoever waits to read the FIFO (as it waited for the file) is let go with an empty read.
    UniqueFd writer(openRetrying(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  }
  int rc = S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
  if (rc == 0 || errno == ENOENT) return;
  if (errno == ENOTEMPTY || errno == EEXIST)
    throw IoException(path + ": is a directory that is not empty; remove it");
  throw IoException(path + ": cannot be removed: " + std::strerror(errno));
}

}  // namespace zarn::base
