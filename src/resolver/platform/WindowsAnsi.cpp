#include "resolver/platform/WindowsAnsi.h"

#include <mutex>

#include "lib/base/SystemProperties.h"
#include "resolver/platform/detail/Platform.h"

namespace tovenbrek::windowsansi {

std::int32_t WindowsAnsi::Size::hashCode() const {
  return quarry::jniutils::detail::sizeHash(width, height);
}

std::string WindowsAnsi::Size::toString() const {
  return quarry::jniutils::detail::sizeText("Size", width, height);
}

WindowsAnsi::Size WindowsAnsi::terminalSize() {
  // The binding would also look among the program's resources for an ARM build of its native
  // part; this program carries no resources, so only the bit-mode default remains.
  quarry::jniutils::detail::defaultBitMode();
  auto s = quarry::jniutils::detail::consoleWindowSize();
  return {s.width, s.height};
}

}  // namespace tovenbrek::windowsansi
