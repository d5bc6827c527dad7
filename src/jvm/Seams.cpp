/*
 * Stands in for an archive cache where there is none: a lookup succeeds with no path, and an
 * install yields an error.
 */
#include "jvm/Seams.h"

namespace quarry::jvm {

util::Task<util::Either<std::exception_ptr, JdkArchives::Path>> NoJdkArchives::get(
    const util::Artifact& artifact) const {
  using R = util::Either<std::exception_ptr, Path>;
  // The error travels as a left value inside a completed task, so get itself does not throw it to
  // its caller.
  return util::Task<R>::point(R::left(std::make_exception_ptr(
      zarn::base::Exception("No archive cache to install " + util::maskUserInfo(artifact.url)))));
}

util::Task<util::Either<std::exception_ptr, std::optional<JdkArchives::Path>>>
NoJdkArchives::getIfExists(const util::Artifact&) const {
  // Nothing can have been unpacked without an archive cache.
  using R = util::Either<std::exception_ptr, std::optional<Path>>;
  return util::Task<R>::point(R::right(std::nullopt));
}

bool NoJdkArchives::equals(const JdkArchives& other) const {
  return dynamic_cast<const NoJdkArchives*>(&other) != nullptr;
}

}  // namespace quarry::jvm
