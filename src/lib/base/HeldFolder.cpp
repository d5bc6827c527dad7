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
  std::size_t at = text.find(kFdFolder);
  const Held* all = newest.load();
  if (at == std::string::npos || !all) return;
  // One pass over the text: each access path found ("/proc/self/fd/" and its number) is looked
  // up among the held folders.
  while (at != std::string::npos) {
    std::size_t end = at + kFdFolder.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const std::string_view access(text.data() + at, end - at);
    const Held* h = all;
    while (h && h->folder.access() != access) h = h->next;
    if (h) {
      text.replace(at, end - at, h->folder.path());
      end = at + h->folder.path().size();
    }
    at = text.find(kFdFolder, end);
  }
}

std::string shownPaths(std::string_view text) {
  std::string out(text);
  showPathsIn(out);
  return out;
}

}  // namespace zarn::base
