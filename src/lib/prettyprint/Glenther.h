#pragma once
// The pretty printer: prints any value as one styled string within a width and a height,
// walking and laying out only as much of the value as the output shows.
#include <cstdint>
#include <string>

#include "lib/prettyprint/Attrs.h"
#include "lib/prettyprint/Iter.h"
#include "lib/prettyprint/Str.h"
#include "lib/prettyprint/Value.h"
#include "lib/prettyprint/Walker.h"

namespace glenth {

class Glenther : public Walker {
 public:
  Glenther(int32_t defaultWidth, int32_t defaultHeight, int32_t defaultIndent,
           bool defaultEscapeUnicode, bool defaultShowFieldNames, krovi::AttrsPtr colorLiteral,
           krovi::AttrsPtr colorApplyPrefix, HandlersPtr additionalHandlers = nullptr);

  int32_t defaultWidth;
  int32_t defaultHeight;
  int32_t defaultIndent;
  bool defaultEscapeUnicode;
  bool defaultShowFieldNames;
  krovi::AttrsPtr colorLiteral;
  krovi::AttrsPtr colorApplyPrefix;
  HandlersPtr handlers;  // the field `additionalHandlers`

  const HandlersPtr& additionalHandlers() const override { return handlers; }

  krovi::Str apply(const Value& value, int32_t width, int32_t height, int32_t indent,
                   int32_t initialOffset, bool escapeUnicode, bool showFieldNames) const;
  // With this printer's defaults and an initial offset of 0.
  krovi::Str apply(const Value& value) const;
  IterPtr<krovi::Str> tokenize(const Value& value, int32_t width, int32_t height, int32_t indent,
                               int32_t initialOffset, bool escapeUnicode,
                               bool showFieldNames) const;

  bool operator==(const Glenther& other) const;
  std::string toString() const;
  static const char* productElementName(int32_t index);
  Value productElement(int32_t index) const;
};

// The default printer: width 100, height 500, indent 2, no unicode escapes, field names
// shown, literals green, prefixes yellow, no extra handlers.
const Glenther& defaultPrinter();

}  // namespace glenth
