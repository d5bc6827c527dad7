#pragma once
// Turns any value into a layout tree. Children of collections, arrays and records are walked
// only when the renderer pulls them, so a print cut short never walks the rest of the value.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/prettyprint/Tree.h"
#include "lib/prettyprint/Value.h"

namespace glenth {

// Extra handlers: offered every value, at every depth, before the built-in rules. A null
// pointer is the handler defined for no value.
using Handlers = std::function<std::optional<TreePtr>(const Value&)>;
using HandlersPtr = std::shared_ptr<const Handlers>;

class Walker {
 public:
  virtual ~Walker() = default;
  // The 11-character prefix of the built-in tuple types' names; the arity digit follows it.
  virtual std::string tuplePrefix() const { return "zarn::Tuple"; }
  virtual const HandlersPtr& additionalHandlers() const = 0;

  TreePtr treeify(const Value& value, bool escapeUnicode, bool showFieldNames) const;
};

namespace ProductSupport {
IterPtr<TreePtr> treeifyProductElements(const Value& record, const Walker& walker,
                                        bool escapeUnicode, bool showFieldNames);
// Not empty; starts with _, $ or an identifier-start character; continues with $ or
// identifier-part characters.
bool isIdentifier(std::string_view name);
}  // namespace ProductSupport

// The prefix of a map or collection node.
std::string StringPrefix(const Value& value);

// Shortest decimal text that reads back to the same number: 100.0, 0.001, 1.0E7, 1.0E-4.
std::string doubleText(double d);
std::string floatText(float f);

}  // namespace glenth
