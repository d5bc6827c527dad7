/*
 * Cuts text to the terminal width and prints it as one line over whatever the row held. Width is
 * counted in UTF-16 units while the cut is made in bytes, at a character boundary that prefixBytes
 * finds.
 */
#include "resolver/progress/RefreshDisplay.h"

#include "lib/base/Utf.h"
#include "resolver/progress/Terminal.h"
#include "resolver/progress/detail/Format.h"

namespace quarry::cache::loggers {

namespace {

// The byte length of the longest prefix of at most `units` UTF-16 units.
std::size_t prefixBytes(std::string_view s, std::int64_t units) {
  std::size_t i = 0;
  std::int64_t used = 0;
  while (i < s.size()) {
    std::size_t next = i;
    // decodeUtf8 moves next past the character; i follows only once the character fits.
    std::int64_t w = zarn::base::decodeUtf8(s, next) >= 0x10000 ? 2 : 1;
    // A negative limit stops at the first character, so a very small width leaves just the
    // ellipsis.
    if (used + w > units) break;
    used += w;
    i = next;
  }
  return i;
}

}  // namespace

std::string RefreshDisplay::truncated(std::string_view text, std::int32_t width, bool windows) {
  if (static_cast<std::int64_t>(zarn::base::utf16Length(text)) <= width) return std::string(text);
  if (windows)
    return std::string(text.substr(0, prefixBytes(text, std::int64_t{width} - 4))) + "...";
  return std::string(text.substr(0, prefixBytes(text, std::int64_t{width} - 1))) + "\u2026";
}

std::string RefreshDisplay::truncated(std::string_view text, std::int32_t width) {
  return truncated(text, width, detail::onWindows());
}

void RefreshDisplay::truncatedPrintln(Writer& out, std::string_view text, std::int32_t width) {
  internal::Terminal::Ansi(out).clearLine(2);
  out.write(truncated(text, width) + "\n");
}

}  // namespace quarry::cache::loggers
