#include "jvm/Seams.h"

#include <array>

namespace quarry::jvm {

namespace {
struct Kind {
  std::string_view shortName;
  std::string_view name;
  ArchiveType type;
};
constexpr std::array<Kind, 9> kinds = {{{"ar", "Ar", ArchiveType::Ar},
                                        {"gz", "Gz", ArchiveType::Gz},
                                        {"xz", "Xz", ArchiveType::Xz},
                                        {"tar", "Tar", ArchiveType::Tar},
                                        {"tgz", "Tgz", ArchiveType::Tgz},
                                        {"tbz2", "Tbz2", ArchiveType::Tbz2},
                                        {"txz", "Txz", ArchiveType::Txz},
                                        {"tzst", "Tzst", ArchiveType::Tzst},
                                        {"zip", "Zip", ArchiveType::Zip}}};
}  // namespace

std::optional<ArchiveType> parseArchiveType(std::string_view shortName) {
  for (const auto& k : kinds)
    if (k.shortName == shortName) return k.type;
  return std::nullopt;
}

std::string toString(ArchiveType t) {
  for (const auto& k : kinds)
    if (k.type == t) return std::string(k.name);
  return "?";
}

util::Task<util::Either<std::exception_ptr, JdkArchives::Path>> NoJdkArchives::get(
    const util::Artifact& artifact) const {
  using R = util::Either<std::exception_ptr, Path>;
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
