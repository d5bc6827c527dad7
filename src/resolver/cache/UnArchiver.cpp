#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "lib/base/Exception.h"
#include "lib/base/FileIo.h"
#include "lib/base/SystemProperties.h"
#include "lib/paths/Errors.h"
#include "lib/paths/Modes.h"
#include "resolver/cache/ArchiveType.h"
#include "resolver/cache/CacheFileOpen.h"
#include "resolver/cache/detail/FdInput.h"
#include "resolver/config/QuarryPaths.h"

namespace quarry::cache {

namespace {

constexpr std::uint64_t kDefaultMax = 16ULL << 30;

std::string absolutePath(const paths::File& p) {
  return std::filesystem::absolute(p).lexically_normal().string();
}

class ArchiveReader {
 public:
  ArchiveReader() : a_(archive_read_new()) {
    if (!a_) throw std::bad_alloc();
  }
  ~ArchiveReader() { archive_read_free(a_); }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
  archive* get() const { return a_; }

 private:
  archive* a_;
};

// An input or output failure of the reader, to be reported as "Error while expanding ...".
class ReadFailure : public zarn::base::IoException {
 public:
  using IoException::IoException;
};

[[noreturn]] void readFailure(archive* a) {
  const char* msg = archive_error_string(a);
  std::string text = msg ? msg : "archive read failure";
  // The decoders and readers report what they could not decode as a format error (EILSEQ on
  // this system) or an unclassified one (-1); a system call that failed (opening or reading
  // the file, an allocation) gives its own errno. The library does not publish the two names.
  const int err = archive_errno(a);
  if (err == -1 || err == EILSEQ) throw ArchiveDamaged(text);
  throw ReadFailure(text);
}

void configure(archive* a, const ArchiveType& type) {
  switch (type.id()) {
    case ArchiveType::Id::Tgz:
      archive_read_support_filter_gzip(a);
      break;
    case ArchiveType::Id::Tbz2:
      archive_read_support_filter_bzip2(a);
      break;
    case ArchiveType::Id::Txz:
      archive_read_support_filter_xz(a);
      break;
    case ArchiveType::Id::Tzst:
      archive_read_support_filter_zstd(a);
      break;
    default:
      break;
  }
  if (type.isTar()) {
    archive_read_support_format_tar(a);
    archive_read_support_format_gnutar(a);
  } else if (type == ArchiveType::Zip) {
    archive_read_support_format_zip_seekable(a);
    archive_read_set_options(a, "zip:hdrcharset=UTF-8");
  } else if (type == ArchiveType::Ar) {
    archive_read_support_format_ar(a);
  }
}

const char* entryName(archive_entry* e) {
  const char* n = archive_entry_pathname_utf8(e);
  return n ? n : archive_entry_pathname(e);
}

// Splits an entry name into plain segments ("." and empty ones dropped); nothing for a name
// that is absolute or climbs with "..".
std::optional<std::vector<std::string>> safeSegments(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= name.size()) {
    std::size_t slash = name.find('/', i);
    std::string_view seg =
        name.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    if (seg == "..") return std::nullopt;
    if (!seg.empty() && seg != ".") out.emplace_back(seg);
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  return out;
}

// The umask, read without changing it: umask(2) tells it only by setting another, which a
// thread creating a file meanwhile would get. Where the system does not say, 022.
mode_t currentUmask() {
  std::string status;
  if (zarn::base::readFileInto("/proc/self/status", status, 0, 1 << 16) == 0) {
    const std::size_t at = status.find("\nUmask:");
    if (at != std::string::npos) {
      const char* p = status.c_str() + at + 7;
      while (*p == ' ' || *p == '\t') ++p;
      char* end = nullptr;
      const unsigned long m = std::strtoul(p, &end, 8);
      if (end != p && m <= 0777) return static_cast<mode_t>(m);
    }
  }
  return 022;
}

std::string join(const std::vector<std::string>& segs, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += '/';
    out += segs[i];
  }
  return out;
}

// Writes entries below one destination directory, never through a symbolic link: every
// directory on the way is opened with O_NOFOLLOW relative to its parent.
class EntryWriter {
 public:
  EntryWriter(const paths::File& dest, bool overwrite, std::uint64_t limit)
      : overwrite_(overwrite), remaining_(limit), writeMask_(S_IWOTH | (currentUmask() & S_IWGRP)) {
    root_ = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_ < 0) dupra::throwErrno(errno, dest.string());
  }
  ~EntryWriter() {
    for (auto& [k, fd] : dirs_) ::close(fd);
    ::close(root_);
  }
  EntryWriter(const EntryWriter&) = delete;
  EntryWriter& operator=(const EntryWriter&) = delete;

