#pragma once
// Whole-file operations on absolute paths: questions about an entry, reading, writing, making
// folders, moving, removing and walking trees. Each operation is a stateless value called like a
// function (`dupra::read(p)`, `dupra::read.lines(p)`, `dupra::remove.all(p)`), so it can also be
// passed around as one. Failures of the file system propagate as the exceptions of Errors.h.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/paths/Errors.h"
#include "lib/paths/Modes.h"
#include "lib/paths/Path.h"
#include "lib/paths/generators/ByteData.h"
#include "lib/paths/generators/Generator.h"
#include "lib/paths/generators/Streams.h"
#include "lib/paths/generators/Writable.h"

namespace dupra {

using ostrel::Charset;

// The kind of a file-system entry.
enum class FileType { File, Dir, SymLink, Other };
std::string toString(FileType t);

// A point in time of a file's metadata, in nanoseconds since the epoch. Its text form is the
// ISO-8601 instant ("2024-05-01T10:00:00.5Z"), fraction digits only as far as needed.
struct FileTime {
  std::int64_t nanos = 0;
  bool operator==(const FileTime&) const = default;
  auto operator<=>(const FileTime&) const = default;
  std::chrono::system_clock::time_point toTimePoint() const;
  std::string toString() const;
};

struct StatInfo {
  std::int64_t size = 0;
  FileTime mtime;
  FileTime ctime;  // creation time where the file system keeps one, else the modification time
  FileTime atime;
  FileType fileType = FileType::Other;

  bool operator==(const StatInfo&) const = default;
  // "StatInfo(size,mtime,ctime,atime,fileType)"
  std::string toString() const;

  // The metadata of an entry; links followed or not.
  static StatInfo make(const Path& p, bool followLinks);
};

// True when an entry is there (links followed; a dangling link gives false). Never fails.
inline constexpr struct ExistsOp { bool operator()(const Path& p) const noexcept; } exists{};

// True when the entry is a directory (links followed). Never fails.
inline constexpr struct IsDirOp { bool operator()(const Path& p) const noexcept; } isDir{};

// True when the entry itself is a symbolic link. Never fails.
inline constexpr struct IsLinkOp { bool operator()(const Path& p) const noexcept; } isLink{};

// The size in bytes (links followed); a missing entry fails with NoSuchFileException.
inline constexpr struct SizeOp { std::int64_t operator()(const Path& p) const; } size{};

// ---- reading ----

inline constexpr struct ReadOp {
  // The whole file decoded leniently (malformed bytes become U+FFFD).
  std::string operator()(const Path& p, Charset charSet = Charset::Utf8) const;

  struct BytesOp {
    // The whole file's bytes.
    std::string operator()(const Path& p) const;
  } bytes{};

  struct InputStreamOp {
    // An open, unbuffered stream on the file, owned by the caller.
    std::unique_ptr<ostrel::InputStream> operator()(const Path& p) const;
  } inputStream{};

  struct LinesOp {
    // The lines split at LF, CR or CR LF (line ends removed), decoded strictly as UTF-8
    // (MalformedInputException on bad bytes).
    std::vector<std::string> operator()(const Path& p) const;

    struct StreamOp {
      // A generator that opens and reads the file each time it is run.
      ostrel::Generator<std::string> operator()(const Path& p,
                                                Charset charSet = Charset::Utf8) const;
    } stream{};
  } lines{};
} read{};

// ---- writing ----

// What the write operations write: a text (its UTF-8 bytes, which for a std::string are its
// bytes as they are), the rest of an input stream (closed at its end), or any writable.
class Source {
 public:
  Source(std::string text);         // NOLINT(google-explicit-constructor)
  Source(std::string_view text);    // NOLINT
  Source(const char* text);         // NOLINT
  Source(ostrel::InputStream& in);  // NOLINT
  explicit Source(std::shared_ptr<const ostrel::Writable> w) : writable_(std::move(w)) {}

  const ostrel::Writable& writable() const noexcept { return *writable_; }
  // Writes into a file descriptor through one buffer of 8192 bytes, flushed at the end.
  void writeBytesToFd(int fd, const std::string& what) const;
  void writeBytesTo(ostrel::OutputStream& out) const { writable_->writeBytesTo(out); }

