#pragma once
// A folder checked once, by the descriptor it was opened with, and reached below through that
// descriptor from then on: "/proc/self/fd/<n>/<name>" goes through the open folder itself, so
// that renaming a name on the way to it (which anyone who may write a folder above it can do)
// changes nothing that is read or written below it afterwards. The texts a user reads name the
// folder by its own path: reportLine shows them so, and shownPaths for other outlets.
#include <sys/types.h>

#include <string>
#include <string_view>

namespace zarn::base {

class HeldFolder {
 public:
  // Opens the folder as openOwnFolder does (made with `mode` when missing; refused with a
  // NotOwnFolder unless it is the current user's and no other user may write to it) and holds
  // it for the rest of the process.
  static const HeldFolder& hold(const std::string& path, mode_t mode);
  // The folder last held under that path, or null.
  static const HeldFolder* find(std::string_view path);

  // The path it was held by, as the user gave it (absolute).
  const std::string& path() const { return path_; }
  // "/proc/self/fd/<n>": the way to it and below it.
  const std::string& access() const { return access_; }
  int fd() const { return fd_; }

  HeldFolder(std::string path, int fd);

 private:
  std::string path_;
  std::string access_;
  int fd_;
};

// The text with the access path of every held folder shown as that folder's own path.
std::string shownPaths(std::string_view text);
// The same in place: a text that names no access path (most) is not copied.
void showPathsIn(std::string& text);

}  // namespace zarn::base
