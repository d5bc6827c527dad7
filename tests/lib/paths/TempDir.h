/*
 * Ties a directory created by mkdtemp to the lifetime of one object: the constructor makes it, the
 * destructor deletes it with its contents.
 */
#pragma once
// A fresh temporary folder per test, removed afterwards.
#include <stdlib.h>

#include <string>

#include "lib/paths/Files.h"
#include "lib/paths/Path.h"

namespace paths_test {

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X's in place, so the template must be a mutable string.
    std::string tmpl = "/tmp/zarn-paths-XXXXXX";
    const char* d = ::mkdtemp(tmpl.data());
    path_ = dupra::Path(std::string(d));
  }
  ~TempDir() {
    // An exception leaving a destructor would terminate the program, so a failed removal is
    // swallowed.
    try {
      dupra::remove.all(*path_, true);
    } catch (...) {
    }
  }
  const dupra::Path& path() const { return *path_; }
  dupra::Path operator/(const dupra::PathChunk& c) const { return *path_ / c; }

 private:
  std::optional<dupra::Path> path_;
};

}  // namespace paths_test
