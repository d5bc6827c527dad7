#include "lib/base/ConfigFiles.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/base/Exception.h"
#include "lib/base/Writers.h"
#include "lib/base/ZarnException.h"

namespace zarn::base {

namespace {

bool trustedOwner(uid_t uid) { return uid == effectiveUid() || uid == 0; }

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Why users other than its owner may write to the folder, as the refusals word it; empty when
// they may not. Only asked once a file of a third user is found, and then once per folder: a
// run reads several files of one project. Whoever can rename the folder itself could as well
// put a folder of theirs in its place, which would be read as anybody's checkout is: its path
// is looked at as it is.
const std::string& whyFolderIsOpen(const std::string& folder) {
  thread_local std::string asked;
  thread_local std::string why;
  if (!asked.empty() && asked == folder) return why;
  struct stat st {};
  // A folder that cannot be looked at counts as open: the cautious side.
  why = ::stat(folder.c_str(), &st) != 0 ? "cannot be looked at" : othersMayWriteReason(st);
  asked = folder;
  return why;
}

std::string ownerText(uid_t uid) {
  std::string id = "uid " + std::to_string(uid);
  // The lookup costs a few dozen system calls: only a refusal pays for it.
  if (const passwd* pw = ::getpwuid(uid); pw && pw->pw_name)
    return "the user " + std::string(pw->pw_name) + " (" + id + ")";
  return id;
}

// Fails when the entry of another user's at `path` may have been put there by them. Off the
// road of the user's own files, which only compares the owner.
void refuseInOpenFolder(const std::string& path, uid_t owner, bool link) {
  std::string folder = folderOf(path);
  const std::string& why = whyFolderIsOpen(folder);
  if (why.empty()) return;
  throw api::daemon::ZarnException(
      path + (link ? " is a symbolic link owned by " : " is owned by ") + ownerText(owner) +
      ", and " + folder + " " + why +
      ": zarn takes a project's configuration "
      "from such a folder only from files of the current user or of root. Look at what it "
      "says: to use it, make it a file of your own (copy it, then move the copy over it), else "
      "remove it or have its owner remove it; or move the project to a folder that only its "
      "owner can write. Then run zarn again.");
}

void keepErrno(UniqueFd& fd) {
  int err = errno;
  fd.reset();
  errno = err;
}

}  // namespace

UniqueFd openConfigFile(const std::string& path, struct stat& st) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  UniqueFd fd(openRetrying(path.c_str(), kFlags | O_NOFOLLOW));
  if (!fd && errno == ELOOP) {
    // A link: whose it is decides as much as whose its file is.
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && !trustedOwner(link.st_uid))
      refuseInOpenFolder(path, link.st_uid, true);
    fd.reset(openRetrying(path.c_str(), kFlags));
  }
  if (!fd) return fd;
  if (::fstat(fd.get(), &st) != 0) {
    keepErrno(fd);
    return fd;
  }
  if (!trustedOwner(st.st_uid)) refuseInOpenFolder(path, st.st_uid, false);
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return fd;
  if (S_ISFIFO(st.st_mode)) {
    // A FIFO of the user's is read as a blocking open would: once a writer has come (a read
    // before then would end at once), up to the end of what its writers write.
    struct pollfd in {
      fd.get(), POLLIN, 0
    };
    while (::poll(&in, 1, -1) < 0 && errno == EINTR) {
    }
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::optional<std::string> readConfigFileIfPresent(const std::string& path) {
  struct stat st {};
  UniqueFd fd = openConfigFile(path, st);
  if (!fd) {
    int err = errno;
    if (err == ENOENT) return std::nullopt;
    // The open itself tells a missing file; any other failure is looked at once more.
    struct stat at {};
    if (::stat(path.c_str(), &at) != 0) return std::nullopt;
    if (S_ISDIR(at.st_mode)) throw IoException(path + ": Is a directory");
    throw IoException(path + ": " + std::strerror(err));
  }
  if (S_ISDIR(st.st_mode)) throw IoException(path + ": Is a directory");
  std::string content;
  if (st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
  if (readAll(fd.get(), content, SIZE_MAX, S_ISREG(st.st_mode) ? st.st_size : -1) != 0)
    throw IoException(path + ": read failed");
  return content;
}

}  // namespace zarn::base
