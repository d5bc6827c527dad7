#include "daemon_client/Locks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "daemon_client/BeforeWait.h"
#include "daemon_client/ProcessTable.h"
#include "lib/base/FileIo.h"
#include "lib/base/FileLock.h"
#include "lib/base/StateFile.h"
#include "lib/base/Text.h"
#include "lib/base/ZarnException.h"

namespace zarn::client::lock {
namespace {

std::string errnoText(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// Lock files are a few bytes; anything much larger is not a lock file.
constexpr std::size_t kLockFileLimit = 4096;

// What a lock file's place holds: nothing, a regular file (with its text, when it could be
// read) or something else (a folder, FIFO, link, ...), with its identity.
struct Look {
  enum class Kind { Missing, Regular, Other } kind = Kind::Missing;
  dev_t dev = 0;
  ino_t ino = 0;
  std::optional<std::string> content;
};

// Never blocks and never follows a link: a FIFO or folder in the place is "Other".
Look look(const std::string& path) {
  Look l;
  struct stat st {};
  base::UniqueFd fd = base::openStateFile(path, O_RDONLY, 0, &st);
  if (fd) {
    l.kind = Look::Kind::Regular;
    l.dev = st.st_dev;
    l.ino = st.st_ino;
    std::string out;
    if (base::readAll(fd.get(), out, kLockFileLimit, st.st_size) == 0) l.content = std::move(out);
    return l;
  }
  if (errno == ENOENT || ::lstat(path.c_str(), &st) != 0) return l;
  l.kind = Look::Kind::Other;
  l.dev = st.st_dev;
  l.ino = st.st_ino;
  return l;
}

// The whole text of a lock file, or absent when there is none to read. Opened so that nothing
// in the place can block: a FIFO reads as empty, a folder or link as nothing, both stale.
std::optional<std::string> readWhole(const std::string& path) {
  std::string out;
  if (base::readFileInto(path, out, O_NONBLOCK | O_NOFOLLOW, kLockFileLimit) != 0)
    return std::nullopt;
  return out;
}

// Whether a failure to write says that the file system takes nothing more (full, over a quota,
// read-only or failing), which no other way of making the file mends.
bool takesNothing(int err) { return err == ENOSPC || err == EDQUOT || err == EROFS || err == EIO; }

// Creates the file with the whole content, or removes it again: nothing half-written stays.
// False when something is in the place already. A failure names `named`, the lock file the
// run needs, whatever temporary name it was made under.
bool createWhole(const std::string& path, const std::string& content, const std::string& named) {
  bool created = false;
  int err = base::createNewFile(path, content, 0644, &created);
  if (err == 0) return true;
  if (!created && err == EEXIST) return false;
  throw base::UnwritableFile(created ? "Cannot write" : "Cannot create", named, err);
}

std::string uniqueSibling(const std::string& file, const char* what) {
  static std::atomic<uint64_t> counter{0};
  return file + "." + what + "." + std::to_string(currentPid()) + "." + std::to_string(counter++);
}

// Whether two looks saw the same entry: its identity and, for a lock file, its text too. A
// file system may give a new lock file the inode number of one just deleted; the text names
// the holder, and an entry with the stale one's text is stale whichever file it is.
bool sameEntry(const Look& a, const Look& b) {
  return a.kind == b.kind && a.dev == b.dev && a.ino == b.ino && a.content == b.content;
}

// Takes a stale entry out of the lock file's place: moved aside, then removed if it is still
// the entry that was judged stale; an entry that replaced it meanwhile (a fresh lock of
// another process) is put back. A plain delete could remove such a fresh lock, and both
// processes would then hold the lock. The place is looked at again first: the judgement read
// the process table, and by then the stale entry may be gone and a fresh lock there, which a
// move aside would open to a third taker while its holder still holds it (the put-back then
// finds that taker's lock). A folder that still holds entries stays under the aside name, out
// of the way.
void removeStale(const std::string& file, const Look& seen) {
  if (!sameEntry(look(file), seen)) return;
  std::string aside = uniqueSibling(file, "stale");
  if (::rename(file.c_str(), aside.c_str()) != 0) {
    if (errno == ENOENT) return;
    // Polling on would wait for ever: no other process can take the entry away either.
    throw base::IoException("Cannot take over the stale lock " + file + ": " +
                            std::strerror(errno));
  }
  Look moved = look(aside);
  if (moved.kind == Look::Kind::Missing) return;
  if (!sameEntry(moved, seen)) {
    if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) return;
  }
  struct stat st {};
  if (::lstat(aside.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    ::rmdir(aside.c_str());
  } else {
    ::unlink(aside.c_str());
  }
}

// The lock file made from an unnamed file of its folder, written whole and then linked into
// place: no temporary name is created and removed. True when linked, false when another process's
// lock file was there first, absent when the system offers no unnamed files here (the caller
// then goes through a named temporary file).
std::optional<bool> linkUnnamed(const std::string& file, const std::string& content) {
  std::string dir = file.substr(0, file.rfind('/'));
  if (dir.empty()) dir = "/";
  base::UniqueFd fd(base::openRetrying(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (!fd) {
    if (takesNothing(errno)) throw base::UnwritableFile("Cannot create", file, errno);
    return std::nullopt;
  }
  if (int err = base::writeAll(fd.get(), content))
    throw base::UnwritableFile("Cannot write", file, err);
  // Formatted by hand: the C library's formatted printing is a large piece of code that the
  // warm road would otherwise load for this alone.
  char self[64] = "/proc/self/fd/";
  char* end = std::to_chars(self + 14, self + sizeof self - 1, fd.get()).ptr;
  *end = '\0';
  if (::linkat(AT_FDCWD, self, AT_FDCWD, file.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == EEXIST) return false;
  if (takesNothing(errno)) throw base::UnwritableFile("Cannot create", file, errno);
  return std::nullopt;
}

}  // namespace

std::string lockText(const char* prefix, const void* self, const std::string& path) {
  auto bits = reinterpret_cast<uintptr_t>(self);
  auto id = static_cast<uint32_t>(bits ^ (bits >> 32));
  char hex[16];
  char* end = std::to_chars(hex, hex + sizeof hex, id, 16).ptr;
  return std::string(prefix) + "{@" + std::string(hex, end) + ", path='" + path + "'}";
}

// ---- PID locks ----

PidLock::PidLock(std::string lockFile) : file_(std::move(lockFile)), ownPid_(currentPid()) {
  if (file_.empty() || file_[0] != '/')
    throw base::IllegalArgument(file_ + " is not an absolute path");
}

std::string PidLock::toString() const { return lockText("PidLock", this, file_); }

std::optional<PidLock::LockInfo> PidLock::parseLockInfo(const std::string& text) {
  std::string t(base::trimControl(text));
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    size_t c = t.find(':', start);
    if (c == std::string::npos) {
      pieces.push_back(t.substr(start));
      break;
    }
    pieces.push_back(t.substr(start, c - start));
    start = c + 1;
  }
  while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  if (pieces.size() < 2) return std::nullopt;
  auto pid = base::parseDecimal<int64_t>(pieces[0]);
  auto ts = base::parseDecimal<int64_t>(pieces[1]);
  if (!pid || !ts) return std::nullopt;
  return LockInfo{*pid, *ts};
}

bool PidLock::isValidHolder(const LockInfo& info) {
  // Alive and started at the recorded time, from one reading of the process's entry.
  auto start = liveProcessStartMillis(info.pid);
  return start && *start == info.timestamp;
}

std::optional<PidLock::LockInfo> PidLock::readLockInfo() const {
  auto text = readWhole(file_);
  if (!text) return std::nullopt;
  return parseLockInfo(*text);
}

bool PidLock::isLockValid() const {
  auto info = readLockInfo();
  return info && isValidHolder(*info);
}

std::string PidLock::createLockContent() const {
  auto start = currentProcessStartMillis();
  if (!start) throw base::IllegalState("No value present");
  return std::to_string(ownPid_) + ":" + std::to_string(*start);
}

void PidLock::tryDeleteLockFile() const { ::unlink(file_.c_str()); }

std::unique_ptr<TryLocked> PidLock::tryLock() {
  Look seen = look(file_);
  if (seen.kind == Look::Kind::Regular && seen.content) {
    auto info = parseLockInfo(*seen.content);
    if (info && isValidHolder(*info)) return std::make_unique<PidTryLocked>(std::nullopt, false);
  }
  // Stale: content that names no live holder, or something that is no lock file at all.
  if (seen.kind != Look::Kind::Missing) removeStale(file_, seen);

  // The lock file appears with its whole content at once (a hard link of a complete temporary
  // file), so no reader ever sees it empty and judges it stale.
  std::string content = createLockContent();
  if (auto linked = linkUnnamed(file_, content)) {
    if (*linked) return std::make_unique<PidTryLocked>(file_, true);
    return std::make_unique<PidTryLocked>(std::nullopt, false);
  }
  std::string tmp = uniqueSibling(file_, "new");
  if (!createWhole(tmp, content, file_))
    throw base::IoException(errnoText("Cannot create", tmp, EEXIST));
  int rc = ::link(tmp.c_str(), file_.c_str());
  int lerr = errno;
  ::unlink(tmp.c_str());
  if (rc == 0) return std::make_unique<PidTryLocked>(file_, true);
  if (lerr == EEXIST) return std::make_unique<PidTryLocked>(std::nullopt, false);
  if (lerr == EPERM || lerr == ENOTSUP || lerr == EOPNOTSUPP || lerr == EXDEV || lerr == EMLINK) {
    // File systems without hard links: exclusive creation, then the content in one write.
    if (!createWhole(file_, content, file_))
      return std::make_unique<PidTryLocked>(std::nullopt, false);
    return std::make_unique<PidTryLocked>(file_, true);
  }
  throw base::UnwritableFile("Cannot create", file_, lerr);
}

std::optional<int64_t> PidLock::holderPid() {
  auto info = readLockInfo();
  if (info && isValidHolder(*info)) return info->pid;
  return std::nullopt;
}

void PidLock::clearCorruptFile() {
  Look seen = look(file_);
  if (seen.kind == Look::Kind::Other) removeStale(file_, seen);
}

std::unique_ptr<Locked> PidLock::lock() {
  while (true) {
    auto t = tryLock();
    if (t->isLocked()) return t;
    beforeWait();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void PidTryLocked::release() {
  if (!locked_ || !file_) return;
  if (::unlink(file_->c_str()) != 0 && errno != ENOENT) {
    throw base::IoException(errnoText("Cannot delete", *file_, errno));
  }
  file_.reset();
}

// ---- File locks ----

FileLock::FileLock(std::string lockFile) : file_(std::move(lockFile)) { initializeIfNeeded(); }

std::string FileLock::toString() const { return lockText("FileLock", this, file_); }

void FileLock::initializeIfNeeded() {
  if (fd_ >= 0 && ::fcntl(fd_, F_GETFD) != -1) return;
  base::UniqueFd fd = base::openStateFile(file_, O_RDWR | O_CREAT, 0600);
  if (!fd) {
    int err = errno;
    // A file lock's file is never deleted (another process may hold its lock), so what is
    // not a lock file in its place is for the user to remove.
    if (base::isIrregularKind(err))
      throw api::daemon::ZarnException(base::stateFileError(file_, err) +
                                       "; remove it and run again");
    throw base::UnwritableFile("Cannot open", file_, err);
  }
  fd_ = fd.release();
}

std::unique_ptr<Locked> FileLock::lock() {
  initializeIfNeeded();
  // A record lock is the process's: taking it again would succeed silently, and one release
  // would free both.
  if (base::FileLock::heldByProcess(fd_)) throw OverlappingFileLock();
  auto held = std::make_unique<FileLocked>();
  int err = held->lock_.tryLock(fd_, base::LockKind::ProcessRecord);
  // Taken at once in the usual case; only a real wait runs the hook first.
  if (err == EWOULDBLOCK) {
    beforeWait();
    err = held->lock_.lock(fd_, base::LockKind::ProcessRecord);
  }
  if (err != 0) throw base::IoException(errnoText("Cannot lock", file_, err));
  if (!held->lock_.enterHeld()) {
    // Another thread of the process took it meanwhile: letting go would free its lock.
    held->lock_.keepWithDescriptor();
    if (errno != 0) throw base::IoException(errnoText("Cannot stat", file_, errno));
    throw OverlappingFileLock();
  }
  return held;
}

bool FileLock::probe() {
  initializeIfNeeded();
  if (base::FileLock::heldByProcess(fd_)) throw OverlappingFileLock();
  base::FileLock probed;
  int err = probed.tryLock(fd_, base::LockKind::ProcessRecord);
  if (err == EWOULDBLOCK) return false;
  if (err != 0) throw base::IoException(errnoText("Cannot lock", file_, err));
  return true;
}

std::optional<int64_t> FileLock::holderPid() {
  initializeIfNeeded();
  pid_t pid = base::fileLockHolder(fd_, base::LockKind::ProcessRecord);
  if (pid < 0) throw base::IoException(errnoText("Cannot inspect the lock of", file_, errno));
  if (pid == 0) return std::nullopt;
  return static_cast<int64_t>(pid);
}

void FileLocked::release() { lock_.release(); }

// ---- Pairs ----

Locks Locks::forDirectory(const std::string& daemonDir, bool fileLocks) {
  return fileLocks ? files(daemonDir) : pid(daemonDir);
}

Locks Locks::files(const std::string& daemonDir) {
  auto launcher = std::make_shared<FileLock>(daemonDir + "/launcherLock");
  auto daemon = std::make_shared<FileLock>(daemonDir + "/daemonLock");
  return Locks{launcher, daemon};
}

Locks Locks::pid(const std::string& daemonDir) {
  auto launcher = std::make_shared<PidLock>(daemonDir + "/launcherLock");
  auto daemon = std::make_shared<PidLock>(daemonDir + "/daemonLock");
  return Locks{launcher, daemon};
}

}  // namespace zarn::client::lock
