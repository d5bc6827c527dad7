#pragma once
// What the configuration tests share: environment variables set for one scope, the shared
// temporary folder, and a home directory of their own for the whole test program.
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/TempDir.h"

namespace quarry::configtest {

struct ScopedEnv {
  std::string key;
  std::optional<std::string> old;
  ScopedEnv(std::string k, const std::optional<std::string>& v) : key(std::move(k)) {
    if (const char* o = ::getenv(key.c_str())) old = o;
    if (v)
      ::setenv(key.c_str(), v->c_str(), 1);
    else
      ::unsetenv(key.c_str());
  }
  ~ScopedEnv() {
    if (old)
      ::setenv(key.c_str(), old->c_str(), 1);
    else
      ::unsetenv(key.c_str());
  }
};

using zarn::testing::TempDir;

// The home directory every test of the program sees (user.home), with no XDG variable set, so
// that defaults are computed (and created) there and never in the real home.
const std::string& testHome();

}  // namespace quarry::configtest
