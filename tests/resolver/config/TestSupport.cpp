#include "TestSupport.h"

#include <gtest/gtest.h>

#include "lib/base/SystemProperties.h"

namespace quarry::configtest {

namespace {

class HomeEnvironment : public testing::Environment {
 public:
  void SetUp() override { testHome(); }
};

[[maybe_unused]] testing::Environment* const registered =
    testing::AddGlobalTestEnvironment(new HomeEnvironment);

}  // namespace

const std::string& testHome() {
  static const std::string home = [] {
    static TempDir dir;  // removed when the program ends
    zarn::base::SystemProperties::set("user.home", dir.path());
    for (const char* v : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                          "QUARRY_CONFIG_DIR", "SHARED_TOOL_CONFIG"})
      ::unsetenv(v);
    return dir.path();
  }();
  return home;
}

}  // namespace quarry::configtest
