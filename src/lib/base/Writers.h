#pragma once
// Who besides its owner may change a file or folder: the rule by which the launcher decides
// whether what it finds in a folder can be another user's doing. Others' write counts always;
// a group's write counts unless the group is the owner's alone (a user-private group, as a
// system that gives each user a group of their own makes it, where umask 002 is usual).
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace zarn::base {

// Whether the group has no member but the user: the user database names the group, lists no
// member besides the user and is no other user's primary group. Read from the local files
// (/etc/group, /etc/passwd): a group they do not name counts as shared, the cautious side.
bool groupIsUsersAlone(gid_t gid, uid_t uid);

// Whether a user other than the owner of the entry stat(2) describes may write to it: others
// may, or the group may and is not the owner's alone. Only the mode is looked at unless group
// write is set (then the user database is read).
bool othersMayWrite(const struct stat& st);

// The reason as the refusals word it, for a stat(2) of the user's own entry: empty when
// nobody else may write to it, else "can be written by other users than its owner".
std::string othersMayWriteReason(const struct stat& st);

}  // namespace zarn::base
