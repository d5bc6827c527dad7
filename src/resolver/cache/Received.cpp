/*
 * Judges a received file by its own bytes: a zip signature test that reads the tail only when the
 * head does not settle it, and a short escaped preview for messages. Both read through readAt,
 * which uses explicit offsets and so leaves the descriptor's position unchanged.
 */
#include "resolver/cache/Received.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "lib/paths/Errors.h"

namespace quarry::cache {

namespace {

// The end-of-central-directory record: 22 bytes, a comment of up to 65,535 after it.
constexpr std::int64_t kEndRecord = 22;
constexpr std::int64_t kEndSearch = kEndRecord + 65535;
constexpr std::size_t kShown = 48;

// n bytes at offset (fewer at the end of the file).
std::string readAt(int fd, std::int64_t offset, std::size_t n, const std::string& path) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset) + got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) dupra::throwErrno(errno, path);
    // The file may be shorter than the size the caller gave; the result is then cut to what was
    // read.
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

constexpr std::string_view kEntry("PK\x03\x04", 4);
constexpr std::string_view kEnd("PK\x05\x06", 4);

}  // namespace

bool looksLikeZip(int fd, std::int64_t size, const std::string& path) {
  if (size < 4) return false;
  std::string head = readAt(fd, 0, 4, path);
  if (head == kEntry) return true;
  if (size < kEndRecord) return false;
  if (head == kEnd) return true;
  std::int64_t from = std::max<std::int64_t>(0, size - kEndSearch);
  std::string tail = readAt(fd, from, static_cast<std::size_t>(size - from), path);
  // From the end backwards: the record nearest the end whose comment ends with the file.
  for (std::size_t at = tail.rfind(kEnd); at != std::string::npos;
       at = at == 0 ? std::string::npos : tail.rfind(kEnd, at - 1)) {
    // A signature this near the end cannot start a whole record, and reading its length field
    // would run past tail.
    if (tail.size() - at < static_cast<std::size_t>(kEndRecord)) continue;
    // The comment length is little-endian: bytes 05 01 give 5 + 256 = 261, so the record must
    // start 283 bytes before the end. This rejects a chance signature inside other data.
    auto comment = static_cast<std::size_t>(static_cast<unsigned char>(tail[at + 20]) |
                                            static_cast<unsigned char>(tail[at + 21]) << 8);
    if (at + kEndRecord + comment == tail.size()) return true;
  }
  return false;
}

std::string describeReceived(int fd, std::int64_t size, const std::string& path) {
  std::string out = std::to_string(size) + (size == 1 ? " byte" : " bytes");
  if (size <= 0) return out;
  std::string head = readAt(fd, 0, kShown, path);
  out += " beginning \"";
  static const char* hex = "0123456789abcdef";
  for (char c : head) {
    // Unsigned, so that bytes from 0x80 up do not give a negative index into hex; 0xC3 becomes
    // \xc3.
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u >= 0x20 && u < 0x7f) {
      out += c;
    } else {
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  // The dots mark that the file goes on beyond the bytes shown.
  out += static_cast<std::int64_t>(head.size()) < size ? "...\"" : "\"";
  return out;
}

}  // namespace quarry::cache
