/*
 * Turns pattern text and settings into an Ivy repository, and supplies the URL patterns, variables
 * and artifacts that its lookups are built from. parse() reads and fills in the patterns, and a
 * lookup then combines metadataPattern() or the artifact pattern with variables() and hands the
 * resulting URL to artifactFor(). The settings live in one Fields value, which the with-methods
 * copy and change, leaving the original as it was. The only derived state is the revision listing
 * pattern, worked out on first use and held per object, so it must never outlast the fields it
 * came from.
 */
#include "resolver/ivy/IvyRepository.h"

#include "lib/base/Exception.h"
#include "lib/base/TextForms.h"
#include "resolver/ivy/PropertiesPattern.h"

namespace quarry::ivy {

using util::Left;
using util::Right;

IvyRepository::IvyRepository(Fields fields) : f_(std::move(fields)) {}

// The cache is not copied: the new object works out its own listing pattern when first asked.
IvyRepository::IvyRepository(const IvyRepository& o) : VersionApi(o), f_(o.f_) {}

IvyRepository& IvyRepository::operator=(const IvyRepository& o) {
  if (this != &o) {
    f_ = o.f_;
    // The cached listing pattern was derived from the old fields, so it has to go with them.
    // Self-assignment changes no field and keeps the cache.
    cache_ = std::make_unique<Cache>();
  }
  return *this;
}

std::shared_ptr<const IvyRepository> IvyRepository::make(Fields fields) {
  return std::make_shared<const IvyRepository>(std::move(fields));
}

std::shared_ptr<const IvyRepository> IvyRepository::sharedSelf() const {
  // For an object on the stack or held by value, lock() gives null where shared_from_this() would
  // throw, which lets the copy below take over.
  if (auto self = weak_from_this().lock())
    return std::static_pointer_cast<const IvyRepository>(self);
  // Not held by a shared pointer: an equal copy serves as the projects' artifact source.
  return std::make_shared<const IvyRepository>(*this);
}

// Stops at the first failure. Both texts are parsed before properties are filled into either, so a
// malformed metadata pattern is reported ahead of a property problem in the artifact pattern.
util::Either<std::string, IvyRepository> IvyRepository::parse(
    const std::string& pattern, const std::optional<std::string>& metadataPatternOpt,
    std::optional<bool> changing, const std::map<std::string, std::string>& properties,
    bool withChecksums, bool withSignatures, bool withArtifacts, bool dropInfoAttributes,
    std::optional<core::Authentication> authentication, bool substituteDefault) {
  auto artifactText = PropertiesPattern::parse(pattern);
  if (artifactText.isLeft()) return Left(artifactText.leftValue());
  std::optional<PropertiesPattern> metadataText;
  if (metadataPatternOpt) {
    auto m = PropertiesPattern::parse(*metadataPatternOpt);
    if (m.isLeft()) return Left(m.leftValue());
    metadataText = std::move(m.rightValue());
  }
  auto artifactPattern = artifactText.rightValue().substituteProperties(properties);
  if (artifactPattern.isLeft()) return Left(artifactPattern.leftValue());
  // Stays empty when no metadata pattern was given, and metadataPattern() then falls back to the
  // artifact pattern.
  std::optional<Pattern> metadataPattern;
  if (metadataText) {
    auto m = metadataText->substituteProperties(properties);
    if (m.isLeft()) return Left(m.leftValue());
    metadataPattern = m.rightValue();
  }
  Pattern p = artifactPattern.rightValue();
  // Runs after the properties are filled in, and on both patterns, so that descriptors and files
  // are looked up by the same convention.
  if (substituteDefault) {
    p = p.substituteDefault();
    if (metadataPattern) metadataPattern = metadataPattern->substituteDefault();
  }
  Fields f;
  f.pattern = std::move(p);
  f.metadataPatternOpt = std::move(metadataPattern);
  f.changingOpt = changing;
  f.withChecksums = withChecksums;
  f.withSignatures = withSignatures;
  f.withArtifacts = withArtifacts;
  f.dropInfoAttributes = dropInfoAttributes;
  f.authentication = std::move(authentication);
  f.versionsCheckHasModule = true;
  return Right(IvyRepository(std::move(f)));
}

// The result is built from fields alone and so starts with a fresh cache. Its listing pattern
// follows the new pattern if no metadata pattern is set.
IvyRepository IvyRepository::withPattern(Pattern p) const {
  Fields f = f_;
  f.pattern = std::move(p);
  return IvyRepository(std::move(f));
}

// Passing no pattern makes descriptors use the artifact pattern again.
IvyRepository IvyRepository::withMetadataPatternOpt(std::optional<Pattern> p) const {
  Fields f = f_;
  f.metadataPatternOpt = std::move(p);
  return IvyRepository(std::move(f));
}

IvyRepository IvyRepository::withAuthentication(std::optional<core::Authentication> a) const {
  Fields f = f_;
  f.authentication = std::move(a);
  return IvyRepository(std::move(f));
}

// The reference points into this object's fields, so it must not be kept past the object's life or
// an assignment to it.
const Pattern& IvyRepository::metadataPattern() const noexcept {
  return f_.metadataPatternOpt ? *f_.metadataPatternOpt : f_.pattern;
}

// Gives the chunks before the first one equal to the argument, leaving that one out: for chunks a,
// b, [revision], c it gives a, b. Only whole chunks of the outer list are compared, and without a
// match there is no pattern.
std::optional<Pattern> IvyRepository::patternUpTo(const Pattern::Chunk& chunk) const {
  const auto& chunks = metadataPattern().chunks();
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i] == chunk)
      return Pattern(
          Pattern::Chunks(chunks.begin(), chunks.begin() + static_cast<std::ptrdiff_t>(i)));
  }
  return std::nullopt;
}