  [[noreturn]] static void outside(const std::string& name) {
    throw ArchiveEntryRefused("Entry is outside of the target directory (" + name + ")");
  }

  // The directory holding the entry's last segment, created as needed; -1 refuses.
  int parentOf(const std::vector<std::string>& segs, const std::string& name) {
    int fd = root_;
    std::string key;
    for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
      key = join(segs, i + 1);
      auto it = dirs_.find(key);
      if (it != dirs_.end()) {
        fd = it->second;
        continue;
      }
      int next = ::openat(fd, segs[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT) {
        if (::mkdirat(fd, segs[i].c_str(), dupra::kNewFolderMode) != 0 && errno != EEXIST)
          dupra::throwErrno(errno, name);
        next = ::openat(fd, segs[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (next < 0) {
        if (errno == ELOOP || errno == ENOTDIR) outside(name);
        dupra::throwErrno(errno, name);
      }
      if (dirs_.size() >= 512) {
        for (auto& [k, d] : dirs_) ::close(d);
        dirs_.clear();
      }
      dirs_.emplace(key, next);
      fd = next;
    }
    return fd;
  }

  void forget(const std::string& path) {
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      if (it->first == path || it->first.compare(0, path.size() + 1, path + "/") == 0) {
        ::close(it->second);
        it = dirs_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void count(std::uint64_t n) {
    if (n > remaining_) throw ArchiveEntryRefused("Maximum output size limit reached");
    remaining_ -= n;
  }

  // One entry written below the destination, by its kind: a hard link, a folder, a symbolic
  // link or a regular file.
  void write(archive* a, archive_entry* e, bool forceRegular) {
    std::string name = entryName(e);
    auto segs = safeSegments(name);
    if (!segs) outside(name);
    mode_t type = forceRegular ? AE_IFREG : archive_entry_filetype(e);
    const char* hardlink = forceRegular ? nullptr : archive_entry_hardlink(e);
    if (!hardlink && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      throw ArchiveEntryRefused("Entry is a device, FIFO or socket (" + name + ")");
    if (segs->empty()) {
      if (type == AE_IFDIR) return;  // the destination itself
      outside(name);
    }
    Target t = targetOf(e, std::move(name), std::move(*segs));
    // An existing target is replaced only by a later-dated entry, unless overwriting.
    if (t.exists && !overwrite_ && !t.newerThanExisting()) return;
    if (hardlink) return writeHardLink(t, hardlink);
    if (type == AE_IFDIR) return writeFolder(t);
    if (type == AE_IFLNK) return writeLink(t, e);
    writeRegular(t, a, e);
  }

 private:
  // Where an entry goes and what it brings: its folder (opened), its times and mode, and what
  // stands at its place now.
  struct Target {
    std::string name;
    std::vector<std::string> segs;
    int parent = -1;
    struct timespec times[2] = {};
    mode_t given = 0;
    mode_t perm = 0;
    struct stat existing {};
    bool exists = false;
    const std::string& leaf() const { return segs.back(); }
    bool newerThanExisting() const {
      const timespec& m = existing.st_mtim;
      return times[1].tv_sec > m.tv_sec ||
             (times[1].tv_sec == m.tv_sec && times[1].tv_nsec > m.tv_nsec);
    }
  };

  Target targetOf(archive_entry* e, std::string name, std::vector<std::string> segs) {
    Target t;
    t.parent = parentOf(segs, name);
    t.name = std::move(name);
    t.segs = std::move(segs);
    std::int64_t sec = archive_entry_mtime_is_set(e) ? archive_entry_mtime(e) : 0;
    long nsec = archive_entry_mtime_is_set(e) ? archive_entry_mtime_nsec(e) : 0;
    t.times[0] = t.times[1] = {sec, nsec};
    // The archive's mode, without the setuid, setgid and sticky bits, and with write for
    // others never and for the group only where the umask gives it: the unpacked tree is what
    // its users run, and no one else may change it.
    t.given = archive_entry_perm(e) & 0777;
    t.perm = t.given & ~writeMask_;
    t.exists = ::fstatat(t.parent, t.leaf().c_str(), &t.existing, AT_SYMLINK_NOFOLLOW) == 0;
    return t;
  }

  void writeHardLink(const Target& t, const char* hardlink) {
    auto src = safeSegments(hardlink);
    if (!src || src->empty()) outside(t.name);
    // The entry's folder stays open while the source's is found: finding it may close every
    // folder kept open.
    zarn::base::UniqueFd parent(::fcntl(t.parent, F_DUPFD_CLOEXEC, 0));
    if (!parent) dupra::throwErrno(errno, t.name);
    int srcParent = parentOf(*src, t.name);
    struct stat st {};
    if (::fstatat(srcParent, src->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      outside(t.name);
    if (t.exists) ::unlinkat(parent.get(), t.leaf().c_str(), 0);
    if (::linkat(srcParent, src->back().c_str(), parent.get(), t.leaf().c_str(), 0) != 0)
      dupra::throwErrno(errno, t.name);
  }

  void writeFolder(const Target& t) {
    const char* leaf = t.leaf().c_str();
    if (t.exists && !S_ISDIR(t.existing.st_mode)) {
      if (S_ISLNK(t.existing.st_mode)) outside(t.name);
      dupra::throwErrno(EEXIST, t.name);
    }
    if (!t.exists && ::mkdirat(t.parent, leaf, t.given ? t.perm : dupra::kNewFolderMode) != 0 &&
        errno != EEXIST)
      dupra::throwErrno(errno, t.name);
    // The setgid bit a folder took from its parent stays: in a folder a group shares, what
    // is unpacked below it stays the group's.
    struct stat made {};
    if (t.given && ::fstatat(t.parent, leaf, &made, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(made.st_mode))
      ::fchmodat(t.parent, leaf, t.perm | (made.st_mode & S_ISGID), 0);
    ::utimensat(t.parent, leaf, t.times, AT_SYMLINK_NOFOLLOW);
  }

  void writeLink(const Target& t, archive_entry* e) {
    const char* target = archive_entry_symlink_utf8(e);
    if (!target) target = archive_entry_symlink(e);
    std::string to = target ? target : "";
    if (to.empty() || to.front() == '/') outside(t.name);
    // The link must lead to a place below the destination, following the links already
    // written: each of a chain may climb only within the tree while all of them together
    // still leave it.
    if (!leadsInside(std::vector<std::string>(t.segs.begin(), t.segs.end() - 1), to))
      outside(t.name);
    if (t.exists) {
      if (S_ISDIR(t.existing.st_mode)) dupra::throwErrno(EISDIR, t.name);
      ::unlinkat(t.parent, t.leaf().c_str(), 0);
    }
    if (::symlinkat(to.c_str(), t.parent, t.leaf().c_str()) != 0) dupra::throwErrno(errno, t.name);
    forget(join(t.segs, t.segs.size()));
    ::utimensat(t.parent, t.leaf().c_str(), t.times, AT_SYMLINK_NOFOLLOW);
    links_.emplace_back(join(t.segs, t.segs.size()), t.name);
  }

  void writeRegular(const Target& t, archive* a, archive_entry* e) {
    if (t.exists && S_ISLNK(t.existing.st_mode)) outside(t.name);
    int fd = openCacheFile(t.leaf().c_str(), CacheOpen::Emptied, dupra::kNewFileMode, t.parent);
    if (fd < 0) {
      if (errno == ELOOP) outside(t.name);
      dupra::throwErrno(errno, t.name);
    }
    struct Close {
      int fd;
      ~Close() { ::close(fd); }
    } closer{fd};
    la_int64_t written = copyData(a, fd, t.name);
    if (written < archive_entry_size(e) && archive_entry_size_is_set(e) &&
        archive_entry_sparse_count(e) > 0)
      if (::ftruncate(fd, archive_entry_size(e)) != 0) dupra::throwErrno(errno, t.name);
    if (t.given) ::fchmod(fd, t.perm);
    ::futimens(fd, t.times);
  }

  // The entry's data into fd, its sparse holes kept holes; the offset after the last byte.
  la_int64_t copyData(archive* a, int fd, const std::string& name) {
    const void* buf;
    size_t size;
    la_int64_t offset;
    la_int64_t written = 0;
    while (true) {
      int r = archive_read_data_block(a, &buf, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) readFailure(a);
      count(size);
      if (offset > written) {
        // A sparse hole: keep it a hole.
        if (::lseek(fd, offset, SEEK_SET) < 0) dupra::throwErrno(errno, name);
        written = offset;
      }
      const char* p = static_cast<const char*>(buf);
      std::size_t left = size;
      while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0) {
          if (errno == EINTR) continue;
          dupra::throwErrno(errno, name);
        }
        p += w;
        left -= static_cast<std::size_t>(w);
      }
      written += static_cast<la_int64_t>(size);
    }
    return written;
  }

 public:
  // Checks every link once all entries are written: a link written early may lead out through
  // a link written after it (x -> b/c/.., then b/c -> ..).
  void checkLinks() {
    for (const auto& [path, name] : links_) {
      struct stat st {};
      if (::fstatat(root_, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        continue;  // replaced by a later entry
      if (!leadsInside({}, path)) {
        ::unlinkat(root_, path.c_str(), 0);
        outside(name);
      }
    }
  }

 private:
  // Whether path, read from the folder at (names below the destination), ends below the
  // destination when every link on the way is followed as the system would, through the links
  // written so far. Below a name that is missing or no folder, the rest reads as written. A
  // target that is absolute, or more than 40 links on the way (the system's own limit), count
  // as leading out.
  bool leadsInside(std::vector<std::string> at, const std::string& path) const {
    std::vector<std::string> names;  // the names still to walk, the next one last
    auto push = [&names](const std::string& p) {
      std::size_t end = p.size();
      while (true) {
        std::size_t slash = end == 0 ? std::string::npos : p.rfind('/', end - 1);
        std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
        names.push_back(p.substr(begin, end - begin));
        if (slash == std::string::npos) break;
        end = slash;
      }
    };
    push(path);
    int followed = 0;
    bool onDisk = true;  // whether at names a folder that is there
    while (!names.empty()) {
      std::string n = std::move(names.back());
      names.pop_back();
      if (n.empty() || n == ".") continue;
      if (n == "..") {
        if (at.empty()) return false;
        at.pop_back();
        continue;
      }
      at.push_back(std::move(n));
      if (!onDisk) continue;
      std::string rel = join(at, at.size());
      struct stat st {};
      if (::fstatat(root_, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        onDisk = false;
        continue;
      }
      if (S_ISLNK(st.st_mode)) {
        if (++followed > 40) return false;
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        ssize_t len = ::readlinkat(root_, rel.c_str(), target.data(), target.size());
        if (len <= 0 || static_cast<std::size_t>(len) >= target.size()) return false;
        target.resize(static_cast<std::size_t>(len));
        if (target.front() == '/') return false;
        at.pop_back();  // a link's target is read from the link's own folder
        push(target);
        continue;
      }
      if (!S_ISDIR(st.st_mode)) onDisk = false;
    }
    return true;
  }

  int root_;
  bool overwrite_;
  std::uint64_t remaining_;
  mode_t writeMask_;  // the write bits no entry gets
  std::unordered_map<std::string, int> dirs_;
  std::vector<std::pair<std::string, std::string>> links_;  // the links written: path, entry
};

void checkSource(const paths::File& archive) {
  struct stat st {};
  if (::stat(archive.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw zarn::base::IllegalArgument("The source must not be a directory.");
  if (::stat(archive.c_str(), &st) != 0)
    throw zarn::base::IllegalArgument("The source file " + archive.string() + " doesn't exist.");
}

void extractEntries(const ArchiveType& type, const paths::File& source, const paths::File& dest,
                    bool overwrite, std::uint64_t limit) {
  checkSource(source);
  try {
    ArchiveReader reader;
    archive* a = reader.get();
    configure(a, type);
    if (archive_read_open_filename(a, source.c_str(), type == ArchiveType::Ar ? 8192 : 65536) !=
        ARCHIVE_OK)
      readFailure(a);
    EntryWriter writer(dest, overwrite, limit);
    archive_entry* e = nullptr;
    while (true) {
      int r = archive_read_next_header(a, &e);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) readFailure(a);
      writer.write(a, e, type == ArchiveType::Ar);
    }
    writer.checkLinks();
  } catch (const ArchiveEntryRefused&) {
    throw;
  } catch (const zarn::base::IoException& e) {
    // The cause goes into the text as well: a caller that shows the message alone must still
    // tell a full disk from a broken archive.
    auto cause = std::current_exception();
    std::string text =
        "Error while expanding " + absolutePath(source) + ": " + zarn::base::failureText(cause);
    if (dynamic_cast<const ArchiveDamaged*>(&e)) throw ArchiveDamaged(text, cause);
    throw zarn::base::IoException(text, cause);
  }
}

// libarchive over an input stream: the raw format with one decoding filter.
class DecodedStream final : public ostrel::InputStream {
 public:
  DecodedStream(const ArchiveType& type, std::unique_ptr<ostrel::InputStream> in)
      : in_(std::move(in)) {
    if (type == ArchiveType::Gzip)
      archive_read_support_filter_gzip(a_.get());
    else
      archive_read_support_filter_xz(a_.get());
    archive_read_support_format_raw(a_.get());
    if (archive_read_open(a_.get(), this, nullptr, &DecodedStream::readCb, nullptr) != ARCHIVE_OK)
      readFailure(a_.get());
    archive_entry* e;
    int r = archive_read_next_header(a_.get(), &e);
    if (r == ARCHIVE_EOF)
      done_ = true;
    else if (r < ARCHIVE_WARN)
      readFailure(a_.get());
  }
  long read(char* buf, std::size_t n) override {
    if (done_) return -1;
    while (true) {
      la_ssize_t r = archive_read_data(a_.get(), buf, n);
      if (r < 0) readFailure(a_.get());
      if (r == 0) {
        done_ = true;
        return -1;
      }
      return static_cast<long>(r);
    }
  }
  void close() override { in_->close(); }

 private:
  static la_ssize_t readCb(archive*, void* self, const void** buf) {
    auto* s = static_cast<DecodedStream*>(self);
    long n = s->in_->read(s->buf_, sizeof s->buf_);
    *buf = s->buf_;
    return n < 0 ? 0 : n;
  }
  ArchiveReader a_;
  std::unique_ptr<ostrel::InputStream> in_;
  char buf_[512];
  bool done_ = false;
};

void extractCompressed(const UnArchiver::DefaultUnArchiver& self, const ArchiveType& type,
                       const paths::File& archive, const paths::File& dest, std::uint64_t limit) {
  std::string name = archive.filename().string();
  std::string suffix = type == ArchiveType::Gzip ? ".gz" : ".xz";
  if (name.size() > suffix.size() &&
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    name.resize(name.size() - suffix.size());
  else if (name == suffix)
    name.clear();
  if (name.empty() || name == "." || name == "..") EntryWriter::outside(name);
  auto in = self.inputStream(type, std::make_unique<detail::FdInput>(archive));
  paths::File out = dest / name;
  int fd = openCacheFile(out.c_str(), CacheOpen::Emptied, dupra::kNewFileMode);
  if (fd < 0) dupra::throwErrno(errno, out.string());
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closer{fd};
  std::vector<char> buf(16384);
  std::uint64_t remaining = limit;
  while (true) {
    long n = in->read(buf.data(), buf.size());
    if (n < 0) break;
    if (n == 0) continue;
    if (static_cast<std::uint64_t>(n) > remaining)
      throw ArchiveEntryRefused("Maximum output size limit reached");
    remaining -= static_cast<std::uint64_t>(n);
    const char* p = buf.data();
    std::size_t left = static_cast<std::size_t>(n);
    while (left > 0) {
      ssize_t w = ::write(fd, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        dupra::throwErrno(errno, out.string());
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  }
  in->close();
}

std::uint64_t parseSize(const std::string& text) {
  if (text.empty()) return kDefaultMax;
  std::size_t i = 0;
  std::uint64_t v = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    if (v > (UINT64_MAX - 9) / 10) return kDefaultMax;
    v = v * 10 + static_cast<unsigned>(text[i++] - '0');
  }
  if (i == 0) return kDefaultMax;
  std::string unit = text.substr(i);
  int shift = unit.empty()                 ? 0
              : unit == "K" || unit == "k" ? 10
              : unit == "M" || unit == "m" ? 20
              : unit == "G" || unit == "g" ? 30
              : unit == "T" || unit == "t" ? 40
                                           : -1;
  if (shift < 0 || (shift > 0 && v > (UINT64_MAX >> shift))) return kDefaultMax;
  v <<= shift;
  return v == 0 ? kDefaultMax : v;
}

}  // namespace

std::uint64_t UnArchiver::DefaultUnArchiver::defaultMaxOutputSize() {
  static const std::uint64_t v =
      parseSize(zarn::base::SystemProperties::getOr("quarry.archive.max-extracted-size", ""));
  return v;
}

UnArchiver::DefaultUnArchiver::DefaultUnArchiver() : maxOutputSize_(defaultMaxOutputSize()) {}
UnArchiver::DefaultUnArchiver::DefaultUnArchiver(std::uint64_t maxOutputSize)
    : maxOutputSize_(maxOutputSize) {}

void UnArchiver::DefaultUnArchiver::extract(const ArchiveType& type, const paths::File& archive,
                                            const paths::File& destination, bool overwrite) const {
  paths::Util::createDirectories(destination.string());
  if (type.singleFile()) {
    extractCompressed(*this, type, archive, destination, maxOutputSize_);
    return;
  }
  extractEntries(type, archive, destination, overwrite, maxOutputSize_);
}

std::unique_ptr<ostrel::InputStream> UnArchiver::DefaultUnArchiver::inputStream(
    const ArchiveType& type, std::unique_ptr<ostrel::InputStream> stream) const {
  if (!type.singleFile())
    throw zarn::base::IllegalArgument("Unsupported archive type for a single file: " +
                                      type.toString());
  return std::make_unique<DecodedStream>(type, std::move(stream));
}

}  // namespace quarry::cache
