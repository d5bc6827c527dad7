/*
 * Turns module coordinates into URLs under a repository root, reads those URLs through the
 * caller's fetch function, and builds projects, version listings and artifact lists from the
 * texts. A project lookup runs from find through findVersioning and fetchArtifactForModuleName to
 * pomProjectTask; a snapshot that fails there is tried again with the file version its metadata
 * names. Version listings try the directory page before the metadata, unless the repository is
 * marked changing. Deferred steps own copies of the record and its arguments but hold the Monad by
 * reference, so it must outlive them. The two artifact functions run at once, fetch nothing, and
 * can throw.
 */
#include <algorithm>

#include "lib/base/Exception.h"
#include "lib/jsonpull/JsonReader.h"
#include "resolver/core/Module.h"
#include "resolver/maven/ContentChecks.h"
#include "resolver/maven/GradleModule.h"
#include "resolver/maven/MavenAttributes.h"
#include "resolver/maven/MavenRepository.h"
#include "resolver/maven/Pom.h"
#include "resolver/maven/PomParser.h"
#include "resolver/maven/XmlParse.h"
#include "resolver/maven/detail/Uri.h"
#include "resolver/util/WebPage.h"

namespace quarry::maven {

using core::Classifier;
using core::Configuration;
using core::Extension;
using core::Type;
using util::Artifact;
using version::Version;
using Segments = MavenRepositoryInternal::Segments;
using ProjectResult = MavenRepositoryInternal::ProjectResult;
using ArtifactExtensions = core::Repository::ArtifactExtensions;

namespace {

// A deferred either computed when the effect runs, on the running thread; whatever the
// computation throws fails the effect and reaches whoever runs it.
template <class R, class C>
util::EitherT<std::string, R> lazily(C compute) {
  using V = util::Either<std::string, R>;
  // The computation is stored by value and may run after the caller has returned, so its captures
  // must own what they read; a reference to a caller's local would dangle by then. A left it
  // returns is an ordinary error text that later steps can still handle.
  return util::EitherT<std::string, R>(util::Task<V>([compute](const util::ExecutionContextPtr&) {
    return util::Future<V>::successful(compute());
  }));
}

// The readings by which the cache judges what no checksum vouched for, as the repository reads.
util::Either<std::string, core::ProjectPtr> projectOf(const std::string& text) {
  // No subject is passed, so a parser failure leaves readPom as it came, without download context
  // in front.
  return MavenRepositoryInternal::readPom(text);
}
util::Either<std::string, core::Versions> versionsOf(const std::string& text) {
  // The empty url keeps a file name out of a parser failure; viaMetadata passes the real URL when
  // it reads the text itself.
  return MavenRepositoryInternal::metadataVersions(text, {});
}
util::Either<std::string, core::SnapshotVersioning> snapshotVersioningOf(const std::string& text) {
  return MavenRepositoryInternal::metadataSnapshotVersioning(text, {});
}

template <class R>
util::EitherT<std::string, R> failed(std::string message, const util::Monad& F) {
  // Lifts an error text that is already known into the effect, so that a refusal found before any
  // fetch has the same type as a failed lookup.
  return util::EitherT<std::string, R>::fromEither(
      util::Either<std::string, R>::left(std::move(message)), F);
}

bool isDigits(std::string_view s, std::size_t from, std::size_t to) {
  // The bounds come first, so a range outside the text gives false instead of a read past its end.
  // An empty range gives true.
  if (from > to || to > s.size()) return false;
  for (std::size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The index where "yyyyMMdd.HHmmss-N" starts when the whole text is such a time stamp behind
// an optional prefix ending in "-".
std::optional<std::size_t> timestampStart(std::string_view s) {
  std::size_t end = s.size();
  // Works backwards from the end. In "1.0-20240131.101500-3" b stops at 20, the "3", and dash is
  // 19; the time fills 13 to 18, the dot is at 12 and the date starts at 4, which is the result.
  std::size_t b = end;
  while (b > 0 && s[b - 1] >= '0' && s[b - 1] <= '9') --b;
  // Fifteen characters of date, dot and time plus the dash must precede the final digits. With b
  // at least 16 the subtractions of 6, 7 and 15 below cannot wrap under zero.
  if (b == end || b < 16 || s[b - 1] != '-') return std::nullopt;
  std::size_t dash = b - 1;
  if (!isDigits(s, dash - 6, dash) || s[dash - 7] != '.' || !isDigits(s, dash - 15, dash - 7))
    return std::nullopt;
  std::size_t start = dash - 15;
  // A stamp at index 0 needs no prefix. Anything in front must end in a dash, so
  // "x20240131.101500-3" is not a time stamp.
  if (start > 0 && s[start - 1] != '-') return std::nullopt;
  return start;
}

// The actual-version rule: a project declared at another version remembers the one asked for.
core::ProjectPtr withActualVersion(const core::ProjectPtr& p, const Version& version) {
  // Projects are shared and const, so a differing version yields a new record instead of a change
  // in place. Both findVersioning and find apply this, with the same version, so the second pass
  // sets no other value.
  if (p->version0() == version) return p;
  return std::make_shared<const core::Project>(p->withActualVersionOpt0(version));
}

}  // namespace

// auth_ is built from the member authentication_, not from the parameter, which has been moved
// from by then. This relies on the class declaring authentication_ before auth_, since members are
// initialised in declaration order.
MavenRepositoryInternal::MavenRepositoryInternal(std::string root,
                                                 std::optional<core::Authentication> authentication,
                                                 std::optional<bool> changing, bool checkModule)
    : root_(std::move(root)),
      authentication_(std::move(authentication)),
      auth_(authentication_),
      changing_(changing),
      checkModule_(checkModule) {}

// ---- layout

std::string MavenRepositoryInternal::urlFor(const Segments& segments, bool directory) const {
  // With root "R" and segments "org" and "lib" the file form is "R/org/lib" and the directory form
  // "R/org/lib/". No segments at all give "R/" in both forms. Segments are joined as given,
  // without escaping.
  std::string out = root_ + "/";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    out += segments[i];
    if (directory) {
      out += '/';
    } else if (i + 1 < segments.size()) {
      out += '/';
    }
  }
  return out;
}

Segments MavenRepositoryInternal::modulePath(const core::Module& module) {
  Segments out;
  const std::string& org = module.organization().value();
  std::size_t from = 0;
  // Cuts at each dot, keeping empty pieces for now: "org.example" gives "org" and "example", and
  // with the name "lib" the path becomes org, example, lib.
  while (true) {
    std::size_t dot = org.find('.', from);
    out.push_back(org.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  // A split drops the empty pieces at the end only; a text without pieces leaves one.
  while (out.size() > 1 && out.back().empty()) out.pop_back();
  // An organisation made only of dots, such as "..", has shrunk to one empty piece by now and adds
  // no segment. An empty organisation keeps its empty piece, so its URL has two slashes between
  // root and name.
  if (out.size() == 1 && out[0].empty() && !org.empty()) out.clear();
  out.push_back(module.name().value());
  return out;
}

Segments MavenRepositoryInternal::moduleVersionPath(const core::Module& module,
                                                    const Version& version) {
  Segments out = modulePath(module);
  // The directory is named by the base version, so "1.0-20240131.101500-3" lies in "1.0-SNAPSHOT";
  // the stamp itself appears only in file names.
  out.push_back(toBaseVersion(version));
  return out;
}

std::optional<std::string> MavenRepositoryInternal::refusedSegments(
    const core::Module& module, const std::optional<Version>& version) {
  // The organisation needs no such test: modulePath splits it at each dot, which leaves no piece
  // containing one.
  auto dots = [](const std::string& s) { return s == "." || s == ".."; };
  if (dots(module.name().value()))
    return "module name " + module.name().value() + " of " + module.repr() +
           " is not usable as a path segment";
  // The base version is tested because moduleVersionPath makes that form the directory name.
  if (version && dots(toBaseVersion(*version)))
    return "version " + version->repr() + " of " + module.repr() +
           " is not usable as a path segment";
  return std::nullopt;
}

bool MavenRepositoryInternal::isSnapshot(const Version& version) {
  const std::string& r = version.repr();
  // The suffix test is case-sensitive and asks for no dash, so "1.0-SNAPSHOT" and a bare
  // "SNAPSHOT" both match. The size check keeps the subtraction from wrapping on shorter texts.
  return (r.size() >= 8 && r.compare(r.size() - 8, 8, "SNAPSHOT") == 0) ||
         timestampStart(r).has_value();
}

std::string MavenRepositoryInternal::toBaseVersion(const Version& version) {
  const std::string& r = version.repr();
  auto start = timestampStart(r);
  if (!start) return r;
  // The prefix keeps its dash: "1.0-20240131.101500-3" becomes "1.0-SNAPSHOT", and a stamp without
  // a prefix becomes plain "SNAPSHOT".
  return r.substr(0, *start) + "SNAPSHOT";
}

std::optional<Version> MavenRepositoryInternal::mavenVersioning(
    const core::SnapshotVersioning& versioning, const Classifier& classifier,
    const Extension& extension) {
  // Entry order decides: a "*" entry placed before an exact one wins, as there is no preference
  // for the closer match.
  for (const auto& e : versioning.snapshotVersions) {
    bool c = e.classifier == classifier || e.classifier.value() == "*";
    bool x = e.extension == extension || e.extension.value() == "*";
    if (!c || !x) continue;
    // An empty value at the first match ends the search; later entries are not consulted. Callers
    // treat this the same as no match.
    if (e.value0.repr().empty()) return std::nullopt;
    return e.value0;
  }
  return std::nullopt;
}

Artifact MavenRepositoryInternal::withAuth(Artifact a) const { return a.withAuthentication(auth_); }

const Artifact& MavenRepositoryInternal::markerArtifact() {
  static const Artifact marker = Artifact::apply("");
  return marker;
}

Artifact MavenRepositoryInternal::projectArtifact(const Segments& segments,
                                                  const Version& version) const {
  // When the repository has no changing setting, a snapshot is marked changing and any other
  // version is not; a setting overrides this for both.
  Artifact a(urlFor(segments, false), {}, {}, projectChanging(version), false, auth_);
  return ArtifactExtensions::withDefaultSignature(ArtifactExtensions::withDefaultChecksums(a));
}

Artifact MavenRepositoryInternal::versionsArtifact(const core::Module& module) const {
  Segments s = modulePath(module);
  s.push_back("maven-metadata.xml");
  // Marked changing whatever the repository's setting, because the file gains entries as versions
  // are published.
  Artifact a(urlFor(s, false), {}, {{"cache-errors", markerArtifact()}}, true, false, auth_);
  Artifact out =
      ArtifactExtensions::withDefaultSignature(ArtifactExtensions::withDefaultChecksums(a));
  // The reading travels with the artifact: viaMetadata takes it back with readingOf, so a result
  // already kept for the same text need not be parsed again.
  out.contentCheck =
      std::make_shared<const Reading<core::Versions>>("a Maven metadata file", versionsOf);
  return out;
}

Artifact MavenRepositoryInternal::actualSnapshotVersioningArtifact(const core::Module& module,
                                                                   const Version& version) const {
  // The metadata lies in the base version's directory, so a stamped version and its "-SNAPSHOT"
  // form lead to the same file.
  Segments s = moduleVersionPath(module, version);
  s.push_back("maven-metadata.xml");
  Artifact a(urlFor(s, false), {}, {}, true, false, auth_);
  Artifact out =
      ArtifactExtensions::withDefaultSignature(ArtifactExtensions::withDefaultChecksums(a));
  // Uses the snapshot reading, not the one versionsArtifact attaches: both files are called
  // maven-metadata.xml, but different parts of them are wanted. snapshotVersioning asks readingOf
  // for this same type.
  out.contentCheck = std::make_shared<const Reading<core::SnapshotVersioning>>(
      "a Maven metadata file", snapshotVersioningOf);
  return out;
}

// ---- project files

Segments MavenRepositoryInternal::pathFor(const std::string& extension, const Segments& directory,
                                          const std::string& moduleName,
                                          const std::optional<Version>& snapshotFileVersion,
                                          const Version& version) {
  Segments out = directory;
  // A file version replaces the version in the name only. For module "lib" at "1.0-SNAPSHOT" the
  // file is "lib-1.0-SNAPSHOT.pom", or "lib-1.0-20240131.101500-3.pom" when the metadata supplied
  // that value.
  out.push_back(moduleName + "-" +
                (snapshotFileVersion ? snapshotFileVersion->repr() : version.repr()) + "." +
                extension);
  return out;
}

Artifact MavenRepositoryInternal::basePomArtifact(
    const Version& version, const Segments& directory, const std::string& moduleName,
    const std::optional<Version>& snapshotFileVersion) const {
  // Whether the file is changing follows from version, the one asked for, even when
  // snapshotFileVersion supplies the name.
  return projectArtifact(pathFor("pom", directory, moduleName, snapshotFileVersion, version),
                         version);
}

Artifact MavenRepositoryInternal::baseModuleArtifact(
    const Version& version, const Segments& directory, const std::string& moduleName,
    const std::optional<Version>& snapshotFileVersion) const {
  // Differs from the POM in its extension only, so both files of a version share directory, name
  // and changing rule.
  return projectArtifact(pathFor("module", directory, moduleName, snapshotFileVersion, version),
                         version);
}

Artifact MavenRepositoryInternal::pomArtifact(
    const Version& version, const Segments& directory, const std::string& moduleName,
    const std::optional<Version>& snapshotFileVersion) const {
  Artifact pom = basePomArtifact(version, directory, moduleName, snapshotFileVersion);
  // The content check is added here so that pomProjectTask can pick up a reading kept for the
  // fetched text.
  pom.contentCheck = std::make_shared<const Reading<core::ProjectPtr>>("a POM", projectOf);
  if (!checkModule_) return pom;
  // With checkModule on, the POM carries the ".module" artifact of the same version under the
  // "check" key, built with the same file version so that the two names agree.
  return pom.withExtra(
      {{"check", baseModuleArtifact(version, directory, moduleName, snapshotFileVersion)}});
}

Artifact MavenRepositoryInternal::artifactFor(const std::string& url, bool changing) const {
  // A bare artifact without checksums, signature or content check, as used for a directory page,
  // which is not a published file with companions of its own.
  return Artifact(url, {}, {}, changing, false, auth_);
}

// ---- project lookup

const std::map<Configuration, std::vector<Configuration>>&
MavenRepositoryInternal::standardConfigurationMap() {
  // Each value lists only the direct parents, so "default" reaches "compile" by way of "runtime".
  // The map is shared and const; readPom copies it into each project.
  static const std::map<Configuration, std::vector<Configuration>> m{
      {Configuration::compile(), {}},
      {Configuration::runtime(), {Configuration::compile()}},
      {Configuration::default_(), {Configuration::runtime()}},
      {Configuration::test(), {Configuration::runtime()}}};
  return m;
}

ProjectResult MavenRepositoryInternal::find(const core::ModulePtr& module, const Version& version,
                                            const core::Fetch& fetch, const util::Monad& F) const {
  using V = util::Either<std::string, core::ProjectPtr>;
  // Refused before any URL is built, so unusable coordinates cause no fetch.
  if (auto refused = refusedSegments(*module, version))
    return failed<core::ProjectPtr>(*refused, F);
  // The record that holds this working half outlives none of the effects: copy what they need.
  auto self = std::make_shared<const MavenRepositoryInternal>(*this);
  // The first attempt has no file version, so a snapshot is looked up under the very version asked
  // for, such as "lib-1.0-SNAPSHOT.pom".
  auto first = findVersioning(module, version, std::nullopt, fetch, F);
  auto task = first.run.flatMap([self, module, version, fetch, &F](const V& e) -> util::Task<V> {
    // A found project ends the lookup, and so does a failed version that is no snapshot: only
    // snapshots have version metadata that could name another file.
    if (e.isRight() || !isSnapshot(version)) return F.point(e);
    // The retry through the version's metadata; its own failure is dropped for the first one,
    // unless the metadata is there and does not parse: that failure, which names the file
    // first (or, where the cache refused the file for it, the download's), follows the first
    // one, so that the broken file is named.
    const Artifact metadata = self->actualSnapshotVersioningArtifact(*module, version);
    const std::string url = util::maskUserInfo(metadata.url);
    std::string unreadable = url + ": ";
    // Reading what() relies on actualSnapshotVersioningArtifact having set contentCheck. The text
    // is searched for anywhere in the retry's error, as a download error may put other words
    // before it, while the URL form must stand at the start.
    std::string refused =
        "Not " + std::string(metadata.contentCheck->what()) + " from " + url + ": ";
    return self->withSnapshotVersioning(module, version, fetch, F)
        .run.map(
            [e, unreadable = std::move(unreadable), refused = std::move(refused)](const V& retry) {
              if (retry.isRight()) return retry;
              if (retry.leftValue().starts_with(unreadable) ||
                  retry.leftValue().find(refused) != std::string::npos)
                return V::left(e.leftValue() + "\n" + retry.leftValue());
              // Other retry errors, "No snapshot versioning value found" among them, are dropped,
              // so the caller sees why the file asked for first could not be had.
              return e;
            });
  });
  return ProjectResult(std::move(task))
      .map([version](const core::ProjectPtr& p) { return withActualVersion(p, version); }, F);
}

ProjectResult MavenRepositoryInternal::findVersioning(const core::ModulePtr& module,
                                                      const Version& version,
                                                      const std::optional<Version>& fileVersion,
                                                      const core::Fetch& fetch,
                                                      const util::Monad& F) const {
  // The module's own name is the file name's stem. fileVersion affects the file name alone;
  // directory and actual version both come from version.
  return fetchArtifactForModuleName(module, module->name().value(), version, fileVersion, fetch, F)
      .map([version](const core::ProjectPtr& p) { return withActualVersion(p, version); }, F);
}

ProjectResult MavenRepositoryInternal::withSnapshotVersioning(const core::ModulePtr& module,
                                                              const Version& version,
                                                              const core::Fetch& fetch,
                                                              const util::Monad& F) const {
  // The copy keeps root, credentials and flags alive until the metadata has arrived, even if this
  // object is gone by then.
  auto self = std::make_shared<const MavenRepositoryInternal>(*this);
  return snapshotVersioning(module, version, fetch, F)
      .flatMap(
          [self, module, version, fetch, &F](const core::SnapshotVersioning& sv) -> ProjectResult {
            // Three lookups in order of preference: the jar's entry, then the POM's, then one
            // without an extension. An entry with an empty value counts as missing, so the next
            // extension gets its turn.
            auto value = mavenVersioning(sv, Classifier::empty(), Extension::jar());
            if (!value) value = mavenVersioning(sv, Classifier::empty(), Extension::pom());
            if (!value) value = mavenVersioning(sv, Classifier::empty(), Extension::empty());
            if (!value) return failed<core::ProjectPtr>("No snapshot versioning value found", F);
            // version stays the one asked for and only the file name takes the value:
            // "1.0-SNAPSHOT" with the value "1.0-20240131.101500-3" leads to
            // "1.0-SNAPSHOT/lib-1.0-20240131.101500-3.pom".
            return self->findVersioning(module, version, value, fetch, F)
                .map(
                    [sv](const core::ProjectPtr& p) {
                      // The versioning stays on the project because artifacts() needs it later to
                      // find the stamped file name of each classifier and extension.
                      return std::make_shared<const core::Project>(p->withSnapshotVersioning(sv));
                    },
                    F);
          },
          F);
}

util::EitherT<std::string, core::SnapshotVersioning> MavenRepositoryInternal::snapshotVersioning(
    const core::ModulePtr& module, const Version& version, const core::Fetch& fetch,
    const util::Monad& F) const {
  Artifact artifact = actualSnapshotVersioningArtifact(*module, version);
  return fetch(artifact).flatMap(
      [url = artifact.url,
       kept = readingOf<core::SnapshotVersioning>(artifact)](const std::string& text) {
        return lazily<core::SnapshotVersioning>([url, text, kept] {
          // A reading kept for this text is preferred; otherwise the text is parsed now, with url
          // to name the file in a failure.
          return keptOr(kept, text, [&] { return metadataSnapshotVersioning(text, url); });
        });
      },
      F);
}

namespace {

// The root of a maven-metadata.xml text, or why there is none; url, when not empty, names the
// file in a parser failure.
util::Either<std::string, util::Xml::NodePtr> metadataRoot(const std::string& text,
                                                           const std::string& url) {
  using R = util::Either<std::string, util::Xml::NodePtr>;
  // The form without a URL serves the cache's readings, which do not know where the text came
  // from.
  auto root = url.empty() ? core::compatibility::xmlParseDom(text)
                          : core::compatibility::xmlParseDom(text, url);
  if (root.isLeft()) return root;
  // Well-formed XML with another root element, such as an XHTML error page served in place of the
  // file, ends here as an error text.
  if (root.rightValue()->label() != "metadata") return R::left("Metadata not found");
  return root;
}

}  // namespace

util::Either<std::string, core::SnapshotVersioning>
MavenRepositoryInternal::metadataSnapshotVersioning(const std::string& text,
                                                    const std::string& url) {
  auto root = metadataRoot(text, url);
  if (root.isLeft())
    return util::Either<std::string, core::SnapshotVersioning>::left(root.leftValue());
  // Root handling is shared with metadataVersions; only the Pom function applied to the root
  // decides which part of the metadata is read.
  return Pom::snapshotVersioning(*root.rightValue());
}

util::Either<std::string, core::Versions> MavenRepositoryInternal::metadataVersions(
    const std::string& text, const std::string& url) {
  auto root = metadataRoot(text, url);
  if (root.isLeft()) return util::Either<std::string, core::Versions>::left(root.leftValue());
  return Pom::versions(*root.rightValue());
}

ProjectResult MavenRepositoryInternal::fetchArtifactForModuleName(
    const core::ModulePtr& module, const std::string& moduleName, const Version& version,
    const std::optional<Version>& fileVersion, const core::Fetch& fetch,
    const util::Monad& F) const {
  using V = util::Either<std::string, core::ProjectPtr>;
  Segments dir = moduleVersionPath(*module, version);
  // With checkModule off the POM is the sole source and no ".module" file is requested.
  if (!checkModule_) return pomProjectTask(module, fetch, version, dir, moduleName, fileVersion, F);
  Artifact moduleFile = baseModuleArtifact(version, dir, moduleName, fileVersion)
                            .withExtra({{"cache-errors", markerArtifact()}});
  auto self = std::make_shared<const MavenRepositoryInternal>(*this);
  auto task =
      fetch(moduleFile)
          .run.flatMap([self, module, moduleName, version, fileVersion, fetch, dir,
                        url = moduleFile.url,
                        &F](const util::Either<std::string, std::string>& e) -> util::Task<V> {
            // A ".module" file that arrives settles the lookup: if its text does not decode, that
            // error is the result and the POM is not tried. Only a failed fetch leads on to the
            // POM.
            if (e.isRight()) return parseModule(module, version.repr(), e.rightValue(), url).run;
            std::string moduleError = e.leftValue();
            // If the POM fails too, both errors are reported, the module file's first, joined by a
            // line feed. If the POM is read, the module file's error is dropped.
            return self->pomProjectTask(module, fetch, version, dir, moduleName, fileVersion, F)
                .leftMap([moduleError](
                             const std::string& pomError) { return moduleError + "\n" + pomError; },
                         F)
                .run;
          });
  return ProjectResult(std::move(task));
}

ProjectResult MavenRepositoryInternal::pomProjectTask(
    const core::ModulePtr& module, const core::Fetch& fetch, const Version& version,
    const Segments& directory, const std::string& moduleName,
    const std::optional<Version>& fileVersion, const util::Monad& F) const {
  Artifact pom = pomArtifact(version, directory, moduleName, fileVersion);
  std::string subject = "Error downloading " + module->repr() + ":" + version.repr() + "\n  " +
                        util::maskUserInfo(pom.url) + ": ";
  // The reading is taken from the same artifact that is fetched. A failed fetch passes through
  // with its own text; subject leads only the failures of the XML parser.
  return fetch(pom).flatMap([subject = std::move(subject), kept = readingOf<core::ProjectPtr>(pom)](
                                const std::string& text) { return parsePom(text, subject, kept); },
                            F);
}

namespace {

const std::vector<Configuration>& optionalFrom() {
  // postProcessProject spells out the same two configurations. Changing one place alone would make
  // projects read from a POM differ from those processed as finished records.
  static const std::vector<Configuration> from{Configuration::empty(), Configuration::default_()};
  return from;
}

}  // namespace

ProjectResult MavenRepositoryInternal::parsePom(
    std::string text, std::string subject, std::shared_ptr<const Reading<core::ProjectPtr>> kept) {
  // Copies of the stored computation share one text this way, instead of each duplicating a whole
  // POM. The pointer also keeps the text alive for the view that readPom takes.
  auto shared = std::make_shared<const std::string>(std::move(text));
  return lazily<core::ProjectPtr>([shared, subject = std::move(subject), kept = std::move(kept)] {
    return keptOr(kept, *shared, [&] { return readPom(*shared, subject); });
  });
}

util::Either<std::string, core::ProjectPtr> MavenRepositoryInternal::readPom(
    std::string_view text, const std::string& subject) {
  using R = util::Either<std::string, core::ProjectPtr>;
  // The parser is an event handler that gathers state while xmlParseSax runs, so one instance
  // serves one text.
  PomParser parser;
  try {
    core::compatibility::xmlParseSax(text, parser);
  } catch (const core::compatibility::XmlParseException& e) {
    // Without a subject the original exception travels on unchanged; with one, its message is
    // extended. When called by way of parsePom, either one fails the effect rather than becoming
    // an error text.
    if (subject.empty()) throw;
    throw e.about(subject);
  }
  // Moves the gathered fields out of the parser, which must not be read afterwards. XML that is
  // well formed but makes no usable project comes back as a left here, not as an exception.
  auto fields = std::move(parser.state()).takeProjectFields();
  if (fields.isLeft()) return R::left(fields.leftValue());
  // The post-processing, on the fields before they become the one project record.
  core::Project::Fields& f = fields.rightValue();
  // Replaces the whole configuration map, so it has to precede the optional step: in the other
  // order, anything that step put into the map would be overwritten.
  f.configurations = standardConfigurationMap();
  Pom::addOptionalDependenciesInConfig(f, optionalFrom(), Configuration::optional());
  return R::right(std::make_shared<const core::Project>(std::move(f)));
}

ProjectResult MavenRepositoryInternal::parseModule(core::ModulePtr module, std::string versionText,
                                                   std::string text, std::string url) {
  auto shared = std::make_shared<const std::string>(std::move(text));
  return lazily<core::ProjectPtr>([module, versionText, shared, url] {
    using R = util::Either<std::string, core::ProjectPtr>;
    std::optional<GradleModule> doc;
    try {
      doc = jsonpull::core::readFromString(*shared, jsonpull::core::ReaderConfig::defaults(),
                                           GradleModuleCodec::instance());
    } catch (const jsonpull::core::JsonReaderException& e) {
      return R::left("Error reading " + util::maskUserInfo(url) + ": " + e.toString());
    }
    // The conversion is given the coordinates that were asked for, with the version text as
    // requested rather than one taken from the document.
    GradleModule::Component actual{
        module->organization().value(), module->name().value(), versionText, {}};
    core::Project project = doc->project(actual);
    // The result must carry the requested module, so a project that comes out under a different
    // one is relabelled.
    if (!(*project.module() == *module)) project = project.withModule(module);
    return R::right(std::make_shared<const core::Project>(std::move(project)));
  });
}

util::Either<std::string, core::Project> MavenRepositoryInternal::postProcessProject(
    const core::Project& project) {
  // Applies to a finished record the two steps that readPom performs on raw fields. It works on
  // copies and has no failing case, so the result is a right each time.
  auto withConfigs = project.withConfigurations(standardConfigurationMap());
  return util::Either<std::string, core::Project>::right(Pom::addOptionalDependenciesInConfig(
      withConfigs, {Configuration::empty(), Configuration::default_()}, Configuration::optional()));
}

// ---- version listing

util::EitherT<std::string, MavenRepositoryInternal::Listing> MavenRepositoryInternal::fetchVersions(
    const core::ModulePtr& module, const core::Fetch& fetch, const util::Monad& F) const {
  if (auto refused = refusedSegments(*module, std::nullopt)) return failed<Listing>(*refused, F);
  // A repository declared changing goes straight to the metadata. Unset and false both try the
  // directory page first.
  if (changing_ && *changing_) return viaMetadata(module, fetch, F);
  auto self = std::make_shared<const MavenRepositoryInternal>(*this);
  // Each left from the page route leads to the metadata: a failed fetch, a page that shows
  // maven-metadata.xml, or a page without directories.
  return versionsFromListing(module, fetch, F)
      .orElse([self, module, fetch, &F] { return self->viaMetadata(module, fetch, F); }, F);
}

util::EitherT<std::string, MavenRepositoryInternal::Listing>
MavenRepositoryInternal::versionsFromListing(const core::ModulePtr& module,
                                             const core::Fetch& fetch, const util::Monad& F) const {
  // The closing slash makes this a directory URL, for which fetch delivers the listing page. The
  // same URL then goes to the page readers and into the resulting Listing.
  std::string pageUrl = urlFor(modulePath(*module), false) + "/";
  return fetch(artifactFor(pageUrl, true))
      .flatMap(
          [pageUrl](const std::string& page) {
            return lazily<Listing>([pageUrl, page] {
              using R = util::Either<std::string, Listing>;
              auto files = util::WebPage::listFiles(pageUrl, page);
              // A metadata file on the page is the preferred source of versions, so this left is
              // the signal that sends fetchVersions on to viaMetadata.
              if (std::find(files.begin(), files.end(), "maven-metadata.xml") != files.end())
                return R::left(
                    "maven-metadata.xml found, not listing version from directory listing");
              // Each directory name is taken as a version. The refusal of an empty list also
              // guarantees that latest is set when it is dereferenced below.
              auto dirs = util::WebPage::listDirectories(pageUrl, page);
              if (dirs.empty())
                return R::left("No versions found at " + util::maskUserInfo(pageUrl));
              std::vector<Version> available;
              available.reserve(dirs.size());
              for (auto& d : dirs) available.emplace_back(std::move(d));
              // Both pointers refer to elements of available, which must not grow or shrink until
              // their values have been copied.
              const Version* latest = nullptr;
              const Version* release = nullptr;
              for (const auto& v : available) {
                if (!latest || v.compare(*latest) > 0) latest = &v;
                // One pre-release tag is enough to bar a version from being the release. With 1.0,
                // 1.1 and 2.0-RC1, where RC counts as such a tag, latest is 2.0-RC1 and release is
                // 1.1.
                bool preRelease = std::any_of(
                    v.items().begin(), v.items().end(),
                    [](const Version::Item& i) { return i.isTag() && i.isPreRelease(); });
                if (!preRelease && (!release || v.compare(*release) > 0)) release = &v;
              }
              // Copied before available is moved into the Versions record, since latest and
              // release point into it.
              Version l = *latest;
              // When each version found is a pre-release, the latest one doubles as the release.
              Version r = release ? *release : l;
              return R::right(
                  Listing(core::Versions(l, r, std::move(available), std::nullopt), pageUrl));
            });
          },
          F);
}

util::EitherT<std::string, MavenRepositoryInternal::Listing> MavenRepositoryInternal::viaMetadata(
    const core::ModulePtr& module, const core::Fetch& fetch, const util::Monad& F) const {
  Artifact artifact = versionsArtifact(*module);
  return fetch(artifact).flatMap(
      [url = artifact.url, kept = readingOf<core::Versions>(artifact)](const std::string& text) {
        return lazily<Listing>([url, text, kept] {
          using R = util::Either<std::string, Listing>;
          auto versions = keptOr(kept, text, [&] { return metadataVersions(text, url); });
          if (versions.isLeft()) return R::left(versions.leftValue());
          // The listing is paired with the metadata file's URL, whereas the page route pairs it
          // with the directory's.
          return R::right(Listing(versions.rightValue(), url));
        });
      },
      F);
}

// ---- artifacts

std::vector<std::pair<core::PublicationPtr, Artifact>> MavenRepositoryInternal::artifacts(
    const core::Dependency& dependency, const core::Project& project,
    const std::optional<std::vector<Classifier>>& overrideClassifiers) const {
  std::vector<std::pair<core::PublicationPtr, Artifact>> out;
  // A relocated project only points to another module, so it yields no files, whatever the
  // dependency or override asks for.
  if (project.relocated()) return out;
  bool test = false;
  const auto& selector = dependency.variantSelector();
  if (const auto* c = selector.asConfigurationBased()) {
    test = c->configuration == Configuration::test();
  } else {
    // Splits the work with moduleArtifacts: attributes on a project with variants are handled
    // there. Without variants, the configuration equivalent to the attributes decides whether test
    // files are wanted.
    if (!project.variants().empty()) return out;
    auto eq = selector.asAttributesBased()->equivalentConfiguration();
    test = eq && *eq == Configuration::test();
  }
  // Comes after the early returns, so a case that yields no files anyway gives an empty list
  // instead of an exception.
  if (auto refused = refusedSegments(*dependency.module(), project.actualVersion0()))
    throw zarn::base::IllegalArgument(*refused);

  const core::Publication& pub = *dependency.publication();
  const std::string& moduleName = dependency.module()->name().value();
  const Version& actualVersion = project.actualVersion0();

  // The packaging lookup: at most one (classifier, extension) -> type entry.
  std::optional<std::pair<std::pair<Classifier, Extension>, Type>> packaging;
  if (project.packagingOpt()) {
    const Type& p = *project.packagingOpt();
    packaging = {{MavenAttributes::typeDefaultClassifier(p), MavenAttributes::typeExtension(p)}, p};
  }
  auto packagingType = [&](const Classifier& c, const Extension& e) -> std::optional<Type> {
    // Lets the project's packaging name the type. If the type "bundle" has the extension "jar" and
    // no default classifier, a plain jar of a project packaged as "bundle" gets the type "bundle".
    if (packaging && packaging->first.first == c && packaging->first.second == e)
      return packaging->second;
    return std::nullopt;
  };

  auto artifactOf = [&](const core::Publication& p) {
    std::optional<Version> fileVersion;
    // Without snapshot versioning, or without a matching entry in it, the actual version names the
    // file.
    if (project.snapshotVersioning())
      fileVersion = mavenVersioning(*project.snapshotVersioning(), p.classifier(),
                                    MavenAttributes::typeExtension(p.type()));
    std::string versionText = fileVersion ? fileVersion->repr() : actualVersion.repr();
    // For "lib" with the stamped version "1.0-20240131.101500-3", the classifier "sources" and the
    // extension "jar", this builds "lib-1.0-20240131.101500-3-sources.jar", placed in the
    // directory "1.0-SNAPSHOT".
    std::string fileName = project.module()->name().value() + "-" + versionText;
    if (p.classifier().nonEmpty()) fileName += "-" + p.classifier().value();
    fileName += "." + p.ext().value();
    Segments path = moduleVersionPath(*dependency.module(), actualVersion);
    path.push_back(std::move(fileName));
    Artifact a(urlFor(path, false), {}, {}, projectChanging(actualVersion), true, auth_);
    return ArtifactExtensions::withDefaultSignature(ArtifactExtensions::withDefaultChecksums(a));
  };

  // Built once per call, then attached to each resulting file as its "metadata" extra.
  const Artifact pomArtifact = artifactOf(
      *core::Publication::apply(moduleName, Type::pom(), Extension::pom(), Classifier::empty()));
  auto artifactWithExtra = [&](const core::Publication& p) {
    Artifact a = artifactOf(p);
    // Starts from the extras already present, such as those the default signature step may have
    // added, and sets only the "metadata" key.
    auto extra = a.extra;
    extra.insert_or_assign("metadata", pomArtifact);
    return a.withExtra(std::move(extra));
  };

  using Candidate = std::pair<core::PublicationPtr, bool>;
  std::optional<std::vector<Candidate>> defaults;  // computed on first use, at most once per call
  auto defaultPublications = [&]() -> const std::vector<Candidate>& {
    if (defaults) return *defaults;
    // This name goes into the publication only; artifactOf takes the file name from the project's
    // module.
    std::string name = pub.name().empty() ? moduleName : pub.name();
    std::vector<Candidate> all;
    core::Attributes attributes = dependency.attributes();
    // The packaging's own file is a required candidate, but only for a dependency without
    // attributes, as attributes may ask for something other than the main file.
    if (project.packagingOpt() && attributes.isEmpty()) {
      const Type& p = *project.packagingOpt();
      all.emplace_back(core::Publication::apply(name, p, MavenAttributes::typeExtension(p),
                                                MavenAttributes::typeDefaultClassifier(p)),
                       false);
    }
    std::vector<std::pair<Type, Extension>> starts;
    // A type stated by the dependency is the only start. Otherwise the jar is assumed, and the
    // test configuration adds the test jar beside it.
    if (pub.type().nonEmpty()) {
      starts.emplace_back(pub.type(), pub.ext());
    } else if (test) {
      starts.emplace_back(Type::jar(), Extension::empty());
      starts.emplace_back(Type::testJar(), Extension::empty());
    } else {
      starts.emplace_back(Type::jar(), Extension::empty());
    }
    for (const auto& [t, e] : starts) {
      // What the dependency states wins over the type's defaults, for the extension as for the
      // classifier.
      Extension ext = e.nonEmpty() ? e : MavenAttributes::typeExtension(t);
      Classifier cls = pub.classifier().nonEmpty() ? pub.classifier()
                                                   : MavenAttributes::typeDefaultClassifier(t);
      Type type = t;
      // Only an implied type is refined: first by the packaging, then by the usual type for this
      // classifier and extension, and last by naming the type after the extension.
      if (pub.type().isEmpty()) {
        if (auto pt = packagingType(cls, ext)) {
          type = *pt;
        } else if (auto dt = MavenAttributes::classifierExtensionDefaultTypeOpt(cls, ext)) {
          type = *dt;
        } else {
          type = Type(ext.value());
        }
      }
      // Optional only when the dependency says nothing about its publication: the file is then a
      // guess and may be absent, while one asked for expressly is required.
      all.emplace_back(core::Publication::apply(name, type, ext, cls), pub.isEmpty());
    }
    std::vector<Candidate> merged;
    for (auto& [p, optional] : all) {
      auto it = std::find_if(merged.begin(), merged.end(),
                             [&](const Candidate& c) { return *c.first == *p; });
      if (it == merged.end()) {
        merged.emplace_back(p, optional);
      } else {
        // Required wins. For a project packaged as "jar" and a plain dependency, the packaging
        // gives the jar with false and the default start gives the same jar with true; they merge
        // into one candidate with false.
        it->second = it->second && optional;
      }
    }
    defaults = std::move(merged);
    return *defaults;
  };

  std::vector<Candidate> candidates;
  if (!overrideClassifiers) {
    candidates = defaultPublications();
  } else {
    for (const auto& c : *overrideClassifiers) {
      // The dependency's own classifier stands for its default files. For a plain dependency, an
      // override of the empty classifier and "sources" gives the defaults followed by the sources
      // jar.
      if (c == pub.classifier()) {
        const auto& d = defaultPublications();
        candidates.insert(candidates.end(), d.begin(), d.end());
        continue;
      }
      // Any other classifier is looked for as a jar and marked optional, since a module need not
      // publish it. "jar" is also the type when neither the packaging nor the usual types know the
      // classifier.
      Type type = Type::jar();
      if (auto pt = packagingType(c, Extension::jar())) {
        type = *pt;
      } else if (auto dt =
                     MavenAttributes::classifierExtensionDefaultTypeOpt(c, Extension::jar())) {
        type = *dt;
      }
      candidates.emplace_back(core::Publication::apply(moduleName, type, Extension::jar(), c),
                              true);
    }
  }
  out.reserve(candidates.size());
  for (const auto& [p, optional] : candidates)
    out.emplace_back(p, artifactWithExtra(*p).withOptional(optional));
  return out;
}

std::vector<std::pair<core::VariantPublication, Artifact>> MavenRepositoryInternal::moduleArtifacts(
    const core::Dependency& dependency, const core::Project& project,
    const std::optional<core::VariantSelector::AttributesBased>& overrideAttributes) const {
  std::vector<std::pair<core::VariantPublication, Artifact>> out;
  const auto* attributes = dependency.variantSelector().asAttributesBased();
  // A configuration-based dependency gets its files from artifacts() instead.
  if (!attributes) return out;
  // The override is combined with the dependency's own attributes, not used in their place;
  // without one, an empty set is added.
  auto selector = *attributes + (overrideAttributes ? *overrideAttributes
                                                    : core::VariantSelector::AttributesBased{});
  if (project.variants().empty()) return out;
  auto chosen = project.variantFor(selector);
  if (chosen.isLeft()) {
    // An override asks for something extra that a module may not offer, so a failed choice then
    // means no files rather than an error.
    if (overrideAttributes) return out;
    const auto& error = chosen.leftValue();
    // Throwing through a base reference would copy only the base part, so the concrete errors are
    // found by cast and thrown as themselves, which lets a caller catch them by type.
    if (const auto* none = dynamic_cast<const error::VariantError::NoVariantFound*>(error.get()))
      throw *none;
    if (const auto* many =
            dynamic_cast<const error::VariantError::FoundTooManyVariants*>(error.get()))
      throw *many;
    throw *error;
  }
  auto it = project.variantPublications().find(chosen.rightValue());
  // A variant may be chosen and still have no publications listed, which gives an empty result.
  if (it == project.variantPublications().end()) return out;
  if (auto refused = refusedSegments(*dependency.module(), project.actualVersion0()))
    throw zarn::base::IllegalArgument(*refused);
  // The directory form matters: resolving a relative URL replaces whatever follows the last slash.
  // "lib-1.0.jar" against "R/org/lib/1.0/" stays in that directory; without the closing slash the
  // "1.0" would be lost.
  std::string base =
      urlFor(moduleVersionPath(*dependency.module(), project.actualVersion0()), true);
  for (const auto& file : it->second) {
    // An absolute URL is taken as it is; a relative one is resolved in the version directory.
    std::string url =
        detail::isAbsoluteUri(file.url) ? file.url : detail::resolveUri(base, file.url);
    // The conversion to ASCII follows the resolution, so absolute and resolved URLs both pass
    // through it, while the publication keeps the URL as the module file gave it.
    out.emplace_back(file, Artifact(detail::toAsciiUri(url), {}, {}, false, false, std::nullopt));
  }
  return out;
}

}  // namespace quarry::maven
