/*
 * Builds the readable text of a failed parse on demand from its label, index and input. Without a
 * label msg gives the position; otherwise formatMsg joins the stack and the trailing input.
 */
#include "lib/parsing/Parsed.h"

#include "lib/base/Utf.h"

namespace wendlar {

std::string detail::showText(const std::u16string& s) { return zarn::base::toUtf8(s); }

std::string ParsedFailure::formatTrailing(const IndexedParserInput& input, std::int32_t index) {
  // The limit counts UTF-16 units, so a surrogate pair uses two of the ten.
  return internal::Util::literalize(input.slice(index, index + 10), false);
}

std::string ParsedFailure::formatStack(
    const IndexedParserInput& input,
    const std::vector<std::pair<std::string, std::int32_t>>& stack) {
  std::string out;
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i) out += " / ";
    out += stack[i].first + ":" + input.prettyIndex(stack[i].second);
  }
  return out;
}

std::string ParsedFailure::formatMsg(const IndexedParserInput& input,
                                     const std::vector<std::pair<std::string, std::int32_t>>& stack,
                                     std::int32_t index) {
  return "Expected " + formatStack(input, stack) + ", found " + formatTrailing(input, index);
}

std::string ParsedFailure::msg() const {
  const IndexedParserInput& in = *extra.input;
  // fromParsingRun leaves the label empty when the run recorded no failure message.
  if (label.empty())
    return "Position " + in.prettyIndex(index) + ", found " + formatTrailing(in, index);
  return formatMsg(in, {{label, index}}, index);
}

}  // namespace wendlar
