// A launcher killed between writing a state file's copy and renaming it into place, by strace
// at each rename of a cold daemon run: the next run removes the copy, and leaves alone the copy
// of a writer that still runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/E2eProject.h"

namespace fs = std::filesystem;
using zarn::testing::ColdProject;
using zarn::testing::readFile;
using zarn::testing::TempDir;

namespace {
// The copies of the file's writers in its folder ("<name>.tmp-<pid>-<n>"), by name.
std::vector<std::string> copiesOf(const fs::path& file) {
  std::vector<std::string> out;
  const std::string prefix = file.filename().string() + ".tmp-";
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().string());
  return out;
}
}  // namespace

// Such a copy used to stay for good (each crash added one), the proxy record's with the proxy
// password in it. The renames of a cold daemon run come in this order: the cached classpath,
// the proxy record, the daemon's fingerprint, the record of the daemon being started.
TEST(KilledWrite, ACopyLeftBeforeItsRenameGoesAtTheNextRunAndALiveWritersStays) {
  struct Case {
    int rename;
    const char* file;
  } cases[] = {
      {1, "zarn-daemon/cache/zarn-daemon-classpath"},
      {2, "zarn-daemon/cache/proxy-settings"},
      {3, "zarn-daemon/daemonLaunchFingerprint.json"},
      {4, "zarn-daemon/startingDaemon"},
  };
  TempDir m2;
  zarn::testing::writeProxySettings(m2.path());
  // Copies that this process (alive, and no launcher) is taken to be writing: they stay.
  const std::string live = ".tmp-" + std::to_string(::getpid()) + "-7";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ColdProject p("file://" + zarn::testing::testDaemonRepo());
    p.env["MAVEN_HOME"] = m2.path();
    const fs::path file = fs::path(p.out) / c.file;
    const std::vector<std::string> liveCopies = {
        p.daemonDir + "/cache/zarn-daemon-classpath" + live,
        p.daemonDir + "/daemonLaunchFingerprint.json" + live};
    for (const auto& copy : liveCopies) zarn::testing::writeFile(copy, "a live writer's");

    pid_t pid = p.startInjected("rename", "signal=KILL:when=" + std::to_string(c.rename),
                                {"println:hi"}, "0");
    auto killed = p.finish(pid, 0, std::chrono::seconds(20));
    EXPECT_EQ(killed.code, 128 + SIGKILL) << killed.err;
    std::vector<std::string> left;
    for (const auto& copy : copiesOf(file))
      if (!copy.ends_with(live)) left.push_back(copy);
    ASSERT_EQ(left.size(), 1u) << "no copy of " << file << " was left by the kill at rename "
                               << c.rename;
    if (file.filename() == "proxy-settings") {
      struct stat st {};
      ASSERT_EQ(::stat(left[0].c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_NE(readFile(left[0]).find(zarn::testing::kProxyPassword), std::string::npos);
    }

    auto next = p.finish(p.start({"println:hi"}, 1), 1, std::chrono::seconds(20));
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(next.out, "hi\n");
    EXPECT_FALSE(fs::exists(left[0])) << left[0];
    for (const auto& copy : liveCopies) EXPECT_TRUE(fs::exists(copy)) << copy;
  }
}
