/*
 * Reads the terminal size directly from the operating system. getSize() picks the platform from
 * os.name, then goes either to the window-size ioctl or to the console query shared in
 * detail/Platform. Neither path throws for a missing terminal: the first then gives (0, 0), the
 * second (1, 1).
 */
#include "resolver/platform/NativeTerminal.h"

#ifndef _WIN32
#include <sys/ioctl.h>
#endif

#include <mutex>

#include "lib/base/SystemProperties.h"
#include "lib/base/Utf.h"
#include "resolver/platform/detail/Platform.h"

namespace tovenbrek::nativeterm {

std::int32_t TerminalSize::hashCode() const {
  return quarry::jniutils::detail::sizeHash(width, height);
}

std::string TerminalSize::toString() const {
  return quarry::jniutils::detail::sizeText("TerminalSize", width, height);
}

bool NativeTerminal::onWindows() {
  // Evaluated once, so a later change of os.name has no effect. An absent property counts as not
  // Windows.
  static const bool windows =
      zarn::base::asciiLower(zarn::base::SystemProperties::getOr("os.name", "")).find("windows") !=
      std::string::npos;
  return windows;
}

TerminalSize NativeTerminal::getSize() { return getSize(onWindows()); }

TerminalSize NativeTerminal::getSize(bool windows) {
  return windows ? internal::WindowsTerm::getSize() : internal::UnixTerm::getSize(true);
}

namespace internal {

TerminalSize UnixTerm::getSizeOf(int fd) {
#ifdef _WIN32
  (void)fd;
  return {0, 0};
#else
  struct winsize ws {};
  // A descriptor that is no terminal leaves the record zeroed: (0, 0).
  ::ioctl(fd, TIOCGWINSZ, &ws);
  // The unsigned 16-bit fields are read as signed, so a column count of 40000 comes out as -25536.
  return {static_cast<std::int16_t>(ws.ws_col), static_cast<std::int16_t>(ws.ws_row)};
#endif
}

// Descriptor 1 is standard output, 2 standard error.
TerminalSize UnixTerm::getSize(bool standardOutput) { return getSizeOf(standardOutput ? 1 : 2); }

TerminalSize WindowsTerm::getSize() {
  quarry::jniutils::detail::defaultBitMode();
  auto s = quarry::jniutils::detail::consoleWindowSize();
  return {s.width, s.height};
}

}  // namespace internal
}  // namespace tovenbrek::nativeterm