const std::optional<Pattern>& IvyRepository::revisionListingPatternOpt() const {
  // Filled in once, even from a const object, because the cache sits behind a pointer. The
  // returned reference points into that cache, which assignment replaces.
  cache_->listingOnce.call(
      [this] { cache_->listingPattern = patternUpTo(Pattern::Chunk::var("revision")); });
  return cache_->listingPattern;
}

// Both spellings are defined so that a pattern may use either. The path form turns dots into
// directories: "org.example" becomes "org/example".
IvyRepository::Variables IvyRepository::orgVariables(const std::string& organization) {
  std::string path = organization;
  for (char& c : path)
    if (c == '.') c = '/';
  return Variables{
      {"organization", organization}, {"organisation", organization}, {"orgPath", std::move(path)}};
}

IvyRepository::Variables IvyRepository::variables(
    const core::Module& module, const std::optional<version::Version>& version,
    const std::string& type, const std::string& artifact, const std::string& ext,
    const std::optional<core::Classifier>& classifier) {
  Variables v = orgVariables(module.organization().value());
  v.insert_or_assign("module", module.name().value());
  v.insert_or_assign("type", type);
  v.insert_or_assign("artifact", artifact);
  v.insert_or_assign("ext", ext);
  // The order sets precedence. A module attribute called "type" replaces the value set above,
  // while the classifier and revision below, when given, replace attributes of those names.
  for (const auto& [k, x] : module.attributes()) v.insert_or_assign(k, x);
  if (classifier) v.insert_or_assign("classifier", classifier->value());
  if (version) v.insert_or_assign("revision", version->repr());
  return v;
}

util::Artifact IvyRepository::artifactFor(const std::string& url, bool changing,
                                          bool cacheErrors) const {
  std::map<std::string, util::Artifact> extra;
  // The request is carried by the key alone; the artifact under it is a placeholder with an empty
  // URL.
  if (cacheErrors)
    extra.emplace("cache-errors", util::Artifact("", {}, {}, false, false, std::nullopt));
  return util::Artifact(url, {}, std::move(extra), changing, false,
                        util::OptionalAuthentication(f_.authentication));
}

// The numbering must match productElementNames(). Each std::any holds the field's exact type, so
// case 1 has to be read as std::optional<Pattern>, even when it is set.
std::any IvyRepository::productElement(std::int32_t n) const {
  switch (n) {
    case 0:
      return f_.pattern;
    case 1:
      return f_.metadataPatternOpt;
    case 2:
      return f_.changingOpt;
    case 3:
      return f_.withChecksums;
    case 4:
      return f_.withSignatures;
    case 5:
      return f_.withArtifacts;
    case 6:
      return f_.dropInfoAttributes;
    case 7:
      return f_.authentication;
    case 8:
      return f_.versionsCheckHasModule;
    default:
      throw zarn::base::IllegalArgument("no field " + std::to_string(n) + " in IvyRepository");
  }
}

std::vector<std::string> IvyRepository::productElementNames() {
  return {"pattern",
          "metadataPatternOpt",
          "changingOpt",
          "withChecksums",
          "withSignatures",
          "withArtifacts",
          "dropInfoAttributes",
          "authentication",
          "versionsCheckHasModule"};
}

std::string IvyRepository::productElementName(std::int32_t n) {
  auto names = productElementNames();
  // Checked before the cast below, which would turn a negative number into a huge index.
  if (n < 0 || n >= productArity())
    throw zarn::base::IllegalArgument("no field " + std::to_string(n) + " in IvyRepository");
  return names[static_cast<std::size_t>(n)];
}

std::vector<std::any> IvyRepository::productIterator() const {
  std::vector<std::any> out;
  for (std::int32_t i = 0; i < productArity(); ++i) out.push_back(productElement(i));
  return out;
}

std::size_t IvyRepository::hashCode() const {
  std::size_t h = std::hash<std::string>{}("IvyRepository");
  auto mix = [&h](std::size_t x) { h = h * 31 + x; };
  mix(f_.pattern.hashCode());
  mix(f_.metadataPatternOpt ? f_.metadataPatternOpt->hashCode() : 0);
  // Three distinct values keep unset, true and false apart: 0, 1231 and 1237.
  mix(f_.changingOpt ? (*f_.changingOpt ? 1231 : 1237) : 0);
  mix(f_.withChecksums);
  mix(f_.withSignatures);
  mix(f_.withArtifacts);
  mix(f_.dropInfoAttributes);
  mix(f_.authentication ? f_.authentication->hashCode() : 0);
  mix(f_.versionsCheckHasModule);
  return h;
}

std::string IvyRepository::toString() const {
  using zarn::base::show;
  // A pattern may begin with a URL carrying a user and a password.
  auto pattern = [](const Pattern& p) { return util::maskUserInfo(p.toString()); };
  return "IvyRepository(" + pattern(f_.pattern) + ", " +
         (f_.metadataPatternOpt ? "Some(" + pattern(*f_.metadataPatternOpt) + ")"
                                : std::string("None")) +
         ", " + show(f_.changingOpt) + ", " + show(f_.withChecksums) + ", " +
         show(f_.withSignatures) + ", " + show(f_.withArtifacts) + ", " +
         show(f_.dropInfoAttributes) + ", " + show(f_.authentication) + ", " +
         show(f_.versionsCheckHasModule) + ")";
}

}  // namespace quarry::ivy
