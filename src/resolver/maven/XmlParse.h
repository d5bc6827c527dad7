#pragma once
// The XML reading shared by every descriptor reader of the resolver (POMs, maven-metadata.xml,
// ivy.xml). Two roads over one document held as UTF-8 text:
//  - xmlParseSax: element and text events for a streaming handler (POM files);
//  - xmlParseDom: a tree of read-only node views (metadata files, ivy.xml).
// Both drop a leading byte-order mark and rewrite the HTML Latin-1 named entities as character
// references first. The text is already characters: an encoding named in the XML declaration
// has no effect. Nothing outside the text is ever read: no external DTD, no external entity, no
// network; entity expansion is bounded by the parser's amplification protection, and element
// nesting deeper than kMaxElementDepth is refused.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/Exception.h"
#include "resolver/util/Either.h"
#include "resolver/util/SaxHandler.h"
#include "resolver/util/Xml.h"

namespace quarry::core::compatibility {

// Deeper documents are refused on both roads, so that a hostile file cannot make the parser's
// and the reader's stacks grow without bound.
inline constexpr std::size_t kMaxElementDepth = 10000;

// A document the parser refuses. The message is the parser's reason followed by the position,
// " at line L, column C" (both from 1).
class XmlParseException : public zarn::base::Exception {
 public:
  XmlParseException(std::string reason, std::size_t line, std::size_t column);
  std::string_view typeName() const noexcept override {
    return "quarry.core.compatibility.XmlParseException";
  }
  const std::string& reason() const noexcept { return reason_; }
  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }
  // The same failure with the document it concerns named first: the message is subject
  // followed by this one's.
  XmlParseException about(const std::string& subject) const;

 private:
  XmlParseException(std::string message, std::string reason, std::size_t line, std::size_t column);
  std::string reason_;
  std::size_t line_;
  std::size_t column_;
};

// The 90 HTML Latin-1 named entities whose names are letters only.
struct Entities {
  // "&name;" -> "&#code;"; the argument itself for any other reference text.
  static std::string_view mapFast(std::string_view reference);
  // (reference, replacement) in code point order.
  static const std::vector<std::pair<std::string, std::string>>& table();
};

// The next "&letters;" at or after from, as (index of "&", index after ";"); byte offsets.
std::optional<std::pair<std::size_t, std::size_t>> entityIdx(std::string_view text,
                                                             std::size_t from);
// A leading U+FEFF dropped and every table entity rewritten; other references stay as written.
std::string substituteEntities(std::string_view text);
// The preparation of the tree road (the same rewriting).
inline std::string xmlPreprocess(std::string_view text) { return substituteEntities(text); }

// Parses the document and delivers its events to handler, which it returns. Comments,
// processing instructions and attributes are not delivered; CDATA arrives as character data.
// A document type declaration may declare internal entities; one that names an external DTD
// or external parameter entities fails the parse, and references to external general entities
// are skipped. Throws XmlParseException on a malformed document, and rethrows unchanged what
// the handler throws (the parse stops at that event).
util::SaxHandler& xmlParseSax(std::string_view text, util::SaxHandler& handler);

// The root element's view, or the failure as text: the failure's text form, " (", its message
// and ")". Any document type declaration is refused. When the system property
// "quarry.core.throw-exceptions" is "true" (any letter case) at the first failing tree parse of
// the process, failures are thrown (XmlParseException) instead.
util::Either<std::string, util::Xml::NodePtr> xmlParseDom(std::string_view text);
// The same for the text of the file at `url`, whose failure names the file first: the URL
// (without its user information), ": ", then the failure as above (thrown: its message).
util::Either<std::string, util::Xml::NodePtr> xmlParseDom(std::string_view text,
                                                          const std::string& url);

namespace detail {
struct DomDocument;
struct DomNode;
}  // namespace detail

// A read-only view of one node of a parsed tree: element, text ("#PCDATA"), CDATA section
// ("#PCDATA", not text), comment ("#REM") or processing instruction ("#PI"). Views share the
// tree, which lives as long as any of them; they may be read from several threads.
class XmlNodeView final : public util::Xml::Node {
 public:
  XmlNodeView(std::shared_ptr<const detail::DomDocument> doc, const detail::DomNode* node);

  // An element's local name (after the first ":"); the fixed labels above for the others.
  std::string label() const override;
  // (namespace, local name, value) in document order, namespace declarations left out. A
  // prefixed attribute takes the URI its prefix is bound to in the element's scope ("" when
  // unbound); an unprefixed attribute has no namespace. Computed once.
  const std::vector<util::Xml::Attribute>& attributes() const override;
  // New views, in document order, at every call.
  std::vector<util::Xml::NodePtr> children() const override;
  bool isText() const override;
  bool isElement() const override;
  // Texts and CDATA sections of all descendants joined, for an element; the node's own text for
  // texts and CDATA sections; "" for comments and processing instructions.
  std::string textContent() const override;
  // The node written back as XML text.
  std::string toString() const;

  // The view of the same node: equal when both wrap one node of one tree.
  bool sameNode(const XmlNodeView& o) const noexcept { return node_ == o.node_; }

 private:
  std::shared_ptr<const detail::DomDocument> doc_;
  const detail::DomNode* node_;
  mutable std::once_flag attrsOnce_;
  mutable std::vector<util::Xml::Attribute> attrs_;
};

// The throw-exceptions switch, read once from "quarry.core.throw-exceptions".
bool throwExceptions();

}  // namespace quarry::core::compatibility
