/*
 * An immutable Maven repository record that hands its lookups to an internal helper built from the
 * same settings. Instances come from make, directly or through apply and the with functions, which
 * return a new record and leave the old one unchanged. Finding a project also pairs it with this
 * record as its artifact source, so the record must be owned by a shared pointer. Equality, hash
 * and text are derived from the settings alone.
 */
#include "resolver/maven/MavenRepository.h"

#include "lib/base/TextForms.h"

namespace quarry::maven {

// internal_ is built from the members because the root and authentication parameters have been
// moved from by then. Members are initialized in declaration order, so those four must stay
// declared before internal_ in the class.
MavenRepository::MavenRepository(Private, std::string root,
                                 std::optional<core::Authentication> authentication,
                                 std::optional<bool> changing, bool versionsCheckHasModule,
                                 bool checkModule)
    : root_(std::move(root)),
      authentication_(std::move(authentication)),
      changing_(changing),
      versionsCheckHasModule_(versionsCheckHasModule),
      checkModule_(checkModule),
      internal_(root_, authentication_, changing_, checkModule_) {}

MavenRepository::Ptr MavenRepository::make(std::string root,
                                           std::optional<core::Authentication> authentication,
                                           std::optional<bool> changing,
                                           bool versionsCheckHasModule, bool checkModule) {
  // make_shared has to reach the constructor itself, so the Private tag stands in for access
  // control and steers creation through here.
  return std::make_shared<const MavenRepository>(Private{}, std::move(root),
                                                 std::move(authentication), changing,
                                                 versionsCheckHasModule, checkModule);
}

// Strips one trailing slash at most: "repo/" becomes "repo", "repo//" becomes "repo/", and an
// empty root stays empty.
std::string MavenRepository::actualRoot(std::string root) {
  if (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

MavenRepository::Ptr MavenRepository::apply(std::string root) {
  return make(actualRoot(std::move(root)), std::nullopt, std::nullopt, true, false);
}

// The root is stored as given, without passing through actualRoot; equality compares the text
// exactly, so "repo/" and "repo" make unequal records.
MavenRepository::Ptr MavenRepository::withRoot(std::string root) const {
  return make(std::move(root), authentication_, changing_, versionsCheckHasModule_, checkModule_);
}
MavenRepository::Ptr MavenRepository::withAuthentication(
    std::optional<core::Authentication> authentication) const {
  return make(root_, std::move(authentication), changing_, versionsCheckHasModule_, checkModule_);
}
MavenRepository::Ptr MavenRepository::withVersionsCheckHasModule(bool flag) const {
  return make(root_, authentication_, changing_, flag, checkModule_);
}
MavenRepository::Ptr MavenRepository::withCheckModule(bool flag) const {
  return make(root_, authentication_, changing_, versionsCheckHasModule_, flag);
}

// shared_from_this throws std::bad_weak_ptr if no shared pointer owns the record, which make rules
// out. The lambda captures self by value, since the effect may run after the caller has dropped
// its own pointer.
util::EitherT<std::string, core::Repository::Found> MavenRepository::find0(
    const core::ModulePtr& module, const version::Version& version, const core::Fetch& fetch,
    const util::Monad& F) const {
  // The effect keeps the record alive and pairs every project with it as artifact source.
  std::shared_ptr<const core::ArtifactSource> self =
      std::static_pointer_cast<const MavenRepository>(shared_from_this());
  return internal_.find(module, version, fetch, F)
      .map([self](const core::ProjectPtr& p) { return Found(self, p); }, F);
}

util::EitherT<std::string, core::Repository::Listing> MavenRepository::versions(
    const core::ModulePtr& module, const core::Fetch& fetch, const util::Monad& F) const {
  return internal_.fetchVersions(module, fetch, F);
}

std::vector<std::pair<core::PublicationPtr, util::Artifact>> MavenRepository::artifacts(
    const core::Dependency& dependency, const core::Project& project,
    const std::optional<std::vector<core::Classifier>>& overrideClassifiers) const {
  return internal_.artifacts(dependency, project, overrideClassifiers);
}

std::vector<std::pair<core::VariantPublication, util::Artifact>> MavenRepository::moduleArtifacts(
    const core::Dependency& dependency, const core::Project& project,
    const std::optional<core::VariantSelector::AttributesBased>& overrideAttributes) const {
  return internal_.moduleArtifacts(dependency, project, overrideAttributes);
}

bool MavenRepository::operator==(const MavenRepository& o) const {
  return root_ == o.root_ && authentication_ == o.authentication_ && changing_ == o.changing_ &&
         versionsCheckHasModule_ == o.versionsCheckHasModule_ && checkModule_ == o.checkModule_;
}

// Covers the same five settings as operator==, so a setting added to one belongs in the other. An
// absent changing counts 0, false 1 and true 2, which keeps the three states apart. For a record
// from apply whose root hashes to H, the steps give 31H, 961H, 29791H + 1 and finally 923521H +
// 31, wrapping on overflow.
std::size_t MavenRepository::hashCode() const {
  std::size_t h = std::hash<std::string>{}(root_);
  h = h * 31 + (authentication_ ? authentication_->hashCode() : 0);
  h = h * 31 + (changing_ ? (*changing_ ? 2 : 1) : 0);
  h = h * 31 + (versionsCheckHasModule_ ? 1 : 0);
  return h * 31 + (checkModule_ ? 1 : 0);
}

// The root passes through maskUserInfo for display only; equality and hash use the unmasked text,
// so two unequal records may print alike.
std::string MavenRepository::toString() const {
  using zarn::base::show;
  return "MavenRepository(" + util::maskUserInfo(root_) + ", " + show(authentication_) + ", " +
         show(changing_) + ", " + show(versionsCheckHasModule_) + ", " + show(checkModule_) + ")";
}

}  // namespace quarry::maven