 private:
  std::shared_ptr<const ostrel::Writable> writable_;
};

// The open options of the shared write body.
enum OpenOption : unsigned {
  CREATE_NEW = 1,
  CREATE = 2,
  APPEND = 4,
  WRITE = 8,
  TRUNCATE_EXISTING = 16,
};

// A file the write operations create is made kNewFileMode before the umask; one that exists
// keeps its mode.
inline constexpr struct WriteOp {
  // A new file (FileAlreadyExistsException when anything is there, also a dangling link).
  void operator()(const Path& target, const Source& data, bool createParents = false) const;

  struct AppendOp {
    // Created when missing, otherwise the data goes to its end.
    void operator()(const Path& target, const Source& data, bool createParents = false) const;
  } append{};

  struct OverOp {
    // Created when missing; with truncateExisting cut to length 0 first; written from
    // startPosition on. A negative startPosition fails before the file is touched.
    void operator()(const Path& target, const Source& data, std::int64_t startPosition = 0,
                    bool createParents = false, bool truncateExisting = true) const;
  } over{};

  struct WriteBodyOp {
    // The shared body: opens with exactly `options` (a set of OpenOption), seeks, writes.
    void operator()(const Path& target, const Source& data, unsigned options,
                    std::int64_t startPosition) const;
  } write{};
} write{};

// ---- directories ----

inline constexpr struct MakeDirOp {
  struct AllOp {
    // The folder and every missing folder above it, each made kNewFolderMode before the umask;
    // an existing directory is accepted as it is, and with acceptLinkToDirectory a symbolic
    // link to one too. A file in the way fails with FileAlreadyExistsException.
    void operator()(const Path& p, bool acceptLinkToDirectory = true) const;
    // The same for a path as the system reads it: relative to the working folder, with every
    // link and ".." on the way taken as the system takes them, an empty text making nothing.
    // A failure names the path asked for, whichever folder on the way could not be made.
    void operator()(const std::string& path, bool acceptLinkToDirectory = true) const;
  } all{};
} makeDir{};

inline constexpr struct MoveOp {
  // Moves or renames an entry (a link as a link). Moving an entry into itself fails with
  // "requirement failed: Can't move a directory into itself: <to> is inside <from>". Without
  // replaceTarget an existing target fails with FileAlreadyExistsException (also with atomic);
  // with atomic a move that cannot be one rename fails with AtomicMoveNotSupportedException.
  void operator()(const Path& from, const Path& to, bool replaceTarget = false, bool atomic = false,
                  bool createParents = false) const;
} move{};

inline constexpr struct RemoveOp {
  // Deletes one entry (a link itself, a directory only when empty); returns whether one was
  // deleted. With mustExist a missing entry fails with NoSuchFileException.
  bool operator()(const Path& target, bool mustExist = false) const;

  struct AllOp {
    // Deletes a file, a link or a whole tree; a missing target is no failure; the root is refused
    // with "requirement failed: Cannot remove a root directory: /".
    void operator()(const Path& target, bool ignoreFailures = false) const;
  } all{};
} remove{};

inline constexpr struct WalkOp {
  struct StreamOp {
    using Skip = std::function<bool(const Path&)>;
    // The paths below root, lazily. Post-order unless preOrder; entries below level maxDepth
    // are not visited; includeTarget yields the root too. A missing root fails at once.
    ostrel::Generator<Path> operator()(const Path& root, Skip skip = nullptr, bool preOrder = false,
                                       bool followLinks = false, int maxDepth = 2147483647,
                                       bool includeTarget = false) const;

    struct AttrsOp {
      using Skip = std::function<bool(const Path&, const StatInfo&)>;
      ostrel::Generator<std::pair<Path, StatInfo>> operator()(const Path& root, Skip skip = nullptr,
                                                              bool preOrder = false,
                                                              bool followLinks = false,
                                                              int maxDepth = 2147483647,
                                                              bool includeTarget = false) const;
    } attrs{};
  } stream{};
} walk{};

}  // namespace dupra
