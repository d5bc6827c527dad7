/*
 * Cuts slices out of the UTF-16 text and turns indexes into line:column positions. Positions rest
 * on a table of line starts that is built from the text once and then searched by bisection.
 */
#include "lib/parsing/IndexedParserInput.h"

#include <algorithm>

#include "lib/base/Utf.h"

namespace wendlar {

IndexedParserInput IndexedParserInput::fromUtf8(std::string_view text) {
  return IndexedParserInput(zarn::base::toUtf16(text));
}

std::u16string IndexedParserInput::slice(std::int32_t from, std::int32_t until) const {
  std::int32_t a = std::max(from, 0);
  std::int32_t b = std::min(until, length());
  // Without this, a start past the end would make substr throw, and a negative length would wrap
  // to a huge one.
  if (a >= b) return {};
  return data_.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a));
}

const std::vector<std::int32_t>& IndexedParserInput::lineNumberLookup() const {
  // Concurrent first callers wait for a single build; the text never changes afterwards, so the
  // table stays right.
  std::call_once(tableOnce_, [this] { table_ = Util::lineNumberLookup(data_); });
  return table_;
}

std::string IndexedParserInput::prettyIndex(std::int32_t index) const {
  const auto& starts = lineNumberLookup();
  auto it = std::upper_bound(starts.begin(), starts.end(), index);
  // The line is the last one starting at or before index: with starts 0 and 3, index 4 gives
  // "2:2".
  std::int32_t line = it == starts.end()
                          ? static_cast<std::int32_t>(starts.size()) - 1
                          : std::max(static_cast<std::int32_t>(it - starts.begin()) - 1, 0);
  std::int32_t column = index - starts[static_cast<std::size_t>(line)];
  return std::to_string(line + 1) + ":" + std::to_string(column + 1);
}

std::string IndexedParserInput::toString() const {
  return "IndexedParserInput(" + zarn::base::toUtf8(data_) + ")";
}

namespace Util {
std::vector<std::int32_t> lineNumberLookup(std::u16string_view text) {
  std::vector<std::int32_t> starts{0};
  // The previous character, or -1 right after a two-character break.
  std::int32_t state = 0;
  auto isBreak = [](std::int32_t s) { return s == u'\r' || s == u'\n' || s == -1; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // The second half of a pair sets -1, so that a following break cannot pair with it: "\r\n\r\n"
    // gives 0, 2, 4.
    if ((c == u'\r' && state == u'\n') || (c == u'\n' && state == u'\r')) {
      state = -1;
    } else if (isBreak(state)) {
      starts.push_back(static_cast<std::int32_t>(i));
      state = c;
    } else {
      state = c;
    }
  }
  if (isBreak(state)) starts.push_back(static_cast<std::int32_t>(text.size()));
  return starts;
}
}  // namespace Util

}  // namespace wendlar
