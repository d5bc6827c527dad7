#pragma once
// What the refreshing logger hands its entries to. Every output goes to the writer passed in;
// a display never closes it.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "resolver/progress/RefreshInfo.h"
#include "resolver/progress/Writer.h"

namespace quarry::cache::loggers {

class RefreshDisplay {
 public:
  virtual ~RefreshDisplay() = default;
  // An entry was added (on the thread that reported it).
  virtual void newEntry(Writer& out, const std::string& url, const RefreshInfo& info) = 0;
  // The period of update, and half the wait at shutdown.
  virtual std::chrono::milliseconds refreshInterval() const = 0;
  // An entry ended; info carries its final success flag.
  virtual void removeEntry(Writer& out, const std::string& url, const RefreshInfo& info) = 0;
  virtual void sizeHint(std::int32_t count) = 0;
  // Once, when the logger stops, after its refresh thread has ended.
  virtual void stop(Writer& out) = 0;
  // Every tick: the entries that ended since the last snapshot and all current ones, or two
  // empty lists when nothing changed.
  virtual void update(Writer& out, const Entries& done, const Entries& downloads, bool changed) = 0;

  // Whether it draws its entries over its own earlier lines, the cursor left on the first of
  // them: a line written there (a queued message) erases that line first, and the entries are
  // drawn again below it. The plain display only ever adds lines.
  virtual bool drawsOver() const { return false; }

  // text cut to width columns (UTF-16 units): the first width - 1 units and "…", or on
  // Windows the first width - 4 units and "...". A character above U+FFFF is never cut in two.
  static std::string truncated(std::string_view text, std::int32_t width);
  static std::string truncated(std::string_view text, std::int32_t width, bool windows);
  // Erases the line, then writes the text cut to width and a line feed.
  static void truncatedPrintln(Writer& out, std::string_view text, std::int32_t width);
};

}  // namespace quarry::cache::loggers
