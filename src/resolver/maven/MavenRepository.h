#pragma once
// A Maven 2 repository: a root URL, optional credentials and three flags. It answers the
// resolver's questions (the versions of a module, the project of a module version, the files a
// dependency stands for) with paths under the root, reading every file through the fetch
// function its caller passes in; it opens nothing itself and every answer is deferred.
//
// Build one with MavenRepository::apply(root) (a shared record: a found project is paired with
// the repository as its artifact source), and copy it with the with-operations. A fetch turns
// a quarry::util::Artifact into a deferred either of an error text or the file's text; for a
// directory URL (ending in "/") it gives the HTML listing page.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resolver/core/Authentication.h"
#include "resolver/core/Repository.h"
#include "resolver/core/SnapshotVersioning.h"
#include "resolver/maven/ContentChecks.h"
#include "resolver/util/Artifact.h"
#include "resolver/util/EitherT.h"

namespace quarry::maven {

// The working half of a Maven repository record: paths, artifacts, lookups and listings.
class MavenRepositoryInternal {
 public:
  using Segments = std::vector<std::string>;
  using ProjectResult = util::EitherT<std::string, core::ProjectPtr>;
  using Listing = core::Repository::Listing;

  MavenRepositoryInternal(std::string root, std::optional<core::Authentication> authentication,
                          std::optional<bool> changing, bool checkModule);

  // ---- layout
  // root + "/" + segments joined by "/"; in the directory form every segment is followed by "/".
  std::string urlFor(const Segments& segments, bool directory) const;
  // The organisation split at every "." (empty pieces at the end dropped), then the name.
  static Segments modulePath(const core::Module& module);
  static Segments moduleVersionPath(const core::Module& module, const version::Version& version);
  // A module name or (base) version of "." or ".." would leave the directory it names: the
  // refusal's text, or nothing when the coordinates are usable as path segments.
  static std::optional<std::string> refusedSegments(const core::Module& module,
                                                    const std::optional<version::Version>& version);

  // Ends in "SNAPSHOT", or is a time-stamped snapshot (prefix-yyyyMMdd.HHmmss-N).
  static bool isSnapshot(const version::Version& version);
  // A time-stamped snapshot's prefix followed by "SNAPSHOT"; any other version unchanged.
  static std::string toBaseVersion(const version::Version& version);
  // The value of the first entry matching classifier and extension ("*" matches any), unless
  // that value is empty.
  static std::optional<version::Version> mavenVersioning(const core::SnapshotVersioning& versioning,
                                                         const core::Classifier& classifier,
                                                         const core::Extension& extension);

  util::Artifact projectArtifact(const Segments& segments, const version::Version& version) const;
  util::Artifact versionsArtifact(const core::Module& module) const;
  util::Artifact actualSnapshotVersioningArtifact(const core::Module& module,
                                                  const version::Version& version) const;
  // The artifact with no checksums and no extras: the artifact of a marker or a listing page.
  static const util::Artifact& markerArtifact();

  // ---- project files
  static Segments pathFor(const std::string& extension, const Segments& directory,
                          const std::string& moduleName,
                          const std::optional<version::Version>& snapshotFileVersion,
                          const version::Version& version);
  util::Artifact basePomArtifact(const version::Version& version, const Segments& directory,
                                 const std::string& moduleName,
                                 const std::optional<version::Version>& snapshotFileVersion) const;
  util::Artifact baseModuleArtifact(
      const version::Version& version, const Segments& directory, const std::string& moduleName,
      const std::optional<version::Version>& snapshotFileVersion) const;
  util::Artifact pomArtifact(const version::Version& version, const Segments& directory,
                             const std::string& moduleName,
                             const std::optional<version::Version>& snapshotFileVersion) const;
  util::Artifact artifactFor(const std::string& url, bool changing) const;

