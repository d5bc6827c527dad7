// Configuration files read where other users may have put them: a file of the tests' second
// user is read only from a folder that nobody but its owner can write, a user-private group's
// write counting as the owner's. The tests run as root, the current user here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "lib/base/ConfigFiles.h"
#include "lib/base/ZarnException.h"
#include "support/OtherUser.h"
#include "support/TempDir.h"
#include "support/WaitOrKill.h"

using zarn::base::readConfigFileIfPresent;
using zarn::testing::TempDir;

namespace {
void writeAs(uid_t uid, gid_t gid, const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
}

// What reading the file gives: "read: " and its text, or the refusal's message.
std::string readOrRefusal(const std::string& path) {
  try {
    return "read: " + readConfigFileIfPresent(path).value_or("<absent>");
  } catch (const zarn::api::daemon::ZarnException& e) {
    return e.message();
  }
}
}  // namespace

TEST(ConfigFiles, AnotherUsersFileIsReadOnlyFromAFolderNobodyElseCanWrite) {
  ZARN_OTHER_USER_OR_RETURN(other);
  struct Case {
    const char* name;
    mode_t mode;
    gid_t folderGroup;  // the folder belongs to the other user
    bool read;
  } cases[] = {
      {"readable by all", 0755, other.gid, true},
      {"its owner's own group may write", 0775, other.gid, true},
      {"root's group may write", 0775, 0, false},
      {"others may write", 0757, other.gid, false},
      {"others may write, sticky", 01777, other.gid, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const std::string file = d / "opts";
    writeAs(other.uid, other.gid, file, "-Dx=1\n");
    ASSERT_EQ(::chown(d.path().c_str(), other.uid, c.folderGroup), 0);
    ASSERT_EQ(::chmod(d.path().c_str(), c.mode), 0);
    std::string got = readOrRefusal(file);
    if (c.read) {
      EXPECT_EQ(got, "read: -Dx=1\n");
    } else {
      EXPECT_EQ(got.rfind(file + " is owned by the user " + other.name + " (uid " +
                              std::to_string(other.uid) + "), and " + d.path() +
                              " can be written by other users than its owner",
                          0),
                0u)
          << got;
    }
  }
}

// A link decides which file is read: in a folder others can write, another user's link is
// refused whatever it points at, and the user's own link to another user's file too.
TEST(ConfigFiles, ALinkAndItsFileMustBothBeTheUsersOrRootsInAnOpenFolder) {
  ZARN_OTHER_USER_OR_RETURN(other);
  TempDir d;
  ASSERT_EQ(::chmod(d.path().c_str(), 01777), 0);
  writeAs(0, 0, d / "roots", "-Droot=1\n");
  writeAs(other.uid, other.gid, d / "theirs", "-Dtheirs=1\n");
  struct Case {
    const char* name;
    const char* target;
    uid_t linkOwner;
    const char* refusal;  // null: read
  } cases[] = {
      {"root's link to root's file", "roots", 0, nullptr},
      {"their link to root's file", "roots", other.uid, " is a symbolic link owned by the user "},
      {"their dangling link", "missing", other.uid, " is a symbolic link owned by the user "},
      {"root's link to their file", "theirs", 0, " is owned by the user "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = d / "link";
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(c.target, link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner ? other.gid : 0), 0);
    std::string got = readOrRefusal(link);
    if (!c.refusal) {
      EXPECT_EQ(got, "read: -Droot=1\n");
    } else {
      EXPECT_EQ(got.rfind(link + c.refusal + other.name, 0), 0u) << got;
    }
  }
}

// The look at the owner comes before any wait: another user's FIFO is refused at once, and a
// FIFO of the user's own is read as before, whether its writer comes before the read starts
// or while it waits.
TEST(ConfigFiles, AFifoIsJudgedBeforeItIsWaitedOnAndTheUsersOwnIsReadWhole) {
  ZARN_OTHER_USER_OR_RETURN(other);
  TempDir d;
  ASSERT_EQ(::chmod(d.path().c_str(), 01777), 0);
  const std::string theirs = d / "theirs";
  ASSERT_EQ(::mkfifo(theirs.c_str(), 0644), 0);
  ASSERT_EQ(::chown(theirs.c_str(), other.uid, other.gid), 0);
  auto refused = std::async(std::launch::async, [&] {
    try {
      readConfigFileIfPresent(theirs);
    } catch (const zarn::api::daemon::ZarnException&) {
      return true;
    }
    return false;
  });
  if (refused.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "waited on their FIFO";
    zarn::base::UniqueFd release(::open(theirs.c_str(), O_WRONLY | O_NONBLOCK));
  }
  EXPECT_TRUE(refused.get());

  for (int delayMs : {0, 200}) {
    SCOPED_TRACE("the writer waits " + std::to_string(delayMs) + " ms");
    const std::string own = d / ("own" + std::to_string(delayMs));
    ASSERT_EQ(::mkfifo(own.c_str(), 0600), 0);
    pid_t writer = ::fork();
    if (writer == 0) {
      // Late: after the reader has opened its end, and between its writes.
      ::usleep(static_cast<useconds_t>(delayMs) * 1000);
      int fd = ::open(own.c_str(), O_WRONLY);
      bool ok = fd >= 0 && ::write(fd, "-Da=1\n", 6) == 6;
      ::usleep(static_cast<useconds_t>(delayMs) * 1000);
      ok = ok && ::write(fd, "-Db=2\n", 6) == 6;
      ::_exit(ok ? 0 : 1);
    }
    auto read = std::async(std::launch::async, [&] { return readConfigFileIfPresent(own); });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the read did not end";
      ::kill(writer, SIGKILL);
    }
    EXPECT_EQ(read.get(), "-Da=1\n-Db=2\n");
    // A writer that found no reader any more waits in its open: it is ended.
    auto status = zarn::testing::waitOrKill(writer, std::chrono::seconds(10));
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  }
}
