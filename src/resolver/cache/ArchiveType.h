#pragma once
// The nine archive kinds the archive cache knows, how a URL suffix or a content type selects
// one, and the extractor interfaces.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/Exception.h"
#include "lib/paths/generators/Streams.h"
#include "resolver/cache/CachePath.h"

namespace quarry::cache {

class ArchiveType {
 public:
  enum class Id : std::uint8_t { Tar, Tgz, Tbz2, Txz, Tzst, Zip, Ar, Gzip, Xz };

  static const ArchiveType Tar;
  static const ArchiveType Tgz;
  static const ArchiveType Tbz2;
  static const ArchiveType Txz;
  static const ArchiveType Tzst;
  static const ArchiveType Zip;
  static const ArchiveType Ar;
  static const ArchiveType Gzip;
  static const ArchiveType Xz;

  constexpr Id id() const noexcept { return id_; }
  // Gzip and Xz: one compressed file.
  constexpr bool singleFile() const noexcept { return id_ == Id::Gzip || id_ == Id::Xz; }
  // The five tar kinds.
  constexpr bool isTar() const noexcept { return id_ <= Id::Tzst; }
  // For a single-file kind, the tar kind compressed the same way (Tgz, Txz).
  std::optional<ArchiveType> tar() const noexcept;
  // "tar", "tgz", ..., "gz", "xz".
  std::string_view shortName() const noexcept;
  // "Tar", "Tgz", ..., "Gzip", "Xz".
  std::string toString() const;
  std::int32_t hashCode() const noexcept;
  constexpr bool operator==(const ArchiveType& o) const noexcept { return id_ == o.id_; }

  // The kind whose short name is text, exactly.
  static std::optional<ArchiveType> parse(std::string_view text);
  static std::optional<ArchiveType> fromMimeType(const std::optional<std::string>& contentType);
  // By the URL's suffix, tested in a fixed order (".tar.gz" before ".gz"), case-sensitively.
  static std::optional<ArchiveType> fromUrl(std::string_view url);

  constexpr explicit ArchiveType(Id id) : id_(id) {}

 private:
  Id id_;
};

inline constexpr ArchiveType ArchiveType::Tar{Id::Tar};
inline constexpr ArchiveType ArchiveType::Tgz{Id::Tgz};
inline constexpr ArchiveType ArchiveType::Tbz2{Id::Tbz2};
inline constexpr ArchiveType ArchiveType::Txz{Id::Txz};
inline constexpr ArchiveType ArchiveType::Tzst{Id::Tzst};
inline constexpr ArchiveType ArchiveType::Zip{Id::Zip};
inline constexpr ArchiveType ArchiveType::Ar{Id::Ar};
inline constexpr ArchiveType ArchiveType::Gzip{Id::Gzip};
inline constexpr ArchiveType ArchiveType::Xz{Id::Xz};

// An entry the extractor will not write: one that would land outside the destination, a
// device, FIFO or socket, a link leading out, or more output than the size limit allows. The
// archive cache reports these as artifact errors; other extraction failures are raised.
class ArchiveEntryRefused : public zarn::base::IoException {
 public:
  using IoException::IoException;
  std::string_view typeName() const noexcept override { return "quarry.cache.ArchiveEntryRefused"; }
};

// An archive whose data do not decode: cut short, corrupt, or not of its kind at all. The fault
// is the archive's, not the machine's (a full disk, a failed read or allocation is not this):
// the archive cache drops such an archive, as it drops a download with a wrong checksum, so
// that the next run downloads it again. Its text form is that of any input or output failure.
class ArchiveDamaged : public zarn::base::IoException {
 public:
  using IoException::IoException;
};

class UnArchiver {
 public:
  virtual ~UnArchiver() = default;
  // Writes the archive's contents into destination (created with its parents). Failures raise.
  virtual void extract(const ArchiveType& type, const paths::File& archive,
                       const paths::File& destination, bool overwrite) const = 0;
  virtual std::string toString() const = 0;

  class OpenStream {
   public:
    virtual ~OpenStream() = default;
    // The decoded content of a single-file kind (Gzip or Xz) read from stream.
    virtual std::unique_ptr<ostrel::InputStream> inputStream(
        const ArchiveType& type, std::unique_ptr<ostrel::InputStream> stream) const = 0;
  };

  class DefaultUnArchiver;
};

// Reads with libarchive and writes every entry itself, below the destination only: names with
// ".." or an absolute path, entries through or as links leading out, hard links to outside,
// devices, FIFOs and sockets are refused; permission bits are masked to 0777; the total output
// is capped (quarry.archive.max-extracted-size, default 16 GiB) against decompression bombs.
class UnArchiver::DefaultUnArchiver final : public UnArchiver, public UnArchiver::OpenStream {
 public:
  DefaultUnArchiver();
  explicit DefaultUnArchiver(std::uint64_t maxOutputSize);

  void extract(const ArchiveType& type, const paths::File& archive, const paths::File& destination,
               bool overwrite) const override;
  std::unique_ptr<ostrel::InputStream> inputStream(
      const ArchiveType& type, std::unique_ptr<ostrel::InputStream> stream) const override;
  std::string toString() const override { return "DefaultUnArchiver"; }

  std::uint64_t maxOutputSize() const { return maxOutputSize_; }
  // The setting, read once: bytes, or a number with K, M, G or T (binary units).
  static std::uint64_t defaultMaxOutputSize();

 private:
  std::uint64_t maxOutputSize_;
};

}  // namespace quarry::cache
