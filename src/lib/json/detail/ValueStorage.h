#pragma once
// The storage under the JSON value tree: the per-thread block allocator of texts and
// containers, the hash of member names, and the 15-byte text layout that member names and
// string values share. Used by Value.h and the tree's own sources only.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

namespace tarvo {
namespace detail {

// The blocks of texts and containers. Freed blocks of up to 512 bytes are kept per thread
// by size (up to a bound) and handed out again first: a thread that reads one message
// after another reuses the blocks of the last one instead of going through malloc.
// A block is freed and resized with the size it was asked for.
void* allocBlock(std::size_t bytes);
void* resizeBlock(void* p, std::size_t oldBytes, std::size_t newBytes);
void freeBlock(void* p, std::size_t bytes) noexcept;
// Plain heap memory for the parser's own stacks.
void* reallocBlock(void* p, std::size_t bytes);

// Text storage shared by member names and string values, in 15 bytes: up to 14 bytes of
// text inline (the rest zero, so that two inline texts compare as two words) and the length
// in byte 14; a longer text is a heap block whose address fills the first bytes, and byte
// 14 says so. Byte 15 belongs to the owner.
constexpr unsigned char kMaxInline = 14;
constexpr unsigned char kHeapText = 0xFF;

struct HeapText {
  std::size_t size;
  char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
};

HeapText* newHeapText(std::string_view s);

inline void textInit(unsigned char* b, std::string_view s) {
  if (s.size() <= kMaxInline) {
    std::uint64_t w[2] = {0, 0};
    std::memcpy(w, s.data(), s.size());
    std::memcpy(b, w, 14);
    b[14] = static_cast<unsigned char>(s.size());
    return;
  }
  HeapText* h = newHeapText(s);
  std::memcpy(b, &h, sizeof h);
  std::memset(b + sizeof h, 0, 14 - sizeof h);
  b[14] = kHeapText;
}
inline std::string_view textView(const unsigned char* b) noexcept {
  if (b[14] != kHeapText) return {reinterpret_cast<const char*>(b), b[14]};
  HeapText* h;
  std::memcpy(&h, b, sizeof h);
  return {h->data(), h->size};
}
inline void textFree(unsigned char* b) noexcept {
  if (b[14] == kHeapText) {
    HeapText* h;
    std::memcpy(&h, b, sizeof h);
    freeBlock(h, sizeof(HeapText) + h->size + 1);
  }
}

// Moves the bytes of a value (or name) to raw storage; the source is left empty. Values,
// names, arrays and objects own nothing that points back at themselves.
template <class T>
void relocate(T* to, T* from) noexcept {
  std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), sizeof(T));
  ::new (static_cast<void*>(from)) T();
}

// Member names are short: mixed eight bytes at a time, cheaper than the library's hash.
struct StrHash {
  std::size_t operator()(std::string_view s) const noexcept {
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ (n * 0xFF51AFD7ED558CCDULL);
    while (n >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      h = mix(h ^ w);
      p += 8;
      n -= 8;
    }
    if (n > 0) {
      std::uint64_t w = 0;
      std::memcpy(&w, p, n);
      h = mix(h ^ w);
    }
    // Every input bit reaches the low bits, which pick the slot.
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    return static_cast<std::size_t>(h ^ (h >> 33));
  }
  static std::uint64_t mix(std::uint64_t x) noexcept {
    x *= 0xBF58476D1CE4E5B9ULL;
    return x ^ (x >> 31);
  }
};

}  // namespace detail

}  // namespace tarvo
