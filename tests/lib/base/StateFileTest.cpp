// The state files of the tool's folders: what is read of them, and what is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "lib/base/Exception.h"
#include "lib/base/StateFile.h"
#include "support/TempDir.h"

using namespace zarn::base;
using zarn::testing::TempDir;

// A state file that another user made (in a folder that was open to them, or by a run as
// another user) was read like the tool's own: its content chose what the launcher did. Such
// a file is refused as if it were of another kind, naming the path; the user's own is read.
TEST(StateFile, AFileOfAnotherUserIsNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to give a file to another user";
  TempDir d;
  std::string mine = d.file("mine", "own text");
  std::string theirs = d.file("theirs", "planted text");
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
  EXPECT_EQ(readStateFile(mine), "own text");
  std::string refused;
  try {
    auto text = readStateFile(theirs);
    refused = "read: " + text.value_or("nothing");
  } catch (const IoException& e) {
    refused = e.message();
  }
  EXPECT_EQ(refused, theirs + ": is not owned by the current user");
  for (int flags : {O_RDONLY, O_WRONLY | O_APPEND, O_RDWR | O_CREAT}) {
    SCOPED_TRACE(flags);
    errno = 0;
    UniqueFd fd = openStateFile(theirs, flags, 0600);
    EXPECT_FALSE(fd);
    EXPECT_EQ(errno, EPERM);
  }
}
