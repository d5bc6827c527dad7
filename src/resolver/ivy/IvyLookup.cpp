// The Ivy repository's lookups: descriptors, revision listings and the files of a dependency.
#include <set>
#include <unordered_set>

#include "resolver/core/Validation.h"
#include "resolver/ivy/IvyRepository.h"
#include "resolver/ivy/IvyXml.h"
#include "resolver/maven/ContentChecks.h"
#include "resolver/maven/MavenAttributes.h"
#include "resolver/maven/MavenComplete.h"
#include "resolver/maven/XmlParse.h"
#include "resolver/version/VersionParse.h"

namespace quarry::ivy {

using util::Left;
using util::Right;

namespace {

constexpr std::string_view kSnapshot = "SNAPSHOT";

// A case-sensitive suffix test, so "1.0-SNAPSHOT" and plain "SNAPSHOT" pass while "1.0-snapshot"
// does not. It decides whether a file counts as changing when the repository doesn't say, and
// which versions can't be the latest release.
bool endsWithSnapshot(const std::string& version) {
  return std::string_view(version).ends_with(kSnapshot);
}

using FoundE = util::Either<std::string, core::Repository::Found>;

// The project a descriptor's text describes, or why there is none; url, when not empty, names
// the file in a parser failure.
util::Either<std::string, core::Project> readProject(const std::string& text,
                                                     const std::string& url) {
  auto root = url.empty() ? core::compatibility::xmlParseDom(text)
                          : core::compatibility::xmlParseDom(text, url);
  if (root.isLeft()) return Left(root.leftValue());
  // Text can be well-formed XML and still be no descriptor, so any other root element is refused
  // here, before IvyXml reads the contents.
  if (root.rightValue()->label() != "ivy-module")
    return Left(std::string("Module definition not found"));
  return IvyXml::project(*root.rightValue());
}

// The cache keeps a descriptor that no checksum vouched for only when it reads as one.
util::Either<std::string, core::Project> descriptorOf(const std::string& text) {
  // The check is handed only the text, so the url is left empty and a parser failure found here
  // names no file.
  return readProject(text, {});
}
using DescriptorReading = maven::Reading<core::Project>;

// The project of a fetched descriptor, or why there is none; what kept read of the same text
// is not read again.
FoundE readDescriptor(const std::shared_ptr<const IvyRepository>& repo, const std::string& text,
                      const version::Version& version, const std::string& url,
                      const std::shared_ptr<const DescriptorReading>& kept) {
  // The fallback reads with the url, so a failure found by a fresh read can name the file.
  auto read = maven::keptOr(kept, text, [&] { return readProject(text, url); });
  if (read.isLeft()) return Left(read.leftValue());
  core::Project project = std::move(read.rightValue());

  // Attributes whose key starts with "info." are taken off the project's own module and off the
  // module of each dependency, so both sides keep comparable attributes.
  if (repo->dropInfoAttributes()) {
    auto withoutInfo = [](const core::ModulePtr& m) {
      core::Module::AttributeMap kept;
      for (const auto& [k, v] : m->attributes())
        if (!std::string_view(k).starts_with("info.")) kept.emplace(k, v);
      // The loop above can only leave entries out, so equal sizes mean nothing was dropped and the
      // same module pointer goes back. With "info.home" and "branch", one of two entries is kept
      // and a new module is made.
      return kept.size() == m->attributes().size() ? m : m->withAttributes(std::move(kept));
    };
    core::Project::VariantDependencies deps;
    deps.reserve(project.dependencies0().size());
    for (const auto& [variant, dep] : project.dependencies0()) {
      auto m = withoutInfo(dep->module());
      // Comparing pointers is enough here, because withoutInfo returns its argument when nothing
      // was dropped. Such a dependency is then reused as it is instead of being rebuilt.
      deps.emplace_back(variant, m == dep->module() ? dep : dep->withModule(m));
    }
    project = project.withModule(withoutInfo(project.module())).withDependencies0(std::move(deps));
  }
  // Records the version that was asked for, whatever the descriptor states. artifacts() later puts
  // this version into the file URLs, so they point at the same revision the descriptor was fetched
  // for.
  project = project.withActualVersionOpt0(version);
  return Right(
      core::Repository::Found(repo, std::make_shared<const core::Project>(std::move(project))));
}

// The latest of the versions that pass, the first of equal ones; the empty version when none.
template <class Pred>
version::Version greatest(const std::vector<version::Version>& versions, Pred pass) {
  // Points into the caller's list and is copied only on return. The strict comparison below lets a
  // later equal version leave the earlier one in place.
  const version::Version* best = nullptr;
  for (const auto& v : versions)
    if (pass(v) && (!best || v.compare(*best) > 0)) best = &v;
  return best ? *best : version::Version();
}

}  // namespace

// Fills the metadata pattern in for the module and version, fetches the file it names and reads it
// into a project. Failures of the pattern, the fetch and the reading all come out as the Left of
// the result.
util::EitherT<std::string, core::Repository::Found> IvyRepository::find0(
    const core::ModulePtr& module, const version::Version& version, const core::Fetch& fetch,
    const util::Monad& F) const {
  using Result = util::EitherT<std::string, Found>;
  // The descriptor goes by the fixed artifact and type "ivy" and extension "xml". This matters
  // most when no metadata pattern is set, as the artifact pattern then has to yield the
  // descriptor's URL too.
  auto url = metadataPattern().substituteVariables(
      variables(*module, version, "ivy", "ivy", "xml", std::nullopt));
  if (url.isLeft()) return Result::fromEither(Left(url.leftValue()), F);
  // An explicit setting wins over the version's name: with changingOpt false even "1.0-SNAPSHOT"
  // is treated as fixed. Unset, "1.0-SNAPSHOT" is changing and "1.0" is not.
  bool changing = f_.changingOpt.value_or(endsWithSnapshot(version.repr()));
  util::Artifact descriptor = artifactFor(url.rightValue(), changing, false);
  // One reading object is shared by the artifact's content check and the callback below, which is
  // how a text parsed during the check need not be parsed again.
  auto kept = std::make_shared<const DescriptorReading>("an Ivy file", descriptorOf);
  descriptor.contentCheck = kept;
  if (f_.withChecksums) descriptor = ArtifactExtensions::withDefaultChecksums(descriptor);
  if (f_.withSignatures) descriptor = ArtifactExtensions::withDefaultSignature(descriptor);
  // The callback may run after this call has returned, so it holds the repository by a shared
  // pointer, which the Found result keeps as well. F is captured by reference and must outlive the
  // run.
  auto self = sharedSelf();
  return fetch(descriptor)
      .flatMap(
          [self, version, url = descriptor.url, kept, &F](const std::string& text) {
            return Result::fromEither(readDescriptor(self, text, version, url, kept), F);
          },
          F);
}

// Gives the directory's URL with the names listed in it. An absent value is a success meaning that
// the pattern allows no listing, while a failure means that the listing was tried or should have
// been possible and went wrong.
util::EitherT<std::string, std::optional<std::pair<std::string, std::vector<std::string>>>>
IvyRepository::listing(const std::optional<Pattern>& directoryPattern, const std::string& what,
                       const Variables& variables, const core::Fetch& fetch,
                       const std::string& prefix, const util::Monad& F) const {
  using Entries = std::optional<std::pair<std::string, std::vector<std::string>>>;
  using Result = util::EitherT<std::string, Entries>;
  if (!directoryPattern) return Result::point(std::nullopt, F);
  auto url = directoryPattern->substituteVariables(variables);
  if (url.isLeft()) return Result::fromEither(Left(url.leftValue()), F);
  std::string dir = url.rightValue();
  // The text before the listed variable must be a whole directory. For module "lib",
  // "repo/[module]/[revision]/ivy.xml" leaves "repo/lib/", which can be listed, but
  // "repo/[module]-[revision].xml" leaves "repo/lib-", which cannot. The message masks credentials
  // that the pattern may carry.
  if (!std::string_view(dir).ends_with("/"))
    return Result::fromEither(Left("Don't know how to list " + what + " of " +
                                   util::maskUserInfo(metadataPattern().string())),
                              F);
  // The names are read from a file beside the entries: "repo/lib/" is listed through
  // "repo/lib/.links". It is marked changing, since new revisions add to it, and carries the
  // cache-errors entry.
  return fetch(artifactFor(dir + ".links", true, true))
      .map(
          [dir, prefix](const std::string& text) -> Entries {
            return std::make_pair(dir, maven::MavenComplete::split0(text, u'\n', prefix));
          },
          F);
}

util::EitherT<std::string, std::optional<std::pair<std::string, std::vector<version::Version>>>>
IvyRepository::availableVersions(const core::ModulePtr& module, const core::Fetch& fetch,
                                 const std::string& prefix, const util::Monad& F) const {
  using Out = std::optional<std::pair<std::string, std::vector<version::Version>>>;
  // No version is passed, as the pattern stops before the revision. The other values are those
  // find0 uses, so the directory listed is the one its descriptors are looked up under.
  return listing(revisionListingPatternOpt(), "revisions",
                 variables(*module, std::nullopt, "ivy", "ivy", "xml", std::nullopt), fetch, prefix,
                 F)
      .map(
          [](const std::optional<std::pair<std::string, std::vector<std::string>>>& l) -> Out {
            if (!l) return std::nullopt;
            std::vector<version::Version> versions;
            // A directory may hold names that are not versions, and these are skipped without
            // failing. The result can therefore be an empty list with a directory, which differs
            // from no listing at all.
            for (const auto& entry : l->second)
              if (auto v = version::VersionParse::version(entry)) versions.push_back(std::move(*v));
            return std::make_pair(l->first, std::move(versions));
          },
          F);
}

util::EitherT<std::string, core::Repository::Listing> IvyRepository::fetchVersions(
    const core::ModulePtr& module, const core::Fetch& fetch, const util::Monad& F) const {
  return availableVersions(module, fetch, "", F)
      .map(
          [](const std::optional<std::pair<std::string, std::vector<version::Version>>>& l)
              -> Listing {
            // Without a listing there is no URL to report either. An empty listing, by contrast,
            // still returns the directory that was read.
            if (!l) return Listing(core::Versions::empty(), "");
            const auto& available = l->second;
            if (available.empty()) return Listing(core::Versions::empty(), l->first);
            // The latest may be a snapshot and the release may not: 1.0, 1.1 and 1.2-SNAPSHOT give
            // 1.2-SNAPSHOT as latest and 1.1 as release. If only snapshots exist, the release is
            // the empty version.
            auto latest = greatest(available, [](const version::Version&) { return true; });
            auto release = greatest(
                available, [](const version::Version& v) { return !endsWithSnapshot(v.repr()); });
            return Listing(
                core::Versions(std::move(latest), std::move(release), available, std::nullopt),
                l->first);
          },
          F);
}

util::EitherT<std::string, core::Repository::Listing> IvyRepository::versions(
    const core::ModulePtr& module, const core::Fetch& fetch, const util::Monad& F) const {
  return fetchVersions(module, fetch, F);
}

// Picks publications by the first rule that applies: the caller's classifiers, then the
// dependency's name, classifier or type, and last its configuration alone. Duplicates are then
// removed and each remaining publication becomes a URL through the artifact pattern.
std::vector<std::pair<core::PublicationPtr, util::Artifact>> IvyRepository::artifacts(
    const core::Dependency& dependency, const core::Project& project,
    const std::optional<std::vector<core::Classifier>>& overrideClassifiers) const {
  std::vector<std::pair<core::PublicationPtr, util::Artifact>> out;
  if (!f_.withArtifacts) return out;

  const core::Publication& wanted = *dependency.publication();
  auto configuration = dependency.variantSelector().asConfiguration();
  // Publications under "*", under the dependency's configuration and under those it extends.
  auto underConfiguration = [&](const core::Configuration& key) {
    if (key == core::Configuration::all()) return true;
    // A dependency that selects its variant by something other than a configuration matches only
    // publications under "*".
    if (!configuration) return false;
    if (key == *configuration) return true;
    // The map leads from a configuration to those it extends. If "runtime" extends "compile", a
    // dependency on "runtime" also gets what is published under "compile", but not the reverse.
    const auto& all = project.allConfigurations();
    auto it = all.find(*configuration);
    return it != all.end() && it->second.count(key) > 0;
  };

  std::vector<core::PublicationPtr> retained;
  const auto& publications = project.publications0();
  // The caller's classifiers replace the dependency's own choice, and configurations are not
  // looked at. A list that is present but empty therefore selects nothing.
  if (overrideClassifiers) {
    std::set<core::Classifier> wantedClassifiers(overrideClassifiers->begin(),
                                                 overrideClassifiers->end());
    for (const auto& [key, p] : publications)
      if (wantedClassifiers.count(p->classifier())) retained.push_back(p);
  } else if (!wanted.name().empty()) {
    // A named publication is built from the dependency itself, without looking for it in the
    // project. A missing type becomes jar, and a missing extension follows from the type, so the
    // type has to be settled first.
    core::Type type = wanted.type().isEmpty() ? core::Type::jar() : wanted.type();
    core::Extension ext =
        wanted.ext().isEmpty() ? maven::MavenAttributes::typeExtension(type) : wanted.ext();
    retained.push_back(core::Publication::apply(wanted.name(), std::move(type), std::move(ext),
                                                wanted.classifier()));
  } else if (wanted.classifier().nonEmpty()) {
    for (const auto& [key, p] : publications)
      if (p->classifier() == wanted.classifier()) retained.push_back(p);
  } else if (wanted.type().nonEmpty()) {
    for (const auto& [key, p] : publications) {
      // The second test covers packagings whose files have another extension. A request for type
      // "jar" accepts a publication of type "bundle" with extension "jar" when the project's
      // packaging is "bundle".
      bool sameType = p->type() == wanted.type() || (p->ext().value() == wanted.type().value() &&
                                                     project.packagingOpt() == p->type());
      if (underConfiguration(key) && sameType) retained.push_back(p);
    }
  } else {
    for (const auto& [key, p] : publications)
      if (underConfiguration(key)) retained.push_back(p);
  }

  // A publication listed under several configurations is retained once for each of them. Comparing
  // by value keeps its first occurrence and the order of the rest.
  std::vector<core::PublicationPtr> unique;
  std::unordered_set<core::PublicationPtr, core::ValueHash<core::Publication>,
                     core::ValueEq<core::Publication>>
      seen;
  for (const auto& p : retained)
    if (seen.insert(p).second) unique.push_back(p);

  bool changing = f_.changingOpt.value_or(endsWithSnapshot(project.version0().repr()));
  for (const auto& p : unique) {
    // An empty classifier is passed as absent, so the variables get no "classifier" entry from it
    // rather than an empty one.
    std::optional<core::Classifier> classifier;
    if (p->classifier().nonEmpty()) classifier = p->classifier();
    auto url = f_.pattern.substituteVariables(variables(*dependency.module(),
                                                        project.actualVersion0(), p->type().value(),
                                                        p->name(), p->ext().value(), classifier));
    // A publication whose URL can't be filled in is left out, and the others are still returned.
    if (url.isLeft()) continue;
    util::Artifact a = artifactFor(url.rightValue(), changing, false);
    if (f_.withChecksums) a = ArtifactExtensions::withDefaultChecksums(a);
    if (f_.withSignatures) a = ArtifactExtensions::withDefaultSignature(a);
    out.emplace_back(p, std::move(a));
  }
  return out;
}

}  // namespace quarry::ivy
