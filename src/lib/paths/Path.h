#pragma once
// Typed paths. `Path` is absolute and normalised; `RelPath` is a count of ".." steps followed by
// segments; `SubPath` is segments that never climb. A segment given as a literal must be one
// plain name (never empty, ".", ".." or containing "/"); texts from outside are parsed with the
// constructors instead, which apply the platform's rules.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/base/Exception.h"
#include "lib/paths/Errors.h"

namespace dupra {

class Path;
class RelPath;
class SubPath;
class FilePath;

// The path errors. Each is an invalid-argument failure with a fixed message.
struct PathError {
  // "[" + segment + "] is not a valid path segment. " + msg
  static std::string errorMsg(std::string_view segment, std::string_view msg);

  class InvalidSegment : public zarn::base::IllegalArgument {
   public:
    InvalidSegment(std::string segment, std::string msg);
    const std::string& segment() const noexcept { return segment_; }
    const std::string& msg() const noexcept { return msg_; }
    bool operator==(const InvalidSegment& o) const {
      return segment_ == o.segment_ && msg_ == o.msg_;
    }

   private:
    std::string segment_;
    std::string msg_;
  };

  class AbsolutePathOutsideRoot : public zarn::base::IllegalArgument {
   public:
    AbsolutePathOutsideRoot();
    bool operator==(const AbsolutePathOutsideRoot&) const { return true; }
  };

  class LastOnEmptyPath : public zarn::base::IllegalArgument {
   public:
    LastOnEmptyPath();
    bool operator==(const LastOnEmptyPath&) const { return true; }
  };
};

// The segment rule and the split of a platform path into segment texts.
struct BasePath {
  // Throws PathError::InvalidSegment unless the segment is one plain name.
  static void checkSegment(std::string_view segment);
  // The name elements of the parsed (not normalised) text without "." and empty ones; ".."
  // elements stay.
  static std::vector<std::string> chunkify(std::string_view platformPathText);
  static std::vector<std::string> chunkify(const std::filesystem::path& p) {
    return chunkify(std::string_view(p.native()));
  }
  static std::vector<std::string> chunkify(const char* text) {
    return chunkify(std::string_view(text));
  }
  static std::vector<std::string> chunkify(const std::string& text) {
    return chunkify(std::string_view(text));
  }
};

// What `/` accepts: ups applied first, then segments appended.
class PathChunk {
 public:
  // One literal segment (StringPathChunk): checked with BasePath::checkSegment.
  PathChunk(std::string_view segment);  // NOLINT(google-explicit-constructor)
  PathChunk(const std::string& segment) : PathChunk(std::string_view(segment)) {}  // NOLINT
  PathChunk(const char* segment) : PathChunk(std::string_view(segment)) {}         // NOLINT
  PathChunk(const RelPath& rel);                                                   // NOLINT
  PathChunk(const SubPath& sub);                                                   // NOLINT

  const std::vector<std::string>& segments() const noexcept { return segments_; }
  int ups() const noexcept { return ups_; }
  const std::string& toString() const noexcept { return text_; }
  // A checked literal segment (appending it needs no normalisation).
  bool isLiteral() const noexcept { return literal_; }

 private:
  std::vector<std::string> segments_;
  int ups_ = 0;
  std::string text_;
  bool literal_ = false;
};

// The value of a "file" URI, as text.
struct Uri {
  std::string value;
  explicit Uri(std::string v) : value(std::move(v)) {}
  const std::string& toString() const noexcept { return value; }
};

class Path {
 public:
  // From an absolute text: parsed, ".."-checked, normalised. Fails with
  // PathError::AbsolutePathOutsideRoot when more than half of the elements are "..", with
  // "requirement failed: <text> is not an absolute path" for a relative text, and with
  // InvalidPathException for a text holding a NUL character.
  explicit Path(std::string_view text);
  explicit Path(const std::string& text) : Path(std::string_view(text)) {}
  explicit Path(const char* text) : Path(std::string_view(text)) {}
  // From a platform path or file object (its text, by the same rules).
  explicit Path(const std::filesystem::path& p) : Path(std::string_view(p.native())) {}
  // From a "file" URI.
  explicit Path(const Uri& uri);
  // The text taken relative to base unless it is absolute.
  Path(std::string_view text, const Path& base);
  Path(const std::string& text, const Path& base) : Path(std::string_view(text), base) {}
  Path(const char* text, const Path& base) : Path(std::string_view(text), base) {}
  // An already classified path: relative ones are appended to base, an absolute one is kept.
  Path(const FilePath& p, const Path& base);

  static Path apply(std::string_view text) { return Path(text); }
  static Path apply(const std::filesystem::path& p) { return Path(p); }
  static Path apply(const Uri& uri) { return Path(uri); }
  static Path apply(std::string_view text, const Path& base) { return Path(text, base); }
  static Path apply(const FilePath& p, const Path& base) { return Path(p, base); }
  static Path fromUri(std::string_view uri) { return Path(Uri(std::string(uri))); }

  // The drive prefix of the working directory's root ("" where the root is "/") and whether a
  // text is relative to the current drive (never on Linux).
  static const std::string& driveRoot();
  // The drive prefix of a root text: none for "/", the first two characters (a letter and a
  // colon) for a root such as "C:\\".
  static std::string driveRootOf(std::string_view rootText);
  static bool driveRelative(std::string_view text);

