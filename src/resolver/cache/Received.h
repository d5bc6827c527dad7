#pragma once
// What a download brought, as the cache judges it before keeping it and as messages show it:
// a login page or a captive portal's answer stored under a jar's name would fail every later
// run, so the bytes themselves are looked at, cheaply, where nothing else vouches for them.
#include <cstdint>
#include <string>

namespace quarry::cache {

// Whether the open regular file of that size is a zip archive as far as its signatures tell:
// an entry at its start, or the end record of an empty archive, else an end record within the
// last 65,557 bytes that the file ends with (a jar behind a launch script). Reads 4 bytes of a
// zip that starts as one, at most those last bytes of anything else. Read failures throw,
// naming path.
bool looksLikeZip(int fd, std::int64_t size, const std::string& path);

// The first bytes of the open file of that size, for a message: "0 bytes", or "1520 bytes
// beginning "<!DOCTYPE html>\n<html>..."", at most 48 bytes shown, escaped so that a terminal
// shows them as they are (\n, \t, \", \\, \xNN).
std::string describeReceived(int fd, std::int64_t size, const std::string& path);

}  // namespace quarry::cache
