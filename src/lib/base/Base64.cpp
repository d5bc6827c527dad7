/*
 * Converts bytes to padded base64 text and back through one shared alphabet table. Encoding packs
 * three bytes into 24 bits and cuts them into four indexes; decoding gathers six bits per
 * character and emits a byte whenever eight are there.
 */
#include "lib/base/Base64.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "lib/base/Exception.h"

namespace zarn::base {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Through uint8_t, since a signed char of 0x80 or more would spread its sign over the other
    // bytes' bits.
    std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) |
                      std::uint8_t(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The single byte 'M' (77) gives indexes 19 and 16, hence "TQ==".
    std::uint32_t v = std::uint8_t(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64Decode(std::string_view text) {
  auto value = [](char c) -> int {
    const char* p = std::strchr(kAlphabet, c);
    // strchr also finds the table's terminator, so NUL is excluded by hand.
    return c != '\0' && p ? static_cast<int>(p - kAlphabet) : -1;
  };
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t pad = 0;
  for (char c : text) {
    if (c == '=') {
      ++pad;
      continue;
    }
    int v = value(c);
    if (v < 0 || pad > 0) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned char>(c));
      throw IllegalArgument("Illegal base64 character " + std::string(hex));
    }
    // Old bits fall off the top harmlessly: at most 12 are still needed.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Six bits left over mean a lone last character, too little for a byte.
  if (pad > 2 || bits == 6) throw IllegalArgument("Input byte array has wrong 4-byte ending unit");
  return out;
}

}  // namespace zarn::base
