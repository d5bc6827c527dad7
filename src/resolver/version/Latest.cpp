/*
 * Maps the exact texts latest.stable, latest.release and latest.integration to the ranks 0, 1 and
 * 2 that order them, and ranks back to names; text in another letter case gives nothing.
 */
#include "resolver/version/Latest.h"

namespace quarry::version {

std::optional<Latest> Latest::apply(std::string_view text) {
  if (text == "latest.stable") return Stable;
  if (text == "latest.release") return Release;
  if (text == "latest.integration") return Integration;
  return std::nullopt;
}

std::string_view Latest::name() const noexcept {
  switch (rank_) {
    case 0:
      return "stable";
    case 1:
      return "release";
    default:
      return "integration";
  }
}

std::string Latest::toString() const {
  switch (rank_) {
    case 0:
      return "Stable";
    case 1:
      return "Release";
    default:
      return "Integration";
  }
}

}  // namespace quarry::version
