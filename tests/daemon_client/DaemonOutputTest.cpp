// The files that take a starting daemon's standard output and error, through the real zarn: the
// launcher makes them anew at every start, in the daemon folder, beside the state files it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "lib/base/FileIo.h"
#include "support/E2eProject.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using zarn::testing::Project;
using zarn::testing::TempDir;

namespace {

constexpr const char* kFull = "No space left on device";
// Longer than any of these runs takes, far shorter than the start-up budget spent in retries
// and the time-out that follows it.
constexpr auto kRunLimit = std::chrono::seconds(20);
constexpr const char* kOptions = "size=8M,nr_inodes=512";

// A tmpfs of a few hundred inodes: a disk that has room for bytes but not for another file.
class FewInodes {
 public:
  FewInodes() {
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, kOptions) == 0)
      mounted_ = true;
    else
      why_ = std::string("a small file system cannot be mounted here: ") + std::strerror(errno);
  }
  ~FewInodes() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  fs::path operator/(const std::string& name) const { return fs::path(dir_.path()) / name; }

  std::uint64_t freeInodes() const {
    struct statvfs st {};
    if (::statvfs(dir_.path().c_str(), &st) != 0) return 0;
    return st.f_favail;
  }
  // Takes inodes with empty files until `left` are free; release() gives them back.
  void leave(std::uint64_t left) {
    fs::create_directories(fs::path(dir_.path()) / "filler");
    while (freeInodes() > left) {
      zarn::base::UniqueFd fd(
          ::open((fs::path(dir_.path()) / "filler" / std::to_string(next_++)).c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (!fd) break;
    }
  }
  void release() {
    std::error_code ec;
    fs::remove_all(fs::path(dir_.path()) / "filler", ec);
  }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_;
  std::uint64_t next_ = 0;
};

}  // namespace

// The daemon folder on a disk with no inode left for the daemon's output files (the daemon's
// state files are there already, its old output files are gone): the start cannot make them.
// That used to be retried for the whole start-up budget of 10 s, and the run then said only
// `Zarn launcher failed. See out/zarn-launcher/log for details.`. At every number of free
// inodes the run works or ends at once, exit code 1, naming a file of the daemon folder and the
// error; at one of them, the daemon's output file. Freeing the inodes heals it.
TEST(FullDisk, TheDaemonsOutputFilesThatCannotBeMadeEndTheRunAtOnceNamingThem) {
  FewInodes disk;
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  Project p;
  // The project's daemon folder is there: stopped at every step, and at the end.
  p.out = (disk / "out").string();
  p.daemonDir = p.out + "/zarn-daemon";
  const std::string& daemonDir = p.daemonDir;
  zarn::testing::seedOutputFolder(p.out);
  p.env["ZARN_OUTPUT_DIR"] = p.out;
  auto first = p.zarn({"println:up"});
  ASSERT_EQ(first.code, 0) << first.err;
  int tag = 0;
  bool saidStdout = false;
  for (std::uint64_t left = 0; left <= 6; ++left) {
    SCOPED_TRACE(std::to_string(left) + " inodes free");
    p.stopDaemon();
    for (const char* name : {"stdout", "stderr"}) fs::remove(daemonDir + "/" + name);
    disk.release();
    disk.leave(left);
    ASSERT_EQ(disk.freeInodes(), left);
    ++tag;
    auto r = p.finish(p.start({"println:hi"}, tag), tag, kRunLimit);
    ASSERT_NE(r.code, -2) << "the run did not end";
    EXPECT_EQ(r.err.find("timeout was"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Zarn launcher failed"), std::string::npos) << r.err;
    if (r.code == 0) {
      EXPECT_EQ(r.out, "hi\n");
      continue;
    }
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(daemonDir + "/"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(kFull), std::string::npos) << r.err;
    for (const char* name : {"stdout", "stderr"})
      saidStdout |= r.err.find("Cannot write " + daemonDir + "/" + name + ": " + kFull + "\n") !=
                    std::string::npos;
  }
  EXPECT_TRUE(saidStdout);

  p.stopDaemon();
  disk.release();
  ++tag;
  auto healed = p.finish(p.start({"println:healed"}, tag), tag, kRunLimit);
  EXPECT_EQ(healed.code, 0) << healed.err;
  EXPECT_EQ(healed.out, "healed\n");
}
