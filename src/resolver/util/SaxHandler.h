#pragma once
// A streaming XML event handler: elements starting and ending, and the character data between
// them, in document order. Names are qualified names as written (prefix and ":" included).
#include <string_view>

namespace quarry::util {

class SaxHandler {
 public:
  virtual ~SaxHandler() = default;
  virtual void startElement(std::string_view tagName) = 0;
  // One run of character data, UTF-8; the text of one element may come in several runs.
  virtual void characters(std::string_view text) = 0;
  virtual void endElement(std::string_view tagName) = 0;
};

}  // namespace quarry::util
