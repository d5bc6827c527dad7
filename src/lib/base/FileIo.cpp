#include "lib/base/FileIo.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

#include "lib/base/Exception.h"
#include "lib/base/ScopeGuard.h"
#include "lib/base/Writers.h"

namespace zarn::base {

namespace {
std::string reasonOf(int err) { return std::strerror(err); }
}  // namespace

UnwritableFile::UnwritableFile(const char* what, const std::string& path, int err)
    : IoException(std::string(what) + " " + path + ": " + reasonOf(err)), err_(err) {}

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() noexcept {
  if (fd_ < 0) return 0;
  int rc = ::close(release());
  return rc == 0 ? 0 : errno;
}

int openRetrying(const char* path, int flags, mode_t mode) noexcept {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int writeAll(int fd, std::string_view data) noexcept {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    off += static_cast<std::size_t>(n);
  }
  return 0;
}

int readAll(int fd, std::string& out, std::size_t limit, long long regularSize) {
  // Most files read here are a few bytes long: they go through a small buffer, and the string
  // gets exactly what came. Once a read fills that buffer, the rest is read straight into the
  // string in growing steps: no big buffer on the stack, whose fresh pages a short-lived
  // process pays for.
  char small[512];
  std::size_t taken = 0;
  std::size_t room = 0;
  // A regular file too big for that buffer is read whole into the string at once, one byte more
  // asked so that its end shows without a read of its own.
  if (regularSize >= static_cast<long long>(sizeof small) &&
      static_cast<unsigned long long>(regularSize) < limit)
    room = static_cast<std::size_t>(regularSize) + 1;
  for (;;) {
    const std::size_t at = out.size();
    char* into = small;
    if (room) {
      out.resize(at + room);
      into = out.data() + at;
    }
    const std::size_t asked = room ? room : sizeof small;
    ssize_t n = ::read(fd, into, asked);
    const std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (room)
      out.resize(at + got);
    else
      out.append(small, got);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    taken += got;
    if (taken > limit) return EFBIG;
    // A regular file that gives less than asked has no more at this moment.
    if (got < asked && regularSize >= 0 && taken >= static_cast<unsigned long long>(regularSize))
      return 0;
    if (got == asked) room = room ? std::min<std::size_t>(room * 2, 65536) : 4096;
  }
}

std::string readFile(const std::string& path) {
  UniqueFd fd(openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd) {
    int err = errno;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      throw IoException(path + ": Is a directory");
    throw IoException(path + ": " + reasonOf(err));
  }
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode))
    throw IoException(path + ": Is a directory");
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  if (readAll(fd.get(), out, SIZE_MAX, S_ISREG(st.st_mode) ? st.st_size : -1) != 0)
    throw IoException(path + ": read failed");
  return out;
}

