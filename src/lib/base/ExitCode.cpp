#include "lib/base/ExitCode.h"

#include <string>

#include "lib/base/HeldFolder.h"

namespace zarn::base {

void reportLine(std::FILE* stream, std::string_view text) {
  // A path below a held folder is named as the user knows it, not by its descriptor.
  std::string line(text);
  showPathsIn(line);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace zarn::base
