#pragma once
// What every descriptor source offers: the version listing of a module, the project of one
// version, the project that satisfies a version constraint, and the artifacts of a dependency.
// A repository reads nothing by itself: every file goes through the fetch function its caller
// passes in, and nothing is read before the returned effect is run.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "resolver/core/Coordinates.h"
#include "resolver/core/Dependency.h"
#include "resolver/core/Module.h"
#include "resolver/core/Project.h"
#include "resolver/core/Publication.h"
#include "resolver/util/Artifact.h"
#include "resolver/util/EitherT.h"
#include "resolver/util/Sync.h"
#include "resolver/version/Version.h"
#include "resolver/version/VersionConstraint.h"
#include "resolver/version/Versions.h"

namespace quarry::core {

using ProjectPtr = std::shared_ptr<const Project>;
// An artifact's whole content as text, or an error message; deferred.
using Fetch = std::function<util::EitherT<std::string, std::string>(const util::Artifact&)>;

class ArtifactSource {
 public:
  virtual ~ArtifactSource() = default;
  virtual std::vector<std::pair<PublicationPtr, util::Artifact>> artifacts(
      const Dependency& dependency, const Project& project,
      const std::optional<std::vector<Classifier>>& overrideClassifiers) const = 0;

  // Sources that list the published files of a variant-based module by variant.
  class ModuleBased;
};

class ArtifactSource::ModuleBased {
 public:
  virtual ~ModuleBased() = default;
  // The files of the variant that the dependency's attribute selector, extended by the
  // override's attributes, picks; may raise the variant error when nothing matches.
  virtual std::vector<std::pair<VariantPublication, util::Artifact>> moduleArtifacts(
      const Dependency& dependency, const Project& project,
      const std::optional<VariantSelector::AttributesBased>& overrideAttributes) const = 0;
};
using ArtifactSourcePtr = std::shared_ptr<const ArtifactSource>;

class Repository : public ArtifactSource, public std::enable_shared_from_this<Repository> {
 public:
  using Found = std::pair<ArtifactSourcePtr, ProjectPtr>;
  using Listing = std::pair<Versions, std::string>;  // the listing and the address it was read from

  // The project of exactly that version.
  virtual util::EitherT<std::string, Found> find0(const ModulePtr& module,
                                                  const version::Version& version,
                                                  const Fetch& fetch,
                                                  const util::Monad& F) const = 0;
  // A latest kind goes through the listing, else a preferred version straight to find0, else
  // the listed versions inside the interval, best first, until one is found.
  virtual util::EitherT<std::string, Found> findFromVersionConstraint(
      const ModulePtr& module, const version::VersionConstraintPtr& constraint, const Fetch& fetch,
      const util::Monad& F) const;
  virtual util::EitherT<std::string, Listing> versions(const ModulePtr& module, const Fetch& fetch,
                                                       const util::Monad& F) const = 0;

  // Repositories that list a module's versions.
  class VersionApi;

  struct ArtifactExtensions {
    // "MD5", "SHA-1" and "SHA-256" beside the file (".md5", ".sha1", ".sha256").
    static util::Artifact withDefaultChecksums(const util::Artifact& artifact);
    // The ".asc" signature, itself with its checksums, under the extra key "sig".
    static util::Artifact withDefaultSignature(const util::Artifact& artifact);
  };
};

class Repository::VersionApi : public Repository {};

}  // namespace quarry::core