int readFileInto(const std::string& path, std::string& out, int flags, std::size_t limit) {
  UniqueFd fd(openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
  if (!fd) return errno;
  return readAll(fd.get(), out, limit);
}

int createNewFile(const std::string& path, std::string_view text, mode_t mode,
                  bool* created) noexcept {
  if (created) *created = false;
  UniqueFd fd(
      openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd) return errno;
  if (created) *created = true;
  int err = writeAll(fd.get(), text);
  if (err == 0) err = fd.close();
  if (err != 0) {
    fd.reset();
    ::unlink(path.c_str());
  }
  return err;
}

void writeNewFile(const std::string& path, std::string_view text, mode_t mode) {
  if (int err = createNewFile(path, text, mode)) throw IoException(path + ": " + reasonOf(err));
}

int createReplacing(const std::string& path, mode_t mode) noexcept {
  // Created exclusively, which never follows a link; what stands in the way is unlinked (the
  // link itself, not what it points to). Only a link planted again as fast, every time, makes
  // it fail.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  }
  errno = EEXIST;
  return -1;
}

namespace {
// What a file's identity is made of, in the order of its text: device, inode, kind and mode,
// size, modification time (seconds, nanoseconds), status-change time (the same).
constexpr std::size_t kIdentityFields = 8;
std::array<unsigned long long, kIdentityFields> identityOf(const struct stat& st) noexcept {
  return {static_cast<unsigned long long>(st.st_dev),
          static_cast<unsigned long long>(st.st_ino),
          static_cast<unsigned long long>(st.st_mode),
          static_cast<unsigned long long>(st.st_size),
          static_cast<unsigned long long>(st.st_mtim.tv_sec),
          static_cast<unsigned long long>(st.st_mtim.tv_nsec),
          static_cast<unsigned long long>(st.st_ctim.tv_sec),
          static_cast<unsigned long long>(st.st_ctim.tv_nsec)};
}
}  // namespace

bool sameFileIdentity(const struct stat& a, const struct stat& b) noexcept {
  return identityOf(a) == identityOf(b);
}

std::string fileIdentity(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return {};
  // By hand rather than through formatted printing, which the warm road does not load. Room
  // for the largest value of every field, each with the separator after it.
  static constexpr char kAfter[kIdentityFields] = {':', ':', ':', ':', '.', ':', '.', ':'};
  char buf[kIdentityFields * (std::numeric_limits<unsigned long long>::digits10 + 2)];
  char* at = buf;
  const auto fields = identityOf(st);
  for (std::size_t i = 0; i < kIdentityFields; ++i) {
    at = std::to_chars(at, buf + sizeof buf, fields[i]).ptr;
    *at++ = kAfter[i];
  }
  // The last separator is not part of the text.
  return std::string(buf, static_cast<std::size_t>(at - buf - 1));
}

namespace {
// What the name of a copy of writeFileAtomically holds between the file's name and the writer's.
constexpr std::string_view kCopyMark = ".tmp-";

// The id of the process that wrote the copy of that name ("<file>.tmp-<pid>-<n>"), or 0 for a
// name of another form.
pid_t copysWriter(std::string_view name) {
  const std::size_t mark = name.rfind(kCopyMark);
  if (mark == std::string_view::npos || mark == 0) return 0;
  const char* at = name.data() + mark + kCopyMark.size();
  const char* end = name.data() + name.size();
  pid_t pid = 0;
  auto [afterPid, pidErr] = std::from_chars(at, end, pid);
  if (pidErr != std::errc() || afterPid == at || pid <= 0 || afterPid == end || *afterPid != '-')
    return 0;
  unsigned long long n = 0;
  auto [afterN, nErr] = std::from_chars(afterPid + 1, end, n);
  if (nErr != std::errc() || afterN == afterPid + 1 || afterN != end) return 0;
  return pid;
}
}  // namespace

void writeFileAtomically(const std::string& path, std::string_view text, mode_t mode) {
  // Unique among the threads and processes that write the same file at once.
  static std::atomic<std::uint64_t> counter{0};
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, "%.*s%d-%llu", static_cast<int>(kCopyMark.size()),
                kCopyMark.data(), static_cast<int>(::getpid()),
                static_cast<unsigned long long>(counter++));
  std::string tmp = path + suffix;
  bool created = false;
  int err = createNewFile(tmp, text, mode, &created);
  if (err == EEXIST && !created) {
    // No thread of this process made it (their numbers differ): a process that had this id
    // before was killed before its rename. Its copy goes, and this one is made in its place.
    ::unlink(tmp.c_str());
    err = createNewFile(tmp, text, mode, &created);
  }
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
  }
  if (err != 0) throw UnwritableFile("Cannot write", path, err);
}

