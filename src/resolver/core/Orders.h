#pragma once
// Configuration inheritance: the transitive closure of "extends", and the "main(fallback)"
// configuration form.
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "resolver/core/Coordinates.h"

namespace quarry::core {

struct Orders {
  // For every configuration that is a key, itself and all it extends, directly or not.
  static std::map<Configuration, std::set<Configuration>> allConfigurations0(
      const std::map<Configuration, std::vector<Configuration>>& configurations);
};

struct Parse {
  // "main(fallback)": both parts free of parentheses, possibly empty, taken as written.
  static std::optional<std::pair<Configuration, Configuration>> withFallbackConfig(
      std::string_view text);
};

}  // namespace quarry::core
