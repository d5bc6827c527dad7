#pragma once
// The read-only XML node interface through which the descriptor readers walk parsed XML, and the
// helpers built on it. Missing data comes back as error texts or as nothing, never as a failure.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "resolver/util/Either.h"

namespace quarry::util::Xml {

// One attribute: the URI bound to its prefix ("" without a prefix), its local name, its value.
struct Attribute {
  std::string ns;
  std::string name;
  std::string value;
  bool operator==(const Attribute&) const = default;
};

class Node {
 public:
  virtual ~Node() = default;

  // The element's local name; text nodes carry a fixed name no element has.
  virtual std::string label() const = 0;
  // In the order the parsed tree gives them.
  virtual const std::vector<Attribute>& attributes() const = 0;
  // Elements, texts and the other kinds, in document order.
  virtual std::vector<std::shared_ptr<const Node>> children() const = 0;
  virtual bool isText() const = 0;
  virtual bool isElement() const = 0;
  virtual std::string textContent() const = 0;

  // Name to value, namespaces ignored, a later attribute of a name replacing an earlier one.
  // Computed once per node.
  virtual const std::map<std::string, std::string>& attributesMap() const;

  // The value, or "Missing attribute <name>".
  Either<std::string, std::string> attribute(const std::string& name) const;
  // (local name, value) of the attributes whose namespace is exactly ns, in order.
  std::vector<std::pair<std::string, std::string>> attributesFromNamespace(
      const std::string& ns) const;

 private:
  mutable std::once_flag mapOnce_;
  mutable std::map<std::string, std::string> map_;
};

using NodePtr = std::shared_ptr<const Node>;

// The extractor of text nodes.
struct Text {
  static std::optional<std::string> unapply(const Node& node);
};

// The namespace that ivy.xml reserves for extra attributes.
inline constexpr const char* kIvyExtraAttributesNamespace = "http://ant.apache.org/ivy/extra";

// The first text child of the first child labelled label, unchanged; else
// "<description> not found".
Either<std::string, std::string> text(const Node& node, const std::string& label,
                                      const std::string& description);

}  // namespace quarry::util::Xml
