/*
 * Turns a value into styled text by passing it through a chain of stages: treeify makes a tree,
 * Renderer lays it out for the width, and Truncated limits the output. tokenize sets up that chain
 * and returns its fragments as an iterator, which apply drains and joins into one string. The
 * remaining methods let a printer be compared, shown as text and read field by field like any
 * other value.
 */
#include "lib/prettyprint/Glenther.h"

#include "lib/prettyprint/Errors.h"
#include "lib/prettyprint/Renderer.h"
#include "lib/prettyprint/Truncated.h"

namespace glenth {

using krovi::Str;

Glenther::Glenther(int32_t defaultWidth, int32_t defaultHeight, int32_t defaultIndent,
                   bool defaultEscapeUnicode, bool defaultShowFieldNames,
                   krovi::AttrsPtr colorLiteral, krovi::AttrsPtr colorApplyPrefix,
                   HandlersPtr additionalHandlers)
    : defaultWidth(defaultWidth),
      defaultHeight(defaultHeight),
      defaultIndent(defaultIndent),
      defaultEscapeUnicode(defaultEscapeUnicode),
      defaultShowFieldNames(defaultShowFieldNames),
      colorLiteral(std::move(colorLiteral)),
      colorApplyPrefix(std::move(colorApplyPrefix)),
      handlers(std::move(additionalHandlers)) {}

// Each fragment can be pulled once, so a second pass needs a new call.
IterPtr<Str> Glenther::tokenize(const Value& value, int32_t width, int32_t height, int32_t indent,
                                int32_t initialOffset, bool escapeUnicode,
                                bool showFieldNames) const {
  TreePtr tree = treeify(value, escapeUnicode, showFieldNames);
  // Renderer takes the prefix colour before the literal colour, the reverse of this class's
  // constructor. Both have the same type, so the compiler would not notice a swap.
  Renderer renderer(width, colorApplyPrefix, colorLiteral, indent);
  ResultPtr result = renderer.rec(tree, initialOffset, 0);
  return std::make_shared<Truncated>(result->iter(), width, height, "...");
}

Str Glenther::apply(const Value& value, int32_t width, int32_t height, int32_t indent,
                    int32_t initialOffset, bool escapeUnicode, bool showFieldNames) const {
  IterPtr<Str> fragments =
      tokenize(value, width, height, indent, initialOffset, escapeUnicode, showFieldNames);
  // Pulling the fragments is what drives the output; they are collected first so that the string
  // is put together in a single join.
  std::vector<Str> all;
  while (fragments->hasNext()) all.push_back(fragments->next());
  return Str::join(all, Str::apply("", krovi::ErrorMode::Sanitize));
}

Str Glenther::apply(const Value& value) const {
  return apply(value, defaultWidth, defaultHeight, defaultIndent, 0, defaultEscapeUnicode,
               defaultShowFieldNames);
}

// Colours are compared by the attributes they hold, so separately built but equal ones match, and
// two absent ones match as well.
bool Glenther::operator==(const Glenther& o) const {
  return defaultWidth == o.defaultWidth && defaultHeight == o.defaultHeight &&
         defaultIndent == o.defaultIndent && defaultEscapeUnicode == o.defaultEscapeUnicode &&
         defaultShowFieldNames == o.defaultShowFieldNames &&
         krovi::sameAttrs(colorLiteral, o.colorLiteral) &&
         krovi::sameAttrs(colorApplyPrefix, o.colorApplyPrefix) && handlers == o.handlers;
}

// An absent colour prints as null. The handlers have no text of their own, so the same placeholder
// stands for them whether or not any are set.
std::string Glenther::toString() const {
  auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  auto a = [](const krovi::AttrsPtr& p) { return p ? p->toString() : std::string("null"); };
  return "Glenther(" + std::to_string(defaultWidth) + "," + std::to_string(defaultHeight) + "," +
         std::to_string(defaultIndent) + "," + b(defaultEscapeUnicode) + "," +
         b(defaultShowFieldNames) + "," + a(colorLiteral) + "," + a(colorApplyPrefix) +
         ",<function1>)";
}

// The names must stay in the order of productElement's cases, since callers pair the two by index.
// Valid indexes are 0 to 7; others throw.
const char* Glenther::productElementName(int32_t index) {
  static const char* const names[] = {
      "defaultWidth",          "defaultHeight", "defaultIndent",    "defaultEscapeUnicode",
      "defaultShowFieldNames", "colorLiteral",  "colorApplyPrefix", "additionalHandlers"};
  if (index < 0 || index > 7) throw zarn::base::IndexOutOfBounds(index);
  return names[index];
}

Value Glenther::productElement(int32_t index) const {
  switch (index) {
    case 0:
      return Value(defaultWidth);
    case 1:
      return Value(defaultHeight);
    case 2:
      return Value(defaultIndent);
    case 3:
      return Value(defaultEscapeUnicode);
    case 4:
      return Value(defaultShowFieldNames);
    case 5:
      // The callback holds its own handle to the attributes, so the returned Value does not depend
      // on this printer staying alive, and the text is built only when asked for.
      return Value::other([a = colorLiteral] { return std::optional<std::string>(a->toString()); });
    case 6:
      return Value::other(
          [a = colorApplyPrefix] { return std::optional<std::string>(a->toString()); });
    case 7:
      return Value::other([] { return std::optional<std::string>("<function1>"); });
    default:
      throw zarn::base::IndexOutOfBounds(index);
  }
}

// Built on the first call and shared from then on, so callers get a const reference and pass other
// settings through the longer apply.
const Glenther& defaultPrinter() {
  static const Glenther printer(100, 500, 2, false, true, krovi::Color().Green,
                                krovi::Color().Yellow, nullptr);
  return printer;
}

}  // namespace glenth
