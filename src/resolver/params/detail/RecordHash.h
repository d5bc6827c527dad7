#pragma once
// The hash of the resolver's settings records: 17 plus the hash of the type name, then each
// field folded in with 37, and a last multiplication by 37.
#include <cstdint>
#include <string_view>

namespace quarry::params::detail {

// h = 31 h + c over the UTF-16 units of text (ASCII names: one unit per byte), 32 bits.
constexpr std::int32_t textHash(std::string_view text) {
  std::uint32_t h = 0;
  for (char c : text) h = 31 * h + static_cast<unsigned char>(c);
  return static_cast<std::int32_t>(h);
}

class RecordHash {
 public:
  explicit constexpr RecordHash(std::string_view typeName)
      : code_(17u + static_cast<std::uint32_t>(textHash(typeName))) {}
  constexpr RecordHash& add(std::uint64_t fieldHash) {
    code_ = 37u * code_ + static_cast<std::uint32_t>(fieldHash);
    return *this;
  }
  constexpr RecordHash& addFlag(bool flag) { return add(std::uint64_t(flag ? 1231 : 1237)); }
  constexpr std::int32_t result() const { return static_cast<std::int32_t>(37u * code_); }

 private:
  std::uint32_t code_;
};

}  // namespace quarry::params::detail
