#pragma once
// The texts of the transport's debug lines. Each costs a full pretty print or a rendering,
// so callers build them only when a logger that keeps debug lines is attached.
#include <string>
#include <string_view>

#include "lib/prettyprint/Glenther.h"
#include "lib/prettyprint/TPrint.h"

namespace glenth {

// "Parsed: " and the value as the default printer prints it, with its ANSI codes.
inline std::string parsedLine(const Value& value) {
  return "Parsed: " + defaultPrinter().apply(value).render();
}

// "Trying to read " and the type name in green.
inline std::string tryingToReadLine(const TPrint& type) {
  return "Trying to read " + type.render(TPrintColors::Colors()).render();
}

// "Received, will try to parse as ", the type name in green, ": " and the line.
inline std::string receivedLine(const TPrint& type, std::string_view line) {
  return "Received, will try to parse as " + type.render(TPrintColors::Colors()).render() + ": " +
         std::string(line);
}

}  // namespace glenth
