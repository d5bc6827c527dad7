#pragma once
// The twelve cache policies: eight that accept artifacts marked changing (the Mixed group) and
// four that refuse them (NoChanging), each with a twin of the same short name among the eight.
// Values are constants compared by identity; CachePolicy::NoChanging::FetchMissing reads as the
// policy names do.
#include <cstdint>
#include <string>
#include <string_view>

namespace quarry::cache {

class CachePolicy {
 public:
  enum class Id : std::uint8_t {
    LocalOnly,
    LocalOnlyIfValid,
    LocalUpdate,
    LocalUpdateChanging,
    Update,
    UpdateChanging,
    FetchMissing,
    ForceDownload,
    NoChangingLocalOnly,
    NoChangingLocalUpdate,
    NoChangingFetchMissing,
    NoChangingForceDownload,
  };

  static const CachePolicy LocalOnly;
  static const CachePolicy LocalOnlyIfValid;
  static const CachePolicy LocalUpdate;
  static const CachePolicy LocalUpdateChanging;
  static const CachePolicy Update;
  static const CachePolicy UpdateChanging;
  static const CachePolicy FetchMissing;
  static const CachePolicy ForceDownload;
  struct NoChanging {
    static const CachePolicy LocalOnly;
    static const CachePolicy LocalUpdate;
    static const CachePolicy FetchMissing;
    static const CachePolicy ForceDownload;
  };

  constexpr Id id() const noexcept { return id_; }
  // The group: true for the eight Mixed values.
  constexpr bool isMixed() const noexcept { return id_ <= Id::ForceDownload; }
  constexpr bool isNoChanging() const noexcept { return !isMixed(); }

  // A NoChanging value's twin; a Mixed value itself.
  CachePolicy acceptChanging() const noexcept;
  bool acceptsChangingArtifacts() const noexcept { return isMixed(); }
  // The closest NoChanging value; a NoChanging value itself.
  CachePolicy rejectChanging() const noexcept;

  // Generic record view: no elements.
  static constexpr int productArity() noexcept { return 0; }
  // Always an index-out-of-range failure.
  [[noreturn]] static void productElement(int n);
  // The record name, shared by twins ("LocalOnly").
  std::string_view productPrefix() const noexcept;
  // "LocalOnly", "NoChanging.LocalOnly".
  std::string toString() const;
  // The 31-multiplier string hash of the short name, so twins hash alike.
  std::int32_t hashCode() const noexcept;

  constexpr bool operator==(const CachePolicy& o) const noexcept { return id_ == o.id_; }

  // All twelve values, Mixed first, in the order of the table above.
  static const CachePolicy* all(std::size_t& count) noexcept;

  constexpr explicit CachePolicy(Id id) : id_(id) {}

 private:
  Id id_;
};

inline constexpr CachePolicy CachePolicy::LocalOnly{Id::LocalOnly};
inline constexpr CachePolicy CachePolicy::LocalOnlyIfValid{Id::LocalOnlyIfValid};
inline constexpr CachePolicy CachePolicy::LocalUpdate{Id::LocalUpdate};
inline constexpr CachePolicy CachePolicy::LocalUpdateChanging{Id::LocalUpdateChanging};
inline constexpr CachePolicy CachePolicy::Update{Id::Update};
inline constexpr CachePolicy CachePolicy::UpdateChanging{Id::UpdateChanging};
inline constexpr CachePolicy CachePolicy::FetchMissing{Id::FetchMissing};
inline constexpr CachePolicy CachePolicy::ForceDownload{Id::ForceDownload};
inline constexpr CachePolicy CachePolicy::NoChanging::LocalOnly{Id::NoChangingLocalOnly};
inline constexpr CachePolicy CachePolicy::NoChanging::LocalUpdate{Id::NoChangingLocalUpdate};
inline constexpr CachePolicy CachePolicy::NoChanging::FetchMissing{Id::NoChangingFetchMissing};
inline constexpr CachePolicy CachePolicy::NoChanging::ForceDownload{Id::NoChangingForceDownload};

}  // namespace quarry::cache

template <>
struct std::hash<quarry::cache::CachePolicy> {
  std::size_t operator()(const quarry::cache::CachePolicy& p) const noexcept {
    return static_cast<std::size_t>(p.id());
  }
};
