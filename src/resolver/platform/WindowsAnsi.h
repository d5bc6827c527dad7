#pragma once
// The Windows console window size through the console-access binding that serves when the
// resolver's native library is not to be used.
#include <cstdint>
#include <string>

namespace tovenbrek::windowsansi {

struct WindowsAnsi {
  struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;
    static Size of(std::int32_t width, std::int32_t height) { return {width, height}; }
    bool operator==(const Size&) const = default;
    std::int32_t hashCode() const;
    // "Size{width=W, height=H}"
    std::string toString() const;
  };
  // The console window of standard output; (1, 1) when the console call fails.
  static Size terminalSize();
};

}  // namespace tovenbrek::windowsansi
