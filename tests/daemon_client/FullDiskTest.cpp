// The output folder on a nearly full file system, through the real zarn on every road: a small
// tmpfs filled to a few free pages. A state file the run needs that cannot be written ends the
// run at once, naming the file and the error; a launcher log that cannot be written holds up
// nothing, and a failure it would have explained is said in full.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/ScopeGuard.h"
#include "support/E2eProject.h"
#include "support/SmallDisk.h"

namespace fs = std::filesystem;
using zarn::testing::ColdProject;
using zarn::testing::Project;
using zarn::testing::readFile;
using zarn::testing::SmallDisk;
using zarn::testing::TempDir;

namespace {

struct Road {
  const char* name;
  std::vector<std::string> flags;
};
const Road kRoads[] = {
    {"daemon", {}},
    {"no_daemon", {"--no-daemon"}},
    {"interactive", {"-i"}},
    {"bsp", {"--bsp"}},
};

void PrintTo(const Road& road, std::ostream* os) { *os << road.name; }

constexpr std::uint64_t kPage = 4096;
constexpr const char* kFull = "No space left on device";
// Longer than any of these runs takes, far shorter than the start-up budget spent in retries
// and the time-out that follows it.
constexpr auto kRunLimit = std::chrono::seconds(20);

// The disk emptied of everything but its filler, which leaves `pages` pages free.
// A process of the last run that is still ending (a provisioner told its parent has gone, a
// daemon) may hold files of the removed output folder open, and their pages come free only when
// it ends: the disk is filled again until what is free stays as asked.
void leaveFree(SmallDisk& disk, const fs::path& out, std::uint64_t pages) {
  fs::remove_all(out);
  for (int tries = 0; tries < 100; ++tries) {
    disk.release();
    disk.fill();
    const fs::path filler = disk / ".filler";
    fs::resize_file(filler, fs::file_size(filler) - pages * kPage);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (disk.free() == pages * kPage) return;
  }
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The daemon of the folder, if one runs, ended: its processId goes, then the process. It is
// gone on return: a daemon still ending holds files of the disk open, and their pages come
// free only then, after the test has filled the disk to what it wants.
void endDaemon(const std::string& daemonDir) {
  std::error_code ec;
  fs::remove(daemonDir + "/processId", ec);
  for (pid_t pid : zarn::testing::processesWith({"zarn.daemon.ZarnDaemonMain", daemonDir})) {
    auto gone = [&] { return !zarn::client::lock::isProcessAlive(pid); };
    if (zarn::testing::eventually(gone, std::chrono::seconds(5))) continue;
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(zarn::testing::eventually(gone, std::chrono::seconds(10)))
        << "the daemon " << pid << " outlived a SIGKILL";
  }
}

class FullDisk : public ::testing::TestWithParam<Road> {};

}  // namespace

// A cold run with its output folder on a disk with 0 to 16 pages free used to say only `Zarn
// launcher failed. See out/zarn-launcher/log for details.` while the log was empty (its own
// write had failed), or to retry the full disk for the whole start-up budget of 10 s first. At
// every fill level the run either works or ends within seconds, exit code 1, with a line naming
// a file or folder of the output folder and the error; never after a time-out, and never by
// sending the user to a log that lacks the failure. Freeing the space heals it: nothing
// half-written stays in the way of the next run.
TEST_P(FullDisk, AStateFileThatCannotBeWrittenEndsTheRunAtOnceNamingIt) {
  const Road& road = GetParam();
  SmallDisk disk(1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  TempDir m2;
  // A proxy, so that a cold run writes the proxy record too.
  zarn::testing::writeProxySettings(m2.path());
  ColdProject p("file://" + zarn::testing::testDaemonRepo());
  const std::string out = (disk / "out").string();
  const std::string daemonDir = out + "/zarn-daemon";
  p.env["ZARN_OUTPUT_DIR"] = out;
  p.env["ZARN_NO_SEPARATE_BSP_OUTPUT_DIR"] = "1";
  p.env["MAVEN_HOME"] = m2.path();
  zarn::base::ScopeGuard ended([&] { endDaemon(daemonDir); });
  std::vector<std::string> args = road.flags;
  args.push_back("println:hi");
  int tag = 0, failed = 0;
  for (std::uint64_t pages : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 16}) {
    SCOPED_TRACE(std::to_string(pages) + " pages free");
    endDaemon(daemonDir);
    leaveFree(disk, out, pages);
    ASSERT_EQ(disk.free(), pages * kPage);
    ++tag;
    auto r = p.finish(p.start(args, tag), tag, kRunLimit);
    ASSERT_NE(r.code, -2) << "the run did not end";
    EXPECT_EQ(r.err.find("timeout was"), std::string::npos) << r.err;
    if (r.code == 0) {
      EXPECT_EQ(r.out, "hi\n");
      continue;
    }
    ++failed;
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    bool named = false;
    for (const auto& line : linesOf(r.err))
      named |= line.find(out + "/") != std::string::npos && line.find(kFull) != std::string::npos;
    EXPECT_TRUE(named) << r.err;
    if (r.err.find("See ") != std::string::npos) {
      EXPECT_NE(readFile(out + "/zarn-launcher/log").find(kFull), std::string::npos) << r.err;
    }
    // With no page free, the first file a cold run writes is the cached classpath.
    if (pages == 0) {
      EXPECT_NE(r.err.find("Cannot write " + daemonDir +
                           "/cache/zarn-daemon-classpath: No space left on device\n"),
                std::string::npos)
          << r.err;
    }

    endDaemon(daemonDir);
    disk.release();
    ++tag;
    auto healed = p.finish(p.start(args, tag), tag, kRunLimit);
    EXPECT_EQ(healed.code, 0) << healed.err;
    EXPECT_EQ(healed.out, "hi\n");
  }
  EXPECT_GT(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, FullDisk, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& info) {
                           return std::string(info.param.name);
                         });

// Another error of the file system: the output folder on a read-only one. Where zarn has to make
// the folder, or to write the first file of a cold run in it, the run used to end with `Exception
// in thread "main" java.io.IOException: ...` (naming a temporary copy); it ends naming the
// folder or file and the error.
TEST(ReadOnlyDisk, TheFolderOrFileThatCannotBeWrittenIsNamed) {
  SmallDisk disk(1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  ColdProject p("file://" + zarn::testing::testDaemonRepo());
  const std::string out = (disk / "out").string();
  p.env["ZARN_OUTPUT_DIR"] = out;
  p.env["ZARN_NO_SEPARATE_BSP_OUTPUT_DIR"] = "1";
  const std::string ro = "Read-only file system\n";
  struct Case {
    const char* name;
    std::string made;  // the folder made beforehand, with those above it
    std::string said;
  } cases[] = {
      {"no output folder", "", "Cannot create directory " + out + ": " + ro},
      {"an empty output folder", out, "Cannot create directory " + out + "/zarn-daemon: " + ro},
      {"an output folder with an empty cache folder", out + "/zarn-daemon/cache",
       "Cannot write " + out + "/zarn-daemon/cache/zarn-daemon-classpath: " + ro},
  };
  int tag = 0;
  for (const auto& c : cases) {
    fs::remove_all(out);
    if (!c.made.empty()) {
      fs::create_directories(c.made);
      for (fs::path at = c.made; at.string().size() > out.size(); at = at.parent_path())
        fs::permissions(at, fs::perms::owner_all);
    }
    ASSERT_EQ(::mount("tmpfs", disk.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    for (const auto& road : kRoads) {
      SCOPED_TRACE(std::string(c.name) + ", " + road.name);
      std::vector<std::string> args = road.flags;
      args.push_back("println:hi");
      ++tag;
      auto r = p.finish(p.start(args, tag), tag, kRunLimit);
      EXPECT_EQ(r.code, 1);
      EXPECT_TRUE(r.err.ends_with(c.said)) << r.err;
      EXPECT_EQ(r.err.find("Exception in thread"), std::string::npos) << r.err;
    }
    ASSERT_TRUE(disk.resize(1 << 20));
  }
}

// A daemon that finds the disk full as it starts cannot write its lock or process id, nor what
// failed, since its output goes to the same disk: the run said only `Server died during
// startup` with `No daemon stderr`. The launcher is held by strace right after it has written
// the record of the daemon it starts (its second rename), the disk is filled, and the daemon is
// let go: the run ends at once, saying that the daemon folder's file system is full.
TEST(FullDisk, ADaemonThatFindsTheDiskFullIsSaidToHaveFoundItSo) {
  SmallDisk disk(1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  Project p;
  const std::string out = (disk / "out").string();
  const std::string daemonDir = out + "/zarn-daemon";
  zarn::testing::seedOutputFolder(out);
  p.env["ZARN_OUTPUT_DIR"] = out;
  zarn::base::ScopeGuard ended([&] { endDaemon(daemonDir); });
  pid_t tracer = p.startInjected("rename", "signal=SIGSTOP:when=2", {"println:hi"}, "0");
  ASSERT_GT(tracer, 0);
  pid_t launcher = -1;
  ASSERT_TRUE(zarn::testing::eventually([&] {
    std::istringstream children(readFile("/proc/" + std::to_string(tracer) + "/task/" +
                                         std::to_string(tracer) + "/children"));
    // Stopped once the record is in place (a tracer's child is stopped at its start too).
    return children >> launcher && fs::exists(daemonDir + "/startingDaemon") &&
           readFile("/proc/" + std::to_string(launcher) + "/stat").find(") t ") !=
               std::string::npos;
  })) << readFile(p.dir / "stderr.0");
  disk.fill();
  ::kill(launcher, SIGCONT);
  auto r = p.finish(tracer, 0, kRunLimit);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.err.rfind("Server died during startup: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\nThe daemon could not write its files, nor what failed: " + daemonDir +
                       ": No space left on device ("),
            std::string::npos)
      << r.err;
}

// The launcher log on a full disk of its own, the rest of the output folder on a disk with room:
// every entry of a run is lost. That used to fail the run (the log's write failed the daemon
// client's steps, or the run ended saying only to see the log). A run works as it would with
// the log; a run that fails (a JVM that cannot be started) says its failure in full on standard
// error, then why the log does not hold it.
TEST(FullLog, ALogThatCannotBeWrittenHoldsUpNothingAndAFailureIsSaidInFull) {
  SmallDisk disk(64 << 10);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  disk.fill();
  TempDir noJava;
  Project p;
  p.env["ZARN_NO_SEPARATE_BSP_OUTPUT_DIR"] = "1";
  const std::string logFolder = p.out + "/zarn-launcher";
  fs::create_directories(logFolder);
  ASSERT_EQ(::mount(disk.path().c_str(), logFolder.c_str(), nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  zarn::base::ScopeGuard unmount([&] { ::umount2(logFolder.c_str(), MNT_DETACH); });
  const std::string lost = "Cannot write " + logFolder + "/log: " + kFull + "\n";
  for (const auto& road : kRoads) {
    SCOPED_TRACE(road.name);
    const bool daemon = road.flags.empty();
    std::vector<std::string> args = road.flags;
    args.push_back("println:hi");
    p.env.erase("PATH");
    zarn::testing::writeFile(p.dir / ".zarn-jvm-version", "system\n");
    auto works = p.finish(p.start(args, 0), 0, kRunLimit);
    EXPECT_EQ(works.code, 0) << works.err;
    EXPECT_EQ(works.out, "hi\n");
    EXPECT_EQ(works.err.find("Cannot write"), std::string::npos) << works.err;

    p.stopDaemon();
    p.env["PATH"] = noJava.path();
    auto failed = p.finish(p.start(args, 1), 1, kRunLimit);
    EXPECT_EQ(failed.code, 1);
    const std::string started =
        std::string(daemon ? "Cannot start the daemon's JVM: " : "Cannot start the JVM: ") +
        "Cannot run program \"java\"";
    EXPECT_NE(failed.err.find(started), std::string::npos) << failed.err;
    const std::size_t full = failed.err.find("Zarn launcher failed: ");
    ASSERT_NE(full, std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("Cannot run program \"java\"", full), std::string::npos)
        << failed.err;
    EXPECT_TRUE(failed.err.ends_with(lost)) << failed.err;
    EXPECT_EQ(failed.err.find("See "), std::string::npos) << failed.err;
  }
}
