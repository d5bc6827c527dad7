#include "lib/base/HeldFolder.h"

#include <atomic>
#include <charconv>

#include "lib/base/FileIo.h"

namespace zarn::base {

namespace {

// The access paths of the held folders all begin so: a text without it needs no other look.
constexpr std::string_view kFdFolder = "/proc/self/fd/";

// The held folders, the newest first. Never closed or freed: the paths made from them stay
// valid while the process runs, and a descriptor's number is never handed out again for
// another file. Read without a lock: a folder is linked in whole.
struct Held {
  HeldFolder folder;
  const Held* next;
};
std::atomic<const Held*> newest{nullptr};

std::string accessOf(int fd) {
  char digits[16];
  char* end = std::to_chars(digits, digits + sizeof digits, fd).ptr;
  std::string out(kFdFolder);
  out.append(digits, end);
  return out;
}

}  // namespace

HeldFolder::HeldFolder(std::string path, int fd)
    : path_(std::move(path)), access_(accessOf(fd)), fd_(fd) {}

const HeldFolder& HeldFolder::hold(const std::string& path, mode_t mode) {
  UniqueFd fd = openOwnFolder(path, mode);
  Held* held = new Held{HeldFolder(path, fd.release()), newest.load()};
  while (!newest.compare_exchange_weak(held->next, held)) {
  }
  return held->folder;
}

const HeldFolder* HeldFolder::find(std::string_view path) {
  for (const Held* h = newest.load(); h; h = h->next)
    if (h->folder.path() == path) return &h->folder;
  return nullptr;
}

void showPathsIn(std::string& text) {
  const std::size_t first = text.find(kFdFolder);
  if (first == std::string::npos) return;
  for (const Held* h = newest.load(); h; h = h->next) {
    const std::string& access = h->folder.access();
    const std::string& path = h->folder.path();
    for (std::size_t at = text.find(access, first); at != std::string::npos;
         at = text.find(access, at)) {
      const std::size_t after = at + access.size();
      // "/proc/self/fd/3" is not the start of "/proc/self/fd/31".
      if (after < text.size() && text[after] >= '0' && text[after] <= '9') {
        at = after;
        continue;
      }
      text.replace(at, access.size(), path);
      at += path.size();
    }
  }
}

std::string shownPaths(std::string_view text) {
  std::string out(text);
  showPathsIn(out);
  return out;
}

}  // namespace zarn::base
