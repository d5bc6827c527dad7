/*
 * Implements file metadata, reading, writing, directory creation, moving, removal and tree walking
 * on Linux system calls. Operations that open or change files pass their Path to checker() first,
 * and a failed call's errno goes mostly through throwErrno, which picks the exception type. Writes
 * meet in WriteBodyOp, and parent folders are made by makeDir.all before the target is touched.
 * Recursive removal is built on the walk, which runs as a generator and hands entries to a handler
 * until it answers End.
 */
#include "lib/paths/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "lib/base/FileIo.h"
#include "lib/base/Utf.h"
#include "lib/paths/FdStreams.h"
#include "lib/paths/LineSplitter.h"

namespace dupra {

// ---- failures ----

FileSystemException::FileSystemException(std::string file, std::optional<std::string> otherFile,
                                         std::optional<std::string> reason)
    : IoException([&] {
        // The base is initialised before the members, so the message is built while the parameters
        // still hold their text; the moves below empty them.
        std::string m = file;
        if (otherFile) m += " -> " + *otherFile;
        if (reason) m += ": " + *reason;
        return m;
      }()),
      file_(std::move(file)),
      other_(std::move(otherFile)),
      reason_(std::move(reason)) {}

// Never returns, so callers can use it as the last step of a failed branch. The errno must be read
// before another call can overwrite it. Kinds whose type already tells the reason carry none; the
// others add the system's text.
void throwErrno(int err, const std::string& file, const std::optional<std::string>& other) {
  switch (err) {
    case ENOENT:
      throw NoSuchFileException(file, other);
    case EEXIST:
      throw FileAlreadyExistsException(file, other);
    case EACCES:
    case EPERM:
      throw AccessDeniedException(file, other);
    case ENOTDIR:
      throw NotDirectoryException(file, other, std::string(std::strerror(err)));
    case ENOTEMPTY:
      throw DirectoryNotEmptyException(file, other);
    case ELOOP:
      throw FileSystemException(
          file, other,
          std::string(std::strerror(err)) + " or unable to access attributes of symbolic link");
    default:
      throw FileSystemException(file, other, std::string(std::strerror(err)));
  }
}

// ---- metadata ----

std::string toString(FileType t) {
  switch (t) {
    case FileType::File:
      return "File";
    case FileType::Dir:
      return "Dir";
    case FileType::SymLink:
      return "SymLink";
    case FileType::Other:
      return "Other";
  }
  // Reached only by a value outside the enumerators.
  return "Other";
}

// On a clock coarser than a nanosecond the cast drops the remainder, rounding toward zero.
std::chrono::system_clock::time_point FileTime::toTimePoint() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(nanos)));
}

// Formats as UTC with the fraction's trailing zeros removed: 1500000000 gives
// "1970-01-01T00:00:01.5Z", and a zero fraction is left out entirely.
std::string FileTime::toString() const {
  std::int64_t secs = nanos / 1000000000;
  std::int64_t frac = nanos % 1000000000;
  // Division truncates toward zero, so times before 1970 need a borrow: nanos -1 gives secs 0 and
  // frac -1, which become -1 and 999999999, shown as 23:59:59.999999999 on 1969-12-31.
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  if (frac != 0) {
    char f[16];
    // Padding to nine digits keeps leading zeros, which carry the value: 5000000 becomes
    // "005000000" and then "005".
    std::snprintf(f, sizeof f, "%09lld", static_cast<long long>(frac));
    std::string fs = f;
    while (!fs.empty() && fs.back() == '0') fs.pop_back();
    out += '.';
    out += fs;
  }
  out += 'Z';
  return out;
}

std::string StatInfo::toString() const {
  return "StatInfo(" + std::to_string(size) + "," + mtime.toString() + "," + ctime.toString() +
         "," + atime.toString() + "," + dupra::toString(fileType) + ")";
}

