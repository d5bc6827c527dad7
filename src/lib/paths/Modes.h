#pragma once
// The modes, before the umask, of the folders and files that the file operations here and the
// caches create: write for the owner and the group, never for others. A folder shared by a
// group (a setgid folder of the group, its users at umask 002) stays writable by the group's
// members; at any umask no other user can replace a file in what is made so, or plant one.
namespace dupra {

inline constexpr unsigned kNewFolderMode = 0775;
inline constexpr unsigned kNewFileMode = 0664;

}  // namespace dupra