  // ---- project lookup
  ProjectResult find(const core::ModulePtr& module, const version::Version& version,
                     const core::Fetch& fetch, const util::Monad& F) const;
  ProjectResult findVersioning(const core::ModulePtr& module, const version::Version& version,
                               const std::optional<version::Version>& fileVersion,
                               const core::Fetch& fetch, const util::Monad& F) const;
  ProjectResult withSnapshotVersioning(const core::ModulePtr& module,
                                       const version::Version& version, const core::Fetch& fetch,
                                       const util::Monad& F) const;
  util::EitherT<std::string, core::SnapshotVersioning> snapshotVersioning(
      const core::ModulePtr& module, const version::Version& version, const core::Fetch& fetch,
      const util::Monad& F) const;
  ProjectResult fetchArtifactForModuleName(const core::ModulePtr& module,
                                           const std::string& moduleName,
                                           const version::Version& version,
                                           const std::optional<version::Version>& fileVersion,
                                           const core::Fetch& fetch, const util::Monad& F) const;
  // A POM the XML parser refuses fails the deferred result with the parser's failure, its
  // message led by "Error downloading <module>:<version>", a line feed, two spaces and the
  // POM's URL and ": ", the shape of a module's download errors.
  ProjectResult pomProjectTask(const core::ModulePtr& module, const core::Fetch& fetch,
                               const version::Version& version, const Segments& directory,
                               const std::string& moduleName,
                               const std::optional<version::Version>& fileVersion,
                               const util::Monad& F) const;
  // A text the XML parser refuses, or a section of the POM that cannot be read, fails the
  // deferred result (it is not an error text); problems of the project as a whole are texts.
  // A parser failure's message starts with subject. What kept holds of the same text (the
  // cache had it read already) is taken instead of reading it again.
  static ProjectResult parsePom(std::string text, std::string subject = {},
                                std::shared_ptr<const Reading<core::ProjectPtr>> kept = nullptr);
  // The same, now: the project, a problem of the project as a text, or the failure thrown.
  static util::Either<std::string, core::ProjectPtr> readPom(std::string_view text,
                                                             const std::string& subject = {});
  // A decoding failure is the text "Error reading <url>: <failure>"; the conversion's own
  // failures fail the deferred result.
  static ProjectResult parseModule(core::ModulePtr module, std::string versionText,
                                   std::string text, std::string url);
  static util::Either<std::string, core::Project> postProcessProject(const core::Project& project);
  // "compile"; "runtime" -> "compile"; "default" -> "runtime"; "test" -> "runtime".
  static const std::map<core::Configuration, std::vector<core::Configuration>>&
  standardConfigurationMap();

  // ---- version listing
  util::EitherT<std::string, Listing> fetchVersions(const core::ModulePtr& module,
                                                    const core::Fetch& fetch,
                                                    const util::Monad& F) const;
  util::EitherT<std::string, Listing> versionsFromListing(const core::ModulePtr& module,
                                                          const core::Fetch& fetch,
                                                          const util::Monad& F) const;
  util::EitherT<std::string, Listing> viaMetadata(const core::ModulePtr& module,
                                                  const core::Fetch& fetch,
                                                  const util::Monad& F) const;
  // The readings of a maven-metadata.xml text: a module's version listing, a snapshot's
  // versioning, or why the text holds none. A parser failure names url first, unless it is
  // empty; with "quarry.core.throw-exceptions" set it is thrown.
  static util::Either<std::string, core::Versions> metadataVersions(const std::string& text,
                                                                    const std::string& url);
  static util::Either<std::string, core::SnapshotVersioning> metadataSnapshotVersioning(
      const std::string& text, const std::string& url);

  // ---- artifacts
  // The files a dependency of a POM project stands for. Throws IllegalArgument when the
  // coordinates are not usable as path segments.
  std::vector<std::pair<core::PublicationPtr, util::Artifact>> artifacts(
      const core::Dependency& dependency, const core::Project& project,
      const std::optional<std::vector<core::Classifier>>& overrideClassifiers) const;
  // The files of the variant a dependency selects in a variant-based project. Throws the
  // variant error when nothing or too much matches and no override is given, and the URI
  // parser's failure for a file URL that is no URI reference.
  std::vector<std::pair<core::VariantPublication, util::Artifact>> moduleArtifacts(
      const core::Dependency& dependency, const core::Project& project,
      const std::optional<core::VariantSelector::AttributesBased>& overrideAttributes) const;

