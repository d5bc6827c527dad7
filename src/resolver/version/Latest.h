#pragma once
// The three kinds of "latest version" a dependency may ask for, ordered
// latest.stable < latest.release < latest.integration.
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace quarry::version {

class Latest {
 public:
  static const Latest Stable;
  static const Latest Release;
  static const Latest Integration;

  // The kind whose asString is exactly `text` (case-sensitive, untrimmed).
  static std::optional<Latest> apply(std::string_view text);

  std::string_view name() const noexcept;
  int rank() const noexcept { return rank_; }
  std::string asString() const { return "latest." + std::string(name()); }
  int compare(Latest o) const noexcept { return rank_ < o.rank_ ? -1 : (rank_ > o.rank_ ? 1 : 0); }
  std::string toString() const;

  constexpr bool operator==(const Latest&) const = default;
  constexpr auto operator<=>(const Latest&) const = default;
  std::size_t hash() const noexcept { return static_cast<std::size_t>(rank_) * 0x2545F491u + 7; }

 private:
  constexpr explicit Latest(int rank) : rank_(rank) {}
  int rank_;
};

inline constexpr Latest Latest::Stable{0};
inline constexpr Latest Latest::Release{1};
inline constexpr Latest Latest::Integration{2};

}  // namespace quarry::version
