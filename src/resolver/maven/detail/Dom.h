#pragma once
// The parsed tree behind XmlNodeView: nodes live in one arena owned by the document and point
// to each other by plain pointers, so that no walk, copy or destruction recurses.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace quarry::core::compatibility::detail {

struct DomAttribute {
  std::string name;  // qualified, as written
  std::string value;
  bool isNamespaceDeclaration() const {
    return name == "xmlns" || (name.size() > 6 && name.compare(0, 6, "xmlns:") == 0);
  }
};

struct DomNode {
  enum class Kind : std::uint8_t { Element, Text, CData, Comment, ProcessingInstruction };
  Kind kind = Kind::Element;
  const DomNode* parent = nullptr;
  std::string name;  // elements: the qualified name; processing instructions: the target
  std::string text;  // texts, CDATA sections and comments; processing instructions: the data
  std::vector<DomAttribute> attributes;  // elements, declarations included, in order
  std::vector<DomNode*> children;
};

struct DomDocument {
  std::deque<DomNode> nodes;
  const DomNode* root = nullptr;
};

}  // namespace quarry::core::compatibility::detail
