// Prints the user's home and name as the launcher's system properties find them in the password
// database, linked the way the zarn executable is (statically in a Release build).
#include <cstdio>

#include "lib/base/SystemProperties.h"

int main() {
  using zarn::base::SystemProperties;
  std::printf("%s\n%s\n", SystemProperties::getOr("user.home", "").c_str(),
              SystemProperties::getOr("user.name", "").c_str());
  return 0;
}
