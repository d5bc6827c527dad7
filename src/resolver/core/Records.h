#pragma once
// What the resolver's value records share: their hash (17 plus the hash of the record's name,
// then 37·h plus the hash of each field in order, then 37·h; all in 32-bit wrapping arithmetic,
// so that a record hashes the same whatever the width of the platform's own hashes) and the
// failures of their generic record view.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/Exception.h"

namespace quarry::core {

// The polynomial text hash (factor 31) over the text's bytes; record and kind names are ASCII.
constexpr std::uint32_t textHash(std::string_view s) noexcept {
  std::uint32_t h = 0;
  for (unsigned char c : s) h = 31u * h + c;
  return h;
}

class RecordHash {
 public:
  explicit constexpr RecordHash(std::string_view name) noexcept : h_(17u + textHash(name)) {}
  constexpr RecordHash& add(std::uint32_t field) noexcept {
    h_ = 37u * h_ + field;
    return *this;
  }
  constexpr std::uint32_t result() const noexcept { return 37u * h_; }

  static constexpr std::uint32_t of(bool b) noexcept { return b ? 1231u : 1237u; }
  // A platform hash folded to 32 bits.
  static constexpr std::uint32_t fold(std::size_t h) noexcept {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(h) ^
                                      (static_cast<std::uint64_t>(h) >> 32));
  }

 private:
  std::uint32_t h_;
};

// An element asked of a record view outside its elements (the message is the index), and a
// look-up that finds none.
using zarn::base::IndexOutOfBounds;
using zarn::base::NoSuchElement;

}  // namespace quarry::core
