#pragma once
// Text trees with box-drawing connectors, for the resolver's conflict reports.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarry::util {

template <class N>
class Tree {
 public:
  using Children = std::function<std::vector<N>(const N&)>;

  Tree(std::vector<N> roots, Children children)
      : roots(std::move(roots)), children(std::move(children)) {}
  static Tree apply(std::vector<N> roots, Children children) {
    return Tree(std::move(roots), std::move(children));
  }

  std::vector<N> roots;
  Children children;

  // Lines, depth first, each node before its children; a node equal to one of its ancestors is
  // left out with its subtree, which ends cycles. Without connectors on the top level, the
  // separator (when given) follows each top-level subtree as a line of its own.
  template <class TextOf>
  std::string customRender(bool topLevelConnectors, const std::string& prefix,
                           const std::optional<std::string>& separator, TextOf&& textOf) const {
    struct Level {
      std::vector<N> nodes;
      std::size_t next = 0;
      std::size_t prefixLength = 0;  // its lines' prefix: the start of `prefixes`
      bool top = false;
    };
    // The text grows in one buffer: a conflict report can run to millions of lines.
    std::string out;
    bool firstLine = true;
    auto addLine = [&](auto&&... parts) {
      if (!firstLine) out += '\n';
      firstLine = false;
      (out.append(parts), ...);
    };
    // The prefix of the deepest level's lines. Each level's prefix extends its parent's, so
    // one buffer holds them all, cut back to a level's length when a line of it is written.
    std::string prefixes = prefix;
    std::vector<N> path;         // the node whose children each level below the top holds
    std::vector<bool> pathBare;  // whether that node was printed bare
    std::vector<Level> levels;
    levels.push_back(Level{roots, 0, prefixes.size(), true});
    while (!levels.empty()) {
      Level& level = levels.back();
      if (level.next >= level.nodes.size()) {
        levels.pop_back();
        if (!path.empty()) {
          bool bare = pathBare.back();
          path.pop_back();
          pathBare.pop_back();
          if (bare && separator) addLine(*separator);
        }
        continue;
      }
      std::size_t i = level.next++;
      bool last = i + 1 == level.nodes.size();
      bool bare = level.top && !topLevelConnectors;
      const char* connector = bare ? "" : last ? "\u2514\u2500 " : "\u251c\u2500 ";
      const char* continuation = bare ? "" : last ? "   " : "\u2502  ";
      prefixes.resize(level.prefixLength);
      addLine(prefixes, connector, textOf(level.nodes[i]));
      prefixes += continuation;
      // A level's node is read once: it moves to the path.
      path.push_back(std::move(level.nodes[i]));
      pathBare.push_back(bare);
      std::vector<N> kept;
      for (auto& c : children(path.back())) {
        bool ancestor = false;
        for (const auto& a : path) {
          if (a == c) {
            ancestor = true;
            break;
          }
        }
        if (!ancestor) kept.push_back(std::move(c));
      }
      levels.push_back(Level{std::move(kept), 0, prefixes.size(), false});
    }
    return out;
  }

  template <class TextOf>
  std::string render(TextOf&& textOf) const {
    return customRender(true, "", std::nullopt, std::forward<TextOf>(textOf));
  }
};

}  // namespace quarry::util
