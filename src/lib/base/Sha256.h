#pragma once
// SHA-256 (FIPS 180-4) of bytes in memory, for programs that link no cryptographic library:
// the launcher digests a few short texts with it, never files.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarn::base {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);

// The digest as 64 lowercase hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace zarn::base
