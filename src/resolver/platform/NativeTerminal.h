#pragma once
// The terminal size straight from the operating system: the terminal device's window-size query
// on Unix-like systems, the console screen buffer on Windows. Nothing is loaded for it. The
// launcher's terminal-size file is its caller; it treats any failure as "no size".
#include <cstdint>
#include <string>

namespace tovenbrek::nativeterm {

struct TerminalSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  static TerminalSize of(std::int32_t width, std::int32_t height) { return {width, height}; }
  bool operator==(const TerminalSize&) const = default;
  std::int32_t hashCode() const;
  // "TerminalSize{width=W, height=H}"
  std::string toString() const;
};

struct NativeTerminal {
  // Standard output's size: the console on Windows, TIOCGWINSZ elsewhere; decided once from
  // os.name.
  static TerminalSize getSize();
  // The same for a given platform (tests reach both branches).
  static TerminalSize getSize(bool onWindows);
  static bool onWindows();
};

namespace internal {

struct UnixTerm {
  // TIOCGWINSZ on standard output (or standard error); (0, 0) when it is no terminal.
  static TerminalSize getSize(bool standardOutput);
  // The same on any descriptor.
  static TerminalSize getSizeOf(int fd);
};

struct WindowsTerm {
  // The console window of standard output; (1, 1) when the console call fails.
  static TerminalSize getSize();
};

}  // namespace internal
}  // namespace tovenbrek::nativeterm
