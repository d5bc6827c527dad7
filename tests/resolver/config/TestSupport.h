#pragma once
// What the configuration tests share: environment variables set for one scope, a temporary
// directory removed at the end, and a home directory of their own for the whole test program.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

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

struct TempDir {
  std::string path;
  TempDir() {
    path = (std::filesystem::temp_directory_path() / "zarn-config-XXXXXX").string();
    if (!::mkdtemp(path.data())) throw std::runtime_error("mkdtemp");
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name, const std::string& content) const {
    std::string p = path + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
};

// The home directory every test of the program sees (user.home), with no XDG variable set, so
// that defaults are computed (and created) there and never in the real home.
const std::string& testHome();

}  // namespace quarry::configtest
