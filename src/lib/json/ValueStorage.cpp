// The block allocator and the heap texts of the value tree.
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "lib/json/detail/ValueStorage.h"

namespace tarvo {

namespace detail {

namespace {

constexpr std::size_t kClassBytes = 16;
constexpr std::size_t kClasses = 32;               // blocks of up to 512 bytes
constexpr std::size_t kMaxCachedBytes = 8u << 20;  // per thread

struct FreeBlock {
  FreeBlock* next;
};

// Under the address sanitizer a kept block is poisoned, so that a use after free is still
// caught.
#if defined(__SANITIZE_ADDRESS__)
void poison(void* p, std::size_t n) noexcept { __asan_poison_memory_region(p, n); }
void unpoison(void* p, std::size_t n) noexcept { __asan_unpoison_memory_region(p, n); }
#else
void poison(void*, std::size_t) noexcept {}
void unpoison(void*, std::size_t) noexcept {}
#endif

// Trivially destructible, so that it stays usable while other thread-local objects are
// destroyed; the keeper empties it at thread exit and sends later frees to free().
struct BlockCache {
  FreeBlock* heads[kClasses];
  std::size_t cachedBytes;
  bool closed;
};
thread_local BlockCache tCache{};

struct BlockCacheKeeper {
  bool armed = false;
  ~BlockCacheKeeper() {
    for (std::size_t c = 0; c < kClasses; ++c) {
      FreeBlock*& h = tCache.heads[c];
      while (h) {
        unpoison(h, (c + 1) * kClassBytes);
        FreeBlock* n = h->next;
        std::free(h);
        h = n;
      }
    }
    tCache.cachedBytes = 0;
    tCache.closed = true;
  }
};
thread_local BlockCacheKeeper tKeeper;

std::size_t classOf(std::size_t bytes) noexcept { return (bytes + kClassBytes - 1) / kClassBytes; }

void* mallocOrThrow(std::size_t bytes) {
  void* p = std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* allocBlock(std::size_t bytes) {
  std::size_t c = classOf(bytes);
  if (c == 0 || c > kClasses) return mallocOrThrow(bytes);
  BlockCache& cache = tCache;
  if (FreeBlock* b = cache.heads[c - 1]) {
    unpoison(b, c * kClassBytes);
    cache.heads[c - 1] = b->next;
    cache.cachedBytes -= c * kClassBytes;
    return b;
  }
  return mallocOrThrow(c * kClassBytes);
}

void freeBlock(void* p, std::size_t bytes) noexcept {
  std::size_t c = classOf(bytes);
  BlockCache& cache = tCache;
  if (c == 0 || c > kClasses || cache.closed ||
      cache.cachedBytes + c * kClassBytes > kMaxCachedBytes) {
    std::free(p);
    return;
  }
  if (cache.cachedBytes == 0) tKeeper.armed = true;  // so that thread exit empties the cache
  auto* b = static_cast<FreeBlock*>(p);
  b->next = cache.heads[c - 1];
  poison(b, c * kClassBytes);
  cache.heads[c - 1] = b;
  cache.cachedBytes += c * kClassBytes;
}

void* resizeBlock(void* p, std::size_t oldBytes, std::size_t newBytes) {
  if (classOf(oldBytes) > kClasses && classOf(newBytes) > kClasses) {
    void* q = std::realloc(p, newBytes);
    if (!q) throw std::bad_alloc();
    return q;
  }
  void* q = allocBlock(newBytes);
  std::memcpy(q, p, oldBytes < newBytes ? oldBytes : newBytes);
  freeBlock(p, oldBytes);
  return q;
}

void* reallocBlock(void* p, std::size_t bytes) {
  void* q = std::realloc(p, bytes);
  if (!q) throw std::bad_alloc();
  return q;
}

HeapText* newHeapText(std::string_view s) {
  auto* h = static_cast<HeapText*>(allocBlock(sizeof(HeapText) + s.size() + 1));
  h->size = s.size();
  std::memcpy(h->data(), s.data(), s.size());
  h->data()[s.size()] = '\0';
  return h;
}

}  // namespace detail

}  // namespace tarvo
