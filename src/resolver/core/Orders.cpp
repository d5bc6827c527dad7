/*
 * Expands configuration inheritance with a work list, and splits the "main(fallback)" form by
 * position. The two functions share no state.
 */
#include "resolver/core/Orders.h"

namespace quarry::core {

std::map<Configuration, std::set<Configuration>> Orders::allConfigurations0(
    const std::map<Configuration, std::vector<Configuration>>& configurations) {
  std::map<Configuration, std::set<Configuration>> out;
  for (const auto& entry : configurations) {
    // Starting from the key itself puts it in its own result. With a extending b, and b extending
    // a and c, the work for a goes {a}, {b}, {a, c}, then {c}, and reached ends as {a, b, c}.
    std::set<Configuration> work = {entry.first};
    std::set<Configuration> reached;
    // Each configuration is expanded at most once, so cycles end.
    while (!work.empty()) {
      bool anyReached = false;
      for (const auto& c : work) anyReached = anyReached || reached.count(c);
      if (anyReached) {
        for (auto it = work.begin(); it != work.end();)
          it = reached.count(*it) ? work.erase(it) : std::next(it);
        continue;
      }
      bool anyUnknown = false;
      for (auto it = work.begin(); it != work.end();) {
        // A name that is only extended, never a key, has nothing to expand. Taking it out here
        // also keeps configurations.at below from throwing.
        if (!configurations.count(*it)) {
          reached.insert(*it);
          it = work.erase(it);
          anyUnknown = true;
        } else {
          ++it;
        }
      }
      if (anyUnknown) continue;
      std::set<Configuration> next;
      for (const auto& c : work) {
        reached.insert(c);
        for (const auto& e : configurations.at(c)) next.insert(e);
      }
      work = std::move(next);
    }
    out.emplace(entry.first, std::move(reached));
  }
  return out;
}

std::optional<std::pair<Configuration, Configuration>> Parse::withFallbackConfig(
    std::string_view text) {
  std::size_t open = text.find('(');
  if (open == std::string_view::npos || text.empty() || text.back() != ')') return std::nullopt;
  std::string_view main = text.substr(0, open);
  // For "compile(default)", open is 7 and the size 16, so this takes 16 - 7 - 2 = 7 characters
  // from position 8. The subtraction can't wrap, since the closing parenthesis comes after the
  // opening one.
  std::string_view fallback = text.substr(open + 1, text.size() - open - 2);
  if (main.find(')') != std::string_view::npos ||
      fallback.find_first_of("()") != std::string_view::npos)
    return std::nullopt;
  return std::make_pair(Configuration(std::string(main)), Configuration(std::string(fallback)));
}

}  // namespace quarry::core
