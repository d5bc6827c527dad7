#pragma once
// Downloads an archive once (through the file cache) and extracts it once, into a directory of
// its own under a separate root, by an atomic rename of a scratch directory under the
// directory's lock; later calls, in this or any other process, find the directory and return it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "resolver/cache/ArchiveType.h"
#include "resolver/cache/FileCache.h"

namespace quarry::cache {

class ArchiveCache {
 public:
  using Result = util::EitherT<ArtifactErrorPtr, paths::File>;
  using OptionalResult = util::EitherT<ArtifactErrorPtr, std::optional<paths::File>>;

  ArchiveCache(paths::File location, FileCache cache, std::shared_ptr<const UnArchiver> unArchiver,
               std::shared_ptr<const UnArchiver::OpenStream> openStream,
               std::optional<paths::File> shortPathDirectory = std::nullopt,
               std::optional<bool> integrityCheck = std::nullopt);

  static ArchiveCache apply();
  static ArchiveCache apply(const paths::File& location);

  const paths::File& location() const { return location_; }
  const FileCache& cache() const { return cache_; }
  ArchiveCache withCache(FileCache cache) const;
  ArchiveCache withUnArchiver(std::shared_ptr<const UnArchiver> u) const;
  ArchiveCache withIntegrityCheck(std::optional<bool> v) const;

  // The extraction directory, the single decoded file, or the path the "!" segments name.
  // Raises at once for a URL the layout cannot map or a segment leading out.
  Result get(const util::Artifact& artifact) const;
  // What get would return when it is already on disk; never downloads or extracts.
  OptionalResult getIfExists(const util::Artifact& artifact) const;

  // The extraction directory and the "!" segments of the artifact's URL.
  std::pair<paths::File, std::vector<std::string>> localDir(const util::Artifact& artifact) const;
  // Reads a zip or gzip archive through: true passed, false corrupt, nothing for other kinds.
  static std::optional<bool> integrityCheck0(const std::string& url, const paths::File& file);
  // Extracts the archive of fileTask into dir once. With downloaded (the archive is the file
  // cache's own), an archive that proves damaged is removed with its auxiliary files.
  Result get0(const paths::File& dir, const std::optional<std::string>& url, const Result& fileTask,
              bool downloaded = false) const;
  Result process(const paths::File& path, const std::string& url,
                 const std::vector<std::string>& segments) const;
  // Deletes a tree without following links; failures are ignored.
  static void deleteRecursive(const paths::File& path);

  static std::optional<ArchiveType> archiveType(std::string_view url) {
    return ArchiveType::fromUrl(url);
  }
  // The URL's kind, else the content's (libmagic), else a DownloadError.
  util::Either<ArtifactErrorPtr, ArchiveType> maybeArchiveType(
      const paths::File& archive, const std::optional<std::string>& url) const;
  // path resolved with segment, refused when absolute or leading out of path.
  static paths::File resolveInside(const paths::File& path, const std::string& segment);

  bool operator==(const ArchiveCache& o) const;
  std::int32_t hashCode() const;
  std::string toString() const;

 private:
  util::Task<util::Either<ArtifactErrorPtr, paths::File>> integrityStep(
      const util::Artifact& archiveArtifact, const paths::File& file) const;
  void extract(const ArchiveType& kind, const paths::File& archive, const paths::File& dir,
               bool overwrite) const;

  paths::File location_;
  FileCache cache_;
  std::shared_ptr<const UnArchiver> unArchiver_;
  std::shared_ptr<const UnArchiver::OpenStream> openStream_;
  std::optional<paths::File> shortPathDirectory_;
  std::optional<bool> integrityCheck_;
};

}  // namespace quarry::cache