namespace {

FileTime fromTs(const statx_timestamp& t) { return FileTime{t.tv_sec * 1000000000LL + t.tv_nsec}; }

// Reads the metadata of name relative to dirfd; returns 0 or the errno.
int statInfoAt(int dirfd, const char* name, bool follow, StatInfo& out) {
  struct statx sx {};
  const int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::statx(dirfd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return errno;
  out.size = static_cast<std::int64_t>(sx.stx_size);
  out.mtime = fromTs(sx.stx_mtime);
  // ctime holds the creation time, not the inode change time. A file system that reports no birth
  // time leaves the mask bit unset, and the modification time stands in.
  out.ctime = (sx.stx_mask & STATX_BTIME) ? fromTs(sx.stx_btime) : out.mtime;
  out.atime = fromTs(sx.stx_atime);
  const auto mode = sx.stx_mode;
  if (S_ISREG(mode)) {
    out.fileType = FileType::File;
  } else if (S_ISDIR(mode)) {
    out.fileType = FileType::Dir;
  } else if (S_ISLNK(mode)) {
    out.fileType = FileType::SymLink;
  } else {
    out.fileType = FileType::Other;
  }
  return 0;
}

const char* c(const Path& p) { return p.toString().c_str(); }

}  // namespace

StatInfo StatInfo::make(const Path& p, bool followLinks) {
  StatInfo s;
  if (const int err = statInfoAt(AT_FDCWD, c(p), followLinks, s)) throwErrno(err, p.toString());
  return s;
}

// Follows links, so a dangling link counts as absent; a stat failure for another reason, such as
// an unreadable parent, also gives false.
bool ExistsOp::operator()(const Path& p) const noexcept {
  struct stat st {};
  return ::stat(c(p), &st) == 0;
}

bool IsDirOp::operator()(const Path& p) const noexcept {
  struct stat st {};
  return ::stat(c(p), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat looks at the link itself, so a dangling link still answers true.
bool IsLinkOp::operator()(const Path& p) const noexcept {
  struct stat st {};
  return ::lstat(c(p), &st) == 0 && S_ISLNK(st.st_mode);
}

std::int64_t SizeOp::operator()(const Path& p) const {
  struct stat st {};
  if (::stat(c(p), &st) != 0) throwErrno(errno, p.toString());
  return static_cast<std::int64_t>(st.st_size);
}

// ---- reading ----

namespace {

int openForRead(const Path& p) {
  checker()(p);
  // O_CLOEXEC keeps the descriptor from leaking into programs started by this process.
  const int fd = zarn::base::openRetrying(c(p), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throwErrno(errno, p.toString());
  return fd;
}

}  // namespace

// The file is opened here, not at the first read, so a missing file fails at once; the returned
// stream owns the descriptor.
std::unique_ptr<ostrel::InputStream> ReadOp::InputStreamOp::operator()(const Path& p) const {
  return std::make_unique<FdInputStream>(openForRead(p), p.toString());
}

std::string ReadOp::BytesOp::operator()(const Path& p) const {
  FdInputStream in(openForRead(p), p.toString());
  std::string out;
  struct stat st {};
  // The size is just a hint for reserve. The loop reads to end of file, so a file that grows, or
  // one that reports size 0 but has content, is still read to its end.
  if (::fstat(in.fd(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[8192];
  for (;;) {
    const long r = in.read(buf, sizeof buf);
    if (r < 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  return out;
}

// The Charset argument is ignored; the bytes are decoded as UTF-8 by the lenient decoder, unlike
// the line reader, which rejects invalid bytes.
std::string ReadOp::operator()(const Path& p, Charset) const {
  return ostrel::decodeUtf8Lenient(bytes(p));
}

ostrel::Generator<std::string> ReadOp::LinesOp::StreamOp::operator()(const Path& p, Charset) const {
  return ostrel::Generator<std::string>::of(
      [p](const ostrel::Generator<std::string>::Handler& handleItem) {
        // Opening inside the function ties the descriptor to one run: it is closed when the run
        // ends, whether by the last line, an End answer or an exception.
        FdInputStream in(openForRead(p), p.toString());
        LineSplitter lines;
        std::string line;
        ostrel::Action last = ostrel::Continue;
        while (lines.next(in, line)) {
          // Validity is checked line by line, so lines before the bad one have already reached the
          // handler.
          if (!zarn::base::isValidUtf8(line)) throw MalformedInputException(1);
          last = handleItem(line);
          if (last == ostrel::End) break;
        }
        return last;
      },
      "LinesGenerator(" + p.toString() + ")");
}

std::vector<std::string> ReadOp::LinesOp::operator()(const Path& p) const {
  return stream(p).toBuffer();
}

// ---- writing ----

namespace {

// One buffer of 8192 bytes in front of a descriptor; written out by flush.
class BufferedFdOutput : public ostrel::OutputStream {
 public:
  BufferedFdOutput(int fd, std::string what) : out_(fd, std::move(what)) {}
  // Data of 8192 bytes or more skips the buffer, but buffered bytes go out first to keep the
  // order. Smaller data is gathered: with 8000 bytes held, 300 more would make 8300, so the buffer
  // is flushed and the 300 start a new one.
  void write(const char* b, std::size_t n) override {
    if (n >= sizeof buf_) {
      flush();
      out_.write(b, n);
      return;
    }
    if (len_ + n > sizeof buf_) flush();
    std::memcpy(buf_ + len_, b, n);
    len_ += n;
  }
  using ostrel::OutputStream::write;
  void flush() override {
    if (len_ > 0) {
      const std::size_t n = len_;
      // Reset before the write, so a flush after a failed one does not send the same bytes again.
      len_ = 0;
      out_.write(buf_, n);
    }
  }

 private:
  // Writes to a descriptor it does not own.
  struct Raw {
    Raw(int f, std::string w) : fd(f), what(std::move(w)) {}
    void write(const char* b, std::size_t n) {
      if (const int err = zarn::base::writeAll(fd, std::string_view(b, n))) throwErrno(err, what);
    }
    int fd;
    std::string what;
  };
  Raw out_;
  char buf_[8192];
  std::size_t len_ = 0;
};

}  // namespace

Source::Source(std::string text)
    : writable_(std::make_shared<ostrel::StringWritable>(std::move(text))) {}
Source::Source(std::string_view text) : Source(std::string(text)) {}
// The text must be a non-null, zero-terminated string; it ends at the first zero byte.
Source::Source(const char* text) : Source(std::string(text)) {}
Source::Source(ostrel::InputStream& in)
    : writable_(std::make_shared<ostrel::InputStreamReadable>(in)) {}

// Leaves fd open for its owner. The final flush is required: the buffer has no destructor that
// writes it out, so a tail shorter than 8192 bytes would be lost.
void Source::writeBytesToFd(int fd, const std::string& what) const {
  BufferedFdOutput out(fd, what);
  writable_->writeBytesTo(out);
  out.flush();
}

// Translates the option bits into open flags, opens the target, positions it and streams the data.
// CREATE_NEW takes precedence over CREATE, and a file that fails midway keeps what was written so
// far.
void WriteOp::WriteBodyOp::operator()(const Path& target, const Source& data, unsigned options,
                                      std::int64_t startPosition) const {
  checker()(target);
  int flags = O_CLOEXEC;
  flags |= (options & WRITE) ? O_WRONLY : O_RDONLY;
  if (options & CREATE_NEW) {
    // O_EXCL makes the existence test and the creation one step, so an existing target fails with
    // EEXIST and is left unchanged.
    flags |= O_CREAT | O_EXCL;
  } else if (options & CREATE) {
    flags |= O_CREAT;
  }
  if (options & APPEND) flags |= O_APPEND;
  if (options & TRUNCATE_EXISTING) flags |= O_TRUNC;
  const zarn::base::UniqueFd fd(zarn::base::openRetrying(c(target), flags, kNewFileMode));
  if (!fd) {
    const int err = errno;
    if (err == EISDIR) throw FileSystemException(target.toString(), std::nullopt, "Is a directory");
    throwErrno(err, target.toString());
  }
  if (startPosition < 0) throw zarn::base::IllegalArgument("Negative position");
  // Appending ignores the position, since O_APPEND sends each write to the end. A position past
  // the end leaves a gap that reads as zero bytes.
  if (!(options & APPEND) && startPosition > 0 && ::lseek(fd.get(), startPosition, SEEK_SET) < 0) {
    throwErrno(errno, target.toString());
  }
  data.writeBytesToFd(fd.get(), target.toString());
}

namespace {
void makeParents(const Path& target) {
  // A root has no parent to make. Passing true accepts a parent that is a link to a directory.
  if (target.segmentCount() > 0) makeDir.all(target / up, true);
}
}  // namespace

void WriteOp::operator()(const Path& target, const Source& data, bool createParents) const {
  if (createParents) makeParents(target);
  // CREATE_NEW makes this form refuse an existing target; AppendOp and OverOp accept one.
  write(target, data, CREATE_NEW | WRITE, 0);
}

void WriteOp::AppendOp::operator()(const Path& target, const Source& data,
                                   bool createParents) const {
  if (createParents) makeParents(target);
  dupra::write.write(target, data, CREATE | APPEND | WRITE, 0);
}

void WriteOp::OverOp::operator()(const Path& target, const Source& data, std::int64_t startPosition,
                                 bool createParents, bool truncateExisting) const {
  // Checked before anything is opened, so a bad position never truncates a file.
  if (startPosition < 0) throw zarn::base::IllegalArgument("Negative position");
  if (createParents) makeParents(target);
  // Without truncation, bytes outside the written range survive: "XY" at position 2 over "abcdef"
  // leaves "abXYef". With truncation the file is emptied first, so the bytes before the position
  // read as zeros.
  dupra::write.write(target, data, CREATE | WRITE | (truncateExisting ? TRUNCATE_EXISTING : 0u),
                     startPosition);
}

// ---- directories ----

namespace {

// The folder above a path as text ("" for a relative name of one segment, "/" for one below
// the root); trailing slashes are not segments.
std::string parentText(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Doubled slashes resolve over two calls: "/x//y" gives "/x/", whose trailing slash the next
  // call strips before giving "/".
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// Creates one folder; an existing directory (not followed through a link) is fine. 0, or the
// errno of the failure (EEXIST for something else in the way).
int makeOneFolder(const std::string& d) {
  if (::mkdir(d.c_str(), kNewFolderMode) == 0) return 0;
  const int err = errno;
  if (err == EEXIST) {
    struct stat st {};
    // The lstat must not overwrite the answer, so the mkdir errno was saved first. A folder that
    // another process made in the meantime also passes here.
    if (::lstat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  }
  return err;
}

// A failure names the folder that could not be made, or `asked` when given.
void makeFolders(const std::string& path, bool acceptLinkToDirectory, const std::string* asked) {
  auto fail = [&](int err, const std::string& at) { throwErrno(err, asked ? *asked : at); };
  if (path.empty()) return;
  if (acceptLinkToDirectory) {
    struct stat st {};
    // Accepts just a link that leads to a directory. A real directory falls through to
    // makeOneFolder, which accepts it, while an unaccepted link ends there with EEXIST.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::lstat(path.c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode))
      return;
  }
  const int err = makeOneFolder(path);
  if (err == 0) return;
  // ENOENT means that a parent is missing; other errors would not be cured by creating ancestors.
  if (err != ENOENT) fail(err, path);
  // Find the nearest existing ancestor (links followed), then create everything below it.
  std::vector<std::string> missing{path};
  // Climbs from the path upward, then creates in reverse. For "/a/b/c" with only "/a" present,
  // missing holds "/a/b/c" and "/a/b", and "/a/b" is made first.
  for (std::string parent = parentText(path); !parent.empty() && parent != "/";
       parent = parentText(parent)) {
    struct stat st {};
    if (::stat(parent.c_str(), &st) == 0) break;
    if (errno != ENOENT) fail(errno, parent);
    missing.push_back(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (const int e = makeOneFolder(*it)) fail(e, *it);
  }
}

}  // namespace

void MakeDirOp::AllOp::operator()(const Path& p, bool acceptLinkToDirectory) const {
  checker()(p);
  makeFolders(p.toString(), acceptLinkToDirectory, nullptr);
}

void MakeDirOp::AllOp::operator()(const std::string& path, bool acceptLinkToDirectory) const {
  // Passing the address of path makes failures name the path the caller gave, even when an
  // ancestor is what could not be made.
  makeFolders(path, acceptLinkToDirectory, &path);
}

namespace {

// Copies a regular file, its permissions and times, for a move across file systems.
void copyRegularFile(const Path& from, const Path& to, const struct stat& st) {
  const int in = ::open(c(from), O_RDONLY | O_CLOEXEC);
  if (in < 0) throwErrno(errno, from.toString());
  FdInputStream src(in, from.toString());
  // O_EXCL refuses a target that has appeared since the caller looked, so the unlink in the
  // handler below removes a file this call created.
  const int out = ::open(c(to), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) throwErrno(errno, to.toString());
  try {
    FdOutputStream dst(out, to.toString());
    char buf[65536];
    for (;;) {
      const long r = src.read(buf, sizeof buf);
      if (r < 0) break;
      dst.write(buf, static_cast<std::size_t>(r));
    }
    // Times are set after the last write, which would otherwise change them again. The mode is set
    // once more because the umask may have removed bits at creation.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(dst.fd(), times);
    ::fchmod(dst.fd(), st.st_mode & 07777);
  } catch (...) {
    ::unlink(c(to));
    throw;
  }
}

// Removes a single entry. lstat makes a link to a directory count as a link, so the link is
// unlinked and its target stays.
void deleteEntry(const Path& target) {
  struct stat st {};
  if (::lstat(c(target), &st) != 0) throwErrno(errno, target.toString());
  if (S_ISDIR(st.st_mode)) {
    if (::rmdir(c(target)) != 0) {
      const int err = errno;
      // Systems may report a directory with content by either errno.
      if (err == EEXIST || err == ENOTEMPTY) throw DirectoryNotEmptyException(target.toString());
      throwErrno(err, target.toString());
    }
  } else if (::unlink(c(target)) != 0) {
    throwErrno(errno, target.toString());
  }
}

}  // namespace

// Renames where possible. The atomic form never falls back to copying; the other clears an
// existing target first when allowed, and across file systems copies a file, a link or an empty
// directory before deleting the source.
void MoveOp::operator()(const Path& from, const Path& to, bool replaceTarget, bool atomic,
                        bool createParents) const {
  checker()(from);
  checker()(to);
  if (createParents && to.segmentCount() > 0) makeDir.all(to / up, true);
  zarn::base::require(!to.startsWith(from), "Can't move a directory into itself: " + to.toString() +
                                                " is inside " + from.toString());
  if (atomic) {
    int rc;
    if (!replaceTarget) {
      // One rename that refuses an existing target; where the file system cannot do that,
      // test first (the small race is the file system's limit).
      rc = ::renameat2(AT_FDCWD, c(from), AT_FDCWD, c(to), RENAME_NOREPLACE);
      // These errnos mean that the file system or the kernel does not support the no-replace flag,
      // not that the target exists.
      if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        struct stat st {};
        if (::lstat(c(to), &st) == 0) throw FileAlreadyExistsException(to.toString());
        rc = ::rename(c(from), c(to));
      }
    } else {
      rc = ::rename(c(from), c(to));
    }
    if (rc != 0) {
      const int err = errno;
      // A rename cannot cross file systems, and a copy followed by a delete would not be atomic.
      if (err == EXDEV)
        throw AtomicMoveNotSupportedException(from.toString(), to.toString(), std::strerror(err));
      if (err == EEXIST) throw FileAlreadyExistsException(to.toString());
      throwErrno(err, from.toString(), to.toString());
    }
    return;
  }
  struct stat src {};
  if (::lstat(c(from), &src) != 0) throwErrno(errno, from.toString());
  struct stat dst {};
  if (::lstat(c(to), &dst) == 0) {
    // Both paths name the same file, for instance as hard links. Returning here keeps deleteEntry
    // from removing a name and leaves both in place.
    if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return;
    if (!replaceTarget) throw FileAlreadyExistsException(to.toString());
    deleteEntry(to);
  }
  if (::rename(c(from), c(to)) == 0) return;
  const int err = errno;
  if (err != EXDEV) {
    if (err == ENOTEMPTY || err == EEXIST) throw DirectoryNotEmptyException(to.toString());
    throwErrno(err, from.toString(), to.toString());
  }
  // Across file systems: copy, then delete the source.
  if (S_ISDIR(src.st_mode)) {
    DIR* d = ::opendir(c(from));
    if (d == nullptr) throwErrno(errno, from.toString());
    bool empty = true;
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        empty = false;
        break;
      }
    }
    ::closedir(d);
    // A directory with content is refused before anything is created on the other side.
    if (!empty) throw DirectoryNotEmptyException(from.toString());
    if (::mkdir(c(to), src.st_mode & 07777) != 0) throwErrno(errno, to.toString());
    if (::rmdir(c(from)) != 0) {
      // Saved before the undo, whose own call may change errno. When the source cannot be removed,
      // the new target is taken away, so the entry does not end up in both places; the link and
      // file branches do the same.
      const int e2 = errno;
      ::rmdir(c(to));
      throwErrno(e2, from.toString());
    }
  } else if (S_ISLNK(src.st_mode)) {
    // A link's size is the length of its target, but some file systems report 0, for which 4096 is
    // assumed. readlink adds no terminator, so the string is cut to the returned length.
    std::string target(static_cast<std::size_t>(src.st_size > 0 ? src.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(c(from), target.data(), target.size());
    if (n < 0) throwErrno(errno, from.toString());
    target.resize(static_cast<std::size_t>(n));
    if (::symlink(target.c_str(), c(to)) != 0) throwErrno(errno, to.toString());
    if (::unlink(c(from)) != 0) {
      const int e2 = errno;
      ::unlink(c(to));
      throwErrno(e2, from.toString());
    }
  } else {
    copyRegularFile(from, to, src);
    if (::unlink(c(from)) != 0) {
      const int e2 = errno;
      ::unlink(c(to));
      throwErrno(e2, from.toString());
    }
  }
}

// Returns true when this call removed the entry and false when it was already gone. ENOENT is
// tested again after the lstat because the entry can vanish in between.
bool RemoveOp::operator()(const Path& target, bool mustExist) const {
  checker()(target);
  struct stat st {};
  if (::lstat(c(target), &st) != 0) {
    const int err = errno;
    if (err == ENOENT && !mustExist) return false;
    throwErrno(err, target.toString());
  }
  if (S_ISDIR(st.st_mode)) {
    if (::rmdir(c(target)) != 0) {
      const int err = errno;
      if (err == ENOENT && !mustExist) return false;
      if (err == EEXIST || err == ENOTEMPTY) throw DirectoryNotEmptyException(target.toString());
      throwErrno(err, target.toString());
    }
  } else if (::unlink(c(target)) != 0) {
    const int err = errno;
    if (err == ENOENT && !mustExist) return false;
    throwErrno(err, target.toString());
  }
  return true;
}

void RemoveOp::AllOp::operator()(const Path& target, bool ignoreFailures) const {
  zarn::base::require(target.segmentCount() > 0,
                      "Cannot remove a root directory: " + target.toString());
  checker()(target);
  struct stat st {};
  // A target that cannot be examined, such as a missing one, ends the call quietly.
  if (::lstat(c(target), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // Post-order hands over a directory after its contents, so it is empty when its turn comes.
    // Links are not followed, so nothing outside the tree is reached through them, and the target
    // itself is left for the last step below.
    walk.stream(target, nullptr, false, false, 2147483647, false).foreach ([&](const Path& p) {
      if (ignoreFailures) {
        try {
          dupra::remove(p, false);
        } catch (const std::exception&) {
        }
      } else {
        dupra::remove(p, false);
      }
    });
  }
  if (ignoreFailures) {
    try {
      deleteEntry(target);
    } catch (const std::exception&) {
    }
  } else {
    deleteEntry(target);
  }
}

// ---- walking ----

namespace {

// The settings of one walk, shared with the generator's function through a pointer and read
// without being changed.
struct WalkParams {
  Path root;
  WalkOp::StreamOp::AttrsOp::Skip skip;
  bool preOrder;
  bool followLinks;
  int maxDepth;
  bool includeTarget;
};

using PairHandler = ostrel::Generator<std::pair<Path, StatInfo>>::Handler;

struct DirCloser {
  void operator()(DIR* d) const {
    if (d) ::closedir(d);
  }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// One open directory on the path from the walked entry down to the current one. stat is kept for
// the post-order visit, and dev and ino identify the directory in the loop test. Each frame holds
// a descriptor, so their number grows with the depth of the tree.
struct Frame {
  DirPtr dir;
  Path path;
  StatInfo stat;
  dev_t dev;
  ino_t ino;
  int depth;
};

// Reads an entry's metadata as the tree walk does: with links followed when asked, falling back
// to the link itself when its target cannot be read.
bool entryStat(int dirfd, const char* name, bool follow, StatInfo& si, struct stat& st) {
  if (follow) {
    // A dangling link fails here and is then reported as a SymLink by the fallback.
    if (::fstatat(dirfd, name, &st, 0) == 0 && statInfoAt(dirfd, name, true, si) == 0) return true;
  }
  return ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         statInfoAt(dirfd, name, false, si) == 0;
}

// Walks one entry of the root and everything below it, iteratively. Returns false when the
// handler answered End.
bool walkEntry(const WalkParams& w, int parentFd, const Path& entry, const char* name, int maxDepth,
               const PairHandler& handleItem) {
  std::vector<Frame> stack;
  // Visits path (name relative to dirfd) at depth; returns false to stop everything.
  auto visit = [&](int dirfd, const Path& p, const char* nm, int depth) -> bool {
    StatInfo si;
    struct stat st {};
    if (!entryStat(dirfd, nm, w.followLinks, si, st)) return true;  // cannot be visited: left out
    // A skipped directory is neither handed over nor opened, so its whole subtree is left out.
    if (w.skip && w.skip(p, si)) return true;
    // Entries at the depth limit are handed over without being opened. Since runWalk passes its
    // maxDepth less one, a walk with maxDepth 1 has limit 0 and stops at the root's direct
    // entries.
    if (depth >= maxDepth || !S_ISDIR(st.st_mode)) return handleItem({p, si}) == ostrel::Continue;
    if (w.followLinks) {
      for (const auto& f : stack) {
        if (f.dev == st.st_dev && f.ino == st.st_ino) return true;  // a loop of links: left out
      }
    }
    // O_NOFOLLOW covers an entry that is replaced by a link after its metadata was read: the open
    // fails and the entry is left out.
    const int fd =
        ::openat(dirfd, nm, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (w.followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) return true;
    DirPtr d(::fdopendir(fd));
    // fdopendir takes over the descriptor only on success, so a failure leaves it to be closed
    // here.
    if (!d) {
      ::close(fd);
      return true;
    }
    if (w.preOrder) {
      if (handleItem({p, si}) != ostrel::Continue) return false;
    }
    stack.push_back(Frame{std::move(d), p, si, st.st_dev, st.st_ino, depth});
    return true;
  };
  if (!visit(parentFd, entry, name, 0)) return false;
  while (!stack.empty()) {
    Frame& top = stack.back();
    errno = 0;
    dirent* e = ::readdir(top.dir.get());
    if (e == nullptr) {
      // Done with this directory (a failure while listing it is ignored).
      Frame done = std::move(stack.back());
      // top refers to a removed element from here on, so the visit uses the path and metadata
      // moved into done.
      stack.pop_back();
      if (!w.preOrder) {
        if (handleItem({done.path, done.stat}) != ostrel::Continue) return false;
      }
      continue;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const Path child = top.path / PathChunk(std::string_view(e->d_name));
    // Taken before visit, whose push_back may move the frames and leave top dangling. The
    // descriptor stays valid, as it belongs to the DIR and not to the frame's place in the vector.
    const int fd = ::dirfd(top.dir.get());
    const int depth = top.depth + 1;
    if (!visit(fd, child, e->d_name, depth)) return false;
  }
  return true;
}

// Hands over the root first or last, according to preOrder, and walks its entries in between. An
// answer other than Continue from the root ends the walk, and a stop below it also skips the
// closing visit of the root.
ostrel::Action runWalk(const WalkParams& w, const PairHandler& handleItem) {
  ostrel::Action answer = ostrel::Continue;
  if (w.includeTarget && w.preOrder) {
    answer = handleItem({w.root, StatInfo::make(w.root, true)});
    if (answer != ostrel::Continue) return answer;
  }
  // A root that is no directory yields just itself when included; otherwise the open below fails
  // and reports it as not a directory.
  if (isDir(w.root) || !w.includeTarget) {
    // Without O_NOFOLLOW, a root that is a link to a directory is walked even when links below it
    // are not followed.
    const int fd = ::open(c(w.root), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == ENOTDIR) throw NotDirectoryException(w.root.toString());
      throwErrno(err, w.root.toString());
    }
    DirPtr d(::fdopendir(fd));
    if (!d) {
      const int err = errno;
      ::close(fd);
      throwErrno(err, w.root.toString());
    }
    while (answer == ostrel::Continue) {
      dirent* e = ::readdir(d.get());
      if (e == nullptr) break;
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      // Tested once an entry is found, so an empty root passes with a limit of 0. The depth handed
      // on would be 0 - 1 = -1.
      if (w.maxDepth < 1) throw zarn::base::IllegalArgument("'maxDepth' is negative");
      const Path entry = w.root / PathChunk(std::string_view(e->d_name));
      if (!walkEntry(w, ::dirfd(d.get()), entry, e->d_name, w.maxDepth - 1, handleItem))
        answer = ostrel::End;
    }
  }
  if (answer == ostrel::Continue && w.includeTarget && !w.preOrder) {
    answer = handleItem({w.root, StatInfo::make(w.root, true)});
  }
  return answer;
}

}  // namespace

// Checks the root when the generator is made, while the tree is read when it runs. Without
// followLinks the check looks at the link itself, so a dangling link passes it.
ostrel::Generator<std::pair<Path, StatInfo>> WalkOp::StreamOp::AttrsOp::operator()(
    const Path& root, Skip skip, bool preOrder, bool followLinks, int maxDepth,
    bool includeTarget) const {
  checker()(root);
  struct stat st {};
  const int rc = followLinks ? ::stat(c(root), &st) : ::lstat(c(root), &st);
  if (rc != 0) throw NoSuchFileException(root.toString());
  auto params = std::make_shared<WalkParams>(
      WalkParams{root, std::move(skip), preOrder, followLinks, maxDepth, includeTarget});
  return ostrel::Generator<std::pair<Path, StatInfo>>::of(
      [params](const PairHandler& h) { return runWalk(*params, h); },
      "WalkGenerator(" + root.toString() + ")");
}

ostrel::Generator<Path> WalkOp::StreamOp::operator()(const Path& root, Skip skip, bool preOrder,
                                                     bool followLinks, int maxDepth,
                                                     bool includeTarget) const {
  AttrsOp::Skip pairSkip;
  // An empty skip stays empty, so the walk's own test bypasses the call; wrapping it regardless
  // would call an empty function.
  if (skip) pairSkip = [skip](const Path& p, const StatInfo&) { return skip(p); };
  return attrs(root, std::move(pairSkip), preOrder, followLinks, maxDepth, includeTarget)
      .map([](const std::pair<Path, StatInfo>& e) { return e.first; }, "<function1>");
}

}  // namespace dupra
