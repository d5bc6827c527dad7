// The tree road: a document tree built from parser events, and the views over it.
#include <utility>

#include "lib/base/Markup.h"
#include "lib/base/SystemProperties.h"
#include "lib/base/Utf.h"
#include "resolver/maven/XmlParse.h"
#include "resolver/maven/detail/Dom.h"
#include "resolver/maven/detail/Expat.h"
#include "resolver/util/Artifact.h"

namespace quarry::core::compatibility {

using detail::DomDocument;
using detail::DomNode;

namespace {

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// The state the parser callbacks share while a tree grows. The open vector is the path from the
// root to the current element, so its last entry is the parent of the next node, and it is empty
// outside the root.
struct DomContext : detail::CallbackContext {
  DomDocument* doc = nullptr;
  std::vector<DomNode*> open;
  bool inCdata = false;

  // Links the new node to its parent but does not open it; only onStart pushes onto the path,
  // which keeps text, comments and instructions leaves. Raw pointers to nodes are held by parents,
  // the path and the root, so the nodes container must not move its elements as it grows.
  DomNode& append(DomNode::Kind kind) {
    DomNode& n = doc->nodes.emplace_back();
    n.kind = kind;
    if (!open.empty()) {
      n.parent = open.back();
      open.back()->children.push_back(&n);
    }
    return n;
  }
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts) {
  auto& c = *static_cast<DomContext*>(data);
  if (c.stopped || !c.enter()) return;
  try {
    DomNode& n = c.append(DomNode::Kind::Element);
    n.name = name;
    // Expat passes names and values alternately, ended by a null pointer, hence the step of two.
    for (const XML_Char** a = atts; *a; a += 2) n.attributes.push_back({a[0], a[1]});
    // Must be tested before the push below: an empty path is what marks this element as the root.
    if (c.open.empty()) c.doc->root = &n;
    c.open.push_back(&n);
  } catch (...) {
    // No exception may unwind through the C frames of the parser, so each callback that allocates
    // catches everything and hands the failure to the context.
    c.fail();
  }
}

void XMLCALL onEnd(void* data, const XML_Char*) {
  auto& c = *static_cast<DomContext*>(data);
  // An element refused in onStart was never pushed, so an end event arriving after the stop must
  // not pop its parent.
  if (c.stopped) return;
  --c.depth;
  c.open.pop_back();
}

void XMLCALL onCharacters(void* data, const XML_Char* s, int len) {
  auto& c = *static_cast<DomContext*>(data);
  if (c.stopped || c.open.empty()) return;
  try {
    auto& kids = c.open.back()->children;
    DomNode::Kind kind = c.inCdata ? DomNode::Kind::CData : DomNode::Kind::Text;
    // One run of character data between two pieces of markup is one node, however many
    // pieces the parser delivers it in; a CDATA section is a node of its own.
    if (!kids.empty() && kids.back()->kind == kind && (kind == DomNode::Kind::Text || c.inCdata)) {
      // For a&amp;b the parser delivers three pieces, and they end up as the single text a&b.
      kids.back()->text.append(s, static_cast<std::size_t>(len));
    } else {
      c.append(kind).text.assign(s, static_cast<std::size_t>(len));
    }
  } catch (...) {
    c.fail();
  }
}

void XMLCALL onCdataStart(void* data) {
  auto& c = *static_cast<DomContext*>(data);
  if (c.stopped || c.open.empty()) return;
  try {
    // The node is created here rather than with the first characters, so an empty section still
    // yields a node and two adjacent sections stay separate.
    c.append(DomNode::Kind::CData);
    c.inCdata = true;
  } catch (...) {
    c.fail();
  }
}

void XMLCALL onCdataEnd(void* data) { static_cast<DomContext*>(data)->inCdata = false; }

void XMLCALL onComment(void* data, const XML_Char* text) {
  auto& c = *static_cast<DomContext*>(data);
  if (c.stopped || c.open.empty()) return;  // outside the root element: unreachable anyway
  try {
    c.append(DomNode::Kind::Comment).text = text;
  } catch (...) {
    c.fail();
  }
}

void XMLCALL onProcessingInstruction(void* data, const XML_Char* target, const XML_Char* pi) {
  auto& c = *static_cast<DomContext*>(data);
  if (c.stopped || c.open.empty()) return;
  try {
    DomNode& n = c.append(DomNode::Kind::ProcessingInstruction);
    n.name = target;
    n.text = pi;
  } catch (...) {
    c.fail();
  }
}

void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  // Expat raises this event before it reads the internal subset, so the refusal comes ahead of any
  // entity declaration.
  static_cast<DomContext*>(data)->refuse("document type declarations are not allowed");
}

// The callbacks fill the document through raw pointers while parseAll runs. The storage string has
// to live as long as the prepared view, which may refer to it. When parsing throws, the partial
// tree is dropped with its shared pointer.
std::shared_ptr<const DomDocument> buildTree(std::string_view text) {
  std::string storage;
  std::string_view prepared = detail::prepare(text, storage);
  auto doc = std::make_shared<DomDocument>();
  detail::ParserLease lease;
  XML_Parser p = lease.get();
  DomContext ctx;
  ctx.doc = doc.get();
  detail::configureCommon(p, ctx);
  XML_SetElementHandler(p, onStart, onEnd);
  XML_SetCharacterDataHandler(p, onCharacters);
  XML_SetCdataSectionHandler(p, onCdataStart, onCdataEnd);
  XML_SetCommentHandler(p, onComment);
  XML_SetProcessingInstructionHandler(p, onProcessingInstruction);
  XML_SetStartDoctypeDeclHandler(p, onDoctype);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  detail::parseAll(p, ctx, prepared);
  return doc;
}

std::string_view localName(std::string_view qualified) {
  auto colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// The URI that the scope of element binds to prefix, innermost declaration first.
std::string namespaceOf(const DomNode* element, std::string_view prefix) {
  for (const DomNode* e = element; e; e = e->parent) {
    for (const auto& a : e->attributes) {
      // The 6 is the length of "xmlns:", so prefix m matches only the seven-character name
      // xmlns:m.
      if (a.name.size() == prefix.size() + 6 && a.name.compare(0, 6, "xmlns:") == 0 &&
          std::string_view(a.name).substr(6) == prefix)
        return a.value;  // an empty value removes the binding: ""
    }
  }
  // The xml prefix is bound without any declaration. Any other prefix with no declaration in scope
  // yields an empty string, the same result as a removed binding.
  if (prefix == "xml") return std::string(kXmlNamespace);
  return "";
}

}  // namespace

// The property is read once, on the first call, and later changes to it have no effect. Case is
// ignored, and a missing property counts as false.
bool throwExceptions() {
  static const bool value = [] {
    auto v = zarn::base::SystemProperties::get("quarry.core.throw-exceptions");
    return v && zarn::base::asciiLower(*v) == "true";
  }();
  return value;
}

namespace {

// Only XmlParseException becomes a Left or is rethrown according to throwExceptions; other
// exceptions pass through in both modes.
util::Either<std::string, util::Xml::NodePtr> parseDom(std::string_view text,
                                                       const std::string* url) {
  std::shared_ptr<const DomDocument> doc;
  try {
    doc = buildTree(text);
  } catch (const XmlParseException& e) {
    // The URL is masked before it enters the subject, which both the thrown and the returned
    // message use.
    const std::string subject = url ? util::maskUserInfo(*url) + ": " : std::string();
    if (throwExceptions()) {
      if (url) throw e.about(subject);
      throw;
    }
    return util::Left(subject + e.toString() + " (" + e.message() + ")");
  }
  // The view takes shared ownership of the whole document, which keeps its raw node pointer valid
  // after this function returns.
  return util::Right(std::static_pointer_cast<const util::Xml::Node>(
      std::make_shared<const XmlNodeView>(doc, doc->root)));
}

}  // namespace

util::Either<std::string, util::Xml::NodePtr> xmlParseDom(std::string_view text) {
  return parseDom(text, nullptr);
}

util::Either<std::string, util::Xml::NodePtr> xmlParseDom(std::string_view text,
                                                          const std::string& url) {
  return parseDom(text, &url);
}

XmlNodeView::XmlNodeView(std::shared_ptr<const DomDocument> doc, const DomNode* node)
    : doc_(std::move(doc)), node_(node) {}

std::string XmlNodeView::label() const {
  switch (node_->kind) {
    case DomNode::Kind::Element:
      return std::string(localName(node_->name));
    case DomNode::Kind::Text:
    case DomNode::Kind::CData:
      return "#PCDATA";
    case DomNode::Kind::Comment:
      return "#REM";
    case DomNode::Kind::ProcessingInstruction:
      return "#PI";
  }
  return "";
}

// The list is built on the first call, under call_once so that concurrent readers are served by
// one build, and later calls return the same vector.
const std::vector<util::Xml::Attribute>& XmlNodeView::attributes() const {
  std::call_once(attrsOnce_, [&] {
    std::vector<util::Xml::Attribute> out;
    for (const auto& a : node_->attributes) {
      // Declarations are left out of the list, yet namespaceOf still finds them because it reads
      // the tree's own attributes.
      if (a.isNamespaceDeclaration()) continue;
      std::string_view name = a.name;
      auto colon = name.find(':');
      // An unprefixed attribute belongs to no namespace, whatever default namespace is declared.
      if (colon == std::string_view::npos) {
        out.push_back({"", a.name, a.value});
      } else {
        // For xml:lang this stores the XML namespace, the key lang and the value.
        out.push_back({namespaceOf(node_, name.substr(0, colon)),
                       std::string(name.substr(colon + 1)), a.value});
      }
    }
    // Assigned only once complete: if building throws, attrs_ is untouched and the next call tries
    // again.
    attrs_ = std::move(out);
  });
  return attrs_;
}

// Each call makes new views over the same nodes, so comparing the returned pointers does not tell
// whether two views show the same node.
std::vector<util::Xml::NodePtr> XmlNodeView::children() const {
  std::vector<util::Xml::NodePtr> out;
  out.reserve(node_->children.size());
  for (const DomNode* c : node_->children)
    out.push_back(std::make_shared<const XmlNodeView>(doc_, c));
  return out;
}

// False for a CDATA section, although label and textContent treat it like text.
bool XmlNodeView::isText() const { return node_->kind == DomNode::Kind::Text; }
bool XmlNodeView::isElement() const { return node_->kind == DomNode::Kind::Element; }

std::string XmlNodeView::textContent() const {
  switch (node_->kind) {
    case DomNode::Kind::Text:
    case DomNode::Kind::CData:
      return node_->text;
    case DomNode::Kind::Comment:
    case DomNode::Kind::ProcessingInstruction:
      return "";
    case DomNode::Kind::Element:
      break;
  }
  std::string out;
  // Pre-order with an explicit stack: trees may be as deep as the parser allows.
  std::vector<const DomNode*> stack{node_};
  while (!stack.empty()) {
    const DomNode* n = stack.back();
    stack.pop_back();
    if (n->kind == DomNode::Kind::Text || n->kind == DomNode::Kind::CData) {
      out += n->text;
    } else if (n->kind == DomNode::Kind::Element) {
      // Children are pushed last to first so that the first is popped next: a<b>c</b>d inside an
      // element gives acd. Comments and instructions below an element match neither branch and add
      // nothing.
      for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(*it);
    }
  }
  return out;
}

// Writes the subtree with its qualified names and its own namespace declarations. Declarations
// made on ancestors are not copied, so a nested element may come out with a prefix the text does
// not bind.
std::string XmlNodeView::toString() const {
  std::string out;
  // (node, whether its start has been written): elements are visited again to be closed.
  std::vector<std::pair<const DomNode*, bool>> stack{{node_, false}};
  while (!stack.empty()) {
    auto [n, closing] = stack.back();
    stack.pop_back();
    switch (n->kind) {
      case DomNode::Kind::Text:
        zarn::base::appendEscapedMarkup(out, n->text, zarn::base::MarkupPlace::Content);
        break;
      case DomNode::Kind::CData:
        out += "<![CDATA[";
        // Needs no escaping, since the parser ends a section at the first ]]> and the text cannot
        // contain one.
        out += n->text;
        out += "]]>";
        break;
      case DomNode::Kind::Comment:
        out += "<!--";
        out += n->text;
        out += "-->";
        break;
      case DomNode::Kind::ProcessingInstruction:
        out += "<?";
        out += n->name;
        if (!n->text.empty()) {
          out += ' ';
          out += n->text;
        }
        out += "?>";
        break;
      case DomNode::Kind::Element:
        if (closing) {
          out += "</";
          out += n->name;
          out += '>';
          break;
        }
        out += '<';
        out += n->name;
        for (const auto& a : n->attributes) {
          out += ' ';
          out += a.name;
          out += "=\"";
          zarn::base::appendEscapedMarkup(out, a.value, zarn::base::MarkupPlace::Attribute);
          out += '"';
        }
        // An element written as a separate start and end tag with nothing between them comes out
        // in the short form too.
        if (n->children.empty()) {
          out += "/>";
          break;
        }
        out += '>';
        // The closing entry goes under the children, so it is popped after all their output. For
        // <a><b/></a> the stack holds the end of a, then b on top, which writes b first.
        stack.push_back({n, true});
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
          stack.push_back({*it, false});
        break;
    }
  }
  return out;
}

}  // namespace quarry::core::compatibility
