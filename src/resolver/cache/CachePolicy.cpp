#include "resolver/cache/CachePolicy.h"

#include <stdexcept>

#include "lib/base/Exception.h"

namespace quarry::cache {

namespace {
using Id = CachePolicy::Id;
constexpr CachePolicy kAll[] = {
    CachePolicy::LocalOnly,
    CachePolicy::LocalOnlyIfValid,
    CachePolicy::LocalUpdate,
    CachePolicy::LocalUpdateChanging,
    CachePolicy::Update,
    CachePolicy::UpdateChanging,
    CachePolicy::FetchMissing,
    CachePolicy::ForceDownload,
    CachePolicy::NoChanging::LocalOnly,
    CachePolicy::NoChanging::LocalUpdate,
    CachePolicy::NoChanging::FetchMissing,
    CachePolicy::NoChanging::ForceDownload,
};
}  // namespace

const CachePolicy* CachePolicy::all(std::size_t& count) noexcept {
  count = std::size(kAll);
  return kAll;
}

CachePolicy CachePolicy::acceptChanging() const noexcept {
  switch (id_) {
    case Id::NoChangingLocalOnly:
      return LocalOnly;
    case Id::NoChangingLocalUpdate:
      return LocalUpdate;
    case Id::NoChangingFetchMissing:
      return FetchMissing;
    case Id::NoChangingForceDownload:
      return ForceDownload;
    default:
      return *this;
  }
}

CachePolicy CachePolicy::rejectChanging() const noexcept {
  switch (id_) {
    case Id::LocalOnly:
    case Id::LocalOnlyIfValid:
    case Id::LocalUpdateChanging:
      return NoChanging::LocalOnly;
    case Id::LocalUpdate:
      return NoChanging::LocalUpdate;
    case Id::Update:
    case Id::UpdateChanging:
    case Id::FetchMissing:
      return NoChanging::FetchMissing;
    case Id::ForceDownload:
      return NoChanging::ForceDownload;
    default:
      return *this;
  }
}

void CachePolicy::productElement(int n) { throw zarn::base::IndexOutOfBounds(n); }

std::string_view CachePolicy::productPrefix() const noexcept {
  switch (acceptChanging().id_) {
    case Id::LocalOnly:
      return "LocalOnly";
    case Id::LocalOnlyIfValid:
      return "LocalOnlyIfValid";
    case Id::LocalUpdate:
      return "LocalUpdate";
    case Id::LocalUpdateChanging:
      return "LocalUpdateChanging";
    case Id::Update:
      return "Update";
    case Id::UpdateChanging:
      return "UpdateChanging";
    case Id::FetchMissing:
      return "FetchMissing";
    default:
      return "ForceDownload";
  }
}

std::string CachePolicy::toString() const {
  return (isNoChanging() ? "NoChanging." : "") + std::string(productPrefix());
}

std::int32_t CachePolicy::hashCode() const noexcept {
  std::uint32_t h = 0;
  for (char c : productPrefix()) h = 31 * h + static_cast<unsigned char>(c);
  return static_cast<std::int32_t>(h);
}

}  // namespace quarry::cache
