#pragma once
// Files of the tool's own state folders (lock, process id, port, fingerprint, cache and log
// files) opened so that no kind of entry found in their place can block the open or redirect
// it: a FIFO, socket or device, a folder or a symbolic link is refused, never opened through;
// and so that nothing another user made is taken for the tool's own: a file of another user is
// refused too.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "lib/base/FileIo.h"

namespace zarn::base {

// open(2) with the given flags plus O_NONBLOCK, O_NOFOLLOW and O_CLOEXEC, then refuses
// anything but a regular file of the current user. On failure the descriptor is empty and
// errno says why: ENOENT for a missing file, ELOOP for a symbolic link, EISDIR for a folder,
// ENXIO for another kind, EPERM for a file of another user. `st` receives the open file's
// status.
UniqueFd openStateFile(const std::string& path, int flags, mode_t mode = 0,
                       struct stat* st = nullptr) noexcept;

// Whether errno after a failed openStateFile says that something other than a regular file is
// in the place.
bool isIrregularKind(int err) noexcept;

// "<path>: <reason>", with a readable reason for the kinds openStateFile refuses.
std::string stateFileError(const std::string& path, int err);

// The whole text of a regular file, absent when nothing is there. Any other kind, a failed
// read or more than `limit` bytes throws an IoException naming the path.
std::optional<std::string> readStateFile(const std::string& path, std::size_t limit = SIZE_MAX);

// Whether something that is not a regular file occupies the path (without following a
// symbolic link there).
bool isIrregularEntry(const std::string& path);

// Removes an entry that is not a regular file: a FIFO (a reader blocked on it is let go
// first), socket, device or symbolic link, or an empty folder. Nothing happens for a regular file
// or an empty place. A folder that still holds entries, or a removal that fails, throws an
// IoException naming the path.
void removeIrregularEntry(const std::string& path);

}  // namespace zarn::base
