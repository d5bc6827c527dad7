#pragma once
// The managed JDK store: a JVM id ("temurin:21", "zulu@17", "21", "temurin", or the URL of a
// JDK archive) becomes the home directory of a JDK unpacked once into the archive cache. Names
// and versions are looked up in the JVM index for the store's platform; the highest matching
// version is installed. Every operation is a task: nothing is read, fetched or unpacked before
// it runs.
//
//   auto store = JvmCache::apply().withArchiveCache(archives).withIndex(JvmIndex::load(...));
//   std::string home = store.get("temurin:21").unsafeRun(ec);
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jvm/JvmIndex.h"
#include "jvm/Seams.h"
#include "lib/base/Exception.h"
#include "resolver/util/Artifact.h"
#include "resolver/util/Either.h"
#include "resolver/util/Task.h"

namespace quarry::jvm {

class JvmCache {
 public:
  // The store's errors; none has a cause.
  class JvmCacheException : public zarn::base::Exception {
   public:
    using Exception::Exception;
    std::string_view typeName() const noexcept override {
      return "quarry.jvm.JvmCache.JvmCacheException";
    }
  };
  // "Malformed JVM id '<id>'"
  class MalformedJvmId final : public JvmCacheException {
   public:
    explicit MalformedJvmId(std::string id)
        : JvmCacheException("Malformed JVM id '" + id + "'"), id_(std::move(id)) {}
    const std::string& id() const noexcept { return id_; }
    std::string_view typeName() const noexcept override {
      return "quarry.jvm.JvmCache.MalformedJvmId";
    }

   private:
    std::string id_;
  };
  // "No index specified"
  class NoIndexSpecified final : public JvmCacheException {
   public:
    NoIndexSpecified() : JvmCacheException("No index specified") {}
    std::string_view typeName() const noexcept override {
      return "quarry.jvm.JvmCache.NoIndexSpecified";
    }
  };
  // "JVM <id> not found in index: <lookup's text>"
  class JvmNotFoundInIndex final : public JvmCacheException {
   public:
    JvmNotFoundInIndex(std::string id, std::string error)
        : JvmCacheException("JVM " + id + " not found in index: " + error),
          id_(std::move(id)),
          error_(std::move(error)) {}
    const std::string& id() const noexcept { return id_; }
    const std::string& error() const noexcept { return error_; }
    std::string_view typeName() const noexcept override {
      return "quarry.jvm.JvmCache.JvmNotFoundInIndex";
    }

   private:
    std::string id_, error_;
  };
  // The unpacked directory and the archive's URL, for the errors about the unpacked content.
  class ArchiveContentError : public JvmCacheException {
   public:
    ArchiveContentError(const std::string& message, std::string directory, std::string url)
        : JvmCacheException(message), directory_(std::move(directory)), url_(std::move(url)) {}
    const std::string& directory() const noexcept { return directory_; }
    const std::string& url() const noexcept { return url_; }

   private:
    std::string directory_, url_;
  };
  // "<directory> is empty (from <url>)"
  class EmptyArchive final : public ArchiveContentError {
   public:
    EmptyArchive(std::string directory, std::string url);
    std::string_view typeName() const noexcept override {
      return "quarry.jvm.JvmCache.EmptyArchive";
    }
  };
  // "<directory> does not contain a directory (from <url>)"
  class NoDirectoryFoundInArchive final : public ArchiveContentError {
   public:
    NoDirectoryFoundInArchive(std::string directory, std::string url);
    std::string_view typeName() const noexcept override {
      return "quarry.jvm.JvmCache.NoDirectoryFoundInArchive";
    }
  };
  // "Unexpected content at the root of <directory> (from <url>): <names>"
  class UnexpectedContentInArchive final : public ArchiveContentError {
   public:
    UnexpectedContentInArchive(std::string directory, std::string url,
                               std::vector<std::string> names);
    const std::vector<std::string>& names() const noexcept { return names_; }
    std::string_view typeName() const noexcept override {
      return "quarry.jvm.JvmCache.UnexpectedContentInArchive";
    }

   private:
    std::vector<std::string> names_;
  };
  // "<path> is not a directory (from <url>)": the archive cache gave a file (a single-file
  // archive kind), which holds no JDK.
  class NotAnArchiveDirectory final : public ArchiveContentError {
   public:
    NotAnArchiveDirectory(std::string directory, std::string url);
    std::string_view typeName() const noexcept override {
      return "quarry.jvm.JvmCache.NotAnArchiveDirectory";
    }
  };

