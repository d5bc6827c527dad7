#pragma once
// A small file system of its own, for a test that must fill a disk: a tmpfs of a given size
// mounted on a fresh temporary folder and unmounted at the end of its scope.
//
//   zarn::testing::SmallDisk disk(1 << 20);
//   if (!disk.mounted()) GTEST_SKIP() << disk.why();
//   disk.fill();   // from now on a write there fails with "No space left on device"
//
// Mounting needs the right to (root, as on the developers' machines and in CI); where it is
// refused, mounted() is false and why() says so, for the test to skip.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace zarn::testing {

class SmallDisk {
 public:
  explicit SmallDisk(std::uint64_t bytes) {
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                options(bytes).c_str()) == 0)
      mounted_ = true;
    else
      why_ = std::string("a small file system cannot be mounted here: ") + std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  std::filesystem::path path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return path() / name; }

  // A new size; what the file system holds stays. False when it cannot be changed.
  bool resize(std::uint64_t bytes) {
    return ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                   options(bytes).c_str()) == 0;
  }

  // Bytes that can still be written.
  std::uint64_t free() const {
    struct statvfs st {};
    if (::statvfs(dir_.path().c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  }

  // Takes every free byte with one file (name), which release() gives back.
  void fill(const std::string& name = ".filler") {
    filler_ = path() / name;
    int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string block(65536, 'f');
    // Large writes while they fit, then single bytes into the last page.
    for (std::size_t n : {block.size(), std::size_t{1}})
      while (::write(fd, block.data(), n) > 0) {
      }
    ::close(fd);
  }
  void release() {
    std::error_code ec;
    std::filesystem::remove(filler_, ec);
  }

 private:
  static std::string options(std::uint64_t bytes) {
    return "size=" + std::to_string(bytes) + ",mode=0755";
  }

  TempDir dir_;
  bool mounted_ = false;
  std::string why_;
  std::filesystem::path filler_;
};

}  // namespace zarn::testing
