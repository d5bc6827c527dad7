/*
 * Decides whether somebody besides a file's owner may write to it, from the mode bits and, when
 * group write alone is set, from the local user and group files. The group check scans /etc/passwd
 * for the owner's name first, because the member lists in /etc/group are then compared with that
 * name. A file that cannot be read, or an entry that is not found, makes the group count as
 * shared.
 */
#include "lib/base/Writers.h"

#include <cstdlib>
#include <string_view>

#include "lib/base/FileIo.h"

namespace zarn::base {

namespace {

// The fields of one line of a colon-separated database file, at most `max` of them.
template <std::size_t N>
std::size_t splitFields(std::string_view line, std::string_view (&fields)[N]) {
  // Text after the Nth field is dropped. An empty last field still counts: "dev:x:1000:" gives 4,
  // so a group without listed members is examined too.
  std::size_t n = 0;
  while (n < N) {
    auto colon = line.find(':');
    fields[n++] = line.substr(0, colon);
    if (colon == std::string_view::npos) break;
    line.remove_prefix(colon + 1);
  }
  return n;
}

bool parseId(std::string_view text, unsigned long& out) {
  // Ten digits are enough for the largest 32-bit id, 4294967295.
  if (text.empty() || text.size() > 10) return false;
  unsigned long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  out = v;
  return true;
}

// Calls `line` for each line of the file; false when it cannot be read.
template <class Fn>
bool eachLine(const char* path, Fn&& line) {
  std::string text;
  if (readFileInto(path, text, O_CLOEXEC, 16u << 20) != 0) return false;
  std::string_view rest(text);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view l = rest.substr(0, nl);
    // A callback that returns false ends the scan early; the result is still true, since it
    // reports on the reading alone.
    if (!l.empty() && l[0] != '#' && !line(l)) break;
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return true;
}

}  // namespace

bool groupIsUsersAlone(gid_t gid, uid_t uid) {
  // The user's name and whether anybody else has the group as primary group.
  std::string userName;
  bool othersPrimary = false;
  bool userFound = false;
  if (!eachLine("/etc/passwd", [&](std::string_view l) {
        std::string_view f[4];
        if (splitFields(l, f) < 4) return true;
        unsigned long u = 0, g = 0;
        if (!parseId(f[2], u) || !parseId(f[3], g)) return true;
        // The first entry with this uid gives the name. A further entry with the same uid does not
        // count as another user.
        if (u == uid && !userFound) {
          userFound = true;
          userName = std::string(f[0]);
        } else if (g == gid && u != uid) {
          othersPrimary = true;
        }
        return true;
      }))
    return false;
  if (!userFound || othersPrimary) return false;
  bool groupFound = false;
  bool othersMember = false;
  if (!eachLine("/etc/group", [&](std::string_view l) {
        std::string_view f[4];
        if (splitFields(l, f) < 4) return true;
        unsigned long g = 0;
        if (!parseId(f[2], g) || g != gid) return true;
        groupFound = true;
        std::string_view members = f[3];
        while (!members.empty()) {
          auto comma = members.find(',');
          std::string_view m = members.substr(0, comma);
          if (!m.empty() && m != userName) othersMember = true;
          if (comma == std::string_view::npos) break;
          members.remove_prefix(comma + 1);
        }
        return true;
      }))
    return false;
  return groupFound && !othersMember;
}

bool othersMayWrite(const struct stat& st) {
  if ((st.st_mode & S_IWOTH) != 0) return true;
  if ((st.st_mode & S_IWGRP) == 0) return false;
  return !groupIsUsersAlone(st.st_gid, st.st_uid);
}

std::string othersMayWriteReason(const struct stat& st) {
  return othersMayWrite(st) ? "can be written by other users than its owner" : std::string();
}

}  // namespace zarn::base