  // "<home> leads outside of <directory> (from <url>)": the JDK folder of the unpacked archive
  // is a link, or lies below one, that ends outside the archive's directory.
  class HomeOutsideArchive final : public ArchiveContentError {
   public:
    HomeOutsideArchive(const std::string& home, std::string directory, std::string url);
    std::string_view typeName() const noexcept override {
      return "quarry.jvm.JvmCache.HomeOutsideArchive";
    }
  };

  using Home = std::string;
  using Entries = JvmIndex::Entries;

  JvmCache(std::string os, std::string architecture, std::optional<std::string> defaultJdkNameOpt,
           std::optional<std::string> defaultVersionOpt, std::optional<util::Task<JvmIndex>> index,
           bool handleLoggerLifecycle, std::shared_ptr<const JdkArchives> archiveCache);

  // The detected platform, the platform's default JDK name, "[1,)", no index, and no archive
  // cache (NoJdkArchives) until one is given. Fails like the platform detection.
  static JvmCache apply();
  JvmCache withIndex(util::Task<JvmIndex> index) const;
  JvmCache withArchiveCache(std::shared_ptr<const JdkArchives> archiveCache) const;

  const std::string& os() const noexcept { return os_; }
  const std::string& architecture() const noexcept { return architecture_; }
  const std::optional<std::string>& defaultJdkNameOpt() const noexcept {
    return defaultJdkNameOpt_;
  }
  const std::optional<std::string>& defaultVersionOpt() const noexcept {
    return defaultVersionOpt_;
  }
  const std::optional<util::Task<JvmIndex>>& index() const noexcept { return index_; }
  bool handleLoggerLifecycle() const noexcept { return handleLoggerLifecycle_; }
  const std::shared_ptr<const JdkArchives>& archiveCache() const noexcept { return archiveCache_; }
  // The effective default JDK name: absent, the platform default (for ""), or the name given.
  const std::optional<std::string>& defaultJdkNameOpt0() const noexcept {
    return defaultJdkNameOpt0_;
  }

  // The lookup's error text or its entries (ascending versions); fails for a malformed id or a
  // missing index.
  util::Task<Entries> entries(const std::string& id) const;
  // Installs (when needed) and gives the JDK home: the archive of a URL id, else the highest
  // matching version of the index.
  util::Task<Home> get(const std::string& id) const;
  util::Task<Home> get(const JvmIndexEntry& entry) const;
  util::Task<Home> get(const util::Artifact& artifact) const;
  // The JDK home when its archive is already unpacked (the highest such matching version);
  // never downloads.
  util::Task<std::optional<Home>> getIfInstalled(const std::string& id) const;
  util::Task<std::optional<Home>> getIfInstalled(const JvmIndexEntry& entry) const;
  util::Task<std::optional<Home>> getIfInstalled(const util::Artifact& artifact) const;

  // (JDK name, version request) of an id, or nothing for a malformed one.
  static std::optional<std::pair<std::string, std::string>> idToNameVersion(
      const std::string& id, const std::optional<std::string>& defaultJdkNameOpt,
      const std::optional<std::string>& defaultVersionOpt);
  static std::string defaultJdkNameFor(const std::optional<std::string>& os,
                                       const std::optional<std::string>& architecture);
  // For the detected platform; "temurin" when detection failed.
  static std::string defaultJdkName();
  // The JDK home inside an unpacked archive directory: its one non-hidden entry, a directory,
  // and on "darwin" its "Contents/Home" when there is one; it must lie inside the directory once
  // links are followed.
  static util::Task<Home> finalDirectory(const std::string& url, const std::string& directory,
                                         const std::string& os);

  bool operator==(const JvmCache& o) const;
  std::size_t hashCode() const;
  // "JvmCache(os, architecture, defaultJdkNameOpt, defaultVersionOpt, index,
  // handleLoggerLifecycle, archiveCache)".
  std::string toString() const;

 private:
  static util::Artifact entryArtifact(const JvmIndexEntry& entry);

  std::string os_;
  std::string architecture_;
  std::optional<std::string> defaultJdkNameOpt_;
  std::optional<std::string> defaultVersionOpt_;
  std::optional<util::Task<JvmIndex>> index_;
  bool handleLoggerLifecycle_;
  std::shared_ptr<const JdkArchives> archiveCache_;
  // Derived from the fields above (a pure function of them), so it is made with the record.
  std::optional<std::string> defaultJdkNameOpt0_;
};

}  // namespace quarry::jvm
