/*
 * Answers ICU property lookups for one character, taking the two identifier properties of ASCII
 * from fixed ranges and the rest from libicuuc, opened with dlopen when first needed. The function
 * found is kept in an atomic pointer, so later lookups skip the loading.
 */
#include "launcher/UnicodeProperty.h"

#include <dlfcn.h>
#include <unicode/uversion.h>

#include <atomic>
#include <stdexcept>
#include <string>

// Two macros, because # does not expand its argument: ZARN_ICU_STR2 alone would give the text
// "U_ICU_VERSION_MAJOR_NUM", not the number.
#define ZARN_ICU_STR2(x) #x
#define ZARN_ICU_STR(x) ZARN_ICU_STR2(x)

namespace zarn::launcher {

namespace {
using HasBinaryProperty = UBool (*)(UChar32, UProperty);

HasBinaryProperty loadIcu() {
  static std::atomic<HasBinaryProperty> cached{nullptr};
  HasBinaryProperty f = cached.load(std::memory_order_acquire);
  if (f) return f;
  const char* suffix = ZARN_ICU_STR(U_ICU_VERSION_MAJOR_NUM);
  void* lib = ::dlopen((std::string("libicuuc.so.") + suffix).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib)
    f = reinterpret_cast<HasBinaryProperty>(
        ::dlsym(lib, (std::string("u_hasBinaryProperty_") + suffix).c_str()));
  if (!f) {
    const char* why = ::dlerror();
    throw std::runtime_error(std::string("cannot load the Unicode library: ") +
                             (why ? why : "unknown error"));
  }
  // Threads that load at the same time store the same function, so no lock is needed.
  cached.store(f, std::memory_order_release);
  return f;
}

bool asciiLetter(UChar32 c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

bool hasBinaryProperty(UChar32 c, UProperty which) {
  if (c >= 0 && c < 0x80) {
    // The ASCII members of the identifier properties are fixed by the standard.
    if (which == UCHAR_ID_START) return asciiLetter(c);
    if (which == UCHAR_ID_CONTINUE) return asciiLetter(c) || (c >= '0' && c <= '9') || c == '_';
  }
  return loadIcu()(c, which) != 0;
}

}  // namespace zarn::launcher