  const std::string& root() const noexcept { return root_; }
  const std::optional<core::Authentication>& authentication() const noexcept {
    return authentication_;
  }
  const std::optional<bool>& changing() const noexcept { return changing_; }
  bool checkModule() const noexcept { return checkModule_; }

 private:
  bool projectChanging(const version::Version& version) const {
    return changing_ ? *changing_ : isSnapshot(version);
  }
  util::Artifact withAuth(util::Artifact a) const;

  std::string root_;
  std::optional<core::Authentication> authentication_;
  util::OptionalAuthentication auth_;  // the same credentials, as artifacts hold them
  std::optional<bool> changing_;
  bool checkModule_;
};

// A Maven-layout repository; it has no operations of its own.
class MavenRepositoryLike {
 public:
  virtual ~MavenRepositoryLike() = default;
  class WithModuleSupport;
};

// A Maven-layout repository that lists the files of variant-based modules by variant.
class MavenRepositoryLike::WithModuleSupport : public MavenRepositoryLike,
                                               public core::ArtifactSource::ModuleBased {};

class MavenRepository final : public core::Repository::VersionApi,
                              public MavenRepositoryLike::WithModuleSupport {
  struct Private {};

 public:
  using Ptr = std::shared_ptr<const MavenRepository>;

  // root without one trailing "/", no credentials, changing unset, versionsCheckHasModule on,
  // checkModule off.
  static Ptr apply(std::string root);
  static std::string actualRoot(std::string root);

  MavenRepository(Private, std::string root, std::optional<core::Authentication> authentication,
                  std::optional<bool> changing, bool versionsCheckHasModule, bool checkModule);
  // The record of these fields, as given.
  static Ptr make(std::string root, std::optional<core::Authentication> authentication,
                  std::optional<bool> changing, bool versionsCheckHasModule, bool checkModule);

  const std::string& root() const noexcept { return root_; }
  const std::optional<core::Authentication>& authentication() const noexcept {
    return authentication_;
  }
  const std::optional<bool>& changing() const noexcept { return changing_; }
  bool versionsCheckHasModule() const noexcept { return versionsCheckHasModule_; }
  bool checkModule() const noexcept { return checkModule_; }
  const MavenRepositoryInternal& internal() const noexcept { return internal_; }

  // Copies with one field replaced as given (no "/" is removed); each has its own working half.
  Ptr withRoot(std::string root) const;
  Ptr withAuthentication(std::optional<core::Authentication> authentication) const;
  Ptr withVersionsCheckHasModule(bool flag) const;
  Ptr withCheckModule(bool flag) const;

  util::EitherT<std::string, Found> find0(const core::ModulePtr& module,
                                          const version::Version& version, const core::Fetch& fetch,
                                          const util::Monad& F) const override;
  util::EitherT<std::string, Listing> versions(const core::ModulePtr& module,
                                               const core::Fetch& fetch,
                                               const util::Monad& F) const override;
  std::vector<std::pair<core::PublicationPtr, util::Artifact>> artifacts(
      const core::Dependency& dependency, const core::Project& project,
      const std::optional<std::vector<core::Classifier>>& overrideClassifiers) const override;
  std::vector<std::pair<core::VariantPublication, util::Artifact>> moduleArtifacts(
      const core::Dependency& dependency, const core::Project& project,
      const std::optional<core::VariantSelector::AttributesBased>& overrideAttributes)
      const override;

  bool operator==(const MavenRepository& o) const;
  std::size_t hashCode() const;
  // "MavenRepository(root, None|Some(credentials), None|Some(flag), flag, flag)": credentials
  // in their masked form, and any user information of the root masked.
  std::string toString() const;

 private:
  std::string root_;
  std::optional<core::Authentication> authentication_;
  std::optional<bool> changing_;
  bool versionsCheckHasModule_;
  bool checkModule_;
  MavenRepositoryInternal internal_;
};

}  // namespace quarry::maven
