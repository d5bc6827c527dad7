// Who besides a folder's owner may write to it, judged with real users and groups of this
// machine: a user-private group is the owner's alone, a group with another member is not.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "lib/base/Writers.h"
#include "support/OtherUser.h"

using zarn::base::groupIsUsersAlone;
using zarn::base::othersMayWrite;

namespace {
gid_t groupNamed(const std::string& name) {
  struct group* g = ::getgrnam(name.c_str());
  return g ? g->gr_gid : static_cast<gid_t>(-1);
}
}  // namespace

TEST(Writers, AGroupWritableFolderCountsAsSharedUnlessItsGroupIsTheOwnersAlone) {
  ZARN_OTHER_USER_OR_RETURN(other);
  std::string why;
  auto member = zarn::testing::makeUser("zarn-test-member", &why);
  ASSERT_TRUE(member) << why;
  // A group of two: both users are listed as its members.
  ASSERT_EQ(std::system("getent group zarn-test-team >/dev/null || "
                        "/usr/sbin/groupadd -f zarn-test-team"),
            0);
  ASSERT_EQ(std::system("/usr/sbin/usermod -a -G zarn-test-team zarn-test-other && "
                        "/usr/sbin/usermod -a -G zarn-test-team zarn-test-member"),
            0);
  gid_t team = groupNamed("zarn-test-team");
  ASSERT_NE(team, static_cast<gid_t>(-1));

  struct Case {
    const char* name;
    mode_t mode;
    gid_t gid;
    bool othersMay;
  } cases[] = {
      {"owner only", 0700, other.gid, false},
      {"readable by all", 0755, team, false},
      {"others may write", 0707, other.gid, true},
      {"others may write, sticky", 01777, other.gid, true},
      {"the owner's own group may write", 0770, other.gid, false},
      {"a group with another member may write", 0770, team, true},
      {"root's group, another user's primary group", 0770, 0, true},
      {"a group no file names", 0770, 0xfffffff0u, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat st {};
    st.st_mode = S_IFDIR | c.mode;
    st.st_uid = other.uid;
    st.st_gid = c.gid;
    EXPECT_EQ(othersMayWrite(st), c.othersMay);
  }
  EXPECT_TRUE(groupIsUsersAlone(other.gid, other.uid));
  EXPECT_FALSE(groupIsUsersAlone(other.gid, member->uid));
  EXPECT_FALSE(groupIsUsersAlone(team, other.uid));
}