  // The path joined with a chunk. Fails with PathError::AbsolutePathOutsideRoot when the chunk
  // climbs above the root.
  Path operator/(const PathChunk& chunk) const;

  // The relative path leading from base to this path.
  RelPath relativeTo(const Path& base) const;

  const std::string& toString() const noexcept { return wrapped_; }
  std::filesystem::path toNIO() const { return std::filesystem::path(wrapped_); }
  std::filesystem::path toIO() const { return std::filesystem::path(wrapped_); }
  // "file:///" + the percent-encoded path; a "/" is added for an existing directory.
  std::string toURI() const;

  int segmentCount() const noexcept;
  std::vector<std::string> segments() const;
  std::optional<std::string> lastOpt() const;
  // Fails with PathError::LastOnEmptyPath for the root.
  std::string last() const;
  // Whether this path is base or lies below it (segment by segment).
  bool startsWith(const Path& base) const noexcept;

  bool operator==(const Path& o) const noexcept { return wrapped_ == o.wrapped_; }
  std::size_t hash() const noexcept { return std::hash<std::string>()(wrapped_); }

 private:
  struct Normalised {};
  Path(Normalised, std::string text);
  friend class FilePath;
  std::string wrapped_;
};

class SubPath;

class RelPath {
 public:
  // Fails with "requirement failed: ups must be non-negative, but it is <n> in <text>".
  RelPath(std::vector<std::string> segments, int ups);

  // The relative path a text names; an absolute text fails with
  // "requirement failed: <text> is not a relative path".
  static RelPath apply(std::string_view text);
  // Literal segments appended one by one; ".." means one step up, every other one is checked.
  static RelPath fromStringSegments(const std::vector<std::string>& segments);

  static const RelPath up;   // one ".." step
  static const RelPath rel;  // the empty relative path

  const std::vector<std::string>& segments() const noexcept { return segments_; }
  int ups() const noexcept { return ups_; }
  // Fails with "requirement failed: ups must be zero, but it is <n> in <text>".
  SubPath asSubPath() const;
  RelPath operator/(const PathChunk& chunk) const;
  std::string toString() const;

  bool operator==(const RelPath& o) const noexcept {
    return ups_ == o.ups_ && segments_ == o.segments_;
  }
  bool operator==(const SubPath& o) const noexcept;
  std::size_t hash() const noexcept;

 private:
  std::vector<std::string> segments_;
  int ups_;
};

class SubPath {
 public:
  explicit SubPath(std::vector<std::string> segments) : segments_(std::move(segments)) {}
  // Fails like RelPath::apply, and when the text climbs.
  static SubPath apply(std::string_view text);

  const std::vector<std::string>& segments() const noexcept { return segments_; }
  std::string toString() const;
  SubPath operator/(const PathChunk& chunk) const;

  bool operator==(const SubPath& o) const noexcept { return segments_ == o.segments_; }
  bool operator==(const RelPath& o) const noexcept { return o == *this; }
  std::size_t hash() const noexcept;

 private:
  std::vector<std::string> segments_;
};

inline const RelPath RelPath::up{std::vector<std::string>{}, 1};
inline const RelPath RelPath::rel{std::vector<std::string>{}, 0};

// A path text classified: absolute, relative with ups, or a sub-path.
class FilePath {
 public:
  using Value = std::variant<Path, RelPath, SubPath>;
  static FilePath apply(std::string_view text);

  explicit FilePath(Value v) : value_(std::move(v)) {}
  const Value& value() const noexcept { return value_; }
  bool isPath() const noexcept { return std::holds_alternative<Path>(value_); }
  bool isRelPath() const noexcept { return std::holds_alternative<RelPath>(value_); }
  bool isSubPath() const noexcept { return std::holds_alternative<SubPath>(value_); }
  std::string toString() const;
  bool operator==(const FilePath& o) const;

 private:
  Value value_;
};

// `apply(p, base)` of a classified path: relative ones are appended to base.
Path resolve(const FilePath& p, const Path& base);

// The library's working directory: the process's current directory when first used.
const Path& pwd();
// The home directory, from the system property "user.home", computed once on first success.
const Path& home();
// One ".." step, to reach a parent folder: `p / dupra::up`.
inline const RelPath& up = RelPath::up;

// The checker the file operations hand every path to before touching it. Per thread; the
// default accepts everything.
using Checker = std::function<void(const Path&)>;
const Checker& checker();
void setChecker(Checker c);

std::ostream& operator<<(std::ostream& os, const Path& p);
std::ostream& operator<<(std::ostream& os, const RelPath& p);
std::ostream& operator<<(std::ostream& os, const SubPath& p);

}  // namespace dupra

template <>
struct std::hash<dupra::Path> {
  std::size_t operator()(const dupra::Path& p) const noexcept { return p.hash(); }
};
template <>
struct std::hash<dupra::RelPath> {
  std::size_t operator()(const dupra::RelPath& p) const noexcept { return p.hash(); }
};
template <>
struct std::hash<dupra::SubPath> {
  std::size_t operator()(const dupra::SubPath& p) const noexcept { return p.hash(); }
};
