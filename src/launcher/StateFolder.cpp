#include "launcher/StateFolder.h"

#include "launcher/Constants.h"
#include "launcher/detail/PathText.h"
#include "lib/base/Exception.h"
#include "lib/base/FileIo.h"

namespace zarn::launcher {

std::optional<std::string> refusedDaemonFolder(const std::string& outDir) {
  try {
    base::requireOwnFolder(detail::join(outDir, constants::OutFiles::zarnDaemon));
    return std::nullopt;
  } catch (const base::IoException& e) {
    // Its files may have been planted: a fresh folder is the way back, which zarn makes itself.
    return e.message() +
           ": zarn reads its daemon's state only from a folder of the current user that no "
           "other user can write to. Remove it or move it aside (zarn makes it anew), then run "
           "zarn again.";
  }
}

}  // namespace zarn::launcher
