#include "launcher/StateFolder.h"

#include "launcher/detail/PathText.h"
#include "lib/base/Exception.h"
#include "lib/base/FileIo.h"
#include "lib/base/HeldFolder.h"

namespace zarn::launcher {

namespace {
// What to do about a folder zarn makes itself: its files may have been planted, so a fresh
// folder is the way back.
constexpr const char* kMakeAnew =
    "Remove it or move it aside (zarn makes it anew), then run zarn again.";
}  // namespace

const base::HeldFolder* holdOutputFolder(const std::string& outDir, std::string& refusal) {
  try {
    // No more than 0755, whatever the umask: others may enter it, never write to it.
    return &base::HeldFolder::hold(outDir, 0755);
  } catch (const base::NotOwnFolder& e) {
    refusal = e.message() +
              ": zarn keeps its files only in an output folder of the current user that no "
              "other user can write to. ";
    // A folder of the user's own is theirs to close (what zarn keeps in it is checked on its
    // own); another user's, or no folder, is replaced or another one named.
    if (e.kind() == base::NotOwnFolder::Kind::OthersMayWrite)
      refusal += "Make it yours alone (chmod go-w '" + outDir + "'), then run zarn again.";
    else
      refusal +=
          "Remove it or move it aside (zarn makes it anew), or name another output folder "
          "(ZARN_OUTPUT_DIR, or ZARN_BSP_OUTPUT_DIR in BSP mode), then run zarn again.";
    return nullptr;
  } catch (const base::IoException& e) {
    // One that cannot be made or opened (a full disk, no right to its parent): as the system
    // says it.
    refusal = e.message();
    return nullptr;
  }
}

std::string outputFolderAccess(constants::OutFolderMode mode, const std::string& cwd) {
  std::string path = detail::absoluteAgainst(constants::OutFiles::current().outFor(mode), cwd);
  if (const base::HeldFolder* held = base::HeldFolder::find(path)) return held->access();
  return path;
}

std::optional<std::string> refusedDaemonFolder(const std::string& outAccess) {
  try {
    base::requireOwnFolder(detail::join(outAccess, constants::OutFiles::zarnDaemon));
    return std::nullopt;
  } catch (const base::IoException& e) {
    return e.message() +
           ": zarn reads its daemon's state only from a folder of the current user that no "
           "other user can write to. " +
           kMakeAnew;
  }
}

std::string refusedLogFolder(const std::string& why) {
  return why +
         ": zarn writes its launcher log only to a file of the current user in a folder that no "
         "other user can write to. " +
         kMakeAnew;
}

}  // namespace zarn::launcher
