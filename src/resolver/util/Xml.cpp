/*
 * Lookups on XML nodes: attributes by name or by namespace, and the text of a labelled child, with
 * a missing name or text reported as a Left message rather than thrown.
 */
#include "resolver/util/Xml.h"

namespace quarry::util::Xml {

const std::map<std::string, std::string>& Node::attributesMap() const {
  // Built on first use; call_once makes concurrent first callers wait for one build. When
  // attributes share a name, the later value wins.
  std::call_once(mapOnce_, [&] {
    std::map<std::string, std::string> m;
    for (const auto& a : attributes()) m[a.name] = a.value;
    map_ = std::move(m);
  });
  return map_;
}

Either<std::string, std::string> Node::attribute(const std::string& name) const {
  const auto& m = attributesMap();
  auto it = m.find(name);
  if (it == m.end()) return Left("Missing attribute " + name);
  return Right(it->second);
}

std::vector<std::pair<std::string, std::string>> Node::attributesFromNamespace(
    const std::string& ns) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& a : attributes()) {
    if (a.ns == ns) out.emplace_back(a.name, a.value);
  }
  return out;
}

std::optional<std::string> Text::unapply(const Node& node) {
  if (node.isText()) return node.textContent();
  return std::nullopt;
}

Either<std::string, std::string> text(const Node& node, const std::string& label,
                                      const std::string& description) {
  for (const auto& child : node.children()) {
    if (child->label() != label) continue;
    // Only the first text node is returned. A labelled child without one gives the same error as
    // no such child.
    for (const auto& grandChild : child->children()) {
      if (auto t = Text::unapply(*grandChild)) return Right(std::move(*t));
    }
    break;  // only the first child with the label counts
  }
  return Left(description + " not found");
}

}  // namespace quarry::util::Xml
