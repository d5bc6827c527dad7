#pragma once
// The JVM index: per operating system and CPU architecture, the JDK distributions, their
// versions and where the archive of each lies. It is published as a Maven module whose jar
// holds the index as JSON, per platform in "quarry/jvm/indices/v1/<os>-<arch>.json" (JDK names
// as keys) or whole in "index.json" (JDK keys "jdk@<name>"). A descriptor is an archive kind,
// "+", and the archive's URL ("tgz+https://...").
//
//   util::Task<JvmIndex> index = JvmIndex::load(fetcher, channel);
//   auto found = index.unsafeRun(ec).lookup("temurin", "17", std::nullopt, std::nullopt);
//   // Either<error text, entries in ascending version order>; install found.rightValue().back()
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "jvm/JvmChannel.h"
#include "jvm/Seams.h"
#include "lib/base/Exception.h"
#include "lib/jsonpull/JsonReader.h"
#include "resolver/cache/ArchiveType.h"
#include "resolver/util/Artifact.h"
#include "resolver/util/Either.h"
#include "resolver/util/Task.h"

namespace quarry::jvm {

class ZipArchive;

// One downloadable JDK archive.
struct JvmIndexEntry {
  std::string os;
  std::string architecture;
  std::string name;     // as requested, without the index's JDK-name prefix
  std::string version;  // the key of the version table
  cache::ArchiveType archiveType;
  std::string url;

  bool operator==(const JvmIndexEntry&) const = default;
  std::size_t hashCode() const;
  // "JvmIndexEntry(os, architecture, name, version, archiveType, url)".
  std::string toString() const;
};

class JvmIndex {
 public:
  // version -> descriptor (absent for a null in the index)
  using VersionTable = std::map<std::string, std::optional<std::string>>;
  using JdkTable = std::map<std::string, VersionTable>;  // JDK key -> versions
  using ArchitectureTable = std::map<std::string, JdkTable>;
  using Content = std::map<std::string, ArchitectureTable>;  // operating system -> ...
  using Entries = util::Either<std::string, std::vector<JvmIndexEntry>>;

  // The most bytes an index entry of a jar may hold.
  static constexpr std::size_t maxEntrySize = std::size_t{64} << 20;
  // The most bytes a descriptor may hold. Past the request-line bound of common servers
  // (8 KiB), and past the longest path the cache could store an archive under, a URL could
  // never be downloaded; carried on, one of many megabytes costs many times its size in
  // memory and in the texts that name it.
  static constexpr std::size_t maxDescriptorSize = 8192;

  JvmIndex(Content content, std::optional<std::string> jdkNamePrefix)
      : content_(std::make_shared<const Content>(std::move(content))),
        jdkNamePrefix_(std::move(jdkNamePrefix)) {}

  const Content& content() const noexcept { return *content_; }
  const std::optional<std::string>& jdkNamePrefix() const noexcept { return jdkNamePrefix_; }

  // Every archive of the JDK `name` matching `version` for the platform (the detected one when
  // absent), in ascending version order, or the text that says why there is none.
  Entries lookup(const std::string& name, const std::string& version,
                 const std::optional<std::string>& os,
                 const std::optional<std::string>& architecture) const;

  // Readers of the two shapes; the left value is the decoding failure.
  static util::Either<std::exception_ptr, JvmIndex> fromBytes(std::span<const std::uint8_t> bytes);
  static util::Either<std::exception_ptr, JvmIndex> shortIndexFromBytes(
      std::span<const std::uint8_t> bytes, const std::string& operatingSystem,
      const std::string& architecture);
  // Archive kind and URL of a descriptor, or "Malformed url descriptor '<d>'" / "Unrecognized
  // archive type '<t>'", or for one longer than maxDescriptorSize "Url descriptor of <n> bytes
  // is longer than the <max> allowed: '<its start>...'". A text of the index appears in
  // these, and in every error of lookup, cut to its first 256 bytes.
  static util::Either<std::string, std::pair<cache::ArchiveType, std::string>> parseDescriptor(
      const std::string& descriptor);

  // Opens the file as a zip archive, runs the action on it and closes it, however the action ends.
  // A file that is not a readable zip archive throws the I/O error.
  template <class F>
  static auto withZipFile(const std::string& file, F&& action)
      -> decltype(action(std::declval<ZipArchive&>()));

  // The index found in the first of the files that holds one of the two entries (the
  // per-platform one sought first). Left: "<entries> not found in <files>" when none holds
  // either; a decoding failure throws "Error parsing <file>!<entry>" with the failure as cause.
  static util::Either<zarn::base::Exception, JvmIndex> fromFiles(
      const std::vector<std::string>& files, const std::string& operatingSystem,
      const std::string& architecture);

  // How the cache judges an index module's jar where no checksum vouched for it: "a JVM index"
  // when it holds one of the two entries for the platform (the detected one when absent) and
  // the entry decodes; else why not. A jar kept that holds no index would fail every later run.
  static std::shared_ptr<const util::ContentCheck> contentCheck(
      const std::optional<std::string>& operatingSystem = std::nullopt,
      const std::optional<std::string>& architecture = std::nullopt);

  // A task that fetches the channel's module through the fetcher, reports the version picked,
  // and reads the index out of the fetched files one after the other. Absent names stand for
  // the detected platform (fixed now; an unrecognised one throws here).
  static util::Task<util::Either<zarn::base::Exception, JvmIndex>> fromModule(
      std::shared_ptr<const IndexFetcher> fetcher, const JvmChannel::FromModule& channel,
      const std::optional<std::string>& operatingSystem = std::nullopt,
      const std::optional<std::string>& architecture = std::nullopt);
  // fromModule, with "not found" turned into the failure "No index found in <module>".
  static util::Task<JvmIndex> load(std::shared_ptr<const IndexFetcher> fetcher,
                                   const JvmChannel::FromModule& channel,
                                   const std::optional<std::string>& operatingSystem = std::nullopt,
                                   const std::optional<std::string>& architecture = std::nullopt);

  bool operator==(const JvmIndex& o) const {
    return (content_ == o.content_ || *content_ == *o.content_) &&
           jdkNamePrefix_ == o.jdkNamePrefix_;
  }
  std::size_t hashCode() const;
  // "JvmIndex(Map(...), Some(jdk@))".
  std::string toString() const;

 private:
  std::shared_ptr<const Content> content_;
  std::optional<std::string> jdkNamePrefix_;
};

// The full index: operating system -> architecture -> JDK key -> version -> descriptor.
const jsonpull::core::JsonValueCodec<JvmIndex::Content>& jvmIndexCodec();
// The per-platform index: JDK name -> version -> descriptor.
const jsonpull::core::JsonValueCodec<JvmIndex::JdkTable>& jvmShortIndexCodec();

// A zip archive open for reading entries by name.
class ZipArchive {
 public:
  // Fails with an I/O error unless the file reads as a zip archive.
  explicit ZipArchive(std::string file);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  const std::string& file() const noexcept { return file_; }
  // The first of the names that an entry has, with that entry's bytes; nothing when none is
  // there. Only the chosen entry is read; one larger than maxBytes fails with an I/O error.
  std::optional<std::pair<std::string, std::vector<std::uint8_t>>> readFirst(
      const std::vector<std::string>& names, std::size_t maxBytes);

 private:
  struct Handle;
  std::string file_;
  std::unique_ptr<Handle> handle_;
};

template <class F>
auto JvmIndex::withZipFile(const std::string& file, F&& action)
    -> decltype(action(std::declval<ZipArchive&>())) {
  ZipArchive zip(file);
  return action(zip);
}

}  // namespace quarry::jvm
