#include "resolver/cache/CacheLocks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "lib/base/FileIo.h"
#include "lib/base/FileLock.h"
#include "lib/paths/Errors.h"
#include "resolver/cache/CacheFileOpen.h"
#include "resolver/cache/detail/AuxiliaryIndex.h"
#include "resolver/config/QuarryPaths.h"

namespace quarry::cache {

namespace {

struct UrlTable {
  std::mutex mutex;
  std::unordered_set<std::string> urls;
};
UrlTable& urlTable() {
  static UrlTable t;
  return t;
}

// Whether the lock file open as fd is still the one at its name: its holder deletes it when
// done, or makes it the file's check stamp, so a waiter that gets the lock afterwards must see
// the name gone or taken by another file.
bool sameFile(int fd, const paths::File& path) {
  struct stat a {
  }, b{};
  if (::fstat(fd, &a) != 0 || ::stat(path.c_str(), &b) != 0) return false;
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

}  // namespace

internal::Retry CacheLocks::defaultRetry() {
  return internal::Retry{4, Duration::millis(100), 2.0};
}

void CacheLocks::Release::moveTo(paths::File stamp, std::int64_t mtimeMillis) {
  stamp_ = std::move(stamp);
  mtimeMillis_ = mtimeMillis;
}

namespace {

// The lock file of file, open, made under the structure lock when missing.
int openLockFile(const paths::File& root, const paths::File& lock, const internal::Retry& retry) {
  // The retry loop guards no attempt while "quarry.cache.throw-exceptions" is on.
  const internal::RetryHandler accessDenied = internal::onWindows<dupra::AccessDeniedException>();
  return paths::CachePath::withStructureLock(root, [&] {
    // The directory is usually there already: create it only when a first open fails. A
    // link planted at the lock's name is not followed (the lock's time and its move onto the
    // stamp would reach what it points to).
    int direct = openCacheFile(lock.c_str(), CacheOpen::Existing);
    if (direct >= 0) return direct;
    bool missing = errno == ENOENT;
    std::string dir = lock.parent_path().string();
    paths::Util::createDirectories(dir);
    // Made just now, so it holds no auxiliary file yet.
    if (missing) detail::auxiliaryFolderMade(dir);
    return retry.retry<int>(
        [&] {
          int fd = openCacheFile(lock.c_str(), CacheOpen::Existing);
          if (fd < 0) dupra::throwErrno(errno, lock.string());
          return fd;
        },
        accessDenied);
  });
}

}  // namespace

void CacheLocks::withLockOrImpl(const paths::File& root, const paths::File& file,
                                const internal::Retry& retry,
                                const std::function<void(Release&)>& action,
                                const std::function<bool()>& alternative) {
  paths::File lock = paths::CachePath::lockFile(file);
  while (true) {
    zarn::base::UniqueFd fd(openLockFile(root, lock, retry));
    while (true) {
      zarn::base::FileLock held;
      int err = held.tryLock(fd.get(), zarn::base::LockKind::Flock);
      if (err == 0) {
        if (!sameFile(fd.get(), lock)) break;
        runHolding(lock, fd, held, action);
        return;
      }
      if (err == EWOULDBLOCK) {
        if (alternative()) return;
        continue;
      }
      if (err == EDEADLK) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        continue;
      }
      dupra::throwErrno(err, lock.string());
    }
  }
}

void CacheLocks::runHolding(const paths::File& lock, zarn::base::UniqueFd& fd,
                            zarn::base::FileLock& held,
                            const std::function<void(Release&)>& action) {
  Release asked;
  auto release = [&] {
    // The name goes before the lock: a waiter that then gets the lock finds the name gone
    // (or another file at it) and starts over instead of sharing this file with a
    // newcomer. Moved onto the stamp, the empty lock file becomes the stamp in the same
    // step, without a file deleted and another made.
    if (asked.stamp_) {
      struct timespec times[2];
      paths::modificationTimes(asked.mtimeMillis_, times);
      if (::futimens(fd.get(), times) == 0 && ::rename(lock.c_str(), asked.stamp_->c_str()) == 0)
        asked.moved_ = true;
    }
    if (!asked.moved_) ::unlink(lock.c_str());
    held.release();
    fd.reset();
  };
  try {
    action(asked);
  } catch (...) {
    release();
    throw;
  }
  release();
  if (asked.stamp_ && !asked.moved_ && asked.onFailure_) asked.onFailure_();
}

bool CacheLocks::tryLockUrl(const std::string& url) {
  std::lock_guard lock(urlTable().mutex);
  return urlTable().urls.insert(url).second;
}

void CacheLocks::unlockUrl(const std::string& url) {
  std::lock_guard lock(urlTable().mutex);
  urlTable().urls.erase(url);
}

bool CacheLocks::urlLocked(const std::string& url) {
  std::lock_guard lock(urlTable().mutex);
  return urlTable().urls.count(url) > 0;
}

}  // namespace quarry::cache
