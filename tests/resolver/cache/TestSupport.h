/*
 * Gives the cache tests their input on disk and puts process-wide settings back afterwards. The
 * file functions write and read whole files in binary mode, so the bytes compared are the bytes
 * stored. The two guards save a value when built and restore it when destroyed, so guards on one
 * key must be nested like scopes. The archive functions run libarchive in its fixed order: format,
 * filter, open, then header before data for an entry, and close before free. The functions that
 * write a file create its parent directories first.
 */
#pragma once
// Small helpers of the cache tests: temporary directories, files, system-property guards and
// an archive builder over libarchive's writer (hostile entries included).
#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base/SystemProperties.h"
#include "support/TempDir.h"

namespace quarry::cache::testing {

namespace fs = std::filesystem;

// The shared temporary folder, its path as a file-system path.
struct TempDir {
  zarn::testing::TempDir dir;
  // Must stay declared after dir, because members are initialised in declaration order and this
  // one reads dir.path().
  fs::path path{dir.path()};
  fs::path operator/(const std::string& s) const { return path / s; }
};

// Replaces the content of an existing file. The stream is a temporary, so the file is flushed and
// closed before the function returns and can be read at once.
inline void writeFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so a test that
// must tell them apart has to check existence itself.
inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// An empty zip archive (its end record alone) whose comment is given: a valid jar with bytes of
// its own.
inline std::string emptyZip(const std::string& comment = "") {
  // The length 4 is passed explicitly; the 16 zero bytes after it say that there are no entries
  // and no central directory.
  std::string z("PK\x05\x06", 4);
  z.append(16, '\0');
  // The comment length is stored low byte first in two bytes, so a comment may have at most 65535
  // bytes. For 300 bytes the two are 0x2c and 0x01, since 1 * 256 + 44 = 300.
  z.push_back(static_cast<char>(comment.size() & 0xff));
  z.push_back(static_cast<char>(comment.size() >> 8));
  return z + comment;
}

// Sets a system property for a scope, or removes it when v is nullopt. key must be declared before
// old, whose initialiser looks up the key already moved into place.
struct PropGuard {
  std::string key;
  std::optional<std::string> old;
  PropGuard(std::string k, const std::optional<std::string>& v)
      : key(std::move(k)), old(zarn::base::SystemProperties::get(key)) {
    if (v)
      zarn::base::SystemProperties::set(key, *v);
    else
      zarn::base::SystemProperties::remove(key);
  }
  ~PropGuard() {
    if (old)
      zarn::base::SystemProperties::set(key, *old);
    else
      zarn::base::SystemProperties::remove(key);
  }
};

struct EnvGuard {
  std::string key;
  std::optional<std::string> old;
  EnvGuard(std::string k, const std::optional<std::string>& v) : key(std::move(k)) {
    // The text is copied into old before the variable is changed, since the pointer from getenv
    // may not stay valid after setenv or unsetenv.
    if (const char* o = ::getenv(key.c_str())) old = o;
    if (v)
      ::setenv(key.c_str(), v->c_str(), 1);
    else
      ::unsetenv(key.c_str());
  }
  ~EnvGuard() {
    if (old)
      ::setenv(key.c_str(), old->c_str(), 1);
    else
      ::unsetenv(key.c_str());
  }
};

struct Entry {
  std::string name{};
  std::string content{};
  // Decides how buildArchive treats the entry: content is written for a regular file without a
  // hardlink, while other kinds get size 0 and no data.
  mode_t type = AE_IFREG;
  mode_t perm = 0644;
  std::string link{};      // symbolic link target
  std::string hardlink{};  // hard link source
  std::int64_t size = -1;  // declared size when the data is produced by a generator
};

enum class Format { Tar, Zip, Ar };
enum class Filter { None, Gzip, Bzip2, Xz, Zstd };

// Writes entries into an archive at path; a generator, when given, produces the data of the
// entry with a declared size (for bombs), in 1 MiB blocks.
inline void buildArchive(const fs::path& path, Format format, Filter filter,
                         const std::vector<Entry>& entries, std::uint64_t zeroBytesForLast = 0) {
  archive* a = archive_write_new();
  switch (format) {
    case Format::Tar:
      archive_write_set_format_pax_restricted(a);
      break;
    case Format::Zip:
      archive_write_set_format_zip(a);
      break;
    case Format::Ar:
      archive_write_set_format_ar_svr4(a);
      break;
  }
  switch (filter) {
    case Filter::Gzip:
      archive_write_add_filter_gzip(a);
      break;
    case Filter::Bzip2:
      archive_write_add_filter_bzip2(a);
      break;
    case Filter::Xz:
      archive_write_add_filter_xz(a);
      break;
    case Filter::Zstd:
      archive_write_add_filter_zstd(a);
      break;
    default:
      break;
  }
  fs::create_directories(path.parent_path());
  archive_write_open_filename(a, path.c_str());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& en = entries[i];
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, en.name.c_str());
    archive_entry_set_filetype(e, en.type);
    archive_entry_set_perm(e, en.perm);
    // A fixed time keeps the entry headers independent of when the test runs.
    archive_entry_set_mtime(e, 1'600'000'000, 0);
    // Holds for the last entry alone, and only with a non-zero count; its own content is then
    // ignored. That entry should be a regular file without a hardlink, or its header declares size
    // 0.
    bool bomb = zeroBytesForLast > 0 && i + 1 == entries.size();
    if (!en.link.empty()) archive_entry_set_symlink(e, en.link.c_str());
    if (!en.hardlink.empty()) archive_entry_set_hardlink(e, en.hardlink.c_str());
    // The size must be known before the header is written, because the header goes out ahead of
    // the data.
    if (en.type == AE_IFREG && en.hardlink.empty())
      archive_entry_set_size(e, bomb ? static_cast<la_int64_t>(zeroBytesForLast)
                                     : static_cast<la_int64_t>(en.content.size()));
    else
      archive_entry_set_size(e, 0);
    if (en.type == AE_IFCHR || en.type == AE_IFBLK) archive_entry_set_rdev(e, makedev(1, 3));
    archive_write_header(a, e);
    if (bomb) {
      std::string block(1 << 20, '\0');
      // Writes the zeros from one reused block, so memory use stays at 1 MiB whatever the total.
      // For 2500000 bytes the writes are 1048576, 1048576 and 402848.
      for (std::uint64_t left = zeroBytesForLast; left > 0;) {
        std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
        archive_write_data(a, block.data(), n);
        left -= n;
      }
    } else if (en.type == AE_IFREG && en.hardlink.empty()) {
      archive_write_data(a, en.content.data(), en.content.size());
    }
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// A single compressed file (gzip or xz) of content.
inline void buildCompressed(const fs::path& path, Filter filter, const std::string& content) {
  archive* a = archive_write_new();
  // The raw format stores the bytes without any archive structure and takes a single regular-file
  // entry, so the name set below does not reach the output.
  archive_write_set_format_raw(a);
  // Any filter other than Gzip produces xz.
  if (filter == Filter::Gzip)
    archive_write_add_filter_gzip(a);
  else
    archive_write_add_filter_xz(a);
  fs::create_directories(path.parent_path());
  archive_write_open_filename(a, path.c_str());
  archive_entry* e = archive_entry_new();
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_pathname(e, "data");
  archive_write_header(a, e);
  archive_write_data(a, content.data(), content.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace quarry::cache::testing
