#pragma once
// A repository laid out by Ivy URL patterns: an artifact pattern, an optional descriptor
// pattern and a few switches. It finds ivy.xml descriptors, lists a module's revisions from the
// directory above "[revision]" and lists the files a dependency selects. Like every repository
// it reads nothing itself: each file comes through the caller's fetch function.
//
// Build one from pattern text with parse, or directly from Fields; hold it in a shared pointer
// (make), since the projects it finds name it as the source of their artifacts.
#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/OnceFlag.h"
#include "resolver/core/Authentication.h"
#include "resolver/core/Repository.h"
#include "resolver/ivy/Pattern.h"
#include "resolver/util/Either.h"

namespace quarry::ivy {

class IvyRepository final : public core::Repository::VersionApi {
 public:
  struct Fields {
    Pattern pattern;
    // Descriptors and revision listings follow pattern when absent.
    std::optional<Pattern> metadataPatternOpt;
    // Forces the changing flag of every record handed out; else it follows the version.
    std::optional<bool> changingOpt;
    bool withChecksums = true;
    bool withSignatures = true;
    // When false, no artifact is listed at all.
    bool withArtifacts = true;
    // Module attributes whose key begins with "info." are removed from the descriptors read.
    bool dropInfoAttributes = false;
    std::optional<core::Authentication> authentication;
    // Carried with the value; nothing here reads it.
    bool versionsCheckHasModule = true;

    bool operator==(const Fields&) const = default;
  };
  using Variables = Pattern::Variables;

  explicit IvyRepository(Fields fields);
  IvyRepository(const IvyRepository& o);
  IvyRepository& operator=(const IvyRepository& o);

  static std::shared_ptr<const IvyRepository> make(Fields fields);

  // Parses both pattern texts, resolves their properties (artifact pattern first at each step)
  // and, when substituteDefault is set, replaces "[defaultPattern]" by the default layout.
  // The first failure's text is the result.
  static util::Either<std::string, IvyRepository> parse(
      const std::string& pattern,
      const std::optional<std::string>& metadataPatternOpt = std::nullopt,
      std::optional<bool> changing = std::nullopt,
      const std::map<std::string, std::string>& properties = {}, bool withChecksums = true,
      bool withSignatures = true, bool withArtifacts = true, bool dropInfoAttributes = false,
      std::optional<core::Authentication> authentication = std::nullopt,
      bool substituteDefault = true);

  const Fields& fields() const noexcept { return f_; }
  const Pattern& pattern() const noexcept { return f_.pattern; }
  const std::optional<Pattern>& metadataPatternOpt() const noexcept {
    return f_.metadataPatternOpt;
  }
  const std::optional<bool>& changingOpt() const noexcept { return f_.changingOpt; }
  bool withChecksums() const noexcept { return f_.withChecksums; }
  bool withSignatures() const noexcept { return f_.withSignatures; }
  bool withArtifacts() const noexcept { return f_.withArtifacts; }
  bool dropInfoAttributes() const noexcept { return f_.dropInfoAttributes; }
  const std::optional<core::Authentication>& authentication() const noexcept {
    return f_.authentication;
  }
  bool versionsCheckHasModule() const noexcept { return f_.versionsCheckHasModule; }

  IvyRepository withPattern(Pattern p) const;
  IvyRepository withMetadataPatternOpt(std::optional<Pattern> p) const;
  IvyRepository withAuthentication(std::optional<core::Authentication> a) const;

  // metadataPatternOpt, else pattern.
  const Pattern& metadataPattern() const noexcept;
  // The descriptor pattern up to its top-level "[revision]"; computed once per record.
  const std::optional<Pattern>& revisionListingPatternOpt() const;
  // The top-level chunks of the descriptor pattern before the first one equal to chunk.
  std::optional<Pattern> patternUpTo(const Pattern::Chunk& chunk) const;

  // "organization", "organisation" (both the organisation) and "orgPath" (its dots as "/").
  static Variables orgVariables(const std::string& organization);
  // The variables of one file: organisation, module, type, artifact and ext, replaced by the
  // module's attributes of the same names, then classifier and revision when given.
  static Variables variables(const core::Module& module,
                             const std::optional<version::Version>& version,
                             const std::string& type, const std::string& artifact,
                             const std::string& ext,
                             const std::optional<core::Classifier>& classifier);
  // The record of one file, with the repository's credentials; cacheErrors adds the marker that
  // asks the download engine to remember a failure.
  util::Artifact artifactFor(const std::string& url, bool changing, bool cacheErrors) const;

  // Repository
  util::EitherT<std::string, Found> find0(const core::ModulePtr& module,
                                          const version::Version& version, const core::Fetch& fetch,
                                          const util::Monad& F) const override;
  util::EitherT<std::string, Listing> versions(const core::ModulePtr& module,
                                               const core::Fetch& fetch,
                                               const util::Monad& F) const override;
  util::EitherT<std::string, Listing> fetchVersions(const core::ModulePtr& module,
                                                    const core::Fetch& fetch,
                                                    const util::Monad& F) const;
  // The listing URL and the entries of the revision directory that parse as versions; nothing
  // when the descriptor pattern has no top-level "[revision]".
  util::EitherT<std::string, std::optional<std::pair<std::string, std::vector<version::Version>>>>
  availableVersions(const core::ModulePtr& module, const core::Fetch& fetch,
                    const std::string& prefix, const util::Monad& F) const;
  // The directory's URL and its sub-directories (entries ending in "/") that begin with
  // prefix, requested as the directory URL followed by ".links".
  util::EitherT<std::string, std::optional<std::pair<std::string, std::vector<std::string>>>>
  listing(const std::optional<Pattern>& directoryPattern, const std::string& what,
          const Variables& variables, const core::Fetch& fetch, const std::string& prefix,
          const util::Monad& F) const;

  // ArtifactSource: the files of a dependency on a project this repository found.
  std::vector<std::pair<core::PublicationPtr, util::Artifact>> artifacts(
      const core::Dependency& dependency, const core::Project& project,
      const std::optional<std::vector<core::Classifier>>& overrideClassifiers) const override;

  // The record's generic operations.
  static constexpr std::int32_t productArity() noexcept { return 9; }
  std::any productElement(std::int32_t n) const;
  static std::string productElementName(std::int32_t n);
  static std::vector<std::string> productElementNames();
  std::vector<std::any> productIterator() const;
  static std::string productPrefix() { return "IvyRepository"; }

  bool operator==(const IvyRepository& o) const { return f_ == o.f_; }
  std::size_t hashCode() const;
  // "IvyRepository(...)" with the nine fields; credentials and user information masked.
  std::string toString() const;

 private:
  std::shared_ptr<const IvyRepository> sharedSelf() const;

  struct Cache {
    ::zarn::base::OnceFlag listingOnce;
    std::optional<Pattern> listingPattern;
  };
  Fields f_;
  std::unique_ptr<Cache> cache_ = std::make_unique<Cache>();
};

}  // namespace quarry::ivy

template <>
struct std::hash<quarry::ivy::IvyRepository> {
  std::size_t operator()(const quarry::ivy::IvyRepository& r) const { return r.hashCode(); }
};
