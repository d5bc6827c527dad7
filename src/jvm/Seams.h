#pragma once
// What the JVM manager needs of the resolver front end (one fetch of the JVM index module) and
// of the archive cache (downloading and unpacking a JDK archive once), as small interfaces.
// The front end and the archive cache fill them; everything else of the JVM manager is built
// on them and runs without either.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "resolver/core/Module.h"
#include "resolver/util/Artifact.h"
#include "resolver/util/Either.h"
#include "resolver/util/Task.h"
#include "resolver/version/VersionConstraint.h"

namespace quarry::jvm {

// One resolution and download of the JVM index module through the resolver front end.
struct IndexFetchResult {
  // The local files of the fetched artifacts, in artifact order.
  std::vector<std::string> files;
  // The text of the version constraint the resolution reconciled for the index module, when
  // it holds one.
  std::optional<std::string> reconciledVersion;
};

class IndexFetcher {
 public:
  virtual ~IndexFetcher() = default;
  // A task that resolves the one dependency (module, constraint) and downloads the artifacts of
  // the resolution; a resolution or download failure fails it with the front end's error.
  virtual util::Task<IndexFetchResult> fetch(
      const core::ModulePtr& module, const version::VersionConstraintPtr& constraint) const = 0;
  // Reports once that the module was resolved to a version: the cache logger's init, its
  // picked-version event, then its stop (also when the event fails).
  virtual void reportPickedVersion(const std::string& module, const std::string& version) const = 0;
};

// What the JDK store needs of the archive cache. A left value is the cache's own error; the
// store fails its task with it unchanged.
class JdkArchives {
 public:
  using Path = std::string;
  virtual ~JdkArchives() = default;
  // Downloads the archive when needed and unpacks it once; the directory holding its top-level
  // entries (for single-file kinds, the file).
  virtual util::Task<util::Either<std::exception_ptr, Path>> get(
      const util::Artifact& artifact) const = 0;
  // The unpacked directory when the archive was already extracted; never downloads.
  virtual util::Task<util::Either<std::exception_ptr, std::optional<Path>>> getIfExists(
      const util::Artifact& artifact) const = 0;
  virtual bool equals(const JdkArchives& other) const = 0;
  virtual std::string toString() const = 0;
};

// The archive cache of a store built without one: installing fails with "No archive cache to
// install <url>", and nothing counts as installed.
class NoJdkArchives final : public JdkArchives {
 public:
  util::Task<util::Either<std::exception_ptr, Path>> get(
      const util::Artifact& artifact) const override;
  util::Task<util::Either<std::exception_ptr, std::optional<Path>>> getIfExists(
      const util::Artifact& artifact) const override;
  bool equals(const JdkArchives& other) const override;
  std::string toString() const override { return "NoJdkArchives"; }
};

}  // namespace quarry::jvm