void removeGoneWritersCopies(const std::string& dir) {
  UniqueFd dirFd(openRetrying(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd) return;
  DIR* listing = ::fdopendir(dirFd.get());
  if (!listing) return;
  dirFd.release();
  ScopeGuard closeListing([listing] { ::closedir(listing); });
  const pid_t self = ::getpid();
  while (const dirent* e = ::readdir(listing)) {
    const pid_t writer = copysWriter(e->d_name);
    if (writer == 0 || writer == self) continue;
    // A writer that still runs (or runs as another user) may be about to rename its copy.
    if (::kill(writer, 0) == 0 || errno != ESRCH) continue;
    // Through the folder as listed; a folder of that name is not a copy, and stays.
    ::unlinkat(::dirfd(listing), e->d_name, 0);
  }
}

uid_t effectiveUid() noexcept {
  static const uid_t uid = ::geteuid();
  return uid;
}

namespace {
// Why a folder found at dir (as lstat or fstat tells of it) is not the current user's to keep
// state in: absent when it is. Write by other users counts only when `strict`.
std::optional<NotOwnFolder> notOwnFolder(const std::string& dir, const struct stat& st,
                                         bool strict) {
  using Kind = NotOwnFolder::Kind;
  if (S_ISLNK(st.st_mode))
    return NotOwnFolder(Kind::Link, dir + " is a symbolic link, not a directory");
  if (!S_ISDIR(st.st_mode)) return NotOwnFolder(Kind::NotAFolder, dir + " is not a directory");
  if (st.st_uid != effectiveUid())
    return NotOwnFolder(Kind::OtherOwner, dir + " is not owned by the current user");
  if (strict && othersMayWrite(st))
    return NotOwnFolder(Kind::OthersMayWrite, dir + " " + othersMayWriteReason(st));
  return std::nullopt;
}

// Creates the missing folders of the path, each without write for group or others (mkdir
// can only take bits away from the mode it is given).
void makeParents(const std::filesystem::path& dir) {
  // The missing ones, innermost first, then made outermost first.
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (std::filesystem::path at = dir; !at.empty() && !std::filesystem::is_directory(at, ec);
       at = at.parent_path()) {
    missing.push_back(at);
    if (at.parent_path() == at) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST)
      throw UnwritableFile("Cannot create directory", it->string(), errno);
  }
}
}  // namespace

void makeOwnerOnlyFolder(const std::string& dir) {
  // A folder that is already the user's alone (every run's case) needs one look.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == effectiveUid() &&
      (st.st_mode & 077) == 0)
    return;
  // Created owner-only at once: there is no moment in which others may enter it. The parents
  // are looked at only when they are missing, which most runs do not meet.
  int rc = ::mkdir(dir.c_str(), 0700);
  if (rc != 0 && errno == ENOENT) {
    makeParents(std::filesystem::path(dir).parent_path());
    rc = ::mkdir(dir.c_str(), 0700);
  }
  if (rc == 0) return;
  if (errno != EEXIST) throw UnwritableFile("Cannot create directory", dir, errno);
  if (::lstat(dir.c_str(), &st) != 0) throw UnwritableFile("Cannot create directory", dir, errno);
  if (auto why = notOwnFolder(dir, st, false)) throw *why;
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    throw IoException("Cannot make " + dir + " owner-only: " + reasonOf(errno));
}

bool requireOwnFolder(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    throw IoException(dir + ": " + reasonOf(errno));
  }
  if (auto why = notOwnFolder(dir, st, true)) throw *why;
  return true;
}

UniqueFd openOwnFolder(const std::string& dir, mode_t mode) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  UniqueFd fd(openRetrying(dir.c_str(), kFlags));
  if (!fd && errno == ENOENT) {
    // Made with the mode, which the umask can only narrow; found made meanwhile, it is judged
    // like any other.
    int rc = ::mkdir(dir.c_str(), mode);
    if (rc != 0 && errno == ENOENT) {
      makeParents(std::filesystem::path(dir).parent_path());
      rc = ::mkdir(dir.c_str(), mode);
    }
    if (rc != 0 && errno != EEXIST) throw UnwritableFile("Cannot create directory", dir, errno);
    fd.reset(openRetrying(dir.c_str(), kFlags));
  }
  struct stat st {};
  if (!fd) {
    int err = errno;
    if (err == ENOTDIR && ::stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      throw NotOwnFolder(NotOwnFolder::Kind::NotAFolder, dir + " is not a directory");
    throw IoException(dir + ": " + reasonOf(err));
  }
  if (::fstat(fd.get(), &st) != 0) throw IoException(dir + ": " + reasonOf(errno));
  auto why = notOwnFolder(dir, st, true);
  if (!why) return fd;
  // What the user sees at the path is a link: it is named, since the folder judged is its target.
  struct stat at {};
  char target[4096];
  ssize_t n = -1;
  if (::lstat(dir.c_str(), &at) == 0 && S_ISLNK(at.st_mode))
    n = ::readlink(dir.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) throw *why;
  std::string text = why->message();
  text.insert(dir.size(),
              " (a symbolic link to " + std::string(target, static_cast<std::size_t>(n)) + ")");
  throw NotOwnFolder(why->kind(), text);
}

}  // namespace zarn::base
