#include "lib/base/ExitCode.h"

#include <string>

namespace zarn::base {

void reportLine(std::FILE* stream, std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace zarn::base
