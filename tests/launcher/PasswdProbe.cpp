// Prints the user's home and name as the launcher's system properties find them in the password
// database, linked the way the zarn executable is (statically in a Release build, with its own
// start files), and checks that an exception still unwinds to its handler in that link.
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "lib/base/SystemProperties.h"

namespace {

[[gnu::noinline]] void fail(int depth) {
  if (depth == 0) throw std::runtime_error("unwound");
  fail(depth - 1);
}

}  // namespace

int main() {
  using zarn::base::SystemProperties;
  try {
    fail(3);
    return 2;
  } catch (const std::runtime_error& e) {
    if (std::string_view(e.what()) != "unwound") return 3;
  }
  std::printf("%s\n%s\n", SystemProperties::getOr("user.home", "").c_str(),
              SystemProperties::getOr("user.name", "").c_str());
  return 0;
}
