#pragma once
// Whole-file reads and writes over plain descriptors, interrupted and partial system calls
// retried: a stream would build its locale for each of the few small files a start reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/Exception.h"

namespace zarn::base {

// A folder that may not hold the tool's state: another user's, one that other users may
// write to, a symbolic link where a folder of the tool's own should be, or no folder at all.
// The message is "<dir> <what is wrong>".
class NotOwnFolder : public IoException {
 public:
  enum class Kind { Link, NotAFolder, OtherOwner, OthersMayWrite };
  NotOwnFolder(Kind kind, const std::string& message) : IoException(message), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// A file or folder of the tool's own state that cannot be written or made for what the file
// system says: a full disk or quota, a read-only or failing file system, a folder that is gone.
// Trying again does not mend that, so whoever retries passes it on at once, and the launcher
// ends the run with its message: "<what> <path>: <reason>" ("Cannot write ...", "Cannot create
// directory ..."), the path the one the run needs, not that of a temporary copy.
class UnwritableFile : public IoException {
 public:
  UnwritableFile(const char* what, const std::string& path, int err);
  int error() const noexcept { return err_; }

 private:
  int err_;
};

// A descriptor owned by one object and closed when it goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) noexcept;
  // Closes now; 0, or the errno of a failed close.
  int close() noexcept;

 private:
  int fd_;
};

// open(2), retried while a signal interrupts it; -1 with errno set on failure.
int openRetrying(const char* path, int flags, mode_t mode = 0) noexcept;

// Writes every byte; 0, or the errno of the write that failed.
int writeAll(int fd, std::string_view data) noexcept;

// Appends everything up to the end of the input to out; 0, or the errno of the read that
// failed (EFBIG once more than `limit` bytes have come). `regularSize`, when not negative, is
// the size that fstat gave of a regular file: a read that gives less than it was asked for
// once that much has come is the end then, and no read is spent on the end itself.
int readAll(int fd, std::string& out, std::size_t limit = SIZE_MAX, long long regularSize = -1);

// The whole file. Fails with an IoException "<path>: <reason>" ("Is a directory" for a folder).
std::string readFile(const std::string& path);
// The same for callers that report failures in their own terms: the file opened read-only
// with the extra open flags, then read into out; 0, or the errno of the open or the read that
// failed (EFBIG once more than `limit` bytes have come).
int readFileInto(const std::string& path, std::string& out, int flags = 0,
                 std::size_t limit = SIZE_MAX);

// Creates the file, which must not exist yet (nor be a link), with the given mode and writes
// the whole text; on any failure the file is removed and the IoException names the path.
void writeNewFile(const std::string& path, std::string_view text, mode_t mode);
// The same without the exception: 0, or the errno of the step that failed. `created` (when
// given) tells whether the file was created, so that a caller can tell "something is there"
// (EEXIST) from a failed write.
int createNewFile(const std::string& path, std::string_view text, mode_t mode,
                  bool* created = nullptr) noexcept;

// Opens path for writing as a new empty file of the given mode. Whatever stands at path (an
// earlier file, a link, which is never followed, a hard link to a file elsewhere) is removed
// first, so nothing but the new file is written. The descriptor, or -1 with errno set.
int createReplacing(const std::string& path, mode_t mode) noexcept;

// Writes the text to a fresh sibling of the file, its copy "<path>.tmp-<pid>-<n>", then renames
// it over the file: a reader sees either the old file or the complete new one. The folder must
// exist. Any failure removes the copy and is an UnwritableFile naming the file.
void writeFileAtomically(const std::string& path, std::string_view text, mode_t mode = 0644);

// Removes from the folder the copies that writeFileAtomically left when its process was killed
// before the rename: those whose writer is gone. A live writer's copy stays, and so does one
// named by this process's own id (its writer may be a thread of this one; a copy that another
// process of that id left is replaced at this one's write). The folder is listed once; nothing
// in it that a failure keeps from going is said.
void removeGoneWritersCopies(const std::string& dir);

// What stat(2) tells of the entry at the path (links followed) that changes when the entry is
// replaced, rewritten or changed in any way: device, inode, kind and mode, size, modification
// and status-change times (nanoseconds). The empty text when nothing is there (or stat fails).
std::string fileIdentity(const char* path);
inline std::string fileIdentity(const std::string& path) { return fileIdentity(path.c_str()); }
// Whether two stat(2) results show the same file in the same state: every field that makes
// fileIdentity's text is equal (a file replaced, rewritten, grown or changed in mode is not).
bool sameFileIdentity(const struct stat& a, const struct stat& b) noexcept;

// The effective user of this process, asked of the system once: nothing here changes it.
uid_t effectiveUid() noexcept;

// Creates the folder and its missing parents, the folder itself owner-only (0700) and the
// parents without write for group or others, whatever the umask; an existing folder of the
// current user is made owner-only. Fails with a NotOwnFolder for a folder of another user, a
// symbolic link or something else that is not a folder, and with an UnwritableFile for one that
// cannot be made.
void makeOwnerOnlyFolder(const std::string& dir);

// Whether state may be read from the folder: false when nothing is there; true for a folder
// (not a symbolic link to one) of the current user that no other user may write to (Writers.h:
// a group's write counts unless the group is the user's alone). Anything else fails with a
// NotOwnFolder "<dir> <what is wrong>", the way makeOwnerOnlyFolder words it ("is not owned by
// the current user", ...). One lstat.
bool requireOwnFolder(const std::string& dir);

// Opens the folder for good, a symbolic link to it followed (what the descriptor reaches is what
// counts), and makes it with `mode` when it is missing (its missing parents without write for
// group or others). What was opened must be a folder of the current user that no other user
// may write to, judged by the descriptor itself: else a NotOwnFolder "<dir> <what is wrong>"
// (for a link, "<dir> (a symbolic link to <target>) ..."). A folder that cannot be made fails with
// an UnwritableFile, one that cannot be opened with an IoException, naming it.
UniqueFd openOwnFolder(const std::string& dir, mode_t mode);

}  // namespace zarn::base
