#pragma once
// Reads the content of a checksum file into the digest's value: a bare hexadecimal digest, one
// followed by a file name, one split into groups, or the raw digest bytes (16 or 20 bytes).
// The value is held as lower-case hexadecimal without leading zeros ("0" for zero), which is
// both the number to compare and the text an error shows.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarry::cache {

struct CacheChecksum {
  // Never fails; nothing when no rule finds a digest.
  static std::optional<std::string> parseRawChecksum(std::string_view content);
  static std::optional<std::string> parseChecksumLine(const std::vector<std::string>& lines);
  static std::optional<std::string> parseChecksumAlternative(const std::vector<std::string>& lines);
  // The first candidate (all hexadecimal, 32, 40, 64 or 128 characters long) as a number.
  static std::optional<std::string> findChecksum(const std::vector<std::string>& candidates);
  static bool ifHexString(std::string_view s);

  // Unsigned big-endian bytes as the number's hexadecimal text.
  static std::string bytesToNumber(std::string_view bytes);
};

}  // namespace quarry::cache
